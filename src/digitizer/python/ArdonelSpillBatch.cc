#include "digitizer/python/ArdonelSpillBatch.hh"

#include <algorithm>
#include <cstdint>
#include <exception>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <new>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <CLHEP/Random/RandGauss.h>
#include <CLHEP/Random/Random.h>
#include <json/json.h>

#include "digitizer/module/Ardonel.hh"
#include "digitizer/python/PythonSpillSeeds.hh"
#include "digitizer/python/SpillSeeds.hh"
#include "digitizer/spilltext/SpillTextBuffer.hh"
#include "digitizer/spilltext/SpillTextDigitizer.hh"
#include "framework/library/CompactJsonWriter.hh"
#include "framework/library/SpillSummary.hh"
#include "framework/library/Squeak.hh"
#include "framework/library/interpreter/InterpreterRelease.hh"
#include "framework/library/interpreter/JsonCppCapsule.hh"
#include "framework/library/interpreter/PyReference.hh"
#include "framework/library/interpreter/PythonCompat.hh"
#include "framework/library/interpreter/RandomEngineTurn.hh"
#include "framework/python/PyWrapMapBase.hh"

namespace NEBU {

namespace {

using Wrapped = PyWrapMapBase<Ardonel>::PyWrappedMap;

// A batch's output is reserved at once with the most room a batch has
// taken, up to here, so that it never grows while it is written. Beyond it
// the allocator maps each block anew anyway.
constexpr std::size_t kLargestReservedBytes = 32 << 20;

// Blocks up to kLargestReservedBytes come from the heap, and the heap keeps
// their room once freed: each batch's output and spill texts then take the
// pages the batch before gave back, already mapped. The allocator's own rule
// maps a block anew for every batch whose output is larger than any freed
// before it, and the system zeroes every page of it again (half the page
// faults of a run of 100 hits per event). Its ceilings are taken at once.
void keep_freed_batch_room() {
#ifdef __GLIBC__
  static const bool kept = mallopt(M_MMAP_THRESHOLD, static_cast<int>(kLargestReservedBytes)) &&
                           mallopt(M_TRIM_THRESHOLD, static_cast<int>(2 * kLargestReservedBytes));
  static_cast<void>(kept);
#endif
}

// What a spill of the batch gives: the size of its line in the output, or -1
// when process raised (its message the one error), the summary counts, and
// what the framework's log stream took while it was digitized, when kept.
struct SpillEntry {
  Py_ssize_t size = -1;
  std::size_t events = 0;
  std::size_t kl_hits = 0;
  std::size_t kl_digits = 0;
  std::vector<std::string> errors;
  std::string log;
};

// While one lives, the framework's log stream (a failure's stack trace) goes
// into the spill's entry instead of standard error, so that the run control
// writes it after the failure's message, under the spill's index.
class KeptSpillLog {
 public:
  explicit KeptSpillLog(std::string& log) : _log(log) { Squeak::setOutput(&_stream); }
  KeptSpillLog(const KeptSpillLog&) = delete;
  KeptSpillLog& operator=(const KeptSpillLog&) = delete;
  ~KeptSpillLog() {
    Squeak::setOutput(nullptr);
    _log = _stream.str();
  }

 private:
  std::string& _log;
  std::ostringstream _stream;
};

// The batch's output, written straight into the bytes object handed back:
// a line of hundreds of megabytes is never copied, and grows in place where
// the allocator can. Only a bytes object's growth needs the interpreter.
class BytesTextBuffer : public SpillTextBuffer {
 public:
  // While one lives, the buffer grows with the interpreter's lock taken back
  // from the release that the spills are digitized under.
  class GrowthUnderRelease {
   public:
    GrowthUnderRelease(BytesTextBuffer& buffer, InterpreterRelease& interpreter) : _buffer(buffer) {
      _buffer._interpreter = &interpreter;
    }
    GrowthUnderRelease(const GrowthUnderRelease&) = delete;
    GrowthUnderRelease& operator=(const GrowthUnderRelease&) = delete;
    ~GrowthUnderRelease() { _buffer._interpreter = nullptr; }

   private:
    BytesTextBuffer& _buffer;
  };

  BytesTextBuffer() = default;
  BytesTextBuffer(const BytesTextBuffer&) = delete;
  BytesTextBuffer& operator=(const BytesTextBuffer&) = delete;
  ~BytesTextBuffer() { Py_XDECREF(_bytes); }

  // Whether room was refused: what was written is gone then.
  bool lost() const { return _lost; }

