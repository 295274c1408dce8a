// Unwrapping Python arguments into documents and wrapping documents into
// JsonCpp capsules, in an embedded interpreter.
#include "framework/library/interpreter/PythonHeaders.hh"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/json.h>

#include "framework/converter/ConverterFactory.hh"
#include "framework/library/Exception.hh"
#include "framework/library/JsonWrapper.hh"
#include "framework/library/interpreter/PyReference.hh"
#include "framework/library/interpreter/PythonCompat.hh"
#include "framework/library/root/ObjectProxy.hh"
#include "framework/python/PyObjectWrapper.hh"
#include "tests/framework/python/EmbeddedPython.hh"

namespace NEBU {
namespace {

using testing::evaluate;
using testing::take_python_error;

// Python source that SetUpTestSuite runs in __main__. The first four classes override Class_Name,
// so that it raises, gives no string, gives a known name with a NUL after it, or gives a known
// name whatever the proxy holds. UnreadableDict overrides __iter__ as well as keys(), since Python
// 3 copies a dictionary subclass that keeps dict's own iterator without asking keys(). The doubled
// backslash leaves the escape for Python to read.
const char* const kProxies =
    "class RaisingProxy(ObjectProxy):\n"
    "    def Class_Name(self):\n"
    "        raise RuntimeError('no name')\n"
    "class NumberProxy(ObjectProxy):\n"
    "    def Class_Name(self):\n"
    "        return 5\n"
    "class NulProxy(ObjectProxy):\n"
    "    def Class_Name(self):\n"
    "        return 'NEBU::Data\\0'\n"
    "class EmptyDataProxy(ObjectProxy):\n"
    "    def Class_Name(self):\n"
    "        return 'NEBU::Data'\n"
    "class RunFooterProxy(ObjectProxy):\n"
    "    pass\n"
    "class SubDict(dict):\n"
    "    pass\n"
    "class UnreadableDict(dict):\n"
    "    def keys(self):\n"
    "        raise RuntimeError('no keys')\n"
    "    def __iter__(self):\n"
    "        raise RuntimeError('no iteration')\n"
    "import datetime\n";

// The nine slots of lazy_unwrap; frees what a call left in them.
struct Slots {
  // The tests number the slots in this order, from 0 for py_dict to 8 for image. unwrap(), all()
  // and preset() repeat it, so a change here has to be made in all of them.
  PyObject* py_dict = nullptr;
  std::string* json_text = nullptr;
  Json::Value* json_value = nullptr;
  Data* data = nullptr;
  JobHeaderData* job_header = nullptr;
  JobFooterData* job_footer = nullptr;
  RunHeaderData* run_header = nullptr;
  RunFooterData* run_footer = nullptr;
  ImageData* image = nullptr;
  // False once preset() has stored a pointer that is not this object's to free; the destructor
  // would otherwise delete the address of a test's local int.
  bool owned = true;

  ~Slots() {
    if (!owned) return;
    Py_XDECREF(py_dict);
    delete json_text;
    delete json_value;
    delete data;
    delete job_header;
    delete job_footer;
    delete run_header;
    delete run_footer;
    delete image;
  }

  void unwrap(PyObject* input) {
    PyObjectWrapper::lazy_unwrap(input, &py_dict, &json_text, &json_value, &data, &job_header,
                                 &job_footer, &run_header, &run_footer, &image);
  }

  std::vector<const void*> all() const {
    return {py_dict,    json_text,  json_value, data, job_header,
            job_footer, run_header, run_footer, image};
  }

  // The index of the one slot set, -1 for none, -2 for more than one.
  int which() const {
    // Slot 3 set alone gives 3. With 3 and 5 set, `found` is 3 when the loop reaches 5, and the
    // result is -2.
    int found = -1;
    const std::vector<const void*> slots = all();
    for (int i = 0; i < static_cast<int>(slots.size()); ++i) {
      if (!slots[i]) continue;
      if (found != -1) return -2;
      found = i;
    }
    return found;
  }

