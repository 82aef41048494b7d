// The exported forms of the formatted input engine.
#include "vessa/core/scan.h"

#include "vessa/core/scan_engine_internal.h"

extern "C" {

int32_t CText_VScanf(const char* text, int32_t length, const char* format, va_list args) {
  return vessa::scan::vscan(text, length, format, args);
}

int32_t CText_Scanf(const char* text, int32_t length, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int32_t n = vessa::scan::vscan(text, length, format, args);
  va_end(args);
  return n;
}

int32_t WText_VScanf(const char16_t* text, int32_t length, const char16_t* format, va_list args) {
  return vessa::scan::vscan(text, length, format, args);
}

int32_t WText_Scanf(const char16_t* text, int32_t length, const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  int32_t n = vessa::scan::vscan(text, length, format, args);
  va_end(args);
  return n;
}

}  // extern "C"
