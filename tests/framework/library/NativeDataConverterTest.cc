/*
 * Checks the converters between the native data classes and JSON documents against literal JSON
 * text. make_data and kSpillDocument describe the same spill, once as objects and once as text:
 * convert_data must turn the first into the second, and read must turn the second into objects
 * that convert back to it. Further tests cover absent members, null input and documents of the
 * wrong layout, where the text of the exception is checked too. Conversion results are heap
 * objects, which the helpers wrap in unique_ptr at once.
 */
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "framework/converter/NullInputException.hh"
#include "framework/library/CppJsonJobFooterConverter.hh"
#include "framework/library/CppJsonJobHeaderConverter.hh"
#include "framework/library/CppJsonRunFooterConverter.hh"
#include "framework/library/CppJsonRunHeaderConverter.hh"
#include "framework/library/CppJsonSpillConverter.hh"
#include "framework/library/Exception.hh"
#include "framework/library/JsonCppSpillConverter.hh"
#include "framework/library/JsonWrapper.hh"

namespace NEBU {
namespace {

// Only the cell and the energy vary. Time, momentum and position are fixed here and repeated in
// kSpillDocument, so a change must be made in both places.
KLHit make_hit(int cell, double energy) {
  KLHit hit;
  hit.cell = cell;
  hit.energy_deposited = energy;
  hit.time = 1.5;
  hit.momentum = CLHEP::Hep3Vector(0.5, 1.0, 200.0);
  hit.position = CLHEP::Hep3Vector(-10.0, 30.0, 0.25);
  return hit;
}

// Two events, the first with two hits and the second with none, so that an empty hit list is
// converted as well. The second hit has a negative cell and zero energy, values that must not be
// taken for absent ones.
Data make_data() {
  MCEvent first;
  first.kl_hits = {make_hit(3, 2.0), make_hit(-1, 0.0)};
  auto spill = std::make_unique<Spill>();
  spill->SetRunNumber(7);
  spill->SetSpillNumber(2);
  spill->SetDaqEventType("physics_event");
  spill->SetMCEvents({first, MCEvent()});
  Data data;
  // release gives up the unique_ptr's ownership, so the spill is not deleted when this function
  // returns.
  data.SetSpill(spill.release());
  return data;
}

// Real members are spelt with a point even when whole, such as -10.0, because they have to parse
// as reals to equal what the converter writes.
const char* const kSpillDocument = R"({
  "run_number": 7, "spill_number": 2, "daq_event_type": "physics_event",
  "mc_events": [
    {"kl_hits": [
      {"channel_id": {"cell": 3}, "energy_deposited": 2.0, "time": 1.5,
       "momentum": {"x": 0.5, "y": 1.0, "z": 200.0},
       "position": {"x": -10.0, "y": 30.0, "z": 0.25}},
      {"channel_id": {"cell": -1}, "energy_deposited": 0.0, "time": 1.5,
       "momentum": {"x": 0.5, "y": 1.0, "z": 200.0},
       "position": {"x": -10.0, "y": 30.0, "z": 0.25}}]},
    {"kl_hits": []}]
})";

// The value is copied out before the temporary unique_ptr deletes the converter's result at the
// end of the statement.
Json::Value convert_data(const Data& data) {
  return *std::unique_ptr<Json::Value>(CppJsonSpillConverter().convert(&data));
}

// Json::Value compares types as well: 2.0 written as an int would differ.
TEST(CppJsonSpillConverterTest, WritesTheSpillAtTheDocumentPathsOfTheDigitizer) {
  EXPECT_EQ(JsonWrapper::StringToJson(kSpillDocument), convert_data(make_data()));
}

