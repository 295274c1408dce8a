// The module interfaces and the map base, through the test map module
// ProbeMap, in an embedded interpreter.
#include "framework/library/interpreter/PythonHeaders.hh"

#include <memory>
#include <sstream>
#include <string>
#include <typeinfo>
#include <vector>

#include <gtest/gtest.h>
#include <json/json.h>

#include "framework/converter/ConverterFactory.hh"
#include "framework/library/Exception.hh"
#include "framework/library/JsonWrapper.hh"
#include "framework/library/Squeak.hh"
#include "framework/library/interpreter/PyReference.hh"
#include "tests/framework/python/EmbeddedPython.hh"
#include "tests/framework/python/ProbeMap.hh"

namespace NEBU {
namespace {

using testing::evaluate;
using testing::take_python_error;

// What the map base makes of an empty spill: the spill converter's document.
Json::Value empty_spill_document() {
  // Expected documents start from the real converter's output, so they follow whatever members it
  // writes for a spill with nothing set.
  Data empty;
  empty.SetSpill(new Spill());
  const std::unique_ptr<Json::Value> document(
      ConverterFactory().convert<Data, Json::Value>(&empty));
  return *document;
}

Json::Value with_errors(Json::Value document, const std::vector<std::string>& texts) {
  // operator[] makes missing members, so a document without errors gets them: {"payload": 4} with
  // the text x becomes {"payload": 4, "errors": {"ProbeMap": ["x"]}}. A ProbeMap list already
  // there is replaced.
  Json::Value& entries = document["errors"]["ProbeMap"] = Json::Value(Json::arrayValue);
  for (const std::string& text : texts) entries.append(text);
  return document;
}

// Catches the framework log stream for the life of the object.
class CapturedLog {
 public:
  CapturedLog() { Squeak::setOutput(&_stream); }
  // The stream dies with this object, so Squeak must let go of it first. Null is set rather than
  // the earlier stream, so two captures must not overlap.
  ~CapturedLog() { Squeak::setOutput(nullptr); }
  std::string text() const { return _stream.str(); }

 private:
  std::ostringstream _stream;
};

class MapBaseTest : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_EQ(take_python_error(), ""); }

  // The document of the capsule that process_pyobj returns for `python`.
  Json::Value processed(const char* python, std::string* log = nullptr) {
    const PyReference input(evaluate("", python));
    EXPECT_TRUE(input) << python;
    // Counted before the call: process_pyobj must neither keep nor drop a reference to its input.
    const Py_ssize_t count = Py_REFCNT(input.get());
    const CapturedLog captured;
    const PyReference capsule(_probe.process_pyobj(input.get()));
    EXPECT_FALSE(PyErr_Occurred()) << python;
    EXPECT_EQ(Py_REFCNT(input.get()), count) << python;
    if (log) *log = captured.text();
    const Json::Value* document = testing::capsule_document(capsule.get());
    EXPECT_NE(document, nullptr) << python;
    // A copy, because the document goes with the capsule when this method ends.
    return document ? *document : Json::Value();
  }

  // Made anew for each test and given no datacards, so payload is copied to copy.
  ProbeMap _probe;
};

TEST_F(MapBaseTest, ProcessRunsTheModuleOnEveryKindOfInput) {
  const Json::Value expected = JsonWrapper::StringToJson(R"({"payload": [1, 2], "copy": [1, 2]})");
  for (const char* python : {"{'payload': [1, 2]}", "b'{\"payload\": [1, 2]}'"}) {
    std::string log;
    EXPECT_EQ(processed(python, &log), expected) << python;
    EXPECT_EQ(log, "") << python;
  }
}

TEST_F(MapBaseTest, FailuresAreRecordedAndOnlyTheFrameworksExceptionIsLogged) {
  struct Case {
    const char* python;
    Json::Value expected;
    bool logged;
  };
  const Json::Value empty = empty_spill_document();
  const Json::Value copied = JsonWrapper::StringToJson(R"({"payload": 4, "copy": 4})");
  // _process fails after making its copy, so these two expect the changed spill, with its raise
  // member, to be kept. The first three cases fail before there is a spill and so get the empty
  // one.
  Json::Value asked_framework = copied, asked_standard = copied;
  asked_framework["raise"] = "framework";
  asked_standard["raise"] = "standard";
  const std::vector<Case> cases = {
      {"3",
       with_errors(
           empty,
           {"Could not parse PyObject as a valid data type at PyObjectWrapper::lazy_unwrap"}),
       true},
      {"ObjectProxy('NEBU::ImageData', '{}')",
       with_errors(empty, {"Attempt to make disallowed conversion between types at "
                           "DisallowedConverter::convert"}),
       true},
      {"{'hits': set([1])}",
       with_errors(
           empty,
           {"Failed to extract string from dumps output at PyDictStringConverter::_convert"}),
       true},
      {"{'payload': 4, 'raise': 'framework'}",
       with_errors(asked_framework, {"ProbeMap was asked to fail at ProbeMap::_process"}), true},
      {"{'payload': 4, 'raise': 'standard'}",
       with_errors(asked_standard, {"ProbeMap was asked to fail"}), false},
  };
  // processed() also demands that no Python error is pending, so the TypeError that dumps raises
  // for the set has to be gone when process_pyobj returns.
  for (const Case& c : cases) {
    std::string log;
    EXPECT_EQ(processed(c.python, &log), c.expected) << c.python;
    if (c.logged) {
      // rfind from position 0 can match only at the start, so this tests how the log begins;
      // something must then follow that heading.
      EXPECT_EQ(log.rfind("Stack trace:", 0), 0u) << c.python << ": " << log;
      EXPECT_GT(log.size(), std::string("Stack trace:\n").size()) << c.python;
      EXPECT_EQ(log.back(), '\n') << c.python;
    } else {
      EXPECT_EQ(log, "") << c.python;
    }
  }
}

