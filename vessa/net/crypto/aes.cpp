// AES: the key schedule, the table-driven block cipher, and the modes, which
// hand their bulk work to the instruction path when the processor flag says so.
#include "vessa/net/crypto/aes.h"

#include "vessa/net/crypto/aes_internal.h"
#include "vessa/net/crypto/xor16_internal.h"

#include "platform/cpu_forms.h"
#include "platform/random.h"

#include <atomic>
#include <climits>
#include <cstring>

namespace vessa::aes {
namespace {

constexpr uint8_t kPadByte = 0x12;
constexpr uint8_t kBuiltinIv[16] = {0x5c, 0x1e, 0x9a, 0x07, 0xd3, 0xb4, 0x62, 0x2f,
                                    0x8e, 0x41, 0xc0, 0xa9, 0x7f, 0x3d, 0x2b, 0x68};

constexpr uint8_t xtime(uint8_t x) { return (uint8_t)((x << 1) ^ (x & 0x80 ? 0x1B : 0)); }
constexpr uint8_t gmul(uint8_t a, uint8_t b) {
  uint8_t p = 0;
  for (; b; b >>= 1, a = xtime(a))
    if (b & 1) p ^= a;
  return p;
}
constexpr uint32_t ror8(uint32_t x) { return x >> 8 | x << 24; }

struct Tables {
  uint8_t sbox[256], inv[256];
  uint32_t te[4][256], td[4][256];
  constexpr Tables() : sbox(), inv(), te(), td() {
    // S-box: the multiplicative inverse in GF(2^8) followed by the affine map.
    // Inverses come from powers of the generator 3: inv(3^i) = 3^(255 - i).
    uint8_t exp[256] = {}, log[256] = {};
    uint8_t p = 1;
    for (int i = 0; i < 255; ++i) {
      exp[i] = p;
      log[p] = (uint8_t)i;
      p ^= xtime(p);  // p * 3
    }
    for (int x = 0; x < 256; ++x) {
      uint8_t y = x ? exp[(255 - log[x]) % 255] : 0;
      uint8_t s = y;
      for (int r = 1; r < 5; ++r) s ^= (uint8_t)(y << r | y >> (8 - r));
      sbox[x] = s ^ 0x63;
    }
    for (int x = 0; x < 256; ++x) inv[sbox[x]] = (uint8_t)x;
    for (int x = 0; x < 256; ++x) {
      uint8_t s = sbox[x], i = inv[x];
      uint32_t e = (uint32_t)gmul(s, 2) << 24 | (uint32_t)s << 16 | (uint32_t)s << 8 | gmul(s, 3);
      uint32_t d = (uint32_t)gmul(i, 14) << 24 | (uint32_t)gmul(i, 9) << 16 | (uint32_t)gmul(i, 13) << 8 | gmul(i, 11);
      for (int k = 0; k < 4; ++k) {
        te[k][x] = e;
        td[k][x] = d;
        e = ror8(e);
        d = ror8(d);
      }
    }
  }
};
constexpr Tables kT;

std::atomic<int32_t> g_flag{-1};

inline uint32_t load32(const uint8_t* p) {
  return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}
inline void store32(uint8_t* p, uint32_t v) {
  p[0] = (uint8_t)(v >> 24);
  p[1] = (uint8_t)(v >> 16);
  p[2] = (uint8_t)(v >> 8);
  p[3] = (uint8_t)v;
}
inline uint32_t subWord(uint32_t w) {
  return (uint32_t)kT.sbox[w >> 24] << 24 | (uint32_t)kT.sbox[(w >> 16) & 0xFF] << 16 |
         (uint32_t)kT.sbox[(w >> 8) & 0xFF] << 8 | kT.sbox[w & 0xFF];
}

// Pads or cuts the key to 16, 24 or 32 bytes and expands it (FIPS-197) into
// round-key words. False for a null key with a positive length.
bool expand(Key* key, const void* bytes, int32_t length) {
  if (length < 0) length = 0;
  if (!bytes && length > 0) return false;
  int size = length <= 16 ? 16 : length <= 24 ? 24 : 32;
  uint8_t k[32];
  int have = length < size ? length : size;
  if (have) std::memcpy(k, bytes, (size_t)have);
  std::memset(k + have, kPadByte, (size_t)(size - have));
  int nk = size / 4, rounds = nk + 6, total = 4 * (rounds + 1);
  uint32_t* w = key->rk;
  for (int i = 0; i < nk; ++i) w[i] = load32(k + 4 * i);
  uint32_t rcon = 1;
  for (int i = nk; i < total; ++i) {
    uint32_t t = w[i - 1];
    if (i % nk == 0) {
      t = subWord(t << 8 | t >> 24) ^ rcon << 24;
      rcon = xtime((uint8_t)rcon);
    } else if (nk > 6 && i % nk == 4) {
      t = subWord(t);
    }
    w[i] = w[i - nk] ^ t;
  }
  std::memset(k, 0, sizeof k);
  std::memset(key->info, 0, sizeof key->info);
  key->info[0] = (uint8_t)(rounds * 16);
  return true;
}

bool validKey(const Key& key) { return key.info[0] == 160 || key.info[0] == 192 || key.info[0] == 224; }

// The instruction path wants each round key as its bytes in order.
void toBytes(Key* key) {
  int words = 4 * (key->rounds() + 1);
  for (int i = 0; i < words; ++i) {
    uint8_t b[4];
    store32(b, key->rk[i]);
    std::memcpy(&key->rk[i], b, 4);
  }
}

// One block through the table rounds. Decryption reads the inverse tables and
// takes each column's bytes from the other columns in the opposite rotation,
// so one body serves both directions: column c reads s[c], s[c + step],
// s[c + 2 step] and s[c + 3 step] (mod 4), step 1 forward and 3 backward.
template <bool Decrypt> inline void softBlock(const Key& key, const uint8_t in[16], uint8_t out[16]) {
  constexpr int step = Decrypt ? 3 : 1;
  const uint32_t* rk = key.rk;
  const auto& tt = Decrypt ? kT.td : kT.te;
  uint32_t s[4] = {load32(in) ^ rk[0], load32(in + 4) ^ rk[1], load32(in + 8) ^ rk[2], load32(in + 12) ^ rk[3]};
  int rounds = key.rounds();
  for (int r = 1; r < rounds; ++r) {
    rk += 4;
    uint32_t t[4];
#pragma GCC unroll 4
    for (int c = 0; c < 4; ++c)
      t[c] = tt[0][s[c] >> 24] ^ tt[1][(s[(c + step) & 3] >> 16) & 0xFF] ^ tt[2][(s[(c + 2 * step) & 3] >> 8) & 0xFF] ^
             tt[3][s[(c + 3 * step) & 3] & 0xFF] ^ rk[c];
#pragma GCC unroll 4
    for (int c = 0; c < 4; ++c) s[c] = t[c];
  }
  rk += 4;
  const uint8_t* sb = Decrypt ? kT.inv : kT.sbox;
#pragma GCC unroll 4
  for (int c = 0; c < 4; ++c)
    store32(out + 4 * c, ((uint32_t)sb[s[c] >> 24] << 24 | (uint32_t)sb[(s[(c + step) & 3] >> 16) & 0xFF] << 16 |
                          (uint32_t)sb[(s[(c + 2 * step) & 3] >> 8) & 0xFF] << 8 | sb[s[(c + 3 * step) & 3] & 0xFF]) ^
                             rk[c]);
}

void softEncrypt(const Key& key, const uint8_t in[16], uint8_t out[16]) { softBlock<false>(key, in, out); }
void softDecrypt(const Key& key, const uint8_t in[16], uint8_t out[16]) { softBlock<true>(key, in, out); }

// The software decryption schedule: the round keys in reverse order, the
// middle ones through the inverse mix-columns transformation.
void softDecryptSchedule(Key* key) {
  int rounds = key->rounds();
  uint32_t* w = key->rk;
  for (int i = 0, j = 4 * rounds; i < j; i += 4, j -= 4)
    for (int k = 0; k < 4; ++k) {
      uint32_t t = w[i + k];
      w[i + k] = w[j + k];
      w[j + k] = t;
    }
  const auto& td = kT.td;
  const uint8_t* sb = kT.sbox;
  for (int i = 4; i < 4 * rounds; ++i) {
    uint32_t x = w[i];
    w[i] = td[0][sb[x >> 24]] ^ td[1][sb[(x >> 16) & 0xFF]] ^ td[2][sb[(x >> 8) & 0xFF]] ^ td[3][sb[x & 0xFF]];
  }
}

using crypto::xor16;

// Adds 1 to the last four bytes as a big-endian number; no carry into byte 11.
inline void ctrIncrement(uint8_t c[16]) { store32(c + 12, load32(c + 12) + 1); }

bool niActive() { return g_flag.load(std::memory_order_relaxed) == 1; }

// The forms the processor allows: the AES instructions (with SSE4.1, which
// every processor with them has), and on top of them the 512-bit bulk modes.
// The instructions serve only once the flag says so.
using platform::VectorWidth;
const VectorWidth g_width = platform::chooseWidth(PLATFORM_CPU_AES | PLATFORM_CPU_SSE41, PLATFORM_CPU_VAES);

}  // namespace

int32_t flag() { return g_flag.load(std::memory_order_relaxed); }
bool vaesUsable() { return g_width == VectorWidth::w512; }

bool setEncryptKey(Key* key, const void* bytes, int32_t length, bool ni) {
  if (!expand(key, bytes, length)) return false;
  key->ni = ni;
  if (ni) toBytes(key);
  return validKey(*key);
}

bool setDecryptKey(Key* key, const void* bytes, int32_t length, bool ni) {
  if (!expand(key, bytes, length)) return false;
  key->ni = ni;
  if (ni) {
    toBytes(key);
    niDecryptSchedule(key);
  } else {
    softDecryptSchedule(key);
  }
  return validKey(*key);
}

void encryptBlock(const Key& key, const uint8_t in[16], uint8_t out[16]) {
  if (key.ni) niEncryptBlock(key, in, out);
  else softEncrypt(key, in, out);
}

void decryptBlock(const Key& key, const uint8_t in[16], uint8_t out[16]) {
  if (key.ni) niDecryptBlock(key, in, out);
  else softDecrypt(key, in, out);
}

}  // namespace vessa::aes

