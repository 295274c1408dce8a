#include "framework/python/PyObjectWrapper.hh"

#include <memory>
#include <new>
#include <string>

#include "framework/converter/ConverterFactory.hh"
#include "framework/converter/PyDictStringConverter.hh"
#include "framework/library/Exception.hh"
#include "framework/library/interpreter/JsonCppCapsule.hh"
#include "framework/library/interpreter/PyReference.hh"
#include "framework/library/interpreter/PythonCompat.hh"
#include "framework/library/root/TPyReturn.hh"
#include "framework/library/root/TPython.hh"

namespace NEBU {

namespace {

const char* const kLazyUnwrap = "PyObjectWrapper::lazy_unwrap";

[[noreturn]] void fail(const char* message, const char* location) {
  throw Exception(Exception::recoverable, message, location);
}

// Under Python 3 the copy of a dictionary whose type iterates in a way of its
// own is made through its keys() and item look-up, Python code that may
// raise. Such a dictionary cannot give its JSON text: the failure is the one
// the dictionary converter reports when dumps raises, and the Python error
// stays pending as it does there. Only a MemoryError is a failed allocation.
[[noreturn]] void fail_dictionary_copy() {
  if (PyErr_ExceptionMatches(PyExc_MemoryError)) throw std::bad_alloc();
  PyDictStringConverter::fail_without_text();
}

// Tries one native class on an object proxy. A proxy that cannot tell its
// class is not of this one; its Python error is dropped with the Exception so
// that the next class starts clean.
template <typename T>
bool unwrap_as(PyObject* py_cpp, T** out, const char* class_name) {
  try {
    PyObjectWrapper::unwrap_root_object_proxy<T>(py_cpp, out, class_name);
  } catch (const Exception&) {
    PyErr_Clear();
  }
  return *out != nullptr;
}

// Text is taken whole, with its length: a NUL in it is the parser's to
// refuse, not the end of the document. `copy` is the interpreter's way of
// reading this kind of text.
std::unique_ptr<std::string> whole_text(PyObject* py_cpp, bool (*copy)(PyObject*, std::string&)) {
  std::unique_ptr<std::string> text(new std::string());
  if (!copy(py_cpp, *text)) {
    PyErr_Clear();
    fail("Could not parse PyObject as a valid data type", kLazyUnwrap);
  }
  return text;
}

// The nine slots of lazy_unwrap, released together whatever path is taken.
struct Slots {
  PyObject* py_dict = nullptr;
  std::string* json_text = nullptr;
  Json::Value* json_value = nullptr;
  Data* data = nullptr;
  JobHeaderData* job_header = nullptr;
  JobFooterData* job_footer = nullptr;
  RunHeaderData* run_header = nullptr;
  RunFooterData* run_footer = nullptr;
  ImageData* image = nullptr;

