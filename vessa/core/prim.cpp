// Plain loops define the behaviour; the vector forms give the same results,
// faster. The vector scans read whole aligned blocks, which may run past the
// terminator but never into a page the text does not reach. AddressSanitizer
// cannot know that, so sanitized builds use the plain loops.
#include "vessa/core/prim.h"
#include "vessa/core/prim_vec.h"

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
const Forms kSse2Forms = VESSA_PRIM_VEC_FORMS(VSse2, copyLib, setLib);
extern const Forms kAvx2Forms;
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

const Forms kScalar = VESSA_PRIM_SCALAR_FORMS;

const Forms* sse2Forms() {
#if VESSA_PRIM_VECTOR
  return &kSse2Forms;
#else
  return nullptr;
#endif
}

const Forms* avx2Forms() {
#if VESSA_PRIM_VECTOR
  static const bool has = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
  return has ? &kAvx2Forms : nullptr;
#else
  return nullptr;
#endif
}

// The plain loops serve until the load has chosen the widest form the
// processor offers, before any other initialiser of the library runs.
const Forms* g_forms = &kScalar;

namespace {
__attribute__((constructor(101))) void chooseForms() {
#if VESSA_PRIM_VECTOR
  const Forms* wide = avx2Forms();
  g_forms = wide ? wide : &kSse2Forms;
#endif
}
}  // namespace

}  // namespace vessa::prim

using vessa::prim::g_forms;

// Every width copies and fills with the C library's routines, so these two skip
// the table: at 16 bytes the indirect call alone is a good part of the cost.
// The C library's move gives what a forward copy gives whenever the destination
// lies below the source, which is what callers of the forward copy rely on.
void Prim_MemCopy(void* dst, const void* src, uint32_t count) { std::memmove(dst, src, count); }
void Prim_MemSet(void* dst, uint8_t value, uint32_t count) { std::memset(dst, value, count); }
int32_t Prim_MemCompare(const void* a, const void* b, uint32_t count) { return g_forms->memCompare(a, b, count); }

// The 8-bit measures are the C library's own: they give the same counts as
// our scans and are tuned for every processor the library meets.
uint32_t Prim_StrLen(const char* t) { return (uint32_t)std::strlen(t); }
uint32_t Prim_StrNLen(const char* t, uint32_t n) { return (uint32_t)strnlen(t, n); }
const char* Prim_StrChr(const char* t, char c) { return g_forms->strChr(t, c); }
const char* Prim_StrChrNoCase(const char* t, char c) { return g_forms->strChrNoCase(t, c); }
const char* Prim_StrNChr(const char* t, uint32_t n, char c) { return g_forms->strNChr(t, n, c); }
const char* Prim_StrNChrNoCase(const char* t, uint32_t n, char c) { return g_forms->strNChrNoCase(t, n, c); }
const char* Prim_MemRChr(const char* t, uint32_t n, char c) { return g_forms->memRChr(t, n, c); }
const char* Prim_MemRChrNoCase(const char* t, uint32_t n, char c) { return g_forms->memRChrNoCase(t, n, c); }
int32_t Prim_TextCompare(const char* a, const char* b, uint32_t n) { return g_forms->textCompare(a, b, n); }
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
