// UTF conversions and case-insensitive comparison for the platform services.
#include "platform/utf.h"

namespace platform {

std::u16string lowerText(std::u16string_view s) {
  std::u16string out(s);
  for (char16_t& c : out) c = lowerChar(c);
  return out;
}

bool equalNoCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i] && lowerChar(a[i]) != lowerChar(b[i])) return false;
  return true;
}

size_t textLength(const char16_t* s) {
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

std::u16string utf8ToUtf16(std::string_view s, bool* ok) {
  std::u16string out;
  out.reserve(s.size());
  bool good = true;
  size_t i = 0;
  while (i < s.size()) {
    uint8_t b = uint8_t(s[i]);
    if (b < 0x80) {
      out.push_back(b);
      ++i;
      continue;
    }
    int extra = b >= 0xF0 && b <= 0xF4 ? 3 : b >= 0xE0 ? 2 : b >= 0xC2 && b < 0xE0 ? 1 : -1;
    if (b >= 0xF5) extra = -1;
    uint32_t cp = extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
    bool valid = extra > 0;
    if (valid) {
      for (int k = 1; k <= extra; ++k) {
        if (i + k >= s.size() || (uint8_t(s[i + k]) & 0xC0) != 0x80) {
          valid = false;
          break;
        }
        cp = (cp << 6) | (uint8_t(s[i + k]) & 0x3F);
      }
    }
    // Overlong forms, surrogates and values past U+10FFFF are malformed.
    if (valid && ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
                  (cp >= 0xD800 && cp < 0xE000)))
      valid = false;
    if (!valid) {
      good = false;
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(char16_t(0xD800 + (cp >> 10)));
      out.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(char16_t(cp));
    }
    i += size_t(extra) + 1;
  }
  if (ok) *ok = good;
  return out;
}

std::string utf16ToUtf8(std::u16string_view s, bool* ok) {
  std::string out;
  out.reserve(s.size() * 3);
  bool good = true;
  for (size_t i = 0; i < s.size(); ++i) {
    char32_t cp = nextCodePoint(s.data(), s.size(), i);
    // U+FFFD read from a lone surrogate, not one the text holds.
    if (cp == 0xFFFD && s[i] != 0xFFFD) good = false;
    appendUtf8(out, cp);
  }
  if (ok) *ok = good;
  return out;
}

}  // namespace platform
