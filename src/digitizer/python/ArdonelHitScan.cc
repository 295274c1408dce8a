/*
 * Checks one spill line against a table of cell volumes and hands Python seven counts and indices,
 * or None. The call holds the line's buffer, turns the dict into a native map, gives the parser a
 * padded view of the text and passes both to MisplacedKLHitScan. The buffer has to stay held until
 * the scan ends, since the padded view may point straight into it. One parser is shared by
 * successive calls. Bad arguments and lack of memory come back as null with a Python error set,
 * apart from None, which sets no error.
 */
#include "digitizer/python/ArdonelHitScan.hh"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "digitizer/spilltext/MisplacedKLHitScan.hh"
#include "framework/library/interpreter/PythonCompat.hh"

namespace NEBU {

namespace {

using Volume = MisplacedKLHitScan::Volume;
using Volumes = std::unordered_map<std::int64_t, Volume>;

// Room for the lines of spills of some thousands of hits.
constexpr std::size_t kKeptParserBytes = 16 << 20;

const char kDocstring[] =
    "misplaced_kl_hits(line, volumes) -> None or tuple\n\n"
    "Scans the KL hits of the spill line (bytes) against volumes, a dict of cell\n"
    "number (an integer within 64 bits) to (start_x, start_y, start_z, axis_x,\n"
    "axis_y, axis_z, inverse_length_squared, radius_squared or None). Gives (hits,\n"
    "outside, outside_event, outside_hit, beyond, beyond_event, beyond_hit): the\n"
    "hits whose cell and position were read, and per kind how many and the first\n"
    "one's event and hit index (0 when there is none); or None where Python's\n"
    "JSON decoder and arithmetic could read the line otherwise, for the caller\n"
    "to scan it itself.";

// A volume of the dict, or false with a Python error set.
bool read_volume(PyObject* constants, Volume& volume) {
  if (!PyTuple_Check(constants) || PyTuple_GET_SIZE(constants) != 8) {
    PyErr_SetString(PyExc_TypeError, "a volume is a tuple of 8 numbers");
    return false;
  }
  double* targets[] = {&volume.start[0],
                       &volume.start[1],
                       &volume.start[2],
                       &volume.axis[0],
                       &volume.axis[1],
                       &volume.axis[2],
                       &volume.inverse_length_squared};
  // The eighth item is read apart from these seven because it alone may be None.
  for (int index = 0; index < 7; ++index) {
    *targets[index] = PyFloat_AsDouble(PyTuple_GET_ITEM(constants, index));
    // PyFloat_AsDouble returns -1.0 on failure, which is also a valid coordinate, so only the
    // pending error tells the two apart.
    if (PyErr_Occurred()) return false;
  }
  PyObject* radius = PyTuple_GET_ITEM(constants, 7);
  volume.bounded = radius != Py_None;
  // The 0.0 only fills the field when there is no radius; bounded says whether it counts.
  volume.radius_squared = volume.bounded ? PyFloat_AsDouble(radius) : 0.0;
  return !PyErr_Occurred();
}

// A bytes-like object's buffer, held while one lives.
class HeldBuffer {
 public:
  HeldBuffer() = default;
  // A copy would release the same view a second time.
  HeldBuffer(const HeldBuffer&) = delete;
  HeldBuffer& operator=(const HeldBuffer&) = delete;
  ~HeldBuffer() {
    if (_held) PyBuffer_Release(&_view);
  }

  // On failure the Python error is set and _held stays false, so the destructor releases nothing.
  // text() may be called only after this returned true.
  bool hold(PyObject* object) {
    _held = PyObject_GetBuffer(object, &_view, PyBUF_SIMPLE) == 0;
    // A bytearray's room beyond its bytes is the parser's padding.
    _readable = _held && PyByteArray_Check(object)
                    ? std::max(text().size(), PythonCompat::bytearray_readable(object))
                    : 0;
    return _held;
  }
  std::string_view text() const {
    return std::string_view(static_cast<const char*>(_view.buf),
                            static_cast<std::size_t>(_view.len));
  }
  std::size_t readable() const { return _readable; }