using namespace vessa::aes;

int32_t Aes_HasAesNi(void) {
  int32_t f = g_flag.load(std::memory_order_relaxed);
  if (f < 0) {
    f = g_width != VectorWidth::none ? 1 : 0;
    g_flag.store(f, std::memory_order_relaxed);
  }
  return f;
}

namespace {

// One CBC call once its arguments passed: the key for the direction, the
// blocks and the chain taken from the IV (or the built-in one).
struct CbcCall {
  Key k;
  bool ni;
  const uint8_t* in;
  uint8_t* out;
  size_t blocks;
  uint8_t chain[16];
};

// What both CBC directions check before their loop. Returns -1 when there are
// blocks to do, else the call's result: 0 for refused arguments, 1 for none.
int32_t cbcSetup(CbcCall* c, bool decrypt, const void* input, void* output, int32_t length, const void* key,
                 int32_t keyLength, const void* iv) {
  c->ni = niActive();
  if (!(decrypt ? setDecryptKey : setEncryptKey)(&c->k, key, keyLength, c->ni)) return 0;
  if (length < 0 || length % 16) return 0;
  if (length == 0) return 1;
  if (!input || !output) return 0;
  std::memcpy(c->chain, iv ? iv : kBuiltinIv, 16);
  c->in = (const uint8_t*)input;
  c->out = (uint8_t*)output;
  c->blocks = (size_t)length / 16;
  return -1;
}

}  // namespace

