/* Utf8Str: the UTF-8 text handle (record UTF8STR_, code page 65001, 1-byte
 * units). Lengths, indexes and counts are in bytes unless an operation says
 * characters; the bytes are not validated. Characters are measured by their
 * lead byte alone (below 0x80 1 byte, 0xE0-0xEF 3, 0xF0-0xF7 4, 0xF8-0xFB 5,
 * 0xFC-0xFF 6, every other byte 2). Only unit access, the conversions to
 * numbers and a refused set length or set capacity write the error record; an
 * allocation that fails leaves the handle null. Many operations are the AnsiStr
 * ones under a second name. */
#ifndef VESSA_CORE_UTF8STR_H
#define VESSA_CORE_UTF8STR_H

#include <stdarg.h>

#include "vessa/core/array.h"
#include "vessa/core/strrec.h"

VESSA_BEGIN_C

/* Record operations (shared bodies, see strrec.h). */
VESSA_API UTF8STR_** Utf8Str_Init(UTF8STR_** handle);
VESSA_API void Utf8Str_InitCopy(UTF8STR_** target, UTF8STR_* const* source);
VESSA_API void Utf8Str_InitMove(UTF8STR_** target, UTF8STR_** source);
VESSA_API void Utf8Str_Release(UTF8STR_** handle);
VESSA_API void Utf8Str_Assign(UTF8STR_** target, UTF8STR_* const* source);
VESSA_API int32_t Utf8Str_Length(UTF8STR_* const* handle);
VESSA_API int32_t Utf8Str_Capacity(UTF8STR_* const* handle);
VESSA_API int32_t Utf8Str_IsEmpty(UTF8STR_* const* handle);
VESSA_API int32_t Utf8Str_IsNull(UTF8STR_* const* handle);
VESSA_API void Utf8Str_Clear(UTF8STR_** handle);
VESSA_API void Utf8Str_Swap(UTF8STR_** a, UTF8STR_** b);

/* Creation (the handle variable is taken as uninitialised) and assignment. */
VESSA_API void Utf8Str_InitMb(UTF8STR_** handle, const char* text, int32_t length, uint16_t codePage);
VESSA_API void Utf8Str_InitWide(UTF8STR_** handle, const char16_t* text, int32_t length);
VESSA_API void Utf8Str_InitUtf8(UTF8STR_** handle, const char* text, int32_t length);
VESSA_API void Utf8Str_InitAnsiStr(UTF8STR_** handle, ANSISTR_* const* source);
VESSA_API void Utf8Str_InitUniStr(UTF8STR_** handle, UNISTR_* const* source);
VESSA_API void Utf8Str_InitInt32(UTF8STR_** handle, int32_t value);
VESSA_API void Utf8Str_InitUInt32(UTF8STR_** handle, uint32_t value);
VESSA_API void Utf8Str_InitInt64(UTF8STR_** handle, int64_t value);
VESSA_API void Utf8Str_InitUInt64(UTF8STR_** handle, uint64_t value);
VESSA_API void Utf8Str_InitDouble(UTF8STR_** handle, double value);
VESSA_API void Utf8Str_AssignMb(UTF8STR_** handle, const char* text, int32_t length, uint16_t codePage);
VESSA_API void Utf8Str_AssignWide(UTF8STR_** handle, const char16_t* text, int32_t length);
VESSA_API void Utf8Str_AssignUtf8(UTF8STR_** handle, const char* text, int32_t length);
VESSA_API void Utf8Str_AssignAnsiStr(UTF8STR_** handle, ANSISTR_* const* source);
VESSA_API void Utf8Str_AssignUniStr(UTF8STR_** handle, UNISTR_* const* source);
VESSA_API void Utf8Str_AssignInt32(UTF8STR_** handle, int32_t value);
VESSA_API void Utf8Str_AssignUInt32(UTF8STR_** handle, uint32_t value);
VESSA_API void Utf8Str_AssignInt64(UTF8STR_** handle, int64_t value);
VESSA_API void Utf8Str_AssignUInt64(UTF8STR_** handle, uint64_t value);
VESSA_API void Utf8Str_AssignDouble(UTF8STR_** handle, double value);
VESSA_API void Utf8Str_AssignCopy(UTF8STR_** handle, UTF8STR_* const* source);

