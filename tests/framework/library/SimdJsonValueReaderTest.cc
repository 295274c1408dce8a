/*
 * Holds SimdJsonValueReader to jsoncpp: the reader must either build exactly jsoncpp's document or
 * return false and leave its output alone, so that jsoncpp can read the text instead.
 * check_reading compares the two for one text, puts JsonWrapper::StringToJson to the same test,
 * and reports the route taken; check_cases runs it over a table of texts with expected routes.
 * Tables cover numbers, strings, duplicate keys, trailing text and nesting, while SpillText and
 * random reals supply bulk input. Later tests turn to reuse of one reader, to threads, and to the
 * per-thread JsonKeyTable.
 */
#include "framework/library/SimdJsonValueReader.hh"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "JsonTextReading.hh"
#include "JsonTreeDifference.hh"
#include "framework/library/CompactJsonWriter.hh"
#include "framework/library/JsonKeyTable.hh"
#include "framework/library/JsonWrapper.hh"

namespace NEBU {
namespace {

using namespace std::string_literals;

// Taken from the wrapper so that the reader under test gets the framework's own limit. The nesting
// cases below are written out for a limit of 1000 and have to change with it.
constexpr std::size_t kDeepestNesting = JsonWrapper::kDeepestNesting;

// What jsoncpp alone makes of a text, read as the framework reads spills.
JsonTextReading jsoncpp_reading(const std::string& text) {
  // A refusal does not escape as an exception; it is recorded as parsed being false together with
  // the message, so refusals can be compared like documents.
  return JsonTextReading::of(&JsonWrapper::JsoncppToJson, text);
}

// What the framework's text converter makes of a text.
JsonTextReading framework_reading(const std::string& text) {
  return JsonTextReading::of(&JsonWrapper::StringToJson, text);
}

// fast means that read returned true and filled the document, jsoncpp that it returned false and
// the text is left to jsoncpp.
enum class Route { fast, jsoncpp };

const char* route_name(Route route) { return route == Route::fast ? "fast" : "jsoncpp"; }

// The route a text takes, and the checks of what each route must give: the
// fast route exactly jsoncpp's document; jsoncpp's route, with the fast
// reader's document left alone, exactly what jsoncpp makes of it, its error
// text included, through the framework's converter.
Route check_reading(SimdJsonValueReader& reader, const std::string& text, const std::string& name) {
  const JsonTextReading expected = jsoncpp_reading(text);
  // A marker value that no text here parses to on purpose. If the reader stored part of a document
  // before refusing, the comparison with a fresh marker below would show it.
  Json::Value fast(Json::StaticString("untouched"));
  const Route route = reader.read(text, fast) ? Route::fast : Route::jsoncpp;
  if (route == Route::fast) {
    EXPECT_TRUE(expected.parsed) << name << ": only the fast route reads it";
    // Compared with json_tree_difference and not with ==, which would let a changed sign of zero
    // through.
    EXPECT_EQ("", json_tree_difference(expected.document, fast)) << name;
  } else {
    EXPECT_EQ(Json::Value(Json::StaticString("untouched")), fast) << name;
  }
  const JsonTextReading framework = framework_reading(text);
  if (text.find('\0') != std::string::npos) {
    // jsoncpp would stop at the NUL; the converter refuses it first.
    EXPECT_FALSE(framework.parsed) << name;
    EXPECT_NE(std::string::npos, framework.message.find("NUL character")) << name;
    // Leaves before the comparisons below, because for such a text the converter is meant to
    // differ from jsoncpp.
    return route;
  }
  EXPECT_EQ(expected.parsed, framework.parsed) << name << ": " << framework.message;
  if (framework.parsed) {
    EXPECT_EQ("", json_tree_difference(expected.document, framework.document)) << name;
  } else {
    EXPECT_EQ(expected.message, framework.message) << name;
  }
  return route;
}

// The text is a std::string so that it can carry NUL bytes; the name appears in failure messages.
struct Case {
  const char* name;
  std::string text;
  Route route;
};

void check_cases(const std::vector<Case>& cases) {
  // One reader serves the whole table, so each case also runs on whatever the case before it left
  // in the buffers.
  SimdJsonValueReader reader(kDeepestNesting);
  for (const Case& c : cases)
    EXPECT_STREQ(route_name(c.route), route_name(check_reading(reader, c.text, c.name))) << c.name;
}

// nested(2, "1") gives [[1]]. An empty inner text is allowed and makes the inmost array empty.
std::string nested(int levels, const std::string& inner) {
  return std::string(levels, '[') + inner + std::string(levels, ']');
}

// nested_objects(2, "1") gives {"k":{"k":1}}. The inner text must be a value here, since a key
// cannot stand without one; "{}" makes the inmost object empty.
std::string nested_objects(int levels, const std::string& inner) {
  std::string text;
  for (int level = 0; level < levels; ++level) text += "{\"k\":";
  return text + inner + std::string(levels, '}');
}

// The comparison that every check here rests on must see what == does not.
TEST(JsonTreeDifferenceTest, TellsApartWhatTheReaderMustNotConfuse) {
  // The constructor from a plain char pointer would stop at the NUL and store "a", so the pair
  // below passes the begin and end of all three bytes.
  static const char kWithNul[] = "a\0b";
  // Each pair differs in one respect: integer type, integer against real, sign of zero, the last
  // bits of a real, bytes after a NUL, a key, a length, or a nested value. For instance
  // 0.30000000000000004 - 0.2 gives about 0.10000000000000003, not 0.1.
  const struct {
    Json::Value expected, actual;
  } pairs[] = {
      {Json::Value(Json::Int64(1)), Json::Value(Json::UInt64(1))},
      {Json::Value(Json::Int64(1)), Json::Value(1.0)},
      {Json::Value(0.0), Json::Value(-0.0)},
      {Json::Value(0.1), Json::Value(0.30000000000000004 - 0.2)},
      {Json::Value("a"), Json::Value(kWithNul, kWithNul + 3)},
      {jsoncpp_reading(R"({"a": 1})").document, jsoncpp_reading(R"({"b": 1})").document},
      {jsoncpp_reading(R"({"a": [1, 2]})").document, jsoncpp_reading(R"({"a": [1]})").document},
      {jsoncpp_reading(R"([{"a": 1.5}])").document, jsoncpp_reading(R"([{"a": 2.5}])").document},
      {jsoncpp_reading("[NaN]").document, jsoncpp_reading("[1]").document},
  };
  for (const auto& pair : pairs) {
    EXPECT_NE("", json_tree_difference(pair.expected, pair.actual))
        << CompactJsonWriter::text(pair.expected);
    // A value must also match itself, or the comparison could pass the check above by always
    // reporting a difference.
    EXPECT_EQ("", json_tree_difference(pair.expected, pair.expected));
  }
  // Index 7 is the pair with 1.5 and 2.5 inside an array, so a pair inserted before it moves the
  // index. The message gives the path, then the actual and the expected value.
  EXPECT_EQ("the document[0].\"a\": 2.5 where 1.5 was expected",
            json_tree_difference(pairs[7].expected, pairs[7].actual));
}

TEST(SimdJsonValueReaderTest, NumbersGetJsoncppsTypesAndValues) {
  // Integers are fast up to the ends of Int64 and UInt64: 18446744073709551615 is the last, and
  // one more goes to jsoncpp. Reals too large for a double also go to jsoncpp, but those too small
  // are fast and become zero: 2e-324 lies below half the smallest subnormal, about 2.47e-324.
  // Spellings outside the JSON grammar, such as 01 or .5, are left to jsoncpp whether or not it
  // accepts them.
  check_cases({
      {"small integer", "[0, 1, -1, 42]", Route::fast},
      {"minus zero integer", "-0", Route::fast},
      {"minus zero real", "-0.0", Route::fast},
      {"minus zero with exponent", "[-0e0, -0E+3, 0e-5]", Route::fast},
      {"largest Int64", "9223372036854775807", Route::fast},
      {"smallest Int64", "-9223372036854775808", Route::fast},
      {"just beyond Int64", "9223372036854775808", Route::fast},
      {"largest UInt64", "18446744073709551615", Route::fast},
      {"beyond UInt64", "18446744073709551616", Route::jsoncpp},
      {"below Int64", "-9223372036854775809", Route::jsoncpp},
      {"thirty digits", "123456789012345678901234567890", Route::jsoncpp},
      {"exponent capital", "1E5", Route::fast},
      {"exponent signs", "[1e+5, 1e-5, 1E+0, 2.5E-3]", Route::fast},
      {"integer spelt as real", "[1.0, 100e0, 1e2]", Route::fast},
      {"beyond a double", "1e400", Route::jsoncpp},
      {"below a double", "-1e400", Route::jsoncpp},
      {"huge exponent", "1e99999999999999999999", Route::jsoncpp},
      {"underflow to zero", "[1e-400, -1e-400, 2e-324]", Route::fast},
      {"tiny exponent", "0.1e-999999999999", Route::fast},
      {"long mantissa", "123456789012345678901234567890e-10", Route::fast},
      {"leading zero", "01", Route::jsoncpp},
      {"bare point", "[1.]", Route::jsoncpp},
      {"point first", "[.5]", Route::jsoncpp},
      {"plus sign", "[+1]", Route::jsoncpp},
      {"bare exponent", "[1e]", Route::jsoncpp},
      {"minus alone", "[-]", Route::jsoncpp},
      {"NaN", "[NaN]", Route::jsoncpp},
      {"infinities", "[Infinity, -Infinity]", Route::jsoncpp},
      {"hexadecimal", "[0x10]", Route::jsoncpp},
  });
}

// Reals whose correct rounding is hard: halfway cases, the subnormal range,
// the edges of the range, long mantissas. Both routes must give the same bits.
TEST(SimdJsonValueReaderTest, HardRealsRoundAsJsoncppRoundsThem) {
  // 9007199254740993 is 2^53 + 1, halfway between two doubles, and goes to the even one,
  // 9007199254740992. The long values ending in 125, 126 and 124 lie on, just above and just below
  // the midpoint after 1, so a reader that drops late digits gets one of them wrong.
  // 1.7976931348623158e308 still rounds down to the largest double instead of overflowing. The
  // built strings have extreme lengths but ordinary values: 400 zeros and then 1e400 make 0.1.
  const std::vector<std::string> reals = {
      "0.1",
      "0.2",
      "0.3",
      "2.2250738585072011e-308",
      "2.2250738585072012e-308",
      "2.2250738585072014e-308",
      "4.9406564584124654e-324",
      "2.4703282292062327e-324",
      "2.4703282292062328e-324",
      "1.7976931348623157e308",
      "1.7976931348623158e308",
      "9007199254740993.0",
      "9007199254740993e0",
      "9007199254740995.0",
      "1.00000000000000011102230246251565404236316680908203125",
      "1.00000000000000011102230246251565404236316680908203126",
      "1.00000000000000011102230246251565404236316680908203124",
      "7.0e-10",
      "1e-7",
      "8.98846567431158e307",
      "0.000000000000000000000000000000000000001e39",
      "3.141592653589793238462643383279502884197169399375105820974944592307816406286",
      "2.0000000000000004440892098500626161694526672363281250000000000000000000001",
      "6.9294956446009195e15",
      "5e-324",
      "1e23",
      "8.533e+68",
      "4.1006e-184",
      "9.998e+307",
      "9.9538452227e-280",
      "6.47660115e-260",
      "7.4e+47",
      "5.92e+48",
      "7.35e+66",
      "8.32116e+55",
      "0.5e-323",
      "123.456e-330",
      std::string("1.") + std::string(700, '9'),
      std::string("0.") + std::string(400, '0') + "1e400",
      std::string(300, '1') + "e-300"};
  SimdJsonValueReader reader(kDeepestNesting);
  for (const std::string& real : reals) {
    // Bare, a number ends with the text; in an array, a bracket ends it. Both endings and both
    // signs are tried for each value.
    for (const std::string& text : {real, "-" + real, "[" + real + "]"})
      EXPECT_EQ("fast", std::string(route_name(check_reading(reader, text, text)))) << text;
  }
}

TEST(SimdJsonValueReaderTest, RandomRealsInEverySpellingRoundAlike) {
  // A fixed seed makes a failure repeatable, and the text doubles as its own name in the message.
  std::mt19937_64 engine(20260101);
  std::uniform_int_distribution<std::uint64_t> bits;
  std::uniform_int_distribution<int> digits(0, 40), exponent(-345, 310);
  const char* const formats[] = {"%.17g", "%.16g", "%.15g", "%.6e", "%.3f", "%.9g"};
  SimdJsonValueReader reader(kDeepestNesting);
  int fast = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string text = "[";
    for (const char* format : formats) {
      double value = 0;
      const std::uint64_t pattern = bits(engine);
      // Random bits taken as a double spread the values over the whole range of exponents,
      // including subnormals. An exponent of all ones gives an infinity or NaN, which JSON cannot
      // spell, and is skipped.
      std::memcpy(&value, &pattern, sizeof value);
      if (!std::isfinite(value)) continue;
      // The longest output comes from "%.3f": a value near 1.8e308 needs 309 digits before the
      // point, plus sign, point and three decimals.
      char printed[512];
      std::snprintf(printed, sizeof printed, format, value);
      text += std::string(printed) + ",";
    }
    // The first digit is 1 to 9 because JSON allows no leading zero; up to 40 more digits follow.
    std::string mantissa(1, char('1' + engine() % 9));
    for (int digit = digits(engine); digit > 0; --digit) mantissa += char('0' + engine() % 10);
    text += mantissa;
    // The same digits stand before and after the point: mantissa 42 with exponent 7 gives 42.42e7.
    // A long mantissa with a large exponent can exceed a double, which sends the whole array to
    // jsoncpp.
    text += "." + mantissa;
    text += "e" + std::to_string(exponent(engine)) + "]";
    if (check_reading(reader, text, text) == Route::fast) ++fast;
  }
  // Exponents beyond a double's range send some texts to jsoncpp, but most
  // must have been read fast, or nothing above was compared.
  EXPECT_GT(fast, 2500);
}

TEST(SimdJsonValueReaderTest, StringsAndKeysDecodeAsJsoncppDecodesThem) {
  // An escaped NUL is ordinary content, unlike a raw NUL byte. Surrogate escapes are fast only as
  // a high one followed at once by a low one. In the "escaped key" case both keys decode to
  // mc_events, so duplicates have to be found after decoding, and the last value, 1, is kept.
  // Control characters, invalid UTF-8 and broken escapes are left to jsoncpp.
  check_cases({
      {"escapes", R"(["\" \\ \/ \b \f \n \r \t"])", Route::fast},
      {"basic plane escape", R"(["\u00e9\u4e2d\uFFFF"])", Route::fast},
      {"surrogate pair", R"(["\ud83d\ude00", "\uD800\uDC00", "\uDBFF\uDFFF"])", Route::fast},
      {"escaped NUL", R"(["a\u0000b"])", Route::fast},
      {"key with escaped NUL", R"({"a\u0000b": 1, "a": 2})", Route::fast},
      {"UTF-8 text", "[\"\xc3\xa9 \xe6\xbc\xa2 \xf0\x9f\x98\x80\"]", Route::fast},
      {"escaped key", R"({"\u006dc_events": [], "mc\u005fevents": 1})", Route::fast},
      {"empty key", R"({"": 1, " ": 2})", Route::fast},
      {"empty string", R"([""])", Route::fast},
      {"long key", "{\"" + std::string(5000, 'k') + "\": 1}", Route::fast},
      {"lone high surrogate", R"(["\ud800"])", Route::jsoncpp},
      {"lone low surrogate", R"(["\udc00"])", Route::jsoncpp},
      {"high surrogate then no low one", R"(["\ud800\u0041"])", Route::jsoncpp},
      {"high surrogate then text", R"(["\ud800abcdefg"])", Route::jsoncpp},
      {"short escape", R"(["\u12"])", Route::jsoncpp},
      {"unknown escape", R"(["\x41"])", Route::jsoncpp},
      {"raw tab", "[\"a\tb\"]", Route::jsoncpp},
      {"raw line break", "[\"a\nb\"]", Route::jsoncpp},
      {"invalid UTF-8", "[\"\xff\xfe\"]", Route::jsoncpp},
      {"truncated UTF-8", "[\"\xc3\"]", Route::jsoncpp},
      {"encoded surrogate", "[\"\xed\xa0\x80\"]", Route::jsoncpp},
      {"overlong UTF-8", "[\"\xc0\xaf\"]", Route::jsoncpp},
      {"invalid UTF-8 in a key", "{\"\xff\": 1}", Route::jsoncpp},
      {"single quotes", "['a']", Route::jsoncpp},
      {"unterminated", R"(["abc)", Route::jsoncpp},
  });
}

