#ifndef NEBU_FRAMEWORK_CONVERTER_JSONJSONCONVERTER_HH
#define NEBU_FRAMEWORK_CONVERTER_JSONJSONCONVERTER_HH

#include <json/json.h>

#include "framework/converter/ConverterBase.hh"

namespace NEBU {

// A deep copy of a document: the copy and the input share nothing.
class JsonJsonConverter : public ConverterBase<Json::Value, Json::Value> {
 public:
  JsonJsonConverter();
  ~JsonJsonConverter() override;

 protected:
  Json::Value* _convert(const Json::Value* input) const override;
};

}  // namespace NEBU

#endif
