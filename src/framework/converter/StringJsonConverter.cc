#include "framework/converter/StringJsonConverter.hh"

#include <memory>

#include "framework/library/JsonWrapper.hh"

namespace NEBU {

StringJsonConverter::StringJsonConverter()
    : ConverterBase<std::string, Json::Value>("StringJsonConverter") {}

StringJsonConverter::~StringJsonConverter() {}

Json::Value* StringJsonConverter::_convert(const std::string* input) const {
  // The storage goes back if the text does not parse.
  std::unique_ptr<Json::Value> value(new Json::Value());
  *value = JsonWrapper::StringToJson(*input);
  return value.release();
}

}  // namespace NEBU
