/*
 * Reads a calibration file's JSON into a list of entries, one per cell and PMT, and refuses
 * content of the wrong form. The static read loads the document, checks its top level, then hands
 * each element of "channels" to an EntryReader, which returns a checked Entry. Optional members
 * that are absent stay empty optionals, so a reader of the entries can tell "not given" from zero.
 * The checks at both levels end in fail_file, so the first problem found throws and no partly
 * filled object reaches the caller.
 */
#include "digitizer/model/KLCalibrationFile.hh"

#include <cmath>
#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <utility>

#include <json/json.h>

#include "digitizer/model/ArdonelLocations.hh"
#include "digitizer/model/JsonExcerpt.hh"
#include "framework/library/Exception.hh"
#include "framework/library/JsonFile.hh"
#include "framework/library/JsonMember.hh"

namespace NEBU {

namespace {

// Passed together as bounds, these two mean "no limit", which integer_requirement words simply as
// "an integer".
constexpr int kIntMin = std::numeric_limits<int>::min();
constexpr int kIntMax = std::numeric_limits<int>::max();
// A calibration file is small: one past this is no such file.
constexpr std::uintmax_t kLargestFileBytes = std::uintmax_t{64} << 20;

// `problem` follows the closing quote directly, so callers start it with their own space, colon or
// comma.
[[noreturn]] void fail_file(const std::string& name, const std::string& problem) {
  throw Exception(Exception::recoverable, "Calibration file '" + name + "'" + problem,
                  ArdonelLocation::kBirth);
}

// Only JsonFile::Unreadable is turned into a calibration failure naming the file; other exceptions
// pass through unchanged.
Json::Value read_document(const std::string& name) {
  JsonFile::Limits limits;
  limits.regular_only = true;
  limits.largest_bytes = kLargestFileBytes;
  try {
    return JsonFile::read(name, limits);
  } catch (const JsonFile::Unreadable& unreadable) {
    fail_file(name, " " + std::string(unreadable.what()));
  }
}

// A failure unless the member of `document`, where present, is of `type`.
void refuse_member_form(const std::string& name, const Json::Value& document, const char* member,
                        Json::ValueType type, const char* requirement) {
  // An absent member passes, but one given as null does not, because its type is then nullValue.
  const Json::Value* value = find_member(document, member);
  if (value && value->type() != type)
    fail_file(name, ": \"" + std::string(member) + "\" is " + json_excerpt(*value) + ", not " +
                        requirement);
}

}  // namespace

// The members of one entry of "channels", checked as they are read.
class KLCalibrationFile::EntryReader {
 public:
  // Keeps references to the file and the JSON entry, so both must outlive the reader; read() below
  // uses it as a temporary within one statement.
  EntryReader(const KLCalibrationFile& file, int index, const Json::Value& entry)
      : _file(file), _index(index), _entry(entry) {}

  KLCalibrationFile::Entry read() const {
    // Must come first: JsonCpp's getMemberNames, called next, does not accept a number, string or
    // array.
    if (!_entry.isObject())
      _file.fail_entry(_index, " is " + json_excerpt(_entry) + ", not an object");
    refuse_unknown_members();
    // The zeros are placeholders, overwritten by the two required members just below. A channel
    // counts as live unless "dead" says otherwise.
    KLCalibrationFile::Entry entry{_index, 0, 0, {}, {}, {}, {}, false};
    entry.cell = required_integer("cell", kIntMin, kIntMax);
    entry.pmt = required_integer("pmt", 0, 1);
    entry.gain = optional_real("gain", true);
    entry.pedestal = optional_integer("pedestal", 0, kIntMax);
    entry.noise = optional_real("noise", false);
    entry.threshold = optional_integer("threshold", kIntMin, kIntMax);
    // What a fit says of its gain: read for its form, not used.
    optional_real("gain_error", false);
    // Only the type of "fit" is checked; its contents are not looked at.
    if (const Json::Value* fit = find_member(_entry, "fit"))
      if (!fit->isObject()) fail_member("fit", "an object");
    if (const Json::Value* dead = find_member(_entry, "dead")) {
      // Strictly a JSON boolean: 0 or 1 is refused, though asBool would convert it.
      if (!dead->isBool()) fail_member("dead", "a boolean");
      entry.dead = dead->asBool();
    }
    return entry;
  }

 private:
  void refuse_unknown_members() const {
    // Without this check a misspelt optional member, say "pedestral", would pass as a pedestal not
    // given. A new member must be added here as well as in read().
    static const std::set<std::string> known = {
        "cell", "pmt", "gain", "pedestal", "noise", "threshold", "dead", "gain_error", "fit"};
    for (const std::string& name : _entry.getMemberNames())
      if (!known.count(name))
        _file.fail_entry(_index, ": unknown member " + json_excerpt(Json::Value(name)));
  }

