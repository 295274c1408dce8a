#include "digitizer/python/PythonSpillSeeds.hh"

#include <cstddef>

#include "digitizer/python/SpillSeeds.hh"
#include "framework/library/interpreter/PyReference.hh"
#include "framework/library/interpreter/PythonCompat.hh"

namespace NEBU {

namespace {

const char kDocstring[] =
    "spill_seed(run_seed, spill_index) -> int\n\n"
    "The engine seed of the spill at 0-based spill_index of a run, as digitize_batch\n"
    "seeds it: (base + spill_index * step) mod 899999963. Both are integers of any\n"
    "size; the run seed is taken modulo 2**64.";

// An integer as the interpreter's long (2.7 keeps small ones as int), or null
// with a Python error set.
PyObject* long_of(PyObject* value) {
  PyReference index(PyNumber_Index(value));
  if (!index) return nullptr;
  return PyNumber_Long(index.get());
}

// The index modulo the seeds' prime, which gives the same seed, read as
// Python's % reads it, so that any integer has the seed the formula gives.
bool read_spill_index(PyObject* value, std::uint64_t& index) {
  PyReference integer(long_of(value));
  if (!integer) return false;
  PyReference modulus(PyLong_FromUnsignedLongLong(SpillSeeds::kModulus));
  if (!modulus) return false;
  PyReference remainder(PyNumber_Remainder(integer.get(), modulus.get()));
  if (!remainder) return false;
  PyReference reduced(PyNumber_Long(remainder.get()));
  if (!reduced) return false;
  index = PyLong_AsUnsignedLongLong(reduced.get());
  return !PyErr_Occurred();
}

}  // namespace

PyMethodDef PythonSpillSeeds::method() {
  return PyMethodDef{"spill_seed", spill_seed, METH_VARARGS | METH_STATIC, kDocstring};
}

bool PythonSpillSeeds::read_run_seed(PyObject* value, std::uint64_t& run_seed) {
  PyReference integer(long_of(value));
  if (!integer) return false;
  run_seed = PyLong_AsUnsignedLongLongMask(integer.get());
  return !PyErr_Occurred();
}

PyObject* PythonSpillSeeds::spill_seed(PyObject*, PyObject* args) {
  PyObject* run_seed_argument = nullptr;
  PyObject* spill_index_argument = nullptr;
  if (!PyArg_ParseTuple(args, "OO:spill_seed", &run_seed_argument, &spill_index_argument))
    return nullptr;
  std::uint64_t run_seed = 0;
  std::uint64_t spill_index = 0;
  if (!read_run_seed(run_seed_argument, run_seed) ||
      !read_spill_index(spill_index_argument, spill_index))
    return nullptr;
  return PythonCompat::native_int(static_cast<std::size_t>(SpillSeeds(run_seed).seed(spill_index)));
}

}  // namespace NEBU
