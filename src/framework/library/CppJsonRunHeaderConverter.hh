/*
 * Declares the conversion from a native run header to JSON, with the conversion step itself kept
 * protected.
 */
#ifndef NEBU_FRAMEWORK_LIBRARY_CPPJSONRUNHEADERCONVERTER_HH
#define NEBU_FRAMEWORK_LIBRARY_CPPJSONRUNHEADERCONVERTER_HH

#include <json/json.h>

#include "framework/converter/ConverterBase.hh"
#include "framework/library/RunHeaderData.hh"

namespace NEBU {

// Writes a run header as {"run_number": ...}.
class CppJsonRunHeaderConverter : public ConverterBase<RunHeaderData, Json::Value> {
 public:
  CppJsonRunHeaderConverter();
  ~CppJsonRunHeaderConverter() override;

 protected:
  // The caller owns the returned document and must delete it; input must point to a live object.
  Json::Value* _convert(const RunHeaderData* input) const override;
};

}  // namespace NEBU

#endif