  [[noreturn]] void fail_member(const char* member, const std::string& requirement) const {
    // Dereferences the lookup, so call it only for a member known to be present.
    _file.fail_entry(_index, ": \"" + std::string(member) + "\" is " +
                                 json_excerpt(*find_member(_entry, member)) + ", not " +
                                 requirement);
  }

  static std::string integer_requirement(int lowest, int highest) {
    // Tested first because highest - lowest would overflow int for the full range. The bounds 0
    // and 1 give "0 or 1".
    if (lowest == kIntMin && highest == kIntMax) return "an integer";
    if (highest - lowest == 1) return std::to_string(lowest) + " or " + std::to_string(highest);
    return "an integer from " + std::to_string(lowest) + " to " + std::to_string(highest);
  }

  int required_integer(const char* member, int lowest, int highest) const {
    // The presence test makes the dereference below valid: optional_integer returns an empty
    // optional only for an absent member.
    if (!find_member(_entry, member))
      _file.fail_entry(_index, ": no \"" + std::string(member) + "\"");
    return *optional_integer(member, lowest, highest);
  }

  // An integer (an integral real too) from `lowest` to `highest`.
  std::optional<int> optional_integer(const char* member, int lowest, int highest) const {
    const Json::Value* value = find_member(_entry, member);
    if (!value) return std::nullopt;
    // isInt takes 3.0 but not 3.5 or 3000000000. It has to stand first, as asInt throws on values
    // outside the int range.
    if (!value->isInt() || value->asInt() < lowest || value->asInt() > highest)
      fail_member(member, integer_requirement(lowest, highest));
    return value->asInt();
  }

  // A finite number above 0 (`positive`) or of 0 or more.
  std::optional<double> optional_real(const char* member, bool positive) const {
    const Json::Value* value = find_member(_entry, member);
    if (!value) return std::nullopt;
    // isNumeric keeps out null and booleans, which asDouble would turn into 0 and 1.
    const bool finite = value->isNumeric() && std::isfinite(value->asDouble());
    // Zero is the only value on which the two modes differ: refused for "gain", accepted for
    // "noise" and "gain_error".
    if (!finite || (positive ? value->asDouble() <= 0.0 : value->asDouble() < 0.0))
      fail_member(member, positive ? "a finite number above 0" : "a finite number of 0 or more");
    return value->asDouble();
  }

  const KLCalibrationFile& _file;
  int _index;
  const Json::Value& _entry;
};

KLCalibrationFile KLCalibrationFile::read(const std::string& name) {
  KLCalibrationFile file(name);
  // Must live to the end of the function, since `channels` points into it.
  const Json::Value document = read_document(name);
  if (!document.isObject()) fail_file(name, " is " + json_excerpt(document) + ", not an object");
  // A fitted calibration's "cells" (the attenuation per cell) are the
  // reconstruction's: only their form is checked here.
  static const std::set<std::string> known = {"channels", "description", "cells"};
  for (const std::string& member : document.getMemberNames())
    if (!known.count(member))
      fail_file(name, ": unknown member " + json_excerpt(Json::Value(member)));
  refuse_member_form(name, document, "cells", Json::arrayValue, "an array");
  const Json::Value* channels = find_member(document, "channels");
  if (!channels) fail_file(name, ": no \"channels\"");
  if (!channels->isArray())
    fail_file(name, ": \"channels\" is " + json_excerpt(*channels) + ", not an array");
  // The (cell, PMT) pairs seen so far: (5, 0) and (5, 1) can stand together, while a second (5, 0)
  // fails. An empty "channels" array is accepted and gives no entries.
  std::set<std::pair<int, int>> given;
  for (Json::ArrayIndex index = 0; index < channels->size(); ++index) {
    const Entry entry = EntryReader(file, static_cast<int>(index), (*channels)[index]).read();
    if (!given.emplace(entry.cell, entry.pmt).second)
      file.fail_entry(entry.index, ": cell " + std::to_string(entry.cell) + ", PMT " +
                                       std::to_string(entry.pmt) + " is given already");
    file._entries.push_back(entry);
  }
  return file;
}

void KLCalibrationFile::fail_entry(int index, const std::string& problem) const {
  // The index is the zero-based position in "channels", not a cell number; a message continues
  // like ", channel 3: no "pmt"".
  fail_file(_name, ", channel " + std::to_string(index) + problem);
}

}  // namespace NEBU
