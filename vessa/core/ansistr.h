/* AnsiStr: the 8-bit text handle (record ANSISTR_, 1-byte units) in the code
 * page the text was made with (0 = the system ANSI code page, stored as 0).
 * Lengths, indexes and counts are in bytes; a negative text length means up to
 * the terminating 0. Text of another encoding appended or inserted is converted
 * into code page 0 whatever the record's own page; comparison, search, case and
 * trimming work on bytes. Only unit access, the conversions to numbers and a
 * refused set length or set capacity write the error record; an allocation that
 * fails leaves the handle null. */
#ifndef VESSA_CORE_ANSISTR_H
#define VESSA_CORE_ANSISTR_H

#include <stdarg.h>

#include "vessa/core/array.h"
#include "vessa/core/strrec.h"

VESSA_BEGIN_C

/* Record operations (shared bodies, see strrec.h). */
VESSA_API ANSISTR_** AnsiStr_Init(ANSISTR_** handle);
VESSA_API void AnsiStr_InitCopy(ANSISTR_** target, ANSISTR_* const* source);
VESSA_API void AnsiStr_InitMove(ANSISTR_** target, ANSISTR_** source);
VESSA_API void AnsiStr_Release(ANSISTR_** handle);
VESSA_API void AnsiStr_Assign(ANSISTR_** target, ANSISTR_* const* source);
VESSA_API int32_t AnsiStr_Length(ANSISTR_* const* handle);
VESSA_API int32_t AnsiStr_Capacity(ANSISTR_* const* handle);
VESSA_API int32_t AnsiStr_IsEmpty(ANSISTR_* const* handle);
VESSA_API int32_t AnsiStr_IsNull(ANSISTR_* const* handle);
VESSA_API void AnsiStr_Clear(ANSISTR_** handle);
VESSA_API void AnsiStr_Swap(ANSISTR_** a, ANSISTR_** b);

/* Creation (the handle variable is taken as uninitialised) and assignment. */
VESSA_API void AnsiStr_InitMb(ANSISTR_** handle, const char* text, int32_t length, uint16_t codePage);
VESSA_API void AnsiStr_InitWide(ANSISTR_** handle, const char16_t* text, int32_t length, uint16_t codePage);
VESSA_API void AnsiStr_InitUtf8(ANSISTR_** handle, const char* text, int32_t length, uint16_t codePage);
VESSA_API void AnsiStr_InitUniStr(ANSISTR_** handle, UNISTR_* const* source, uint16_t codePage);
VESSA_API void AnsiStr_InitUtf8Str(ANSISTR_** handle, UTF8STR_* const* source, uint16_t codePage);
VESSA_API void AnsiStr_InitInt32(ANSISTR_** handle, int32_t value);
VESSA_API void AnsiStr_InitUInt32(ANSISTR_** handle, uint32_t value);
VESSA_API void AnsiStr_InitInt64(ANSISTR_** handle, int64_t value);
VESSA_API void AnsiStr_InitUInt64(ANSISTR_** handle, uint64_t value);
VESSA_API void AnsiStr_InitDouble(ANSISTR_** handle, double value);
VESSA_API void AnsiStr_AssignMb(ANSISTR_** handle, const char* text, int32_t length, uint16_t codePage);
VESSA_API void AnsiStr_AssignWide(ANSISTR_** handle, const char16_t* text, int32_t length, uint16_t codePage);
VESSA_API void AnsiStr_AssignUtf8(ANSISTR_** handle, const char* text, int32_t length, uint16_t codePage);
VESSA_API void AnsiStr_AssignUniStr(ANSISTR_** handle, UNISTR_* const* source, uint16_t codePage);
VESSA_API void AnsiStr_AssignUtf8Str(ANSISTR_** handle, UTF8STR_* const* source, uint16_t codePage);
VESSA_API void AnsiStr_AssignInt32(ANSISTR_** handle, int32_t value);
VESSA_API void AnsiStr_AssignUInt32(ANSISTR_** handle, uint32_t value);
VESSA_API void AnsiStr_AssignInt64(ANSISTR_** handle, int64_t value);
VESSA_API void AnsiStr_AssignUInt64(ANSISTR_** handle, uint64_t value);
VESSA_API void AnsiStr_AssignDouble(ANSISTR_** handle, double value);
VESSA_API void AnsiStr_AssignCopy(ANSISTR_** handle, ANSISTR_* const* source);

