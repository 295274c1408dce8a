/*
 * Checks what SpillSummary makes of a JSON document: counts of events, hits and digits, and one
 * message for each recorded error. Three tests parse JSON text and two build the value in code,
 * then hand it to the constructor; after that the summary is only read. Parts of an unexpected
 * shape must be passed over without an exception.
 */
#include "framework/library/SpillSummary.hh"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/json.h>

namespace NEBU {
namespace {

using Messages = std::vector<std::string>;

// A parse failure marks the test as failed but does not stop it, since EXPECT_TRUE is not fatal;
// the caller still gets a value.
Json::Value parsed(const std::string& text) {
  Json::CharReaderBuilder builder;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value document;
  std::string errors;
  EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &document, &errors))
      << errors << " in " << text;
  return document;
}

struct Counts {
  std::size_t events, kl_hits, kl_digits;
};

void expect_counts(const Counts& expected, const SpillSummary& summary) {
  EXPECT_EQ(expected.events, summary.events());
  EXPECT_EQ(expected.kl_hits, summary.kl_hits());
  EXPECT_EQ(expected.kl_digits, summary.kl_digits());
}

TEST(SpillSummaryTest, CountsEventsHitsAndDigitsOfASpill) {
  const SpillSummary summary(parsed(R"({
    "mc_events": [{"kl_hits": [{}, {}, {}]}, {"tof_hits": [{}]}, {"kl_hits": [{}, {}]}],
    "recon_events": [{"kl_event": {"kl_digits": {"kl": [{}, {}, {}, {}]}}},
                     {"kl_event": {"kl_digits": {"kl": []}}},
                     {"kl_event": {"kl_digits": {"kl": [{}]}}}]})"));
  expect_counts({3, 5, 5}, summary);
  EXPECT_EQ(Messages(), summary.errors());
}

TEST(SpillSummaryTest, SkipsEveryPartOfAnotherShape) {
  // Containers are checked for type, their entries are not: the six-entry "mc_events" gives 6
  // events though four entries are no objects, and "kl_hits": [1, 2] adds 2, while an object in
  // place of that array adds 0.
  const struct {
    const char* text;
    Counts counts;
  } cases[] = {
      {"null", {0, 0, 0}},
      {"[{\"mc_events\": [{}]}]", {0, 0, 0}},
      {"\"mc_events\"", {0, 0, 0}},
      {"7.5", {0, 0, 0}},
      {"{}", {0, 0, 0}},
      {R"({"mc_events": {"kl_hits": [{}]}, "recon_events": "none"})", {0, 0, 0}},
      {R"({"mc_events": [1, "x", null, [], {"kl_hits": {"a": 1}}, {"kl_hits": [1, 2]}]})",
       {6, 2, 0}},
      {R"({"mc_events": [{"kl_hits": "three"}, {"kl_hits": null}, {"kl_hits": [[]]}]})", {3, 1, 0}},
      {R"({"recon_events": [3, null, {"kl_event": []}, {"kl_event": {"kl_digits": []}},
                            {"kl_event": {"kl_digits": {"kl": {"0": {}}}}},
                            {"kl_event": {"kl_digits": {"kl": "digits"}}},
                            {"kl_event": {"kl_digits": {"kl": [1, 2]}}}]})",
       {0, 0, 2}},
      {R"({"errors": ["Ardonel: lost"], "mc_events": []})", {0, 0, 0}},
      {R"({"errors": "lost"})", {0, 0, 0}},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.text);
    const SpillSummary summary(parsed(entry.text));
    expect_counts(entry.counts, summary);
    EXPECT_EQ(Messages(), summary.errors());
  }
}

TEST(SpillSummaryTest, CountsASparseArrayToItsSize) {
  Json::Value document;
  // Writing index 4 gives a size of 5 and index 2 a size of 3, though each array stores a single
  // element.
  document["mc_events"][4]["kl_hits"][2] = 1;
  const SpillSummary summary(document);
  expect_counts({5, 3, 0}, summary);
}

TEST(SpillSummaryTest, WritesEachRecordedFailureAsNameAndMessage) {
  const SpillSummary summary(parsed(R"({"errors": {
    "Ardonel": ["Missing MC branch", "bad \"hit\"\n"],
    "Empty": [],
    "Number": 3,
    "Other": [1, {"x": "\u00e9", "a": -0.0}, null, ["n"], 2.5],
    "Scalar": "text",
    "": ["no name"]}})"));
  // Names follow jsoncpp's sorted member order, so the empty name leads. "Empty" yields nothing; a
  // string inside an array is written bare, but one directly under its name keeps its JSON quotes.
  const Messages expected = {": no name",
                             "Ardonel: Missing MC branch",
                             "Ardonel: bad \"hit\"\n",
                             "Number: 3",
                             "Other: 1",
                             "Other: {\"a\":-0.0,\"x\":\"\\u00e9\"}",
                             "Other: null",
                             "Other: [\"n\"]",
                             "Other: 2.5",
                             "Scalar: \"text\""};
  EXPECT_EQ(expected, summary.errors());
}

TEST(SpillSummaryTest, KeepsTheBytesOfNamesAndMessages) {
  Json::Value document;
  // The lengths 9 and 13 include the embedded NUL, where a constructor given only the pointer
  // would stop.
  const std::string name("Mod\0ule \xff", 9);
  const std::string message("bad\0byte \xc3\xa9 \xc3", 13);
  document["errors"][name][0] = Json::Value(message.data(), message.data() + message.size());
  // An index the array lacks reads as null, as in the document's text.
  document["errors"][name][2] = "third";
  const SpillSummary summary(document);
  const Messages expected = {name + ": " + message, name + ": null", name + ": third"};
  EXPECT_EQ(expected, summary.errors());
}

}  // namespace
}  // namespace NEBU
