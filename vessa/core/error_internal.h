// How library code reports: clear on entry, a library error with its fixed
// English text, or the operating system's last error.
#pragma once
#include "vessa/core/error.h"

namespace vessa::err {

inline void clear() { Err_Set(0, nullptr, 0); }
inline void lib(const char16_t* message) { Err_Set(1, message, -1); }
inline void os() { Err_SetFromLastError(); }

}  // namespace vessa::err
