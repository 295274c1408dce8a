/*
 * Lends the string's own memory as the buffer's storage, pointing to it afresh after each resize,
 * which may move it.
 */
#include "digitizer/spilltext/SpillTextStringBuffer.hh"

namespace NEBU {

SpillTextStringBuffer::SpillTextStringBuffer(std::string& text) : _text(text) {
  set_storage(_text.data(), _text.size());
  set_size(_text.size());
}

SpillTextStringBuffer::~SpillTextStringBuffer() { _text.resize(size()); }

void SpillTextStringBuffer::reallocate(std::size_t capacity) {
  _text.resize(capacity);
  set_storage(_text.data(), _text.size());
}

}  // namespace NEBU
