#include "text.h"

#include <charconv>

#include "platform/ascii.h"
#include "platform/codepage.h"
#include "platform/errors.h"

namespace vp {

std::u16string Utf16(const std::string& utf8) {
  if (utf8.empty()) return {};
  INT n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<INT>(utf8.size()), nullptr, 0);
  if (n <= 0) return {};
  std::u16string out(static_cast<size_t>(n), u'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<INT>(utf8.size()), out.data(), n);
  return out;
}

std::string Utf8(const std::u16string& text) {
  if (text.empty()) return {};
  INT n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<INT>(text.size()), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<INT>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::u16string Hex8(uint32_t value) {
  static const char16_t digits[] = u"0123456789abcdef";
  std::u16string out(8, u'0');
  for (int i = 7; i >= 0; --i, value >>= 4) out[static_cast<size_t>(i)] = digits[value & 15];
  return out;
}

std::u16string Decimal(uint64_t value) {
  char buffer[24];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::u16string(buffer, result.ptr);
}

std::string ErrorText(uint32_t code) {
  const char* text = Platform_ErrorText(code);
  std::string out = text && *text ? text : "error";
  char number[16];
  auto result = std::to_chars(number, number + sizeof number, code);
  return out + " (" + std::string(number, result.ptr) + ")";
}

std::u16string FolderOf(const std::u16string& path) {
  size_t cut = path.find_last_of(u"\\/");
  return cut == std::u16string::npos ? std::u16string() : path.substr(0, cut + 1);
}

bool EndsWithNoCase(const std::u16string& text, const std::u16string& tail) {
  if (text.size() < tail.size()) return false;
  for (size_t i = 0; i < tail.size(); ++i) {
    if (platform::ascii::lower(text[text.size() - tail.size() + i]) != platform::ascii::lower(tail[i])) return false;
  }
  return true;
}

std::u16string WithoutPdfExtension(const std::u16string& name) {
  if (name.size() > 4 && EndsWithNoCase(name, u".pdf")) return name.substr(0, name.size() - 4);
  return name;
}

}  // namespace vp
