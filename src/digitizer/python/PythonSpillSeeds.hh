#ifndef NEBU_DIGITIZER_PYTHON_PYTHONSPILLSEEDS_HH
#define NEBU_DIGITIZER_PYTHON_PYTHONSPILLSEEDS_HH

#include "framework/library/interpreter/PythonHeaders.hh"

#include <cstdint>

namespace NEBU {

// The spill seeds (SpillSeeds) for Python, whose integers have any size: the
// static method spill_seed of the Ardonel type, which the run control's
// helper calls so that the formula is written once, here in C++.
class PythonSpillSeeds {
 public:
  static PyMethodDef method();

  // A run seed of the run control's, modulo 2^64 (a negative one as its two's
  // complement); false, with a Python error set, for what is no integer.
  static bool read_run_seed(PyObject* value, std::uint64_t& run_seed);

 private:
  static PyObject* spill_seed(PyObject* self, PyObject* args);
};

}  // namespace NEBU

#endif
