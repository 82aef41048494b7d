// The bulk modes of the instruction path on the 512-bit AES instructions: four
// blocks per instruction, sixteen blocks a step. Compiled with -mvaes -mavx512f
// -mavx512bw and reached only through the instruction path when the processor
// has all three; the rest of a run (fewer than sixteen blocks) is left to the
// 128-bit routines.
#include "vessa/net/crypto/aes_internal.h"

#include <immintrin.h>

namespace vessa::aes {
namespace {

constexpr int kVecs = 4;  // zmm registers a step, four blocks each

struct WideKeys {
  __m512i k[15];
  explicit WideKeys(const Key& key) {
    for (int r = 0; r <= key.rounds(); ++r)
      k[r] = _mm512_maskz_broadcast_i32x4(0xFFFF, _mm_loadu_si128(reinterpret_cast<const __m128i*>(key.rk + 4 * r)));
  }
};

// Sixteen blocks through every round in either direction, both fixed at
// compile time so that the loops unroll and the blocks stay in registers.
template <int Rounds, bool Decrypt> inline void crypt(const WideKeys& w, __m512i b[kVecs]) {
#pragma GCC unroll 4
  for (int j = 0; j < kVecs; ++j) b[j] = _mm512_xor_si512(b[j], w.k[0]);
#pragma GCC unroll 14
  for (int r = 1; r < Rounds; ++r) {
#pragma GCC unroll 4
    for (int j = 0; j < kVecs; ++j)
      b[j] = Decrypt ? _mm512_aesdec_epi128(b[j], w.k[r]) : _mm512_aesenc_epi128(b[j], w.k[r]);
  }
#pragma GCC unroll 4
  for (int j = 0; j < kVecs; ++j)
    b[j] = Decrypt ? _mm512_aesdeclast_epi128(b[j], w.k[Rounds]) : _mm512_aesenclast_epi128(b[j], w.k[Rounds]);
}

template <int Rounds>
void cbcDecrypt(const WideKeys& w, const uint8_t* in, uint8_t* out, size_t steps, __m128i& chain) {
  __m512i c = _mm512_maskz_broadcast_i32x4(0xFFFF, chain);
  for (size_t s = 0; s < steps; ++s, in += 256, out += 256) {
    __m512i y[kVecs], b[kVecs], prev[kVecs];
#pragma GCC unroll 4
    for (int j = 0; j < kVecs; ++j) b[j] = y[j] = _mm512_loadu_si512(in + 64 * j);  // all read before any write
    // Each block is XORed with the ciphertext block before it: the vector one
    // block back, its first lane taken from the previous vector's last.
    prev[0] = _mm512_maskz_alignr_epi64(0xFF, y[0], c, 6);
#pragma GCC unroll 4
    for (int j = 1; j < kVecs; ++j) prev[j] = _mm512_maskz_alignr_epi64(0xFF, y[j], y[j - 1], 6);
    crypt<Rounds, true>(w, b);
#pragma GCC unroll 4
    for (int j = 0; j < kVecs; ++j) _mm512_storeu_si512(out + 64 * j, _mm512_xor_si512(b[j], prev[j]));
    c = y[kVecs - 1];
  }
  chain = _mm512_maskz_extracti32x4_epi32(0xF, c, 3);
}

template <int Rounds>
void ctr(const WideKeys& w, const uint8_t* in, uint8_t* out, size_t steps, __m128i prefix, uint32_t& count) {
  // Counter blocks: the prefix with its last four bytes cleared, OR the count
  // of each block byte-swapped into those bytes.
  const __m512i base = _mm512_maskz_broadcast_i32x4(0xFFFF, _mm_insert_epi32(prefix, 0, 3));
  const __m512i swap = _mm512_maskz_broadcast_i32x4(0xFFFF, _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 15, 14, 13, 12));
  const __m512i laneStep = _mm512_setr_epi32(0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3);
  for (size_t s = 0; s < steps; ++s, in += 256, out += 256) {
    __m512i b[kVecs];
#pragma GCC unroll 4
    for (int j = 0; j < kVecs; ++j) {
      __m512i counts = _mm512_add_epi32(_mm512_maskz_set1_epi32(0x8888, (int)(count + 4u * (uint32_t)j)), laneStep);
      b[j] = _mm512_or_si512(base, _mm512_shuffle_epi8(counts, swap));
    }
    crypt<Rounds, false>(w, b);
#pragma GCC unroll 4
    for (int j = 0; j < kVecs; ++j)
      _mm512_storeu_si512(out + 64 * j, _mm512_xor_si512(b[j], _mm512_loadu_si512(in + 64 * j)));
    count += 16;
  }
}

}  // namespace

size_t vaesCbcDecrypt(const Key& key, const uint8_t* in, uint8_t* out, size_t blocks, __m128i& chain) {
  size_t steps = blocks / 16;
  if (!steps) return 0;
  WideKeys w(key);
  withRounds(key.rounds(), [&]<int R>() { cbcDecrypt<R>(w, in, out, steps, chain); });
  return steps * 16;
}

size_t vaesCtrBlocks(const Key& key, const uint8_t* in, uint8_t* out, size_t blocks, __m128i prefix, uint32_t& count) {
  size_t steps = blocks / 16;
  if (!steps) return 0;
  WideKeys w(key);
  withRounds(key.rounds(), [&]<int R>() { ctr<R>(w, in, out, steps, prefix, count); });
  return steps * 16;
}

}  // namespace vessa::aes
