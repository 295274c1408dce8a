// Arbitrary bytes read as JSON text, with and without their comments, and as
// one string of raw bytes; each document is written by the framework's compact
// writer and by jsoncpp's own. Any difference in the bytes is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <json/json.h>

#include "framework/library/CompactJsonWriter.hh"

namespace {

std::unique_ptr<Json::CharReader> make_reader(bool collect_comments) {
  Json::CharReaderBuilder builder;
  builder["allowSpecialFloats"] = true;
  builder["collectComments"] = collect_comments;
  return std::unique_ptr<Json::CharReader>(builder.newCharReader());
}

std::unique_ptr<Json::StreamWriter> make_writer(const char* comment_style) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["useSpecialFloats"] = true;
  builder["commentStyle"] = comment_style;
  return std::unique_ptr<Json::StreamWriter>(builder.newStreamWriter());
}

const std::unique_ptr<Json::CharReader> plain_reader = make_reader(false);
const std::unique_ptr<Json::CharReader> commented_reader = make_reader(true);
// The compact writer leaves comments out, as jsoncpp does with "None".
const std::unique_ptr<Json::StreamWriter> jsoncpp_writer = make_writer("All");
const std::unique_ptr<Json::StreamWriter> jsoncpp_uncommented_writer = make_writer("None");

std::string jsoncpp_text(Json::StreamWriter& writer, const Json::Value& document) {
  Json::OStringStream text;
  writer.write(document, &text);
  return text.str();
}

void compare(Json::StreamWriter& writer, const Json::Value& document) {
  const std::string expected = jsoncpp_text(writer, document);
  const std::string written = NEBU::CompactJsonWriter::text(document);
  if (written == expected) return;
  std::fprintf(stderr, "jsoncpp wrote:\n%s\nthe compact writer wrote:\n%s\n", expected.c_str(),
               written.c_str());
  std::abort();
}

void compare_parsed(Json::CharReader& reader, Json::StreamWriter& writer, const char* begin,
                    const char* end) {
  Json::Value document;
  if (reader.parse(begin, end, &document, nullptr)) compare(writer, document);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* begin = reinterpret_cast<const char*>(data);
  const char* end = begin + size;
  compare_parsed(*plain_reader, *jsoncpp_writer, begin, end);
  compare_parsed(*commented_reader, *jsoncpp_uncommented_writer, begin, end);
  Json::Value raw;
  raw[std::string(begin, end)] = Json::Value(begin, end);
  compare(*jsoncpp_writer, raw);
  return 0;
}
