// Text helpers of the spooler over the platform's UTF conversions.
#include "platform/utf.h"
#include "print_internal.h"

namespace platform::print {

std::u16string u16(std::string_view utf8) { return platform::utf8ToUtf16(utf8); }
std::string u8(std::u16string_view text) { return platform::utf16ToUtf8(text); }
std::u16string_view view(const char16_t* s) { return platform::textView(s); }
bool sameName(std::u16string_view a, std::u16string_view b) { return platform::equalNoCase(a, b); }

void copyName(WCHAR* dst, size_t capacity, std::u16string_view text) {
  if (!capacity) return;
  size_t n = std::min(text.size(), capacity - 1);
  std::memcpy(dst, text.data(), n * sizeof(WCHAR));
  for (size_t i = n; i < capacity; ++i) dst[i] = 0;
}

}  // namespace platform::print
