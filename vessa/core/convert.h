/* Conversions between 8-bit code-page text, UTF-8 and UTF-16 on raw buffers,
 * and counting and slicing UTF-8 text by characters.
 *
 * Lengths: negative = up to the NUL. Buffers: a null buffer or a capacity below
 * 1 measures; otherwise the text and a NUL are written. Results never count the
 * NUL. Text that does not fit (or a code page the system cannot convert) leaves
 * the empty text and gives 0 for an explicit length, -1 for a negative one; the
 * two conversions through UTF-16 give -1. A leading byte-order mark of UTF-8 or
 * UTF-16 input is dropped; 8-bit input keeps every byte. The error record is
 * never touched. */
#ifndef VESSA_CORE_CONVERT_H
#define VESSA_CORE_CONVERT_H

#include "vessa/core/vessa.h"

VESSA_BEGIN_C

VESSA_API int32_t CText_MbToWide(uint32_t codePage, const char* text, int32_t length, char16_t* buffer,
                                 int32_t capacity);
VESSA_API int32_t CText_MbToUtf8(uint32_t codePage, const char* text, int32_t length, char* buffer,
                                 int32_t capacity);
VESSA_API int32_t WText_ToMb(const char16_t* text, int32_t length, uint32_t codePage, char* buffer,
                             int32_t capacity);
VESSA_API int32_t WText_ToUtf8(const char16_t* text, int32_t length, char* buffer, int32_t capacity);
VESSA_API int32_t CText_Utf8ToMb(const char* text, int32_t length, uint32_t codePage, char* buffer,
                                 int32_t capacity);
VESSA_API int32_t CText_Utf8ToWide(const char* text, int32_t length, char16_t* buffer, int32_t capacity);

/* Characters are measured by their lead byte alone (0x00-0x7F 1 byte, 0x80-0xDF
 * 2, 0xE0-0xEF 3, 0xF0-0xF7 4, 0xF8-0xFB 5, 0xFC-0xFF 6); a NUL ends the text. */
VESSA_API int32_t CText_Utf8CharCount(const char* text, int32_t length);
/* The slice of `count` characters from character `first`; returns its byte
 * length and copies what fits into the buffer when one is given. */
VESSA_API int32_t CText_Utf8Mid(const char* text, int32_t length, int32_t first, int32_t count,
                                char* buffer, int32_t capacity);
/* The slice of whole characters within bytes [start, start + count): a start
 * inside a character moves to the next one, a character that would pass the
 * count is left out. */
VESSA_API int32_t CText_Utf8MidBytes(const char* text, int32_t length, int32_t start, int32_t count,
                                     char* buffer, int32_t capacity);

VESSA_END_C

#endif
