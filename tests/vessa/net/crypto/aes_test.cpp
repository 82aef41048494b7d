// AES: FIPS-197 and SP 800-38A vectors, OpenSSL's EVP ciphers as the independent
// peer in both directions, the random-block mode against a model built on
// OpenSSL's block cipher, CTR positions, and the table-driven and AES-NI paths
// giving the same bytes.
#include "vessa/net/crypto/aes.h"

#include "vessa/core/error.h"
#include "vessa/net/crypto/aes_internal.h"

#include "vessa/net/random_bytes.h"
#include "support/cpu_copy.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <climits>
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes fromHex(const std::string& h) {
  Bytes b;
  for (size_t i = 0; i + 1 < h.size(); i += 2) b.push_back((uint8_t)std::stoi(h.substr(i, 2), nullptr, 16));
  return b;
}

Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The key as the library uses it: padded with 0x12 to 16, 24 or 32 bytes, or cut to 32.
Bytes normalised(const Bytes& key) {
  size_t size = key.size() <= 16 ? 16 : key.size() <= 24 ? 24 : 32;
  Bytes k(key.begin(), key.begin() + std::min(size, key.size()));
  k.resize(size, 0x12);
  return k;
}

const EVP_CIPHER* cipherFor(size_t keySize, const std::string& mode) {
  if (mode == "cbc") return keySize == 16 ? EVP_aes_128_cbc() : keySize == 24 ? EVP_aes_192_cbc() : EVP_aes_256_cbc();
  if (mode == "ctr") return keySize == 16 ? EVP_aes_128_ctr() : keySize == 24 ? EVP_aes_192_ctr() : EVP_aes_256_ctr();
  return keySize == 16 ? EVP_aes_128_ecb() : keySize == 24 ? EVP_aes_192_ecb() : EVP_aes_256_ecb();
}

// OpenSSL without padding; `key` is taken through the library's key rule first.
Bytes openssl(const std::string& mode, bool encrypt, const Bytes& key, const uint8_t* iv, const Bytes& in) {
  Bytes k = normalised(key), out(in.size() + 32);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EXPECT_EQ(EVP_CipherInit_ex(ctx, cipherFor(k.size(), mode), nullptr, k.data(), iv, encrypt ? 1 : 0), 1);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  int n = 0, m = 0;
  EXPECT_EQ(EVP_CipherUpdate(ctx, out.data(), &n, in.data(), (int)in.size()), 1);
  EXPECT_EQ(EVP_CipherFinal_ex(ctx, out.data() + n, &m), 1);
  EVP_CIPHER_CTX_free(ctx);
  out.resize((size_t)(n + m));
  return out;
}
Bytes E(const Bytes& key, const Bytes& block) { return openssl("ecb", true, key, nullptr, block); }
Bytes D(const Bytes& key, const Bytes& block) { return openssl("ecb", false, key, nullptr, block); }

const uint8_t kBuiltinIv[16] = {0x5c, 0x1e, 0x9a, 0x07, 0xd3, 0xb4, 0x62, 0x2f,
                                0x8e, 0x41, 0xc0, 0xa9, 0x7f, 0x3d, 0x2b, 0x68};

// Runs the body on the path this process takes once probed: the AES
// instructions where the processor has them, and then this same test again in
// a copy of the suite under VESSA_CPU_DISABLE=aes, where the body takes the
// table-driven path. Returns what the copy printed (nothing when there was no
// copy).
std::string onEachPath(const std::function<void(const char*)>& body) {
  const bool ni = Aes_HasAesNi();
  body(ni ? "AES-NI" : "software");
  if (!ni) return {};
  const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
  support::CpuCopy copy = support::runCpuCopy("aes", std::string(test->test_suite_name()) + "." + test->name());
  EXPECT_EQ(copy.status, 0) << "on the table-driven path:\n" << copy.output;
  return copy.output;
}

std::string toHex(const Bytes& b) {
  std::string s;
  char two[3];
  for (uint8_t c : b) {
    std::snprintf(two, sizeof two, "%02x", c);
    s += two;
  }
  return s;
}

Bytes cbc(bool encrypt, const Bytes& in, const Bytes& key, const uint8_t* iv) {
  Bytes out(in.size());
  auto f = encrypt ? Aes_CbcEncrypt : Aes_CbcDecrypt;
  EXPECT_EQ(f(in.data(), out.data(), (int32_t)in.size(), key.data(), (int32_t)key.size(), iv), 1);
  return out;
}

