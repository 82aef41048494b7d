// Processor and system support for the wider instruction forms of the crypto
// family, read from CPUID and XCR0. Built with the baseline flags only.
#pragma once

#include <cpuid.h>

namespace vessa::crypto {

// The system saves the AVX-512 registers (XCR0: SSE, AVX, opmask, ZMM_Hi256,
// Hi16_ZMM) and the processor has AVX-512F and AVX-512BW.
inline bool hasAvx512() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_OSXSAVE)) return false;
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
  if (!(b & bit_AVX512F) || !(b & bit_AVX512BW)) return false;
  unsigned lo, hi;
  __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  return (lo & 0xE6) == 0xE6;
}

// CPUID leaf 7, ECX: bit 9 VAES, bit 10 VPCLMULQDQ.
inline bool hasLeaf7Ecx(unsigned bit) {
  unsigned a = 0, b = 0, c = 0, d = 0;
  return __get_cpuid_count(7, 0, &a, &b, &c, &d) && (c & bit);
}

}  // namespace vessa::crypto
