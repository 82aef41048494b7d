// UTF-8 <-> UTF-16 by our own code: iconv is several times slower on the text
// the library moves most (ASCII with some Latin or Korean). The rules and the
// room-checking loops are in codepage_utf_impl.h; this file holds the SSE2
// form, which every x86-64 processor runs and which is the reference the
// AVX2 form (codepage_utf_avx2.cpp) is held to, and picks the form once.
#include "codepage_internal.h"
#include "codepage_utf_impl.h"

#include "platform/cpu_forms.h"

namespace platform::cp {
namespace {

using namespace utf;

using DecodeFn = int64_t (*)(const uint8_t*, size_t, char16_t*, size_t, bool*);
using EncodeFn = int64_t (*)(const char16_t*, size_t, char*, size_t, bool*);

struct Forms {
  DecodeFn decode;
  EncodeFn encode;
};

constexpr platform::CpuForm<Forms> kForms[] = {
    {PLATFORM_CPU_AVX2, {utf8ToUtf16Avx2, utf16ToUtf8Avx2}},
    {0, {utf8ToUtf16Sse2, utf16ToUtf8Sse2}},
};

// Chosen at the first conversion, which may come from another library's
// load-time initialiser.
const Forms& forms() {
  static const Forms f = platform::chooseForm(kForms);
  return f;
}

}  // namespace

int64_t utf8ToUtf16Sse2(const uint8_t* src, size_t n, char16_t* dst, size_t cap, bool* invalid) {
  return decodeInto<Sse2>(src, n, dst, cap, invalid);
}

int64_t utf16ToUtf8Sse2(const char16_t* src, size_t n, char* dst, size_t cap, bool* invalid) {
  return encodeInto<Sse2>(src, n, dst, cap, invalid);
}

bool utfAvx2Available() { return forms().decode == utf8ToUtf16Avx2; }

int64_t utf8ToUtf16(const uint8_t* src, size_t n, char16_t* dst, size_t cap, bool* invalid) {
  return forms().decode(src, n, dst, cap, invalid);
}

int64_t utf16ToUtf8(const char16_t* src, size_t n, char* dst, size_t cap, bool* invalid) {
  return forms().encode(src, n, dst, cap, invalid);
}

}  // namespace platform::cp
