/*
 * Decides how much room the output buffer asks of its owner's reallocate.
 */
#include "digitizer/spilltext/SpillTextBuffer.hh"

#include <algorithm>
#include <cstdint>
#include <new>

namespace NEBU {

namespace {

constexpr std::size_t kSmallestRoom = 256;

}  // namespace

void SpillTextBuffer::reserve(std::size_t capacity) {
  if (capacity > _capacity) reallocate(capacity);
}

void SpillTextBuffer::truncate(std::size_t size) {
  if (size < _size) _size = size;
}

void SpillTextBuffer::grow(std::size_t more) {
  // Keeps _size + more from wrapping round.
  if (more > SIZE_MAX / 2 - _size) throw std::bad_alloc();
  // A full buffer of 1000 bytes needing one more asks for 1500.
  reallocate(std::max({_size + more, _capacity + _capacity / 2, kSmallestRoom}));
}

}  // namespace NEBU