VESSA_API int32_t Utf8Str_ToInt32(UTF8STR_* const* handle);
VESSA_API int64_t Utf8Str_ToInt64(UTF8STR_* const* handle);
VESSA_API double Utf8Str_ToDouble(UTF8STR_* const* handle);

VESSA_API uint16_t Utf8Str_CodePage(UTF8STR_* const* handle);
VESSA_API uint16_t Utf8Str_CharSize(UTF8STR_* const* handle);
/* Set length: exactly `length` units, cut or padded with spaces. Set capacity:
 * exactly `capacity` units, the text cut to fit; 0 or less releases the record
 * and leaves the handle null. When the record cannot be allocated (a length
 * near INT32_MAX, say) the handle is null and the error record holds code 1,
 * "Not enough memory."; success leaves the error record as it was. */
VESSA_API void Utf8Str_SetLength(UTF8STR_** handle, int32_t length);
VESSA_API void Utf8Str_SetCapacity(UTF8STR_** handle, int32_t capacity);
VESSA_API int32_t Utf8Str_CharCount(UTF8STR_* const* handle);
VESSA_API char* Utf8Str_GetBuffer(UTF8STR_** handle);
VESSA_API const char* Utf8Str_CStr(UTF8STR_* const* handle);
VESSA_API char Utf8Str_GetChar(UTF8STR_* const* handle, int32_t index);
VESSA_API void Utf8Str_SetChar(UTF8STR_** handle, int32_t index, char unit);

VESSA_API void Utf8Str_AppendChar(UTF8STR_** handle, char unit);
VESSA_API void Utf8Str_AppendMb(UTF8STR_** handle, const char* text, int32_t length, uint16_t codePage);
VESSA_API void Utf8Str_AppendWide(UTF8STR_** handle, const char16_t* text, int32_t length);
VESSA_API void Utf8Str_AppendText(UTF8STR_** handle, const char* text, int32_t length);
VESSA_API void Utf8Str_AppendAnsiStr(UTF8STR_** handle, ANSISTR_* const* source);
VESSA_API void Utf8Str_AppendUniStr(UTF8STR_** handle, UNISTR_* const* source);
VESSA_API void Utf8Str_AppendUtf8Str(UTF8STR_** handle, UTF8STR_* const* source);
/* The byte index is not moved to a character boundary. */
VESSA_API void Utf8Str_InsertMb(UTF8STR_** handle, int32_t index, const char* text, int32_t length,
                                uint16_t codePage);
VESSA_API void Utf8Str_InsertWide(UTF8STR_** handle, int32_t index, const char16_t* text, int32_t length);
VESSA_API void Utf8Str_InsertText(UTF8STR_** handle, int32_t index, const char* text, int32_t length);
VESSA_API void Utf8Str_InsertAnsiStr(UTF8STR_** handle, int32_t index, ANSISTR_* const* source);
VESSA_API void Utf8Str_InsertUniStr(UTF8STR_** handle, int32_t index, UNISTR_* const* source);
VESSA_API void Utf8Str_InsertUtf8Str(UTF8STR_** handle, int32_t index, UTF8STR_* const* source);
VESSA_API void Utf8Str_Delete(UTF8STR_** handle, int32_t index, int32_t count);

VESSA_API int32_t Utf8Str_Compare(UTF8STR_* const* handle, UTF8STR_* const* other);
VESSA_API int32_t Utf8Str_CompareText(UTF8STR_* const* handle, const char* text, int32_t length);
VESSA_API int32_t Utf8Str_CompareNoCase(UTF8STR_* const* handle, UTF8STR_* const* other);
VESSA_API int32_t Utf8Str_CompareTextNoCase(UTF8STR_* const* handle, const char* text, int32_t length);
VESSA_API int32_t Utf8Str_Equals(UTF8STR_* const* handle, UTF8STR_* const* other);
VESSA_API int32_t Utf8Str_EqualsText(UTF8STR_* const* handle, const char* text, int32_t length);
VESSA_API int32_t Utf8Str_EqualsNoCase(UTF8STR_* const* handle, UTF8STR_* const* other);
VESSA_API int32_t Utf8Str_EqualsTextNoCase(UTF8STR_* const* handle, const char* text, int32_t length);

