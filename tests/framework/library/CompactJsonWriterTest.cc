/*
 * Holds CompactJsonWriter to the text that jsoncpp writes without indentation, byte for byte. The
 * expected side comes from jsoncpp_text, or for single reals from a jsoncpp writer kept for the
 * whole run; the inputs are a table of edge values, two-byte strings, awkward and random reals,
 * and documents built by RandomDocuments. A further test checks that real_text recognises the
 * writer's own spelling of a real among others. Comments are the one intended difference, so
 * documents that carry them are compared with jsoncpp's text written without comments. The random
 * engines have fixed seeds, so a failure can be repeated.
 */
#include "framework/library/CompactJsonWriter.hh"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <json/json.h>

namespace NEBU {
namespace {

// jsoncpp's own compact text, as the framework wrote it before; with
// "commentStyle" "None" for documents whose comments are to be left out.
std::string jsoncpp_text(const Json::Value& value, const char* comment_style = "All") {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  // With this set, jsoncpp writes NaN and the infinities as words, not as null and an oversized
  // number, so the writer is held to those words too.
  builder["useSpecialFloats"] = true;
  builder["commentStyle"] = comment_style;
  return Json::writeString(builder, value);
}

Json::Value bytes(const std::string& text) {
  // The constructor from two pointers keeps NUL bytes; one from a plain C string would stop at the
  // first.
  return Json::Value(text.data(), text.data() + text.size());
}

double real_from_bits(std::uint64_t bits) {
  double value;
  // Copying the bytes is the defined way to read an integer's bits as a double, and it reaches
  // patterns that arithmetic would not give, such as a chosen NaN payload.
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

std::uint64_t bits_of(double value) {
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// Values that jsoncpp writes in a way of its own, one per line of the table.
std::vector<std::pair<const char*, Json::Value>> edge_values() {
  const double infinity = std::numeric_limits<double>::infinity();
  // Several entries sit on a boundary. The uint past the ints is 9223372036854775808, one more
  // than the largest Int64; the largest denormal has a zero exponent and all 52 significand bits
  // set, one step below the smallest normal. The malformed UTF-8 includes a lead byte followed by
  // a quote: a writer that took two bytes on the strength of the lead byte alone would miss a
  // character that needs escaping.
  std::vector<std::pair<const char*, Json::Value>> values = {
      {"null", Json::Value()},
      {"true", true},
      {"false", false},
      {"zero int", Json::Value(Json::intValue)},
      {"zero uint", Json::Value(Json::uintValue)},
      {"smallest int", Json::Value(std::numeric_limits<Json::Int64>::min())},
      {"largest int", Json::Value(std::numeric_limits<Json::Int64>::max())},
      {"minus one", -1},
      {"largest uint", Json::Value(std::numeric_limits<Json::UInt64>::max())},
      {"uint past the ints", Json::Value(Json::UInt64(1) << 63)},
      {"zero real", Json::Value(Json::realValue)},
      {"negative zero", -0.0},
      {"whole real", 100.0},
      {"whole real of 16 digits", 1e15},
      {"whole real of 17 digits", 1e16},
      {"whole real of 18 digits", 1e17},
      {"tenth", 0.1},
      {"third", 1.0 / 3.0},
      {"negative real", -2.5},
      {"small real", 1e-5},
      {"smaller real", 1e-7},
      {"largest real", std::numeric_limits<double>::max()},
      {"smallest normal", std::numeric_limits<double>::min()},
      {"largest denormal", real_from_bits(0x000FFFFFFFFFFFFFull)},
      {"smallest denormal", std::numeric_limits<double>::denorm_min()},
      {"negative denormal", -std::numeric_limits<double>::denorm_min()},
      {"large exponent", 1.7976931348623157e+300},
      {"small exponent", 2.5e-300},
      {"2 to the 53", 9007199254740992.0},
      {"2 to the 64", 18446744073709551616.0},
      {"quiet NaN", std::numeric_limits<double>::quiet_NaN()},
      {"negative NaN", -std::numeric_limits<double>::quiet_NaN()},
      {"NaN with payload", real_from_bits(0x7FF0000000000001ull)},
      {"infinity", infinity},
      {"negative infinity", -infinity},
      {"empty string", ""},
      {"empty string value", Json::Value(Json::stringValue)},
      {"plain string", "kl_hits"},
      {"quote and backslash", "say \"\\\" / here"},
      {"named escapes", "\b\f\n\r\t"},
      {"other control characters", "\x01\x07\x0b\x0e\x1b\x1f"},
      {"DEL", "a\x7f"},
      {"embedded NUL", bytes(std::string("a\0b\0", 4))},
      {"only NUL", bytes(std::string(1, '\0'))},
      {"two-byte UTF-8", "\xc3\xa9t\xc3\xa9"},
      {"three-byte UTF-8", "\xe2\x82\xac 5"},
      {"four-byte UTF-8", "\xf0\x9f\x98\x80"},
      {"largest code point", "\xf4\x8f\xbf\xbf"},
      {"past the largest code point", "\xf4\x90\x80\x80 \xf7\xbf\xbf\xbf"},
      {"overlong forms", "\xc0\x80 \xc1\xbf \xe0\x80\x80 \xf0\x80\x80\x80"},
      {"encoded surrogates", "\xed\xa0\x80\xed\xbf\xbf"},
      {"lone continuation bytes", "\x80\x41\xbf"},
      {"lead bytes never used", "\xf8\x80\xfe\xff"},
      {"lead byte taking a quote", "\xc2\"x"},
      {"lead byte taking a NUL", bytes(std::string("\xc2\0", 2))},
      {"cut at the end, two bytes", "ab\xc3"},
      {"cut at the end, three bytes", "ab\xe2\x82"},
      {"cut at the end, four bytes", "ab\xf0\x9f\x98"},
      {"static string", Json::Value(Json::StaticString("static \"x\""))},
      {"static string without characters", Json::Value(Json::StaticString(nullptr))},
      {"empty array", Json::Value(Json::arrayValue)},
      {"empty object", Json::Value(Json::objectValue)},
  };
  return values;
}

TEST(CompactJsonWriterTest, WritesEdgeValuesAsJsoncppDoes) {
  // Each value is written alone, twice in an array so that a separator stands beside it, and as an
  // object's member. The label from the table is attached to failures by SCOPED_TRACE, since the
  // texts alone may not show which entry was at work.
  for (const auto& entry : edge_values()) {
    SCOPED_TRACE(entry.first);
    EXPECT_EQ(jsoncpp_text(entry.second), CompactJsonWriter::text(entry.second));
    Json::Value array(Json::arrayValue);
    array.append(entry.second);
    array.append(entry.second);
    EXPECT_EQ(jsoncpp_text(array), CompactJsonWriter::text(array));
    Json::Value object(Json::objectValue);
    object["member"] = entry.second;
    EXPECT_EQ(jsoncpp_text(object), CompactJsonWriter::text(object));
    if (entry.second.isString()) {
      // The same characters as a member name.
      Json::Value keyed(Json::objectValue);
      // Names are escaped like string values but stored differently in jsoncpp, so agreement on
      // the value does not prove agreement on the name.
      keyed[entry.second.asString()] = 1;
      keyed["z"] = entry.second;
      EXPECT_EQ(jsoncpp_text(keyed), CompactJsonWriter::text(keyed));
    }
  }
}

TEST(CompactJsonWriterTest, WritesNestingMemberOrderAndSparseArraysAsJsoncppDoes) {
  // Members are ordered by their bytes taken as unsigned, and a name that is the start of another
  // comes first. Here that gives the empty name, "B", "a", "a" with a NUL, the same with a "b"
  // after it, "ab", "b", and so on, with the byte 0xff last. A comparison that stopped at NUL or
  // used signed characters would order them otherwise.
  Json::Value document;
  document["b"] = 1;
  document["a"]["nested"][2]["deep"] = Json::Value(Json::arrayValue);
  document["ab"] = Json::Value(Json::objectValue);
  document["B"][0][0][0] = "x";
  document[""] = "empty name";
  document["\xff"] = "high byte name";
  document[std::string("a\0b", 3)] = "name with NUL";
  document[std::string("a\0", 2)] = "name ending in NUL";
  // Setting index 5 makes the array six long. With index 2 set below, positions 0, 1, 3 and 4 were
  // never assigned and still have to be written as null.
  document["sparse"][5] = true;
  document["sparse"][2] = 2.0;
  document["resized"].resize(3);
  EXPECT_EQ(jsoncpp_text(document), CompactJsonWriter::text(document));
}

TEST(CompactJsonWriterTest, WritesEveryTwoByteStringAsJsoncppDoes) {
  // All 65536 pairs go into one array, so each byte value is seen both as a possible UTF-8 lead
  // and as what follows one.
  Json::Value strings(Json::arrayValue);
  for (unsigned first = 0; first < 256; ++first)
    for (unsigned second = 0; second < 256; ++second)
      strings.append(bytes({static_cast<char>(first), static_cast<char>(second)}));
  EXPECT_EQ(jsoncpp_text(strings), CompactJsonWriter::text(strings));
}

TEST(CompactJsonWriterTest, WritesRealsOfRandomBitPatternsAsJsoncppDoes) {
  std::mt19937_64 engine(20240611);
  Json::Value reals(Json::arrayValue);
  // Random bits spread the exponent evenly over its 2048 values, and only about 90 of those lie
  // between 1e-10 and 1e17. Most reals here are thus very large or very small; the range between
  // has a test of its own further down.
  for (int count = 0; count < 100000; ++count) reals.append(real_from_bits(engine()));
  EXPECT_EQ(jsoncpp_text(reals), CompactJsonWriter::text(reals));
}

// Reals where printf's "%.17g" turns, or where the writer's exact integer
// arithmetic ends and to_chars takes over, and reals that round exactly half
// way at the 17th digit.
std::vector<double> awkward_reals() {
  const double largest = std::numeric_limits<double>::max();
  // As an example of the halves at the end of the table, 1234567890123456.75 has 18 digits. Cut to
  // 17 it lies midway between endings .7 and .8 and goes to the even .8, while 1234567890123456.25
  // goes down to .2.
  std::vector<double> reals = {
      0.0,
      -0.0,
      std::numeric_limits<double>::denorm_min(),
      real_from_bits(0x000FFFFFFFFFFFFFull),
      std::numeric_limits<double>::min(),
      largest,
      -largest,
      1e-300,
      1e-11,
      1e-10,
      1e-7,
      1e-5,
      9.9999999999999991e-5,
      1e-4,
      0.001,
      0.1,
      0.2,
      0.3,
      1.0 / 3.0,
      2.0 / 3.0,
      0.5,
      1.0,
      1.5,
      2.5,
      8.72,
      13.86,
      334.8,
      -375.0,
      100.0,
      123456789.0,
      1e15,
      4503599627370497.0,
      9007199254740992.0,
      9007199254740994.0,
      9999999999999998.0,
      1e16,
      1e17,
      99999999999999984.0,
      1e18,
      1e21,
      1e22,
      1e23,
      1e300,
      // Exactly half way between two 17-digit decimals: to the even one.
      1234567890123456.75,
      1234567890123456.25,
      123456789012345.625,
      0.000030517578125,
  };
  // The size is fixed before the loop because the loop appends to the same vector; testing against
  // reals.size() would never end. Access is by index since push_back may move the elements.
  const std::size_t table = reals.size();
  for (std::size_t index = 0; index < table; ++index) {
    reals.push_back(-reals[index]);
    reals.push_back(std::nextafter(reals[index], 0.0));
    reals.push_back(std::nextafter(reals[index], largest));
  }
  return reals;
}

// jsoncpp's text of each real, one by one, beside the writer's.
void expect_reals_as_jsoncpp_writes_them(const std::vector<double>& reals) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["useSpecialFloats"] = true;
  // newStreamWriter hands over ownership of the writer. One writer serves the whole run, which
  // spares building one for each of several hundred thousand reals.
  const std::unique_ptr<Json::StreamWriter> writer(builder.newStreamWriter());
  int differences = 0;
  for (const double real : reals) {
    std::ostringstream expected;
    writer->write(Json::Value(real), &expected);
    // Appended after the text already there.
    std::string text = "[";
    CompactJsonWriter::append_real(real, text);
    const std::string written = text.substr(1);
    // Texts are compared, not numbers: 0.0 equals -0.0 and a NaN equals nothing, so a numeric
    // comparison would pass a lost sign and fail a correct NaN.
    if (expected.str() == written) continue;
    ADD_FAILURE() << "the real of bits " << std::hex << bits_of(real) << ": jsoncpp writes "
                  << expected.str() << ", the writer " << written;
    // Ten differences are enough to see a pattern; without the limit a wrong rounding rule would
    // flood the log.
    if (++differences == 10) return;
  }
}

TEST(CompactJsonWriterTest, WritesAwkwardRealsAsJsoncppDoes) {
  expect_reals_as_jsoncpp_writes_them(awkward_reals());
}

// Reals of every kind around the range of the exact integer arithmetic, a
// little past it on either side: full significands, short decimals as a
// spill holds them, their neighbours, and halves at the 17th digit.
TEST(CompactJsonWriterTest, WritesRandomRealsAroundTheExactRangeAsJsoncppDoes) {
  std::mt19937_64 engine(19530417);
  const auto below = [&engine](std::uint64_t count) { return engine() % count; };
  std::vector<double> reals;
  for (int count = 0; count < 100000; ++count) {
    // Dropping 11 of 64 bits leaves 53, as many as a double's significand holds, so the conversion
    // is exact. The exponents run from -95 to 14, which puts the largest values near 2 to the 67
    // and full-size significands as low as about 2 to the -42, past both 1e17 and 1e-10.
    const double significand = static_cast<double>(engine() >> 11);
    reals.push_back(std::ldexp(significand, static_cast<int>(below(110)) - 95));
    // Up to 17 decimal digits, divided by a power of ten from -8 to 21, so the decimal point falls
    // before, inside or after the digits.
    const double decimal = static_cast<double>(below(100000000000000000ull));
    const double tens = std::pow(10.0, static_cast<double>(below(30)) - 8.0);
    reals.push_back(decimal / tens);
    // Whole numbers from -1000000 to 1000000 over a power of ten from 0 to 13: 872 over 100, for
    // example, gives 8.72.
    const double short_decimal = static_cast<double>(below(2000001)) - 1000000.0;
    const double short_value = short_decimal / std::pow(10.0, static_cast<double>(below(14)));
    reals.push_back(short_value);
    // The next real towards zero looks almost like the short decimal but must not be written as
    // it.
    reals.push_back(std::nextafter(short_value, 0.0));
    // Odd multiples of a power of two small enough to end in a 5 past the
    // 17th digit.
    reals.push_back(
        std::ldexp(static_cast<double>((engine() >> 12) | 1), -static_cast<int>(below(8)) - 1));
  }
  expect_reals_as_jsoncpp_writes_them(reals);
}

// Other spellings of a real, and texts of its neighbours: none is what the
// writer writes unless it is the writer's own text.
std::vector<std::string> other_texts(double real, const std::string& written) {
  char buffer[64];
  std::vector<std::string> texts;
  // Returns a copy, so the buffer can be used again for the next spelling.
  const auto text_to = [&buffer](const char* end) { return std::string(buffer, end - buffer); };
  // The shortest text that reads back as the same real: 0.1, for example, where 17 digits give
  // 0.10000000000000001.
  texts.push_back(text_to(std::to_chars(buffer, buffer + sizeof buffer, real).ptr));
  for (const int precision : {15, 16, 18, 20}) {
    const char* end =
        std::to_chars(buffer, buffer + sizeof buffer, real, std::chars_format::fixed, precision)
            .ptr;
    texts.push_back(text_to(end));
  }
  // For a positive real, or one below -1, the target 2 * real + 1 makes the step go away from
  // zero. For -1 the target is -1 itself and the text comes out as the writer's own, which the
  // caller accepts, since it asks only for the writer's text in return.
  for (const double neighbour :
       {std::nextafter(real, 0.0), std::nextafter(real, 2 * real + 1), -real}) {
    std::string text;
    CompactJsonWriter::append_real(neighbour, text);
    texts.push_back(text);
  }
  // An added zero leaves the value as it was but not the spelling, so a check by value alone would
  // wrongly accept it.
  texts.push_back(written + "0");
  texts.push_back(written + "1");
  texts.push_back("0" + written);
  texts.push_back(" " + written);
  // A whole real is written with ".0"; 100 in place of 100.0 has the same value but reads back as
  // an integer.
  if (written.size() > 2 && written.compare(written.size() - 2, 2, ".0") == 0)
    texts.push_back(written.substr(0, written.size() - 2));
  return texts;
}

// The text of a real read from a text is always the writer's; the text read
// is copied for every real of the positional form of the exact range whose
// text it is.
TEST(CompactJsonWriterTest, TellsItsOwnTextOfARealFromEveryOther) {
  std::vector<double> reals = awkward_reals();
  std::mt19937_64 engine(20261231);
  for (int count = 0; count < 20000; ++count) {
    reals.push_back(real_from_bits(engine()));
    const double short_decimal = static_cast<double>(engine() % 2000001) - 1000000.0;
    reals.push_back(short_decimal / std::pow(10.0, static_cast<double>(engine() % 14)));
    reals.push_back(
        std::ldexp(static_cast<double>(engine() >> 11), static_cast<int>(engine() % 110) - 95));
  }
  reals.push_back(std::numeric_limits<double>::quiet_NaN());
  reals.push_back(std::numeric_limits<double>::infinity());
  int faults = 0;
  // Kept outside the loop so that it outlives the views that real_text returns.
  std::string room;
  for (const double real : reals) {
    std::string written;
    CompactJsonWriter::append_real(real, written);
    const double magnitude = std::fabs(real);
    // An exponent brings an "e", Infinity an "I" and NaN an "N"; a text with none of these is in
    // positional form.
    const bool positional = written.find_first_of("eIN") == std::string::npos;
    // Both conditions are needed. 8.72 meets them; 1e-5 is inside the range but is written with an
    // exponent, and 1e17 is just outside it.
    const bool claimed = positional && (real == 0.0 || (magnitude >= 1e-10 && magnitude < 1e17));
    const std::string_view own = CompactJsonWriter::real_text(real, written, room);
    // Comparing addresses tells whether the view points into the text passed in or at text made
    // anew; equal characters alone could not show which way was taken.
    if (own != written || (own.data() == written.data()) != claimed) {
      ADD_FAILURE() << "its own text " << written << " of bits " << std::hex << bits_of(real)
                    << (claimed ? " not copied" : " copied");
      ++faults;
    }
    for (const std::string& other : other_texts(real, written)) {
      const std::string_view text = CompactJsonWriter::real_text(real, other, room);
      // Whatever spelling was read, the result has to be the writer's text for the real itself. A
      // spelling that happens to equal the writer's own passes as well.
      if (text == written) continue;
      ADD_FAILURE() << "read from " << other << ": " << text << ", not " << written;
      ++faults;
    }
    if (faults >= 10) return;
  }
}

TEST(CompactJsonWriterTest, AppendsToTheTextAlreadyThere) {
  Json::Value value;
  value["a"] = 1;
  std::string text = "line 1\n";
  CompactJsonWriter::append(value, text);
  // A second value follows with nothing between, which shows that append adds no separator or line
  // break of its own.
  CompactJsonWriter::append(Json::Value(2.5), text);
  EXPECT_EQ("line 1\n{\"a\":1}2.5", text);
}

TEST(CompactJsonWriterTest, LeavesCommentsOutToKeepOneLine) {
  Json::Value document;
  document["x"] = 1;
  document["x"].setComment(std::string("// before x"), Json::commentBefore);
  document["x"].setComment(std::string("/* after x */"), Json::commentAfter);
  document["y"] = Json::Value(Json::arrayValue);
  document["y"].append(2);
  document["y"][0].setComment(std::string("// same line"), Json::commentAfterOnSameLine);
  document.setComment(std::string("// first\n// second"), Json::commentBefore);
  // jsoncpp's compact writer copies comments in, line breaks and all.
  EXPECT_NE(std::string::npos, jsoncpp_text(document).find('\n'));
  const std::string text = CompactJsonWriter::text(document);
  // The literal below is needed beside this comparison: it shows that nothing but the comments is
  // gone, without relying on jsoncpp.
  EXPECT_EQ(jsoncpp_text(document, "None"), text);
  EXPECT_EQ("{\"x\":1,\"y\":[2]}", text);
}

// Random documents: every kind of value, reals from random bit patterns,
// strings of random bytes leaning to the ones that need escaping.
class RandomDocuments {
 public:
  explicit RandomDocuments(std::uint64_t seed) : _engine(seed) {}

  // An object, as a spill is, nested up to depth levels below it.
  Json::Value document(int depth) { return object(depth); }

  Json::Value value(int depth) {
    // Cases 8 to 11, the arrays and objects, can be drawn only while depth is above zero. Each
    // level passes depth - 1 on, so the recursion ends at the scalars of cases 0 to 7.
    switch (pick(depth > 0 ? 12 : 8)) {
      case 0:
        return Json::Value();
      case 1:
        return Json::Value(pick(2) == 1);
      case 2:
        return Json::Value(static_cast<Json::Int64>(integer_bits()));
      case 3:
        return Json::Value(static_cast<Json::UInt64>(integer_bits()));
      case 4:
        return Json::Value(real_from_bits(_engine()));
      case 5:
        return Json::Value(plain_real());
      case 6:
      case 7:
        return bytes(byte_string());
      case 8:
      case 9:
        return array(depth - 1);
      default:
        return object(depth - 1);
    }
  }

  // Comments of every placement on random values of a document.
  void add_comments(Json::Value& value) {
    // Each placement is drawn on its own, so a value may carry none, one or several. The line
    // breaks inside the texts would split the output line if a comment got through.
    if (pick(4) == 0) value.setComment(std::string("// before\n// again"), Json::commentBefore);
    if (pick(4) == 0) value.setComment(std::string("// same line"), Json::commentAfterOnSameLine);
    if (pick(4) == 0) value.setComment(std::string("/* after\n */"), Json::commentAfter);
    if (value.isArray() || value.isObject())
      for (Json::Value& element : value) add_comments(element);
  }

 private:
  unsigned pick(unsigned count) {
    // The distribution includes both ends, hence count - 1. count must be at least 1, since 0
    // would wrap to the largest unsigned.
    return std::uniform_int_distribution<unsigned>(0, count - 1)(_engine);
  }

  // Small numbers as often as full 64-bit patterns.
  std::uint64_t integer_bits() {
    const std::uint64_t bits = _engine();
    // The subtraction is unsigned and may wrap. A remainder of 3 gives -997 when read as Int64 and
    // 18446744073709550619 when read as UInt64, so one draw serves small signed and very large
    // unsigned numbers.
    return pick(2) ? bits : bits % 2001 - 1000;
  }

  // Reals as a spill holds them: whole numbers, short decimals, powers of ten.
  double plain_real() {
    // Converted to int before the subtraction, which in unsigned arithmetic would wrap for draws
    // below 100000. The exponent in the next line is handled the same way and runs from -30 to 30.
    const double mantissa = static_cast<double>(static_cast<int>(pick(200001)) - 100000);
    return mantissa * std::pow(10.0, static_cast<int>(pick(61)) - 30);
  }

  char random_byte() {
    // Characters that need escaping and pieces of UTF-8 sequences. Drawn singly, they fall
    // together into whole, cut and broken sequences far more often than evenly drawn bytes would.
    static const char kSpecial[] = {'"',    '\\',   '\0',   '\n',   '\x1f', '\x7f', '\xc3', '\xa9',
                                    '\xe2', '\x82', '\xf0', '\x9f', '\xed', '\xff', '\x80', 'a'};
    switch (pick(3)) {
      case 0:
        return static_cast<char>(pick(256));
      case 1:
        return kSpecial[pick(sizeof kSpecial)];
      default:
        // The 95 printable ASCII characters, from the space to the tilde.
        return static_cast<char>(' ' + pick(95));
    }
  }

  std::string byte_string() {
    std::string text;
    for (unsigned length = pick(12); length > 0; --length) text.push_back(random_byte());
    return text;
  }

  Json::Value array(int depth) {
    Json::Value array(Json::arrayValue);
    for (unsigned count = pick(8); count > 0; --count) {
      // Now and then an element past the end, leaving a gap of nulls.
      const Json::ArrayIndex index = array.size() + (pick(8) == 0 ? pick(3) : 0);
      // The index may lie up to two past the end, and jsoncpp then grows the array to reach it.
      array[index] = value(depth);
    }
    return array;
  }

  Json::Value object(int depth) {
    Json::Value object(Json::objectValue);
    // Since C++17 the right side of an assignment is evaluated first, so the value is drawn before
    // its name. A name drawn twice replaces the earlier member, so the object may end up with
    // fewer members than count.
    for (unsigned count = pick(8); count > 0; --count) object[byte_string()] = value(depth);
    return object;
  }

  // Every draw advances this one engine, so adding or reordering draws changes all the documents
  // that follow for the same seed.
  std::mt19937_64 _engine;
};

TEST(CompactJsonWriterTest, WritesRandomDocumentsAsJsoncppDoes) {
  RandomDocuments documents(1789);
  for (int count = 0; count < 3000; ++count) {
    // Depth 4 allows containers up to four levels below the root object.
    const Json::Value document = documents.document(4);
    const std::string expected = jsoncpp_text(document);
    ASSERT_EQ(expected, CompactJsonWriter::text(document)) << "document " << count;
  }
}

TEST(CompactJsonWriterTest, WritesRandomDocumentsWithCommentsAsJsoncppWithoutThem) {
  RandomDocuments documents(1848);
  for (int count = 0; count < 1000; ++count) {
    Json::Value document = documents.document(4);
    // Added after the document is complete, in place, so the values compared are the same with and
    // without comments.
    documents.add_comments(document);
    const std::string expected = jsoncpp_text(document, "None");
    ASSERT_EQ(expected, CompactJsonWriter::text(document)) << "document " << count;
  }
}

}  // namespace
}  // namespace NEBU
