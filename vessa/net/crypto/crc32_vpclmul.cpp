// CRC-32 folding on 512-bit carry-less multiplies: four registers of four
// lanes each fold 256 bytes a step, then fold into one register whose four
// lanes finish through the 128-bit tail. Compiled with -mvpclmulqdq -mavx512f
// and only called when the processor and the system support them.
#include "vessa/net/crypto/crc32.h"
#include "vessa/net/crypto/crc32_internal.h"

#include "vessa/net/crypto/crc32_fold_internal.h"

namespace {

// x^(16*128+32), x^(16*128-32) mod P: fold a lane across 256 bytes.
alignas(16) const uint64_t kFold16[2] = {0x11542778aull, 0x1322d1430ull};

inline __m512i broadcastPair(const uint64_t* k) {
  return _mm512_maskz_broadcast_i32x4(0xFFFF, _mm_load_si128(reinterpret_cast<const __m128i*>(k)));
}

inline __m512i fold(__m512i v, __m512i k, __m512i next) {
  __m512i lo = _mm512_clmulepi64_epi128(v, k, 0x00);
  __m512i hi = _mm512_clmulepi64_epi128(v, k, 0x11);
  return _mm512_ternarylogic_epi64(lo, hi, next, 0x96);  // three-way XOR
}

inline __m512i load(const uint8_t* p) { return _mm512_loadu_si512(p); }

}  // namespace

uint32_t Crc32_Clmul512Update(uint32_t state, const uint8_t* p, size_t n) {
  __m512i z1 = _mm512_xor_si512(load(p), _mm512_maskz_set1_epi32(1, (int)state));
  __m512i z2 = load(p + 64), z3 = load(p + 128), z4 = load(p + 192);
  p += 256;
  n -= 256;
  const __m512i k16 = broadcastPair(kFold16);
  while (n >= 256) {
    z1 = fold(z1, k16, load(p));
    z2 = fold(z2, k16, load(p + 64));
    z3 = fold(z3, k16, load(p + 128));
    z4 = fold(z4, k16, load(p + 192));
    p += 256;
    n -= 256;
  }
  // Registers 64 bytes apart: the four-lane distance of the 128-bit form.
  const __m512i k4 = broadcastPair(kFold4);
  z1 = fold(z1, k4, z2);
  z1 = fold(z1, k4, z3);
  z1 = fold(z1, k4, z4);
  return foldTail(_mm512_maskz_extracti32x4_epi32(0xF, z1, 0), _mm512_maskz_extracti32x4_epi32(0xF, z1, 1),
                  _mm512_maskz_extracti32x4_epi32(0xF, z1, 2), _mm512_maskz_extracti32x4_epi32(0xF, z1, 3), p, n);
}