VESSA_API int32_t AnsiStr_ToInt32(ANSISTR_* const* handle);
VESSA_API int64_t AnsiStr_ToInt64(ANSISTR_* const* handle);
VESSA_API double AnsiStr_ToDouble(ANSISTR_* const* handle);

VESSA_API uint16_t AnsiStr_CodePage(ANSISTR_* const* handle);
/* Relabels the bytes (no conversion); a null handle receives an empty record. */
VESSA_API void AnsiStr_SetCodePage(ANSISTR_** handle, uint16_t codePage);
VESSA_API uint16_t AnsiStr_CharSize(ANSISTR_* const* handle);
/* Set length: exactly `length` units, cut or padded with spaces. Set capacity:
 * exactly `capacity` units, the text cut to fit; 0 or less releases the record
 * and leaves the handle null. When the record cannot be allocated (a length
 * near INT32_MAX, say) the handle is null and the error record holds code 1,
 * "Not enough memory."; success leaves the error record as it was. */
VESSA_API void AnsiStr_SetLength(ANSISTR_** handle, int32_t length);
VESSA_API void AnsiStr_SetCapacity(ANSISTR_** handle, int32_t capacity);
VESSA_API char* AnsiStr_GetBuffer(ANSISTR_** handle);
VESSA_API const char* AnsiStr_CStr(ANSISTR_* const* handle);
VESSA_API char AnsiStr_GetChar(ANSISTR_* const* handle, int32_t index);
VESSA_API void AnsiStr_SetChar(ANSISTR_** handle, int32_t index, char unit);

VESSA_API void AnsiStr_AppendChar(ANSISTR_** handle, char unit);
VESSA_API void AnsiStr_AppendText(ANSISTR_** handle, const char* text, int32_t length);
VESSA_API void AnsiStr_AppendWide(ANSISTR_** handle, const char16_t* text, int32_t length);
VESSA_API void AnsiStr_AppendUtf8(ANSISTR_** handle, const char* text, int32_t length);
VESSA_API void AnsiStr_AppendAnsiStr(ANSISTR_** handle, ANSISTR_* const* source);
VESSA_API void AnsiStr_AppendUniStr(ANSISTR_** handle, UNISTR_* const* source);
VESSA_API void AnsiStr_AppendUtf8Str(ANSISTR_** handle, UTF8STR_* const* source);
VESSA_API void AnsiStr_InsertText(ANSISTR_** handle, int32_t index, const char* text, int32_t length);
VESSA_API void AnsiStr_InsertWide(ANSISTR_** handle, int32_t index, const char16_t* text, int32_t length);
VESSA_API void AnsiStr_InsertUtf8(ANSISTR_** handle, int32_t index, const char* text, int32_t length);
VESSA_API void AnsiStr_InsertAnsiStr(ANSISTR_** handle, int32_t index, ANSISTR_* const* source);
VESSA_API void AnsiStr_InsertUniStr(ANSISTR_** handle, int32_t index, UNISTR_* const* source);
VESSA_API void AnsiStr_InsertUtf8Str(ANSISTR_** handle, int32_t index, UTF8STR_* const* source);
VESSA_API void AnsiStr_Delete(ANSISTR_** handle, int32_t index, int32_t count);

