// Code-page conversion and the Unicode text test, in the shape the rest of the
// code was designed around. UTF-8 and UTF-16 are converted by our own code;
// every other code page goes through iconv with a table of code page numbers.
// Bad input never fails a conversion unless the caller asks for that with
// MB_ERR_INVALID_CHARS / WC_ERR_INVALID_CHARS: undecodable input becomes
// U+FFFD and unmappable characters the default character ('?').
#pragma once
#include "platform/types.h"

#define CP_ACP 0
#define CP_OEMCP 1
#define CP_MACCP 2
#define CP_THREAD_ACP 3
#define CP_UTF7 65000
#define CP_UTF8 65001

#define MB_PRECOMPOSED 0x00000001
#define MB_COMPOSITE 0x00000002
#define MB_USEGLYPHCHARS 0x00000004
#define MB_ERR_INVALID_CHARS 0x00000008

#define WC_DISCARDNS 0x00000010
#define WC_SEPCHARS 0x00000020
#define WC_DEFAULTCHAR 0x00000040
#define WC_ERR_INVALID_CHARS 0x00000080
#define WC_COMPOSITECHECK 0x00000200
#define WC_NO_BEST_FIT_CHARS 0x00000400

#ifndef ERROR_INVALID_FLAGS
#define ERROR_INVALID_FLAGS 1004
#endif

// Tests and findings of IsTextUnicode.
#define IS_TEXT_UNICODE_ASCII16 0x0001
#define IS_TEXT_UNICODE_STATISTICS 0x0002
#define IS_TEXT_UNICODE_CONTROLS 0x0004
#define IS_TEXT_UNICODE_SIGNATURE 0x0008
#define IS_TEXT_UNICODE_REVERSE_ASCII16 0x0010
#define IS_TEXT_UNICODE_REVERSE_STATISTICS 0x0020
#define IS_TEXT_UNICODE_REVERSE_CONTROLS 0x0040
#define IS_TEXT_UNICODE_REVERSE_SIGNATURE 0x0080
#define IS_TEXT_UNICODE_ILLEGAL_CHARS 0x0100
#define IS_TEXT_UNICODE_ODD_LENGTH 0x0200
#define IS_TEXT_UNICODE_DBCS_LEADBYTE 0x0400
#define IS_TEXT_UNICODE_NULL_BYTES 0x1000
#define IS_TEXT_UNICODE_UNICODE_MASK 0x000F
#define IS_TEXT_UNICODE_REVERSE_MASK 0x00F0
#define IS_TEXT_UNICODE_NOT_UNICODE_MASK 0x0F00
#define IS_TEXT_UNICODE_NOT_ASCII_MASK 0xF000

#ifdef __cplusplus
extern "C" {
#endif

// 8-bit text -> UTF-16. `mbLen` -1 (any negative) converts through the NUL and
// counts it. `wideLen` 0 measures. Returns the units written or needed, or 0
// on failure with the last error: 87 (no text, length 0, unknown code page or
// one of 1200/1201/12000/12001, bad buffer), 1004 (flags), 122 (does not fit),
// 1113 (invalid input under MB_ERR_INVALID_CHARS).
PLATFORM_API INT MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR mb, INT mbLen, LPWSTR wide,
                                     INT wideLen);
// UTF-16 -> 8-bit text, the same rules. `defaultChar` (first byte used) and
// `usedDefaultChar` must be null for UTF-7 and UTF-8.
PLATFORM_API INT WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wide, INT wideLen, LPSTR mb,
                                     INT mbLen, LPCSTR defaultChar, BOOL* usedDefaultChar);

// The system ANSI code page, resolved on every call: VESSA_ACP when it names a
// code page we convert, else the locale's character set (UTF-8 -> 65001; the
// C locale and unknown sets -> 1252).
PLATFORM_API UINT GetACP(void);
// The OEM code page that goes with the ANSI one.
PLATFORM_API UINT GetOEMCP(void);

// Our own deterministic test: odd lengths and lengths below 2 are not UTF-16;
// a FF FE mark is; otherwise the text must look like little-endian UTF-16 with
// zero high bytes (ASCII-range characters) and no sign of 8-bit text, big-endian
// order, illegal units or binary data. `result`, when given, holds the tests
// asked for and receives the findings among them.
PLATFORM_API BOOL IsTextUnicode(const void* buffer, INT size, INT* result);

// The iconv name behind a code page (after resolving 0..3), or null when the
// code page is converted directly (65001) or not at all.
PLATFORM_API const char* Platform_CodePageIconvName(UINT codePage);

#ifdef __cplusplus
}
#endif
