// UTF-16 text for the platform services: UTF-8/UTF-16 conversion, the code
// point at a place in UTF-16 text, length, and locale-independent case
// folding. The one-character helpers are inline, since text layout and file
// names run them for every character.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// The code point at s[i] of a text of n units, advancing i past a surrogate
// pair; a lone surrogate reads as U+FFFD.
inline char32_t nextCodePoint(const char16_t* s, size_t n, size_t& i) {
  char32_t c = s[i];
  if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
    c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
    ++i;
  } else if (c >= 0xD800 && c <= 0xDFFF) {
    c = 0xFFFD;
  }
  return c;
}

// Appends the UTF-8 bytes of code point c (at most U+10FFFF, not a surrogate).
inline void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += (char)c;
  } else if (c < 0x800) {
    out += (char)(0xC0 | (c >> 6));
    out += (char)(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += (char)(0xE0 | (c >> 12));
    out += (char)(0x80 | ((c >> 6) & 0x3F));
    out += (char)(0x80 | (c & 0x3F));
  } else {
    out += (char)(0xF0 | (c >> 18));
    out += (char)(0x80 | ((c >> 12) & 0x3F));
    out += (char)(0x80 | ((c >> 6) & 0x3F));
    out += (char)(0x80 | (c & 0x3F));
  }
}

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
