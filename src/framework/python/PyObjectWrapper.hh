#ifndef NEBU_FRAMEWORK_PYTHON_PYOBJECTWRAPPER_HH
#define NEBU_FRAMEWORK_PYTHON_PYOBJECTWRAPPER_HH

#include "framework/library/interpreter/PythonHeaders.hh"

#include <string>

#include <json/json.h>

#include "framework/library/Data.hh"
#include "framework/library/ImageData.hh"
#include "framework/library/JobFooterData.hh"
#include "framework/library/JobHeaderData.hh"
#include "framework/library/RunFooterData.hh"
#include "framework/library/RunHeaderData.hh"

namespace NEBU {

// Turns what Python hands a map module (a dictionary, JSON text, a JsonCpp
// capsule, an object proxy of a native data object) into a new Json::Value,
// and a Json::Value into a JsonCpp capsule that owns it.
class PyObjectWrapper {
 public:
  template <typename T>
  static T* unwrap(PyObject* py_cpp);

  template <typename T>
  static PyObject* wrap_pyobject(T* value);

  static void lazy_unwrap(PyObject* py_cpp, PyObject** py_dict, std::string** json_text,
                          Json::Value** json_value, Data** data, JobHeaderData** job_header,
                          JobFooterData** job_footer, RunHeaderData** run_header,
                          RunFooterData** run_footer, ImageData** image);

  template <typename T>
  static void unwrap_root_object_proxy(PyObject* py_cpp, T** out, std::string class_name);

  static void delete_jsoncpp_pycapsule(PyObject* capsule);
};

template <>
Json::Value* PyObjectWrapper::unwrap<Json::Value>(PyObject* py_cpp);

template <>
PyObject* PyObjectWrapper::wrap_pyobject<Json::Value>(Json::Value* value);

}  // namespace NEBU

#endif
