/* Numbers to text and text to numbers, for 8-bit (CText_) and UTF-16 (WText_)
 * text. Parsers take (text, length, used): a negative length reads at most 1024
 * characters; *used (may be null) gets the characters used, 0 on failure.
 * Formatters take (value, buffer, capacity, ..., separator): separator 0 means
 * none. The 8-bit formatters return the full length of the text; the UTF-16
 * ones the full length when nothing is written, else the characters written. */
#ifndef VESSA_CORE_NUMBER_H
#define VESSA_CORE_NUMBER_H

#include "vessa/core/vessa.h"

VESSA_BEGIN_C

VESSA_API int32_t CText_ToInt32(const char* text, int32_t length, int32_t* used);
VESSA_API uint32_t CText_ToUInt32(const char* text, int32_t length, int32_t* used);
VESSA_API int64_t CText_ToInt64(const char* text, int32_t length, int32_t* used);
VESSA_API uint64_t CText_ToUInt64(const char* text, int32_t length, int32_t* used);
VESSA_API double CText_ToDouble(const char* text, int32_t length, int32_t* used);
VESSA_API int32_t CText_FromInt32(int32_t value, char* buffer, int32_t capacity, int32_t separator);
VESSA_API int32_t CText_FromUInt32(uint32_t value, char* buffer, int32_t capacity, int32_t separator);
VESSA_API int32_t CText_FromInt64(int64_t value, char* buffer, int32_t capacity, int32_t separator);
VESSA_API int32_t CText_FromUInt64(uint64_t value, char* buffer, int32_t capacity, int32_t separator);
/* decimals < 0: up to 5 decimals, trailing zeros dropped, at least one kept. */
VESSA_API int32_t CText_FromDouble(double value, char* buffer, int32_t capacity, int32_t decimals,
                                   int32_t separator);

VESSA_API int32_t WText_ToInt32(const char16_t* text, int32_t length, int32_t* used);
VESSA_API uint32_t WText_ToUInt32(const char16_t* text, int32_t length, int32_t* used);
VESSA_API int64_t WText_ToInt64(const char16_t* text, int32_t length, int32_t* used);
VESSA_API uint64_t WText_ToUInt64(const char16_t* text, int32_t length, int32_t* used);
VESSA_API double WText_ToDouble(const char16_t* text, int32_t length, int32_t* used);
VESSA_API int32_t WText_FromInt32(int32_t value, char16_t* buffer, int32_t capacity, int32_t separator);
VESSA_API int32_t WText_FromUInt32(uint32_t value, char16_t* buffer, int32_t capacity, int32_t separator);
VESSA_API int32_t WText_FromInt64(int64_t value, char16_t* buffer, int32_t capacity, int32_t separator);
VESSA_API int32_t WText_FromUInt64(uint64_t value, char16_t* buffer, int32_t capacity, int32_t separator);
VESSA_API int32_t WText_FromDouble(double value, char16_t* buffer, int32_t capacity, int32_t decimals,
                                   int32_t separator);

VESSA_END_C

#endif
