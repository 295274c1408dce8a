/*
 * Chains two converters, dictionary to JSON text and text to document, so the result is what the
 * parser makes of the dumped text.
 */
#include "framework/converter/PyDictJsonConverter.hh"

#include <memory>
#include <string>

#include "framework/converter/PyDictStringConverter.hh"
#include "framework/converter/StringJsonConverter.hh"

namespace NEBU {

PyDictJsonConverter::PyDictJsonConverter()
    : ConverterBase<PyObject, Json::Value>("PyDictJsonConverter") {}

PyDictJsonConverter::~PyDictJsonConverter() {}

Json::Value* PyDictJsonConverter::_convert(const PyObject* input) const {
  const PyDictStringConverter to_text;
  // Owned here, so the text is freed even when parsing throws.
  const std::unique_ptr<std::string> text(to_text.convert(input));
  const StringJsonConverter to_json;
  return to_json.convert(text.get());
}

}  // namespace NEBU
