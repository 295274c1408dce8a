// The extension-type template on modules made for the purpose: ownership of
// the module object, docstrings given at module initialisation, and failures
// that must reach Python as Python errors.
#include "framework/library/interpreter/PythonHeaders.hh"

#include <stdexcept>
#include <string>

#include <gtest/gtest.h>
#include <json/json.h>

#include "framework/library/interpreter/PyReference.hh"
#include "framework/library/interpreter/PythonCompat.hh"
#include "framework/python/PyWrapMapBase.hh"
#include "tests/framework/python/EmbeddedPython.hh"
#include "tests/framework/python/ProbeMap.hh"

namespace NEBU {
namespace {

using testing::evaluate;
using testing::take_python_error;

// Shared by every CountedProbe and never reset by the class, so a test must zero both counters
// before it compares them.
int made = 0;
int destroyed = 0;

class CountedProbe : public ProbeMap {
 public:
  CountedProbe() { ++made; }
  ~CountedProbe() override { ++destroyed; }
};

class UnbuildableProbe : public ProbeMap {
 public:
  UnbuildableProbe() { throw std::runtime_error("no probe today"); }
};

// Its own failure handling fails, so the failure leaves process_pyobj.
class BrokenHandlerProbe : public ProbeMap {
 public:
  // Runs in place of the base class's handling. Throwing here means the module's own handling
  // cannot absorb the first failure, so the wrapper has to turn this second exception into a
  // Python error.
  void HandleException(Json::Value**, std::exception*, std::string) const override {
    throw std::runtime_error("the handler broke");
  }
};

// Makes the extension type of MODULE and gives the type object (borrowed).
template <class MODULE>
PyObject* ready_type(const char* class_name, const char* class_doc = "",
                     const char* birth_doc = "") {
#ifdef NEBU_PYTHON3
  // The module made for the interpreter is not needed here.
  const PyReference module(
      PyWrapMapBase<MODULE>::PyWrapMapBaseModInit(class_name, class_doc, birth_doc, "", ""));
#else
  PyWrapMapBase<MODULE>::PyWrapMapBaseModInit(class_name, class_doc, birth_doc, "", "");
#endif
  // The type object is a static member of the template, one for each MODULE. It is not created per
  // call, so callers must not release it, and a second call for the same MODULE would work on the
  // same object.
  return reinterpret_cast<PyObject*>(&PyWrapMapBase<MODULE>::_class_type);
}

class PyWrapMapBaseTest : public ::testing::Test {
 protected:
  // A test that provokes a Python error must take it itself. One left pending fails the test here
  // instead of leaking into the next.
  void TearDown() override { EXPECT_EQ(take_python_error(), ""); }
};

TEST_F(PyWrapMapBaseTest, EachInstanceOwnsOneModuleForItsWholeLife) {
  PyObject* type = ready_type<CountedProbe>("CountedProbe");
  EXPECT_STREQ(PyWrapMapBase<CountedProbe>::_class_type.tp_name, "_CountedProbe.CountedProbe");
  // Zeroed only once the type is ready, so the counts cover just the instances made below.
  made = destroyed = 0;
  {
    const PyReference instance(PyObject_CallObject(type, nullptr));
    ASSERT_TRUE(instance);
    // A second __init__ on a live instance must neither build another module nor drop the first:
    // made stays 1 and destroyed stays 0 until the block ends and the reference is released.
    const PyReference again(
        PyObject_CallMethod(instance.get(), const_cast<char*>("__init__"), nullptr));
    ASSERT_TRUE(again);
    EXPECT_EQ(made, 1);
    EXPECT_EQ(destroyed, 0);
  }
  EXPECT_EQ(destroyed, 1);
  {
    // __new__ alone skips __init__, so this instance never gets a module. Releasing it must cope
    // with that, and both counters stay at 1.
    const PyReference bare(
        PyObject_CallMethod(type, const_cast<char*>("__new__"), const_cast<char*>("O"), type));
    ASSERT_TRUE(bare);
  }
  EXPECT_EQ(made, 1);
  EXPECT_EQ(destroyed, 1);
}

TEST_F(PyWrapMapBaseTest, DocstringsGivenAtInitialisationReplaceTheDefaults) {
  PyObject* type = ready_type<ProbeMap>("DocumentedProbe", "Probes.\n", "Takes datacards.\n");
  const PyReference doc(PyObject_GetAttrString(type, "__doc__"));
  EXPECT_STREQ(PythonCompat::str_chars(doc.get()), "Probes.\n");
  const PyReference birth(PyObject_GetAttrString(type, "birth"));
  const PyReference birth_doc(PyObject_GetAttrString(birth.get(), "__doc__"));
  EXPECT_STREQ(PythonCompat::str_chars(birth_doc.get()), "Takes datacards.\n");
  // No text was passed for death, so its default docstring must survive while the class's and
  // birth's are replaced.
  const PyReference death(PyObject_GetAttrString(type, "death"));
  const PyReference death_doc(PyObject_GetAttrString(death.get(), "__doc__"));
  EXPECT_STREQ(PythonCompat::str_chars(death_doc.get()),
               "Deinitialise the mapper ready for the next run\n");
  EXPECT_EQ(PyWrapMapBase<ProbeMap>::_path_name, "_DocumentedProbe.DocumentedProbe");
}

TEST_F(PyWrapMapBaseTest, AModuleThatCannotBeMadeFailsInitialisation) {
  PyObject* type = ready_type<UnbuildableProbe>("UnbuildableProbe");
  const PyReference instance(PyObject_CallObject(type, nullptr));
  // The constructor's C++ exception must not cross into the interpreter. The call gives null with
  // a RuntimeError set, and taking that error also leaves TearDown nothing to find.
  EXPECT_FALSE(instance);
  EXPECT_EQ(take_python_error(), "RuntimeError: no probe today");
}

TEST_F(PyWrapMapBaseTest, AFailureOfTheFailureHandlingBecomesARuntimeError) {
  PyObject* type = ready_type<BrokenHandlerProbe>("BrokenHandlerProbe");
  const PyReference instance(PyObject_CallObject(type, nullptr));
  ASSERT_TRUE(instance);
  const PyReference spill(evaluate("", "{'payload': 1, 'raise': 'standard'}"));
  const PyReference result(PyObject_CallMethod(instance.get(), const_cast<char*>("process"),
                                               const_cast<char*>("O"), spill.get()));
  EXPECT_FALSE(result);
  EXPECT_EQ(take_python_error(), "RuntimeError: the handler broke");
  // Only `spill` may still hold the dictionary. A higher count would mean that the failing path
  // kept a reference it had taken.
  EXPECT_EQ(Py_REFCNT(spill.get()), 1);
}

}  // namespace
}  // namespace NEBU