Bytes ctr(const Bytes& in, const Bytes& key, uint8_t* counter, int64_t position) {
  Bytes out(in.size());
  EXPECT_EQ(Aes_Ctr(in.data(), out.data(), (int32_t)in.size(), key.data(), (int32_t)key.size(), counter, position), 1);
  return out;
}

// The first test of the suite: nothing has probed the processor yet.
TEST(Aes, FlagStaysUnprobedUntilAsked) {
  EXPECT_EQ(vessa::aes::flag(), -1);
  uint8_t block[16] = {}, key[16] = {};
  EXPECT_EQ(Aes_CbcEncrypt(block, block, 16, key, 16, nullptr), 1);
  EXPECT_EQ(vessa::aes::flag(), -1);
  int32_t has = Aes_HasAesNi();
  EXPECT_EQ(vessa::aes::flag(), has);
  EXPECT_EQ(Aes_HasAesNi(), has);
}

TEST(Aes, Fips197BlockVectors) {
  const Bytes plain = fromHex("00112233445566778899aabbccddeeff");
  struct Case {
    const char *key, *cipher;
  } cases[] = {
      {"000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"},
      {"000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191"},
      {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "8ea2b7ca516745bfeafc49904b496089"},
  };
  const uint8_t zeroIv[16] = {};
  onEachPath([&](const char* path) {
    for (const Case& c : cases) {
      Bytes key = fromHex(c.key);
      EXPECT_EQ(cbc(true, plain, key, zeroIv), fromHex(c.cipher)) << path << " " << c.key;
      EXPECT_EQ(cbc(false, fromHex(c.cipher), key, zeroIv), plain) << path << " " << c.key;
    }
  });
}

const char* kSpPlain =
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";

TEST(Aes, Sp800_38aCbcVectors) {
  const Bytes plain = fromHex(kSpPlain), iv = fromHex("000102030405060708090a0b0c0d0e0f");
  struct Case {
    const char *key, *cipher;
  } cases[] = {
      {"2b7e151628aed2a6abf7158809cf4f3c",
       "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
       "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7"},
      {"8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b",
       "4f021db243bc633d7178183a9fa071e8b4d9ada9ad7dedf4e5e738763f69145a"
       "571b242012fb7ae07fa9baac3df102e008b0e27988598881d920a9e64f5615cd"},
      {"603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
       "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
       "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b"},
  };
  onEachPath([&](const char* path) {
    for (const Case& c : cases) {
      Bytes key = fromHex(c.key), ivCopy = iv;
      EXPECT_EQ(cbc(true, plain, key, ivCopy.data()), fromHex(c.cipher)) << path << " " << c.key;
      EXPECT_EQ(cbc(false, fromHex(c.cipher), key, ivCopy.data()), plain) << path << " " << c.key;
      EXPECT_EQ(ivCopy, iv) << "the caller's iv is not changed";
    }
  });
}

TEST(Aes, Sp800_38aCtrVectors) {
  const Bytes plain = fromHex(kSpPlain), counter = fromHex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
  struct Case {
    const char *key, *cipher;
  } cases[] = {
      {"2b7e151628aed2a6abf7158809cf4f3c",
       "874d6191b620e3261bef6864990db6ce9806f66b7970fdff8617187bb9fffdff"
       "5ae4df3edbd5d35e5b4f09020db03eab1e031dda2fbe03d1792170a0f3009cee"},
      {"8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b",
       "1abc932417521ca24f2b0459fe7e6e0b090339ec0aa6faefd5ccc2c6f4ce8e94"
       "1e36b26bd1ebc670d1bd1d665620abf74f78a7f6d29809585a97daec58c6b050"},
      {"603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
       "601ec313775789a5b7a7f504bbf3d228f443e3ca4d62b59aca84e990cacaf5c5"
       "2b0930daa23de94ce87017ba2d84988ddfc9c58db67aada613c2dd08457941a6"},
  };
  onEachPath([&](const char* path) {
    for (const Case& c : cases) {
      Bytes key = fromHex(c.key), cnt = counter;
      // A negative position keeps the counter block as given.
      EXPECT_EQ(ctr(plain, key, cnt.data(), -1), fromHex(c.cipher)) << path << " " << c.key;
      Bytes next = counter;
      next[15] = 0x03, next[14] = 0xff;  // four blocks used up: ...fcfdfeff + 4
      EXPECT_EQ(cnt, next) << path;
      // The same stream addressed by its byte position: block 0xfcfdfeff.
      cnt = counter;
      EXPECT_EQ(ctr(plain, key, cnt.data(), (int64_t)0xfcfdfeff * 16), fromHex(c.cipher)) << path;
      cnt = counter;
      EXPECT_EQ(ctr(fromHex(c.cipher), key, cnt.data(), -1), plain) << path;
    }
  });
}

