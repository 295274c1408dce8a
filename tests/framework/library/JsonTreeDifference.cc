/*
 * Walks two documents side by side and returns a description of the first mismatch, or an empty
 * string. node_difference compares types and hands over to the array, object or scalar comparison,
 * which call it again for children. On the way back each level puts its own step in front of the
 * description through below. Two checks of the whole documents follow once all nodes match.
 */
#include "JsonTreeDifference.hh"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "framework/library/CompactJsonWriter.hh"

namespace NEBU {

namespace {

// Each difference is told from the node where it is found; the path to that
// node is put in front on the way back, so that a match costs no path.
std::string node_difference(const Json::Value& expected, const Json::Value& actual);

// A difference that starts with a bracket or a dot is a further step and is joined directly;
// anything else is the message and gets a colon. So "2 where 1 was expected" becomes "[0]: 2 where
// 1 was expected", then "the document[0]: 2 where 1 was expected". Messages must therefore not
// start with either character.
std::string below(const std::string& step, const std::string& difference) {
  if (difference.empty()) return difference;
  return step + (difference[0] == '[' || difference[0] == '.' ? "" : ": ") + difference;
}

std::uint64_t bits(double real) {
  std::uint64_t pattern = 0;
  std::memcpy(&pattern, &real, sizeof pattern);
  return pattern;
}

// Asked about the expected document alone, which is enough: by then the nodes have matched bit for
// bit, so the other one holds its NaNs in the same places.
bool holds_nan(const Json::Value& value) {
  if (value.isDouble()) return std::isnan(value.asDouble());
  for (const Json::Value& item : value)
    if (holds_nan(item)) return true;
  return false;
}

// Expects both values to have the same type, which node_difference has checked; the conversions
// here could otherwise throw or hide a difference. Null falls to the default, as two nulls are the
// same.
std::string scalar_difference(const Json::Value& expected, const Json::Value& actual) {
  bool same = true;
  switch (expected.type()) {
    case Json::intValue:
      same = expected.asLargestInt() == actual.asLargestInt();
      break;
    case Json::uintValue:
      same = expected.asLargestUInt() == actual.asLargestUInt();
      break;
    case Json::realValue:
      same = bits(expected.asDouble()) == bits(actual.asDouble());
      break;
    case Json::stringValue: {
      const char *expected_begin = nullptr, *expected_end = nullptr;
      const char *actual_begin = nullptr, *actual_end = nullptr;
      // Reading by begin and end keeps NULs within the string, which a comparison of C strings
      // would stop at.
      expected.getString(&expected_begin, &expected_end);
      actual.getString(&actual_begin, &actual_end);
      same = std::string(expected_begin, expected_end) == std::string(actual_begin, actual_end);
      break;
    }
    case Json::booleanValue:
      same = expected.asBool() == actual.asBool();
      break;
    default:
      break;
  }
  if (same) return "";
  return CompactJsonWriter::text(actual) + " where " + CompactJsonWriter::text(expected) +
         " was expected";
}

std::string array_difference(const Json::Value& expected, const Json::Value& actual) {
  // Checked first, so that the loop can index both arrays up to one size.
  if (expected.size() != actual.size())
    return std::to_string(actual.size()) + " items where " + std::to_string(expected.size()) +
           " were expected";
  for (Json::ArrayIndex index = 0; index < expected.size(); ++index) {
    const std::string difference = node_difference(expected[index], actual[index]);
    if (!difference.empty()) return below("[" + std::to_string(index) + "]", difference);
  }
  return "";
}

std::string keys_text(const Json::Value::Members& keys) {
  Json::Value list(Json::arrayValue);
  for (const std::string& key : keys) list.append(key);
  return CompactJsonWriter::text(list);
}

std::string object_difference(const Json::Value& expected, const Json::Value& actual) {
  // Names come in the object's own sorted order, so equal lists allow the loop below to advance
  // both iterators together and meet the same key at each step.
  const Json::Value::Members expected_keys = expected.getMemberNames();
  if (expected_keys != actual.getMemberNames())
    return "keys " + keys_text(actual.getMemberNames()) + " where " + keys_text(expected_keys) +
           " were expected";
  for (auto expected_member = expected.begin(), actual_member = actual.begin();
       expected_member != expected.end(); ++expected_member, ++actual_member) {
    const std::string difference = node_difference(*expected_member, *actual_member);
    if (!difference.empty())
      return below("." + CompactJsonWriter::text(Json::Value(expected_member.name())), difference);
  }
  return "";
}

std::string node_difference(const Json::Value& expected, const Json::Value& actual) {
  if (expected.type() != actual.type())
    return "type " + std::to_string(actual.type()) + " where " + std::to_string(expected.type()) +
           " was expected";
  if (expected.isArray()) return array_difference(expected, actual);
  if (expected.isObject()) return object_difference(expected, actual);
  return scalar_difference(expected, actual);
}

}  // namespace

std::string json_tree_difference(const Json::Value& expected, const Json::Value& actual) {
  const std::string difference = node_difference(expected, actual);
  if (!difference.empty()) return below("the document", difference);
  // A NaN is not == to itself, so that only documents without one can be ==.
  if (!holds_nan(expected) && !(expected == actual))
    return "the documents are not == though every node matches";
  // Compared last, so that a failure here points at the writer rather than at the documents.
  const std::string expected_text = CompactJsonWriter::text(expected);
  if (expected_text != CompactJsonWriter::text(actual))
    return "the compact writer writes " + CompactJsonWriter::text(actual) + " where " +
           expected_text + " was expected";
  return "";
}

}  // namespace NEBU