TEST(CppJsonSpillConverterTest, AnEmptySpillAndNoSpillGiveJustTheNumbers) {
  const Json::Value numbers = JsonWrapper::StringToJson(R"({"run_number": 0, "spill_number": 0})");
  // Data without a spill and Data with an untouched one give the same document: both numbers as 0,
  // and neither "daq_event_type" nor "mc_events".
  EXPECT_EQ(numbers, convert_data(Data()));
  Data empty;
  empty.SetSpill(new Spill());
  EXPECT_EQ(numbers, convert_data(empty));

  // An event list that was set but is empty differs from one never set: it is written as an empty
  // array instead of being left out.
  Data no_events;
  no_events.SetSpill(new Spill());
  no_events.GetSpill()->SetMCEvents({});
  EXPECT_EQ(JsonWrapper::StringToJson(R"({"run_number": 0, "spill_number": 0, "mc_events": []})"),
            convert_data(no_events));
}

TEST(CppJsonHeaderConvertersTest, WriteTheirOneMember) {
  JobHeaderData job_header;
  job_header.SetStartTime(12.5);
  JobFooterData job_footer;
  job_footer.SetEndTime(99.0);
  RunHeaderData run_header;
  run_header.SetRunNumber(1234);
  RunFooterData run_footer;
  run_footer.SetRunNumber(-5);
  // A generic lambda, since the four converters and their inputs have different types.
  const auto converted = [](auto converter, const auto& input) {
    return *std::unique_ptr<Json::Value>(converter.convert(&input));
  };
  EXPECT_EQ(JsonWrapper::StringToJson(R"({"start_time": 12.5})"),
            converted(CppJsonJobHeaderConverter(), job_header));
  EXPECT_EQ(JsonWrapper::StringToJson(R"({"end_time": 99.0})"),
            converted(CppJsonJobFooterConverter(), job_footer));
  EXPECT_EQ(JsonWrapper::StringToJson(R"({"run_number": 1234})"),
            converted(CppJsonRunHeaderConverter(), run_header));
  EXPECT_EQ(JsonWrapper::StringToJson(R"({"run_number": -5})"),
            converted(CppJsonRunFooterConverter(), run_footer));
}

// Returns a plain sentence when nothing is thrown, so the caller's comparison fails with readable
// text. An exception of another type passes through and fails the test.
template <typename Converter>
std::string null_input_text() {
  try {
    Converter().convert(nullptr);
  } catch (const NullInputException& exc) {
    return exc.what();
  }
  return "no NullInputException";
}

TEST(NativeConvertersTest, NameThemselvesForANullInput) {
  EXPECT_EQ("The input to 'CppJsonSpillConverter' was a null pointer",
            null_input_text<CppJsonSpillConverter>());
  // Both job converters report the name CppJsonConverter, whereas the other converters tested here
  // report their own class names.
  EXPECT_EQ("The input to 'CppJsonConverter' was a null pointer",
            null_input_text<CppJsonJobHeaderConverter>());
  EXPECT_EQ("The input to 'CppJsonConverter' was a null pointer",
            null_input_text<CppJsonJobFooterConverter>());
  EXPECT_EQ("The input to 'CppJsonRunHeaderConverter' was a null pointer",
            null_input_text<CppJsonRunHeaderConverter>());
  EXPECT_EQ("The input to 'CppJsonRunFooterConverter' was a null pointer",
            null_input_text<CppJsonRunFooterConverter>());
  EXPECT_EQ("The input to 'JsonCppSpillConverter' was a null pointer",
            null_input_text<JsonCppSpillConverter>());
}

// The document is a local that lives until convert has returned; the caller owns the Data that
// comes back.
std::unique_ptr<Data> read(const std::string& text) {
  const Json::Value document = JsonWrapper::StringToJson(text);
  return std::unique_ptr<Data>(JsonCppSpillConverter().convert(&document));
}

TEST(JsonCppSpillConverterTest, ReadsBackWhatTheSpillConverterWrites) {
  const std::unique_ptr<Data> data = read(kSpillDocument);
  ASSERT_NE(nullptr, data->GetSpill());
  const Spill& spill = *data->GetSpill();
  EXPECT_EQ(7, spill.GetRunNumber());
  EXPECT_EQ(2, spill.GetSpillNumber());
  EXPECT_EQ("physics_event", spill.GetDaqEventType());
  ASSERT_NE(nullptr, spill.GetMCEvents());
  ASSERT_EQ(2u, spill.GetMCEvents()->size());
  const KLHit& hit = (*spill.GetMCEvents())[0].kl_hits[1];
  EXPECT_EQ(-1, hit.cell);
  EXPECT_EQ(CLHEP::Hep3Vector(-10.0, 30.0, 0.25), hit.position);
  EXPECT_EQ(CLHEP::Hep3Vector(0.5, 1.0, 200.0), hit.momentum);
  // Converting back and comparing whole documents covers the members not checked singly above,
  // such as time and energy.
  EXPECT_EQ(JsonWrapper::StringToJson(kSpillDocument), convert_data(*data));
}

