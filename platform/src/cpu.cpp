// The processor's levels, read straight from CPUID and XCR0 rather than the
// compiler runtime's table: that table may still be empty when another
// library's load-time initialiser asks, and it has no way to switch a level off.
#include "platform/cpu.h"

#include <cpuid.h>
#include <cstdlib>
#include <cstring>

namespace {

struct Level {
  const char* name;
  DWORD bits;  // the level and every level built on it
};

constexpr DWORD kAbove512 = PLATFORM_CPU_AVX512 | PLATFORM_CPU_VAES | PLATFORM_CPU_VPCLMUL;
constexpr Level kLevels[] = {
    {"ssse3", PLATFORM_CPU_SSSE3},
    {"sse4.1", PLATFORM_CPU_SSE41 | PLATFORM_CPU_PCLMUL | PLATFORM_CPU_AES},
    {"pclmul", PLATFORM_CPU_PCLMUL},
    {"aes", PLATFORM_CPU_AES},
    {"avx2", PLATFORM_CPU_AVX2 | kAbove512},
    {"bmi2", PLATFORM_CPU_BMI2 | kAbove512},
    {"avx512", kAbove512},
    {"vaes", PLATFORM_CPU_VAES},
    {"vpclmul", PLATFORM_CPU_VPCLMUL},
};

DWORD detect() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return 0;
  const unsigned c1 = c;
  DWORD f = 0;
  if (c1 & bit_SSSE3) f |= PLATFORM_CPU_SSSE3;
  if (c1 & bit_SSE4_1) {
    f |= PLATFORM_CPU_SSE41;
    if (c1 & bit_PCLMUL) f |= PLATFORM_CPU_PCLMUL;
    if (c1 & bit_AES) f |= PLATFORM_CPU_AES;
  }
  // The wider registers count only when the system saves them: XMM and YMM
  // state for AVX, and the opmask and upper ZMM state for AVX-512.
  unsigned xcr0 = 0;
  if (c1 & bit_OSXSAVE) {
    unsigned hi;
    __asm__("xgetbv" : "=a"(xcr0), "=d"(hi) : "c"(0));
  }
  const bool ymm = (c1 & bit_AVX) && (xcr0 & 0x06) == 0x06;
  const bool zmm = ymm && (xcr0 & 0xE6) == 0xE6;
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return f;
  if ((b & bit_BMI) && (b & bit_BMI2)) f |= PLATFORM_CPU_BMI2;
  if (!ymm || !(b & bit_AVX2)) return f;
  f |= PLATFORM_CPU_AVX2;
  // The AVX-512 kernels are built with BMI1 and BMI2 too, which every
  // processor with AVX-512 has.
  if (!zmm || !(f & PLATFORM_CPU_BMI2) || !(b & bit_AVX512F) || !(b & bit_AVX512BW) || !(b & bit_AVX512VL))
    return f;
  f |= PLATFORM_CPU_AVX512;
  if (c & bit_VAES) f |= PLATFORM_CPU_VAES;
  if (c & bit_VPCLMULQDQ) f |= PLATFORM_CPU_VPCLMUL;
  return f;
}

// The levels a VESSA_CPU_DISABLE value names.
DWORD disabled(const char* list) {
  DWORD off = 0;
  while (list && *list) {
    const char* end = std::strchr(list, ',');
    size_t n = end ? (size_t)(end - list) : std::strlen(list);
    if (n == 3 && std::memcmp(list, "all", 3) == 0) off = ~(DWORD)0;
    for (const Level& l : kLevels)
      if (std::strlen(l.name) == n && std::memcmp(list, l.name, n) == 0) off |= l.bits;
    list = end ? end + 1 : nullptr;
  }
  return off;
}

}  // namespace

extern "C" {

DWORD Platform_CpuFeatures(void) {
  static const DWORD features = detect() & ~disabled(std::getenv("VESSA_CPU_DISABLE"));
  return features;
}

}  // extern "C"