TEST(SimdJsonValueReaderTest, ObjectsKeepTheLastOfDuplicateKeys) {
  // The later value replaces the earlier one whole and is not merged into it: {"a": {"x": 1, "y":
  // 2}, "a": {"z": 3}} must end as {"a": {"z": 3}}. A reader filling the existing member without
  // clearing it would keep x and y.
  check_cases({
      {"scalar twice", R"({"a": 1, "a": 2})", Route::fast},
      {"types change", R"({"a": [1, 2], "b": 0, "a": {"x": 1}, "a": "s"})", Route::fast},
      {"object replaced by a smaller one", R"({"a": {"x": 1, "y": 2}, "a": {"z": 3}})",
       Route::fast},
      {"array replaced by an empty one", R"({"a": [1, 2, 3], "a": []})", Route::fast},
      {"nested duplicates", R"({"a": {"b": 1, "b": {"c": 1, "c": 2}}, "a": {"b": 3, "b": 4}})",
       Route::fast},
      {"duplicate empty keys", R"({"": 1, "": null})", Route::fast},
      {"many members", R"({"z": 1, "y": 2, "x": 3, "w": 4, "v": 5, "z": 6, "a": 7})", Route::fast},
  });
}

TEST(SimdJsonValueReaderTest, WhatFollowsTheDocumentIsJudgedAsJsoncppJudgesIt) {
  // Around a document the fast route takes space, tab, line feed and carriage return, and nothing
  // else. The literals with the s suffix keep the bytes after a NUL, which a conversion from a
  // plain char pointer would cut off.
  check_cases({
      {"trailing white space", "{\"a\": 1} \t\r\n ", Route::fast},
      {"leading white space", " \n\t\r{\"a\": 1}", Route::fast},
      {"carriage return", "[1]\r", Route::fast},
      {"second document", "[1] [2]", Route::jsoncpp},
      {"garbage", "{\"a\": 1} x", Route::jsoncpp},
      {"comma", "{} ,", Route::jsoncpp},
      {"trailing comment", "[1] // done", Route::jsoncpp},
      {"block comment", "[1 /* one */, 2]", Route::jsoncpp},
      {"leading comment", "# spill\n[1]", Route::jsoncpp},
      {"byte-order mark", "\xef\xbb\xbf{\"a\": 1}", Route::jsoncpp},
      {"NUL after the document", "{\"a\": 1}\0garbage"s, Route::jsoncpp},
      {"NUL inside a string", "[\"x\0y\"]"s, Route::jsoncpp},
      {"NUL alone", "\0"s, Route::jsoncpp},
      {"empty", "", Route::jsoncpp},
      {"white space only", " \n ", Route::jsoncpp},
      {"vertical tab", "\v[1]", Route::jsoncpp},
      {"form feed", "[1]\f", Route::jsoncpp},
      {"non-breaking space", "[1]\xc2\xa0", Route::jsoncpp},
      {"trailing comma in an array", "[1, 2,]", Route::jsoncpp},
      {"trailing comma in an object", "{\"a\": 1,}", Route::jsoncpp},
      {"missing comma", "[1 2]", Route::jsoncpp},
      {"missing colon", "{\"a\" 1}", Route::jsoncpp},
      {"unquoted key", "{a: 1}", Route::jsoncpp},
      {"numeric key", "{1: 1}", Route::jsoncpp},
      {"unclosed", "{\"a\": [1, 2}", Route::jsoncpp},
      {"dropped value", "[1,,2]", Route::jsoncpp},
      {"truncated literal", "[tru]", Route::jsoncpp},
      {"literal with more", "[truex]", Route::jsoncpp},
      {"capital literal", "[True]", Route::jsoncpp},
  });
}

