/*
 * Declares the conversion from a native job footer to JSON, with the conversion step itself kept
 * protected.
 */
#ifndef NEBU_FRAMEWORK_LIBRARY_CPPJSONJOBFOOTERCONVERTER_HH
#define NEBU_FRAMEWORK_LIBRARY_CPPJSONJOBFOOTERCONVERTER_HH

#include <json/json.h>

#include "framework/converter/ConverterBase.hh"
#include "framework/library/JobFooterData.hh"

namespace NEBU {

// Writes a job footer as {"end_time": ...}.
class CppJsonJobFooterConverter : public ConverterBase<JobFooterData, Json::Value> {
 public:
  CppJsonJobFooterConverter();
  ~CppJsonJobFooterConverter() override;

 protected:
  // Returns a new document that the caller must delete; input must not be null.
  Json::Value* _convert(const JobFooterData* input) const override;
};

}  // namespace NEBU

#endif