TEST_F(MapBaseTest, JsoncppsOwnExceptionIsRecordedWithoutALogLine) {
  // _process reads a spill that is an array: jsoncpp throws its logic error.
  std::string log;
  const Json::Value document = processed("b'[1]'", &log);
  // The result must be an object to have these members, though the input was an array. Only the
  // number of messages is checked, since the wording is jsoncpp's.
  ASSERT_TRUE(document["errors"]["ProbeMap"].isArray());
  EXPECT_EQ(document["errors"]["ProbeMap"].size(), 1u);
  EXPECT_EQ(log, "");
}

TEST_F(MapBaseTest, AThrownValueThatIsNoExceptionLeavesProcess) {
  const PyReference input(evaluate("", "{'raise': 'foreign'}"));
  try {
    PyReference capsule(_probe.process_pyobj(input.get()));
    ADD_FAILURE() << "an int thrown by _process was handled";
  } catch (const Exception& exc) {
    // An int offers no message to record, so process_pyobj throws the framework's Exception
    // instead of returning a document with errors.
    EXPECT_EQ(exc.GetMessage(), "ProbeMap threw an unhandled exception");
    EXPECT_EQ(exc.GetLocation(), "MapBase::process_pyobj");
  }
  EXPECT_EQ(Py_REFCNT(input.get()), 1);
}

TEST_F(MapBaseTest, HandleExceptionNeedsAHolder) {
  std::runtime_error failure("lost");
  try {
    _probe.HandleException(nullptr, &failure, "ProbeMap");
    ADD_FAILURE() << "a null holder was accepted";
  } catch (const std::exception& exc) {
    // Compares the exact dynamic type: a class derived from std::exception would not do. Catching
    // by reference keeps that type.
    EXPECT_TRUE(typeid(exc) == typeid(std::exception));
  }
}

TEST_F(MapBaseTest, HandleExceptionRecordsIntoACopyOrAnEmptySpill) {
  std::runtime_error failure("went wrong");

  Json::Value* data = nullptr;
  // With no document to add to, one is made from the empty spill, and the caller owns it.
  _probe.HandleException(&data, &failure, "ProbeMap");
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(*data, with_errors(empty_spill_document(), {"went wrong"}));
  delete data;

  data = new Json::Value(JsonWrapper::StringToJson(R"({"kept": [1], "errors": {"Other": ["x"]}})"));
  _probe.HandleException(&data, &failure, "ProbeMap");
  // The holder may now point to another document, so the test looks at and deletes only what it
  // holds after the call.
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(*data, JsonWrapper::StringToJson(
                       R"({"kept": [1], "errors": {"Other": ["x"], "ProbeMap": ["went wrong"]}})"));
  delete data;
}

// Counts destructions, to show that deleting through any interface destroys
// the whole module once.
class CountedProbe : public ProbeMap {
 public:
  explicit CountedProbe(int* destroyed) : _destroyed(destroyed) {}
  // Runs only if the delete reaches the most derived destructor, which needs a virtual one in each
  // interface deleted through below.
  ~CountedProbe() override { ++*_destroyed; }

 private:
  int* _destroyed;
};

TEST(ModuleInterfacesTest, DeletionThroughEveryInterfaceDestroysTheModuleOnce) {
  int destroyed = 0;
  delete static_cast<IModule*>(new CountedProbe(&destroyed));
  delete static_cast<IMap<Json::Value>*>(new CountedProbe(&destroyed));
  delete static_cast<MapBase<Json::Value>*>(new CountedProbe(&destroyed));
  delete static_cast<ModuleBase*>(new CountedProbe(&destroyed));
  EXPECT_EQ(destroyed, 4);
}

TEST(ModuleInterfacesTest, CallsThroughTheInterfacesReachTheModule) {
  ProbeMap probe;
  IModule& module = probe;
  IMap<Json::Value>& map = probe;
  module.birth(R"({"target": "mirror"})");
  const PyReference input(evaluate("", "{'payload': 'x'}"));
  const PyReference capsule(map.process_pyobj(input.get()));
  const Json::Value* document = testing::capsule_document(capsule.get());
  ASSERT_NE(document, nullptr);
  // The datacards change only the target: payload is still the source, so x lands in mirror and
  // the default copy is not made.
  EXPECT_EQ((*document)["mirror"].asString(), "x");
  EXPECT_FALSE(document->isMember("copy"));

  EXPECT_THROW(module.birth("{"), Exception);
  // Birth accepts these datacards, as only birth_raise makes it fail; the failure waits for death.
  // No death is needed after the failed birth above.
  module.birth(R"({"death_raise": "framework"})");
  EXPECT_THROW(module.death(), Exception);
}

}  // namespace
}  // namespace NEBU