 private:
  Py_buffer _view;
  bool _held = false;
  std::size_t _readable = 0;
};

// The text with the parser's padding after it: read in place where the
// buffer has the room, as a long line's bytearray has; copied otherwise.
class PaddedLine {
 public:
  // The view points into line's buffer or into _copy, so neither may go before the parser is done.
  // The buffer is used in place only if it can be read for the text's size plus SIMDJSON_PADDING.
  explicit PaddedLine(const HeldBuffer& line) {
    const std::string_view text = line.text();
    const std::size_t room = text.size() + simdjson::SIMDJSON_PADDING;
    if (line.readable() >= room) {
      _padded = simdjson::padded_string_view(text.data(), text.size(), line.readable());
      return;
    }
    _copy.reset(new char[room]);
    std::memcpy(_copy.get(), text.data(), text.size());
    // new char[] leaves the room unset, and the parser may read past the text's end.
    std::memset(_copy.get() + text.size(), 0, simdjson::SIMDJSON_PADDING);
    _padded = simdjson::padded_string_view(_copy.get(), text.size(), room);
  }
  simdjson::padded_string_view padded() const { return _padded; }

 private:
  std::unique_ptr<char[]> _copy;
  simdjson::padded_string_view _padded;
};

std::optional<Volumes> read_volumes(PyObject* table) {
  if (!PyDict_Check(table)) {
    PyErr_SetString(PyExc_TypeError, "volumes must be a dict");
    return std::nullopt;
  }
  Volumes volumes;
  Py_ssize_t position = 0;
  PyObject* key = nullptr;
  PyObject* constants = nullptr;
  // Key and value are borrowed from the dict, so neither is released here.
  while (PyDict_Next(table, &position, &key, &constants)) {
    const long long cell = PyLong_AsLongLong(key);
    if (PyErr_Occurred()) return std::nullopt;
    // The entry is made first and filled in place; if reading fails, the whole map is dropped with
    // it.
    if (!read_volume(constants, volumes[cell])) return std::nullopt;
  }
  return volumes;
}

// What misplaced_kl_hits gives for line and the volumes of table.
PyObject* scanned(const HeldBuffer& line, PyObject* table) {
  auto volumes = read_volumes(table);
  if (!volumes) return nullptr;
  // Kept for the next line unless a long line made it large: the run's
  // memory is then the digitizer's again.
  static simdjson::ondemand::parser parser;
  // The temporary PaddedLine lives to the end of this statement, so a copied text outlasts the
  // scan.
  auto found = MisplacedKLHitScan(std::move(*volumes), parser).scan(PaddedLine(line).padded());
  // A capacity of exactly 16,777,216 bytes is still kept; one byte more and an empty parser takes
  // its place.
  if (parser.capacity() > kKeptParserBytes) parser = simdjson::ondemand::parser();
  if (!found) Py_RETURN_NONE;
  // Each "n" reads a Py_ssize_t from the variable arguments, so the casts are needed.
  return Py_BuildValue(
      "(nnnnnnn)", static_cast<Py_ssize_t>(found->hits),
      static_cast<Py_ssize_t>(found->outside.count), static_cast<Py_ssize_t>(found->outside.event),
      static_cast<Py_ssize_t>(found->outside.hit), static_cast<Py_ssize_t>(found->beyond.count),
      static_cast<Py_ssize_t>(found->beyond.event), static_cast<Py_ssize_t>(found->beyond.hit));
}

}  // namespace

PyObject* ArdonelHitScan::misplaced_kl_hits(PyObject*, PyObject* args) {
  PyObject* text = nullptr;
  PyObject* table = nullptr;
  if (!PyArg_ParseTuple(args, "OO:misplaced_kl_hits", &text, &table)) return nullptr;
  HeldBuffer line;
  if (!line.hold(text)) return nullptr;
  // A C++ exception must not pass into the interpreter's C code, so a failed allocation of the map
  // or the copy becomes a MemoryError.
  try {
    return scanned(line, table);
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  }
}

PyMethodDef ArdonelHitScan::method() {
  // METH_STATIC passes no instance, which is why the function leaves its first parameter unnamed.
  return PyMethodDef{"misplaced_kl_hits", misplaced_kl_hits, METH_VARARGS | METH_STATIC,
                     kDocstring};
}

}  // namespace NEBU
