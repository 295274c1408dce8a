/*
 * Tests the Python type ObjectProxy from C++ in an embedded interpreter: the tests call the type
 * as Python code would, then examine the proxies by type check, by their method Class_Name and by
 * the native pointer that TPyReturn gives. A gtest environment starts the interpreter before the
 * first test and finalises it after the last, so the tests share one type object and one error
 * indicator. The fixture therefore fails a test that leaves a Python error pending, and clears it
 * for the next.
 */
#include "framework/library/interpreter/PythonHeaders.hh"

#include <cstdarg>
#include <string>

#include <gtest/gtest.h>

#include "framework/library/Data.hh"
#include "framework/library/ImageData.hh"
#include "framework/library/JobFooterData.hh"
#include "framework/library/JobHeaderData.hh"
#include "framework/library/RunHeaderData.hh"
#include "framework/library/interpreter/PyReference.hh"
#include "framework/library/root/ObjectProxy.hh"
#include "framework/library/root/TPyReturn.hh"
#include "framework/library/root/TPython.hh"

// The interpreters keep some memory even past finalisation (Python 2.7 much
// of it); the leak checker of the sanitizer build reads this hook.
// The sanitizer runtime looks this name up.
// NOLINTNEXTLINE(bugprone-reserved-identifier)
extern "C" const char* __lsan_default_suppressions() { return "leak:libpython\n"; }

namespace NEBU {
namespace {

// callable(*arguments), the argument tuple built by Py_BuildValue from
// `format` ("(ss)"). Python 2.7's own calling functions take no const format.
PyReference call(PyObject* callable, const char* format, ...) {
  va_list values;
  va_start(values, format);
  PyReference arguments(Py_VaBuildValue(format, values));
  va_end(values);
  // A failed build leaves its Python error pending. Going on with a null tuple would hide that,
  // since PyObject_CallObject takes null as a call without arguments.
  if (!arguments) return PyReference();
  return PyReference(PyObject_CallObject(callable, arguments.get()));
}

PyReference call_method(PyObject* object, const char* name) {
  PyReference method(PyObject_GetAttrString(object, name));
  return method ? PyReference(PyObject_CallObject(method.get(), nullptr)) : PyReference();
}

// Called with (name, bases, dict), type makes a new class, as a class statement does.
PyObject* type_type() { return reinterpret_cast<PyObject*>(&PyType_Type); }

// One interpreter for the whole program, finalised at its end.
class Interpreter : public ::testing::Environment {
 public:
  void SetUp() override { Py_Initialize(); }
  void TearDown() override { Py_Finalize(); }
};

::testing::Environment* const interpreter = ::testing::AddGlobalTestEnvironment(new Interpreter);

class ObjectProxyTest : public ::testing::Test {
 protected:
  void TearDown() override {
    EXPECT_EQ(nullptr, PyErr_Occurred());
    PyErr_Clear();
  }

  static PyObject* proxy_type() { return reinterpret_cast<PyObject*>(ObjectProxy::type()); }

  // A new proxy (a new reference), made as Python makes one:
  // ObjectProxy(class_name, json_text).
  static PyObject* make_proxy(const char* class_name, const char* json_text) {
    // Py_BuildValue turns a null json_text into None, so nullptr stands for a proxy asked for with
    // None as its text.
    PyReference proxy = call(proxy_type(), "(sz)", class_name, json_text);
    EXPECT_TRUE(proxy) << class_name;
    return proxy.release();
  }

  // What Class_Name() answers, through Python's method look-up.
  static std::string class_name(PyObject* proxy) {
    if (!proxy) return "<no proxy>";
    PyReference name = call_method(proxy, "Class_Name");
    const char* text = nullptr;
    // `text` points into the name object, so the std::string must be built before `name` lets go
    // of it, as the return below does. A failed call, or a result that is no string, becomes a
    // marker that makes the caller's comparison fail.
    if (!name || !PyArg_Parse(name.get(), "s", &text)) {
      PyErr_Clear();
      return "<no name>";
    }
    return text;
  }

