// Plain loops define the behaviour; the vector forms give the same results,
// faster. The vector scans read whole aligned blocks, which may run past the
// terminator but never into a page the text does not reach. AddressSanitizer
// cannot know that, so sanitized builds use the plain loops.
#include "vessa/core/prim_internal.h"
#include "vessa/core/prim_vec_internal.h"

#include "platform/cpu_forms.h"

#include <emmintrin.h>

#include <cstring>


namespace vessa::prim::detail {

namespace {

[[maybe_unused]] void copyPlain(void* dst, const void* src, uint32_t n) {
  auto* d = static_cast<uint8_t*>(dst);
  auto* s = static_cast<const uint8_t*>(src);
  for (uint32_t i = 0; i < n; ++i) d[i] = s[i];
}

[[maybe_unused]] void setPlain(void* dst, uint8_t v, uint32_t n) {
  auto* d = static_cast<uint8_t*>(dst);
  for (uint32_t i = 0; i < n; ++i) d[i] = v;
}

int32_t memComparePlain(const void* a, const void* b, uint32_t n) {
  return scalar::compare<char, false>(static_cast<const char*>(a), static_cast<const char*>(b), n);
}

// The C library's copy and fill are already the fastest the processor offers,
// and its move is a forward copy whenever the destination lies below the source.
void copyLib(void* d, const void* s, uint32_t n) { std::memmove(d, s, n); }
void setLib(void* d, uint8_t v, uint32_t n) { std::memset(d, v, n); }

}  // namespace

#if VESSA_PRIM_VECTOR
using VSse2 = Vec<Sse2>;
constinit const Forms kSse2Forms = VESSA_PRIM_VEC_FORMS(VSse2, copyLib, setLib);
extern constinit const Forms kAvx2Forms;
extern constinit const Forms kAvx512Forms;
#endif

#if VESSA_PRIM_VECTOR
#define kPlainCopy copyPlain
#define kPlainSet setPlain
#else
// Sanitized builds keep the C library's copy and fill: they are exact and checked.
#define kPlainCopy copyLib
#define kPlainSet setLib
#endif

#define VESSA_PRIM_SCALAR_FORMS                                                                           \
  {scalar::len<char>, scalar::nlen<char>, scalar::chr<char, false>, scalar::chr<char, true>,              \
   scalar::nchr<char, false>, scalar::nchr<char, true>, scalar::rchr<char, false>,                        \
   scalar::rchr<char, true>, scalar::compare<char, false>, scalar::compare<char, true>,                   \
   scalar::len<char16_t>, scalar::nlen<char16_t>, scalar::chr<char16_t, false>,                           \
   scalar::chr<char16_t, true>, scalar::nchr<char16_t, false>, scalar::nchr<char16_t, true>,              \
   scalar::rchr<char16_t, false>, scalar::rchr<char16_t, true>, scalar::compare<char16_t, false>,         \
   scalar::compare<char16_t, true>, kPlainCopy, kPlainSet, memComparePlain}

}  // namespace vessa::prim::detail

namespace vessa::prim {

using namespace detail;

constinit const Forms kScalar = VESSA_PRIM_SCALAR_FORMS;

namespace {

constexpr DWORD kAvx512Levels = PLATFORM_CPU_AVX2 | PLATFORM_CPU_AVX512 | PLATFORM_CPU_BMI2;

// Sanitized builds have only the plain loops.
constexpr platform::CpuForm<const Forms*> kForms[] = {
#if VESSA_PRIM_VECTOR
    {kAvx512Levels, &kAvx512Forms},
    {PLATFORM_CPU_AVX2, &kAvx2Forms},
    {0, &kSse2Forms},
#else
    {0, &kScalar},
#endif
};

}  // namespace

const Forms* sse2Forms() {
#if VESSA_PRIM_VECTOR
  return &kSse2Forms;
#else
  return nullptr;
#endif
}

const Forms* avx2Forms() { return platform::usableForm(kForms, PLATFORM_CPU_AVX2, (const Forms*)nullptr); }

const Forms* avx512Forms() { return platform::usableForm(kForms, kAvx512Levels, (const Forms*)nullptr); }

// The plain loops serve until the load has chosen the widest form the
// processor offers, before any other initialiser of the library runs.
const Forms* g_forms = &kScalar;

namespace {
__attribute__((constructor(101))) void chooseForms() { g_forms = platform::chooseForm(kForms); }
}  // namespace

}  // namespace vessa::prim

