// The native spill path against the module's own: for every line it takes,
// the same output bytes, counts and draws as the module's text converter,
// _process and the compact writer; every line where the module records a
// failure, or reads the text otherwise, declined.
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <CLHEP/Random/RandFlat.h>
#include <gtest/gtest.h>
#include <json/json.h>

#include "digitizer/module/KLDocumentDigitizer.hh"
#include "digitizer/spilltext/SpillTextDigitizer.hh"
#include "digitizer/spilltext/SpillTextRules.hh"
#include "digitizer/spilltext/SpillTextStringBuffer.hh"
#include "framework/library/CompactJsonWriter.hh"
#include "framework/library/JsonWrapper.hh"
#include "framework/library/SpillSummary.hh"
#include "tests/digitizer/ArdonelTestSupport.hh"
#include "tests/support/DatacardsFile.hh"

namespace NEBU {
namespace test {
namespace {

// Compares two ways of digitizing the same spill text. SpillTextPaths owns a module and a native
// digitizer, runs both from the same seed and has agree compare line, counts and next random
// number. The inputs are a table of hand-made edge lines with the expected decision, the shipped
// spill files, output digitized a second time, and random reals, run under several datacards.
// Declining counts as agreement, so each test also checks whether the native path wrote the line.
// The native digitizer is kept from line to line, so anything one spill leaves behind can affect
// the next.
const std::string kShare = ARDONEL_SHARE_DIR;

// Puts back the line break that getline strips, so a last line without one gains it, and skips
// empty lines. A file that cannot be opened gives an empty list, which the caller has to check
// for.
std::vector<std::string> file_lines(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);)
    if (!line.empty()) lines.push_back(line + "\n");
  return lines;
}

Json::Value shipped_datacards(const std::string& name) {
  Json::Value datacards = DatacardsFile::read(kShare + "/" + name);
  // The file name in the datacards is relative to the share directory. Joining the two makes the
  // tests independent of the directory they are started in.
  if (datacards.isMember("KLcalibrationFilename"))
    datacards["KLcalibrationFilename"] =
        kShare + "/" + datacards["KLcalibrationFilename"].asString();
  return datacards;
}

std::string text_of(const Json::Value& datacards) {
  return Json::writeString(Json::StreamWriterBuilder(), datacards);
}

// What one path made of a spill: its line, or that it recorded a failure
// (the module) or declined (the native path); its counts; and the next draw
// of the engine after it.
struct Outcome {
  // Stays false unless a path reaches its end, so a failure needs no entry of its own.
  bool written = false;
  std::string line;
  std::size_t events = 0;
  std::size_t kl_hits = 0;
  std::size_t kl_digits = 0;
  double next_draw = 0.0;
};

class SpillTextPaths {
 public:
  // The module is born before either path can run, because native_path asks it for its core and
  // configuration at each call.
  explicit SpillTextPaths(const Json::Value& datacards) { module.birth(text_of(datacards)); }

  // The reference path: parse, process, write compactly, count. The counts come from the finished
  // document and not from the module, so they describe what was actually written.
  Outcome module_path(const std::string& text, long seed) const {
    Outcome outcome;
    seed_engine(seed);
    try {
      Json::Value document = JsonWrapper::StringToJson(text);
      module._process(&document);
      outcome.line = CompactJsonWriter::text(document) + "\n";
      const SpillSummary summary(document);
      outcome.events = summary.events();
      outcome.kl_hits = summary.kl_hits();
      outcome.kl_digits = summary.kl_digits();
      // Set after the last step that can throw, so an exception from the parser, the module, the
      // writer or the summary equally means that no line was written.
      outcome.written = true;
    } catch (const std::exception&) {
      // Recorded under "errors" by the module.
    }
    // Drawn after a failure too. The value tells how far the engine has advanced since it was
    // seeded.
    outcome.next_draw = CLHEP::RandFlat::shoot();
    return outcome;
  }

  // Takes one of two overloads. Without padding the text is passed as a string; with padding it is
  // passed as a view together with the number of bytes that may be read from its start.
  Outcome native_path(const std::string& text, long seed) {
    Outcome outcome;
    seed_engine(seed);
    SpillTextDigitizer::Counts counts;
    if (padding.empty()) {
      outcome.written =
          native.digitize(module.core(), module.configuration(), text, outcome.line, counts);
    } else {
      // The text and the bytes after it must share one buffer that lives until the call returns,
      // since the view below points into it.
      const std::string padded = text + padding;
      SpillTextStringBuffer output(outcome.line);
      // The view ends where the spill ends, while padded.size() covers the padding as well. The
      // native path may read up to the second bound but must take its document from the first.
      outcome.written = native.digitize(module.core(), module.configuration(),
                                        std::string_view(padded.data(), text.size()), padded.size(),
                                        output, counts);
    }
    outcome.events = counts.events;
    outcome.kl_hits = counts.kl_hits;
    outcome.kl_digits = counts.kl_digits;
    outcome.next_draw = CLHEP::RandFlat::shoot();
    return outcome;
  }

  // Both paths on `text`: the same line, counts and draws when the native
  // path writes one, which it may only where the module writes one. True
  // when the native path wrote it.
  ::testing::AssertionResult agree(const std::string& text, long seed, bool& native_wrote) {
    // Each path seeds the engine itself, so neither sees what the other has drawn.
    const Outcome expected = module_path(text, seed);
    const Outcome native = native_path(text, seed);
    native_wrote = native.written;
    // After declining, the output must be empty, and nothing else is compared: neither the draws
    // nor whether the module would have managed the line. A native path that declined everything
    // would pass here, which is why native_wrote is handed back for the caller to check.
    if (!native.written) {
      if (!native.line.empty()) return ::testing::AssertionFailure() << "declined, wrote bytes";
      return ::testing::AssertionSuccess();
    }
    // The native path may be stricter than the module but not more lenient: writing a line that
    // the module fails on is an error.
    if (!expected.written)
      return ::testing::AssertionFailure() << "wrote a line where the module records a failure";
    if (native.line != expected.line)
      return ::testing::AssertionFailure() << "native line\n"
                                           << native.line << "module line\n"
                                           << expected.line;
    if (native.events != expected.events || native.kl_hits != expected.kl_hits ||
        native.kl_digits != expected.kl_digits)
      return ::testing::AssertionFailure()
             << "counts " << native.events << "/" << native.kl_hits << "/" << native.kl_digits
             << ", module " << expected.events << "/" << expected.kl_hits << "/"
             << expected.kl_digits;
    // An exact comparison of doubles is right here, as equal engine states give identical numbers.
    if (native.next_draw != expected.next_draw)
      return ::testing::AssertionFailure() << "the paths drew differently";
    return ::testing::AssertionSuccess();
  }

