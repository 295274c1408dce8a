#include "framework/converter/PyDictStringConverter.hh"

#include <memory>

#include "framework/library/Exception.hh"
#include "framework/library/interpreter/PyReference.hh"
#include "framework/library/interpreter/PythonCompat.hh"

namespace NEBU {

namespace {

const char* const kLocation = "PyDictStringConverter::_convert";

[[noreturn]] void fail(const char* message) {
  throw Exception(Exception::recoverable, message, kLocation);
}

// json.dumps, looked up afresh for every conversion.
PyReference dumps_function() {
  PyReference json(PyImport_ImportModule("json"));
  if (!json) fail("Failed to import json");
  PyReference dumps(PyObject_GetAttrString(json.get(), "dumps"));
  json = PyReference();
  if (!dumps || !PyCallable_Check(dumps.get())) fail("Failed to get dumps function");
  return dumps;
}

// The text that dumps writes for `dictionary`, as a new reference; null, with
// dumps' error pending, when it fails.
PyObject* dumps_text(PyObject* dictionary) {
  const PyReference dumps = dumps_function();
  return PyObject_CallFunction(dumps.get(), const_cast<char*>("O"), dictionary);
}

}  // namespace

PyDictStringConverter::PyDictStringConverter()
    : ConverterBase<PyObject, std::string>("PyDictStringConverter") {}

PyDictStringConverter::~PyDictStringConverter() {}

void PyDictStringConverter::fail_without_text() {
  fail("Failed to extract string from dumps output");
}

std::string* PyDictStringConverter::_convert(const PyObject* input) const {
  // The Python interface takes non-const pointers; the dictionary is only read.
  PyObject* dictionary = const_cast<PyObject*>(input);
  if (!PyDict_Check(dictionary)) fail("PyDict was NULL");
  const PyReference text(dumps_text(dictionary));
  // All of the text, so that a NUL in it is refused by the parser rather than
  // taken for its end.
  std::unique_ptr<std::string> bytes(new std::string());
  if (!text || !PythonCompat::str_bytes(text.get(), *bytes)) fail_without_text();
  return bytes.release();
}

}  // namespace NEBU
