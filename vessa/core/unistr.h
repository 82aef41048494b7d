/* UniStr: the UTF-16 text handle (record UNISTR_, code page 1200, 2-byte units).
 * All lengths, indexes and counts are in UTF-16 code units; a negative text
 * length means up to the terminating 0. Only unit access, the conversions to
 * numbers and a refused set length or set capacity write the error record; an
 * allocation that fails leaves the handle null. */
#ifndef VESSA_CORE_UNISTR_H
#define VESSA_CORE_UNISTR_H

#include <stdarg.h>

#include "vessa/core/array.h"
#include "vessa/core/strrec.h"

VESSA_BEGIN_C

/* Record operations (shared bodies, see strrec.h). */
VESSA_API UNISTR_** UniStr_Init(UNISTR_** handle);
VESSA_API void UniStr_InitCopy(UNISTR_** target, UNISTR_* const* source);
VESSA_API void UniStr_InitMove(UNISTR_** target, UNISTR_** source);
VESSA_API void UniStr_Release(UNISTR_** handle);
VESSA_API void UniStr_Assign(UNISTR_** target, UNISTR_* const* source);
VESSA_API int32_t UniStr_Length(UNISTR_* const* handle);
VESSA_API int32_t UniStr_Capacity(UNISTR_* const* handle);
VESSA_API int32_t UniStr_IsEmpty(UNISTR_* const* handle);
VESSA_API int32_t UniStr_IsNull(UNISTR_* const* handle);
VESSA_API void UniStr_Clear(UNISTR_** handle);
VESSA_API void UniStr_Swap(UNISTR_** a, UNISTR_** b);

/* Creation: the handle variable is taken as uninitialised. */
VESSA_API void UniStr_InitMb(UNISTR_** handle, const char* text, int32_t length, uint16_t codePage);
VESSA_API void UniStr_InitWide(UNISTR_** handle, const char16_t* text, int32_t length);
VESSA_API void UniStr_InitUtf8(UNISTR_** handle, const char* text, int32_t length);
VESSA_API void UniStr_InitAnsiStr(UNISTR_** handle, ANSISTR_* const* source);
VESSA_API void UniStr_InitUtf8Str(UNISTR_** handle, UTF8STR_* const* source);
VESSA_API void UniStr_InitInt32(UNISTR_** handle, int32_t value);
VESSA_API void UniStr_InitUInt32(UNISTR_** handle, uint32_t value);
VESSA_API void UniStr_InitInt64(UNISTR_** handle, int64_t value);
VESSA_API void UniStr_InitUInt64(UNISTR_** handle, uint64_t value);
VESSA_API void UniStr_InitDouble(UNISTR_** handle, double value);

/* Assignment: the new record is built before the old one is released. */
VESSA_API void UniStr_AssignMb(UNISTR_** handle, const char* text, int32_t length, uint16_t codePage);
VESSA_API void UniStr_AssignWide(UNISTR_** handle, const char16_t* text, int32_t length);
VESSA_API void UniStr_AssignUtf8(UNISTR_** handle, const char* text, int32_t length);
VESSA_API void UniStr_AssignAnsiStr(UNISTR_** handle, ANSISTR_* const* source);
VESSA_API void UniStr_AssignUtf8Str(UNISTR_** handle, UTF8STR_* const* source);
VESSA_API void UniStr_AssignInt32(UNISTR_** handle, int32_t value);
VESSA_API void UniStr_AssignUInt32(UNISTR_** handle, uint32_t value);
VESSA_API void UniStr_AssignInt64(UNISTR_** handle, int64_t value);
VESSA_API void UniStr_AssignUInt64(UNISTR_** handle, uint64_t value);
VESSA_API void UniStr_AssignDouble(UNISTR_** handle, double value);
VESSA_API void UniStr_AssignCopy(UNISTR_** handle, UNISTR_* const* source);

VESSA_API int32_t UniStr_ToInt32(UNISTR_* const* handle);
VESSA_API int64_t UniStr_ToInt64(UNISTR_* const* handle);
VESSA_API double UniStr_ToDouble(UNISTR_* const* handle);

VESSA_API uint16_t UniStr_CodePage(UNISTR_* const* handle);
VESSA_API uint16_t UniStr_CharSize(UNISTR_* const* handle);
/* Set length: exactly `length` units, cut or padded with spaces. Set capacity:
 * exactly `capacity` units, the text cut to fit; 0 or less releases the record
 * and leaves the handle null. When the record cannot be allocated (a length
 * near INT32_MAX, say) the handle is null and the error record holds code 1,
 * "Not enough memory."; success leaves the error record as it was. */
VESSA_API void UniStr_SetLength(UNISTR_** handle, int32_t length);
VESSA_API void UniStr_SetCapacity(UNISTR_** handle, int32_t capacity);
VESSA_API char16_t* UniStr_GetBuffer(UNISTR_** handle);
VESSA_API const char16_t* UniStr_CStr(UNISTR_* const* handle);
VESSA_API char16_t UniStr_GetChar(UNISTR_* const* handle, int32_t index);
VESSA_API void UniStr_SetChar(UNISTR_** handle, int32_t index, char16_t unit);

