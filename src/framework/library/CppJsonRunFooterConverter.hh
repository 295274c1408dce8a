/*
 * Declares the conversion from a native run footer to JSON, with the conversion step itself kept
 * protected.
 */
#ifndef NEBU_FRAMEWORK_LIBRARY_CPPJSONRUNFOOTERCONVERTER_HH
#define NEBU_FRAMEWORK_LIBRARY_CPPJSONRUNFOOTERCONVERTER_HH

#include <json/json.h>

#include "framework/converter/ConverterBase.hh"
#include "framework/library/RunFooterData.hh"

namespace NEBU {

// Writes a run footer as {"run_number": ...}.
class CppJsonRunFooterConverter : public ConverterBase<RunFooterData, Json::Value> {
 public:
  CppJsonRunFooterConverter();
  ~CppJsonRunFooterConverter() override;

 protected:
  // Gives the caller ownership of a new document; a null input is not handled.
  Json::Value* _convert(const RunFooterData* input) const override;
};

}  // namespace NEBU

#endif
