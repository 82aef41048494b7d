// vessa::Utf8Str: one UTF-8 text handle of the library (lengths in bytes).
#pragma once
#include <stdarg.h>

#include "vessa/UniStr.h"
#include "vessa/core/utf8str.h"

namespace vessa {

class Utf8Str {
 public:
  Utf8Str() { Utf8Str_Init(&handle_); }
  Utf8Str(const char16_t* text, int32_t length = -1) { Utf8Str_InitWide(&handle_, text, length); }
  explicit Utf8Str(const UniStr& text) { Utf8Str_InitUniStr(&handle_, text.Handle()); }
  Utf8Str(const Utf8Str& other) { Utf8Str_InitCopy(&handle_, &other.handle_); }
  Utf8Str(Utf8Str&& other) noexcept { Utf8Str_InitMove(&handle_, &other.handle_); }
  ~Utf8Str() { Utf8Str_Release(&handle_); }

  Utf8Str& operator=(const Utf8Str& other) {
    Utf8Str_Assign(&handle_, &other.handle_);
    return *this;
  }
  Utf8Str& operator=(Utf8Str&& other) noexcept {
    if (this != &other) {
      Utf8Str_Release(&handle_);
      Utf8Str_InitMove(&handle_, &other.handle_);
    }
    return *this;
  }

  void AssignWide(const char16_t* text, int32_t length = -1) { Utf8Str_AssignWide(&handle_, text, length); }
  void AssignUtf8(const char* text, int32_t length = -1) { Utf8Str_AssignUtf8(&handle_, text, length); }
  void AssignCopy(const Utf8Str& source) { Utf8Str_AssignCopy(&handle_, &source.handle_); }
  int32_t Length() const { return Utf8Str_Length(&handle_); }
  void SetLength(int32_t length) { Utf8Str_SetLength(&handle_, length); }
  const char* CStr() const { return Utf8Str_CStr(&handle_); }
  char* GetBuffer() { return Utf8Str_GetBuffer(&handle_); }
  void Append(const char16_t* text, int32_t length = -1) { Utf8Str_AppendWide(&handle_, text, length); }
  void Append(const Utf8Str& other) { Utf8Str_AppendUtf8Str(&handle_, &other.handle_); }
  bool Equals(const char* text, int32_t length = -1) const {
    return Utf8Str_EqualsText(&handle_, text, length) != 0;
  }
  // Byte index of the text, -1 when absent.
  int32_t Find(const char* text, int32_t length = -1) const { return Utf8Str_FindText(&handle_, text, length); }
  void Trim(const char* set = nullptr) { Utf8Str_Trim(&handle_, set); }

  void Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    Utf8Str_Format(&handle_, format, args);
    va_end(args);
  }

  UTF8STR_** Handle() { return &handle_; }
  UTF8STR_* const* Handle() const { return &handle_; }

 private:
  UTF8STR_* handle_;
};

static_assert(sizeof(Utf8Str) == sizeof(UTF8STR_*), "a Utf8Str is its handle");

}  // namespace vessa
