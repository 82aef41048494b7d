// What the UTF-16 text family shares with the string arrays and the XML
// parser: the formatter and the assignment from the system's 8-bit code page.
#pragma once
#include "vessa/core/unistr.h"

extern "C" {

void UniStr_FormatVarArgs(UNISTR_** handle, const char16_t* format, ...);
void UniStr_AssignAcp(UNISTR_** handle, const char* text, int32_t length);

}  // extern "C"