TEST(JsonCppSpillConverterTest, LeavesOutWhatTheDocumentLeavesOut) {
  const std::unique_ptr<Data> data =
      read(R"({"spill_number": 3, "recon_events": [], "mc_events": [{}]})");
  // An unknown member such as "recon_events" is passed over, an absent number reads as 0, and an
  // event without "kl_hits" comes back with an empty list.
  ASSERT_NE(nullptr, data->GetSpill());
  EXPECT_EQ(0, data->GetSpill()->GetRunNumber());
  EXPECT_EQ("", data->GetSpill()->GetDaqEventType());
  EXPECT_EQ(JsonWrapper::StringToJson(
                R"({"run_number": 0, "spill_number": 3, "mc_events": [{"kl_hits": []}]})"),
            convert_data(*data));
  // Even an empty object gives a spill, but its event list stays null because the document has no
  // "mc_events".
  EXPECT_EQ(nullptr, read("{}")->GetSpill()->GetMCEvents());
}

TEST(JsonCppSpillConverterTest, RefusesDocumentsOfAnotherLayoutSayingWhere) {
  // The inside of a hit that lacks just its position. The cases open the brace before it and then
  // either close it at once, giving 'has no "position"', or append a position with two
  // coordinates, giving "is not a three vector".
  const std::string hit =
      R"("channel_id": {"cell": 1}, "energy_deposited": 1, "time": 0,
         "momentum": {"x": 0, "y": 0, "z": 0})";
  // The fragment is the part of the message that names the place and the complaint. In the last
  // case "time" is a string, yet the missing "energy_deposited" is what must be reported, which
  // fixes the order in which members are examined.
  struct Case {
    std::string text;
    std::string fragment;
  } cases[] = {
      {"[]", "the document is not an object"},
      {R"({"run_number": "7"})", "\"run_number\" is not an integer"},
      {R"({"spill_number": 1.5})", "\"spill_number\" is not an integer"},
      {R"({"daq_event_type": 1})", "\"daq_event_type\" is not a string"},
      {R"({"mc_events": {}})", "\"mc_events\" is not an array"},
      {R"({"mc_events": [{}, 3]})", "\"mc_events\"[1] is not an object"},
      {R"({"mc_events": [{"kl_hits": {}}]})", "\"mc_events\"[0][\"kl_hits\"] is not an array"},
      {R"({"mc_events": [{"kl_hits": [{)" + hit + "}]}]}",
       "\"mc_events\"[0][\"kl_hits\"][0] has no \"position\""},
      {R"({"mc_events": [{"kl_hits": [{)" + hit + R"(, "position": {"x": 1, "y": 2}}]}]})",
       "[\"kl_hits\"][0][\"position\"] is not a three vector"},
      {R"({"mc_events": [{"kl_hits": [{"channel_id": {}}]}]})", "[\"channel_id\"] has no \"cell\""},
      {R"({"mc_events": [{"kl_hits": [{"channel_id": {"cell": 1}, "time": "t"}]}]})",
       "has no \"energy_deposited\""},
  };
  for (const Case& c : cases) {
    try {
      read(c.text);
      // ADD_FAILURE does not return, so the remaining cases still run.
      ADD_FAILURE() << c.text << ": no exception";
    } catch (const Exception& exc) {
      EXPECT_EQ("JsonCppSpillConverter::_convert", exc.GetLocation());
      EXPECT_NE(std::string::npos, exc.GetMessage().find(c.fragment))
          << c.text << ": " << exc.GetMessage();
    }
  }
}

}  // namespace
}  // namespace NEBU
