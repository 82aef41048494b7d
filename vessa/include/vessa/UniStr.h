// vessa::UniStr: one UTF-16 text handle of the library, released when it goes
// out of scope. Copies share the record; every changing call makes it private.
#pragma once
#include <stdarg.h>

#include "vessa/core/unistr.h"

namespace vessa {

class UniStr {
 public:
  UniStr() { UniStr_Init(&handle_); }
  UniStr(const char16_t* text, int32_t length = -1) { UniStr_InitWide(&handle_, text, length); }
  UniStr(const UniStr& other) { UniStr_InitCopy(&handle_, &other.handle_); }
  UniStr(UniStr&& other) noexcept { UniStr_InitMove(&handle_, &other.handle_); }
  ~UniStr() { UniStr_Release(&handle_); }

  UniStr& operator=(const UniStr& other) {
    UniStr_Assign(&handle_, &other.handle_);
    return *this;
  }
  UniStr& operator=(UniStr&& other) noexcept {
    if (this != &other) {
      UniStr_Release(&handle_);
      UniStr_InitMove(&handle_, &other.handle_);
    }
    return *this;
  }
  UniStr& operator=(const char16_t* text) {
    UniStr_AssignWide(&handle_, text, -1);
    return *this;
  }

  void Assign(const UniStr& other) { UniStr_Assign(&handle_, &other.handle_); }
  void Assign(const char16_t* text, int32_t length = -1) { UniStr_AssignWide(&handle_, text, length); }
  void AssignCopy(const UniStr& source) { UniStr_AssignCopy(&handle_, &source.handle_); }
  void AssignInt32(int32_t value) { UniStr_AssignInt32(&handle_, value); }
  void AssignDouble(double value) { UniStr_AssignDouble(&handle_, value); }

  int32_t ToInt32() const { return UniStr_ToInt32(&handle_); }
  double ToDouble() const { return UniStr_ToDouble(&handle_); }
  int32_t Length() const { return UniStr_Length(&handle_); }
  uint16_t CharSize() const { return UniStr_CharSize(&handle_); }
  void SetLength(int32_t length) { UniStr_SetLength(&handle_, length); }
  bool IsEmpty() const { return UniStr_IsEmpty(&handle_) != 0; }
  void Clear() { UniStr_Clear(&handle_); }
  const char16_t* CStr() const { return UniStr_CStr(&handle_); }
  char16_t* GetBuffer() { return UniStr_GetBuffer(&handle_); }

  void Append(const char16_t* text, int32_t length = -1) { UniStr_AppendWide(&handle_, text, length); }
  void Append(const UniStr& other) { UniStr_AppendUniStr(&handle_, &other.handle_); }

  int32_t Compare(const UniStr& other) const { return UniStr_Compare(&handle_, &other.handle_); }
  bool Equals(const UniStr& other) const { return UniStr_Equals(&handle_, &other.handle_) != 0; }
  bool Equals(const char16_t* text, int32_t length = -1) const {
    return UniStr_EqualsText(&handle_, text, length) != 0;
  }
  // Null: space, tab, CR and LF.
  void Trim(const char16_t* set = nullptr) { UniStr_Trim(&handle_, set); }

  // printf-style; replaces the contents.
  void Format(const char16_t* format, ...) {
    va_list args;
    va_start(args, format);
    UniStr_Format(&handle_, format, args);
    va_end(args);
  }

  UNISTR_** Handle() { return &handle_; }
  UNISTR_* const* Handle() const { return &handle_; }

 private:
  UNISTR_* handle_;
};

static_assert(sizeof(UniStr) == sizeof(UNISTR_*), "a UniStr is its handle");

}  // namespace vessa