int32_t Aes_CbcEncrypt(const void* input, void* output, int32_t length, const void* key, int32_t keyLength,
                       const void* iv) {
  CbcCall c;
  if (int32_t r = cbcSetup(&c, false, input, output, length, key, keyLength, iv); r >= 0) return r;
  if (c.ni) {
    niCbcEncrypt(c.k, c.in, c.out, c.blocks, c.chain);
  } else {
    for (size_t i = 0; i < c.blocks; ++i, c.in += 16, c.out += 16) {
      xor16(c.chain, c.chain, c.in);
      softEncrypt(c.k, c.chain, c.chain);
      std::memcpy(c.out, c.chain, 16);
    }
  }
  return 1;
}

int32_t Aes_CbcDecrypt(const void* input, void* output, int32_t length, const void* key, int32_t keyLength,
                       const void* iv) {
  CbcCall c;
  if (int32_t r = cbcSetup(&c, true, input, output, length, key, keyLength, iv); r >= 0) return r;
  if (c.ni) {
    niCbcDecrypt(c.k, c.in, c.out, c.blocks, c.chain);
  } else {
    for (size_t i = 0; i < c.blocks; ++i, c.in += 16, c.out += 16) {
      uint8_t y[16], p[16];
      std::memcpy(y, c.in, 16);  // taken before the output is written: the buffers may coincide
      softDecrypt(c.k, y, p);
      xor16(c.out, p, c.chain);
      std::memcpy(c.chain, y, 16);
    }
  }
  return 1;
}

