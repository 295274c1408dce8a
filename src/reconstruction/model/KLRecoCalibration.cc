/*
 * Turns a calibration file into two lookup tables, one of channels by cell and PMT and one of
 * fitted attenuations by cell. KLRecoCalibration::read checks the document's outer shape and hands
 * each list element to read_channel or read_cell, which wrap it in an Entry that checks members as
 * they are taken and adds the element's place to a failure's message. The first fault found
 * throws, so no half-filled calibration is returned. The lookups afterwards fall back to a default
 * channel or a null attenuation where the file says nothing.
 */
#include "reconstruction/model/KLRecoCalibration.hh"

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <string>

#include "digitizer/model/JsonExcerpt.hh"
#include "framework/library/Exception.hh"
#include "framework/library/JsonFile.hh"
#include "framework/library/JsonMember.hh"
#include "reconstruction/model/KLRecoLocations.hh"

namespace NEBU {

namespace {

// A calibration file is small: one past this is no such file.
constexpr std::uintmax_t kLargestFileBytes = std::uintmax_t{64} << 20;

// `problem` follows the closing quote of the name directly, so it must bring its own leading
// space, colon or comma.
[[noreturn]] void fail(const std::string& name, const std::string& problem) {
  throw Exception(Exception::recoverable, "Calibration file '" + name + "'" + problem,
                  KLRecoLocation::kBirth);
}

// The members of one entry of "channels" or "cells", checked as read.
class Entry {
 public:
  // The index counts from 0 within its list, so the second channel at fault reads ", channel 1" in
  // the message.
  Entry(const std::string& name, const char* list, int index, const Json::Value& value)
      : _name(name), _place(", " + std::string(list) + " " + std::to_string(index)), _value(value) {
    if (!value.isObject()) fail(" is " + json_excerpt(value) + ", not an object");
  }

  // A misspelt optional member, such as "gian", would otherwise pass silently and leave the
  // channel at its default.
  void refuse_others(std::initializer_list<const char*> known) const {
    for (const std::string& member : _value.getMemberNames()) {
      bool listed = false;
      for (const char* name : known) listed = listed || member == name;
      if (!listed) fail(": unknown member " + json_excerpt(Json::Value(member)));
    }
  }

  int integer(const char* member, int lowest, int highest) const {
    const Json::Value* value = find_member(_value, member);
    if (!value) fail(": no \"" + std::string(member) + "\"");
    // isInt comes first because asInt throws JsonCpp's own exception on a value that does not fit
    // an int, and that would not name the file and entry.
    if (!value->isInt() || value->asInt() < lowest || value->asInt() > highest)
      fail_member(member, *value,
                  "an integer from " + std::to_string(lowest) + " to " + std::to_string(highest));
    return value->asInt();
  }

  // A finite number above 0 (`positive`) or of 0 or more, read from `from`.
  double real(const Json::Value& from, const char* member, bool positive) const {
    const Json::Value* value = find_member(from, member);
    if (!value) fail(": no \"" + std::string(member) + "\"");
    // The type is tested before asDouble for the same reason as in integer(): a string must end in
    // fail_member, not in JsonCpp's exception.
    const bool finite = value->isNumeric() && std::isfinite(value->asDouble());
    if (!finite || (positive ? value->asDouble() <= 0.0 : value->asDouble() < 0.0))
      fail_member(member, *value,
                  positive ? "a finite number above 0" : "a finite number of 0 or more");
    return value->asDouble();
  }

  const Json::Value* member(const char* name) const { return find_member(_value, name); }
  const Json::Value& value() const { return _value; }

  // Qualified because this member hides the namespace's function of the same name.
  [[noreturn]] void fail(const std::string& problem) const { NEBU::fail(_name, _place + problem); }

 private:
  [[noreturn]] void fail_member(const char* member, const Json::Value& value,
                                const std::string& requirement) const {
    fail(": \"" + std::string(member) + "\" is " + json_excerpt(value) + ", not " + requirement);
  }

