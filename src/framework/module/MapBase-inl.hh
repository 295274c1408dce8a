#ifndef NEBU_FRAMEWORK_MODULE_MAPBASE_INL_HH
#define NEBU_FRAMEWORK_MODULE_MAPBASE_INL_HH

#include <iostream>
#include <memory>

#include "framework/converter/ConverterFactory.hh"
#include "framework/library/CppErrorHandler.hh"
#include "framework/library/Data.hh"
#include "framework/library/Exception.hh"
#include "framework/library/Spill.hh"
#include "framework/library/Squeak.hh"
#include "framework/python/PyObjectWrapper.hh"

namespace NEBU {

namespace MapBaseDetail {

// Lends an owned data object to an interface that takes a pointer to the
// pointer and may replace the object, and takes back whatever the pointer
// holds afterwards, also when an exception leaves.
template <typename T>
class LentData {
 public:
  explicit LentData(std::unique_ptr<T>& owner) : _owner(owner), _data(owner.release()) {}
  LentData(const LentData&) = delete;
  LentData& operator=(const LentData&) = delete;
  ~LentData() { _owner.reset(_data); }

  T** holder() { return &_data; }

 private:
  std::unique_ptr<T>& _owner;
  T* _data;
};

// Has the module's HandleException put the failure into the document. The
// failure is in the document then; a Python error that it left pending (a
// dumps that raised) must not travel with the result.
template <typename T>
void record_failure(const MapBase<T>& module, std::unique_ptr<T>& data, std::exception& exc,
                    const std::string& class_name) {
  {
    LentData<T> lent(data);
    module.HandleException(lent.holder(), &exc, class_name);
  }
  PyErr_Clear();
}

}  // namespace MapBaseDetail

template <typename T>
MapBase<T>::MapBase(const std::string& class_name) : ModuleBase(class_name) {}

template <typename T>
MapBase<T>::~MapBase() {}

template <typename T>
PyObject* MapBase<T>::process_pyobj(PyObject* py_input) const {
  std::unique_ptr<T> data;
  try {
    data.reset(PyObjectWrapper::unwrap<T>(py_input));
    _process(data.get());
  } catch (Exception& exc) {
    Squeak::mout(Squeak::debug) << "Stack trace:" << exc.GetStackTrace() << std::endl;
    MapBaseDetail::record_failure(*this, data, exc, _classname);
  } catch (std::exception& exc) {
    MapBaseDetail::record_failure(*this, data, exc, _classname);
  } catch (...) {
    throw Exception(Exception::recoverable, _classname + " threw an unhandled exception",
                    "MapBase::process_pyobj");
  }
  PyObject* capsule = PyObjectWrapper::wrap_pyobject<T>(data.get());
  // The capsule owns the document from here on.
  if (capsule) static_cast<void>(data.release());
  return capsule;
}

template <typename T>
// The framework's signature takes the class name by value.
// NOLINTNEXTLINE(performance-unnecessary-value-param)
void MapBase<T>::HandleException(T** data, std::exception* exc, std::string class_name) const {
  if (!data) throw std::exception();
  try {
    const ConverterFactory factory;
    std::unique_ptr<T> converted;
    try {
      converted.reset(factory.convert<T, T>(*data));
    } catch (...) {
      // No document to copy (or none that copies): the failure goes into an
      // empty spill document below.
    }
    delete *data;
    *data = nullptr;
    if (!converted) {
      Data empty;
      empty.SetSpill(new Spill());
      converted.reset(factory.convert<Data, T>(&empty));
    }
    *converted = CppErrorHandler::getInstance()->HandleStdExc(*converted, *exc, class_name);
    *data = factory.convert<T, T>(converted.get());
  } catch (...) {
    std::cerr << "Unhandled exception" << std::endl;
    throw;
  }
}

}  // namespace NEBU

#endif