int32_t Aes_EncryptRandomIv(const void* input, int32_t length, void* output, int32_t capacity, const void* key,
                            int32_t keyLength) {
  if (length < 0 || (int64_t)length + 16 > INT32_MAX) return 0;
  if ((int64_t)capacity < (int64_t)length + 32) return 0;
  if (!output || (length > 0 && !input)) return 0;
  Key k;
  if (!setEncryptKey(&k, key, keyLength, niActive())) return 0;
  uint8_t r[16];
  if (!Platform_Random(r, sizeof r)) return 0;
  const uint8_t* in = (const uint8_t*)input;
  uint8_t* out = (uint8_t*)output;
  size_t n = (size_t)length;
  uint8_t w[16];
  if (n >= 16) {
    encryptBlock(k, r, out);
    out += 16;
    uint8_t a[16];
    std::memcpy(a, r, 16);
    for (;;) {
      xor16(a, a, in);
      encryptBlock(k, a, a);
      in += 16;
      n -= 16;
      if (n >= 16) {
        std::memcpy(out, a, 16);
        out += 16;
        continue;
      }
      // The tail of t bytes: A[0..t), then E(A[t..16) || (T ^ A[0..t))).
      size_t t = n;
      std::memcpy(out, a, t);
      std::memcpy(w, a + t, 16 - t);
      for (size_t i = 0; i < t; ++i) w[16 - t + i] = in[i] ^ a[i];
      encryptBlock(k, w, out + t);
      break;
    }
  } else {
    uint8_t b[16];
    encryptBlock(k, r, b);
    std::memcpy(out, b, n);
    std::memcpy(w, b + n, 16 - n);
    for (size_t i = 0; i < n; ++i) w[16 - n + i] = in[i] ^ r[i];
    encryptBlock(k, w, out + n);
  }
  std::memset(r, 0, sizeof r);
  return length + 16;
}