TEST(SimdJsonValueReaderTest, ScalarsAndEmptyContainersStandAsDocuments) {
  // A document need not be an object or array. A bare scalar has no closing bracket, so its end is
  // found from the end of the text or the white space after it.
  check_cases({
      {"null", "null", Route::fast},
      {"true", "true", Route::fast},
      {"false", " false ", Route::fast},
      {"string", "\"spill\"", Route::fast},
      {"number", "12.5", Route::fast},
      {"empty array", "[]", Route::fast},
      {"empty object", "{}", Route::fast},
      {"nested empties", R"({"a": {}, "b": [], "c": [[], {}], "d": [null]})", Route::fast},
  });
}

// jsoncpp's stack limit counts the non-empty arrays and objects around a
// value; the fast route must refuse from the same depth on.
TEST(SimdJsonValueReaderTest, NestingIsCappedWhereJsoncppStops) {
  // The limit is 999 non-empty containers around a value. A thousand arrays with the inmost empty
  // pass, since 999 of them are non-empty; put a number in the inmost and all 1000 count. Arrays
  // and objects count together, so 500 objects and 499 arrays pass and one more array does not.
  // The case with the second member shows that depth is judged along the path to a value, not just
  // at the start of the text.
  check_cases({
      {"999 arrays around a number", nested(999, "1"), Route::fast},
      {"1000 arrays around a number", nested(1000, "1"), Route::jsoncpp},
      {"1000 arrays, the inmost empty", nested(1000, ""), Route::fast},
      {"1001 arrays, the inmost empty", nested(1001, ""), Route::jsoncpp},
      {"999 arrays around an empty object", nested(999, "{}"), Route::fast},
      {"999 arrays around an object", nested(999, "{\"a\": 1}"), Route::jsoncpp},
      {"999 objects around a number", nested_objects(999, "1"), Route::fast},
      {"1000 objects around a number", nested_objects(1000, "1"), Route::jsoncpp},
      {"1000 objects, the inmost empty", nested_objects(999, "{}"), Route::fast},
      {"arrays and objects mixed", nested_objects(500, nested(499, "true")), Route::fast},
      {"arrays and objects mixed too deep", nested_objects(500, nested(500, "true")),
       Route::jsoncpp},
      {"deep in the second member", "[1, " + nested(999, "2") + "]", Route::jsoncpp},
      {"5000 arrays", nested(5000, ""), Route::jsoncpp},
  });
}

