/*
 * Turns a run header into a JSON object with the single member run_number.
 */
#include "framework/library/CppJsonRunHeaderConverter.hh"

#include <memory>

namespace NEBU {

CppJsonRunHeaderConverter::CppJsonRunHeaderConverter()
    : ConverterBase<RunHeaderData, Json::Value>("CppJsonRunHeaderConverter") {}

CppJsonRunHeaderConverter::~CppJsonRunHeaderConverter() {}

Json::Value* CppJsonRunHeaderConverter::_convert(const RunHeaderData* input) const {
  // Owned here until release, so an exception while the member is set frees the document.
  auto document = std::make_unique<Json::Value>(Json::objectValue);
  (*document)["run_number"] = input->GetRunNumber();
  return document.release();
}

}  // namespace NEBU
