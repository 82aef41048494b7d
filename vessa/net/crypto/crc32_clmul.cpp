// CRC-32 by carry-less multiply folding: 128-bit lanes are folded forward over
// the data (eight lanes while long runs last, then four), then into one, then
// reduced to 32 bits with a Barrett step. Compiled with -mpclmul -msse4.1 and
// only called when the processor has both.
#include "vessa/net/crypto/crc32.h"
#include "vessa/net/crypto/crc32_internal.h"

#include "vessa/net/crypto/crc32_fold_internal.h"

uint32_t Crc32_ClmulUpdate(uint32_t state, const uint8_t* p, size_t n) {
  __m128i x1 = _mm_xor_si128(loadLane(p), _mm_cvtsi32_si128((int)state));
  __m128i x2 = loadLane(p + 16), x3 = loadLane(p + 32), x4 = loadLane(p + 48);
  p += 64;
  n -= 64;
  __m128i k = _mm_load_si128(reinterpret_cast<const __m128i*>(kFold4));
  if (n >= 128) {
    // Eight lanes while long runs last: more multiplies in flight at once.
    __m128i x5 = loadLane(p), x6 = loadLane(p + 16), x7 = loadLane(p + 32), x8 = loadLane(p + 48);
    p += 64;
    n -= 64;
    __m128i k8 = _mm_load_si128(reinterpret_cast<const __m128i*>(kFold8));
    while (n >= 128) {
      x1 = foldLane(x1, k8, loadLane(p));
      x2 = foldLane(x2, k8, loadLane(p + 16));
      x3 = foldLane(x3, k8, loadLane(p + 32));
      x4 = foldLane(x4, k8, loadLane(p + 48));
      x5 = foldLane(x5, k8, loadLane(p + 64));
      x6 = foldLane(x6, k8, loadLane(p + 80));
      x7 = foldLane(x7, k8, loadLane(p + 96));
      x8 = foldLane(x8, k8, loadLane(p + 112));
      p += 128;
      n -= 128;
    }
    x1 = foldLane(x1, k, x5);
    x2 = foldLane(x2, k, x6);
    x3 = foldLane(x3, k, x7);
    x4 = foldLane(x4, k, x8);
  }
  while (n >= 64) {
    x1 = foldLane(x1, k, loadLane(p));
    x2 = foldLane(x2, k, loadLane(p + 16));
    x3 = foldLane(x3, k, loadLane(p + 32));
    x4 = foldLane(x4, k, loadLane(p + 48));
    p += 64;
    n -= 64;
  }
  return foldTail(x1, x2, x3, x4, p, n);
}