// A random spill with the members and shapes of real ones, numbers in
// every spelling, strings with escapes and text beyond ASCII, keys repeated.
class SpillText {
 public:
  explicit SpillText(std::uint64_t seed) : _engine(seed) {}

  // The operands of one concatenation may be evaluated in any order, so a seed need not give the
  // same text with every compiler. The tests therefore compare readings of a text and never quote
  // the text itself.
  std::string spill(int events, int hits) {
    std::string text = "{\"run_number\":" + integer() + ",\"spill_number\":" + integer() +
                       ",\"daq_event_type\":" + string() + ",\"mc_events\":[";
    for (int event = 0; event < events; ++event) {
      text += event ? ",{\"kl_hits\":[" : "{\"kl_hits\":[";
      // The loop variable hides the method of the same name, hence this->.
      for (int hit = 0; hit < hits; ++hit) text += (hit ? "," : "") + this->hit();
      text += "]," + member("primary") + "{\"energy\":" + real() + "}}";
    }
    return text + "]," + member("note") + string() + "}";
  }

 private:
  std::string hit() {
    std::string text = "{\"channel_id\":{\"cell\":" + integer() +
                       "},\"energy_deposited\":" + real() + ",\"momentum\":" + vector() +
                       ",\"position\":" + vector() + ",\"time\":" + real();
    // Now and then repeats "time", already written above, so that bulk input also contains
    // duplicate keys whose last value must win.
    if (chance(10)) text += "," + member("time") + real();
    if (chance(10)) text += "," + member("label") + string();
    if (chance(20)) text += ",\"flags\":[true,false,null," + integer() + "]";
    return text + "}";
  }