using vessa::prim::g_forms;

namespace {

template <typename W> inline W loadWord(const void* p) {
  W w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// The exact difference at the lowest differing byte of two little-endian words
// read from offset `at`.
template <typename W> inline int32_t wordDiff(const void* a, const void* b, uint32_t at, W x, W y) {
  uint32_t j = at + (uint32_t)__builtin_ctzll((unsigned long long)(x ^ y)) / 8;
  return (int32_t)static_cast<const uint8_t*>(a)[j] - (int32_t)static_cast<const uint8_t*>(b)[j];
}

// Compares of up to 32 bytes (the caller checks the count), inline: at these
// sizes the call through the table costs more than the work. Two overlapping
// reads cover the range; when the first is equal, the first difference inside
// the second is the first overall. Every read lies inside the count, so this
// serves every build.
[[gnu::always_inline]] inline int32_t compareSmall(const void* a, const void* b, uint32_t n) {
  const auto* pa = static_cast<const char*>(a);
  const auto* pb = static_cast<const char*>(b);
  if (n >= 16) {
    auto equalBits = [&](uint32_t at) {
      return (uint32_t)_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128((const __m128i*)(pa + at)),
                                                        _mm_loadu_si128((const __m128i*)(pb + at))));
    };
    uint32_t at = 0, eq = equalBits(0);
    if (eq == 0xFFFFu) {
      at = n - 16;
      eq = equalBits(at);
      if (eq == 0xFFFFu) return 0;
    }
    uint32_t j = at + (uint32_t)__builtin_ctz(~eq);
    return (int32_t)(uint8_t)pa[j] - (int32_t)(uint8_t)pb[j];
  }
  if (n >= 8) {
    uint32_t at = 0;
    uint64_t x = loadWord<uint64_t>(pa), y = loadWord<uint64_t>(pb);
    if (x == y) {
      at = n - 8;
      x = loadWord<uint64_t>(pa + at);
      y = loadWord<uint64_t>(pb + at);
      if (x == y) return 0;
    }
    return wordDiff(pa, pb, at, x, y);
  }
  if (n >= 4) {
    uint32_t at = 0;
    uint32_t x = loadWord<uint32_t>(pa), y = loadWord<uint32_t>(pb);
    if (x == y) {
      at = n - 4;
      x = loadWord<uint32_t>(pa + at);
      y = loadWord<uint32_t>(pb + at);
      if (x == y) return 0;
    }
    return wordDiff(pa, pb, at, x, y);
  }
  for (uint32_t i = 0; i < n; ++i) {
    if (pa[i] != pb[i]) return (int32_t)(uint8_t)pa[i] - (int32_t)(uint8_t)pb[i];
  }
  return 0;
}

#if VESSA_PRIM_VECTOR
// Searches of up to 16 bytes, inline, with one unaligned read when it stays
// inside the page of the text's first byte (it may read past the range, never
// into a page the text does not reach). A byte stops the scan when it is the
// character or a NUL: the unsigned minimum of v ^ c and v is zero just there.
[[gnu::always_inline]] inline bool nchrSmall(const char* t, uint32_t n, char c, const char** out) {
  if (n > 16) return false;
  if (n == 0) {  // no byte of the text need be readable
    *out = nullptr;
    return true;
  }
  if (((uintptr_t)t & 4095) > 4096 - 16) return false;
  const __m128i v = _mm_loadu_si128((const __m128i*)t);
  const __m128i key = _mm_min_epu8(_mm_xor_si128(v, _mm_set1_epi8(c)), v);
  uint32_t m = (uint32_t)_mm_movemask_epi8(_mm_cmpeq_epi8(key, _mm_setzero_si128())) & ((1u << n) - 1);
  *out = m && t[__builtin_ctz(m)] == c ? t + __builtin_ctz(m) : nullptr;
  return true;
}
#endif

}  // namespace