VESSA_API int32_t Utf8Str_FindChar(UTF8STR_* const* handle, char unit);
VESSA_API int32_t Utf8Str_FindCharNoCase(UTF8STR_* const* handle, char unit);
VESSA_API int32_t Utf8Str_FindCharReverse(UTF8STR_* const* handle, char unit);
VESSA_API int32_t Utf8Str_FindCharReverseNoCase(UTF8STR_* const* handle, char unit);
VESSA_API int32_t Utf8Str_Find(UTF8STR_* const* handle, UTF8STR_* const* needle);
VESSA_API int32_t Utf8Str_FindNoCase(UTF8STR_* const* handle, UTF8STR_* const* needle);
VESSA_API int32_t Utf8Str_FindReverse(UTF8STR_* const* handle, UTF8STR_* const* needle);
VESSA_API int32_t Utf8Str_FindReverseNoCase(UTF8STR_* const* handle, UTF8STR_* const* needle);
VESSA_API int32_t Utf8Str_FindText(UTF8STR_* const* handle, const char* text, int32_t length);
VESSA_API int32_t Utf8Str_FindTextNoCase(UTF8STR_* const* handle, const char* text, int32_t length);
VESSA_API int32_t Utf8Str_FindTextReverse(UTF8STR_* const* handle, const char* text, int32_t length);
VESSA_API int32_t Utf8Str_FindTextReverseNoCase(UTF8STR_* const* handle, const char* text, int32_t length);

/* ASCII letters only ('a'-'z', 'A'-'Z'): the bytes of multi-byte characters
 * never change, so "h\xC3\xA9llo" gives "H\xC3\xA9LLO". */
VESSA_API void Utf8Str_ToUpper(UTF8STR_** handle);
VESSA_API void Utf8Str_ToLower(UTF8STR_** handle);
/* A null set means " \t\r\n". */
VESSA_API void Utf8Str_Trim(UTF8STR_** handle, const char* set);
VESSA_API void Utf8Str_TrimLeft(UTF8STR_** handle, const char* set);
VESSA_API void Utf8Str_TrimRight(UTF8STR_** handle, const char* set);

VESSA_API void Utf8Str_Format(UTF8STR_** handle, const char* format, va_list args);
VESSA_API int32_t Utf8Str_Scan(UTF8STR_* const* handle, const char* format, va_list args);

/* flags: 1 every occurrence (else the first), 2 ASCII letters without regard to case. */
VESSA_API int32_t Utf8Str_Replace(UTF8STR_** handle, UTF8STR_* const* pattern, UTF8STR_* const* replacement,
                                  uint32_t flags);
VESSA_API int32_t Utf8Str_ReplaceText(UTF8STR_** handle, const char* pattern, const char* replacement,
                                      uint32_t flags);
/* Whole characters within the byte range [start, start + count), moved to
 * character boundaries; SubstringChars counts both in characters. */
VESSA_API void Utf8Str_Substring(UTF8STR_* const* source, UTF8STR_** target, int32_t start, int32_t count);
VESSA_API void Utf8Str_SubstringChars(UTF8STR_* const* source, UTF8STR_** target, int32_t start, int32_t count);
/* Appends the parts to an array of Utf8Str elements. flags: 1 trim " \t\r\n"
 * from every part, 2 skip empty parts. Returns the number of parts added. */
VESSA_API int32_t Utf8Str_Split(UTF8STR_* const* handle, const char* separator, const char* trimSet,
                                ARRAY_* array, uint32_t flags);
VESSA_API int32_t Utf8Str_SplitText(const char* text, int32_t length, const char* separator, const char* trimSet,
                                    ARRAY_* array, uint32_t flags);

VESSA_END_C

#endif