int32_t Aes_DecryptRandomIv(const void* input, int32_t length, void* output, int32_t capacity, const void* key,
                            int32_t keyLength) {
  if (length < 16 || capacity < length) return 0;
  if (!input || !output) return 0;
  Key k;
  if (!setDecryptKey(&k, key, keyLength, niActive())) return 0;
  const uint8_t* in = (const uint8_t*)input;
  uint8_t* out = (uint8_t*)output;
  uint8_t w[32];
  if (length < 32) {
    size_t t = (size_t)length - 16;
    std::memcpy(w, in, (size_t)length);
    decryptBlock(k, w + t, w + t);
    decryptBlock(k, w, w);  // R
    for (size_t i = 0; i < t; ++i) out[i] = w[i] ^ w[16 + i];
    return length - 16;
  }
  uint8_t chain[16];
  decryptBlock(k, in, chain);  // R
  in += 16;
  size_t remaining = (size_t)length - 16;
  for (;;) {
    uint8_t y[16], p[16];
    std::memcpy(y, in, 16);
    in += 16;
    remaining -= 16;
    if (remaining >= 16) {
      decryptBlock(k, y, p);
      xor16(out, p, chain);
      out += 16;
      std::memcpy(chain, y, 16);
      continue;
    }
    size_t t = remaining;
    std::memcpy(w, y, 16);
    std::memcpy(w + 16, in, t);
    decryptBlock(k, w + t, w + t);
    for (size_t i = 0; i < t; ++i) w[16 + i] ^= w[i];
    decryptBlock(k, w, p);
    xor16(out, p, chain);
    std::memcpy(out + 16, w + 16, t);
    break;
  }
  return length - 16;
}

int32_t Aes_Ctr(const void* input, void* output, int32_t length, const void* key, int32_t keyLength, void* counter,
                int64_t position) {
  Key k;
  bool ni = niActive();
  if (!setEncryptKey(&k, key, keyLength, ni)) return 0;
  if (length < 0 || (length > 0 && (!input || !output))) return 0;
  uint8_t ctr[16];
  if (counter) {
    std::memcpy(ctr, counter, 16);
  } else {
    // The first 12 key bytes as passed, padded with 0x12, then a zero count.
    int32_t have = key && keyLength > 0 ? (keyLength < 12 ? keyLength : 12) : 0;
    if (have) std::memcpy(ctr, key, (size_t)have);
    std::memset(ctr + have, kPadByte, (size_t)(12 - have));
    std::memset(ctr + 12, 0, 4);
  }
  if (position >= 0) {
    store32(ctr + 12, (uint32_t)(position >> 4));
    k.info[2] = (uint8_t)(position & 15);
  }
  const uint8_t* in = (const uint8_t*)input;
  uint8_t* out = (uint8_t*)output;
  size_t n = (size_t)length;
  uint8_t ks[16];
  if (k.info[2] && n) {
    size_t off = k.info[2], take = n < 16 - off ? n : 16 - off;
    encryptBlock(k, ctr, ks);
    for (size_t i = 0; i < take; ++i) out[i] = in[i] ^ ks[off + i];
    in += take;
    out += take;
    n -= take;
    off += take;
    if (off == 16) {
      ctrIncrement(ctr);
      off = 0;
    }
    k.info[2] = (uint8_t)off;
  }
  size_t blocks = n / 16;
  if (blocks) {
    if (ni) {
      niCtrBlocks(k, in, out, blocks, ctr);
    } else {
      for (size_t b = 0; b < blocks; ++b) {
        softEncrypt(k, ctr, ks);
        xor16(out + 16 * b, in + 16 * b, ks);
        ctrIncrement(ctr);
      }
    }
    in += 16 * blocks;
    out += 16 * blocks;
    n -= 16 * blocks;
  }
  if (n) {
    encryptBlock(k, ctr, ks);
    for (size_t i = 0; i < n; ++i) out[i] = in[i] ^ ks[i];
    k.info[2] = (uint8_t)n;
  }
  if (counter) std::memcpy(counter, ctr, 16);
  std::memset(ks, 0, sizeof ks);
  return 1;
}