  std::string vector() {
    return "{\"x\":" + real() + ",\"y\":" + real() + ",\"z\":" + real() + "}";
  }

  std::string member(const std::string& key) { return "\"" + key + "\":"; }

  bool chance(int percent) { return int(_engine() % 100) < percent; }

  // Yields small values, any signed or unsigned 64-bit value, and small negative ones including
  // the spelling -0. All of them fit Int64 or UInt64, so none sends a spill to jsoncpp.
  std::string integer() {
    switch (_engine() % 4) {
      case 0:
        return std::to_string(int(_engine() % 64));
      case 1:
        return std::to_string(static_cast<std::int64_t>(_engine()));
      case 2:
        return std::to_string(_engine());
      default:
        return "-" + std::to_string(_engine() % 1000);
    }
  }

  std::string real() {
    std::uniform_real_distribution<double> value(-1000, 1000);
    // "%.0f" prints no point, and "%g" may not either, so a member such as "time" can turn up as
    // an integer in one hit and a real in the next.
    const char* const formats[] = {"%.17g", "%.4f", "%.3e", "%.1f", "%g", "%.0f", "%.12E"};
    char printed[64];
    std::snprintf(printed, sizeof printed, formats[_engine() % 7], value(_engine));
    return printed;
  }

  std::string string() {
    // The doubled backslashes put escapes, not decoded characters, into the JSON text. The
    // surrogate pair is a single piece, so drawing pieces at random cannot split it. The divisor
    // 14 below is the number of pieces and must follow the list.
    const char* const pieces[] = {
        "physics_event", "\\n",          "\\\"", "\\\\", "\\/", "\\u00e9", "\\ud83d\\ude00",
        "\xc3\xa9",      "\xe6\xbc\xa2", " ",    "KL",   "\\t", "\\u0041", "\\u20AC"};
    std::string text = "\"";
    // Draws none to five pieces; none gives the empty string.
    for (int piece = int(_engine() % 6); piece > 0; --piece) text += pieces[_engine() % 14];
    return text + "\"";
  }

