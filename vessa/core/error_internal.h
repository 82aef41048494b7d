// How library code reports: clear on entry, a library error with its fixed
// English text, or the operating system's last error.
#pragma once
#include "vessa/core/ansistr_internal.h"
#include "vessa/core/error.h"
#include "vessa/core/strrec.h"

namespace vessa::err {

inline void clear() { Err_Set(0, nullptr, 0); }
inline void lib(const char16_t* message) { Err_Set(1, message, -1); }
inline void os() { Err_SetFromLastError(); }

}  // namespace vessa::err

extern "C" {

// Keeps the thread's current error across calls that would clear it: the code
// into *code and a copy of the message into the handle (its old record is
// released). Restore with Err_Set(code, UniStr_CStr(h), UniStr_Length(h)).
void Err_Capture(int32_t* code, UNISTR_** message);

}  // extern "C"