// Every width copies and fills with the C library's routines, so these two skip
// the table: at 16 bytes the indirect call alone is a good part of the cost.
// The C library's move gives what a forward copy gives whenever the destination
// lies below the source, which is what callers of the forward copy rely on.
void Prim_MemCopy(void* dst, const void* src, uint32_t count) { std::memmove(dst, src, count); }
void Prim_MemSet(void* dst, uint8_t value, uint32_t count) { std::memset(dst, value, count); }
int32_t Prim_MemCompare(const void* a, const void* b, uint32_t count) {
  if (count <= 32) return compareSmall(a, b, count);
  return g_forms->memCompare(a, b, count);
}

const char* Prim_StrChr(const char* t, char c) { return g_forms->strChr(t, c); }
const char* Prim_StrChrNoCase(const char* t, char c) { return g_forms->strChrNoCase(t, c); }
const char* Prim_StrNChr(const char* t, uint32_t n, char c) {
#if VESSA_PRIM_VECTOR
  const char* hit;
  if (nchrSmall(t, n, c, &hit)) return hit;
#endif
  return g_forms->strNChr(t, n, c);
}
const char* Prim_StrNChrNoCase(const char* t, uint32_t n, char c) { return g_forms->strNChrNoCase(t, n, c); }
const char* Prim_MemRChr(const char* t, uint32_t n, char c) { return g_forms->memRChr(t, n, c); }
const char* Prim_MemRChrNoCase(const char* t, uint32_t n, char c) { return g_forms->memRChrNoCase(t, n, c); }
int32_t Prim_TextCompare(const char* a, const char* b, uint32_t n) {
  if (n <= 32) return compareSmall(a, b, n);
  return g_forms->textCompare(a, b, n);
}
int32_t Prim_TextCompareNoCase(const char* a, const char* b, uint32_t n) { return g_forms->textCompareNoCase(a, b, n); }

uint32_t Prim_WcsLen(const char16_t* t) { return g_forms->wcsLen(t); }
uint32_t Prim_WcsNLen(const char16_t* t, uint32_t n) { return g_forms->wcsNLen(t, n); }
const char16_t* Prim_WcsChr(const char16_t* t, char16_t c) { return g_forms->wcsChr(t, c); }
const char16_t* Prim_WcsChrNoCase(const char16_t* t, char16_t c) { return g_forms->wcsChrNoCase(t, c); }
const char16_t* Prim_WcsNChr(const char16_t* t, uint32_t n, char16_t c) { return g_forms->wcsNChr(t, n, c); }
const char16_t* Prim_WcsNChrNoCase(const char16_t* t, uint32_t n, char16_t c) { return g_forms->wcsNChrNoCase(t, n, c); }
const char16_t* Prim_WMemRChr(const char16_t* t, uint32_t n, char16_t c) { return g_forms->wMemRChr(t, n, c); }
const char16_t* Prim_WMemRChrNoCase(const char16_t* t, uint32_t n, char16_t c) { return g_forms->wMemRChrNoCase(t, n, c); }
int32_t Prim_WTextCompare(const char16_t* a, const char16_t* b, uint32_t n) { return g_forms->wTextCompare(a, b, n); }
int32_t Prim_WTextCompareNoCase(const char16_t* a, const char16_t* b, uint32_t n) { return g_forms->wTextCompareNoCase(a, b, n); }