  std::mt19937_64 _engine;
};

TEST(SimdJsonValueReaderTest, LargeGeneratedSpillsAreReadFastAndExactly) {
  SimdJsonValueReader reader(kDeepestNesting);
  SpillText spills(7);
  for (int round = 0; round < 6; ++round) {
    // The last round is five times as large, 20 events of 500 hits, so the reader has to grow past
    // what the earlier rounds needed.
    const std::string text = spills.spill(20, round == 5 ? 500 : 100);
    EXPECT_EQ("fast", std::string(route_name(check_reading(reader, text, "spill"))));
  }
}

std::vector<std::string> file_lines(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  EXPECT_TRUE(file) << path;
  std::vector<std::string> lines;
  // getline drops the line feed; putting it back means that each text has white space after its
  // document.
  for (std::string line; std::getline(file, line);) lines.push_back(line + "\n");
  return lines;
}

TEST(SimdJsonValueReaderTest, ShippedAndGeneratedSpillFilesAreReadFastAndExactly) {
  SimdJsonValueReader reader(kDeepestNesting);
  for (const char* file :
       {"share/examples/spills.jsonl", "tests/runcontrol/golden/hits100.jsonl"}) {
    const std::vector<std::string> lines = file_lines(std::string(ARDONEL_SOURCE_DIR "/") + file);
    // Without this check a missing or empty file would pass, as the loop below would have nothing
    // to read.
    EXPECT_FALSE(lines.empty()) << file;
    for (const std::string& line : lines)
      EXPECT_EQ("fast", std::string(route_name(check_reading(reader, line, file))));
  }
}

