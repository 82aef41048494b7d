// The exported forms of the formatted output engine.
#include "vessa/core/format.h"

#include "vessa/core/format_engine_internal.h"

extern "C" {

int32_t CText_VPrintf(char* buffer, int32_t capacity, const char* format, va_list args) {
  return vessa::fmt::vformat(buffer, capacity, format, args);
}

int32_t CText_Printf(char* buffer, int32_t capacity, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int32_t n = vessa::fmt::vformat(buffer, capacity, format, args);
  va_end(args);
  return n;
}

int32_t WText_VPrintf(char16_t* buffer, int32_t capacity, const char16_t* format, va_list args) {
  return vessa::fmt::vformat(buffer, capacity, format, args);
}

int32_t WText_Printf(char16_t* buffer, int32_t capacity, const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  int32_t n = vessa::fmt::vformat(buffer, capacity, format, args);
  va_end(args);
  return n;
}

}  // extern "C"
