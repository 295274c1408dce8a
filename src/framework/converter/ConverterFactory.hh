#ifndef NEBU_FRAMEWORK_CONVERTER_CONVERTERFACTORY_HH
#define NEBU_FRAMEWORK_CONVERTER_CONVERTERFACTORY_HH

#include "framework/library/interpreter/PythonHeaders.hh"

#include <memory>
#include <string>

#include <json/json.h>

#include "framework/converter/DisallowedConverter.hh"
#include "framework/converter/IConverter.hh"
#include "framework/converter/JsonJsonConverter.hh"
#include "framework/converter/PyDictJsonConverter.hh"
#include "framework/converter/StringJsonConverter.hh"
#include "framework/library/CppJsonJobFooterConverter.hh"
#include "framework/library/CppJsonJobHeaderConverter.hh"
#include "framework/library/CppJsonRunFooterConverter.hh"
#include "framework/library/CppJsonRunHeaderConverter.hh"
#include "framework/library/CppJsonSpillConverter.hh"
#include "framework/library/Data.hh"
#include "framework/library/ImageData.hh"
#include "framework/library/JobFooterData.hh"
#include "framework/library/JobHeaderData.hh"
#include "framework/library/RunFooterData.hh"
#include "framework/library/RunHeaderData.hh"

namespace NEBU {

// The one entry point for conversions between representations. Each
// conversion makes the pair's converter, runs it once and deletes it; the
// result is new and the caller's.
class ConverterFactory {
 public:
  // A new converter for the pair, owned by the caller. A pair without a
  // converter of its own gets one that refuses every input.
  template <typename In, typename Out>
  IConverter<In, Out>* getConverter() const {
    return new DisallowedConverter<In, Out>();
  }

  // No null check of its own: the converter names itself when it refuses a
  // null input.
  template <typename In, typename Out>
  Out* convert(In* input) const {
    const std::unique_ptr<IConverter<In, Out>> converter(getConverter<In, Out>());
    return converter->convert(input);
  }
};

template <>
inline IConverter<std::string, Json::Value>*
ConverterFactory::getConverter<std::string, Json::Value>() const {
  return new StringJsonConverter();
}

template <>
inline IConverter<Json::Value, Json::Value>*
ConverterFactory::getConverter<Json::Value, Json::Value>() const {
  return new JsonJsonConverter();
}

template <>
inline IConverter<PyObject, Json::Value>* ConverterFactory::getConverter<PyObject, Json::Value>()
    const {
  return new PyDictJsonConverter();
}

template <>
inline IConverter<Data, Json::Value>* ConverterFactory::getConverter<Data, Json::Value>() const {
  return new CppJsonSpillConverter();
}

template <>
inline IConverter<JobHeaderData, Json::Value>*
ConverterFactory::getConverter<JobHeaderData, Json::Value>() const {
  return new CppJsonJobHeaderConverter();
}

template <>
inline IConverter<JobFooterData, Json::Value>*
ConverterFactory::getConverter<JobFooterData, Json::Value>() const {
  return new CppJsonJobFooterConverter();
}

template <>
inline IConverter<RunHeaderData, Json::Value>*
ConverterFactory::getConverter<RunHeaderData, Json::Value>() const {
  return new CppJsonRunHeaderConverter();
}

template <>
inline IConverter<RunFooterData, Json::Value>*
ConverterFactory::getConverter<RunFooterData, Json::Value>() const {
  return new CppJsonRunFooterConverter();
}

}  // namespace NEBU

#endif
