/*
 * Turns a job footer into a JSON object with the single member end_time.
 */
#include "framework/library/CppJsonJobFooterConverter.hh"

#include <memory>

namespace NEBU {

CppJsonJobFooterConverter::CppJsonJobFooterConverter()
    : ConverterBase<JobFooterData, Json::Value>("CppJsonConverter") {}

CppJsonJobFooterConverter::~CppJsonJobFooterConverter() {}

Json::Value* CppJsonJobFooterConverter::_convert(const JobFooterData* input) const {
  // The unique_ptr frees the document if filling it throws; release then hands it to the caller.
  auto document = std::make_unique<Json::Value>(Json::objectValue);
  (*document)["end_time"] = input->GetEndTime();
  return document.release();
}

}  // namespace NEBU