  // The bytes written, as a new reference; null, with a Python error set,
  // when there is no room for them. The buffer is empty after.
  PyObject* release() {
    PyObject* bytes = _bytes;
    const auto written = static_cast<Py_ssize_t>(size());
    _bytes = nullptr;
    set_storage(nullptr, 0);
    set_size(0);
    if (_lost) return PyErr_NoMemory();
    if (!bytes || !written) {
      Py_XDECREF(bytes);
      return PyBytes_FromStringAndSize("", 0);
    }
    // Shrinking leaves the bytes where they are.
    if (_PyBytes_Resize(&bytes, written) < 0) return nullptr;
    return bytes;
  }

 private:
  void reallocate(std::size_t capacity) override {
    const auto room = static_cast<Py_ssize_t>(capacity);
    if (room < 0) throw std::bad_alloc();
    if (_interpreter) {
      _interpreter->with_interpreter([&] { resize(capacity); });
    } else {
      resize(capacity);
    }
  }

  void resize(std::size_t capacity) {
    const auto room = static_cast<Py_ssize_t>(capacity);
    if (!_bytes) {
      _bytes = PyBytes_FromStringAndSize(nullptr, room);
    } else if (_PyBytes_Resize(&_bytes, room) < 0) {
      _bytes = nullptr;
    }
    if (!_bytes) {
      // The bytes written so far are gone with the object: the batch fails.
      PyErr_Clear();
      _lost = true;
      set_storage(nullptr, 0);
      set_size(0);
      throw std::bad_alloc();
    }
    set_storage(PyBytes_AS_STRING(_bytes), capacity);
  }

  InterpreterRelease* _interpreter = nullptr;
  PyObject* _bytes = nullptr;
  bool _lost = false;
};

const char kDocstring[] =
    "digitize_batch(spills, indices, run_seed[, keep_log]) -> (output, counts[, logs])\n\n"
    "Digitizes each spill text (bytes or bytearray, one line) of the list spills,\n"
    "seeded from the run seed (taken modulo 2**64) and its index in the input, as\n"
    "process and the compact writer would: output holds the output line of every\n"
    "spill in order, each ending in \"\\n\"; counts holds per spill (size, events,\n"
    "kl_hits, kl_digits, errors), size the bytes of its line and errors the\n"
    "\"NAME: message\" texts recorded in it. A spill whose process raised\n"
    "RuntimeError has no line: its size is -1 and its errors the one message. A\n"
    "bytearray's room behind its text spares the parser a copy of it. Other threads\n"
    "run while the spills are digitized; the texts must not be changed meanwhile.\n"
    "With keep_log true, what the framework's log stream takes while a spill is\n"
    "digitized (a failure's stack trace) is not written on standard error: logs\n"
    "holds it per spill, \"\" for most.";

void seed_engine(long seed) {
  CLHEP::HepRandom::setTheSeed(seed);
  // Without this the next Gaussian draw would be one cached from before.
  CLHEP::RandGauss::setFlag(false);
}

// A spill index, an integer from 0 to 2^64 - 1, or false with a Python error
// set.
bool spill_index(PyObject* value, std::uint64_t& read) {
  PyReference index(PyNumber_Index(value));
  if (!index) return false;
  PyReference integer(PyNumber_Long(index.get()));
  if (!integer) return false;
  read = PyLong_AsUnsignedLongLong(integer.get());
  return !PyErr_Occurred();
}

// A spill text of the batch, held through its buffer, and how many bytes
// from its first one may be read: a bytearray may hold room behind its text
// for the parser.
struct SpillText {
  Py_buffer view;
  std::string_view text;
  std::size_t readable = 0;
};

// The spill texts of a batch, held for the whole call: the batch lets go of
// the interpreter's lock while it reads them, and an exported buffer keeps
// its object alive and a bytearray from being resized meanwhile.
class HeldSpillTexts {
 public:
  HeldSpillTexts() = default;
  HeldSpillTexts(const HeldSpillTexts&) = delete;
  HeldSpillTexts& operator=(const HeldSpillTexts&) = delete;
  ~HeldSpillTexts() {
    for (SpillText& spill : _texts) PyBuffer_Release(&spill.view);
  }

  // Room for count texts: a held buffer is never moved.
  void reserve(std::size_t count) { _texts.reserve(count); }
  std::size_t size() const { return _texts.size(); }
  const SpillText& operator[](std::size_t position) const { return _texts[position]; }

  // Holds the text of a bytes or bytearray object; false, with a Python
  // error set, for any other object.
  bool hold(PyObject* object, Py_ssize_t position) {
    const bool bytes = PyBytes_Check(object);
    if (!bytes && !PyByteArray_Check(object)) {
      PyErr_Format(PyExc_TypeError, "spill text %zd of the batch is %s, not bytes or bytearray",
                   position, Py_TYPE(object)->tp_name);
      return false;
    }
    SpillText spill;
    if (PyObject_GetBuffer(object, &spill.view, PyBUF_SIMPLE) < 0) return false;
    spill.text = std::string_view(static_cast<const char*>(spill.view.buf),
                                  static_cast<std::size_t>(spill.view.len));
    spill.readable = bytes ? spill.text.size()
                           : std::max(spill.text.size(), PythonCompat::bytearray_readable(object));
    _texts.push_back(spill);
    return true;
  }

