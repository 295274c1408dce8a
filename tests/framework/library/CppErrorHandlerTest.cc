/*
 * Feeds documents and a standard exception to CppErrorHandler and compares the document it returns
 * with the one expected. Both are compared as parsed values, so spacing and member order in the
 * literals do not matter.
 */
#include "framework/library/CppErrorHandler.hh"

#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "framework/library/JsonWrapper.hh"

namespace NEBU {
namespace {

// The exception's text is fixed, and the expected documents below repeat it word for word; change
// them together.
Json::Value record(const std::string& document, const std::string& class_name = "Ardonel") {
  std::runtime_error exc("No time in hit at Ardonel::make_kl_digits");
  return CppErrorHandler::getInstance()->HandleStdExc(JsonWrapper::StringToJson(document), exc,
                                                      class_name);
}

TEST(CppErrorHandlerTest, IsOneInstance) {
  EXPECT_NE(nullptr, CppErrorHandler::getInstance());
  EXPECT_EQ(CppErrorHandler::getInstance(), CppErrorHandler::getInstance());
}

TEST(CppErrorHandlerTest, AppendsWhatToTheClassEntriesAndKeepsEverythingElse) {
  const Json::Value result =
      record(R"({"run_number": 4, "errors": {"Other": ["o"], "Ardonel": ["first"]}})");
  EXPECT_EQ(JsonWrapper::StringToJson(
                R"({"run_number": 4, "errors": {"Other": ["o"],
                    "Ardonel": ["first", "No time in hit at Ardonel::make_kl_digits"]}})"),
            result);
}

// A document that is not an object moves under "document", and an "errors" that is not an object
// moves under "errors" inside the new one, while nulls are dropped. In the last case both steps
// meet: 7 first becomes the entry of the class named "errors", and then, not being an array, the
// first item of its list: [7, what].
TEST(CppErrorHandlerTest, RecordsIntoEveryKindOfDocumentWithoutLosingAnything) {
  const std::string what = R"("No time in hit at Ardonel::make_kl_digits")";
  struct Case {
    const char* description;
    std::string document;
    std::string class_name;
    std::string expected;
  } cases[] = {
      {"null document", "null", "Ardonel", R"({"errors": {"Ardonel": [)" + what + "]}}"},
      {"empty object", "{}", "Ardonel", R"({"errors": {"Ardonel": [)" + what + "]}}"},
      {"document an array", "[1, 2]", "Ardonel",
       R"({"document": [1, 2], "errors": {"Ardonel": [)" + what + "]}}"},
      {"document a string", R"("spill")", "Ardonel",
       R"({"document": "spill", "errors": {"Ardonel": [)" + what + "]}}"},
      {"errors not an object", R"({"errors": "old"})", "Ardonel",
       R"({"errors": {"errors": "old", "Ardonel": [)" + what + "]}}"},
      {"errors null", R"({"errors": null})", "Ardonel",
       R"({"errors": {"Ardonel": [)" + what + "]}}"},
      {"entries not an array", R"({"errors": {"Ardonel": {"a": 1}}})", "Ardonel",
       R"({"errors": {"Ardonel": [{"a": 1}, )" + what + "]}}"},
      {"entries null", R"({"errors": {"Ardonel": null}})", "Ardonel",
       R"({"errors": {"Ardonel": [)" + what + "]}}"},
      {"class named errors, errors a number", R"({"errors": 7})", "errors",
       R"({"errors": {"errors": [7, )" + what + "]}}"},
  };
  // The description is printed on failure, as the cases share one line of code.
  for (const Case& c : cases)
    EXPECT_EQ(JsonWrapper::StringToJson(c.expected), record(c.document, c.class_name))
        << c.description;
}

}  // namespace
}  // namespace NEBU
