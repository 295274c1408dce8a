#ifndef NEBU_DIGITIZER_SPILLTEXT_SPILLTEXTBUFFER_HH
#define NEBU_DIGITIZER_SPILLTEXT_SPILLTEXTBUFFER_HH

#include <cstddef>
#include <cstring>
#include <string_view>

namespace NEBU {

// The bytes that the native spill path writes its output lines into. Where
// the bytes live is the owner's choice (a std::string, a Python bytes
// object), so that an output line of hundreds of megabytes is written once,
// where it is handed over, and grows in place where the allocator can.
class SpillTextBuffer {
 public:
  SpillTextBuffer(const SpillTextBuffer&) = delete;
  SpillTextBuffer& operator=(const SpillTextBuffer&) = delete;

  std::size_t size() const { return _size; }
  std::size_t capacity() const { return _capacity; }
  const char* data() const { return _data; }

  void push_back(char byte) {
    if (_size == _capacity) grow(1);
    _data[_size++] = byte;
  }
  void append(const char* bytes, std::size_t count) {
    if (_capacity - _size < count) grow(count);
    if (count) std::memcpy(_data + _size, bytes, count);
    _size += count;
  }
  void append(std::string_view text) { append(text.data(), text.size()); }
  // Room for `capacity` bytes in all.
  void reserve(std::size_t capacity);
  // Drops the bytes from `size` on; the room stays.
  void truncate(std::size_t size);

 protected:
  SpillTextBuffer() = default;
  ~SpillTextBuffer() = default;

  // Makes room for at least `capacity` bytes, the first size() of them kept,
  // and says where they are with set_storage; throws std::bad_alloc when it
  // cannot.
  virtual void reallocate(std::size_t capacity) = 0;
  void set_storage(char* data, std::size_t capacity) {
    _data = data;
    _capacity = capacity;
  }
  void set_size(std::size_t size) { _size = size; }

 private:
  // Room for `more` bytes beyond size(), at least half as much again as
  // there is, so that a line written byte by byte costs few reallocations.
  void grow(std::size_t more);

  char* _data = nullptr;
  std::size_t _size = 0;
  std::size_t _capacity = 0;
};

}  // namespace NEBU

#endif
