/*
 * Reads a block of digit lines into table columns and hands them to Python as raw bytes. The lines
 * are first pinned through the buffer protocol, then parsed with the interpreter's lock released,
 * and Python objects are made only after that scope has ended. The column reader is kept per
 * thread and reused, so its contents are copied out before the call returns.
 */
#include "digitizer/python/ArdonelDigitTables.hh"

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "digitizer/spilltext/DigitTableColumns.hh"
#include "framework/library/interpreter/InterpreterRelease.hh"
#include "framework/library/interpreter/PyReference.hh"

namespace NEBU {

namespace {

const char kDocstring[] =
    "digit_table_columns(lines, first_spill, first_hit_row, first_digit_row)\n\n"
    "The columns of the spills, hits, digits, links and cells tables of lines, a\n"
    "list of digit lines (bytes or bytearray, none blank), as a tuple of five\n"
    "tuples of bytes (each column's values, native byte order) and a tuple of five\n"
    "bools (digits, saturated, time, hits and cells found); None when the lines\n"
    "are declined.";

// The texts of a list of lines, held (their buffers exported) while the
// lines are read without the interpreter's lock.
class HeldLines {
 public:
  HeldLines() = default;
  // A copy would release the same buffer exports twice.
  HeldLines(const HeldLines&) = delete;
  HeldLines& operator=(const HeldLines&) = delete;
  // Releasing a buffer needs the interpreter's lock, so the object must be destroyed outside the
  // scope that gives the lock up. Only exports that succeeded are in the vector: if the third line
  // is a str, the two before it are released.
  ~HeldLines() {
    for (Py_buffer& view : _views) PyBuffer_Release(&view);
  }

  // False, with a Python error set, for anything but a list of bytes or
  // bytearray objects.
  bool hold(PyObject* lines) {
    if (!PyList_Check(lines)) {
      PyErr_SetString(PyExc_TypeError, "digit_table_columns needs a list of lines");
      return false;
    }
    // The size is read once and the items are borrowed. This holds because the lock is kept for
    // the whole loop.
    const Py_ssize_t count = PyList_GET_SIZE(lines);
    _views.reserve(static_cast<std::size_t>(count));
    for (Py_ssize_t position = 0; position < count; ++position) {
      PyObject* line = PyList_GET_ITEM(lines, position);
      if (!PyBytes_Check(line) && !PyByteArray_Check(line)) {
        PyErr_Format(PyExc_TypeError, "line %zd is %s, not bytes or bytearray", position,
                     Py_TYPE(line)->tp_name);
        return false;
      }
      Py_buffer view;
      // The export keeps a reference to the line and stops a bytearray from being resized, so the
      // text stays at its address even if the list drops the line meanwhile.
      if (PyObject_GetBuffer(line, &view, PyBUF_SIMPLE) < 0) return false;
      _views.push_back(view);
      // The text points at the line's own memory and not into the view, so growth of either vector
      // leaves it valid.
      _texts.emplace_back(static_cast<const char*>(view.buf), static_cast<std::size_t>(view.len));
    }
    return true;
  }

  const std::vector<std::string_view>& texts() const { return _texts; }

