/* Raw text on caller buffers, 8-bit (CText_, one byte per character, any code
 * page) and UTF-16 (WText_, one unit per character, no surrogate handling).
 * Text arguments are (pointer, length) with a negative length meaning up to the
 * NUL; output buffers are (buffer, capacity) with the NUL counted. Case rules
 * are ASCII only. None of these touches the error record. */
#ifndef VESSA_CORE_TEXT_H
#define VESSA_CORE_TEXT_H

#include "vessa/core/vessa.h"

VESSA_BEGIN_C

VESSA_API char* CText_Dup(int32_t capacity, const char* text, int32_t length);
/* Frees a block from CText_Dup (the allocator's Mem_Free). */
VESSA_API void CText_Free(void* block);
VESSA_API int32_t CText_Length(const char* text);
VESSA_API int32_t CText_LengthN(const char* text, int32_t maximum);
VESSA_API void CText_Fill(char* buffer, int32_t capacity, char c, int32_t count);
VESSA_API int32_t CText_Append(char* buffer, int32_t capacity, int32_t current, const char* text,
                               int32_t length);
VESSA_API int32_t CText_Copy(char* buffer, int32_t capacity, const char* text, int32_t length);
VESSA_API int32_t CText_Compare(const char* a, int32_t la, const char* b, int32_t lb);
VESSA_API int32_t CText_CompareNoCase(const char* a, int32_t la, const char* b, int32_t lb);
VESSA_API int32_t CText_Equals(const char* a, int32_t la, const char* b, int32_t lb);
VESSA_API int32_t CText_EqualsNoCase(const char* a, int32_t la, const char* b, int32_t lb);
VESSA_API char* CText_FindChar(const char* text, int32_t length, char c);
VESSA_API char* CText_FindCharNoCase(const char* text, int32_t length, char c);
VESSA_API char* CText_FindCharReverse(const char* text, int32_t length, char c);
VESSA_API char* CText_FindCharReverseNoCase(const char* text, int32_t length, char c);
VESSA_API char* CText_Find(const char* text, int32_t length, const char* needle, int32_t needleLength);
VESSA_API char* CText_FindNoCase(const char* text, int32_t length, const char* needle, int32_t needleLength);
VESSA_API char* CText_FindReverse(const char* text, int32_t length, const char* needle, int32_t needleLength);
VESSA_API char* CText_FindReverseNoCase(const char* text, int32_t length, const char* needle,
                                        int32_t needleLength);
VESSA_API void CText_ToLower(char* text, int32_t length);
VESSA_API void CText_ToUpper(char* text, int32_t length);
VESSA_API int32_t CText_Trim(char* text, int32_t length, const char* set);
VESSA_API int32_t CText_TrimLeft(char* text, int32_t length, const char* set);
VESSA_API int32_t CText_TrimRight(char* text, int32_t length, const char* set);

VESSA_API char16_t* WText_Dup(int32_t capacity, const char16_t* text, int32_t length);
/* Frees a block from WText_Dup (the allocator's Mem_Free). */
VESSA_API void WText_Free(void* block);
VESSA_API int32_t WText_Length(const char16_t* text);
VESSA_API int32_t WText_LengthN(const char16_t* text, int32_t maximum);
VESSA_API void WText_Fill(char16_t* buffer, int32_t capacity, char16_t c, int32_t count);
VESSA_API int32_t WText_Append(char16_t* buffer, int32_t capacity, int32_t current, const char16_t* text,
                               int32_t length);
VESSA_API int32_t WText_Copy(char16_t* buffer, int32_t capacity, const char16_t* text, int32_t length);
VESSA_API int32_t WText_Compare(const char16_t* a, int32_t la, const char16_t* b, int32_t lb);
VESSA_API int32_t WText_CompareNoCase(const char16_t* a, int32_t la, const char16_t* b, int32_t lb);
VESSA_API int32_t WText_Equals(const char16_t* a, int32_t la, const char16_t* b, int32_t lb);
VESSA_API int32_t WText_EqualsNoCase(const char16_t* a, int32_t la, const char16_t* b, int32_t lb);
VESSA_API char16_t* WText_FindChar(const char16_t* text, int32_t length, char16_t c);
VESSA_API char16_t* WText_FindCharNoCase(const char16_t* text, int32_t length, char16_t c);
VESSA_API char16_t* WText_FindCharReverse(const char16_t* text, int32_t length, char16_t c);
VESSA_API char16_t* WText_FindCharReverseNoCase(const char16_t* text, int32_t length, char16_t c);
VESSA_API char16_t* WText_Find(const char16_t* text, int32_t length, const char16_t* needle,
                               int32_t needleLength);
VESSA_API char16_t* WText_FindNoCase(const char16_t* text, int32_t length, const char16_t* needle,
                                     int32_t needleLength);
VESSA_API char16_t* WText_FindReverse(const char16_t* text, int32_t length, const char16_t* needle,
                                      int32_t needleLength);
VESSA_API char16_t* WText_FindReverseNoCase(const char16_t* text, int32_t length, const char16_t* needle,
                                            int32_t needleLength);
VESSA_API void WText_ToLower(char16_t* text, int32_t length);
VESSA_API void WText_ToUpper(char16_t* text, int32_t length);
VESSA_API int32_t WText_Trim(char16_t* text, int32_t length, const char16_t* set);
VESSA_API int32_t WText_TrimLeft(char16_t* text, int32_t length, const char16_t* set);
VESSA_API int32_t WText_TrimRight(char16_t* text, int32_t length, const char16_t* set);

VESSA_END_C

#endif
