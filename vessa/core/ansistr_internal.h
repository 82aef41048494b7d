// What the 8-bit and UTF-8 text families share with the string arrays, the
// XML parser and the value reader: the formatter and the assignments that may
// read from the handle's own record.
#pragma once
#include "vessa/core/ansistr.h"

extern "C" {

// Replaces the text of an AnsiStr or Utf8Str handle (its address) with the
// formatted text, in a record of exactly that size; a null handle receives a
// UTF-8 record.
void AnsiStr_Printf(void* handle, const char* format, ...);
// The assignments from UTF-16 and 8-bit text: the new record is built before
// the old one is released, so the text may lie in the handle's own record.
void AnsiStr_AssignWideInline(ANSISTR_** handle, const char16_t* text, int32_t length, uint16_t codePage);
void AnsiStr_AssignMbInline(ANSISTR_** handle, const char* text, int32_t length, uint16_t codePage);

}  // extern "C"
