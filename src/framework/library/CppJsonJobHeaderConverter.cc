/*
 * Turns a job header into a JSON object with the single member start_time.
 */
#include "framework/library/CppJsonJobHeaderConverter.hh"

#include <memory>

namespace NEBU {

CppJsonJobHeaderConverter::CppJsonJobHeaderConverter()
    : ConverterBase<JobHeaderData, Json::Value>("CppJsonConverter") {}

CppJsonJobHeaderConverter::~CppJsonJobHeaderConverter() {}

Json::Value* CppJsonJobHeaderConverter::_convert(const JobHeaderData* input) const {
  // Held by a unique_ptr until it is filled, so that a throw on the way does not leak it.
  auto document = std::make_unique<Json::Value>(Json::objectValue);
  (*document)["start_time"] = input->GetStartTime();
  return document.release();
}

}  // namespace NEBU
