// The dictionary converters in an embedded interpreter: what they make of
// dictionaries, what they refuse, and that every reference they take is given
// back.
#include "framework/library/interpreter/PythonHeaders.hh"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/json.h>

#include "framework/converter/ConverterFactory.hh"
#include "framework/converter/PyDictStringConverter.hh"
#include "framework/library/Exception.hh"
#include "framework/library/JsonWrapper.hh"
#include "framework/library/interpreter/PyReference.hh"
#include "framework/library/interpreter/PythonCompat.hh"
#include "tests/framework/python/EmbeddedPython.hh"

namespace NEBU {
namespace {

using testing::evaluate;
using testing::take_python_error;

// The reference counts a conversion must leave as they were.
struct Counts {
  Py_ssize_t input, json, dumps;
  bool operator==(const Counts& other) const {
    return input == other.input && json == other.json && dumps == other.dumps;
  }
};

// Importing by name hands back the module that sys.modules holds, so two calls look at the same
// json and dumps objects and a leaked reference shows as a difference. json and dumps are each
// held once here, hence the 1 taken off; no reference to input is taken, so its count stands as
// read.
Counts counts_of(PyObject* input) {
  const PyReference json(PyImport_ImportModule("json"));
  const PyReference dumps(PyObject_GetAttrString(json.get(), "dumps"));
  // Less the references held here.
  return Counts{Py_REFCNT(input), Py_REFCNT(json.get()) - 1, Py_REFCNT(dumps.get()) - 1};
}

// Converts through the factory; the failure's message, or "" on success.
std::string convert_message(PyObject* input, Json::Value* out) {
  // Message and location are joined with " @ " so that one comparison checks both. An exception of
  // a type other than Exception is not turned into text: it leaves this function and fails the
  // test.
  try {
    // The converter returns a new object that the caller owns; the unique_ptr frees it once its
    // value is copied out.
    const std::unique_ptr<Json::Value> value(
        ConverterFactory().convert<PyObject, Json::Value>(input));
    *out = *value;
    return "";
  } catch (const Exception& exc) {
    return exc.GetMessage() + " @ " + exc.GetLocation();
  }
}

class PyDictConverterTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // Checked before the next evaluate, so that it sees just what the test body left pending.
    EXPECT_EQ(take_python_error(), "");
    // The tests that replace the json module put it back here.
    PyReference restored(evaluate(
        "import sys\nif saved_json is not None: sys.modules['json'] = saved_json", "None"));
  }
  // The name saved_json outlives this call: TearDown and the test bodies read it in later evaluate
  // calls, so it has to be set before a test replaces the module.
  void SetUp() override {
    PyReference saved(evaluate("import sys, json\nsaved_json = json", "None"));
  }
};

TEST_F(PyDictConverterTest, DictionariesBecomeDocumentsOfTheSameShape) {
  struct Case {
    const char* python;
    const char* json;
  };
  // The last case builds an instance of a subclass of dict, {'a': [1, 2]}, which shows that the
  // exact type dict is not required.
  const std::vector<Case> cases = {
      {"{}", "{}"},
      {"{'mc_events': [{'kl_hits': [{'cell': 3, 'time': 1.5}]}], 'ok': True, 'no': False,"
       " 'nothing': None, 'name': 'spill'}",
       R"({"mc_events": [{"kl_hits": [{"cell": 3, "time": 1.5}]}], "ok": true, "no": false,
           "nothing": null, "name": "spill"})"},
      {"type('Sub', (dict,), {})(a=[1, 2])", R"({"a": [1, 2]})"},
  };
  for (const Case& c : cases) {
    const PyReference input(evaluate("", c.python));
    ASSERT_TRUE(input) << c.python;
    const Counts before = counts_of(input.get());
    Json::Value value;
    EXPECT_EQ(convert_message(input.get(), &value), "") << c.python;
    // Parsed values are compared, not texts, so the line break and spacing of the expected JSON do
    // not matter.
    EXPECT_EQ(value, JsonWrapper::StringToJson(c.json)) << c.python;
    EXPECT_TRUE(counts_of(input.get()) == before) << c.python;
  }
}

