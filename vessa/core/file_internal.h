// Helpers shared by the file, file-information, folder and path families.
#pragma once
#include "vessa/core/unistr.h"

namespace vessa::file {

// A temporary UniStr made from (text, length) and released at scope end.
class TempUniStr {
 public:
  TempUniStr(const char16_t* text, int32_t length) { UniStr_InitWide(&h_, text, length); }
  ~TempUniStr() { UniStr_Release(&h_); }
  TempUniStr(const TempUniStr&) = delete;
  TempUniStr& operator=(const TempUniStr&) = delete;
  UNISTR_* const* handle() const { return &h_; }
  UNISTR_** handle() { return &h_; }

 private:
  UNISTR_* h_ = nullptr;
};

// The text of a handle as a NUL-terminated string (the empty text for null).
inline const char16_t* text(UNISTR_* const* h) { return UniStr_CStr(h); }
inline int32_t length(UNISTR_* const* h) { return UniStr_Length(h); }

}  // namespace vessa::file