  // Points slot `index` at `dummy`, which nothing must ever read.
  void preset(int index, void* dummy) {
    owned = false;
    switch (index) {
      case 0:
        py_dict = static_cast<PyObject*>(dummy);
        break;
      case 1:
        json_text = static_cast<std::string*>(dummy);
        break;
      case 2:
        json_value = static_cast<Json::Value*>(dummy);
        break;
      case 3:
        data = static_cast<Data*>(dummy);
        break;
      case 4:
        job_header = static_cast<JobHeaderData*>(dummy);
        break;
      case 5:
        job_footer = static_cast<JobFooterData*>(dummy);
        break;
      case 6:
        run_header = static_cast<RunHeaderData*>(dummy);
        break;
      case 7:
        run_footer = static_cast<RunFooterData*>(dummy);
        break;
      default:
        image = static_cast<ImageData*>(dummy);
        break;
    }
  }
};

// Joined so that one comparison checks both parts, for example "py_cpp was NULL @
// PyObjectWrapper::lazy_unwrap".
std::string message_of(const Exception& exc) {
  return exc.GetMessage() + " @ " + exc.GetLocation();
}

// The tests that expect this put a NUL right after {"a": true}, which is 11 characters long, so
// the parser stops at column 12.
const char* const kNulRefused =
    "Failed to parse JSON text: * Line 1, Column 12\n  NUL character, which JSON text cannot "
    "hold. @ JsonWrapper::StringToJson";

class PyObjectWrapperTest : public ::testing::Test {
 protected:
  // Runs once before the suite's first test and after the environment's SetUp, which puts
  // ObjectProxy into __main__; the class statements of kProxies need it there.
  static void SetUpTestSuite() {
    PyObject* globals = PyModule_GetDict(PyImport_AddModule("__main__"));
    // A capsule of the module's own, as an earlier module would return it.
    const PyReference capsule(PyObjectWrapper::wrap_pyobject<Json::Value>(
        new Json::Value(JsonWrapper::StringToJson(R"({"from": "capsule", "n": [1, 2]})"))));
    // The dictionary takes a reference of its own, so the capsule lives on in __main__ after the
    // local holder goes, and the tests share it by name.
    PyDict_SetItemString(globals, "capsule", capsule.get());
    const PyReference done(evaluate(kProxies, "None"));
    ASSERT_TRUE(done);
  }

