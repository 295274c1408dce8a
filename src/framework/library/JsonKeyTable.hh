#ifndef NEBU_FRAMEWORK_LIBRARY_JSONKEYTABLE_HH
#define NEBU_FRAMEWORK_LIBRARY_JSONKEYTABLE_HH

#include <cstddef>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace NEBU {

// Object keys kept once, for documents that refer to them rather than copy
// them: jsoncpp keeps a key given as a StaticString by its address, the way
// the digitizer's own keys are kept. A spill repeats a few dozen keys over and
// over, and each copy would cost an allocation and a free.
//
// A key's storage is never given back, so that every document that refers to
// it, wherever it has gone, stays valid: the table is bounded, in keys and in
// key length, and keys beyond the bounds are not kept. One table serves one
// thread at a time.
class JsonKeyTable {
 public:
  JsonKeyTable() = default;
  JsonKeyTable(const JsonKeyTable&) = delete;
  JsonKeyTable& operator=(const JsonKeyTable&) = delete;

  // The kept, NUL-terminated copy of key, or null when the key is not kept:
  // it holds a NUL, is too long, or the table is full.
  const char* kept(std::string_view key);

  // The table of the calling thread, which outlives the thread: documents
  // read there may live on elsewhere.
  static JsonKeyTable& of_this_thread();

 private:
  std::unordered_map<std::string_view, const char*> _keys;
  std::vector<std::unique_ptr<char[]>> _storage;
};

}  // namespace NEBU

#endif
