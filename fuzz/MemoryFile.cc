/*
 * Holds one memfd open for the object's life and rewrites it in place, so the path stays the same
 * across inputs.
 */
#include "MemoryFile.hh"

#include <cerrno>
#include <system_error>

#include <sys/mman.h>
#include <unistd.h>

namespace {

[[noreturn]] void fail(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace

MemoryFile::MemoryFile() : _descriptor(memfd_create("ardonel-fuzz", MFD_CLOEXEC)) {
  if (_descriptor < 0) fail("memfd_create");
  // Resolves only while the descriptor is open.
  _path = "/proc/self/fd/" + std::to_string(_descriptor);
}

MemoryFile::~MemoryFile() { close(_descriptor); }

void MemoryFile::replace(const uint8_t* data, std::size_t size) {
  // Without this, a shorter input would keep the tail of a longer one.
  if (ftruncate(_descriptor, 0) != 0) fail("ftruncate");
  std::size_t written = 0;
  while (written < size) {
    const ssize_t chunk =
        pwrite(_descriptor, data + written, size - written, static_cast<off_t>(written));
    // An interrupted call leaves `written` unchanged and is retried; a short write resumes where
    // it stopped.
    if (chunk < 0 && errno != EINTR) fail("pwrite");
    if (chunk > 0) written += static_cast<std::size_t>(chunk);
  }
}

const std::string& MemoryFile::path() const { return _path; }
