// Text helpers shared by the registry, ini-file, window and shell services:
// UTF-8/UTF-16 conversion and locale-independent case folding. Internal to
// the platform layer.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// Simple one-to-one lower-case mapping of a UTF-16 unit (surrogates unchanged).
char16_t lowerChar(char16_t c);

std::u16string lowerText(std::u16string_view s);
bool equalNoCase(std::u16string_view a, std::u16string_view b);

// UTF-16 from UTF-8; malformed bytes become U+FFFD. `ok` (when given) tells
// whether the input was well formed.
std::u16string utf8ToUtf16(std::string_view s, bool* ok = nullptr);
// UTF-8 from UTF-16; a lone surrogate becomes U+FFFD and clears `ok`.
std::string utf16ToUtf8(std::u16string_view s, bool* ok = nullptr);
// Length of a NUL-terminated UTF-16 text.
size_t textLength(const char16_t* s);
inline std::u16string_view textView(const char16_t* s) {
  return s ? std::u16string_view(s, textLength(s)) : std::u16string_view();
}

}  // namespace platform
