#ifndef NEBU_FRAMEWORK_PYTHON_ARDONELDIGITTABLES_HH
#define NEBU_FRAMEWORK_PYTHON_ARDONELDIGITTABLES_HH

#include "framework/library/python/PythonHeaders.hh"

namespace NEBU {

// The export's reader of digit lines, as the static method
// digit_table_columns of the Ardonel type: a block of digit lines (bytes,
// each line ended by a line break), the index of its first spill and the
// rows of hits and digits before it in; the columns of the spills, hits,
// digits and links tables out, each column the bytes of a contiguous array
// of its type (DigitTableColumns), and which optional members the digits
// carry; None when the block is declined. The block is read without the
// interpreter's lock, so that the run control writes the tables of the
// block before meanwhile.
class ArdonelDigitTables {
 public:
  static PyMethodDef method();

 private:
  static PyObject* digit_table_columns(PyObject* self, PyObject* args);
};

}  // namespace NEBU

#endif
