#ifndef NEBU_FRAMEWORK_LIBRARY_JSONCPPSPILLCONVERTER_HH
#define NEBU_FRAMEWORK_LIBRARY_JSONCPPSPILLCONVERTER_HH

#include <json/json.h>

#include "framework/converter/ConverterBase.hh"
#include "framework/library/Data.hh"

namespace NEBU {

// Reads a spill document, in the layout that CppJsonSpillConverter writes,
// into a new data object that owns its spill. Members it does not know are
// ignored; a known member of the wrong shape throws Exception.
class JsonCppSpillConverter : public ConverterBase<Json::Value, Data> {
 public:
  JsonCppSpillConverter();
  ~JsonCppSpillConverter() override;

 protected:
  Data* _convert(const Json::Value* input) const override;
};

}  // namespace NEBU

#endif
