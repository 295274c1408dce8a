// Arbitrary bytes read as JSON text by the framework's converter, whose fast
// route must give exactly the document that jsoncpp alone gives (value types,
// the bits of every real, every byte of every string, the key sets) or leave
// the text to jsoncpp, whose document or error text the converter then gives.
// One fast reader serves every input, as one serves a thread in a run.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <json/json.h>

#include "JsonTextReading.hh"
#include "JsonTreeDifference.hh"
#include "framework/library/JsonWrapper.hh"
#include "framework/library/SimdJsonValueReader.hh"

namespace {

NEBU::SimdJsonValueReader fast_reader(NEBU::JsonWrapper::kDeepestNesting);

[[noreturn]] void finding(const std::string& what, const std::string& text) {
  std::fprintf(stderr, "%s\nfor the text of %zu bytes:\n%s\n", what.c_str(), text.size(),
               text.c_str());
  std::abort();
}

void compare_documents(const Json::Value& expected, const Json::Value& actual, const char* route,
                       const std::string& text) {
  const std::string difference = NEBU::json_tree_difference(expected, actual);
  if (!difference.empty())
    finding(std::string(route) + " differs from jsoncpp: " + difference, text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  // jsoncpp's reading, with the converter's message for what it refuses.
  const NEBU::JsonTextReading expected =
      NEBU::JsonTextReading::of(&NEBU::JsonWrapper::JsoncppToJson, text);
  Json::Value fast;
  if (fast_reader.read(text, fast)) {
    if (!expected.parsed) finding("the fast route reads what jsoncpp refuses", text);
    compare_documents(expected.document, fast, "the fast route", text);
  }
  const NEBU::JsonTextReading converted =
      NEBU::JsonTextReading::of(&NEBU::JsonWrapper::StringToJson, text);
  if (text.find('\0') != std::string::npos) {
    // jsoncpp stops at a NUL; the converter refuses it before either route.
    if (converted.parsed || converted.message.find("NUL character") == std::string::npos)
      finding("a NUL got past the converter", text);
    return 0;
  }
  if (converted.parsed != expected.parsed)
    finding("the converter " + std::string(converted.parsed ? "reads" : "refuses") +
                " what jsoncpp " + (expected.parsed ? "reads" : "refuses") + ": " +
                converted.message,
            text);
  if (converted.parsed)
    compare_documents(expected.document, converted.document, "the converter", text);
  else if (converted.message != expected.message)
    finding(
        "the converter says\n" + converted.message + "\nwhere jsoncpp says\n" + expected.message,
        text);
  return 0;
}
