// MD5: RFC 1321's test suite, OpenSSL's MD5 as the independent peer, feeding in
// pieces at every split, the record's fields, and the stream forms.
#include "vessa/net/crypto/md5.h"

#include "vessa/core/error.h"

#include "stream_source.h"
#include "vessa/net/random_bytes.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <string>

namespace {

std::string hex(const uint8_t* d) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (int i = 0; i < 16; ++i) s += {digits[d[i] >> 4], digits[d[i] & 15]};
  return s;
}

std::string ours(const std::string& s) {
  uint8_t d[16];
  EXPECT_EQ(Md5_Compute(s.data(), (int32_t)s.size(), d), 16);
  return hex(d);
}

std::string peer(const std::string& s) {
  uint8_t d[16];
  unsigned int n = 0;
  EXPECT_EQ(EVP_Digest(s.data(), s.size(), d, &n, EVP_md5(), nullptr), 1);
  return hex(d);
}

std::string final(MD5_* m) {
  uint8_t d[16];
  EXPECT_EQ(Md5_Final(m, d), 16);
  return hex(d);
}

TEST(Md5, Rfc1321Suite) {
  struct Case {
    const char* message;
    const char* digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ours(c.message), c.digest) << '"' << c.message << '"';
    uint8_t d[16];
    EXPECT_EQ(Md5_Compute2(c.message, (int32_t)std::strlen(c.message), d), 16);
    EXPECT_EQ(hex(d), c.digest);
  }
}

TEST(Md5, AgreesWithOpenSslAtEveryLengthAroundTheBlock) {
  const std::string data = randomBytes((1 << 20) + 3, 1);
  for (size_t n = 0; n <= 300; ++n) ASSERT_EQ(ours(data.substr(0, n)), peer(data.substr(0, n))) << n;
  EXPECT_EQ(ours(data), peer(data));
  // Unaligned data goes through the same block path.
  EXPECT_EQ(ours(data.substr(1, 4099)), peer(data.substr(1, 4099)));
}

TEST(Md5, FeedingInPiecesEqualsOneShotAndCountsBits) {
  const std::string data = randomBytes(300, 2);
  MD5_ m;
  Md5_Init(&m);
  Md5_Update(&m, data.data(), 1);
  Md5_Update(&m, data.data() + 1, 63);
  Md5_Update(&m, data.data() + 64, 64);
  EXPECT_EQ(m.bitCount[0], 128u * 8);
  EXPECT_EQ(m.bitCount[1], 0u);
  EXPECT_EQ(final(&m), ours(data.substr(0, 128)));
  for (size_t a = 0; a <= data.size(); a += 7)
    for (size_t b = a; b <= data.size(); b += 29) {
      Md5_Init(&m);
      Md5_Update(&m, data.data(), (int32_t)a);
      Md5_Update(&m, data.data() + a, 0);  // adds nothing
      Md5_Update(&m, data.data() + a, (int32_t)(b - a));
      Md5_Update(&m, data.data() + b, (int32_t)(data.size() - b));
      ASSERT_EQ(final(&m), peer(data)) << a << " " << b;
    }
}

TEST(Md5, InitStateAndNegativeLengths) {
  MD5_ m;
  std::memset(&m, 0xAB, sizeof m);
  Md5_Init(&m);
  EXPECT_EQ(m.bitCount[0], 0u);
  EXPECT_EQ(m.bitCount[1], 0u);
  EXPECT_EQ(m.state[0], 0x67452301u);
  EXPECT_EQ(m.state[1], 0xEFCDAB89u);
  EXPECT_EQ(m.state[2], 0x98BADCFEu);
  EXPECT_EQ(m.state[3], 0x10325476u);
  Md5_Update(&m, "abc", -3);
  EXPECT_EQ(final(&m), "d41d8cd98f00b204e9800998ecf8427e");
  uint8_t d[16];
  EXPECT_EQ(Md5_Compute("abc", -1, d), 16);
}

TEST(Md5Stream, WholeStreamPartsAndShortReads) {
  const std::string data = randomBytes(9000, 3);
  {
    BufSource s(data, 4321);
    MD5_ m;
    Md5_Init(&m);
    Md5_UpdateStream(&m, s.get(), -1);
    EXPECT_EQ(final(&m), peer(data));
  }
  {
    BufSource s(data, 100);
    MD5_ m;
    Md5_Init(&m);
    Md5_UpdateStream(&m, s.get(), 5000);
    Md5_UpdateStream(&m, s.get(), 100000);  // only what is left
    EXPECT_EQ(final(&m), peer(data.substr(100)));
  }
  {
    TrickleSource t(data, 13);
    MD5_ m;
    Md5_Init(&m);
    Md5_UpdateStream(&m, &t.stream, -1);
    EXPECT_EQ(final(&m), peer(data));
  }
}

TEST(Md5, ErrorRecordIsLeftAsItWas) {
  Err_Set(42, u"kept", -1);
  uint8_t d[16];
  Md5_Compute("x", 1, d);
  BufSource s("abc");
  MD5_ m;
  Md5_Init(&m);
  Md5_UpdateStream(&m, s.get(), -1);
  Md5_Final(&m, d);
  EXPECT_EQ(Err_GetCode(), 42);
}

}  // namespace
