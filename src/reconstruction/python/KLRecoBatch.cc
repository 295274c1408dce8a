/*
 * Reconstructs a block of newline-separated spill documents in one Python call. Each line is tried
 * on the native text path with the interpreter let go; a line declined there takes the interpreter
 * back and goes through the module's process and the compact writer. Both ways append to one
 * output string and fill the line's entry, from which the Python counts are made at the end. A
 * document that fails is recorded in its entry and the batch goes on, while a Python error outside
 * RuntimeError ends it.
 */
#include "reconstruction/python/KLRecoBatch.hh"

#include <cstddef>
#include <exception>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <json/json.h>

#include "framework/library/CompactJsonWriter.hh"
#include "framework/library/SpillSummary.hh"
#include "framework/library/Squeak.hh"
#include "framework/library/interpreter/InterpreterRelease.hh"
#include "framework/library/interpreter/JsonCppCapsule.hh"
#include "framework/library/interpreter/PyReference.hh"
#include "framework/library/interpreter/PythonCompat.hh"
#include "framework/library/interpreter/RandomEngineTurn.hh"
#include "framework/python/PyWrapMapBase.hh"
#include "reconstruction/linetext/KLRecoLineText.hh"
#include "reconstruction/module/KLCellReconstruction.hh"

namespace NEBU {

namespace {

using Wrapped = PyWrapMapBase<KLCellReconstruction>::PyWrappedMap;

const char kDocstring[] =
    "reconstruct_lines(text[, digitized]) -> (output, counts)\n\n"
    "Reconstructs the KL cells of every line of text (bytes: lines of spill\n"
    "documents, each ending in \"\\n\" but perhaps the last) as process and the\n"
    "compact writer would, but that a line the native path takes keeps its text\n"
    "beyond the cells: output holds the output line of each, ending in \"\\n\";\n"
    "counts holds per line (size, events, kl_hits, kl_digits, errors), size the\n"
    "bytes of its line and errors the \"NAME: message\" texts recorded in it. A\n"
    "line whose process raised has size -1 and its errors the one message.\n"
    "With digitized true the lines are the digitizer's output, which is not\n"
    "parsed whole: a line of the native path then counts only its kl_digits\n"
    "and has None for errors, those the digitizer counted. Other threads run\n"
    "meanwhile.";

// The room of a batch's output kept for the next.
constexpr std::size_t kKeptRoom = std::size_t{8} << 20;

struct LineEntry {
  // Stays -1 for a line whose process raised, since the size is set only once its output is
  // written.
  Py_ssize_t size = -1;
  KLRecoLineText::Counts counts;
  // The errors are the digitizer's, not read.
  bool errors_unread = false;
};

// While one lives, what the framework's log stream takes is dropped.
class QuietLog {
 public:
  QuietLog() { Squeak::setOutput(&_dropped); }
  QuietLog(const QuietLog&) = delete;
  QuietLog& operator=(const QuietLog&) = delete;
  // Runs also when process throws. The stream has to be detached before _dropped is destroyed, or
  // the log would be left writing to a dead object.
  ~QuietLog() { Squeak::setOutput(nullptr); }

