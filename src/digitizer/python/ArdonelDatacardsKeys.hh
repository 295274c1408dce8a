#ifndef NEBU_FRAMEWORK_PYTHON_ARDONELDATACARDSKEYS_HH
#define NEBU_FRAMEWORK_PYTHON_ARDONELDATACARDSKEYS_HH

#include "framework/library/interpreter/PythonHeaders.hh"

#include "digitizer/model/DatacardsKey.hh"

namespace NEBU {

// The datacards keys that the module reads (Ardonel::datacards_keys), as the
// static method datacards_keys of the Ardonel type: what the run control
// checks datacards against before birth.
class ArdonelDatacardsKeys {
 public:
  static PyMethodDef method();
  // The list of dicts of `keys`, as datacards_keys gives them: for the
  // table of another module of the chain.
  static PyObject* key_list(const DatacardsKeys& keys);

 private:
  static PyObject* datacards_keys(PyObject* self, PyObject* args);
};

}  // namespace NEBU

#endif
