/* String arrays: ARRAY_s whose elements are heap blocks holding one string
 * handle (AnsiStr, UniStr or Utf8Str), made and freed by the array's callbacks.
 * Name=value lookup and update as in a settings list, joining the entries
 * with a separator, and reading and writing them as text files.
 *
 * The name=value and join operations never touch the error record; the file
 * operations report through it (the system's error, or code 1 for a code page
 * the loader refuses). Text lengths: negative means up to the NUL. */
#ifndef VESSA_CORE_STRARRAY_H
#define VESSA_CORE_STRARRAY_H

#include "vessa/core/array.h"
#include "vessa/core/strrec.h"

VESSA_BEGIN_C

/* The index of the first entry that begins with name + "=" (case-sensitive,
 * no blanks skipped), or -1. A null name counts as empty. The UTF-8 forms are
 * the 8-bit ones under a second name. */
VESSA_API int32_t AnsiStrArray_IndexOfName(const ARRAY_* array, const char* name, int32_t length);
VESSA_API int32_t Utf8StrArray_IndexOfName(const ARRAY_* array, const char* name, int32_t length);
VESSA_API int32_t UniStrArray_IndexOfName(const ARRAY_* array, const char16_t* name, int32_t length);
/* The value inside the matching entry (valid while the entry is unchanged), or
 * an empty text; never null. */
VESSA_API const char* AnsiStrArray_GetValue(const ARRAY_* array, const char* name, int32_t length);
VESSA_API const char* Utf8StrArray_GetValue(const ARRAY_* array, const char* name, int32_t length);
VESSA_API const char16_t* UniStrArray_GetValue(const ARRAY_* array, const char16_t* name, int32_t length);
/* Stores name=value into the matching entry or a new last one. With the delete
 * flag set, an empty value removes the matching entry instead. A null value
 * counts as empty. */
VESSA_API void AnsiStrArray_SetValue(ARRAY_* array, const char* name, int32_t nameLength, const char* value,
                                     int32_t valueLength, uint8_t deleteEmpty);
VESSA_API void UniStrArray_SetValue(ARRAY_* array, const char16_t* name, int32_t nameLength,
                                    const char16_t* value, int32_t valueLength, uint8_t deleteEmpty);
VESSA_API void Utf8StrArray_SetValue(ARRAY_* array, const char* name, int32_t nameLength, const char* value,
                                     int32_t valueLength, uint8_t deleteEmpty);

/* Appends the entries to the output, separated (NUL-terminated separator, null
 * = none); the output's capacity is first set to exactly the joined length + 1.
 * An empty array leaves the output as it was. */
VESSA_API void AnsiStrArray_Join(const ARRAY_* array, ANSISTR_** out, const char* separator);
VESSA_API void UniStrArray_Join(const ARRAY_* array, UNISTR_** out, const char16_t* separator);
VESSA_API void Utf8StrArray_Join(const ARRAY_* array, UTF8STR_** out, const char* separator);

/* Replaces the entries with the file's lines (split at LF, CR trimmed at both
 * ends of every line). Code page -1 detects it from the start of the file;
 * 1200 is UTF-16 little-endian, 65001 UTF-8, 0 the system's ANSI code page;
 * 1201, 12000 and 12001 are refused. */
VESSA_API void AnsiStrArray_LoadFile(ARRAY_* array, const char16_t* path, int32_t codePage);
VESSA_API void UniStrArray_LoadFile(ARRAY_* array, const char16_t* path, int32_t codePage);
VESSA_API void Utf8StrArray_LoadFile(ARRAY_* array, const char16_t* path, int32_t codePage);
/* Writes the entries in the code page, the separator (UTF-16, NUL-terminated,
 * null = none) between them and none after the last; with the flag a
 * byte-order mark first for 65001 and 1200. Stops at the first failed write. */
VESSA_API void AnsiStrArray_SaveFile(const ARRAY_* array, const char16_t* path, int32_t codePage,
                                     const char16_t* separator, uint8_t byteOrderMark);
VESSA_API void UniStrArray_SaveFile(const ARRAY_* array, const char16_t* path, int32_t codePage,
                                    const char16_t* separator, uint8_t byteOrderMark);
VESSA_API void Utf8StrArray_SaveFile(const ARRAY_* array, const char16_t* path, int32_t codePage,
                                     const char16_t* separator, uint8_t byteOrderMark);

VESSA_END_C

#endif
