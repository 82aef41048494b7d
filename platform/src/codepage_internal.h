// Pieces of the code-page service shared by its source files. Every converter
// here runs in two passes of one body: with a null destination it measures,
// with one it writes at most `cap` units. Both give the same count; -1 means
// the output did not fit.
#pragma once
#include "platform/types.h"

#include <cstddef>
#include <cstdint>

namespace platform::cp {

enum class Kind : uint8_t {
  kUtf8,        // our own converter
  kSingleByte,  // 256-entry table built once from iconv
  kStream,      // multi-byte or stateful: iconv on every call
};

struct Page {
  uint16_t codePage;
  Kind kind;
  // Windows insists on no flags (or only the invalid-character flag) here.
  bool strictFlags;
  const char* iconvName;
};

// The row for a code page number that is already resolved (not 0..3), or null.
const Page* findPage(uint32_t codePage);
// 0..3 turned into real code pages.
uint32_t resolve(uint32_t codePage);
// The table of every code page, for the locale's character set lookup.
const Page* pages(size_t* count);

int64_t utf8ToUtf16(const uint8_t* src, size_t n, char16_t* dst, size_t cap, bool* invalid);
int64_t utf16ToUtf8(const char16_t* src, size_t n, char* dst, size_t cap, bool* invalid);
// The two forms behind those: SSE2 runs everywhere and is the reference; the
// AVX2 form only runs when utfAvx2Available() (the processor has AVX2). Both
// give the same result for every input.
int64_t utf8ToUtf16Sse2(const uint8_t* src, size_t n, char16_t* dst, size_t cap, bool* invalid);
int64_t utf16ToUtf8Sse2(const char16_t* src, size_t n, char* dst, size_t cap, bool* invalid);
int64_t utf8ToUtf16Avx2(const uint8_t* src, size_t n, char16_t* dst, size_t cap, bool* invalid);
int64_t utf16ToUtf8Avx2(const char16_t* src, size_t n, char* dst, size_t cap, bool* invalid);
bool utfAvx2Available();

// Through iconv (tables for single-byte pages). `ok` false: iconv cannot open
// the code page, which is then unknown to us.
int64_t mbToUtf16(const Page& page, const uint8_t* src, size_t n, char16_t* dst, size_t cap,
                  bool* invalid, bool* ok);
// `defaultChar` null: the code page's own '?'. `usedDefault` is set when a
// character could not be mapped or the input was not valid UTF-16.
int64_t utf16ToMb(const Page& page, const char16_t* src, size_t n, char* dst, size_t cap,
                  const char* defaultChar, bool* usedDefault, bool* ok);

}  // namespace platform::cp
