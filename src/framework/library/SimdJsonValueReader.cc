#include "framework/library/SimdJsonValueReader.hh"

#include <cstdint>
#include <cstring>
#include <string_view>

#include "framework/library/JsonKeyTable.hh"

namespace NEBU {

namespace {

void build(simdjson::dom::element element, Json::Value& target);

void build_array(simdjson::dom::array array, Json::Value& target) {
  target = Json::Value(Json::arrayValue);
  for (const simdjson::dom::element item : array) build(item, target.append(Json::Value()));
}

// The slot of key in object, made when it is not there yet.
Json::Value& member_slot(Json::Value& object, std::string_view key, JsonKeyTable& keys) {
  const char* kept = keys.kept(key);
  if (kept) return object[Json::StaticString(kept)];
  return *object.demand(key.data(), key.data() + key.size());
}

// Each member goes to its key's slot in turn, so that the last of duplicate
// keys is the one kept, as jsoncpp keeps it.
void build_object(simdjson::dom::object object, Json::Value& target) {
  JsonKeyTable& keys = JsonKeyTable::of_this_thread();
  target = Json::Value(Json::objectValue);
  for (const simdjson::dom::key_value_pair member : object)
    build(member.value, member_slot(target, member.key, keys));
}

void build(simdjson::dom::element element, Json::Value& target) {
  using Type = simdjson::dom::element_type;
  switch (element.type()) {
    case Type::ARRAY:
      build_array(element.get_array().value_unsafe(), target);
      return;
    case Type::OBJECT:
      build_object(element.get_object().value_unsafe(), target);
      return;
    case Type::INT64:
      target = Json::Value(static_cast<Json::Int64>(element.get_int64().value_unsafe()));
      return;
    case Type::UINT64:
      target = Json::Value(static_cast<Json::UInt64>(element.get_uint64().value_unsafe()));
      return;
    case Type::DOUBLE:
      target = Json::Value(element.get_double().value_unsafe());
      return;
    case Type::STRING: {
      // All of the string, a NUL that an escape gave included.
      const std::string_view text = element.get_string().value_unsafe();
      target = Json::Value(text.data(), text.data() + text.size());
      return;
    }
    case Type::BOOL:
      target = Json::Value(element.get_bool().value_unsafe());
      return;
    case Type::NULL_VALUE:
      target = Json::Value();
      return;
  }
}

bool read_with(simdjson::dom::parser& parser, const char* text, std::size_t size,
               Json::Value& document) {
  simdjson::dom::element root;
  if (parser.parse(text, size, false).get(root) != simdjson::SUCCESS) return false;
  Json::Value built;
  build(root, built);
  document.swap(built);
  return true;
}

}  // namespace

SimdJsonValueReader::SimdJsonValueReader(std::size_t deepest_nesting, std::size_t largest_kept_text)
    : _deepest_nesting(deepest_nesting), _largest_kept_text(largest_kept_text) {
  // Capacity comes with the first text; the depth is set here, once. A parser
  // that could not be set up would take its default depth: it reads nothing,
  // and jsoncpp reads it all.
  _usable = _parser.allocate(0, deepest_nesting) == simdjson::SUCCESS;
}

bool SimdJsonValueReader::read(const std::string& text, Json::Value& document) {
  if (!_usable) return false;
  if (text.size() > _largest_kept_text) return read_huge(text, document);
  return read_with(_parser, padded_copy(text), text.size(), document);
}

const char* SimdJsonValueReader::padded_copy(const std::string& text) {
  const std::size_t needed = text.size() + simdjson::SIMDJSON_PADDING;
  if (needed > _padded_capacity) {
    _padded.reset(new char[needed]);
    _padded_capacity = needed;
  }
  std::memcpy(_padded.get(), text.data(), text.size());
  std::memset(_padded.get() + text.size(), 0, simdjson::SIMDJSON_PADDING);
  return _padded.get();
}

bool SimdJsonValueReader::read_huge(const std::string& text, Json::Value& document) const {
  const simdjson::padded_string padded(text);
  simdjson::dom::parser parser;
  if (parser.allocate(text.size(), _deepest_nesting) != simdjson::SUCCESS) return false;
  return read_with(parser, padded.data(), padded.size(), document);
}

}  // namespace NEBU
