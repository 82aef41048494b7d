// The AVX2 and AVX-512 tables of the vector routines; prim.cpp picks one at load.
// Compiled with -mavx2 (see vessa/CMakeLists.txt); nothing here runs on other CPUs.
#include "vessa/core/prim_vec_internal.h"

#include <immintrin.h>

#include <cstring>

#if VESSA_PRIM_VECTOR
namespace vessa::prim::detail {

struct Avx2 {
  static constexpr uint32_t kWidth = 32;
  static constexpr uint32_t kFullMask = 0xFFFFFFFFu;
  using reg = __m256i;
  static reg load(const void* p) { return _mm256_load_si256((const __m256i*)p); }
  static reg loadu(const void* p) { return _mm256_loadu_si256((const __m256i*)p); }
  static reg zero() { return _mm256_setzero_si256(); }
  template <typename T> static reg splat(U<T> c) {
    if constexpr (sizeof(T) == 1) return _mm256_set1_epi8((char)c); else return _mm256_set1_epi16((short)c);
  }
  template <typename T> static reg eq(reg a, reg b) {
    if constexpr (sizeof(T) == 1) return _mm256_cmpeq_epi8(a, b); else return _mm256_cmpeq_epi16(a, b);
  }
  static reg andd(reg a, reg b) { return _mm256_and_si256(a, b); }
  static reg orr(reg a, reg b) { return _mm256_or_si256(a, b); }
  static reg xorr(reg a, reg b) { return _mm256_xor_si256(a, b); }
  static reg minu8(reg a, reg b) { return _mm256_min_epu8(a, b); }
  template <typename T> static reg add(reg a, reg b) {
    if constexpr (sizeof(T) == 1) return _mm256_add_epi8(a, b); else return _mm256_add_epi16(a, b);
  }
  template <typename T> static reg gt(reg a, reg b) {
    if constexpr (sizeof(T) == 1) return _mm256_cmpgt_epi8(a, b); else return _mm256_cmpgt_epi16(a, b);
  }
  static uint32_t mask(reg a) { return (uint32_t)_mm256_movemask_epi8(a); }
};

namespace {
void copyAvx2(void* d, const void* s, uint32_t n) { std::memmove(d, s, n); }
void setAvx2(void* d, uint8_t v, uint32_t n) { std::memset(d, v, n); }
}  // namespace

using VAvx2 = Vec<Avx2>;
extern constinit const Forms kAvx2Forms = VESSA_PRIM_VEC_FORMS(VAvx2, copyAvx2, setAvx2);

// The 512-bit table: this one with the wider bounded 8-bit search of
// prim_avx512.cpp.
const char* strNChr512(const char* t, uint32_t n, char c);
const char* strNChrNoCase512(const char* t, uint32_t n, char c);
constexpr Forms withAvx512Search(Forms f) {
  f.strNChr = strNChr512;
  f.strNChrNoCase = strNChrNoCase512;
  return f;
}
extern constinit const Forms kAvx512Forms = withAvx512Search(VESSA_PRIM_VEC_FORMS(VAvx2, copyAvx2, setAvx2));

}  // namespace vessa::prim::detail
#endif