// The parser and its buffers are kept from text to text: what one text left
// there must not reach the next.
TEST(SimdJsonValueReaderTest, OneReaderReadsTextAfterTextOfAnySize) {
  SimdJsonValueReader reader(kDeepestNesting);
  SpillText spills(11);
  const std::string large = spills.spill(20, 300);
  // Large and small texts alternate with refusals of different kinds, among them a large text cut
  // in half, which stops the reader in the middle of a document.
  const std::vector<Case> sequence = {
      {"large", large, Route::fast},
      {"small", "[1]", Route::fast},
      {"refused", "[1, /* c */ 2]", Route::jsoncpp},
      {"too deep", nested(1001, ""), Route::jsoncpp},
      {"small after refusals", R"({"a": "b"})", Route::fast},
      {"large prefix", large.substr(0, large.size() / 2), Route::jsoncpp},
      {"large again", large, Route::fast},
      {"empty", "", Route::jsoncpp},
      {"scalar", "7", Route::fast},
  };
  // The second pass puts the large text straight after the scalar and repeats the sequence on
  // storage that has been through all of it.
  for (int pass = 0; pass < 2; ++pass)
    for (const Case& c : sequence)
      EXPECT_STREQ(route_name(c.route), route_name(check_reading(reader, c.text, c.name)))
          << c.name;
}

// Texts beyond the kept size are read with storage of their own, between
// texts read with the kept storage.
TEST(SimdJsonValueReaderTest, TextsBeyondTheKeptSizeAreReadAlike) {
  // The second argument is the size up to which storage is kept, set low here so that a modest
  // spill exceeds it.
  SimdJsonValueReader reader(kDeepestNesting, 4096);
  SpillText spills(19);
  const std::string large = spills.spill(5, 40);
  // Guards the test itself: if the generated spill were smaller, the large cases would not go
  // beyond the kept size.
  ASSERT_GT(large.size(), 4096u);
  // With the spill's six levels, 994 arrays put 1000 containers around its inmost values and are
  // refused, while 993 put 999 and pass. The limit must hold beyond the kept size too, and a
  // refusal there must not disturb the texts after it.
  const std::vector<Case> sequence = {
      {"small", spills.spill(1, 2), Route::fast},
      {"large", large, Route::fast},
      {"large refused", large + ",", Route::jsoncpp},
      {"small again", "{\"a\": [1, 2.5]}", Route::fast},
      // The spill nests six deep: spill, events, event, hits, hit, vector.
      {"large too deep", nested(994, large), Route::jsoncpp},
      {"large just deep enough", nested(993, large), Route::fast},
      {"large again", large, Route::fast},
  };
  for (const Case& c : sequence)
    EXPECT_STREQ(route_name(c.route), route_name(check_reading(reader, c.text, c.name))) << c.name;
}