  Slots() = default;
  Slots(const Slots&) = delete;
  Slots& operator=(const Slots&) = delete;
  ~Slots() {
    Py_XDECREF(py_dict);
    delete json_text;
    delete json_value;
    delete data;
    delete job_header;
    delete job_footer;
    delete run_header;
    delete run_footer;
    delete image;
  }
};

}  // namespace

void PyObjectWrapper::lazy_unwrap(PyObject* py_cpp, PyObject** py_dict, std::string** json_text,
                                  Json::Value** json_value, Data** data, JobHeaderData** job_header,
                                  JobFooterData** job_footer, RunHeaderData** run_header,
                                  RunFooterData** run_footer, ImageData** image) {
  if (*py_dict || *json_text || *json_value || *data || *job_header || *job_footer || *run_header ||
      *run_footer || *image)
    fail("return values not initialised to NULL", kLazyUnwrap);
  if (!py_cpp) fail("py_cpp was NULL", kLazyUnwrap);

  // A proxy is never taken for a capsule, a string or a dictionary.
  if (TPython::ObjectProxy_Check(py_cpp)) {
    if (unwrap_as(py_cpp, data, "NEBU::Data")) return;
    if (unwrap_as(py_cpp, job_header, "NEBU::JobHeaderData")) return;
    if (unwrap_as(py_cpp, job_footer, "NEBU::JobFooterData")) return;
    if (unwrap_as(py_cpp, run_header, "NEBU::RunHeaderData")) return;
    if (unwrap_as(py_cpp, run_footer, "NEBU::RunFooterData")) return;
    unwrap_as(py_cpp, image, "NEBU::ImageData");
    return;
  }

  if (PyCapsule_IsValid(py_cpp, kJsonCppCapsuleName)) {
    const void* value = PyCapsule_GetPointer(py_cpp, kJsonCppCapsuleName);
    if (!value) fail("Could not parse JsonCpp capsule to Json::Value", kLazyUnwrap);
    *json_value = new Json::Value(*static_cast<const Json::Value*>(value));
    return;
  }

  if (PythonCompat::is_byte_string(py_cpp)) {
    *json_text = whole_text(py_cpp, PythonCompat::byte_string_bytes).release();
    return;
  }

  // json.dumps gives text under Python 3, so text is JSON text too.
  if (PythonCompat::is_text(py_cpp)) {
    *json_text = whole_text(py_cpp, PythonCompat::str_bytes).release();
    return;
  }

  if (PyDict_Check(py_cpp)) {
    *py_dict = PyDict_Copy(py_cpp);
    if (!*py_dict) fail_dictionary_copy();
    return;
  }

  fail("Could not parse PyObject as a valid data type", kLazyUnwrap);
}

template <typename T>
// The framework's signature takes the class name by value.
// NOLINTNEXTLINE(performance-unnecessary-value-param)
void PyObjectWrapper::unwrap_root_object_proxy(PyObject* py_cpp, T** out, std::string class_name) {
  const PyReference name_object(
      PyObject_CallMethod(py_cpp, const_cast<char*>("Class_Name"), nullptr));
  if (!name_object) fail("Class_Name method could not be called on ObjectProxy", kLazyUnwrap);
  const char* name = nullptr;
  if (!PyArg_Parse(name_object.get(), "s", &name))
    fail("Class_Name method did not return a string", kLazyUnwrap);
  if (class_name != name) return;

  void* address = nullptr;
  {
    Py_INCREF(py_cpp);
    const TPyReturn native(py_cpp);
    address = native;
  }
  // A proxy that names a class but holds no object has nothing to copy.
  if (!address) fail("ObjectProxy holds no object", kLazyUnwrap);
  *out = new T(*static_cast<const T*>(address));
}

template void PyObjectWrapper::unwrap_root_object_proxy<Data>(PyObject*, Data**, std::string);
template void PyObjectWrapper::unwrap_root_object_proxy<JobHeaderData>(PyObject*, JobHeaderData**,
                                                                       std::string);
template void PyObjectWrapper::unwrap_root_object_proxy<JobFooterData>(PyObject*, JobFooterData**,
                                                                       std::string);
template void PyObjectWrapper::unwrap_root_object_proxy<RunHeaderData>(PyObject*, RunHeaderData**,
                                                                       std::string);
template void PyObjectWrapper::unwrap_root_object_proxy<RunFooterData>(PyObject*, RunFooterData**,
                                                                       std::string);
template void PyObjectWrapper::unwrap_root_object_proxy<ImageData>(PyObject*, ImageData**,
                                                                   std::string);

template <>
Json::Value* PyObjectWrapper::unwrap<Json::Value>(PyObject* py_cpp) {
  Slots slots;
  lazy_unwrap(py_cpp, &slots.py_dict, &slots.json_text, &slots.json_value, &slots.data,
              &slots.job_header, &slots.job_footer, &slots.run_header, &slots.run_footer,
              &slots.image);
  const ConverterFactory factory;
  if (slots.py_dict) return factory.convert<PyObject, Json::Value>(slots.py_dict);
  if (slots.json_text) return factory.convert<std::string, Json::Value>(slots.json_text);
  if (slots.json_value) return factory.convert<Json::Value, Json::Value>(slots.json_value);
  if (slots.data) return factory.convert<Data, Json::Value>(slots.data);
  if (slots.job_header) return factory.convert<JobHeaderData, Json::Value>(slots.job_header);
  if (slots.job_footer) return factory.convert<JobFooterData, Json::Value>(slots.job_footer);
  if (slots.run_header) return factory.convert<RunHeaderData, Json::Value>(slots.run_header);
  if (slots.run_footer) return factory.convert<RunFooterData, Json::Value>(slots.run_footer);
  if (slots.image) return factory.convert<ImageData, Json::Value>(slots.image);
  fail("Failed to do the lazy conversion", "PyObjectWrapper::unwrap_pyobject");
}

template <>
PyObject* PyObjectWrapper::wrap_pyobject<Json::Value>(Json::Value* value) {
  if (!value) fail("Json::Value was NULL", "PyObjectWrapper::wrap_pyobject<Json::Value>");
  return PyCapsule_New(value, kJsonCppCapsuleName, delete_jsoncpp_pycapsule);
}

void PyObjectWrapper::delete_jsoncpp_pycapsule(PyObject* capsule) {
  // Runs while Python frees the capsule, perhaps with an unrelated error
  // pending: that error is kept, and nothing may be thrown into the
  // interpreter, so a capsule without a value is reported, not raised.
  PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  Json::Value* document =
      static_cast<Json::Value*>(PyCapsule_GetPointer(capsule, kJsonCppCapsuleName));
  if (document) {
    delete document;
  } else {
    PyErr_Clear();
    PySys_WriteStderr(
        "Attempting to delete a JsonCpp capsule but none was found at "
        "PyObjectWrapper::delete_jsoncpp_pycapsule\n");
  }
  PyErr_Restore(type, value, traceback);
}

}  // namespace NEBU