  // Held by reference, as is the value: both must outlive the Entry, which therefore stays a local
  // of the method that reads one element.
  const std::string& _name;
  std::string _place;
  const Json::Value& _value;
};

constexpr int kIntMin = std::numeric_limits<int>::min();
constexpr int kIntMax = std::numeric_limits<int>::max();

// Null where the document lacks the list, which is allowed: a file may give channels alone, cells
// alone or neither.
const Json::Value* list_member(const std::string& name, const Json::Value& document,
                               const char* member) {
  const Json::Value* list = find_member(document, member);
  if (list && !list->isArray())
    fail(name, ": \"" + std::string(member) + "\" is " + json_excerpt(*list) + ", not an array");
  return list;
}

}  // namespace

KLRecoCalibration KLRecoCalibration::read(const std::string& name) {
  JsonFile::Limits limits;
  limits.regular_only = true;
  limits.largest_bytes = kLargestFileBytes;
  Json::Value document;
  try {
    document = JsonFile::read(name, limits);
  } catch (const JsonFile::Unreadable& unreadable) {
    // The reader's own error is rethrown as the Exception that the callers expect, with the file's
    // name before its text.
    fail(name, " " + std::string(unreadable.what()));
  }
  if (!document.isObject()) fail(name, " is " + json_excerpt(document) + ", not an object");
  for (const std::string& member : document.getMemberNames())
    if (member != "channels" && member != "description" && member != "cells")
      fail(name, ": unknown member " + json_excerpt(Json::Value(member)));
  KLRecoCalibration calibration;
  if (const Json::Value* channels = list_member(name, document, "channels"))
    for (Json::ArrayIndex index = 0; index < channels->size(); ++index)
      calibration.read_channel(name, static_cast<int>(index), (*channels)[index]);
  if (const Json::Value* cells = list_member(name, document, "cells"))
    for (Json::ArrayIndex index = 0; index < cells->size(); ++index)
      calibration.read_cell(name, static_cast<int>(index), (*cells)[index]);
  return calibration;
}

// Only "cell" and "pmt" are required. An element {"cell": 7, "pmt": 1, "dead": true} is stored
// with gain 1 and no noise, the defaults of Channel.
void KLRecoCalibration::read_channel(const std::string& name, int index, const Json::Value& value) {
  const Entry entry(name, "channel", index, value);
  entry.refuse_others(
      {"cell", "pmt", "gain", "dead", "pedestal", "noise", "threshold", "gain_error", "fit"});
  const int cell = entry.integer("cell", kIntMin, kIntMax);
  const int pmt = entry.integer("pmt", 0, 1);
  Channel channel;
  if (entry.member("gain")) channel.gain = entry.real(value, "gain", true);
  // A noise of 0 is accepted and differs from an absent one: the optional then holds 0 instead of
  // being empty.
  if (entry.member("noise")) channel.noise = entry.real(value, "noise", false);
  if (const Json::Value* dead = entry.member("dead")) {
    if (!dead->isBool()) entry.fail(": \"dead\" is " + json_excerpt(*dead) + ", not a boolean");
    channel.dead = dead->asBool();
  }
  // emplace leaves an existing entry as it is and returns false in `second`, so a repeated place
  // is refused rather than settled by the order in the file.
  if (!_channels.emplace(std::make_pair(cell, pmt), channel).second)
    entry.fail(": cell " + std::to_string(cell) + ", PMT " + std::to_string(pmt) +
               " is given already");
}

void KLRecoCalibration::read_cell(const std::string& name, int index, const Json::Value& value) {
  const Entry entry(name, "cell", index, value);
  entry.refuse_others({"cell", "attenuation", "attenuation_error", "fit"});
  const int cell = entry.integer("cell", kIntMin, kIntMax);
  const Json::Value* attenuation = entry.member("attenuation");
  if (!attenuation) entry.fail(": no \"attenuation\"");
  if (!attenuation->isObject())
    entry.fail(": \"attenuation\" is " + json_excerpt(*attenuation) + ", not an object");
  // The values are positional and must follow the member order of KLAttenuation. Braces evaluate
  // them from left to right, so of several bad members the first in this order is the one
  // reported.
  const KLAttenuation fitted{entry.real(*attenuation, "long", true),
                             entry.real(*attenuation, "short", true),
                             entry.real(*attenuation, "long_weight", false),
                             entry.real(*attenuation, "short_weight", false)};
  // Either weight may be 0 by itself, which leaves a single exponential's weight; with both at 0
  // nothing would remain.
  if (!(fitted.long_weight + fitted.short_weight > 0.0))
    entry.fail(": the attenuation's weights are both 0");
  if (!_cells.emplace(cell, fitted).second)
    entry.fail(": cell " + std::to_string(cell) + " is given already");
}

// Returns a copy, so a channel that the file does not list can be answered with the defaults: gain
// 1, alive, no noise of its own.
KLRecoCalibration::Channel KLRecoCalibration::channel(int cell, int pmt) const {
  const auto found = _channels.find({cell, pmt});
  return found == _channels.end() ? Channel() : found->second;
}

// Looks at the file's channels alone, not at the datacards' noise; an absent noise counts as 0
// here.
bool KLRecoCalibration::noisy() const {
  for (const auto& [place, channel] : _channels)
    if (channel.noise.value_or(0.0) > 0.0) return true;
  return false;
}

// The pointer leads into this object's map and holds only as long as the calibration does.
const KLAttenuation* KLRecoCalibration::attenuation(int cell) const {
  const auto found = _cells.find(cell);
  return found == _cells.end() ? nullptr : &found->second;
}

}  // namespace NEBU
