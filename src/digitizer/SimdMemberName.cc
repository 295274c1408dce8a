#include "digitizer/SimdMemberName.hh"

#include <cstddef>

#include "digitizer/SpillTextDeclined.hh"

namespace NEBU {

std::string_view SimdMemberName::of(simdjson::ondemand::field& member) {
  // The parser has found the closing quote already: the first quote is it
  // unless a backslash comes before.
  const char* const name = member.key().raw();
  const char* end = name;
  for (; *end != '"'; ++end) {
    if (*end != '\\') continue;
    std::string_view unescaped;
    if (member.unescaped_key().get(unescaped)) throw SpillTextDeclined();
    return unescaped;
  }
  return std::string_view(name, static_cast<std::size_t>(end - name));
}

}  // namespace NEBU
