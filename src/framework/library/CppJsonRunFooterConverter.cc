/*
 * Turns a run footer into a JSON object with the single member run_number.
 */
#include "framework/library/CppJsonRunFooterConverter.hh"

#include <memory>

namespace NEBU {

CppJsonRunFooterConverter::CppJsonRunFooterConverter()
    : ConverterBase<RunFooterData, Json::Value>("CppJsonRunFooterConverter") {}

CppJsonRunFooterConverter::~CppJsonRunFooterConverter() {}

Json::Value* CppJsonRunFooterConverter::_convert(const RunFooterData* input) const {
  // The unique_ptr owns the document while it is filled; after release the caller has to delete
  // it.
  auto document = std::make_unique<Json::Value>(Json::objectValue);
  (*document)["run_number"] = input->GetRunNumber();
  return document.release();
}

}  // namespace NEBU
