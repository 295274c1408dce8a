#ifndef NEBU_DIGITIZER_PYTHON_ARDONELDIGITTABLES_HH
#define NEBU_DIGITIZER_PYTHON_ARDONELDIGITTABLES_HH

#include "framework/library/interpreter/PythonHeaders.hh"

namespace NEBU {

// The export's reader of digit lines, as the static method
// digit_table_columns of the Ardonel type: a list of digit lines, the index
// of the first one's spill and the rows of hits and digits before them in;
// the columns of the spills, hits, digits and links tables out, each column
// the bytes of a contiguous array of its type (DigitTableColumns), and which
// optional members the digits carry; None when the lines are declined. They
// are read without the interpreter's lock, so that the run control writes
// the tables of the lines before meanwhile.
class ArdonelDigitTables {
 public:
  static PyMethodDef method();

 private:
  static PyObject* digit_table_columns(PyObject* self, PyObject* args);
};

}  // namespace NEBU

#endif