TEST(Aes, CbcAgreesWithOpenSslBothWays) {
  onEachPath([&](const char* path) {
    for (size_t keyLength : {0, 5, 16, 17, 24, 31, 32, 40}) {
      Bytes key = randomBytes<Bytes>(keyLength, (uint32_t)keyLength), iv = randomBytes<Bytes>(16, 99);
      for (size_t blocks : {1, 2, 7, 8, 9, 17, 64}) {
        Bytes plain = randomBytes<Bytes>(16 * blocks, (uint32_t)(blocks * 31 + keyLength));
        Bytes mine = cbc(true, plain, key, iv.data());
        ASSERT_EQ(openssl("cbc", false, key, iv.data(), mine), plain) << path << " key " << keyLength << " blocks " << blocks;
        Bytes theirs = openssl("cbc", true, key, iv.data(), plain);
        ASSERT_EQ(cbc(false, theirs, key, iv.data()), plain) << path << " key " << keyLength << " blocks " << blocks;
        // A null iv is the built-in one.
        ASSERT_EQ(cbc(true, plain, key, nullptr), cbc(true, plain, key, kBuiltinIv)) << path;
        ASSERT_EQ(cbc(true, plain, key, nullptr), openssl("cbc", true, key, kBuiltinIv, plain)) << path;
      }
    }
  });
}

TEST(Aes, CbcLengthsAndInPlace) {
  const Bytes key = randomBytes<Bytes>(16, 1), plain = randomBytes<Bytes>(160, 2);
  onEachPath([&](const char* path) {
    Bytes buf(32, 0xEE);
    EXPECT_EQ(Aes_CbcEncrypt(plain.data(), buf.data(), 20, key.data(), 16, nullptr), 0) << path;
    EXPECT_EQ(Aes_CbcDecrypt(plain.data(), buf.data(), 20, key.data(), 16, nullptr), 0) << path;
    EXPECT_EQ(Aes_CbcEncrypt(plain.data(), buf.data(), -16, key.data(), 16, nullptr), 0) << path;
    EXPECT_EQ(buf, Bytes(32, 0xEE)) << "nothing written";
    EXPECT_EQ(Aes_CbcEncrypt(plain.data(), buf.data(), 0, key.data(), 16, nullptr), 1) << path;
    EXPECT_EQ(Aes_CbcDecrypt(nullptr, nullptr, 0, key.data(), 16, nullptr), 1) << path;
    EXPECT_EQ(Aes_CbcEncrypt(plain.data(), buf.data(), 16, nullptr, 16, nullptr), 0) << "null key with a length";
    Bytes inPlace = plain;
    EXPECT_EQ(Aes_CbcEncrypt(inPlace.data(), inPlace.data(), 160, key.data(), 16, nullptr), 1);
    EXPECT_EQ(inPlace, cbc(true, plain, key, nullptr)) << path;
    EXPECT_EQ(Aes_CbcDecrypt(inPlace.data(), inPlace.data(), 160, key.data(), 16, nullptr), 1);
    EXPECT_EQ(inPlace, plain) << path;
  });
}

TEST(Aes, KeyLengthsArePaddedOrCut) {
  const Bytes plain = randomBytes<Bytes>(32, 3);
  onEachPath([&](const char* path) {
    for (size_t length : {0, 1, 10, 16, 17, 20, 24, 25, 32, 40}) {
      Bytes key = randomBytes<Bytes>(length, 7), full = normalised(key);
      EXPECT_EQ(cbc(true, plain, key, nullptr), cbc(true, plain, full, nullptr)) << path << " key " << length;
    }
    // 16 and 17 bytes are different ciphers, not the same key padded.
    Bytes k16 = randomBytes<Bytes>(16, 8), k17 = k16;
    k17.push_back(0x12);
    EXPECT_NE(cbc(true, plain, k16, nullptr), cbc(true, plain, k17, nullptr)) << path;
  });
}

