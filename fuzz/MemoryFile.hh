#ifndef ARDONEL_FUZZ_MEMORYFILE_HH
#define ARDONEL_FUZZ_MEMORYFILE_HH

#include <cstddef>
#include <cstdint>
#include <string>

// A private file that lives in memory only, reachable by a path for readers
// that take a file name; its content is replaced at will and it vanishes with
// the object. No other process sees it and nothing is left on disk.
class MemoryFile {
 public:
  MemoryFile();
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;
  ~MemoryFile();

  // Throws std::system_error when the bytes cannot be written.
  void replace(const uint8_t* data, std::size_t size);
  // Opening this path reads the file from its start.
  const std::string& path() const;

 private:
  int _descriptor;
  std::string _path;
};

#endif
