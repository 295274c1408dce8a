/*
 * Birth parses the datacards and keeps them, process copies one spill member to a name they
 * choose, and death consults them for a failure to raise. Requested failures go through one
 * helper, which picks the exception type from a string. Until a birth succeeds the datacards are
 * an empty object, so the fallbacks apply.
 */
#include "tests/framework/python/ProbeMap.hh"

#include <stdexcept>

#include "framework/library/Exception.hh"
#include "framework/library/JsonWrapper.hh"

namespace NEBU {

namespace {

const char* const kAskedToFail = "ProbeMap was asked to fail";

// Throws the kind of failure named, or the framework's Exception naming an
// unknown kind.
[[noreturn]] void fail_as(const std::string& kind, const char* location) {
  if (kind == "framework") throw Exception(Exception::recoverable, kAskedToFail, location);
  if (kind == "standard") throw std::runtime_error(kAskedToFail);
  if (kind == "foreign") throw 7;
  throw Exception(Exception::recoverable, "Unknown failure kind \"" + kind + "\"", location);
}

std::string string_member(const Json::Value& object, const char* name,
                          const std::string& fallback) {
  // A missing member reads as null here, so it takes the fallback just as a number or a list
  // would.
  const Json::Value& member = object[name];
  return member.isString() ? member.asString() : fallback;
}

}  // namespace

ProbeMap::ProbeMap() : MapBase<Json::Value>("ProbeMap"), _datacards(Json::objectValue) {}

ProbeMap::~ProbeMap() {}

void ProbeMap::_birth(const std::string& config_text) {
  Json::Value datacards = JsonWrapper::StringToJson(config_text);
  if (!datacards.isObject())
    throw Exception(Exception::recoverable, "Datacards are not a JSON object", "ProbeMap::_birth");
  if (datacards.isMember("birth_raise"))
    fail_as(string_member(datacards, "birth_raise", ""), "ProbeMap::_birth");
  // Stored last, so a birth that throws above leaves the earlier datacards in force.
  _datacards = datacards;
}

void ProbeMap::_death() {
  if (_datacards.isMember("death_raise"))
    fail_as(string_member(_datacards, "death_raise", ""), "ProbeMap::_death");
}

void ProbeMap::_process(Json::Value* spill) const {
  // A spill that is not an object fails here with jsoncpp's own exception.
  const std::string source = string_member(*spill, "probe_source", datacard("source", "payload"));
  // The isMember test keeps operator[] from inserting a null under the source name. A missing
  // source still writes null to the target, while {"payload": 3} gains "copy": 3.
  const Json::Value copy = spill->isMember(source) ? (*spill)[source] : Json::Value();
  (*spill)[datacard("target", "copy")] = copy;
  if (spill->isMember("raise")) fail_as(string_member(*spill, "raise", ""), "ProbeMap::_process");
}

std::string ProbeMap::datacard(const char* name, const char* fallback) const {
  return string_member(_datacards, name, fallback);
}

}  // namespace NEBU
