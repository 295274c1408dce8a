#include "framework/library/JsonWrapper.hh"

#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "framework/library/Exception.hh"

namespace NEBU {
namespace {

// The exception that `call` throws; fails the test when it throws none.
template <typename Call>
Exception thrown_by(Call call) {
  try {
    call();
  } catch (const Exception& exc) {
    return exc;
  }
  ADD_FAILURE() << "no Exception thrown";
  return Exception(Exception::recoverable, "", "");
}

TEST(StringToJsonTest, ParsesADocumentFollowedByWhiteSpace) {
  const Json::Value value = JsonWrapper::StringToJson(" {\"a\": [1, 2.5, \"x\"]} \n\t\r\n");
  ASSERT_TRUE(value.isObject());
  EXPECT_EQ(1, value["a"][0].asInt());
  EXPECT_EQ(2.5, value["a"][1].asDouble());
  EXPECT_EQ("x", value["a"][2].asString());
}

TEST(StringToJsonTest, ReadsThePythonSpellingOfNonFiniteReals) {
  const Json::Value value = JsonWrapper::StringToJson("[NaN, Infinity, -Infinity]");
  EXPECT_TRUE(std::isnan(value[0].asDouble()));
  EXPECT_EQ(HUGE_VAL, value[1].asDouble());
  EXPECT_EQ(-HUGE_VAL, value[2].asDouble());
}

TEST(StringToJsonTest, RefusesTextThatIsNotOneJsonDocumentWithTheParsersPlace) {
  struct Case {
    const char* text;
    const char* place;
  } cases[] = {
      {"", "Line 1, Column 1"},
      {"{\"a\": }", "Line 1, Column 7"},
      {"{\n  \"a\": 1,\n  \"b\" 2\n}", "Line 3, Column 7"},
      {"{\"a\": 1} x", "Line 1, Column 10"},
      {"[1] [2]", "Line 1, Column 5"},
      {"{} ,", "Line 1, Column 4"},
  };
  for (const Case& c : cases) {
    const Exception exc = thrown_by([&] { JsonWrapper::StringToJson(c.text); });
    EXPECT_EQ(Exception::recoverable, exc.GetErrorLevel()) << c.text;
    EXPECT_EQ("JsonWrapper::StringToJson", exc.GetLocation()) << c.text;
    EXPECT_NE(std::string::npos, exc.GetMessage().find(c.place)) << c.text << ": " << exc.what();
  }
}

TEST(JsonToThreeVectorTest, ReadsNumericMembersXYZ) {
  const CLHEP::Hep3Vector vector = JsonWrapper::JsonToThreeVector(
      JsonWrapper::StringToJson(R"({"x": 1, "y": -2.5, "z": 3e2, "w": "ignored"})"));
  EXPECT_EQ(CLHEP::Hep3Vector(1., -2.5, 300.), vector);
}

TEST(JsonToThreeVectorTest, RefusesAnythingElseNamingWhatIsWrong) {
  struct Case {
    const char* text;
    const char* fragment;
  } cases[] = {
      {"null", "not an object"},
      {"[1, 2, 3]", "not an object"},
      {R"("x")", "not an object"},
      {R"({"x": 1, "y": 2})", "\"z\""},
      {R"({"y": 2, "z": 3})", "\"x\""},
      {R"({"x": 1, "y": "2", "z": 3})", "\"y\" is not a number"},
      {R"({"x": 1, "y": 2, "z": true})", "\"z\" is not a number"},
      {R"({"x": 1, "y": 2, "z": null})", "\"z\" is not a number"},
  };
  for (const Case& c : cases) {
    const Json::Value value = JsonWrapper::StringToJson(c.text);
    const Exception exc = thrown_by([&] { JsonWrapper::JsonToThreeVector(value); });
    EXPECT_EQ("JsonWrapper::JsonToThreeVector", exc.GetLocation()) << c.text;
    EXPECT_NE(std::string::npos, exc.GetMessage().find(c.fragment)) << c.text << ": " << exc.what();
  }
}

}  // namespace
}  // namespace NEBU