  void TearDown() override { EXPECT_EQ(take_python_error(), ""); }
};

TEST_F(PyObjectWrapperTest, ASlotSetOnEntryIsRefusedBeforeTheInputIsLookedAt) {
  const PyReference dictionary(evaluate("", "{'a': 1}"));
  int dummy = 0;
  for (int index = 0; index < 9; ++index) {
    // A null input has an error of its own, "py_cpp was NULL". Getting the slot message for null
    // as well as for a good dictionary shows that the slots are checked first.
    for (PyObject* input : {static_cast<PyObject*>(nullptr), dictionary.get()}) {
      Slots slots;
      slots.preset(index, &dummy);
      try {
        slots.unwrap(input);
        ADD_FAILURE() << "slot " << index << " accepted";
      } catch (const Exception& exc) {
        EXPECT_EQ(message_of(exc),
                  "return values not initialised to NULL @ PyObjectWrapper::lazy_unwrap")
            << index;
      }
      EXPECT_EQ(slots.which(), index);
    }
  }
  // After nine refused calls with this dictionary, one for each slot, no reference has been kept.
  EXPECT_EQ(Py_REFCNT(dictionary.get()), 1);
}

TEST_F(PyObjectWrapperTest, EachKindFillsItsOwnSlot) {
  struct Case {
    const char* python;
    int slot;
  };
  // EmptyDataProxy answers NEBU::Data but was made for another class, so a known name without an
  // object behind it must not fill slot 3. RunFooterProxy shows that a subclass of the proxy type
  // is accepted. Text as str fills slot 1 in Python 3; bytes do so in both, being the same type as
  // str in Python 2.7.
  const std::vector<Case> cases = {
      {"{'a': 1}", 0},
      {"SubDict(a=1)", 0},
      {"b'{\"a\": 1}'", 1},
      {"capsule", 2},
      {"ObjectProxy('NEBU::Data', '{\"run_number\": 1}')", 3},
      {"ObjectProxy('NEBU::JobHeaderData', '{}')", 4},
      {"ObjectProxy('NEBU::JobFooterData', '{}')", 5},
      {"ObjectProxy('NEBU::RunHeaderData', '{}')", 6},
      {"RunFooterProxy('NEBU::RunFooterData', '{}')", 7},
      {"ObjectProxy('NEBU::ImageData', '{}')", 8},
      // Proxies that name no known class, or cannot name one, leave all
      // slots empty and no Python error behind.
      {"ObjectProxy('NEBU::Other', '{}')", -1},
      {"RaisingProxy('NEBU::Data', '{}')", -1},
      {"NumberProxy('NEBU::Data', '{}')", -1},
      {"NulProxy('NEBU::Data', '{}')", -1},
      {"EmptyDataProxy('NEBU::Other', '{}')", -1},
#ifdef NEBU_PYTHON3
      {"'{\"a\": 1}'", 1},
#endif
  };
  for (const Case& c : cases) {
    const PyReference input(evaluate("", c.python));
    ASSERT_TRUE(input) << c.python;
    const Py_ssize_t count = Py_REFCNT(input.get());
    Slots slots;
    // An exception here would fail the test: a proxy that fills no slot is no error yet.
    // unwrap_pyobject is what reports it, with its message about the lazy conversion.
    slots.unwrap(input.get());
    EXPECT_EQ(slots.which(), c.slot) << c.python;
    EXPECT_EQ(take_python_error(), "") << c.python;
    // Compared with the earlier count rather than with 1, because __main__ also holds the capsule.
    EXPECT_EQ(Py_REFCNT(input.get()), count) << c.python;
  }
}

TEST_F(PyObjectWrapperTest, OtherObjectsAreRefused) {
  // datetime_CAPI is a capsule with a name other than JsonCpp, so being a capsule is not enough.
  std::vector<const char*> inputs = {"None",    "[1]", "3", "2.5", "datetime.datetime_CAPI",
                                     "object()"};
#ifndef NEBU_PYTHON3
  inputs.push_back("u'{\"a\": 1}'");
#endif
  for (const char* python : inputs) {
    const PyReference input(evaluate("", python));
    Slots slots;
    try {
      slots.unwrap(input.get());
      ADD_FAILURE() << python << " accepted";
    } catch (const Exception& exc) {
      EXPECT_EQ(message_of(exc),
                "Could not parse PyObject as a valid data type @ PyObjectWrapper::lazy_unwrap")
          << python;
    }
    EXPECT_EQ(slots.which(), -1) << python;
  }
  Slots slots;
  try {
    slots.unwrap(nullptr);
    ADD_FAILURE() << "null accepted";
  } catch (const Exception& exc) {
    EXPECT_EQ(message_of(exc), "py_cpp was NULL @ PyObjectWrapper::lazy_unwrap");
  }
}

TEST_F(PyObjectWrapperTest, SlotsHoldIndependentCopies) {
  const PyReference dictionary(evaluate("", "{'a': [1, 2]}"));
  Slots from_dict;
  from_dict.unwrap(dictionary.get());
  ASSERT_NE(from_dict.py_dict, nullptr);
  EXPECT_NE(from_dict.py_dict, dictionary.get());
  EXPECT_EQ(Py_REFCNT(from_dict.py_dict), 1);
  EXPECT_TRUE(PyDict_CheckExact(from_dict.py_dict));
  EXPECT_EQ(PyObject_RichCompareBool(from_dict.py_dict, dictionary.get(), Py_EQ), 1);

  // All of the bytes, so that the parser sees the NUL.
  const PyReference with_nul(evaluate("", "b'{\"a\": 1}\\x00 trailing'"));
  Slots from_bytes;
  from_bytes.unwrap(with_nul.get());
  ASSERT_NE(from_bytes.json_text, nullptr);
  // 8 characters of JSON, the NUL and 9 more make 18. The length must be given, as a std::string
  // made from the literal alone would end at the NUL.
  EXPECT_EQ(*from_bytes.json_text, std::string("{\"a\": 1}\0 trailing", 18));

  const PyReference capsule(evaluate("", "capsule"));
  const Json::Value* held = testing::capsule_document(capsule.get());
  Slots from_capsule;
  from_capsule.unwrap(capsule.get());
  ASSERT_NE(from_capsule.json_value, nullptr);
  // Different addresses with equal contents: ~Slots deletes its copy, and the capsule keeps the
  // document it owns.
  EXPECT_NE(from_capsule.json_value, held);
  EXPECT_EQ(*from_capsule.json_value, *held);

  const PyReference proxy(
      evaluate("", "ObjectProxy('NEBU::Data', '{\"run_number\": 5, \"spill_number\": 6}')"));
  Slots from_proxy;
  from_proxy.unwrap(proxy.get());
  ASSERT_NE(from_proxy.data, nullptr);
  EXPECT_NE(static_cast<void*>(from_proxy.data), ObjectProxy::address(proxy.get()));
  ASSERT_NE(from_proxy.data->GetSpill(), nullptr);
  EXPECT_EQ(from_proxy.data->GetSpill()->GetSpillNumber(), 6);
}

#ifdef NEBU_PYTHON3
TEST_F(PyObjectWrapperTest, TextIsReadAsUtf8WholeWithItsNuls) {
  const PyReference text(evaluate("", "u'{\"caf\\u00e9\": 1}\\x00 trailing'"));
  Slots slots;
  slots.unwrap(text.get());
  ASSERT_NE(slots.json_text, nullptr);
  // The accented letter becomes the two bytes c3 a9. That makes 12 bytes of JSON, then the NUL and
  // 9 more, 22 in all.
  EXPECT_EQ(*slots.json_text, std::string("{\"caf\xc3\xa9\": 1}\0 trailing", 22));

  // A surrogate on its own has no UTF-8 form, so the encoding fails. TearDown also requires that
  // no Python error of that failure is left pending.
  const PyReference surrogate(evaluate("", "u'\\ud800'"));
  Slots refused;
  EXPECT_THROW(refused.unwrap(surrogate.get()), Exception);
}
#endif

TEST_F(PyObjectWrapperTest, UnwrapConvertsEachKindOrPassesTheFailureOn) {
  struct Case {
    const char* python;
    const char* json;
    const char* failure;
  };
  // Each case sets either json or failure and leaves the other null. The failures come from
  // successive stages: lazy_unwrap refuses the 3, unwrap_pyobject finds no slot filled for
  // NEBU::Other and RaisingProxy, and the ImageData, which does fill its slot, is stopped by the
  // converter. The texts with a NUL reach the parser and fail there.
  const std::vector<Case> cases = {
      {"{'a': [1, None]}", R"({"a": [1, null]})", nullptr},
      {"b'{\"a\": true}'", R"({"a": true})", nullptr},
      {"capsule", R"({"from": "capsule", "n": [1, 2]})", nullptr},
      {"ObjectProxy('NEBU::Data', '{\"run_number\": 3, \"spill_number\": 4}')",
       R"({"run_number": 3, "spill_number": 4})", nullptr},
      {"ObjectProxy('NEBU::JobHeaderData', '{\"start_time\": 2.5}')", R"({"start_time": 2.5})",
       nullptr},
      {"ObjectProxy('NEBU::JobFooterData', '{\"end_time\": 7.5}')", R"({"end_time": 7.5})",
       nullptr},
      {"ObjectProxy('NEBU::RunHeaderData', '{\"run_number\": 8}')", R"({"run_number": 8})",
       nullptr},
      {"ObjectProxy('NEBU::RunFooterData', '{\"run_number\": 9}')", R"({"run_number": 9})",
       nullptr},
      {"ObjectProxy('NEBU::ImageData', '{}')", nullptr,
       "Attempt to make disallowed conversion between types @ DisallowedConverter::convert"},
      {"ObjectProxy('NEBU::Other', '{}')", nullptr,
       "Failed to do the lazy conversion @ PyObjectWrapper::unwrap_pyobject"},
      {"RaisingProxy('NEBU::Data', '{}')", nullptr,
       "Failed to do the lazy conversion @ PyObjectWrapper::unwrap_pyobject"},
      {"3", nullptr,
       "Could not parse PyObject as a valid data type @ PyObjectWrapper::lazy_unwrap"},
      {"b'{\"a\": true}\\x00 x'", nullptr, kNulRefused},
#ifdef NEBU_PYTHON3
      {"'{\"a\": true}\\x00 x'", nullptr, kNulRefused},
#endif
  };
  for (const Case& c : cases) {
    const PyReference input(evaluate("", c.python));
    ASSERT_TRUE(input) << c.python;
    const Py_ssize_t count = Py_REFCNT(input.get());
    try {
      const std::unique_ptr<Json::Value> value(PyObjectWrapper::unwrap<Json::Value>(input.get()));
      ASSERT_NE(c.json, nullptr) << c.python << " gave " << value->toStyledString();
      EXPECT_EQ(*value, JsonWrapper::StringToJson(c.json)) << c.python;
    } catch (const Exception& exc) {
      ASSERT_NE(c.failure, nullptr) << c.python << " failed: " << exc.what();
      EXPECT_EQ(message_of(exc), c.failure) << c.python;
    }
    EXPECT_EQ(Py_REFCNT(input.get()), count) << c.python;
  }
}

TEST_F(PyObjectWrapperTest, UnwrapLeavesTheInputsAsTheyWere) {
  const PyReference capsule(evaluate("", "capsule"));
  // A copy, since a pointer would follow any change to the capsule's document and the comparison
  // below would prove nothing.
  const Json::Value before = *testing::capsule_document(capsule.get());
  const PyReference dictionary(evaluate("", "{'a': {'b': [1]}}"));
  // Built from a literal of its own, so it shares no nested list with the dictionary under test.
  const PyReference dictionary_before(evaluate("import copy", "copy.deepcopy({'a': {'b': [1]}})"));
  for (PyObject* input : {capsule.get(), dictionary.get()}) {
    // The result is changed on purpose: if it were the capsule's own document, the new member
    // would show up in the comparison with `before`.
    const std::unique_ptr<Json::Value> value(PyObjectWrapper::unwrap<Json::Value>(input));
    (*value)["changed"] = true;
  }
  EXPECT_EQ(*testing::capsule_document(capsule.get()), before);
  EXPECT_EQ(PyObject_RichCompareBool(dictionary.get(), dictionary_before.get(), Py_EQ), 1);
}

TEST_F(PyObjectWrapperTest, UndumpableDictionaryKeepsDumpsErrorForTheCaller) {
  const PyReference dictionary(evaluate("", "{'hits': set([1])}"));
  try {
    delete PyObjectWrapper::unwrap<Json::Value>(dictionary.get());
    ADD_FAILURE() << "a set was dumped";
  } catch (const Exception& exc) {
    EXPECT_EQ(message_of(exc),
              "Failed to extract string from dumps output @ PyDictStringConverter::_convert");
  }
  // The C++ exception carries only a general message; the cause stays pending in Python for the
  // caller to report. Only the type is compared, as the rest of the text depends on the Python
  // version.
  EXPECT_EQ(take_python_error().rfind("TypeError: ", 0), 0u);
  EXPECT_EQ(Py_REFCNT(dictionary.get()), 1);
}

// Python 3 copies a dictionary whose type iterates in its own way through its
// keys(); Python 2.7 copies any dictionary's own items.
TEST_F(PyObjectWrapperTest, ADictionaryThatCannotBeCopiedIsOneThatCannotBeDumped) {
  // The keyword argument goes straight into the dictionary's storage, so making the object does
  // not call the overridden keys().
  const PyReference dictionary(evaluate("", "UnreadableDict(run_number=4)"));
  ASSERT_TRUE(dictionary);
#ifdef NEBU_PYTHON3
  try {
    delete PyObjectWrapper::unwrap<Json::Value>(dictionary.get());
    ADD_FAILURE() << "a dictionary without keys was copied";
  } catch (const Exception& exc) {
    EXPECT_EQ(message_of(exc),
              "Failed to extract string from dumps output @ PyDictStringConverter::_convert");
  }
  // The error comes from keys(), not __iter__, and is kept pending just as the error of dumps is.
  EXPECT_EQ(take_python_error(), "RuntimeError: no keys");
#else
  const std::unique_ptr<Json::Value> value(PyObjectWrapper::unwrap<Json::Value>(dictionary.get()));
  EXPECT_EQ(*value, JsonWrapper::StringToJson(R"({"run_number": 4})"));
#endif
  EXPECT_EQ(Py_REFCNT(dictionary.get()), 1);
}

TEST_F(PyObjectWrapperTest, WrapHandsTheValueToAJsonCppCapsule) {
  try {
    PyObjectWrapper::wrap_pyobject<Json::Value>(nullptr);
    ADD_FAILURE() << "null wrapped";
  } catch (const Exception& exc) {
    EXPECT_EQ(message_of(exc),
              "Json::Value was NULL @ PyObjectWrapper::wrap_pyobject<Json::Value>");
  }
  // No delete follows: the capsule owns the value and its destructor frees it.
  Json::Value* value = new Json::Value(JsonWrapper::StringToJson(R"({"k": 1})"));
  const PyReference capsule(PyObjectWrapper::wrap_pyobject<Json::Value>(value));
  ASSERT_TRUE(capsule);
  EXPECT_STREQ(PyCapsule_GetName(capsule.get()), "JsonCpp");
  EXPECT_EQ(PyCapsule_GetPointer(capsule.get(), "JsonCpp"), value);
  EXPECT_EQ(PyCapsule_GetContext(capsule.get()), nullptr);
}

TEST_F(PyObjectWrapperTest, CapsuleDestructorReportsAMissingValueAndKeepsPendingErrors) {
  // sys.stderr is replaced by a StringIO, so that what the capsule destructor writes can be read
  // back. `captured` keeps the StringIO alive after sys.stderr is restored.
  PyReference captured(
      evaluate("import sys\n"
               "try:\n"
               "    from StringIO import StringIO\n"
               "except ImportError:\n"
               "    from io import StringIO\n"
               "sys.stderr = StringIO()\n",
               "sys.stderr"));
  // A local value under a name other than JsonCpp: the destructor must find no document of its own
  // and must not delete this one.
  Json::Value not_ours;
  PyObject* capsule = PyCapsule_New(&not_ours, "other", PyObjectWrapper::delete_jsoncpp_pycapsule);
  ASSERT_NE(capsule, nullptr);
  PyErr_SetString(PyExc_KeyError, "earlier");
  // Drops the only reference, so the destructor runs here, with the KeyError pending.
  Py_DECREF(capsule);
  // Also clears the error, which must not be pending when evaluate runs Python code below.
  EXPECT_EQ(take_python_error(), "KeyError: earlier");

  const PyReference restored(evaluate("sys.stderr = sys.__stderr__", "None"));
  const PyReference text(
      PyObject_CallMethod(captured.get(), const_cast<char*>("getvalue"), nullptr));
  ASSERT_TRUE(text);
  EXPECT_STREQ(PythonCompat::str_chars(text.get()),
               "Attempting to delete a JsonCpp capsule but none was found at "
               "PyObjectWrapper::delete_jsoncpp_pycapsule\n");
}

}  // namespace
}  // namespace NEBU
