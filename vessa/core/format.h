/* Formatted output: the library's own printf dialect, for 8-bit and UTF-16 text.
 *
 * Dialect: field widths are exact (a longer field is cut), '*' width and
 * precision arguments come after the value, ',' is a thousands-separator flag,
 * 'b' writes base-2 digits, 'S' takes a pointer and a length, only 'f' uses a
 * precision. A null buffer measures. The result is the full length of the text
 * whatever fitted; a text of INT32_MAX characters or more reports INT32_MAX.
 *
 * The V forms never consume the caller's argument list (they work on a copy),
 * so a caller may measure and then write with the same list; portable callers
 * still va_copy it. */
#ifndef VESSA_CORE_FORMAT_H
#define VESSA_CORE_FORMAT_H

#include <stdarg.h>

#include "vessa/core/vessa.h"

VESSA_BEGIN_C

VESSA_API int32_t CText_Printf(char* buffer, int32_t capacity, const char* format, ...);
VESSA_API int32_t CText_VPrintf(char* buffer, int32_t capacity, const char* format, va_list args);
VESSA_API int32_t WText_Printf(char16_t* buffer, int32_t capacity, const char16_t* format, ...);
VESSA_API int32_t WText_VPrintf(char16_t* buffer, int32_t capacity, const char16_t* format,
                                va_list args);

VESSA_END_C

#endif
