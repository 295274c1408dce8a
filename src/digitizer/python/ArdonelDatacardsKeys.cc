/*
 * Turns the table of datacards keys into a Python list with one dict per key, in table order. Each
 * helper returns a new reference, or null with a Python error set, and set_item takes that
 * reference over, so a failure anywhere unwinds to a null result without leaking. The same
 * conversion serves other key tables through key_list.
 */
#include "digitizer/python/ArdonelDatacardsKeys.hh"

#include <string>
#include <string_view>

#include "digitizer/model/DatacardsKey.hh"
#include "digitizer/module/KLDocumentDigitizer.hh"
#include "framework/library/interpreter/PyReference.hh"
#include "framework/library/interpreter/PythonCompat.hh"

namespace NEBU {

namespace {

using Type = DatacardsKey::Type;
using Bound = DatacardsKey::Range::Bound;
using Realism = DatacardsKey::Realism;

const char kDocstring[] =
    "datacards_keys() -> list of dict\n\n"
    "Every datacards key that the module reads, in the order of its docs, each a\n"
    "dict of \"name\", \"type\" (\"real\", \"integer\": a number with an integral value,\n"
    "\"cut integer\": a number read as an integer, a real cut to its integer part,\n"
    "\"boolean\", \"string\", \"file name\": a string naming a file), \"range\" (None,\n"
    "or a dict of \"bound\": \"above\", \"at least\", \"other than\" or \"between\",\n"
    "\"low\", with \"between\" \"high\", and \"why_low\" when a reason is given for\n"
    "the lower bound; a cut integer's range is of the integer it is read as),\n"
    "\"unit\", \"required\" (bool), \"needs\" (the names of the keys it means nothing\n"
    "without), \"realism\" (None, \"efficiency\": above 1 no detector has it, or\n"
    "\"attenuation weight\": the weights add to 1) and \"doc\", one line.\n";

// These words are part of the Python interface described in the docstring, so changing one changes
// what callers compare against. The switch has no default, which lets a compiler warn when a new
// enumerator is not handled.
const char* type_name(Type type) {
  switch (type) {
    case Type::kReal:
      return "real";
    case Type::kInteger:
      return "integer";
    case Type::kCutInteger:
      return "cut integer";
    case Type::kBoolean:
      return "boolean";
    case Type::kString:
      return "string";
    case Type::kFileName:
      return "file name";
  }
  return "";
}

// The empty name of kAny does not reach Python, because range_dict returns None for that bound
// before asking for a name.
const char* bound_name(Bound bound) {
  switch (bound) {
    case Bound::kAny:
      return "";
    case Bound::kAbove:
      return "above";
    case Bound::kAtLeast:
      return "at least";
    case Bound::kOtherThan:
      return "other than";
    case Bound::kBetween:
      return "between";
  }
  return "";
}

// Here the empty name does matter: name_or_none turns it into None for a key with no realism
// limit.
const char* realism_name(Realism realism) {
  switch (realism) {
    case Realism::kAny:
      return "";
    case Realism::kEfficiency:
      return "efficiency";
    case Realism::kAttenuationWeight:
      return "attenuation weight";
  }
  return "";
}

// The view need not end in a null character, so it is copied into a string first.
PyObject* text(std::string_view value) { return PythonCompat::native_text(std::string(value)); }

// Sets `dict[name]` to `value`, a new reference that it takes over; false,
// with a Python error set, when either fails.
bool set_item(PyObject* dict, const char* name, PyObject* value) {
  // The dict takes a reference of its own, so the one passed in is dropped on return whether or
  // not the insertion worked. A null value fails here, which lets callers nest the creating call
  // in the argument.
  const PyReference held(value);
  return held && PyDict_SetItemString(dict, name, held.get()) == 0;
}

PyObject* none() {
  Py_INCREF(Py_None);
  return Py_None;
}

// A name of an enumerator, or None for the empty one.
PyObject* name_or_none(const char* name) { return *name ? text(name) : none(); }

// A range of kBetween with low 0 and high 5 gives {"bound": "between", "low": 0, "high": 5}. The
// other bounds leave out "high", so readers must look at "bound" before asking for it.
PyObject* range_dict(const DatacardsKey::Range& range) {
  if (range.bound == Bound::kAny) return none();
  PyReference dict(PyDict_New());
  if (!dict || !set_item(dict.get(), "bound", text(bound_name(range.bound))) ||
      !set_item(dict.get(), "low", PyLong_FromLongLong(range.low)))
    return nullptr;
  if (range.bound == Bound::kBetween &&
      !set_item(dict.get(), "high", PyLong_FromLongLong(range.high)))
    return nullptr;
  if (!range.why_low.empty() && !set_item(dict.get(), "why_low", text(range.why_low)))
    return nullptr;
  return dict.release();
}

// The key holds at most one needed name, yet Python always gets a list, empty or with one entry,
// so callers can loop over it without a special case.
PyObject* needs_list(const DatacardsKey& key) {
  if (key.needs.empty()) return PyList_New(0);
  PyReference list(PyList_New(1));
  PyObject* name = text(key.needs);
  // Either allocation may have failed alone. The list cleans up after itself, but the name is a
  // bare pointer until the list takes it over.
  if (!list || !name) {
    Py_XDECREF(name);
    return nullptr;
  }
  PyList_SET_ITEM(list.get(), 0, name);
  return list.release();
}

// The chain stops at the first failure, so no further value is created once a Python error is set.
// The dict is then released with whatever it already holds.
PyObject* key_dict(const DatacardsKey& key) {
  PyReference dict(PyDict_New());
  PyObject* const held = dict.get();
  if (!dict || !set_item(held, "name", text(key.name)) ||
      !set_item(held, "type", text(type_name(key.type))) ||
      !set_item(held, "range", range_dict(key.range)) || !set_item(held, "unit", text(key.unit)) ||
      !set_item(held, "required", PyBool_FromLong(key.required)) ||
      !set_item(held, "needs", needs_list(key)) ||
      !set_item(held, "realism", name_or_none(realism_name(key.realism))) ||
      !set_item(held, "doc", text(key.doc)))
    return nullptr;
  return dict.release();
}

}  // namespace

// METH_STATIC makes the method callable on the type without an instance, so the keys can be read
// before any module exists.
PyMethodDef ArdonelDatacardsKeys::method() {
  return PyMethodDef{"datacards_keys", datacards_keys, METH_NOARGS | METH_STATIC, kDocstring};
}

PyObject* ArdonelDatacardsKeys::datacards_keys(PyObject*, PyObject*) {
  return key_list(KLDocumentDigitizer::datacards_keys());
}

PyObject* ArdonelDatacardsKeys::key_list(const DatacardsKeys& keys) {
  PyReference list(PyList_New(static_cast<Py_ssize_t>(keys.size())));
  if (!list) return nullptr;
  for (std::size_t index = 0; index < keys.size(); ++index) {
    PyObject* dict = key_dict(keys[index]);
    // Slots not yet filled are null, which the list's own clean-up accepts.
    if (!dict) return nullptr;
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(index), dict);
  }
  return list.release();
}

}  // namespace NEBU