 private:
  std::ostringstream _dropped;
};

// The message of the pending error, which is cleared.
std::string pending_message() {
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  // Fetching hands over the references and clears the error, so the three wrappers below have to
  // own and release them.
  PyErr_Fetch(&type, &value, &traceback);
  PyReference owned_type(type);
  PyReference owned_value(value);
  PyReference owned_traceback(traceback);
  // Taking the text can itself fail. The message is then empty, and the clearing below keeps that
  // second error from staying pending.
  PyReference text(value ? PyObject_Str(value) : nullptr);
  PyErr_Clear();
  std::string message;
  if (text && !PythonCompat::str_bytes(text.get(), message)) {
    PyErr_Clear();
    message.clear();
  }
  return message;
}

// The line through the module's process; false with a Python error set when
// the batch must stop.
bool process_line(KLCellReconstruction& module, std::string_view line, std::string& output,
                  LineEntry& entry) {
  // Copies the line into a Python object, so this needs the interpreter, which reconstruct_all
  // takes back for the call.
  PyReference text(PyBytes_FromStringAndSize(line.data(), static_cast<Py_ssize_t>(line.size())));
  if (!text) return false;
  PyObject* capsule = nullptr;
  try {
    // The failure is recorded in the line; its stack trace, which the
    // framework's log stream takes, is not wanted on standard error.
    const QuietLog quiet;
    capsule = module.process_pyobj(text.get());
  } catch (const std::exception& exc) {
    // Returning true lets the batch go on: the failure belongs to this line, which adds nothing to
    // the output.
    entry.counts.errors.push_back(exc.what());
    return true;
  }
  if (!capsule) {
    // RuntimeError, with its subclasses, counts as a failure of this document. Another error, such
    // as MemoryError or KeyboardInterrupt, stays set and stops the batch.
    if (!PyErr_ExceptionMatches(PyExc_RuntimeError)) return false;
    entry.counts.errors.push_back(pending_message());
    return true;
  }
  // The document pointer below comes out of the capsule, so the capsule is held until the last
  // read from it.
  PyReference owned(capsule);
  const auto* document =
      static_cast<const Json::Value*>(PyCapsule_GetPointer(capsule, kJsonCppCapsuleName));
  // A capsule of another name gives null with a Python error set.
  if (!document) return false;
  const std::size_t start = output.size();
  CompactJsonWriter::append(*document, output);
  output.push_back('\n');
  // Counted after the processing, so errors that process has written into the document are
  // included.
  const SpillSummary summary(*document);
  entry.size = static_cast<Py_ssize_t>(output.size() - start);
  entry.counts.events = summary.events();
  entry.counts.kl_hits = summary.kl_hits();
  entry.counts.kl_digits = summary.kl_digits();
  entry.counts.errors = summary.errors();
  return true;
}

// Returns a new reference, or null with a Python error set. None says that the errors were not
// read, an empty list that there were none.
PyObject* error_list(const LineEntry& entry) {
  if (entry.errors_unread) {
    Py_INCREF(Py_None);
    return Py_None;
  }
  const std::vector<std::string>& messages = entry.counts.errors;
  PyReference errors(PyList_New(static_cast<Py_ssize_t>(messages.size())));
  if (!errors) return nullptr;
  for (std::size_t index = 0; index < messages.size(); ++index) {
    PyObject* message = PythonCompat::printable_str(messages[index]);
    if (!message) return nullptr;
    // The list takes over the reference to the message. If a later message fails, the half-filled
    // list can still be released, as empty slots are allowed.
    PyList_SET_ITEM(errors.get(), static_cast<Py_ssize_t>(index), message);
  }
  return errors.release();
}

PyObject* entry_tuple(const LineEntry& entry) {
  PyReference errors(error_list(entry));
  if (!errors) return nullptr;
  PyReference size(PyLong_FromSsize_t(entry.size));
  PyReference events(PythonCompat::native_int(entry.counts.events));
  PyReference kl_hits(PythonCompat::native_int(entry.counts.kl_hits));
  PyReference kl_digits(PythonCompat::native_int(entry.counts.kl_digits));
  if (!size || !events || !kl_hits || !kl_digits) return nullptr;
  // PyTuple_Pack takes references of its own, so the wrappers can release theirs. The order is the
  // one the docstring promises.
  return PyTuple_Pack(5, size.get(), events.get(), kl_hits.get(), kl_digits.get(), errors.get());
}

// The lines of text, without their "\n".
std::vector<std::string_view> split_lines(std::string_view text) {
  // The views point into text and copy nothing, so text must outlive them.
  std::vector<std::string_view> lines;
  // "a\nb" and "a\nb\n" both give two lines, while the empty line in "a\n\nb" is kept and makes
  // three.
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    // Needed to end the loop: npos + 1 wraps to 0, which would remove nothing and find the same
    // last line for ever.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// False means that a Python error is set and that output and entries are only partly filled.
bool reconstruct_all(KLCellReconstruction& module, const std::vector<std::string_view>& lines,
                     bool digitized, std::string& output, std::vector<LineEntry>& entries) {
  // One parser for the whole run: its room is made once.
  static KLRecoLineText native_path;
  // From here to the return no Python call may be made except through with_interpreter.
  InterpreterRelease interpreter;
  for (std::size_t position = 0; position < lines.size(); ++position) {
    LineEntry& entry = entries[position];
    const std::size_t start = output.size();
    // The native path writes straight into the shared output and the entry's counts, and adds no
    // newline.
    if (native_path.reconstruct(module.reconstructor(), lines[position], digitized, output,
                                entry.counts)) {
      output.push_back('\n');
      entry.size = static_cast<Py_ssize_t>(output.size() - start);
      entry.errors_unread = digitized;
      continue;
    }
    // A declined line may have left part of its output and counts behind; both go back to their
    // state before the line, or process_line would append to the remains.
    output.resize(start);
    entry.counts = KLRecoLineText::Counts();
    if (!interpreter.with_interpreter(
            [&] { return process_line(module, lines[position], output, entry); }))
      return false;
  }
  return true;
}

}  // namespace

PyMethodDef KLRecoBatch::method() {
  // METH_VARARGS alone takes no keywords, so digitized has to be passed by position.
  return PyMethodDef{"reconstruct_lines", reconstruct_lines, METH_VARARGS, kDocstring};
}

PyObject* KLRecoBatch::reconstruct_lines(PyObject* self, PyObject* args) {
  Wrapped* wrapped = PyWrapMapBase<KLCellReconstruction>::initialised(self);
  if (!wrapped) return nullptr;
  PyObject* text = nullptr;
  PyObject* digitized_argument = Py_False;
  if (!PyArg_ParseTuple(args, "O|O:reconstruct_lines", &text, &digitized_argument)) return nullptr;
  const int digitized = PyObject_IsTrue(digitized_argument);
  // Any object is accepted for its truth value; a negative result means that asking for it raised.
  if (digitized < 0) return nullptr;
  if (!PyBytes_Check(text)) {
    PyErr_Format(PyExc_TypeError, "reconstruct_lines needs bytes, not %s", Py_TYPE(text)->tp_name);
    return nullptr;
  }
  // The bytes cannot change while the lock is let go: they are immutable.
  const std::vector<std::string_view> lines = split_lines(
      std::string_view(PyBytes_AS_STRING(text), static_cast<std::size_t>(PyBytes_GET_SIZE(text))));
  // The module's birth and process stages hold the same turn, and so does
  // the room of the output, kept from batch to batch but after a large one.
  const RandomEngineTurn turn;
  // Clearing keeps the capacity, so that the next batch of like size need not allocate.
  static std::string output;
  output.clear();
  // One entry per line from the start, so that entries and lines share positions. Empty text gives
  // empty bytes and an empty list.
  std::vector<LineEntry> entries(lines.size());
  if (!reconstruct_all(*wrapped->map, lines, digitized != 0, output, entries)) return nullptr;
  PyReference counts(PyList_New(static_cast<Py_ssize_t>(entries.size())));
  if (!counts) return nullptr;
  for (std::size_t position = 0; position < entries.size(); ++position) {
    PyObject* tuple = entry_tuple(entries[position]);
    if (!tuple) return nullptr;
    PyList_SET_ITEM(counts.get(), static_cast<Py_ssize_t>(position), tuple);
  }
  PyReference bytes(
      PyBytes_FromStringAndSize(output.data(), static_cast<Py_ssize_t>(output.size())));
  // clear would keep the room, so swapping with an empty string is what frees it. This comes after
  // the copy into bytes and before the check of it, so a buffer above 8 MiB is given back even if
  // the copy failed.
  if (output.capacity() > kKeptRoom) std::string().swap(output);
  if (!bytes) return nullptr;
  return PyTuple_Pack(2, bytes.get(), counts.get());
}

}  // namespace NEBU
