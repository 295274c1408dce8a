/*
 * Reads from full digit records the two members that only the readout's effects need, the arrival
 * time and the hit index. Unlike the accessors in the header, these look a member up without
 * creating it and throw when it is missing or of the wrong type.
 */
#include "digitizer/module/JsonKLDigitRecords.hh"

#include <string>

#include "digitizer/model/ArdonelLocations.hh"
#include "digitizer/model/JsonExcerpt.hh"
#include "framework/library/Exception.hh"
#include "framework/library/JsonMember.hh"

namespace NEBU {

double JsonKLDigitRecords::arrival_time(std::size_t index) const {
  return number(index, "arrival_time").asDouble();
}

int JsonKLDigitRecords::hit(std::size_t index) const {
  const Json::Value& record = _records[index];
  // The record's type is tested before the lookup; a record that is no object is reported like one
  // without the member, as null.
  const Json::Value* member = record.isObject() ? find_member(record, "hit") : nullptr;
  if (!member || !member->isInt() || member->asInt() < 0)
    throw Exception(Exception::recoverable,
                    "KL digit record " + std::to_string(index) + ": \"hit\" is " +
                        json_excerpt(member ? *member : Json::Value::nullSingleton()) +
                        ", not a hit index",
                    ArdonelLocation::kFillKLEvt);
  return member->asInt();
}

// Returns a reference into the record itself, so it holds only while the records stay unchanged.
// index must be below size().
const Json::Value& JsonKLDigitRecords::number(std::size_t index, const char* name) const {
  const Json::Value& record = _records[index];
  const Json::Value* member = record.isObject() ? find_member(record, name) : nullptr;
  if (!member || !member->isNumeric())
    throw Exception(Exception::recoverable,
                    "KL digit record " + std::to_string(index) + ": \"" + name + "\" is " +
                        json_excerpt(member ? *member : Json::Value::nullSingleton()) +
                        ", not a number",
                    ArdonelLocation::kFillKLEvt);
  return *member;
}

}  // namespace NEBU
