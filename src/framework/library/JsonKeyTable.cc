#include "framework/library/JsonKeyTable.hh"

#include <cstring>
#include <mutex>

namespace NEBU {

namespace {

// A spill has a few dozen keys; the bounds only stop a stream of documents
// with ever new keys from growing the table without end (at most 1 MiB).
constexpr std::size_t kMostKeys = 4096;
constexpr std::size_t kLongestKey = 255;

}  // namespace

const char* JsonKeyTable::kept(std::string_view key) {
  const auto found = _keys.find(key);
  if (found != _keys.end()) return found->second;
  if (_keys.size() >= kMostKeys || key.size() > kLongestKey ||
      key.find('\0') != std::string_view::npos)
    return nullptr;
  std::unique_ptr<char[]> copy(new char[key.size() + 1]);
  std::memcpy(copy.get(), key.data(), key.size());
  copy[key.size()] = '\0';
  const char* stored = copy.get();
  _storage.push_back(std::move(copy));
  _keys.emplace(std::string_view(stored, key.size()), stored);
  return stored;
}

JsonKeyTable& JsonKeyTable::of_this_thread() {
  // Never deleted: the documents that refer to its keys may outlive the
  // thread, and the process. The tables of ended threads stay listed, so that
  // they are still reachable memory, not leaks.
  static std::mutex* const listing = new std::mutex();
  static std::vector<JsonKeyTable*>* const tables = new std::vector<JsonKeyTable*>();
  thread_local JsonKeyTable* const table = [] {
    std::unique_ptr<JsonKeyTable> made(new JsonKeyTable());
    const std::lock_guard<std::mutex> lock(*listing);
    tables->push_back(made.get());
    return made.release();
  }();
  return *table;
}

}  // namespace NEBU