TEST(SimdJsonValueReaderTest, ThreadsReadAtOnceThroughTheFrameworkConverter) {
  SpillText spills(13);
  std::vector<std::string> texts;
  std::vector<JsonTextReading> expected;
  for (int text = 0; text < 4; ++text) {
    texts.push_back(spills.spill(10, 50));
    // The expected documents are made before any thread starts; the threads only read them.
    expected.push_back(jsoncpp_reading(texts.back()));
  }
  // Given its full size beforehand, so that each thread writes to an element of its own and no
  // lock is needed.
  std::vector<std::string> differences(texts.size());
  std::vector<std::thread> threads;
  for (std::size_t thread = 0; thread < texts.size(); ++thread) {
    // The index is captured by value because the loop goes on changing it. The rest is captured by
    // reference and outlives the threads, which are joined below.
    threads.emplace_back([&, thread] {
      for (int round = 0; round < 20 && differences[thread].empty(); ++round) {
        // Thread 1 reads texts 1, 2, 3, 0 and so on, so every thread keeps changing texts while
        // the others read as well.
        const std::size_t text = (thread + round) % texts.size();
        differences[thread] =
            json_tree_difference(expected[text].document, JsonWrapper::StringToJson(texts[text]));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // Reported from the main thread after the join; the threads themselves just store what they
  // found and stop at the first difference.
  for (const std::string& difference : differences) EXPECT_EQ("", difference);
}

TEST(SimdJsonValueReaderTest, DocumentsOutliveTheThreadThatReadThem) {
  const std::string text = SpillText(17).spill(3, 10);
  Json::Value document;
  // The thread has ended when join returns, and its thread-local storage with it. The document
  // must not rely on anything kept there.
  std::thread([&] { document = JsonWrapper::StringToJson(text); }).join();
  // Copying visits the keys and strings of the whole tree, so the original and the copy are both
  // checked after the thread is gone.
  const Json::Value copy = document;
  EXPECT_EQ("", json_tree_difference(jsoncpp_reading(text).document, copy));
  EXPECT_EQ("", json_tree_difference(jsoncpp_reading(text).document, document));
}

TEST(JsonKeyTableTest, KeepsEachKeyOnceAndRefusesWhatItCannotHold) {
  JsonKeyTable table;
  const char* first = table.kept("energy_deposited");
  ASSERT_NE(nullptr, first);
  EXPECT_EQ("energy_deposited", std::string(first));
  // The key is built at another address but must give the same pointer, so the table goes by
  // content.
  EXPECT_EQ(first, table.kept(std::string("energy_") + "deposited"));
  EXPECT_NE(first, table.kept("energy"));
  EXPECT_EQ("", std::string(table.kept("")));
  // The table hands out NUL-terminated text, in which a key with a NUL inside would look shorter
  // than it is. Such a key is refused with null, as is one of 10000 characters.
  EXPECT_EQ(nullptr, table.kept("a\0b"s));
  EXPECT_EQ(nullptr, table.kept(std::string(10000, 'k')));
}

// A fresh thread, so that its table is filled here alone.
TEST(JsonKeyTableTest, AFullTableStillGivesTheKeysItHoldsAndKeysBeyondItAreRead) {
  std::thread([] {
    JsonKeyTable& table = JsonKeyTable::of_this_thread();
    const char* first = table.kept("key 0");
    int refused = 0;
    // Offers 19999 further keys. The bounds below ask that some were refused and some kept,
    // without fixing the table's capacity.
    for (int key = 1; key < 20000; ++key)
      if (!table.kept("key " + std::to_string(key))) ++refused;
    EXPECT_GT(refused, 0);
    EXPECT_LT(refused, 20000 - 1);
    // A full table still finds earlier keys, at the same address as before.
    EXPECT_EQ(first, table.kept("key 0"));
    // Runs on this same thread, since of_this_thread belongs to the calling thread. The text mixes
    // a key the table holds, one offered late, one with a NUL and new ones; a key the table
    // refuses must not cost the text its fast route.
    check_cases(
        {{"keys beyond the table",
          R"({"key 19999": 1, "key 0": 2, "a\u0000": 3, "new": {"newer": 4}})", Route::fast}});
  }).join();
}

}  // namespace
}  // namespace NEBU