TEST_F(PyDictConverterTest, RefusalsKeepTheCountsAndTheirPythonError) {
  struct Case {
    const char* python;
    const char* message;
    bool python_error;
  };
  // The first three inputs are not dictionaries and are turned away with no Python error set. The
  // last two are dictionaries that json.dumps cannot serialise, so its TypeError is pending as
  // well.
  const std::vector<Case> cases = {
      {"[1, 2]", "PyDict was NULL", false},
      {"'{}'", "PyDict was NULL", false},
      {"3", "PyDict was NULL", false},
      {"{'hits': set([1])}", "Failed to extract string from dumps output", true},
      {"{'hits': object()}", "Failed to extract string from dumps output", true},
  };
  for (const Case& c : cases) {
    const PyReference input(evaluate("", c.python));
    ASSERT_TRUE(input) << c.python;
    const Counts before = counts_of(input.get());
    Json::Value value;
    EXPECT_EQ(convert_message(input.get(), &value),
              std::string(c.message) + " @ PyDictStringConverter::_convert")
        << c.python;
    // The converter leaves dumps' error as dumps set it.
    EXPECT_EQ(take_python_error().rfind("TypeError: ", 0) == 0, c.python_error) << c.python;
    // Counted only after the error is taken: a pending exception can keep dumps' frames alive
    // through its traceback, and with them references to the input.
    EXPECT_TRUE(counts_of(input.get()) == before) << c.python;
  }
}

TEST_F(PyDictConverterTest, AMissingJsonModuleOrDumpsIsReported) {
  struct Case {
    const char* replace_json;
    const char* message;
  };
  // None in sys.modules makes the import itself fail. A bare ModuleType has no dumps, and a dumps
  // of 5 cannot be called; both give the same message.
  const std::vector<Case> cases = {
      {"sys.modules['json'] = None", "Failed to import json"},
      {"import types\nsys.modules['json'] = types.ModuleType('json')",
       "Failed to get dumps function"},
      {"import types\nsys.modules['json'] = types.ModuleType('json')\n"
       "sys.modules['json'].dumps = 5",
       "Failed to get dumps function"},
  };
  const PyReference input(evaluate("", "{'a': 1}"));
  for (const Case& c : cases) {
    PyReference done(evaluate(std::string("import sys\n") + c.replace_json, "None"));
    ASSERT_TRUE(done) << c.replace_json;
    Json::Value value;
    EXPECT_EQ(convert_message(input.get(), &value),
              std::string(c.message) + " @ PyDictStringConverter::_convert")
        << c.replace_json;
    // The failed lookup may leave a Python error pending, which would disturb the evaluate below
    // and be reported by TearDown.
    PyErr_Clear();
    // Put back after each case, so that the next one starts from the real module.
    PyReference restored(evaluate("sys.modules['json'] = saved_json", "None"));
  }
}

TEST_F(PyDictConverterTest, TheTextIsTakenWholeSoThatANulInItIsRefused) {
  PyReference done(
      evaluate("import sys, types\n"
               "sys.modules['json'] = types.ModuleType('json')\n"
               "sys.modules['json'].dumps = lambda value: '{\"a\": 1}\\x00 x'",
               "None"));
  ASSERT_TRUE(done);
  const PyReference input(evaluate("", "{'a': 1}"));
  const std::unique_ptr<std::string> text(PyDictStringConverter().convert(input.get()));
  // The length is given because a plain literal would end at the NUL: eight characters of JSON,
  // the NUL, a space and an x make 11.
  EXPECT_EQ(*text, std::string("{\"a\": 1}\0 x", 11));
  Json::Value value;
  // The string conversion succeeds here, so the refusal comes from the parser and carries its
  // location. Column 9 is the NUL, just after the eight characters of {"a": 1}.
  EXPECT_EQ(convert_message(input.get(), &value),
            "Failed to parse JSON text: * Line 1, Column 9\n  NUL character, which JSON text "
            "cannot hold. @ JsonWrapper::StringToJson");
}

TEST_F(PyDictConverterTest, TheTextIsWhatDumpsWrites) {
  const PyReference input(evaluate("", "{'b': [1, 'x'], 'a': None}"));
  // Python's own dumps gives the expected text, so the spacing and the order of members, 'b'
  // before 'a', must match exactly.
  const PyReference expected(evaluate("import json", "json.dumps({'b': [1, 'x'], 'a': None})"));
  const std::unique_ptr<std::string> text(PyDictStringConverter().convert(input.get()));
  EXPECT_EQ(*text, PythonCompat::str_chars(expected.get()));
}

TEST_F(PyDictConverterTest, NullInputNamesTheConverterCalled) {
  try {
    delete PyDictStringConverter().convert(nullptr);
    ADD_FAILURE() << "null accepted";
  } catch (const NullInputException& exc) {
    EXPECT_STREQ(exc.what(), "The input to 'PyDictStringConverter' was a null pointer");
  }
  try {
    // The name in the message must be that of the converter called, although refusals in the tests
    // above name PyDictStringConverter even when a Json::Value is asked for.
    delete PyDictJsonConverter().convert(nullptr);
    ADD_FAILURE() << "null accepted";
  } catch (const NullInputException& exc) {
    EXPECT_STREQ(exc.what(), "The input to 'PyDictJsonConverter' was a null pointer");
  }
}

}  // namespace
}  // namespace NEBU
