/* Formatted input: the library's own scanf dialect, for 8-bit and UTF-16 text.
 *
 * A width is an exact field size (the text advances by it whatever the field
 * used); d, i, u and f skip leading whitespace, s, c and x do not; there is no
 * "%%". The scan stops at the first mismatch, unknown conversion or empty field
 * and returns the number of fields stored. A negative length reads to the NUL. */
#ifndef VESSA_CORE_SCAN_H
#define VESSA_CORE_SCAN_H

#include <stdarg.h>

#include "vessa/core/vessa.h"

VESSA_BEGIN_C

VESSA_API int32_t CText_Scanf(const char* text, int32_t length, const char* format, ...);
VESSA_API int32_t CText_VScanf(const char* text, int32_t length, const char* format, va_list args);
VESSA_API int32_t WText_Scanf(const char16_t* text, int32_t length, const char16_t* format, ...);
VESSA_API int32_t WText_VScanf(const char16_t* text, int32_t length, const char16_t* format,
                               va_list args);

VESSA_END_C

#endif
