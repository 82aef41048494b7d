// Initialisation files ("[section]" then "key=value" lines) in the shape of the
// system's profile functions. Section and key names compare without regard to
// case; sections are listed in file order; new sections and keys are appended.
// A file is read as UTF-16LE when it starts with FF FE, as UTF-8 with or
// without a mark, else in the ANSI code page; a write keeps its encoding (new
// files are UTF-8) and replaces the file in one step. Paths are drive-shaped
// (or plain POSIX).
#pragma once
#include "platform/types.h"

#ifdef __cplusplus
extern "C" {
#endif

// The value of `key` in `section`, else `defaultValue` (null: empty), copied
// into `buffer` and cut to size - 1 characters; returns the characters copied.
// With `section` null: every section name; with `key` null: every key of the
// section; each name ends with a NUL and the list with a second one (a list
// cut short ends with two NULs and returns size - 2).
PLATFORM_API DWORD GetPrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR defaultValue,
                                            LPWSTR buffer, DWORD size, LPCWSTR fileName);
// The value as a decimal (or "0x" hexadecimal) integer, read up to the first
// character that is not a digit ("12x" gives 12, "x" gives 0); `defaultValue`
// when the key is missing.
PLATFORM_API UINT GetPrivateProfileIntW(LPCWSTR section, LPCWSTR key, INT defaultValue, LPCWSTR fileName);
// The section names, as GetPrivateProfileStringW with `section` null.
PLATFORM_API DWORD GetPrivateProfileSectionNamesW(LPWSTR buffer, DWORD size, LPCWSTR fileName);
// Sets `key` = `value` (creating the file and the section as needed); `value`
// null deletes the key, `key` null deletes the whole section. Names and values
// holding a line break, a key starting with '[' or ';' or holding '=', and a
// section name holding ']' are refused with ERROR_INVALID_PARAMETER: they
// could not be read back as written.
PLATFORM_API BOOL WritePrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR value, LPCWSTR fileName);

#ifdef __cplusplus
}
#endif
