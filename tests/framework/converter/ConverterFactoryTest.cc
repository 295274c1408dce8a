// The factory table: which converter each pair gets, and the name that its
// refusal of a null input carries.
#include "framework/library/interpreter/PythonHeaders.hh"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/json.h>

#include "framework/converter/ConverterFactory.hh"
#include "framework/library/Exception.hh"

namespace NEBU {
namespace {

// Checks ConverterFactory from two sides: the dynamic type of the converter it makes for a pair,
// and what its convert returns or throws. row() gathers both facts for one input type, with
// Json::Value as the fixed output, and the table test compares the rows once they are all built.
// The other tests send real input through convert, take ownership of the raw pointer that comes
// back, and check that a converter's exception reaches the caller with its text or location
// intact.
struct Row {
  std::string pair;
  bool expected_converter;
  std::string null_input_text;
  std::string expected_name;
};

// What the factory does for one pair: the converter it makes, and the text of
// a conversion of a null input.
template <typename In, typename Expected>
Row row(const std::string& pair, const std::string& expected_name) {
  const ConverterFactory factory;
  const std::unique_ptr<IConverter<In, Json::Value>> converter(
      factory.getConverter<In, Json::Value>());
  std::string text = "no exception";
  try {
    // Should the call return, delete frees the result and the text stays "no exception", which the
    // table test then reports as a mismatch. An exception of another type is not caught here and
    // fails the test.
    delete factory.convert<In, Json::Value>(nullptr);
  } catch (const NullInputException& exc) {
    text = exc.what();
  }
  // The cast also yields null for a null converter, so false covers both no converter and one of
  // the wrong type.
  return Row{pair, dynamic_cast<Expected*>(converter.get()) != nullptr, text, expected_name};
}

TEST(ConverterFactoryTest, EachPairGetsItsConverterAndItsName) {
  // The quoted name is the one expected in the exception, which need not be the class: both job
  // rows expect "CppJsonConverter". The ImageData row shows that a null input is reported as null
  // even where every conversion is refused.
  const std::vector<Row> rows = {
      row<std::string, StringJsonConverter>("string", "StringJsonConverter"),
      row<Json::Value, JsonJsonConverter>("Json::Value", "JsonJsonConverter"),
      row<PyObject, PyDictJsonConverter>("PyObject", "PyDictJsonConverter"),
      row<Data, CppJsonSpillConverter>("Data", "CppJsonSpillConverter"),
      row<JobHeaderData, CppJsonJobHeaderConverter>("JobHeaderData", "CppJsonConverter"),
      row<JobFooterData, CppJsonJobFooterConverter>("JobFooterData", "CppJsonConverter"),
      row<RunHeaderData, CppJsonRunHeaderConverter>("RunHeaderData", "CppJsonRunHeaderConverter"),
      row<RunFooterData, CppJsonRunFooterConverter>("RunFooterData", "CppJsonRunFooterConverter"),
      row<ImageData, DisallowedConverter<ImageData, Json::Value>>("ImageData",
                                                                  "DisallowedConverter"),
  };
  for (const Row& r : rows) {
    EXPECT_TRUE(r.expected_converter) << r.pair;
    EXPECT_EQ(r.null_input_text, "The input to '" + r.expected_name + "' was a null pointer")
        << r.pair;
  }
}

TEST(ConverterFactoryTest, ConvertsThroughTheConverterAndHandsOverTheResult) {
  const ConverterFactory factory;
  std::string text = R"({"run_number": 4, "spill_number": 9})";
  const std::unique_ptr<Json::Value> parsed(factory.convert<std::string, Json::Value>(&text));
  EXPECT_EQ((*parsed)["spill_number"].asInt(), 9);

  const std::unique_ptr<Json::Value> copy(factory.convert<Json::Value, Json::Value>(parsed.get()));
  EXPECT_EQ(*copy, *parsed);
  // Each unique_ptr deletes its document, so a factory that handed back its input would have it
  // freed twice.
  EXPECT_NE(copy.get(), parsed.get());

  RunHeaderData header;
  header.SetRunNumber(12);
  const std::unique_ptr<Json::Value> header_document(
      factory.convert<RunHeaderData, Json::Value>(&header));
  EXPECT_EQ((*header_document)["run_number"].asInt(), 12);
}

TEST(ConverterFactoryTest, RefusalsPassThroughUnchanged) {
  const ConverterFactory factory;
  ImageData image;
  try {
    delete factory.convert<ImageData, Json::Value>(&image);
    ADD_FAILURE() << "an image was converted";
  } catch (const Exception& exc) {
    // what() joins the message and the location with " at ".
    EXPECT_STREQ(exc.what(),
                 "Attempt to make disallowed conversion between types at "
                 "DisallowedConverter::convert");
  }
  // The text ends after the colon, with neither a value nor a closing brace.
  std::string bad = "{\"unterminated\": ";
  try {
    delete factory.convert<std::string, Json::Value>(&bad);
    ADD_FAILURE() << "bad text was parsed";
  } catch (const Exception& exc) {
    EXPECT_EQ(exc.GetLocation(), "JsonWrapper::StringToJson");
  }
}

TEST(ConverterFactoryTest, PairsWithoutAConverterOfTheirOwnAreRefused) {
  const ConverterFactory factory;
  // An unsupported pair still yields a converter object rather than null; the refusal comes when
  // it is asked to convert.
  const std::unique_ptr<IConverter<Json::Value, std::string>> converter(
      factory.getConverter<Json::Value, std::string>());
  EXPECT_NE((dynamic_cast<DisallowedConverter<Json::Value, std::string>*>(converter.get())),
            nullptr);
  Json::Value value;
  // The extra parentheses keep the comma between the template arguments from splitting the macro's
  // argument.
  EXPECT_THROW((delete factory.convert<Json::Value, std::string>(&value)), Exception);
}

}  // namespace
}  // namespace NEBU
