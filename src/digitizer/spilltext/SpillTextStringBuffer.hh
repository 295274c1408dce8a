#ifndef NEBU_DIGITIZER_SPILLTEXT_SPILLTEXTSTRINGBUFFER_HH
#define NEBU_DIGITIZER_SPILLTEXT_SPILLTEXTSTRINGBUFFER_HH

#include <string>

#include "digitizer/spilltext/SpillTextBuffer.hh"

namespace NEBU {

// A SpillTextBuffer over a std::string, which it writes after the bytes it
// already holds; the string has exactly the bytes written once the buffer
// is gone.
class SpillTextStringBuffer : public SpillTextBuffer {
 public:
  explicit SpillTextStringBuffer(std::string& text);
  ~SpillTextStringBuffer();

 private:
  void reallocate(std::size_t capacity) override;

  std::string& _text;
};

}  // namespace NEBU

#endif
