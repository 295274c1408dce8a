#include "framework/library/root/ObjectProxy.hh"

#include <exception>
#include <memory>
#include <string>

#include "framework/library/Exception.hh"
#include "framework/library/interpreter/PythonCompat.hh"
#include "framework/library/root/NativeObject.hh"

namespace NEBU {

namespace {

// The instance layout; only this file knows it.
struct ProxyObject {
  // Must stay first, since as_proxy casts between PyObject and this layout.
  PyObject_HEAD
  NativeObject* native;
};

ProxyObject* as_proxy(PyObject* object) { return reinterpret_cast<ProxyObject*>(object); }

// An instance made by __new__ alone still has a null pointer here, which delete accepts.
void proxy_dealloc(PyObject* self) {
  delete as_proxy(self)->native;
  Py_TYPE(self)->tp_free(self);
}

std::unique_ptr<NativeObject> make_native(const char* class_name, const char* json_text) {
  if (json_text) return std::make_unique<NativeObject>(class_name, json_text);
  return std::make_unique<NativeObject>(class_name);
}

int proxy_init(PyObject* self, PyObject* args, PyObject* keywords) {
  static const char* names[] = {"class_name", "json_text", nullptr};
  const char* class_name = "";
  const char* json_text = nullptr;
  // Both arguments are optional; "s" refuses None, while "z" turns it into the null that selects
  // default construction.
  if (!PyArg_ParseTupleAndKeywords(args, keywords, "|sz:ObjectProxy", const_cast<char**>(names),
                                   &class_name, &json_text))
    return -1;
  try {
    // Built before the old object is deleted, so a failure here leaves a live proxy as it was.
    std::unique_ptr<NativeObject> native = make_native(class_name, json_text);
    // __init__ may run again on a live proxy: the new object replaces the old.
    delete as_proxy(self)->native;
    as_proxy(self)->native = native.release();
    return 0;
  } catch (const Exception& exc) {
    PyErr_SetString(PyExc_ValueError, exc.what());
  } catch (const std::exception& exc) {
    PyErr_SetString(PyExc_RuntimeError, exc.what());
  }
  return -1;
}

PyObject* proxy_class_name(PyObject* self, PyObject*) {
  const NativeObject* native = as_proxy(self)->native;
  return PythonCompat::native_text(native ? native->class_name() : std::string());
}

PyMethodDef proxy_methods[] = {
    {"Class_Name", proxy_class_name, METH_NOARGS, "The full name of the held object's class."},
    {nullptr, nullptr, 0, nullptr}};

// Slots not set here stay null, and PyType_Ready fills in those that are inherited.
PyTypeObject describe_type() {
  PyTypeObject type{};
  PythonCompat::set_static_type_reference(type);
  type.tp_name = "nebu.ObjectProxy";
  type.tp_basicsize = sizeof(ProxyObject);
  type.tp_dealloc = proxy_dealloc;
  // The default flags of some interpreters already hold bits of the others.
  type.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE;  // NOLINT(misc-redundant-expression)
  type.tp_doc =
      "ObjectProxy(class_name='', json_text=None)\n\n"
      "A native data object of the framework and the full name of its class.";
  type.tp_methods = proxy_methods;
  type.tp_init = proxy_init;
  // The generic allocation zero-fills the instance, which makes native null until __init__ runs.
  type.tp_new = PyType_GenericNew;
  return type;
}

}  // namespace

PyTypeObject* ObjectProxy::type() {
  // One static object serves all calls, so its address identifies the type. A failed PyType_Ready
  // leaves a Python error set, and the next call tries again.
  static PyTypeObject type = describe_type();
  if (!(type.tp_flags & Py_TPFLAGS_READY) && PyType_Ready(&type) < 0) return nullptr;
  return &type;
}

bool ObjectProxy::check(PyObject* object) {
  if (!object) return false;
  PyTypeObject* proxy_type = type();
  if (!proxy_type) {
    // No object can be an instance of a type that could not be made.
    PyErr_Clear();
    return false;
  }
  return PyObject_TypeCheck(object, proxy_type);
}

// Null means not a proxy, no completed __init__, or a class without a native object; no Python
// error tells them apart. The proxy keeps ownership, so running __init__ again invalidates the
// pointer.
void* ObjectProxy::address(PyObject* object) {
  if (!check(object)) return nullptr;
  const NativeObject* native = as_proxy(object)->native;
  return native ? native->address() : nullptr;
}

}  // namespace NEBU
