// MD5 (RFC 1321). The compression function is written out round by round with
// the round functions in their cheaper equivalent forms.
#include "vessa/net/crypto/md5.h"

#include "vessa/net/crypto/stream_feed_internal.h"

#include <cstring>

namespace {

const uint8_t kPadding[64] = {0x80};

inline uint32_t rotl(uint32_t x, int s) { return (x << s) | (x >> (32 - s)); }

// The message word and constant are added first: they do not wait for the
// previous step, so only the round function stays on the critical path.
#define MD5_STEP(f, a, b, c, d, x, t, s) \
  a += (x) + (t);                        \
  a += f(b, c, d);                       \
  a = rotl(a, s) + b;
// F = (b & c) | (~b & d); G = (b & d) | (c & ~d); H = b ^ c ^ d; I = c ^ (b | ~d).
#define MD5_F(b, c, d) ((d) ^ ((b) & ((c) ^ (d))))
#define MD5_G(b, c, d) (((b) & (d)) + ((c) & ~(d)))  // the two terms share no bit
#define MD5_H(b, c, d) ((b) ^ (c) ^ (d))
#define MD5_I(b, c, d) ((c) ^ ((b) | ~(d)))

void transform(uint32_t st[4], const uint8_t* block) {
  uint32_t x[16];
  std::memcpy(x, block, 64);  // little-endian words, as the processor reads them
  uint32_t a = st[0], b = st[1], c = st[2], d = st[3];

  MD5_STEP(MD5_F, a, b, c, d, x[0], 0xd76aa478, 7)
  MD5_STEP(MD5_F, d, a, b, c, x[1], 0xe8c7b756, 12)
  MD5_STEP(MD5_F, c, d, a, b, x[2], 0x242070db, 17)
  MD5_STEP(MD5_F, b, c, d, a, x[3], 0xc1bdceee, 22)
  MD5_STEP(MD5_F, a, b, c, d, x[4], 0xf57c0faf, 7)
  MD5_STEP(MD5_F, d, a, b, c, x[5], 0x4787c62a, 12)
  MD5_STEP(MD5_F, c, d, a, b, x[6], 0xa8304613, 17)
  MD5_STEP(MD5_F, b, c, d, a, x[7], 0xfd469501, 22)
  MD5_STEP(MD5_F, a, b, c, d, x[8], 0x698098d8, 7)
  MD5_STEP(MD5_F, d, a, b, c, x[9], 0x8b44f7af, 12)
  MD5_STEP(MD5_F, c, d, a, b, x[10], 0xffff5bb1, 17)
  MD5_STEP(MD5_F, b, c, d, a, x[11], 0x895cd7be, 22)
  MD5_STEP(MD5_F, a, b, c, d, x[12], 0x6b901122, 7)
  MD5_STEP(MD5_F, d, a, b, c, x[13], 0xfd987193, 12)
  MD5_STEP(MD5_F, c, d, a, b, x[14], 0xa679438e, 17)
  MD5_STEP(MD5_F, b, c, d, a, x[15], 0x49b40821, 22)

  MD5_STEP(MD5_G, a, b, c, d, x[1], 0xf61e2562, 5)
  MD5_STEP(MD5_G, d, a, b, c, x[6], 0xc040b340, 9)
  MD5_STEP(MD5_G, c, d, a, b, x[11], 0x265e5a51, 14)
  MD5_STEP(MD5_G, b, c, d, a, x[0], 0xe9b6c7aa, 20)
  MD5_STEP(MD5_G, a, b, c, d, x[5], 0xd62f105d, 5)
  MD5_STEP(MD5_G, d, a, b, c, x[10], 0x02441453, 9)
  MD5_STEP(MD5_G, c, d, a, b, x[15], 0xd8a1e681, 14)
  MD5_STEP(MD5_G, b, c, d, a, x[4], 0xe7d3fbc8, 20)
  MD5_STEP(MD5_G, a, b, c, d, x[9], 0x21e1cde6, 5)
  MD5_STEP(MD5_G, d, a, b, c, x[14], 0xc33707d6, 9)
  MD5_STEP(MD5_G, c, d, a, b, x[3], 0xf4d50d87, 14)
  MD5_STEP(MD5_G, b, c, d, a, x[8], 0x455a14ed, 20)
  MD5_STEP(MD5_G, a, b, c, d, x[13], 0xa9e3e905, 5)
  MD5_STEP(MD5_G, d, a, b, c, x[2], 0xfcefa3f8, 9)
  MD5_STEP(MD5_G, c, d, a, b, x[7], 0x676f02d9, 14)
  MD5_STEP(MD5_G, b, c, d, a, x[12], 0x8d2a4c8a, 20)

  MD5_STEP(MD5_H, a, b, c, d, x[5], 0xfffa3942, 4)
  MD5_STEP(MD5_H, d, a, b, c, x[8], 0x8771f681, 11)
  MD5_STEP(MD5_H, c, d, a, b, x[11], 0x6d9d6122, 16)
  MD5_STEP(MD5_H, b, c, d, a, x[14], 0xfde5380c, 23)
  MD5_STEP(MD5_H, a, b, c, d, x[1], 0xa4beea44, 4)
  MD5_STEP(MD5_H, d, a, b, c, x[4], 0x4bdecfa9, 11)
  MD5_STEP(MD5_H, c, d, a, b, x[7], 0xf6bb4b60, 16)
  MD5_STEP(MD5_H, b, c, d, a, x[10], 0xbebfbc70, 23)
  MD5_STEP(MD5_H, a, b, c, d, x[13], 0x289b7ec6, 4)
  MD5_STEP(MD5_H, d, a, b, c, x[0], 0xeaa127fa, 11)
  MD5_STEP(MD5_H, c, d, a, b, x[3], 0xd4ef3085, 16)
  MD5_STEP(MD5_H, b, c, d, a, x[6], 0x04881d05, 23)
  MD5_STEP(MD5_H, a, b, c, d, x[9], 0xd9d4d039, 4)
  MD5_STEP(MD5_H, d, a, b, c, x[12], 0xe6db99e5, 11)
  MD5_STEP(MD5_H, c, d, a, b, x[15], 0x1fa27cf8, 16)
  MD5_STEP(MD5_H, b, c, d, a, x[2], 0xc4ac5665, 23)

  MD5_STEP(MD5_I, a, b, c, d, x[0], 0xf4292244, 6)
  MD5_STEP(MD5_I, d, a, b, c, x[7], 0x432aff97, 10)
  MD5_STEP(MD5_I, c, d, a, b, x[14], 0xab9423a7, 15)
  MD5_STEP(MD5_I, b, c, d, a, x[5], 0xfc93a039, 21)
  MD5_STEP(MD5_I, a, b, c, d, x[12], 0x655b59c3, 6)
  MD5_STEP(MD5_I, d, a, b, c, x[3], 0x8f0ccc92, 10)
  MD5_STEP(MD5_I, c, d, a, b, x[10], 0xffeff47d, 15)
  MD5_STEP(MD5_I, b, c, d, a, x[1], 0x85845dd1, 21)
  MD5_STEP(MD5_I, a, b, c, d, x[8], 0x6fa87e4f, 6)
  MD5_STEP(MD5_I, d, a, b, c, x[15], 0xfe2ce6e0, 10)
  MD5_STEP(MD5_I, c, d, a, b, x[6], 0xa3014314, 15)
  MD5_STEP(MD5_I, b, c, d, a, x[13], 0x4e0811a1, 21)
  MD5_STEP(MD5_I, a, b, c, d, x[4], 0xf7537e82, 6)
  MD5_STEP(MD5_I, d, a, b, c, x[11], 0xbd3af235, 10)
  MD5_STEP(MD5_I, c, d, a, b, x[2], 0x2ad7d2bb, 15)
  MD5_STEP(MD5_I, b, c, d, a, x[9], 0xeb86d391, 21)

  st[0] += a;
  st[1] += b;
  st[2] += c;
  st[3] += d;
}

void update(MD5_* m, const uint8_t* p, uint32_t n) {
  uint32_t have = (m->bitCount[0] >> 3) & 63;
  uint32_t lo = m->bitCount[0] + (n << 3);
  m->bitCount[1] += (n >> 29) + (lo < m->bitCount[0]);
  m->bitCount[0] = lo;
  if (have) {
    uint32_t take = 64 - have;
    if (n < take) {
      std::memcpy(m->buffer + have, p, n);
      return;
    }
    std::memcpy(m->buffer + have, p, take);
    transform(m->state, m->buffer);
    p += take;
    n -= take;
  }
  for (; n >= 64; p += 64, n -= 64) transform(m->state, p);
  if (n) std::memcpy(m->buffer, p, n);
}

}  // namespace