  // The native object, reached as the object unwrapping reaches it.
  static void* native_of(PyObject* proxy) {
    // TPyReturn gives up one reference when it is destroyed. The extra one taken here leaves the
    // caller's count as it was, and the caller's own reference keeps the proxy alive after `held`
    // is gone.
    Py_XINCREF(proxy);
    TPyReturn held(proxy);
    return static_cast<void*>(held);
  }
};

TEST_F(ObjectProxyTest, TheCheckReadiesTheTypeOnFirstUse) {
  // None is checked before type() is called, so that in a run of this test alone the check is the
  // first use of the type.
  EXPECT_FALSE(TPython::ObjectProxy_Check(Py_None));
  ASSERT_NE(nullptr, ObjectProxy::type());
  EXPECT_TRUE(ObjectProxy::type()->tp_flags & Py_TPFLAGS_READY);
}

TEST_F(ObjectProxyTest, TheCheckIsTrueExactlyForProxiesAndTheirSubclasses) {
  PyReference proxy(make_proxy("NEBU::Data", nullptr));
  EXPECT_TRUE(TPython::ObjectProxy_Check(proxy.get()));

  // class Sub(ObjectProxy): pass, and a look-alike that is no proxy.
  PyReference subclass = call(type_type(), "(s(O){})", "Sub", proxy_type());
  ASSERT_TRUE(subclass);
  PyReference sub = call(subclass.get(), "(s)", "NEBU::Data");
  ASSERT_TRUE(sub);
  EXPECT_TRUE(TPython::ObjectProxy_Check(sub.get()));
  EXPECT_EQ("NEBU::Data", class_name(sub.get()));

  // The name is the same but the base is plain object, so a check by type name would fail here.
  PyReference look_alike_type = call(type_type(), "(s(){})", "ObjectProxy");
  ASSERT_TRUE(look_alike_type);
  PyReference look_alike = call(look_alike_type.get(), "()");
  ASSERT_TRUE(look_alike);
  EXPECT_FALSE(TPython::ObjectProxy_Check(look_alike.get()));
  EXPECT_FALSE(TPython::ObjectProxy_Check(subclass.get()));
  EXPECT_FALSE(TPython::ObjectProxy_Check(proxy_type()));
  PyReference dictionary(PyDict_New());
  EXPECT_FALSE(TPython::ObjectProxy_Check(dictionary.get()));
  EXPECT_FALSE(TPython::ObjectProxy_Check(nullptr));
}

TEST_F(ObjectProxyTest, HoldsTheNativeObjectReadFromJsonText) {
  PyReference data(make_proxy("NEBU::Data", R"({"run_number": 12, "mc_events": []})"));
  EXPECT_EQ("NEBU::Data", class_name(data.get()));
  // The void pointer carries no type, so each cast must name the very class given to make_proxy.
  const auto* held = static_cast<const Data*>(native_of(data.get()));
  ASSERT_NE(nullptr, held);
  ASSERT_NE(nullptr, held->GetSpill());
  EXPECT_EQ(12, held->GetSpill()->GetRunNumber());
  ASSERT_NE(nullptr, held->GetSpill()->GetMCEvents());

  PyReference header(make_proxy("NEBU::JobHeaderData", R"({"start_time": 4.5})"));
  EXPECT_EQ(4.5, static_cast<const JobHeaderData*>(native_of(header.get()))->GetStartTime());
  PyReference footer(make_proxy("NEBU::JobFooterData", R"({"end_time": 8})"));
  EXPECT_EQ(8.0, static_cast<const JobFooterData*>(native_of(footer.get()))->GetEndTime());
  PyReference run(make_proxy("NEBU::RunHeaderData", R"({"run_number": 3})"));
  EXPECT_EQ(3, static_cast<const RunHeaderData*>(native_of(run.get()))->GetRunNumber());
  PyReference image(make_proxy("NEBU::ImageData", "{}"));
  EXPECT_EQ(0, static_cast<const ImageData*>(native_of(image.get()))->GetRunNumber());
}

TEST_F(ObjectProxyTest, WithoutTextHoldsADefaultObject) {
  PyReference data(make_proxy("NEBU::Data", nullptr));
  const auto* held = static_cast<const Data*>(native_of(data.get()));
  ASSERT_NE(nullptr, held);
  // The Data exists but has no spill, while the text of the test above gave it one.
  EXPECT_EQ(nullptr, held->GetSpill());
}

TEST_F(ObjectProxyTest, AForeignClassOrNoneGivesAProxyWithoutObject) {
  // A class the proxy cannot hold is no error: the name is kept, the object is null and no
  // exception is left.
  PyReference foreign(make_proxy("NEBU::Spill", "{}"));
  EXPECT_EQ("NEBU::Spill", class_name(foreign.get()));
  EXPECT_EQ(nullptr, native_of(foreign.get()));
  PyReference bare = call(proxy_type(), "()");
  ASSERT_TRUE(bare);
  EXPECT_EQ("", class_name(bare.get()));
  EXPECT_EQ(nullptr, native_of(bare.get()));
  PyReference dictionary(PyDict_New());
  EXPECT_EQ(nullptr, native_of(dictionary.get()));
}

TEST_F(ObjectProxyTest, TPyReturnGivesBackTheReferenceItTookOver) {
  PyReference proxy(make_proxy("NEBU::Data", "{}"));
  // With one reference before, the count is 2 while TPyReturn holds the proxy and 1 afterwards:
  // the constructor adds none of its own and the destructor drops the one it was given.
  const Py_ssize_t before = Py_REFCNT(proxy.get());
  Py_INCREF(proxy.get());
  {
    TPyReturn held(proxy.get());
    EXPECT_EQ(before + 1, Py_REFCNT(proxy.get()));
    EXPECT_NE(nullptr, static_cast<void*>(held));
  }
  EXPECT_EQ(before, Py_REFCNT(proxy.get()));
}

TEST_F(ObjectProxyTest, InitialisingAgainReplacesTheObject) {
  PyReference proxy(make_proxy("NEBU::Data", R"({"run_number": 1})"));
  PyReference init(PyObject_GetAttrString(proxy.get(), "__init__"));
  ASSERT_TRUE(init);
  PyReference result = call(init.get(), "(ss)", "NEBU::RunHeaderData", R"({"run_number": 9})");
  ASSERT_TRUE(result);
  EXPECT_EQ("NEBU::RunHeaderData", class_name(proxy.get()));
  // The class differs between the two calls, so name and object have to change together; the cast
  // would be wrong if the Data were still held.
  EXPECT_EQ(9, static_cast<const RunHeaderData*>(native_of(proxy.get()))->GetRunNumber());
}

TEST_F(ObjectProxyTest, BadTextRaisesValueErrorAndMakesNoProxy) {
  PyReference proxy = call(proxy_type(), "(ss)", "NEBU::Data", "{\"run_number\": }");
  EXPECT_FALSE(proxy);
  ASSERT_TRUE(PyErr_ExceptionMatches(PyExc_ValueError));
  PyErr_Clear();
}

}  // namespace
}  // namespace NEBU
