// CRC-32: the standard check value, zlib's crc32 as the independent peer, the
// table and folding forms against each other at every length and alignment,
// accumulation in pieces, and the stream forms.
#include "vessa/net/crypto/crc32.h"
#include "vessa/net/crypto/crc32_internal.h"

#include "vessa/core/error.h"

#include "stream_source.h"
#include "vessa/net/random_bytes.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

namespace {

uint32_t zlibCrc(const std::string& s, size_t at = 0, size_t n = std::string::npos) {
  n = std::min(n, s.size() - at);
  return (uint32_t)crc32(0, (const Bytef*)s.data() + at, (uInt)n);
}


TEST(Crc32, CheckValueAndEmptyInput) {
  EXPECT_EQ(Crc32_Compute("123456789", 9), 0xCBF43926u);
  EXPECT_EQ(Crc32_Compute("123456789", 0), 0u);
  EXPECT_EQ(Crc32_Compute("123456789", -5), 0u);
  CRC32_ c{123};
  Crc32_Init(&c);
  EXPECT_EQ(c.state, 0xFFFFFFFFu);
  c.state = 7;
  Crc32_Init2(&c);
  EXPECT_EQ(c.state, 0xFFFFFFFFu);
  EXPECT_EQ(Crc32_Final(&c), 0u);
  EXPECT_EQ(Crc32_Update(&c, "abc", 0), 0xFFFFFFFFu);
  EXPECT_EQ(Crc32_Update(&c, "abc", -1), 0xFFFFFFFFu);
}

TEST(Crc32, AgreesWithZlibOnRandomBuffers) {
  const std::string data = randomBytes((1 << 20) + 77, 1);
  for (size_t n : {1, 7, 8, 9, 15, 16, 63, 64, 65, 255, 256, 257, 1000, 4096, 65537, (1 << 20) + 77}) {
    for (size_t at : {0, 1, 3, 13}) {
      if (at + n > data.size()) continue;
      ASSERT_EQ(Crc32_Compute(data.data() + at, (int32_t)n), zlibCrc(data, at, n)) << "length " << n << " at " << at;
    }
  }
}

// The folding form (where the processor has it) must give the table form's
// register for every length and alignment around its thresholds, from any state.
TEST(Crc32, FastFormEqualsTableFormAtEveryLengthAndAlignment) {
  const std::string data = randomBytes(1200, 2);
  const uint8_t* p = (const uint8_t*)data.data();
  for (uint32_t state : {0xFFFFFFFFu, 0u, 0x12345678u}) {
    for (size_t at = 0; at < 16; ++at)
      for (size_t n = 0; at + n <= 1100; ++n)
        ASSERT_EQ(Crc32_FastUpdate(state, p + at, n), Crc32_TableUpdate(state, p + at, n)) << "at " << at << " length " << n;
  }
  if (Crc32_HasClmul()) {
    for (size_t n = 64; n <= 1024; n += 16)
      for (size_t at : {0, 1, 8, 15})
        ASSERT_EQ(Crc32_ClmulUpdate(0x89ABCDEFu, p + at, n), Crc32_TableUpdate(0x89ABCDEFu, p + at, n)) << n;
  }
  if (Crc32_HasClmul512()) {
    const std::string big = randomBytes(3000, 5);
    const uint8_t* q = (const uint8_t*)big.data();
    for (size_t n = 256; n <= 2800; n += 16)
      for (size_t at : {0, 1, 8, 63})
        ASSERT_EQ(Crc32_Clmul512Update(0x89ABCDEFu, q + at, n), Crc32_TableUpdate(0x89ABCDEFu, q + at, n)) << n;
  }
}

TEST(Crc32, AccumulationInPiecesEqualsOneShot) {
  const std::string data = randomBytes(700, 3);
  CRC32_ c;
  Crc32_Init(&c);
  Crc32_Update(&c, data.data(), 3);
  Crc32_Update(&c, data.data() + 3, 10);
  uint32_t state = Crc32_Update(&c, data.data() + 13, 1);
  EXPECT_EQ(state, c.state);
  EXPECT_EQ(Crc32_Final(&c), Crc32_Compute(data.data(), 14));
  EXPECT_EQ(Crc32_Final(&c), Crc32_Compute(data.data(), 14));  // Final leaves the record as it was
  for (size_t split = 0; split <= data.size(); ++split) {
    Crc32_Init(&c);
    Crc32_Update(&c, data.data(), (int32_t)split);
    Crc32_Update(&c, data.data() + split, (int32_t)(data.size() - split));
    ASSERT_EQ(Crc32_Final(&c), zlibCrc(data)) << split;
  }
}

TEST(Crc32Stream, LengthsPositionsAndShortReads) {
  const std::string data = randomBytes(10000, 4);
  {
    // -1: the whole stream from its start, wherever it stood.
    BufSource s(data, 5000);
    EXPECT_EQ(Crc32_ComputeStream(s.get(), -1), zlibCrc(data));
    EXPECT_EQ(s.position(), 10000);
  }
  {
    // A length counts from the current position; the end of the stream ends it early.
    BufSource s(data, 9960);
    EXPECT_EQ(Crc32_ComputeStream(s.get(), 100), zlibCrc(data, 9960, 40));
  }
  {
    BufSource s(data, 100);
    EXPECT_EQ(Crc32_ComputeStream(s.get(), 5000), zlibCrc(data, 100, 5000));
    EXPECT_EQ(s.position(), 5100);
  }
  {
    BufSource s(data, 10000);
    EXPECT_EQ(Crc32_ComputeStream(s.get(), 10), 0u);  // nothing read
  }
  {
    TrickleSource t(data, 7);
    EXPECT_EQ(Crc32_ComputeStream(&t.stream, -1), zlibCrc(data));
  }
  {
    // The record form goes on from what was added before.
    BufSource s(data, 0);
    CRC32_ c;
    Crc32_Init(&c);
    Crc32_Update(&c, "head", 4);
    uint32_t state = Crc32_UpdateStream(&c, s.get(), 6000);
    EXPECT_EQ(state, c.state);
    EXPECT_EQ(Crc32_Final(&c), (uint32_t)crc32(crc32(0, (const Bytef*)"head", 4), (const Bytef*)data.data(), 6000));
  }
}

TEST(Crc32, ErrorRecordIsLeftAsItWas) {
  Err_Set(42, u"kept", -1);
  CRC32_ c;
  Crc32_Init(&c);
  Crc32_Update(&c, "x", 1);
  Crc32_Final(&c);
  Crc32_Compute("x", 1);
  BufSource s("abc");
  Crc32_ComputeStream(s.get(), -1);
  EXPECT_EQ(Err_GetCode(), 42);
}

}  // namespace
