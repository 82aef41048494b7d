// Test names and paths, plain ASCII, as the UTF-16 text the wide interfaces take.
#pragma once

#include <string>
#include <string_view>

namespace support {

// Each byte as one UTF-16 unit (0..255), so only ASCII comes out as written.
inline std::u16string widen(std::string_view bytes) {
  std::u16string out;
  out.reserve(bytes.size());
  for (unsigned char c : bytes) out += char16_t(c);
  return out;
}

}  // namespace support
