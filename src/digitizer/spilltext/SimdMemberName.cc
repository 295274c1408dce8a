#include "digitizer/spilltext/SimdMemberName.hh"

#include <cstddef>

#include "digitizer/spilltext/SpillTextDeclined.hh"

namespace NEBU {

SimdMemberName::SimdMemberName(simdjson::ondemand::field& member) {
  // The parser has found the closing quote already: the first quote is it
  // unless a backslash comes before.
  const char* const name = member.key().raw();
  const char* end = name;
  bool plain = true;
  for (; *end != '"'; ++end) {
    const auto code = static_cast<unsigned char>(*end);
    if (code == '\\') {
      if (member.unescaped_key().get(_name)) throw SpillTextDeclined();
      return;
    }
    plain = plain && code >= 0x20 && code < 0x80;
  }
  const auto size = static_cast<std::size_t>(end - name);
  _name = std::string_view(name, size);
  if (plain) _quoted = std::string_view(name - 1, size + 2);
}

}  // namespace NEBU
