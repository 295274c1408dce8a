// The converters of their own, outside the factory: deep copy, parsing,
// refusal, and the converter exceptions' texts.
#include "framework/library/interpreter/PythonHeaders.hh"

#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <json/json.h>

#include "framework/converter/DisallowedConverter.hh"
#include "framework/converter/JsonJsonConverter.hh"
#include "framework/converter/NEBUExceptionBase.hh"
#include "framework/converter/NullInputException.hh"
#include "framework/converter/StringJsonConverter.hh"
#include "framework/library/Exception.hh"
#include "framework/library/ImageData.hh"
#include "framework/library/JsonWrapper.hh"

namespace NEBU {
namespace {

// Exercises the converters and their exceptions directly, with no factory between. The exception
// tests fix the exact texts and how long the pointer from what() stays good. The converter tests
// then cover a copy that shares nothing with its input, parsing that agrees with
// JsonWrapper::StringToJson and lets its exception through, and a converter that refuses whatever
// it is given. Results come back as raw pointers that the caller must delete, hence the unique_ptr
// or delete around the calls.
TEST(NEBUExceptionBaseTest, NamesTheConverterEvenWhenTheNameIsEmpty) {
  EXPECT_STREQ(NEBUExceptionBase("JsonJsonConverter").what(),
               "A NEBUException was thrown by 'JsonJsonConverter'");
  EXPECT_STREQ(NEBUExceptionBase("").what(), "A NEBUException was thrown by ''");
  EXPECT_STREQ(NullInputException("StringJsonConverter").what(),
               "The input to 'StringJsonConverter' was a null pointer");
  EXPECT_STREQ(NullInputException("").what(), "The input to '' was a null pointer");
}

TEST(NEBUExceptionBaseTest, TextStaysValidAcrossCallsAndCopies) {
  const NullInputException original("JsonJsonConverter");
  // Both pointers are kept before either is read, so a text rebuilt by the second call in a way
  // that frees the first would show up here.
  const char* first = original.what();
  const char* second = original.what();
  // The first text must survive the second call.
  EXPECT_STREQ(first, "The input to 'JsonJsonConverter' was a null pointer");
  // Compares the characters and not the addresses, so the two calls may return different buffers.
  EXPECT_STREQ(second, first);
  const NullInputException copy(original);  // NOLINT(performance-unnecessary-copy-initialization)
  EXPECT_STREQ(copy.what(), first);
  // Reading through the base class shows that what() overrides the standard one, which handlers
  // for std::exception rely on.
  const std::exception& as_standard = original;
  EXPECT_STREQ(as_standard.what(), first);
}

TEST(JsonJsonConverterTest, MakesAnIndependentDeepCopy) {
  Json::Value input = JsonWrapper::StringToJson(
      R"({"mc_events": [{"kl_hits": [{"cell": 3, "position": {"x": 1.5}}]}], "run": 7})");
  // A snapshot to compare with later, since both the copy and the input are changed below.
  const Json::Value before = input;
  const JsonJsonConverter converter;
  const std::unique_ptr<Json::Value> copy(converter.convert(&input));
  // Fatal, because the edits below prove nothing if both names lead to one document.
  ASSERT_NE(copy.get(), &input);
  EXPECT_EQ(*copy, input);

  (*copy)["mc_events"][0]["kl_hits"][0]["cell"] = 4;
  (*copy)["mc_events"].append(Json::Value());
  // The edits go both ways: nested values change in the copy, and the top-level run changes in the
  // input. The input must keep its old mc_events, and the copy must keep run at 7 while the input
  // has 8.
  input["run"] = 8;
  EXPECT_EQ(input["mc_events"], before["mc_events"]);
  EXPECT_EQ((*copy)["run"].asInt(), 7);
}

TEST(JsonJsonConverterTest, CallOperatorAndConvertAgree) {
  const Json::Value input = JsonWrapper::StringToJson(R"([1, "two", null])");
  const JsonJsonConverter converter;
  const std::unique_ptr<Json::Value> by_call(converter(&input));
  const std::unique_ptr<Json::Value> by_convert(converter.convert(&input));
  EXPECT_EQ(*by_call, *by_convert);
  // Null is refused on both routes, so neither entry point skips the check.
  EXPECT_THROW(converter(nullptr), NullInputException);
  EXPECT_THROW(converter.convert(nullptr), NullInputException);
}

TEST(StringJsonConverterTest, ParsesTextAndPassesTheParserFailureOn) {
  const StringJsonConverter converter;
  const std::string text = R"({"spill_number": 2, "flags": [true, false]})";
  const std::unique_ptr<Json::Value> value(converter.convert(&text));
  EXPECT_EQ(*value, JsonWrapper::StringToJson(text));

  // A NUL is no end of the text.
  const std::string nul_then_garbage("{\"a\": 1}\0 x", 11);
  // The last text has an explicit length of 11: eight characters of valid JSON, the NUL, a space
  // and an x. Built from a plain C string it would stop at the NUL and parse. The others are an
  // unclosed object, an empty text, trailing garbage and a bare word.
  for (const std::string& bad : {std::string("{"), std::string(), std::string("{\"a\": 1} x"),
                                 std::string("not json"), nul_then_garbage}) {
    try {
      delete converter.convert(&bad);
      // Not fatal, so the remaining texts are still tried after one is wrongly accepted.
      ADD_FAILURE() << "accepted: " << bad;
    } catch (const Exception& exc) {
      EXPECT_EQ(exc.GetLocation(), "JsonWrapper::StringToJson") << bad;
    }
  }
}

TEST(DisallowedConverterTest, RefusesEveryInputWithoutLookingAtIt) {
  const DisallowedConverter<ImageData, Json::Value> converter;
  const ImageData image;
  try {
    delete converter.convert(&image);
    ADD_FAILURE() << "an image was converted";
  } catch (const Exception& exc) {
    EXPECT_EQ(exc.GetMessage(), "Attempt to make disallowed conversion between types");
    EXPECT_EQ(exc.GetLocation(), "DisallowedConverter::convert");
    EXPECT_EQ(exc.GetErrorLevel(), Exception::recoverable);
  }
  try {
    // Null gets its own exception ahead of the general refusal, and through the call operator as
    // well.
    delete converter(nullptr);
    ADD_FAILURE() << "a null image was converted";
  } catch (const NullInputException& exc) {
    EXPECT_STREQ(exc.what(), "The input to 'DisallowedConverter' was a null pointer");
  }
  // A second pair of types shows that the refusal does not depend on images or JSON.
  const DisallowedConverter<int, std::string> other;
  const int number = 1;
  EXPECT_THROW(delete other(&number), Exception);
}

}  // namespace
}  // namespace NEBU
