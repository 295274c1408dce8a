#ifndef NEBU_FRAMEWORK_CONVERTER_STRINGJSONCONVERTER_HH
#define NEBU_FRAMEWORK_CONVERTER_STRINGJSONCONVERTER_HH

#include <string>

#include <json/json.h>

#include "framework/converter/ConverterBase.hh"

namespace NEBU {

// Parses JSON text into a document; text that is not JSON fails with the
// parser's Exception.
class StringJsonConverter : public ConverterBase<std::string, Json::Value> {
 public:
  StringJsonConverter();
  ~StringJsonConverter() override;

 protected:
  Json::Value* _convert(const std::string* input) const override;
};

}  // namespace NEBU

#endif
