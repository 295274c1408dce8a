#ifndef NEBU_FRAMEWORK_CONVERTER_PYDICTSTRINGCONVERTER_HH
#define NEBU_FRAMEWORK_CONVERTER_PYDICTSTRINGCONVERTER_HH

#include "framework/library/interpreter/PythonHeaders.hh"

#include <string>

#include "framework/converter/ConverterBase.hh"

namespace NEBU {

// JSON text of a Python dictionary, written by the standard json module's
// dumps with its default settings. A failing Python call leaves its error
// pending for the caller to see.
class PyDictStringConverter : public ConverterBase<PyObject, std::string> {
 public:
  PyDictStringConverter();
  ~PyDictStringConverter() override;

  // The failure of a dictionary whose JSON text cannot be had, for those that
  // find it out before dumps runs.
  [[noreturn]] static void fail_without_text();

 protected:
  std::string* _convert(const PyObject* input) const override;
};

}  // namespace NEBU

#endif