 private:
  std::vector<Py_buffer> _views;
  std::vector<std::string_view> _texts;
};

// Copies the values as they lie in memory: three doubles give 24 bytes, and an empty column gives
// empty bytes. The reader must know each column's element type, as nothing in the bytes tells it.
// The column cannot be a std::vector<bool>, which has no contiguous data.
template <class Value>
PyObject* column_bytes(const std::vector<Value>& column) {
  return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(column.data()),
                                   static_cast<Py_ssize_t>(column.size() * sizeof(Value)));
}

// A tuple that takes over the new references items; null if one is null.
PyObject* tuple_of(std::initializer_list<PyObject*> items) {
  std::vector<PyReference> owned;
  // Every item is taken over before any is tested, so when one is null the others are still
  // released.
  for (PyObject* item : items) owned.emplace_back(item);
  for (const PyReference& item : owned)
    if (!item) return nullptr;
  PyObject* tuple = PyTuple_New(static_cast<Py_ssize_t>(owned.size()));
  if (!tuple) return nullptr;
  // Each reference moves from its owner to the tuple, which leaves nothing for the vector to
  // release.
  for (std::size_t position = 0; position < owned.size(); ++position)
    PyTuple_SET_ITEM(tuple, static_cast<Py_ssize_t>(position), owned[position].release());
  return tuple;
}

PyObject* flag(bool value) {
  PyObject* object = value ? Py_True : Py_False;
  // tuple_of takes over a reference, so the shared bool object needs one added for it.
  Py_INCREF(object);
  return object;
}

// The result is one flat tuple of six: the five tables, then the flags. Columns carry no names, so
// their position is the only key a reader has, and a column inserted or moved here must be matched
// there. The tables have 4, 12, 9, 4 and 17 columns. The fourth flag, members.links, is the one
// the docstring calls hits.
PyObject* columns_tuple(const DigitTableColumns& columns) {
  const auto& spills = columns.spills();
  const auto& hits = columns.hits();
  const auto& digits = columns.digits();
  const auto& links = columns.links();
  const auto& cells = columns.cells();
  const auto& members = columns.members();
  return tuple_of(
      {tuple_of({column_bytes(spills.spill), column_bytes(spills.run_number),
                 column_bytes(spills.spill_number), column_bytes(spills.has_errors)}),
       tuple_of({column_bytes(hits.spill), column_bytes(hits.event), column_bytes(hits.hit),
                 column_bytes(hits.cell), column_bytes(hits.energy), column_bytes(hits.x),
                 column_bytes(hits.y), column_bytes(hits.z), column_bytes(hits.time),
                 column_bytes(hits.px), column_bytes(hits.py), column_bytes(hits.pz)}),
       tuple_of({column_bytes(digits.spill), column_bytes(digits.event), column_bytes(digits.cell),
                 column_bytes(digits.pmt), column_bytes(digits.charge_pm),
                 column_bytes(digits.charge_mm), column_bytes(digits.saturated),
                 column_bytes(digits.time), column_bytes(digits.noise_only)}),
       tuple_of({column_bytes(links.digit), column_bytes(links.hit), column_bytes(links.npe),
                 column_bytes(links.share)}),
       tuple_of({column_bytes(cells.spill), column_bytes(cells.event), column_bytes(cells.cell),
                 column_bytes(cells.energy), column_bytes(cells.energy_error),
                 column_bytes(cells.pmts), column_bytes(cells.single_pmt),
                 column_bytes(cells.along_ratio), column_bytes(cells.along_ratio_error),
                 column_bytes(cells.along_time), column_bytes(cells.along_time_error),
                 column_bytes(cells.x), column_bytes(cells.y), column_bytes(cells.z),
                 column_bytes(cells.time), column_bytes(cells.saturated),
                 column_bytes(cells.noise_only)}),
       tuple_of({flag(members.digits), flag(members.saturated), flag(members.time),
                 flag(members.links), flag(members.cells)})});
}

}  // namespace

PyMethodDef ArdonelDigitTables::method() {
  return PyMethodDef{"digit_table_columns", digit_table_columns, METH_VARARGS | METH_STATIC,
                     kDocstring};
}

PyObject* ArdonelDigitTables::digit_table_columns(PyObject*, PyObject* args) {
  PyObject* lines = nullptr;
  long long first_spill = 0;
  long long first_hit_row = 0;
  long long first_digit_row = 0;
  // `lines` is a borrowed reference that the argument tuple keeps alive during the call. The text
  // after the colon is the function name Python puts into its error messages.
  if (!PyArg_ParseTuple(args, "OLLL:digit_table_columns", &lines, &first_spill, &first_hit_row,
                        &first_digit_row))
    return nullptr;
  HeldLines held;
  if (!held.hold(lines)) return nullptr;
  // A reader per thread: each keeps its parser's room from block to block.
  static thread_local DigitTableColumns columns;
  bool read = false;
  {
    // Nothing in this scope may touch a Python object; the reader gets only the pinned texts and
    // plain integers.
    const InterpreterRelease interpreter;
    read = columns.read(held.texts(), first_spill, first_hit_row, first_digit_row);
  }
  // Declined lines are not an error: the caller gets None with no exception set, unlike the null
  // returned for wrong arguments.
  if (!read) Py_RETURN_NONE;
  return columns_tuple(columns);
}

}  // namespace NEBU
