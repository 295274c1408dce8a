/*
 * Checks the JSON text reader and the conversion to a three-vector, both for what they accept and
 * for what they refuse. Refusals are caught by thrown_by, and the tests then look at the location
 * and message of the Exception. Texts with faults are paired with the line and column the message
 * has to name.
 */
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
  // ADD_FAILURE lets the test go on, so something has to be returned. The empty message and
  // location then fail the caller's checks as well.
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
  // Columns count from 1 and name the character at fault: in {"a": } the closing brace is the
  // seventh. Text after a complete document is refused at its first character that is not white
  // space.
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

TEST(StringToJsonTest, RefusesTextHoldingANulWhereverItStands) {
  using namespace std::string_literals;
  struct Case {
    const char* name;
    std::string text;
    const char* place;
  } cases[] = {
      {"after the document", "{\"mc_events\": []}\0garbage"s, "Line 1, Column 18"},
      {"at the end", "{\"a\": 1}\0"s, "Line 1, Column 9"},
      {"inside a string", "{\"a\": \"x\0y\"}"s, "Line 1, Column 9"},
      {"at the start", "\0{}"s, "Line 1, Column 1"},
      {"after line breaks of each kind", "{\r\n\"a\":\r1,\n\"b\": \0}"s, "Line 4, Column 6"},
  };
  for (const Case& c : cases) {
    const Exception exc = thrown_by([&] { JsonWrapper::StringToJson(c.text); });
    EXPECT_EQ("JsonWrapper::StringToJson", exc.GetLocation()) << c.name;
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(0u, exc.GetMessage().rfind("Failed to parse JSON text: ", 0)) << c.name;
    EXPECT_NE(std::string::npos, exc.GetMessage().find(c.place)) << c.name << ": " << exc.what();
    EXPECT_NE(std::string::npos, exc.GetMessage().find("NUL")) << c.name << ": " << exc.what();
  }
  // The parser places a fault of its own there alike.
  const Exception parser_fault =
      thrown_by([] { JsonWrapper::StringToJson("{\r\n\"a\":\r1,\n\"b\": #}"); });
  EXPECT_NE(std::string::npos, parser_fault.GetMessage().find("Line 4, Column 6"))
      << parser_fault.what();
}

TEST(StringToJsonTest, NestingBeyondAThousandLevelsIsRefusedAsText) {
  const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  Json::Value value = JsonWrapper::StringToJson(nested(1000));
  int depth = 0;
  // The pointer is to const, so indexing the innermost empty array yields a null value instead of
  // adding an element. That null ends the loop after the last array has been counted.
  for (const Json::Value* inner = &value; inner->isArray(); inner = &(*inner)[0]) ++depth;
  EXPECT_EQ(1000, depth);

  std::string objects;
  // Each opening adds one object, so the 1 sits inside 1001 of them, one level past the limit.
  for (int level = 0; level < 1001; ++level) objects += "{\"a\": ";
  objects += "1" + std::string(1001, '}');
  for (const std::string& text : {nested(1001), nested(5000), objects}) {
    const Exception exc = thrown_by([&] { JsonWrapper::StringToJson(text); });
    EXPECT_EQ("JsonWrapper::StringToJson", exc.GetLocation());
    EXPECT_EQ(
        "Failed to parse JSON text: Exceeded stackLimit in readValue(). Arrays and objects "
        "nest deeper than 1000 levels.",
        exc.GetMessage());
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
    // Parsed outside the lambda, so that the Exception examined comes from the conversion and not
    // from the parser.
    const Json::Value value = JsonWrapper::StringToJson(c.text);
    const Exception exc = thrown_by([&] { JsonWrapper::JsonToThreeVector(value); });
    EXPECT_EQ("JsonWrapper::JsonToThreeVector", exc.GetLocation()) << c.text;
    EXPECT_NE(std::string::npos, exc.GetMessage().find(c.fragment)) << c.text << ": " << exc.what();
  }
}

}  // namespace
}  // namespace NEBU