void Md5_Init(MD5_* md5) {
  if (!md5) return;
  md5->bitCount[0] = md5->bitCount[1] = 0;
  md5->state[0] = 0x67452301u;
  md5->state[1] = 0xEFCDAB89u;
  md5->state[2] = 0x98BADCFEu;
  md5->state[3] = 0x10325476u;
}

void Md5_Update(MD5_* md5, const void* data, int32_t length) {
  if (md5 && data && length > 0) update(md5, (const uint8_t*)data, (uint32_t)length);
}

void Md5_UpdateStream(MD5_* md5, STREAM_* stream, int32_t length) {
  if (!md5) return;
  vessa::crypto::feedStream(stream, length, [&](const uint8_t* p, int32_t n) { update(md5, p, (uint32_t)n); });
}

int32_t Md5_Final(MD5_* md5, uint8_t* digest) {
  if (!md5 || !digest) return MD5_DIGEST_SIZE;
  uint8_t bits[8];
  for (int i = 0; i < 8; ++i) bits[i] = (uint8_t)(md5->bitCount[i / 4] >> (8 * (i % 4)));
  uint32_t have = (md5->bitCount[0] >> 3) & 63;
  update(md5, kPadding, have < 56 ? 56 - have : 120 - have);
  update(md5, bits, 8);
  for (int i = 0; i < 16; ++i) digest[i] = (uint8_t)(md5->state[i / 4] >> (8 * (i % 4)));
  return MD5_DIGEST_SIZE;
}

int32_t Md5_Compute(const void* data, int32_t length, uint8_t* digest) {
  MD5_ m;
  Md5_Init(&m);
  Md5_Update(&m, data, length);
  return Md5_Final(&m, digest);
}
