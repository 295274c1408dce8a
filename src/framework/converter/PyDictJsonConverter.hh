#ifndef NEBU_FRAMEWORK_CONVERTER_PYDICTJSONCONVERTER_HH
#define NEBU_FRAMEWORK_CONVERTER_PYDICTJSONCONVERTER_HH

#include "framework/library/interpreter/PythonHeaders.hh"

#include <json/json.h>

#include "framework/converter/ConverterBase.hh"

namespace NEBU {

// A Python dictionary as a document, by way of the JSON text that dumps
// writes for it.
class PyDictJsonConverter : public ConverterBase<PyObject, Json::Value> {
 public:
  PyDictJsonConverter();
  ~PyDictJsonConverter() override;

 protected:
  Json::Value* _convert(const PyObject* input) const override;
};

}  // namespace NEBU

#endif