  KLDocumentDigitizer module;
  // Lives as long as the module, so a declined or very long line is followed by others on the same
  // object, and leftovers in its buffers would spoil their output.
  SpillTextDigitizer native;
  // Bytes after the text that the native path may read: with at least the
  // parser's padding it reads the text where it lies.
  std::string padding;
};

// A hit with every member, the cell as written.
std::string hit_in(const std::string& cell, const std::string& energy, const std::string& x,
                   const std::string& time = "13.86") {
  return "{\"channel_id\":{\"cell\":" + cell + "},\"energy_deposited\":" + energy +
         ",\"momentum\":{\"x\":0.0,\"y\":0.0,\"z\":200.4},\"position\":{\"x\":" + x +
         ",\"y\":-375.0,\"z\":0.0},\"time\":" + time + "}";
}

std::string hit(int cell, const std::string& energy, const std::string& x,
                const std::string& time = "13.86") {
  return hit_in(std::to_string(cell), energy, x, time);
}

// A spill of two events, three hits, with `extra` members after its events.
std::string spill_with(const std::string& extra,
                       const std::string& first_hit = hit(3, "8.72", "334.8")) {
  // The extra text goes in unchanged before the closing brace, so new members must bring their own
  // leading comma. Only the first hit can be replaced; valid hits follow it in the same event and
  // in the next, so a bad first hit must lead to the whole spill being declined.
  return "{\"mc_events\":[{\"kl_hits\":[" + first_hit + "," + hit(4, "7.88", "-361.0") +
         "]},{\"kl_hits\":[" + hit(5, "12.5", "10.0") + "]}]" + extra + "}\n";
}

std::string spill_with_hit(const std::string& first_hit) { return spill_with("", first_hit); }

// A spill whose first entry of "recon_events" holds `digits` as an earlier
// pass's "kl" digits.
std::string earlier_digits(const std::string& digits) {
  // There is one entry for two events, so the first event meets digits already there and the
  // second has no entry yet.
  return spill_with(",\"recon_events\":[{\"kl_event\":{\"kl_digits\":{\"kl\":[" + digits + "]}}}]");
}

// The spill object is a level itself, so the total is depth + 1: nested(998) makes a nesting of
// 999.
std::string nested(std::size_t depth) {
  return spill_with(",\"deep\":" + std::string(depth, '[') + std::string(depth, ']'));
}

// An object of `count` members "m<i>" holding i, in increasing or in
// decreasing order of their names.
std::string object_of(std::size_t count, bool sorted) {
  // The index is padded to three digits so that order by name equals order by number: m002 sorts
  // before m010, whereas m2 would not sort before m10. This holds for indices up to 999, so count
  // must not exceed 1000.
  std::vector<std::string> names;
  for (std::size_t index = 0; index < count; ++index)
    names.push_back("\"m" + std::string(3 - std::to_string(index).size(), '0') +
                    std::to_string(index) + "\":" + std::to_string(index));
  std::string text = "{";
  // Reading the list from its end gives the decreasing order, where each neighbouring pair is out
  // of order.
  for (std::size_t index = 0; index < count; ++index)
    text += (index ? "," : "") + names[sorted ? index : count - 1 - index];
  return text + "}";
}

// Objects nested `depth` deep, each with its nested one first and a member
// sorted before it after: every one of them out of order.
std::string nested_out_of_order(std::size_t depth) {
  // Grows from the inside out, wrapping the text so far as member b and adding a after it. Depth 1
  // gives an object with b holding the innermost object and then a. The escapes make sure that
  // strings also have to be rewritten while members are being moved.
  std::string text = "{\"s\":\"\\u00e9t\\u00e9\",\"r\":[1.5,\"caf\\u00e9\"]}";
  for (std::size_t level = 0; level < depth; ++level) {
    std::string outer = "{\"b\":";
    outer += text;
    outer += ",\"a\":\"\\u00e0 ";
    outer += std::to_string(level);
    outer += "\"}";
    // Hands the longer text on without copying it, and the next round starts from a fresh outer.
    text.swap(outer);
  }
  return text;
}

// Declined states what the native path does with a line. It does not claim that the module fails
// on it, and agree does not check that.
enum class Expect { kWritten, kDeclined };

struct EdgeLine {
  const char* name;
  std::string text;
  Expect expect;
};

// A hit as the compact writer writes it: its reals of 17 significant digits,
// trailing zeros dropped.
const std::string kWrittenHit =
    "{\"channel_id\":{\"cell\":3},\"energy_deposited\":8.7209000000000003,\"momentum\":{"
    "\"x\":0.0,\"y\":-0.0,\"z\":200.42099999999999},\"position\":{\"x\":334.767,\"y\":-"
    "375.0,\"z\":0.00012345678901234567},\"time\":13.859999999999999}";

// Each entry gives a name, a text and the expected decision. Most differ from a plain spill in one
// respect, so a failing name points at the rule concerned. Several sit on either side of a limit:
// nesting at kDeepestNesting and one above it, objects out of order at kLargestUnsortedObject and
// one above it, and integers at the ends of the 64-bit range and one past them. When such a
// constant changes, the cases built from it move along, but the numbers in their names do not.
std::vector<EdgeLine> edge_lines() {
  // The members of a valid hit except channel_id, without braces, so that a case can put its own
  // channel_id, or none, in front. Momentum and time are plain zeros because the datacards that do
  // not read the time merely carry them along.
  const std::string valid_hit_members =
      "\"energy_deposited\":1.0,\"momentum\":0,\"time\":0,\"position\":{\"x\":0,\"y\":0,\"z\":0}";
  // Some texts are chosen with care. Cell 4294967299 is 2^32 + 3 and would pass as cell 3 if cut
  // to 32 bits. Of two channel_id members the first is valid and the second is not, so it matters
  // which one is believed. NUL bytes are added as separate strings, because a literal would end at
  // them. The substr(13) skips the opening brace and the quoted channel_id, 13 characters, to put
  // an escaped spelling in their place.
  return {
      {"plain spill", spill_with(""), Expect::kWritten},
      {"members out of order",
       "{\"spill_number\":2,\"mc_events\":[{\"kl_hits\":[{\"time\":1.5,\"position\":{\"z\":0,"
       "\"y\":-375,\"x\":12},\"momentum\":null,\"energy_deposited\":4,\"channel_id\":{\"cell\":3}}"
       "]}],\"a\":1}\n",
       Expect::kWritten},
      {"no events", "{\"mc_events\":[]}\n", Expect::kWritten},
      {"null and empty events", "{\"mc_events\":[null,{},{\"kl_hits\":[]}]}\n", Expect::kWritten},
      {"own event type kept", spill_with(",\"daq_event_type\":\"calibration\""), Expect::kWritten},
      {"minus zero", spill_with(",\"run_number\":-0"), Expect::kWritten},
      {"cell minus zero", spill_with_hit(hit_in("-0", "8.72", "334.8")), Expect::kWritten},
      {"largest integers",
       spill_with(",\"u\":18446744073709551615,\"v\":9223372036854775808,\"w\":"
                  "-9223372036854775808"),
       Expect::kWritten},
      {"reals",
       spill_with(",\"r\":[1e2,1E2,-0.0,0.5e-3,123456789012345678901234.5,1e-400,-1e-400]"),
       Expect::kWritten},
      {"integral real cell", spill_with_hit(hit_in("3.0", "8.72", "334.8")), Expect::kWritten},
      {"escapes",
       spill_with(",\"s\":\"\\u00e9\\ud83d\\ude00\\n\\t\\\"\\\\\\/\\u0000\\u001f\",\"\\u0041b\":1"),
       Expect::kWritten},
      {"UTF-8 text", spill_with(",\"s\":\"caf\xC3\xA9 \xF0\x9F\x98\x80\""), Expect::kWritten},
      {"empty members", spill_with(",\"o\":{},\"a\":[],\"s\":\"\",\"\":0"), Expect::kWritten},
      {"nesting 800", nested(800), Expect::kWritten},
      {"nesting 999", nested(998), Expect::kDeclined},
      {"nesting 1000", nested(999), Expect::kDeclined},
      {"nesting 1001", nested(1000), Expect::kDeclined},
      {"white space and line ends", " \t{\"mc_events\" : [ ] }\r\n", Expect::kWritten},
      {"no line break", "{\"mc_events\":[{\"kl_hits\":[" + hit(7, "3", "0") + "]}]}",
       Expect::kWritten},
      {"NaN", spill_with(",\"r\":NaN"), Expect::kDeclined},
      {"Infinity", spill_with(",\"r\":-Infinity"), Expect::kDeclined},
      {"energy NaN", spill_with_hit(hit(3, "NaN", "1")), Expect::kDeclined},
      {"block comment", spill_with("/* made by hand */"), Expect::kDeclined},
      {"line comment", "{\"mc_events\":[] // none\n}\n", Expect::kDeclined},
      {"duplicate root member", spill_with(",\"run_number\":1,\"run_number\":2"),
       Expect::kDeclined},
      {"duplicate events", spill_with(",\"mc_events\":[]"), Expect::kDeclined},
      {"duplicate hit member",
       spill_with_hit("{\"channel_id\":{\"cell\":3},\"channel_id\":{\"cell\":99}," +
                      valid_hit_members + "}"),
       Expect::kDeclined},
      {"integer beyond 64 bits", spill_with(",\"n\":18446744073709551616"), Expect::kDeclined},
      {"negative integer beyond 64 bits", spill_with(",\"n\":-9223372036854775809"),
       Expect::kDeclined},
      {"real beyond double", spill_with(",\"r\":1e400"), Expect::kDeclined},
      {"subnormal real", spill_with(",\"r\":4.9e-324"), Expect::kDeclined},
      {"leading zero", spill_with(",\"n\":01"), Expect::kDeclined},
      {"bare decimal point", spill_with(",\"n\":1."), Expect::kDeclined},
      {"lone low surrogate", spill_with(",\"s\":\"\\udc00\""), Expect::kDeclined},
      {"lone high surrogate", spill_with(",\"s\":\"\\ud800x\""), Expect::kDeclined},
      {"reversed surrogates", spill_with(",\"s\":\"\\ude00\\ud83d\""), Expect::kDeclined},
      {"invalid UTF-8", spill_with(",\"s\":\"\xFF\xFE\""), Expect::kDeclined},
      {"cut UTF-8 sequence", spill_with(",\"s\":\"\xE2\x82\""), Expect::kDeclined},
      {"raw tab in a string", spill_with(",\"s\":\"a\tb\""), Expect::kDeclined},
      {"NUL in a string", spill_with(",\"s\":\"a") + std::string(1, '\0') + "b\"}",
       Expect::kDeclined},
      {"NUL after the spill", spill_with("") + std::string(1, '\0'), Expect::kDeclined},
      {"trailing garbage", spill_with("") + "x", Expect::kDeclined},
      {"two documents", spill_with("") + "{}", Expect::kDeclined},
      {"trailing comma", "{\"mc_events\":[],}\n", Expect::kDeclined},
      {"byte-order mark", "\xEF\xBB\xBF" + spill_with(""), Expect::kDeclined},
      {"empty line", "\n", Expect::kDeclined},
      {"not an object", "[]\n", Expect::kDeclined},
      {"empty object", "{}\n", Expect::kDeclined},
      {"events not an array", "{\"mc_events\":{}}\n", Expect::kDeclined},
      {"event not an object", "{\"mc_events\":[3]}\n", Expect::kDeclined},
      {"hits not an array", "{\"mc_events\":[{\"kl_hits\":{}}]}\n", Expect::kDeclined},
      {"hits null", "{\"mc_events\":[{\"kl_hits\":null}]}\n", Expect::kDeclined},
      {"recorded errors", spill_with(",\"errors\":{}"), Expect::kDeclined},
      // Entries of "recon_events" already there, from other detectors or an
      // earlier pass: the KL digits go into them.
      {"entries empty", spill_with(",\"recon_events\":[]"), Expect::kWritten},
      {"entries null", spill_with(",\"recon_events\":null"), Expect::kWritten},
      {"entries empty objects and null", spill_with(",\"recon_events\":[{},null]"),
       Expect::kWritten},
      {"entries fewer than events", spill_with(",\"recon_events\":[{\"tof_event\":{\"n\":1}}]"),
       Expect::kWritten},
      {"entries more than events, of any kind past them",
       spill_with(",\"recon_events\":[{},{\"a\":1},{\"kl_event\":7},5,\"s\",null,[]]"),
       Expect::kWritten},
      {"entries of other detectors around the KL event",
       spill_with(",\"recon_events\":[{\"z_event\":[1.5],\"a_event\":{\"y\":2,\"x\":1},"
                  "\"kl_event\":{\"zz\":0,\"kl_digits\":{\"z\":1,\"kl\":3,\"a\":2},\"a\":1}},"
                  "{\"kl_event\":null}]"),
       Expect::kWritten},
      {"entries with digits of an earlier pass",
       spill_with(",\"recon_events\":[{\"kl_event\":{\"kl_digits\":{\"kl\":[{\"cell\":3,"
                  "\"pmt\":1,\"charge_pm\":1.25e-3}]}}},{\"kl_event\":{\"kl_digits\":null}}]"),
       Expect::kWritten},
      {"entries with escaped names",
       spill_with(
           ",\"recon_events\":[{\"kl\\u005fevent\":{\"kl_digit\\u0073\":{\"k\\u006c\":[]}}}]"),
       Expect::kWritten},
      {"entries before the events",
       "{\"recon_events\":[{\"b\":1}],\"mc_events\":[{\"kl_hits\":[" + hit(7, "3", "0") +
           "]}],\"a\":0}\n",
       Expect::kWritten},
      {"entries before the events, the events unsorted too",
       "{\"spill_number\":1,\"recon_events\":[],\"mc_events\":[{\"kl_hits\":[" + hit(7, "3", "0") +
           "]}],\"a\":0}\n",
       Expect::kWritten},
      {"entries of no events, of any kind", "{\"mc_events\":[],\"recon_events\":5}\n",
       Expect::kWritten},
      // The run counts the digits of every entry, those kept too.
      {"entries past the events holding digits",
       spill_with(",\"recon_events\":[{},null,{\"kl_event\":{\"kl_digits\":{\"kl\":[1,{},[]]}}},"
                  "{\"kl_event\":{\"kl_digits\":{\"kl\":{}}}},{\"kl_event\":[{\"kl_digits\":1}]}]"),
       Expect::kWritten},
      {"entries of no events holding digits",
       "{\"mc_events\":[],\"recon_events\":[{\"kl_event\":{\"a\":0,\"kl_digits\":{\"kl\":[{},"
       "{}]}}},{\"kl_event\":{\"kl_digits\":{\"kl\":[3]}}}]}\n",
       Expect::kWritten},
      {"earlier digits of our own form",
       earlier_digits("{\"cell\":3,\"charge_mm\":-3664,\"kl_key\":\"KLChannelKey 3 0 kl\","
                      "\"pmt\":0},{},{\"\":\"\",\"n\":123456789012345678}"),
       Expect::kWritten},
      {"earlier digits of other forms",
       earlier_digits("{ \"cell\":3},{\"cell\":3.0},{\"s\":\"\\u00e9\"},{\"o\":{}},"
                      "{\"n\":1234567890123456789}"),
       Expect::kWritten},
      {"earlier digit with a lone surrogate", earlier_digits("{\"s\":\"\\udc00\"}"),
       Expect::kDeclined},
      {"earlier digit with a leading zero", earlier_digits("{\"cell\":03}"), Expect::kDeclined},
      {"earlier digit beyond 64 bits", earlier_digits("{\"n\":18446744073709551616}"),
       Expect::kDeclined},
      {"earlier digit with a control byte", earlier_digits("{\"s\":\"a\tb\"}"), Expect::kDeclined},
      {"entries not an array", spill_with(",\"recon_events\":{}"), Expect::kDeclined},
      {"entry not an object", spill_with(",\"recon_events\":[{},3]"), Expect::kDeclined},
      {"entry's kl_event not an object", spill_with(",\"recon_events\":[{\"kl_event\":[]}]"),
       Expect::kDeclined},
      {"entry's kl_digits not an object",
       spill_with(",\"recon_events\":[{\"kl_event\":{\"kl_digits\":\"none\"}}]"),
       Expect::kDeclined},
      {"entry's kl_event given twice",
       spill_with(",\"recon_events\":[{\"kl_event\":{},\"kl_event\":{}}]"), Expect::kDeclined},
      {"entries given twice", spill_with(",\"recon_events\":[],\"recon_events\":[]"),
       Expect::kDeclined},
      {"earlier digits of every kind",
       spill_with(",\"recon_events\":[{\"kl_event\":{\"kl_digits\":{\"kl\":[{\"b\":[true,false,"
                  "null,\"caf\\u00e9\",-1.5e3,18446744073709551615,{}],\"a\\u0062\":{\"y\":1,\"x\":"
                  "2}}]}}}]"),
       Expect::kWritten},
      {"earlier digits with a bad atom",
       spill_with(",\"recon_events\":[{\"kl_event\":{\"kl_digits\":{\"kl\":[tru]}}}]"),
       Expect::kDeclined},
      {"earlier digits with a lone surrogate",
       spill_with(",\"recon_events\":[{\"kl_event\":{\"kl_digits\":{\"kl\":[\"\\ud800\"]}}}]"),
       Expect::kDeclined},
      {"earlier digits that do not parse",
       spill_with(",\"recon_events\":[{\"kl_event\":{\"kl_digits\":{\"kl\":[1,]}}}]"),
       Expect::kDeclined},
      {"hit not an object", spill_with_hit("3"), Expect::kDeclined},
      {"hit null", spill_with_hit("null"), Expect::kDeclined},
      {"no channel_id", spill_with_hit("{" + valid_hit_members + "}"), Expect::kDeclined},
      {"no momentum",
       spill_with_hit("{\"channel_id\":{\"cell\":1},\"energy_deposited\":1,\"time\":0,"
                      "\"position\":{\"x\":0,\"y\":0,\"z\":0}}"),
       Expect::kDeclined},
      {"no time",
       spill_with_hit("{\"channel_id\":{\"cell\":1},\"energy_deposited\":1,\"momentum\":0,"
                      "\"position\":{\"x\":0,\"y\":0,\"z\":0}}"),
       Expect::kDeclined},
      {"no energy",
       spill_with_hit("{\"channel_id\":{\"cell\":1},\"momentum\":0,\"time\":0,"
                      "\"position\":{\"x\":0,\"y\":0,\"z\":0}}"),
       Expect::kDeclined},
      {"no position",
       spill_with_hit("{\"channel_id\":{\"cell\":1},\"energy_deposited\":1,\"momentum\":0,"
                      "\"time\":0}"),
       Expect::kDeclined},
      {"energy a string", spill_with_hit(hit(3, "\"8\"", "1")), Expect::kDeclined},
      {"energy a boolean", spill_with_hit(hit(3, "true", "1")), Expect::kDeclined},
      {"channel_id not an object", spill_with_hit("{\"channel_id\":3," + valid_hit_members + "}"),
       Expect::kDeclined},
      {"channel_id without a cell",
       spill_with_hit("{\"channel_id\":{\"pmt\":3}," + valid_hit_members + "}"), Expect::kDeclined},
      {"cell a fraction", spill_with_hit(hit_in("2.5", "8.72", "334.8")), Expect::kDeclined},
      {"cell a string", spill_with_hit(hit_in("\"3\"", "8.72", "334.8")), Expect::kDeclined},
      {"cell beyond 32 bits", spill_with_hit(hit_in("4294967299", "8.72", "334.8")),
       Expect::kDeclined},
      {"cell beyond the geometry", spill_with_hit(hit(99, "8.72", "334.8")), Expect::kDeclined},
      {"position not an object",
       spill_with_hit("{\"channel_id\":{\"cell\":1},\"energy_deposited\":1,\"momentum\":0,"
                      "\"time\":0,\"position\":[0,0,0]}"),
       Expect::kDeclined},
      {"position without z",
       spill_with_hit("{\"channel_id\":{\"cell\":1},\"energy_deposited\":1,\"momentum\":0,"
                      "\"time\":0,\"position\":{\"x\":0,\"y\":0}}"),
       Expect::kDeclined},
      {"position with a string", spill_with_hit(hit(3, "8.72", "\"left\"")), Expect::kDeclined},
      {"negative energy", spill_with_hit(hit(3, "-8.72", "1")), Expect::kDeclined},
      {"nesting 900", nested(SpillTextRules::kDeepestNesting - 1), Expect::kWritten},
      {"nesting 901", nested(SpillTextRules::kDeepestNesting), Expect::kDeclined},
      {"escaped names of the spill, events and hits",
       "{\"mc\\u005fevents\":[{\"kl\\u005fhits\":[{\"channel\\u005fid\":{\"c\\u0065ll\":3},"
       "\"energy_deposited\":8.72,\"momentum\":0,\"posit\\u0069on\":{\"\\u0078\":1,\"y\":2,"
       "\"z\":3},\"time\":1}]}],\"d\\u0061q_event_type\":\"cosmics\"}\n",
       Expect::kWritten},
      {"escaped recorded errors", spill_with(",\"e\\u0072rors\":{}"), Expect::kDeclined},
      {"escaped name with a lone surrogate", spill_with(",\"\\ud800\":1"), Expect::kDeclined},
      {"objects out of order, values of every kind",
       spill_with(",\"z\":{\"b\":{\"d\":[1,{\"y\":\"\\u00e9\",\"x\":2.5}],\"c\":\"s\"},"
                  "\"a\":{\"q\":null,\"p\":true,\"o\":false},\"\":-7,\"\\u00e9\":[]}"),
       Expect::kWritten},
      {"objects out of order, nested deep", spill_with(",\"z\":" + nested_out_of_order(300)),
       Expect::kWritten},
      {"spill members out of order around the events",
       "{\"spill_number\":0,\"mc_events\":[{\"kl_hits\":[" + hit(7, "3", "0") +
           "]}],\"run_number\":1,\"daq_event_type\":\"physics_event\",\"a\":{\"y\":1,\"x\":2}}\n",
       Expect::kWritten},
      {"name given twice, apart", spill_with(",\"o\":{\"b\":1,\"a\":2,\"b\":3}"),
       Expect::kDeclined},
      {"name given twice in a position", spill_with_hit(hit(3, "8.72", "1, \"x\": 2")),
       Expect::kDeclined},
      {"large object in order", spill_with(",\"o\":" + object_of(200, true)), Expect::kWritten},
      {"largest object out of order taken",
       spill_with(",\"o\":" + object_of(SpillTextRules::kLargestUnsortedObject, false)),
       Expect::kWritten},
      {"larger object out of order",
       spill_with(",\"o\":" + object_of(SpillTextRules::kLargestUnsortedObject + 1, false)),
       Expect::kDeclined},
      {"reals of many digits in a hit",
       spill_with_hit(hit(3, "8.720000000000000000000001", "0.000000000000000000000000",
                          "13.86000000000000000000000001")),
       Expect::kWritten},
      {"reals of many digits after a leading zero",
       spill_with(",\"r\":[0.044444444444444444444444,-0.00000123456789012345678901234,"
                  "1234567890.123456789e-5]"),
       Expect::kWritten},
      {"integral real cell of many digits",
       spill_with_hit(hit_in("3.00000000000000000000000", "8.72", "334.8")), Expect::kWritten},
      {"unclosed spill", "{\"mc_events\":[]", Expect::kDeclined},
      {"unclosed events", "{\"mc_events\":[{\"kl_hits\":[]}}", Expect::kDeclined},
      {"brackets crossed", spill_with(",\"a\":[1}]"), Expect::kDeclined},
      {"string followed by a colon in an array", spill_with(",\"a\":[\"x\":1,\"y\"]"),
       Expect::kDeclined},
      {"string followed by a colon in an object out of order",
       spill_with(",\"o\":{\"b\":1,\"a\":\"x\":2,\"c\":3}"), Expect::kDeclined},
      {"string followed by a colon in a hit",
       spill_with_hit("{\"channel_id\":{\"cell\":3},\"energy_deposited\":1,\"momentum\":\"m\":"
                      "0,\"time\":0,\"position\":{\"x\":0,\"y\":0,\"z\":0}}"),
       Expect::kDeclined},
      // Strings followed by ':' where values are passed over, the brackets
      // left balanced (found by fuzzing).
      {"strings followed by colons among balanced brackets",
       R"json({"spill_number":2,"mc_events":[null,{},{"kil_hts":[{"channel_id":{"cell":3},"enll":4.0},"energy_deposited":8.7,"mo}entum":{"x":0.0,"y":0.0,"z":200.4},"position":{"x":334.8,"y":-375.0,"z":0.0},"time":13.8_id":{"cell":4.0},"energy_deposited":8.7,"moMentum":{"x":0.0,"y":0.0,"2:z04#0.},"position":{"x":334.8,"y":-3@5.0,"z":0.0},"time":13.86}]}],"daq_event_type":"x"})json"
       "\n",
       Expect::kDeclined},
      {"missing comma", spill_with(",\"a\":1 \"b\":2"), Expect::kDeclined},
      {"missing colon", spill_with(",\"a\" 1"), Expect::kDeclined},
      {"bad atom", spill_with(",\"a\":nul"), Expect::kDeclined},
      {"bad atom in a hit's time", spill_with_hit(hit(3, "8.72", "1", "tru")), Expect::kDeclined},
      {"hits in the writer's own form", spill_with_hit(kWrittenHit), Expect::kWritten},
      {"hits with reals the writer writes otherwise",
       spill_with_hit(hit(3, "8.720", "0.50", "1.0e1")), Expect::kWritten},
      {"hits with zeros", spill_with_hit(hit_in("0", "0.0", "-0.0", "0.00")), Expect::kWritten},
      {"hits with reals out of positional range",
       spill_with_hit(hit(3, "0.00001", "12345678901234567.5", "0.000000000012")),
       Expect::kWritten},
      {"hits with reals of 18 and 19 digits",
       spill_with_hit(hit(3, "8.720900000000000312", "99999999999999999.0", "1.23456789012345678")),
       Expect::kWritten},
      {"hit with a real of 20 digits", spill_with_hit(hit(3, "8.7209000000000003123", "1.5")),
       Expect::kWritten},
      {"hit with integers for reals", spill_with_hit(hit(3, "8", "-334", "0")), Expect::kWritten},
      {"hit with white space", spill_with_hit(" " + hit(3, "8.72", "1.5") + " "), Expect::kWritten},
      {"hit with a member more",
       spill_with_hit(kWrittenHit.substr(0, kWrittenHit.size() - 1) + ",\"track\":2}"),
       Expect::kWritten},
      {"hit with an escaped name", spill_with_hit("{\"channel_\\u0069d\"" + kWrittenHit.substr(13)),
       Expect::kWritten},
      {"cell of 19 digits", spill_with_hit(hit_in("1234567890123456789", "8.72", "1.5")),
       Expect::kDeclined},
      {"cell with a leading zero", spill_with_hit(hit_in("03", "8.72", "1.5")), Expect::kDeclined},
      {"real with a leading zero", spill_with_hit(hit(3, "08.72", "1.5")), Expect::kDeclined},
      {"line cut short in a hit",
       "{\"mc_events\":[{\"kl_hits\":[" + kWrittenHit.substr(0, kWrittenHit.size() - 4),
       Expect::kDeclined},
      {"bad number in a hit's momentum",
       spill_with_hit("{\"channel_id\":{\"cell\":1},\"energy_deposited\":1,\"momentum\":-,"
                      "\"time\":0,\"position\":{\"x\":0,\"y\":0,\"z\":0}}"),
       Expect::kDeclined},
  };
}

// Runs all lines through the same paths, so a written line can follow a declined one and the other
// way round. Each line gets its own seed, starting from 2, and the checks do not stop at the first
// failure.
void check_edge_lines(SpillTextPaths& paths, const std::vector<EdgeLine>& lines) {
  long seed = 1;
  for (const EdgeLine& line : lines) {
    SCOPED_TRACE(line.name);
    bool written = false;
    EXPECT_TRUE(paths.agree(line.text, ++seed, written));
    // Needed beside agree, which accepts any line that is declined. This catches a native path
    // that has become too cautious as well as one that has become too bold.
    EXPECT_EQ(written, line.expect == Expect::kWritten);
  }
}

TEST(SpillTextDigitizer, EdgeLinesAreWrittenAsTheModuleWritesThemOrDeclined) {
  SpillTextPaths paths(shipped_datacards("datacards.json"));
  check_edge_lines(paths, edge_lines());
}

TEST(SpillTextDigitizer, EdgeLinesWithEveryReadoutEffect) {
  // With these datacards the digits carry more readout effects than with the plain ones, so the
  // same texts go through further code and further draws.
  for (const char* datacards : {"datacards-realistic.json", "datacards-waveform.json"}) {
    SCOPED_TRACE(datacards);
    SpillTextPaths paths(shipped_datacards(datacards));
    // A copy of the table, extended here because this case depends on the datacards: under
    // datacards.json the same hit is written, as a later test shows.
    std::vector<EdgeLine> lines = edge_lines();
    // The digits' time reads the hit's time, which must then be a number.
    lines.push_back(
        {"time a string", spill_with_hit(hit(3, "8.72", "1", "\"late\"")), Expect::kDeclined});
    check_edge_lines(paths, lines);
  }
}

// The text read where it lies, bytes after it that would close or extend a
// document cut short: they must change nothing.
TEST(SpillTextDigitizer, EdgeLinesReadInPlace) {
  for (const char* datacards : {"datacards.json", "datacards-realistic.json"}) {
    SCOPED_TRACE(datacards);
    // Each padding is at least as long as the parser requires, so the text is not copied. The
    // bytes are chosen to tempt a reader that runs past the end: the unclosed spill, an object
    // lacking only its last brace, would be completed by the first padding and must still be
    // declined. The third could lengthen a number or close a string that was cut off.
    for (const std::string& padding :
         {std::string(simdjson::SIMDJSON_PADDING, '}'), std::string(100, ']'),
          "7\"}]" + std::string(simdjson::SIMDJSON_PADDING, ' '),
          std::string(simdjson::SIMDJSON_PADDING, '\0')}) {
      SCOPED_TRACE("padding " + padding.substr(0, 4));
      // Fresh paths for each padding, so a failure belongs to that padding and not to state left
      // by the one before.
      SpillTextPaths paths(shipped_datacards(datacards));
      paths.padding = padding;
      check_edge_lines(paths, edge_lines());
    }
  }
}

// Fewer bytes after the text than the parser's padding: the text is copied.
TEST(SpillTextDigitizer, EdgeLinesWithTooLittleRoomAfterThem) {
  SpillTextPaths paths(shipped_datacards("datacards.json"));
  // One byte below the limit. It must not be empty, since native_path would then choose the string
  // overload and the decision between reading in place and copying would not be tested through the
  // view.
  paths.padding = std::string(simdjson::SIMDJSON_PADDING - 1, '}');
  check_edge_lines(paths, edge_lines());
}

TEST(SpillTextDigitizer, HitTimeIsOnlyCarriedWithoutTheReadoutTime) {
  SpillTextPaths paths(shipped_datacards("datacards.json"));
  bool written = false;
  // Under these datacards no digit needs the hit's time, so a string there is copied through like
  // any other carried value. The datacards with readout effects decline the very same hit.
  EXPECT_TRUE(paths.agree(spill_with_hit(hit(3, "8.72", "1", "\"late\"")), 5, written));
  EXPECT_TRUE(written);
}

// Datacards without one constant: the spills that need it are declined, to
// fail in the module with its message; those that do not are written.
TEST(SpillTextDigitizer, MissingConstantsDeclineOnlyTheSpillsThatNeedThem) {
  struct Case {
    const char* key;
    std::string text;
    Expect expect;
  };
  // An event without hits separates the constants that a hit needs from those that an event needs.
  const std::string no_hits = "{\"mc_events\":[{\"kl_hits\":[]}]}\n";
  // The gain and conversion constants matter once there is a hit. The zero suppression settings
  // matter as soon as there is an event, even an empty or null one, so only a spill without events
  // gets by without the threshold.
  const std::vector<Case> cases = {
      {"KLpmtGain", spill_with(""), Expect::kDeclined},
      {"KLpmtGain", no_hits, Expect::kWritten},
      {"KLconversionFactor", spill_with(""), Expect::kDeclined},
      {"KLadcConversionFactor", spill_with(""), Expect::kDeclined},
      {"KLadcConversionFactor", no_hits, Expect::kWritten},
      {"Do_V1724_Zero_Suppression", no_hits, Expect::kDeclined},
      {"V1724_Zero_Suppression_Threshold", "{\"mc_events\":[null]}\n", Expect::kDeclined},
      {"V1724_Zero_Suppression_Threshold", "{\"mc_events\":[]}\n", Expect::kWritten},
  };
  for (const Case& test_case : cases) {
    SCOPED_TRACE(std::string(test_case.key) + " missing, " + test_case.text);
    Json::Value datacards = shipped_datacards("datacards.json");
    // Removed before the module is born. Birth has to accept the gap, as the failure belongs to
    // the spill that needs the constant.
    datacards.removeMember(test_case.key);
    SpillTextPaths paths(datacards);
    bool written = false;
    EXPECT_TRUE(paths.agree(test_case.text, 3, written));
    EXPECT_EQ(written, test_case.expect == Expect::kWritten);
  }
}

TEST(SpillTextDigitizer, ConstantsOfTheWrongTypeDecline) {
  Json::Value datacards = shipped_datacards("datacards.json");
  // As with a missing constant, birth accepts the string and it is the spill with hits that is
  // declined.
  datacards["KLpmtGain"] = "lots";
  SpillTextPaths paths(datacards);
  bool written = false;
  EXPECT_TRUE(paths.agree(spill_with(""), 3, written));
  EXPECT_FALSE(written);
}

void check_file(SpillTextPaths& paths, const std::string& path) {
  const std::vector<std::string> lines = file_lines(path);
  // A missing or empty file would otherwise pass without a single comparison. The assertion leaves
  // only this function, so the caller still goes on to its next file.
  ASSERT_FALSE(lines.empty()) << path;
  for (std::size_t index = 0; index < lines.size(); ++index) {
    SCOPED_TRACE(path + " line " + std::to_string(index + 1));
    bool written = false;
    // Spreads the seeds: the first lines get 1, 7920 and 15839, so that neighbouring spills do not
    // share their random numbers.
    EXPECT_TRUE(paths.agree(lines[index], static_cast<long>(index) * 7919 + 1, written));
    // Shipped spills are the ordinary case, so declining one is a failure here even though agree
    // would accept it.
    EXPECT_TRUE(written);
  }
}

const std::vector<std::string>& shipped_inputs() {
  // Built on the first call and kept, so the returned reference stays valid. The order matters:
  // the test of an earlier pass takes the first entry as its input.
  static const std::vector<std::string> inputs = {
      kShare + "/examples/spills.jsonl", kShare + "/../tests/runcontrol/golden/hits100.jsonl"};
  return inputs;
}

TEST(SpillTextDigitizer, ShippedSpillsAreWrittenAsTheModuleWritesThem) {
  for (const char* datacards :
       {"datacards.json", "datacards-realistic.json", "datacards-waveform.json"}) {
    SCOPED_TRACE(datacards);
    // One pair of paths takes both files in turn, so the second file meets a digitizer that has
    // already been used.
    SpillTextPaths paths(shipped_datacards(datacards));
    for (const std::string& input : shipped_inputs()) check_file(paths, input);
  }
}

// The output of a pass digitized again, as a chain or a second run does:
// its digits are replaced, on the native path too.
TEST(SpillTextDigitizer, OutputOfAnEarlierPassIsDigitizedAgain) {
  for (const char* datacards : {"datacards.json", "datacards-realistic.json"}) {
    SCOPED_TRACE(datacards);
    SpillTextPaths paths(shipped_datacards(datacards));
    const std::vector<std::string> lines = file_lines(shipped_inputs().front());
    for (std::size_t index = 0; index < lines.size(); ++index) {
      SCOPED_TRACE("line " + std::to_string(index + 1));
      // The module makes the first pass, which keeps the input of the second independent of the
      // native path. That input already ends in a line break, as module_path adds one.
      const Outcome first = paths.module_path(lines[index], static_cast<long>(index) + 1);
      ASSERT_TRUE(first.written);
      bool written = false;
      // Another seed than in the first pass, 101 against 1 for the first line, so that the new
      // digits are drawn afresh and old ones left in place would not simply look the same.
      EXPECT_TRUE(paths.agree(first.line, static_cast<long>(index) + 101, written));
      EXPECT_TRUE(written);
    }
  }
}

// A real of `digits` significant digits as printf spells it, and with a
// trailing zero after its point where it has one.
std::string spelt(double value, int digits, bool trailing_zero) {
  char text[64];
  // The g format drops trailing zeros and switches to an exponent for very small or large values,
  // so the number of digits asked for is an upper limit. With at most 19 digits the result fits
  // the buffer easily.
  std::snprintf(text, sizeof text, "%.*g", digits, value);
  std::string spelling = text;
  // A zero may be added only where it keeps the value: 1.5 becomes 1.50, but 12 would become 120
  // and 1.5e10 would become 1.5e100.
  if (trailing_zero && spelling.find('.') != std::string::npos &&
      spelling.find('e') == std::string::npos)
    spelling += '0';
  return spelling;
}

// Hits whose momenta, which digitizing only carries, are random reals of
// every magnitude about the writer's exact range, spelt as the writer
// spells them and in the shorter and longer ways that it rewrites.
TEST(SpillTextDigitizer, RandomRealsInHitsAreWrittenAsTheModuleWritesThem) {
  SpillTextPaths paths(shipped_datacards("datacards.json"));
  // The seed is fixed, so runs with the same standard library repeat the same spills. The
  // distributions are left to the library, so another one may produce other texts.
  std::mt19937_64 random(20261231);
  std::uniform_real_distribution<double> mantissa(1.0, 10.0);
  // Seventeen significant digits are enough to identify any double. Up to 19 are used, so some
  // spellings carry more digits than the value needs and others far fewer, which makes them
  // different values.
  std::uniform_int_distribution<int> exponent(-13, 18), digits(1, 19), coin(0, 1);
  for (int spill = 0; spill < 300; ++spill) {
    std::string hits;
    for (int index = 0; index < 8; ++index) {
      std::string momentum[3];
      for (std::string& axis : momentum) {
        const double value =
            (coin(random) ? -1.0 : 1.0) * mantissa(random) * std::pow(10.0, exponent(random));
        // About half of the reals have 17 digits. The rest have a random length, and some of them
        // gain a trailing zero, so that the writer's spelling differs from the one read.
        axis = coin(random) ? spelt(value, 17, false)
                            : spelt(value, digits(random), coin(random) != 0);
      }
      hits +=
          std::string(index ? "," : "") + "{\"channel_id\":{\"cell\":" + std::to_string(index + 1) +
          "},\"energy_deposited\":" + spelt(mantissa(random), 17, false) +
          ",\"momentum\":{\"x\":" + momentum[0] + ",\"y\":" + momentum[1] +
          ",\"z\":" + momentum[2] +
          "},\"position\":{\"x\":" + spelt(300.0 * mantissa(random), 17, false) +
          ",\"y\":-375.0,\"z\":0.0},\"time\":" + spelt(13.0 + mantissa(random), 16, false) + "}";
    }
    const std::string text = "{\"mc_events\":[{\"kl_hits\":[" + hits + "]}]}\n";
    // The whole line is the trace, since a random spill has no name by which a failure could be
    // found again.
    SCOPED_TRACE(text);
    bool written = false;
    EXPECT_TRUE(paths.agree(text, spill + 1, written));
    EXPECT_TRUE(written);
  }
}

TEST(SpillTextDigitizer, ShippedSpillsReadInPlace) {
  SpillTextPaths paths(shipped_datacards("datacards-realistic.json"));
  // Closing braces behind complete documents: reading one too many would turn a valid spill into
  // trailing garbage.
  paths.padding = std::string(simdjson::SIMDJSON_PADDING, '}');
  for (const std::string& input : shipped_inputs()) check_file(paths, input);
}

// A line much longer than the parser keeps room for, then short ones: the
// room is given back and made again without changing a byte.
TEST(SpillTextDigitizer, ParserRoomIsRemadeAfterAVeryLongLine) {
  SpillTextPaths paths(shipped_datacards("datacards.json"));
  std::string events;
  const std::string event = "{\"kl_hits\":[" + hit(3, "8.72", "334.8") + "]}";
  // Whole events are added until the text is longer than the kept capacity, so the line exceeds it
  // whatever that constant is set to. The comma goes before every event but the first.
  while (events.size() <= SpillTextDigitizer::kKeptCapacity)
    events += (events.empty() ? "" : ",") + event;
  const std::string long_line = "{\"mc_events\":[" + events + "]}\n";
  long seed = 10;
  // The order is the test: the first long line enlarges the room, the second follows one of the
  // same size, the short one comes after the room has been exceeded, and the last needs the large
  // room again.
  for (const std::string& line : {long_line, long_line, spill_with(""), long_line}) {
    bool written = false;
    EXPECT_TRUE(paths.agree(line, ++seed, written));
    EXPECT_TRUE(written);
  }
}

// The line of a spill goes after what the output already holds, which a
// declined spill leaves as it was; the output grows from its own bytes.
TEST(SpillTextDigitizer, LinesAreAppendedToTheOutput) {
  SpillTextPaths paths(shipped_datacards("datacards.json"));
  // Calls digitize directly, because native_path starts from an empty line and could not show what
  // happens to bytes already there.
  const std::string before = "{\"earlier\":1}\n";
  long seed = 100;
  for (const EdgeLine& line : edge_lines()) {
    SCOPED_TRACE(line.name);
    const Outcome expected = paths.module_path(line.text, ++seed);
    std::string output = before;
    // The module has just advanced the engine, so it is seeded again with the same number before
    // the native path draws.
    seed_engine(seed);
    SpillTextDigitizer::Counts counts;
    const bool written = paths.native.digitize(paths.module.core(), paths.module.configuration(),
                                               line.text, output, counts);
    EXPECT_EQ(line.expect == Expect::kWritten, written);
    // A spill can turn out to be unacceptable late, for instance in its last member. Whatever was
    // appended by then must be taken back, so that the output equals the earlier text exactly.
    EXPECT_EQ(written ? before + expected.line : before, output);
  }
}

}  // namespace
}  // namespace test
}  // namespace NEBU
