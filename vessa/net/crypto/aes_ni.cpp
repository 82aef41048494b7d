// AES on the processor's AES instructions. The round keys come from the shared
// key schedule as bytes in order; the modes that allow it work on eight blocks
// at once so that the instructions' latency overlaps. Compiled with -maes
// -msse4.1 and only reached when the processor flag is 1.
#include "vessa/net/crypto/aes_internal.h"

#include <immintrin.h>

#include <cstring>

namespace vessa::aes {
namespace {

constexpr int kLanes = 8;

inline __m128i load(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
inline void store(void* p, __m128i v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }

struct RoundKeys {
  __m128i k[15];
  int rounds;
  explicit RoundKeys(const Key& key) : rounds(key.rounds()) {
    for (int r = 0; r <= rounds; ++r) k[r] = load(key.rk + 4 * r);
  }
};

// One round of either direction, the direction fixed at compile time.
template <bool Decrypt> inline __m128i round(__m128i b, __m128i k) {
  if constexpr (Decrypt) return _mm_aesdec_si128(b, k);
  else return _mm_aesenc_si128(b, k);
}
template <bool Decrypt> inline __m128i lastRound(__m128i b, __m128i k) {
  if constexpr (Decrypt) return _mm_aesdeclast_si128(b, k);
  else return _mm_aesenclast_si128(b, k);
}

template <bool Decrypt> inline __m128i crypt(const RoundKeys& rk, __m128i b) {
  b = _mm_xor_si128(b, rk.k[0]);
  for (int r = 1; r < rk.rounds; ++r) b = round<Decrypt>(b, rk.k[r]);
  return lastRound<Decrypt>(b, rk.k[rk.rounds]);
}
inline __m128i encrypt(const RoundKeys& rk, __m128i b) { return crypt<false>(rk, b); }
inline __m128i decrypt(const RoundKeys& rk, __m128i b) { return crypt<true>(rk, b); }

// Eight blocks through every round, the round count fixed at compile time so
// that the loops unroll and the blocks stay in registers.
template <int Rounds, bool Decrypt> inline void crypt8(const __m128i* k, __m128i b[kLanes]) {
#pragma GCC unroll 8
  for (int j = 0; j < kLanes; ++j) b[j] = _mm_xor_si128(b[j], k[0]);
#pragma GCC unroll 14
  for (int r = 1; r < Rounds; ++r) {
    const __m128i rk = k[r];
#pragma GCC unroll 8
    for (int j = 0; j < kLanes; ++j) b[j] = round<Decrypt>(b[j], rk);
  }
#pragma GCC unroll 8
  for (int j = 0; j < kLanes; ++j) b[j] = lastRound<Decrypt>(b[j], k[Rounds]);
}

inline uint32_t countOf(const uint8_t c[16]) {
  return (uint32_t)c[12] << 24 | (uint32_t)c[13] << 16 | (uint32_t)c[14] << 8 | c[15];
}

// The counter block with its last four bytes set to the big-endian count.
inline __m128i counterBlock(__m128i prefix, uint32_t count) {
  return _mm_insert_epi32(prefix, (int)__builtin_bswap32(count), 3);
}

}  // namespace

void niDecryptSchedule(Key* key) {
  int rounds = key->rounds();
  __m128i k[15];
  for (int r = 0; r <= rounds; ++r) k[r] = load(key->rk + 4 * r);
  store(key->rk, k[rounds]);
  for (int r = 1; r < rounds; ++r) store(key->rk + 4 * r, _mm_aesimc_si128(k[rounds - r]));
  store(key->rk + 4 * rounds, k[0]);
}

void niEncryptBlock(const Key& key, const uint8_t in[16], uint8_t out[16]) {
  RoundKeys rk(key);
  store(out, encrypt(rk, load(in)));
}

void niDecryptBlock(const Key& key, const uint8_t in[16], uint8_t out[16]) {
  RoundKeys rk(key);
  store(out, decrypt(rk, load(in)));
}

void niCbcEncrypt(const Key& key, const uint8_t* in, uint8_t* out, size_t blocks, uint8_t chain[16]) {
  RoundKeys rk(key);
  __m128i c = load(chain);
  for (size_t i = 0; i < blocks; ++i) {
    c = encrypt(rk, _mm_xor_si128(c, load(in + 16 * i)));
    store(out + 16 * i, c);
  }
  store(chain, c);
}

namespace {

template <int Rounds>
void cbcDecrypt8(const RoundKeys& rk, const uint8_t* in, uint8_t* out, size_t groups, __m128i& c) {
  for (size_t g = 0; g < groups; ++g, in += 16 * kLanes, out += 16 * kLanes) {
    __m128i y[kLanes], b[kLanes];
#pragma GCC unroll 8
    for (int j = 0; j < kLanes; ++j) b[j] = y[j] = load(in + 16 * j);  // before any output is written
    crypt8<Rounds, true>(rk.k, b);
    store(out, _mm_xor_si128(b[0], c));
#pragma GCC unroll 8
    for (int j = 1; j < kLanes; ++j) store(out + 16 * j, _mm_xor_si128(b[j], y[j - 1]));
    c = y[kLanes - 1];
  }
}

template <int Rounds>
void ctr8(const RoundKeys& rk, const uint8_t* in, uint8_t* out, size_t groups, __m128i prefix, uint32_t& count) {
  for (size_t g = 0; g < groups; ++g, in += 16 * kLanes, out += 16 * kLanes) {
    __m128i b[kLanes];
#pragma GCC unroll 8
    for (int j = 0; j < kLanes; ++j) b[j] = counterBlock(prefix, count + (uint32_t)j);
    crypt8<Rounds, false>(rk.k, b);
#pragma GCC unroll 8
    for (int j = 0; j < kLanes; ++j) store(out + 16 * j, _mm_xor_si128(b[j], load(in + 16 * j)));
    count += kLanes;
  }
}

}  // namespace

void niCbcDecrypt(const Key& key, const uint8_t* in, uint8_t* out, size_t blocks, uint8_t chain[16]) {
  RoundKeys rk(key);
  __m128i c = load(chain);
  if (vaesUsable()) {
    size_t done = vaesCbcDecrypt(key, in, out, blocks, c);
    in += 16 * done;
    out += 16 * done;
    blocks -= done;
  }
  size_t groups = blocks / kLanes, i = groups * kLanes;
  withRounds(rk.rounds, [&]<int R>() { cbcDecrypt8<R>(rk, in, out, groups, c); });
  for (; i < blocks; ++i) {
    __m128i y = load(in + 16 * i);
    store(out + 16 * i, _mm_xor_si128(decrypt(rk, y), c));
    c = y;
  }
  store(chain, c);
}

void niCtrBlocks(const Key& key, const uint8_t* in, uint8_t* out, size_t blocks, uint8_t counter[16]) {
  RoundKeys rk(key);
  __m128i prefix = load(counter);
  uint32_t count = countOf(counter);
  if (vaesUsable()) {
    size_t done = vaesCtrBlocks(key, in, out, blocks, prefix, count);
    in += 16 * done;
    out += 16 * done;
    blocks -= done;
  }
  size_t groups = blocks / kLanes, i = groups * kLanes;
  withRounds(rk.rounds, [&]<int R>() { ctr8<R>(rk, in, out, groups, prefix, count); });
  for (; i < blocks; ++i, ++count) store(out + 16 * i, _mm_xor_si128(encrypt(rk, counterBlock(prefix, count)), load(in + 16 * i)));
  store(counter, counterBlock(prefix, count));
}

}  // namespace vessa::aes