 private:
  std::vector<SpillText> _texts;
};

// The spill texts and their indices, checked before any spill is digitized.
bool read_spills(PyObject* texts, PyObject* indices, HeldSpillTexts& spills,
                 std::vector<std::uint64_t>& spill_indices) {
  if (!PyList_Check(texts) || !PyList_Check(indices)) {
    PyErr_SetString(PyExc_TypeError,
                    "digitize_batch needs a list of spill texts and one of indices");
    return false;
  }
  const Py_ssize_t count = PyList_GET_SIZE(texts);
  if (PyList_GET_SIZE(indices) != count) {
    PyErr_SetString(PyExc_ValueError, "digitize_batch needs as many indices as spill texts");
    return false;
  }
  spills.reserve(static_cast<std::size_t>(count));
  for (Py_ssize_t position = 0; position < count; ++position) {
    if (!spills.hold(PyList_GET_ITEM(texts, position), position)) return false;
    std::uint64_t index = 0;
    if (!spill_index(PyList_GET_ITEM(indices, position), index)) return false;
    spill_indices.push_back(index);
  }
  return true;
}

// The message of the pending RuntimeError, which is cleared.
std::string runtime_error_message() {
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  PyReference owned_type(type);
  PyReference owned_value(value);
  PyReference owned_traceback(traceback);
  PyReference text(value ? PyObject_Str(value) : nullptr);
  PyErr_Clear();
  std::string message;
  if (text && !PythonCompat::str_bytes(text.get(), message)) {
    PyErr_Clear();
    message.clear();
  }
  return message;
}

// The spill through the module's process, as the run control hands it over;
// false with a Python error set for an error other than RuntimeError.
// The list holds the text while the batch runs: only this code has it.
bool process_spill(Ardonel& module, const SpillText& spill, SpillTextBuffer& output,
                   SpillEntry& entry, bool keep_log) {
  // process reads byte strings, not bytearrays.
  PyObject* object = spill.view.obj;
  PyReference copy(PyBytes_Check(object)
                       ? nullptr
                       : PyBytes_FromStringAndSize(spill.text.data(),
                                                   static_cast<Py_ssize_t>(spill.text.size())));
  if (!PyBytes_Check(object) && !copy) return false;
  PyObject* capsule = nullptr;
  try {
    std::optional<KeptSpillLog> kept;
    if (keep_log) kept.emplace(entry.log);
    capsule = module.process_pyobj(copy ? copy.get() : object);
  } catch (const std::exception& exc) {
    entry.errors.push_back(exc.what());
    return true;
  } catch (...) {
    entry.errors.push_back("Caught an unknown error during process");
    return true;
  }
  if (!capsule) {
    if (!PyErr_ExceptionMatches(PyExc_RuntimeError)) return false;
    entry.errors.push_back(runtime_error_message());
    return true;
  }
  PyReference owned(capsule);
  const auto* document =
      static_cast<const Json::Value*>(PyCapsule_GetPointer(capsule, kJsonCppCapsuleName));
  if (!document) return false;
  std::string line;
  CompactJsonWriter::append(*document, line);
  line.push_back('\n');
  try {
    output.append(line);
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
    return false;
  }
  const SpillSummary summary(*document);
  entry.size = static_cast<Py_ssize_t>(line.size());
  entry.events = summary.events();
  entry.kl_hits = summary.kl_hits();
  entry.kl_digits = summary.kl_digits();
  entry.errors = summary.errors();
  return true;
}

PyObject* entry_tuple(const SpillEntry& entry) {
  PyReference errors(PyList_New(static_cast<Py_ssize_t>(entry.errors.size())));
  if (!errors) return nullptr;
  for (std::size_t index = 0; index < entry.errors.size(); ++index) {
    // A recorded message may hold any bytes; it must still print.
    PyObject* message = PythonCompat::printable_str(entry.errors[index]);
    if (!message) return nullptr;
    PyList_SET_ITEM(errors.get(), static_cast<Py_ssize_t>(index), message);
  }
  PyReference size(PyLong_FromSsize_t(entry.size));
  PyReference events(PythonCompat::native_int(entry.events));
  PyReference kl_hits(PythonCompat::native_int(entry.kl_hits));
  PyReference kl_digits(PythonCompat::native_int(entry.kl_digits));
  if (!size || !events || !kl_hits || !kl_digits) return nullptr;
  return PyTuple_Pack(5, size.get(), events.get(), kl_hits.get(), kl_digits.get(), errors.get());
}

// The kept log text of each spill, a list of str.
PyObject* spill_logs(const std::vector<SpillEntry>& entries) {
  PyReference logs(PyList_New(static_cast<Py_ssize_t>(entries.size())));
  if (!logs) return nullptr;
  for (std::size_t position = 0; position < entries.size(); ++position) {
    PyObject* text = PythonCompat::printable_str(entries[position].log);
    if (!text) return nullptr;
    PyList_SET_ITEM(logs.get(), static_cast<Py_ssize_t>(position), text);
  }
  return logs.release();
}

// Digitizes the spills into output and their entries, seeded each from its
// index, without the interpreter's lock but for the steps that need Python;
// false, with a Python error set, when the batch fails.
bool digitize_spills(Ardonel& module, const HeldSpillTexts& spills, const SpillSeeds& seeds,
                     const std::vector<std::uint64_t>& spill_indices, BytesTextBuffer& output,
                     std::vector<SpillEntry>& entries, bool keep_log) {
  // One parser for the whole run: its room is made once.
  static SpillTextDigitizer native_path;
  InterpreterRelease interpreter;
  const BytesTextBuffer::GrowthUnderRelease growth(output, interpreter);
  for (std::size_t position = 0; position < spills.size(); ++position) {
    const long spill_seed = seeds.seed(spill_indices[position]);
    seed_engine(spill_seed);
    SpillEntry& entry = entries[position];
    const std::size_t start = output.size();
    SpillTextDigitizer::Counts native_counts;
    const SpillText& spill = spills[position];
    const bool digitized = native_path.digitize(module.core(), module.configuration(), spill.text,
                                                spill.readable, output, native_counts);
    if (output.lost()) {
      interpreter.with_interpreter([] { PyErr_NoMemory(); });
      return false;
    }
    if (digitized) {
      entry.size = static_cast<Py_ssize_t>(output.size() - start);
      entry.events = native_counts.events;
      entry.kl_hits = native_counts.kl_hits;
      entry.kl_digits = native_counts.kl_digits;
      continue;
    }
    seed_engine(spill_seed);
    if (!interpreter.with_interpreter(
            [&] { return process_spill(module, spill, output, entry, keep_log); }))
      return false;
  }
  return true;
}

}  // namespace

PyMethodDef ArdonelSpillBatch::method() {
  return PyMethodDef{"digitize_batch", digitize_batch, METH_VARARGS, kDocstring};
}

PyObject* ArdonelSpillBatch::digitize_batch(PyObject* self, PyObject* args) {
  Wrapped* wrapped = PyWrapMapBase<Ardonel>::initialised(self);
  if (!wrapped) return nullptr;
  PyObject* texts = nullptr;
  PyObject* indices = nullptr;
  PyObject* run_seed = nullptr;
  PyObject* keep_log_argument = Py_False;
  if (!PyArg_ParseTuple(args, "OOO|O:digitize_batch", &texts, &indices, &run_seed,
                        &keep_log_argument))
    return nullptr;
  const int keep_log = PyObject_IsTrue(keep_log_argument);
  if (keep_log < 0) return nullptr;
  const RandomEngineTurn turn;
  HeldSpillTexts spills;
  std::vector<std::uint64_t> spill_indices;
  std::uint64_t seed = 0;
  if (!read_spills(texts, indices, spills, spill_indices) ||
      !PythonSpillSeeds::read_run_seed(run_seed, seed))
    return nullptr;
  keep_freed_batch_room();
  BytesTextBuffer output;
  // The batches of a run follow one another under the interpreter's lock.
  static std::size_t largest_batch_room = 0;
  try {
    output.reserve(largest_batch_room);
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  }
  std::vector<SpillEntry> entries(spills.size());
  if (!digitize_spills(*wrapped->map, spills, SpillSeeds(seed), spill_indices, output, entries,
                       keep_log != 0))
    return nullptr;
  PyReference counts(PyList_New(static_cast<Py_ssize_t>(entries.size())));
  if (!counts) return nullptr;
  for (std::size_t position = 0; position < entries.size(); ++position) {
    PyObject* tuple = entry_tuple(entries[position]);
    if (!tuple) return nullptr;
    PyList_SET_ITEM(counts.get(), static_cast<Py_ssize_t>(position), tuple);
  }
  if (output.capacity() <= kLargestReservedBytes)
    largest_batch_room = std::max(largest_batch_room, output.capacity());
  PyReference bytes(output.release());
  if (!bytes) return nullptr;
  if (!keep_log) return PyTuple_Pack(2, bytes.get(), counts.get());
  PyReference logs(spill_logs(entries));
  if (!logs) return nullptr;
  return PyTuple_Pack(3, bytes.get(), counts.get(), logs.get());
}

}  // namespace NEBU