VESSA_API void UniStr_AppendChar(UNISTR_** handle, char16_t unit);
VESSA_API void UniStr_AppendMb(UNISTR_** handle, const char* text, int32_t length, uint16_t codePage);
VESSA_API void UniStr_AppendWide(UNISTR_** handle, const char16_t* text, int32_t length);
VESSA_API void UniStr_AppendUtf8(UNISTR_** handle, const char* text, int32_t length);
VESSA_API void UniStr_AppendAnsiStr(UNISTR_** handle, ANSISTR_* const* source);
VESSA_API void UniStr_AppendUniStr(UNISTR_** handle, UNISTR_* const* source);
VESSA_API void UniStr_AppendUtf8Str(UNISTR_** handle, UTF8STR_* const* source);
VESSA_API void UniStr_InsertMb(UNISTR_** handle, int32_t index, const char* text, int32_t length,
                               uint16_t codePage);
VESSA_API void UniStr_InsertWide(UNISTR_** handle, int32_t index, const char16_t* text, int32_t length);
VESSA_API void UniStr_InsertUtf8(UNISTR_** handle, int32_t index, const char* text, int32_t length);
VESSA_API void UniStr_InsertAnsiStr(UNISTR_** handle, int32_t index, ANSISTR_* const* source);
VESSA_API void UniStr_InsertUniStr(UNISTR_** handle, int32_t index, UNISTR_* const* source);
VESSA_API void UniStr_InsertUtf8Str(UNISTR_** handle, int32_t index, UTF8STR_* const* source);
VESSA_API void UniStr_Delete(UNISTR_** handle, int32_t index, int32_t count);

VESSA_API int32_t UniStr_Compare(UNISTR_* const* handle, UNISTR_* const* other);
VESSA_API int32_t UniStr_CompareText(UNISTR_* const* handle, const char16_t* text, int32_t length);
VESSA_API int32_t UniStr_CompareNoCase(UNISTR_* const* handle, UNISTR_* const* other);
VESSA_API int32_t UniStr_CompareTextNoCase(UNISTR_* const* handle, const char16_t* text, int32_t length);
VESSA_API int32_t UniStr_Equals(UNISTR_* const* handle, UNISTR_* const* other);
VESSA_API int32_t UniStr_EqualsText(UNISTR_* const* handle, const char16_t* text, int32_t length);
VESSA_API int32_t UniStr_EqualsNoCase(UNISTR_* const* handle, UNISTR_* const* other);
VESSA_API int32_t UniStr_EqualsTextNoCase(UNISTR_* const* handle, const char16_t* text, int32_t length);

VESSA_API int32_t UniStr_FindChar(UNISTR_* const* handle, char16_t unit);
VESSA_API int32_t UniStr_FindCharNoCase(UNISTR_* const* handle, char16_t unit);
VESSA_API int32_t UniStr_FindCharReverse(UNISTR_* const* handle, char16_t unit);
VESSA_API int32_t UniStr_FindCharReverseNoCase(UNISTR_* const* handle, char16_t unit);
VESSA_API int32_t UniStr_Find(UNISTR_* const* handle, UNISTR_* const* needle);
VESSA_API int32_t UniStr_FindNoCase(UNISTR_* const* handle, UNISTR_* const* needle);
VESSA_API int32_t UniStr_FindReverse(UNISTR_* const* handle, UNISTR_* const* needle);
VESSA_API int32_t UniStr_FindReverseNoCase(UNISTR_* const* handle, UNISTR_* const* needle);
VESSA_API int32_t UniStr_FindText(UNISTR_* const* handle, const char16_t* text, int32_t length);
VESSA_API int32_t UniStr_FindTextNoCase(UNISTR_* const* handle, const char16_t* text, int32_t length);
VESSA_API int32_t UniStr_FindTextReverse(UNISTR_* const* handle, const char16_t* text, int32_t length);
VESSA_API int32_t UniStr_FindTextReverseNoCase(UNISTR_* const* handle, const char16_t* text, int32_t length);

/* ASCII letters only ('a'-'z', 'A'-'Z'): every other unit stays as it is, so
 * u"h\u00E9llo" gives u"H\u00E9LLO". */
VESSA_API void UniStr_ToUpper(UNISTR_** handle);
VESSA_API void UniStr_ToLower(UNISTR_** handle);
/* A null set means " \t\r\n". */
VESSA_API void UniStr_Trim(UNISTR_** handle, const char16_t* set);
VESSA_API void UniStr_TrimLeft(UNISTR_** handle, const char16_t* set);
VESSA_API void UniStr_TrimRight(UNISTR_** handle, const char16_t* set);

VESSA_API void UniStr_Format(UNISTR_** handle, const char16_t* format, va_list args);
VESSA_API int32_t UniStr_Scan(UNISTR_* const* handle, const char16_t* format, va_list args);

/* flags: 1 every occurrence (else the first), 2 ASCII letters without regard to case. */
VESSA_API int32_t UniStr_Replace(UNISTR_** handle, UNISTR_* const* pattern, UNISTR_* const* replacement,
                                 uint32_t flags);
VESSA_API int32_t UniStr_ReplaceText(UNISTR_** handle, const char16_t* pattern, const char16_t* replacement,
                                     uint32_t flags);
VESSA_API void UniStr_Substring(UNISTR_* const* source, UNISTR_** target, int32_t start, int32_t count);
/* Appends the parts to an array of UniStr elements. flags: 1 trim " \t\r\n"
 * from every part, 2 skip empty parts. Returns the number of parts added. */
VESSA_API int32_t UniStr_Split(UNISTR_* const* handle, const char16_t* separator, const char16_t* trimSet,
                               ARRAY_* array, uint32_t flags);
VESSA_API int32_t UniStr_SplitText(const char16_t* text, int32_t length, const char16_t* separator,
                                   const char16_t* trimSet, ARRAY_* array, uint32_t flags);

VESSA_END_C

#endif
