// Vector primitives: the copy, fill, compare, measure and search loops under
// nearly every operation of the library. No argument checks: callers have
// already rejected null pointers and negative counts.
#pragma once
#include <cstdint>
#include <cstring>

void Prim_MemCopy(void* dst, const void* src, uint32_t count);
void Prim_MemSet(void* dst, uint8_t value, uint32_t count);
int32_t Prim_MemCompare(const void* a, const void* b, uint32_t count);

// The 8-bit measures are the C library's own: they give the same counts as
// the scans and are tuned for every processor the library meets. Inline, so
// that short texts pay no call of ours on top of the C library's.
inline uint32_t Prim_StrLen(const char* text) { return (uint32_t)std::strlen(text); }
inline uint32_t Prim_StrNLen(const char* text, uint32_t n) { return (uint32_t)strnlen(text, n); }
const char* Prim_StrChr(const char* text, char c);
const char* Prim_StrChrNoCase(const char* text, char c);
const char* Prim_StrNChr(const char* text, uint32_t n, char c);
const char* Prim_StrNChrNoCase(const char* text, uint32_t n, char c);
const char* Prim_MemRChr(const char* text, uint32_t n, char c);
const char* Prim_MemRChrNoCase(const char* text, uint32_t n, char c);
int32_t Prim_TextCompare(const char* a, const char* b, uint32_t n);
int32_t Prim_TextCompareNoCase(const char* a, const char* b, uint32_t n);

uint32_t Prim_WcsLen(const char16_t* text);
uint32_t Prim_WcsNLen(const char16_t* text, uint32_t n);
const char16_t* Prim_WcsChr(const char16_t* text, char16_t c);
const char16_t* Prim_WcsChrNoCase(const char16_t* text, char16_t c);
const char16_t* Prim_WcsNChr(const char16_t* text, uint32_t n, char16_t c);
const char16_t* Prim_WcsNChrNoCase(const char16_t* text, uint32_t n, char16_t c);
const char16_t* Prim_WMemRChr(const char16_t* text, uint32_t n, char16_t c);
const char16_t* Prim_WMemRChrNoCase(const char16_t* text, uint32_t n, char16_t c);
int32_t Prim_WTextCompare(const char16_t* a, const char16_t* b, uint32_t n);
int32_t Prim_WTextCompareNoCase(const char16_t* a, const char16_t* b, uint32_t n);

// Templates over the unit type for callers that are themselves templates.
template <typename T> inline uint32_t Prim_Len(const T* t);
template <> inline uint32_t Prim_Len<char>(const char* t) { return Prim_StrLen(t); }
template <> inline uint32_t Prim_Len<char16_t>(const char16_t* t) { return Prim_WcsLen(t); }
inline uint32_t Prim_NLen(const char* t, uint32_t n) { return Prim_StrNLen(t, n); }
inline uint32_t Prim_NLen(const char16_t* t, uint32_t n) { return Prim_WcsNLen(t, n); }
inline const char* Prim_Chr(const char* t, char c) { return Prim_StrChr(t, c); }
inline const char16_t* Prim_Chr(const char16_t* t, char16_t c) { return Prim_WcsChr(t, c); }
inline const char* Prim_ChrNoCase(const char* t, char c) { return Prim_StrChrNoCase(t, c); }
inline const char16_t* Prim_ChrNoCase(const char16_t* t, char16_t c) { return Prim_WcsChrNoCase(t, c); }
inline const char* Prim_NChr(const char* t, uint32_t n, char c) { return Prim_StrNChr(t, n, c); }
inline const char16_t* Prim_NChr(const char16_t* t, uint32_t n, char16_t c) { return Prim_WcsNChr(t, n, c); }
inline const char* Prim_NChrNoCase(const char* t, uint32_t n, char c) { return Prim_StrNChrNoCase(t, n, c); }
inline const char16_t* Prim_NChrNoCase(const char16_t* t, uint32_t n, char16_t c) { return Prim_WcsNChrNoCase(t, n, c); }
inline const char* Prim_RChr(const char* t, uint32_t n, char c) { return Prim_MemRChr(t, n, c); }
inline const char16_t* Prim_RChr(const char16_t* t, uint32_t n, char16_t c) { return Prim_WMemRChr(t, n, c); }
inline const char* Prim_RChrNoCase(const char* t, uint32_t n, char c) { return Prim_MemRChrNoCase(t, n, c); }
inline const char16_t* Prim_RChrNoCase(const char16_t* t, uint32_t n, char16_t c) { return Prim_WMemRChrNoCase(t, n, c); }
inline int32_t Prim_Compare(const char* a, const char* b, uint32_t n) { return Prim_TextCompare(a, b, n); }
inline int32_t Prim_Compare(const char16_t* a, const char16_t* b, uint32_t n) { return Prim_WTextCompare(a, b, n); }
inline int32_t Prim_CompareNoCase(const char* a, const char* b, uint32_t n) { return Prim_TextCompareNoCase(a, b, n); }
inline int32_t Prim_CompareNoCase(const char16_t* a, const char16_t* b, uint32_t n) { return Prim_WTextCompareNoCase(a, b, n); }

// Both implementations stay reachable so that tests can hold the vector forms
// against the plain loops whatever the build chose.
namespace vessa::prim {
struct Forms {
  uint32_t (*strLen)(const char*);
  uint32_t (*strNLen)(const char*, uint32_t);
  const char* (*strChr)(const char*, char);
  const char* (*strChrNoCase)(const char*, char);
  const char* (*strNChr)(const char*, uint32_t, char);
  const char* (*strNChrNoCase)(const char*, uint32_t, char);
  const char* (*memRChr)(const char*, uint32_t, char);
  const char* (*memRChrNoCase)(const char*, uint32_t, char);
  int32_t (*textCompare)(const char*, const char*, uint32_t);
  int32_t (*textCompareNoCase)(const char*, const char*, uint32_t);
  uint32_t (*wcsLen)(const char16_t*);
  uint32_t (*wcsNLen)(const char16_t*, uint32_t);
  const char16_t* (*wcsChr)(const char16_t*, char16_t);
  const char16_t* (*wcsChrNoCase)(const char16_t*, char16_t);
  const char16_t* (*wcsNChr)(const char16_t*, uint32_t, char16_t);
  const char16_t* (*wcsNChrNoCase)(const char16_t*, uint32_t, char16_t);
  const char16_t* (*wMemRChr)(const char16_t*, uint32_t, char16_t);
  const char16_t* (*wMemRChrNoCase)(const char16_t*, uint32_t, char16_t);
  int32_t (*wTextCompare)(const char16_t*, const char16_t*, uint32_t);
  int32_t (*wTextCompareNoCase)(const char16_t*, const char16_t*, uint32_t);
  void (*memCopy)(void*, const void*, uint32_t);
  void (*memSet)(void*, uint8_t, uint32_t);
  int32_t (*memCompare)(const void*, const void*, uint32_t);
};
extern const Forms kScalar;
// The vector widths; null where the build (sanitized) or the processor lacks them.
// The 512-bit table is the AVX2 one with a wider bounded 8-bit search.
const Forms* sse2Forms();
const Forms* avx2Forms();
const Forms* avx512Forms();
}  // namespace vessa::prim
