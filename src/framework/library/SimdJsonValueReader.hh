#ifndef NEBU_FRAMEWORK_LIBRARY_SIMDJSONVALUEREADER_HH
#define NEBU_FRAMEWORK_LIBRARY_SIMDJSONVALUEREADER_HH

#include <cstddef>
#include <memory>
#include <string>

#include <json/json.h>
#include <simdjson.h>

namespace NEBU {

// The fast route from JSON text to a document: the text is parsed and checked
// whole by simdjson, then the document is built from its parse. It builds the
// tree that jsoncpp's reader builds from the same text: integers that fit in
// Int64 as intValue, larger ones up to UInt64 as uintValue, every other
// number as a correctly rounded real, strings with their escapes decoded, the
// last of duplicate keys. It refuses all that it cannot read so, and the
// caller then reads the text with jsoncpp: comments, NaN and the infinities,
// a byte-order mark, invalid UTF-8 and lone surrogates, integers beyond 64
// bits, reals beyond the range of a double, any lenient spelling, anything
// after the document but white space, and more than `deepest_nesting`
// non-empty arrays and objects inside one another (jsoncpp's stack limit
// counts the same levels).
//
// The parser and the padded copy of the text are kept from one document to
// the next, so an instance serves one thread at a time. They keep the storage
// of the largest text read up to `largest_kept_text` bytes; a larger text gets
// storage of its own, given back once it is read, so that one huge spill does
// not hold its buffers for the rest of the run.
class SimdJsonValueReader {
 public:
  static constexpr std::size_t kLargestKeptText = std::size_t(16) << 20;

  explicit SimdJsonValueReader(std::size_t deepest_nesting,
                               std::size_t largest_kept_text = kLargestKeptText);

  SimdJsonValueReader(const SimdJsonValueReader&) = delete;
  SimdJsonValueReader& operator=(const SimdJsonValueReader&) = delete;

  // Builds the document of `text` into `document` and returns true, or
  // returns false, leaving `document` as it was, when the text is not for
  // this route.
  bool read(const std::string& text, Json::Value& document);

 private:
  // simdjson reads a few bytes past the end of the text, so that the text is
  // copied into storage that has them.
  const char* padded_copy(const std::string& text);

  // A text too large to keep storage for, read with a parser of its own.
  bool read_huge(const std::string& text, Json::Value& document) const;

  std::size_t _deepest_nesting;
  std::size_t _largest_kept_text;
  bool _usable = false;
  simdjson::dom::parser _parser;
  std::unique_ptr<char[]> _padded;
  std::size_t _padded_capacity = 0;
};

}  // namespace NEBU

#endif