TEST(Aes, CtrAgreesWithOpenSslAndAddressesAnyRange) {
  onEachPath([&](const char* path) {
    for (size_t keyLength : {16, 24, 32}) {
      Bytes key = randomBytes<Bytes>(keyLength, 11), counter = randomBytes<Bytes>(16, 12);
      counter[12] = 0x00;  // far from a wrap of the low 32 bits, where OpenSSL would carry
      Bytes data = randomBytes<Bytes>(1000, 13);
      Bytes cnt = counter;
      Bytes mine = ctr(data, key, cnt.data(), -1);
      ASSERT_EQ(mine, openssl("ctr", true, key, counter.data(), data)) << path << " key " << keyLength;
      // Any piece processed with its stream position gives the same bytes.
      for (size_t a : {0, 1, 15, 16, 17, 37, 50, 128, 129, 999})
        for (size_t b : {a, a + 1, a + 15, a + 16, a + 100, a + 300, (size_t)1000}) {
          if (b > 1000 || b < a) continue;
          Bytes piece(data.begin() + a, data.begin() + b), cnt2 = counter;
          uint32_t base = (uint32_t)counter[12] << 24 | counter[13] << 16 | counter[14] << 8 | counter[15];
          Bytes got = ctr(piece, key, cnt2.data(), (int64_t)base * 16 + (int64_t)a);
          ASSERT_EQ(got, Bytes(mine.begin() + a, mine.begin() + b)) << path << " " << a << ".." << b;
          // Handed back: the block of the byte that would come next.
          uint32_t next = base + (uint32_t)(b / 16);
          Bytes expected = counter;
          for (int i = 0; i < 4; ++i) expected[12 + i] = (uint8_t)(next >> (24 - 8 * i));
          ASSERT_EQ(cnt2, expected) << path << " " << a << ".." << b;
        }
    }
  });
}

TEST(Aes, CtrCounterRules) {
  const Bytes data = randomBytes<Bytes>(100, 21);
  onEachPath([&](const char* path) {
    // A null counter: the first 12 key bytes and a zero count.
    Bytes key = randomBytes<Bytes>(16, 22);
    Bytes prefix(key.begin(), key.begin() + 12);
    Bytes cnt = concat(prefix, Bytes(4, 0));
    EXPECT_EQ(ctr(data, key, nullptr, 0), ctr(data, key, cnt.data(), 0)) << path;
    // A key shorter than 12 bytes is padded with 0x12 to 12 for the counter too.
    Bytes shortKey = randomBytes<Bytes>(5, 23), shortCnt = concat(shortKey, Bytes(7, 0x12));
    shortCnt.resize(16, 0);
    EXPECT_EQ(ctr(data, shortKey, nullptr, 0), ctr(data, shortKey, shortCnt.data(), 0)) << path;
    // Position 40 over 24 bytes: counter 2 (its bytes 8 to 15), then counter 3.
    Bytes c2 = cnt, c3 = cnt;
    c2[15] = 2;
    c3[15] = 3;
    Bytes ks = concat(E(key, c2), E(key, c3));
    Bytes zeros(24, 0), expected(ks.begin() + 8, ks.end());
    EXPECT_EQ(ctr(zeros, key, nullptr, 40), expected) << path;
    // The count wraps in its four bytes without a carry into byte 11.
    Bytes top = cnt;
    top[11] = 0x00;
    top[12] = top[13] = top[14] = top[15] = 0xFF;
    Bytes wrapped = top;
    wrapped[12] = wrapped[13] = wrapped[14] = wrapped[15] = 0x00;
    Bytes t = top;
    EXPECT_EQ(ctr(Bytes(32, 0), key, t.data(), -1), concat(E(key, top), E(key, wrapped))) << path;
    EXPECT_EQ(t[11], 0x00);
    // Splitting 0..99 at 50 equals one call.
    Bytes whole = ctr(data, key, nullptr, 0);
    Bytes first = ctr(Bytes(data.begin(), data.begin() + 50), key, nullptr, 0);
    Bytes second = ctr(Bytes(data.begin() + 50, data.end()), key, nullptr, 50);
    EXPECT_EQ(concat(first, second), whole) << path;
    // In place, and length 0.
    Bytes inPlace = data;
    EXPECT_EQ(Aes_Ctr(inPlace.data(), inPlace.data(), 100, key.data(), 16, nullptr, 0), 1);
    EXPECT_EQ(inPlace, whole);
    EXPECT_EQ(Aes_CtrEncrypt(nullptr, nullptr, 0, key.data(), 16, nullptr, 7), 1);
    EXPECT_EQ(Aes_CtrDecrypt(data.data(), inPlace.data(), -1, key.data(), 16, nullptr, 7), 0);
  });
}

