/*
 * Copies a document into a new one on the heap, which the caller then owns.
 */
#include "framework/converter/JsonJsonConverter.hh"

namespace NEBU {

JsonJsonConverter::JsonJsonConverter()
    : ConverterBase<Json::Value, Json::Value>("JsonJsonConverter") {}

JsonJsonConverter::~JsonJsonConverter() {}

Json::Value* JsonJsonConverter::_convert(const Json::Value* input) const {
  return new Json::Value(*input);
}

}  // namespace NEBU
