// CharLowerW and CharLowerBuffW over the locale-independent lower-case table.
#include "platform/shell.h"
#include "platform/utf.h"

extern "C" {

LPWSTR CharLowerW(LPWSTR text) {
  if (!text) return text;
  // A pointer below 0x10000 carries one character in its low word.
  if ((uintptr_t(text) >> 16) == 0)
    return reinterpret_cast<LPWSTR>(uintptr_t(platform::lowerChar(char16_t(uintptr_t(text)))));
  for (LPWSTR p = text; *p; ++p) *p = platform::lowerChar(*p);
  return text;
}

DWORD CharLowerBuffW(LPWSTR text, DWORD length) {
  if (!text) return 0;
  for (DWORD i = 0; i < length; ++i) text[i] = platform::lowerChar(text[i]);
  return length;
}

}  // extern "C"