// The random-block mode rebuilt from OpenSSL's block cipher. The random block
// R is recovered from the output (for 16 bytes or more the first output block
// is E(R); below that, the last 16 bytes decrypt to the rest of E(R) and the
// masked data), and every output byte is then rebuilt from R and the data.
Bytes randomIvModel(const Bytes& key, const Bytes& plain, const Bytes& cipher) {
  size_t n = plain.size();
  Bytes r;
  if (n >= 16) {
    r = D(key, Bytes(cipher.begin(), cipher.begin() + 16));
  } else {
    Bytes x = D(key, Bytes(cipher.begin() + n, cipher.begin() + n + 16));
    Bytes b(cipher.begin(), cipher.begin() + n);
    b.insert(b.end(), x.begin(), x.begin() + (16 - n));
    r = D(key, b);
  }
  Bytes out;
  auto mix = [&](const Bytes& a, size_t t, const Bytes& tail, const Bytes& with) {
    Bytes w(a.begin() + t, a.end());
    for (size_t i = 0; i < t; ++i) w.push_back(tail[i] ^ with[i]);
    return E(key, w);
  };
  if (n < 16) {
    Bytes b = E(key, r);
    out.assign(b.begin(), b.begin() + n);
    return concat(out, mix(b, n, plain, r));
  }
  out = E(key, r);
  Bytes a = r;
  size_t at = 0;
  for (;;) {
    Bytes p(plain.begin() + at, plain.begin() + at + 16);
    for (int i = 0; i < 16; ++i) p[i] ^= a[i];
    a = E(key, p);
    at += 16;
    if (n - at >= 16) {
      out = concat(out, a);
      continue;
    }
    size_t t = n - at;
    Bytes tail(plain.begin() + at, plain.end());
    out.insert(out.end(), a.begin(), a.begin() + t);
    return concat(out, mix(a, t, tail, a));
  }
}

TEST(Aes, RandomIvRoundTripsAndMatchesTheModel) {
  onEachPath([&](const char* path) {
    for (size_t keyLength : {7, 16, 24, 32}) {
      Bytes key = randomBytes<Bytes>(keyLength, 31);
      for (size_t n : {0, 1, 5, 15, 16, 17, 21, 31, 32, 33, 47, 48, 100, 1000}) {
        Bytes plain = randomBytes<Bytes>(n, (uint32_t)n), out(n + 32, 0xCC);
        int32_t got = Aes_EncryptRandomIv(plain.data(), (int32_t)n, out.data(), (int32_t)n + 32, key.data(), (int32_t)keyLength);
        ASSERT_EQ(got, (int32_t)n + 16) << path << " n " << n;
        EXPECT_EQ(Bytes(out.begin() + n + 16, out.end()), Bytes(16, 0xCC)) << "only n + 16 bytes written";
        Bytes cipher(out.begin(), out.begin() + got);
        EXPECT_EQ(cipher, randomIvModel(key, plain, cipher)) << path << " n " << n;
        Bytes back(cipher.size(), 0xDD);
        ASSERT_EQ(Aes_DecryptRandomIv(cipher.data(), got, back.data(), got, key.data(), (int32_t)keyLength), (int32_t)n);
        EXPECT_EQ(Bytes(back.begin(), back.begin() + n), plain) << path << " n " << n;
      }
    }
  });
}

