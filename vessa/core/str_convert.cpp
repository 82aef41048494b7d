// Text entering a handle from another encoding: measured first (so the new
// record or scratch buffer is sized once), converted second.
#include "vessa/core/convert.h"
#include "vessa/core/str_ops_internal.h"

#include "platform/codepage.h"

namespace vessa::str {

namespace {

inline void skipUtf8Mark(const void*& text, int32_t& length) {
  const uint8_t* b = static_cast<const uint8_t*>(text);
  if ((length < 0 || length >= 3) && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) {
    text = b + 3;
    if (length > 0) length -= 3;
  }
}

inline void skipWideMark(const void*& text, int32_t& length) {
  const char16_t* w = static_cast<const char16_t*>(text);
  if (length != 0 && w[0] == 0xFEFF) {
    text = w + 1;
    if (length > 0) --length;
  }
}

// The system's count includes the NUL when the length is negative; a failed
// conversion then counts -1, which keeps the handle null.
inline int32_t systemCount(int32_t n, int32_t length) { return length < 0 ? n - 1 : n; }

}  // namespace

int32_t convMeasure(Conv c, const void*& text, int32_t& length, uint16_t codePage) {
  switch (c) {
    case Conv::MbToWide:
      return systemCount(
          MultiByteToWideChar(codePage, 0, static_cast<const char*>(text), length, nullptr, 0), length);
    case Conv::Utf8ToWide:
      skipUtf8Mark(text, length);
      return systemCount(MultiByteToWideChar(CP_UTF8, 0, static_cast<const char*>(text), length, nullptr, 0),
                         length);
    case Conv::WideToMb:
      skipWideMark(text, length);
      return systemCount(WideCharToMultiByte(codePage, 0, static_cast<const char16_t*>(text), length, nullptr,
                                             0, nullptr, nullptr),
                         length);
    case Conv::WideToUtf8:
      skipWideMark(text, length);
      return systemCount(WideCharToMultiByte(CP_UTF8, 0, static_cast<const char16_t*>(text), length, nullptr, 0,
                                             nullptr, nullptr),
                         length);
    case Conv::Utf8ToMb:
      return CText_Utf8ToMb(static_cast<const char*>(text), length, codePage, nullptr, 0);
    case Conv::MbToUtf8:
      return CText_MbToUtf8(codePage, static_cast<const char*>(text), length, nullptr, 0);
  }
  return -1;
}

int32_t convWrite(Conv c, const void* text, int32_t length, uint16_t codePage, void* buffer, int32_t capacity) {
  const char* mb = static_cast<const char*>(text);
  const char16_t* wide = static_cast<const char16_t*>(text);
  int32_t n = 0;
  switch (c) {
    case Conv::MbToWide: n = CText_MbToWide(codePage, mb, length, static_cast<char16_t*>(buffer), capacity); break;
    case Conv::Utf8ToWide: n = CText_Utf8ToWide(mb, length, static_cast<char16_t*>(buffer), capacity); break;
    case Conv::WideToMb: n = WText_ToMb(wide, length, codePage, static_cast<char*>(buffer), capacity); break;
    case Conv::WideToUtf8: n = WText_ToUtf8(wide, length, static_cast<char*>(buffer), capacity); break;
    case Conv::Utf8ToMb: n = CText_Utf8ToMb(mb, length, codePage, static_cast<char*>(buffer), capacity); break;
    case Conv::MbToUtf8: n = CText_MbToUtf8(codePage, mb, length, static_cast<char*>(buffer), capacity); break;
  }
  if (n < 0 || n >= capacity) n = 0;
  return n;
}

}  // namespace vessa::str
