/*
 * Declares the conversion from a native job header to JSON, with the conversion step itself kept
 * protected.
 */
#ifndef NEBU_FRAMEWORK_LIBRARY_CPPJSONJOBHEADERCONVERTER_HH
#define NEBU_FRAMEWORK_LIBRARY_CPPJSONJOBHEADERCONVERTER_HH

#include <json/json.h>

#include "framework/converter/ConverterBase.hh"
#include "framework/library/JobHeaderData.hh"

namespace NEBU {

// Writes a job header as {"start_time": ...}.
class CppJsonJobHeaderConverter : public ConverterBase<JobHeaderData, Json::Value> {
 public:
  CppJsonJobHeaderConverter();
  ~CppJsonJobHeaderConverter() override;

 protected:
  // The returned document belongs to the caller; input is dereferenced unchecked, so it must not
  // be null.
  Json::Value* _convert(const JobHeaderData* input) const override;
};

}  // namespace NEBU

#endif