TEST(Aes, RandomIvSizesCapacitiesAndFreshRandomBlocks) {
  const Bytes key = randomBytes<Bytes>(16, 41), plain = randomBytes<Bytes>(5, 42);
  Bytes a(64, 0xAA), b(64, 0xBB);
  Bytes empty(32);
  EXPECT_EQ(Aes_EncryptRandomIv(nullptr, 0, empty.data(), 32, key.data(), 16), 16);
  EXPECT_EQ(Aes_EncryptRandomIv(plain.data(), 5, a.data(), 36, key.data(), 16), 0);
  EXPECT_EQ(a, Bytes(64, 0xAA)) << "capacity n + 31: nothing written";
  EXPECT_EQ(Aes_EncryptRandomIv(plain.data(), 5, a.data(), 37, key.data(), 16), 21);
  EXPECT_EQ(Aes_EncryptRandomIv(plain.data(), 5, b.data(), 37, key.data(), 16), 21);
  EXPECT_NE(Bytes(a.begin(), a.begin() + 21), Bytes(b.begin(), b.begin() + 21)) << "a new random block each time";
  Bytes back(21, 0);
  EXPECT_EQ(Aes_DecryptRandomIv(a.data(), 21, back.data(), 20, key.data(), 16), 0);
  EXPECT_EQ(Aes_DecryptRandomIv(a.data(), 21, back.data(), 21, key.data(), 16), 5);
  EXPECT_EQ(Bytes(back.begin(), back.begin() + 5), plain);
  EXPECT_EQ(Aes_DecryptRandomIv(b.data(), 21, back.data(), 21, key.data(), 16), 5);
  EXPECT_EQ(Bytes(back.begin(), back.begin() + 5), plain);
  // Too short to be a ciphertext, negative lengths, sizes past 32 bits: 0, and
  // nothing outside the buffers is touched.
  EXPECT_EQ(Aes_DecryptRandomIv(a.data(), 15, back.data(), 21, key.data(), 16), 0);
  EXPECT_EQ(Aes_DecryptRandomIv(a.data(), -1, back.data(), 21, key.data(), 16), 0);
  EXPECT_EQ(Aes_EncryptRandomIv(plain.data(), -1, a.data(), 64, key.data(), 16), 0);
  EXPECT_EQ(Aes_EncryptRandomIv(plain.data(), INT32_MAX - 10, a.data(), INT32_MAX, key.data(), 16), 0);
  EXPECT_EQ(Aes_EncryptRandomIv(plain.data(), INT32_MAX - 31, a.data(), INT32_MAX, key.data(), 16), 0);
}

// Every mode, run once per path on the same inputs, gives the same bytes.
TEST(Aes, BothPathsGiveTheSameBytes) {
  std::vector<Bytes> results[2];
  int paths = 0;
  const std::string copy = onEachPath([&](const char*) {
    std::vector<Bytes>& r = results[paths++];
    for (size_t keyLength : {3, 16, 20, 32, 33}) {
      Bytes key = randomBytes<Bytes>(keyLength, 51), data = randomBytes<Bytes>(16 * 37, 52), iv = randomBytes<Bytes>(16, 53);
      r.push_back(cbc(true, data, key, iv.data()));
      r.push_back(cbc(false, data, key, iv.data()));
      for (int64_t pos : {-1, 0, 5, 16, 12345})
        for (size_t n : {0, 3, 16, 100, 16 * 37}) r.push_back(ctr(Bytes(data.begin(), data.begin() + n), key, nullptr, pos));
      for (size_t n : {16, 21, 40, 16 * 37}) {
        Bytes back(n, 0);
        int32_t got = Aes_DecryptRandomIv(data.data(), (int32_t)n, back.data(), (int32_t)n, key.data(), (int32_t)keyLength);
        back.resize((size_t)std::max(got, 0));
        r.push_back(back);
      }
    }
  });
  // The copy hands its results back one to a line.
  if (support::inCpuCopy())
    for (const Bytes& r : results[0]) std::printf("RESULT %s\n", toHex(r).c_str());
  if (!copy.empty()) {
    std::vector<Bytes>& r = results[paths++];
    std::istringstream lines(copy);
    for (std::string line; std::getline(lines, line);)
      if (line.rfind("RESULT ", 0) == 0) r.push_back(fromHex(line.substr(7)));
  }
  ASSERT_EQ(paths, 1 + Aes_HasAesNi());
  if (paths == 2) {
    EXPECT_EQ(results[0], results[1]);
  }
}

TEST(Aes, ErrorRecordIsLeftAsItWas) {
  Err_Set(42, u"kept", -1);
  Bytes key(16, 1), data(48, 2), out(80);
  Aes_HasAesNi();
  Aes_CbcEncrypt(data.data(), out.data(), 48, key.data(), 16, nullptr);
  Aes_CbcDecrypt(data.data(), out.data(), 20, key.data(), 16, nullptr);
  Aes_Ctr(data.data(), out.data(), 48, key.data(), 16, nullptr, 3);
  Aes_EncryptRandomIv(data.data(), 48, out.data(), 80, key.data(), 16);
  Aes_DecryptRandomIv(data.data(), 48, out.data(), 10, key.data(), 16);
  EXPECT_EQ(Err_GetCode(), 42);
}

}  // namespace