VESSA_API int32_t AnsiStr_Compare(ANSISTR_* const* handle, ANSISTR_* const* other);
VESSA_API int32_t AnsiStr_CompareText(ANSISTR_* const* handle, const char* text, int32_t length);
VESSA_API int32_t AnsiStr_CompareNoCase(ANSISTR_* const* handle, ANSISTR_* const* other);
VESSA_API int32_t AnsiStr_CompareTextNoCase(ANSISTR_* const* handle, const char* text, int32_t length);
VESSA_API int32_t AnsiStr_Equals(ANSISTR_* const* handle, ANSISTR_* const* other);
VESSA_API int32_t AnsiStr_EqualsText(ANSISTR_* const* handle, const char* text, int32_t length);
VESSA_API int32_t AnsiStr_EqualsNoCase(ANSISTR_* const* handle, ANSISTR_* const* other);
VESSA_API int32_t AnsiStr_EqualsTextNoCase(ANSISTR_* const* handle, const char* text, int32_t length);

VESSA_API int32_t AnsiStr_FindChar(ANSISTR_* const* handle, char unit);
VESSA_API int32_t AnsiStr_FindCharNoCase(ANSISTR_* const* handle, char unit);
VESSA_API int32_t AnsiStr_FindCharReverse(ANSISTR_* const* handle, char unit);
VESSA_API int32_t AnsiStr_FindCharReverseNoCase(ANSISTR_* const* handle, char unit);
VESSA_API int32_t AnsiStr_Find(ANSISTR_* const* handle, ANSISTR_* const* needle);
VESSA_API int32_t AnsiStr_FindNoCase(ANSISTR_* const* handle, ANSISTR_* const* needle);
VESSA_API int32_t AnsiStr_FindReverse(ANSISTR_* const* handle, ANSISTR_* const* needle);
VESSA_API int32_t AnsiStr_FindReverseNoCase(ANSISTR_* const* handle, ANSISTR_* const* needle);
VESSA_API int32_t AnsiStr_FindText(ANSISTR_* const* handle, const char* text, int32_t length);
VESSA_API int32_t AnsiStr_FindTextNoCase(ANSISTR_* const* handle, const char* text, int32_t length);
VESSA_API int32_t AnsiStr_FindTextReverse(ANSISTR_* const* handle, const char* text, int32_t length);
VESSA_API int32_t AnsiStr_FindTextReverseNoCase(ANSISTR_* const* handle, const char* text, int32_t length);

/* ASCII letters only ('a'-'z', 'A'-'Z') whatever the code page: bytes above
 * 0x7F never change, but a letter byte that is the second byte of a double-byte
 * character does. */
VESSA_API void AnsiStr_ToUpper(ANSISTR_** handle);
VESSA_API void AnsiStr_ToLower(ANSISTR_** handle);
/* A null set means " \t\r\n". */
VESSA_API void AnsiStr_Trim(ANSISTR_** handle, const char* set);
VESSA_API void AnsiStr_TrimLeft(ANSISTR_** handle, const char* set);
VESSA_API void AnsiStr_TrimRight(ANSISTR_** handle, const char* set);

VESSA_API void AnsiStr_Format(ANSISTR_** handle, const char* format, va_list args);
VESSA_API int32_t AnsiStr_Scan(ANSISTR_* const* handle, const char* format, va_list args);

/* flags: 1 every occurrence (else the first), 2 ASCII letters without regard to case. */
VESSA_API int32_t AnsiStr_Replace(ANSISTR_** handle, ANSISTR_* const* pattern, ANSISTR_* const* replacement,
                                  uint32_t flags);
VESSA_API int32_t AnsiStr_ReplaceText(ANSISTR_** handle, const char* pattern, const char* replacement,
                                      uint32_t flags);
VESSA_API void AnsiStr_Substring(ANSISTR_* const* source, ANSISTR_** target, int32_t start, int32_t count);
/* Appends the parts (code page 0) to an array of AnsiStr elements. flags: 1
 * trim " \t\r\n" from every part, 2 skip empty parts. Returns the parts added. */
VESSA_API int32_t AnsiStr_Split(ANSISTR_* const* handle, const char* separator, const char* trimSet,
                                ARRAY_* array, uint32_t flags);
VESSA_API int32_t AnsiStr_SplitText(const char* text, int32_t length, const char* separator, const char* trimSet,
                                    ARRAY_* array, uint32_t flags);

VESSA_END_C

#endif
