// The table and word scrambles: their own inverse, addressed by stream position
// so that a stream scrambled piecewise equals the stream scrambled at once, and
// the word keystream against a direct model of its formula.
#include "vessa/net/crypto/scramble.h"
#include "vessa/net/crypto/scramble_internal.h"

#include "vessa/core/error.h"

#include "vessa/net/random_bytes.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using InPlace = void (*)(void*, uint32_t, uint32_t);
using Copy = void (*)(const void*, void*, uint32_t, uint32_t);

Bytes table() {
  Bytes t(SCRAMBLE_TABLE_SIZE, 0);
  Scramble_TableXor(t.data(), (uint32_t)t.size(), 0);
  return t;
}

uint32_t word(uint32_t n) { return n * 1103515245u + 0x5A3C71E9u; }

struct Scramble {
  const char* name;
  InPlace inPlace[2];  // encrypt, decrypt names
  Copy copy[2];
};
const Scramble kScrambles[] = {
    {"table", {Scramble_TableEncrypt, Scramble_TableDecrypt}, {Scramble_TableEncryptCopy, Scramble_TableDecryptCopy}},
    {"word", {Scramble_WordEncrypt, Scramble_WordDecrypt}, {Scramble_WordEncryptCopy, Scramble_WordDecryptCopy}},
};

// The key table is part of the wire format between a client and a server of
// this library: it must never change.
TEST(ScrambleTable, KeyTableIsFixed) {
  Bytes t = table();
  uint32_t h = 2166136261u;  // FNV-1a over the 1,024 bytes
  for (uint8_t b : t) h = (h ^ b) * 16777619u;
  EXPECT_EQ(t[0], 0xAF);
  EXPECT_EQ(t[1023], 0xEC);
  EXPECT_EQ(h, 0x2220D7DAu);
}

TEST(ScrambleTable, ByteIsXoredWithTheTableAtItsStreamOffset) {
  const Bytes t = table(), data = randomBytes<Bytes>(3000, 1);
  for (uint32_t position : {0u, 1u, 15u, 16u, 20u, 1020u, 1023u, 1044u, 0xFFFFFC01u, 0xFFFFFFF9u}) {
    for (uint32_t length : {0u, 1u, 8u, 15u, 16u, 17u, 33u, 1040u, 3000u}) {
      Bytes got(data.begin(), data.begin() + length);
      Scramble_TableXor(got.data(), length, position);
      for (uint32_t i = 0; i < length; ++i)
        ASSERT_EQ(got[i], data[i] ^ t[(position + i) % 1024]) << "position " << position << " length " << length << " byte " << i;
    }
  }
  // 1020 with 8 bytes runs over the table's end; 1044 is 20 again.
  Bytes a(8, 0), b(8, 0), c(8, 0);
  Scramble_TableXor(a.data(), 8, 1020);
  EXPECT_EQ(a, Bytes({t[1020], t[1021], t[1022], t[1023], t[0], t[1], t[2], t[3]}));
  Scramble_TableXor(b.data(), 8, 1044);
  Scramble_TableXor(c.data(), 8, 20);
  EXPECT_EQ(b, c);
}

TEST(ScrambleWord, KeystreamIsTheWordFormulaLowByteFirst) {
  const Bytes data = randomBytes<Bytes>(200, 2);
  for (uint32_t position : {0u, 1u, 2u, 3u, 4u, 6u, 1001u, 0x7FFFFFFFu}) {
    for (uint32_t length : {0u, 1u, 2u, 3u, 4u, 5u, 7u, 64u, 199u}) {
      Bytes got(data.begin(), data.begin() + length);
      Scramble_WordXor(got.data(), length, position);
      for (uint32_t i = 0; i < length; ++i) {
        uint32_t p = position + i;
        ASSERT_EQ(got[i], data[i] ^ (uint8_t)(word(p >> 2) >> (8 * (p & 3))))
            << "position " << position << " length " << length << " byte " << i;
      }
    }
  }
  uint8_t one = 0x5C;
  Scramble_WordXor(&one, 1, 6);
  EXPECT_EQ(one, 0x5C ^ (uint8_t)(word(1) >> 16));
}

TEST(Scramble, EachNameIsItsOwnInverseAndCopyEqualsInPlace) {
  const Bytes data = randomBytes<Bytes>(1000, 3);
  for (const Scramble& s : kScrambles) {
    for (uint32_t position : {0u, 3u, 1021u}) {
      Bytes enc = data;
      s.inPlace[0](enc.data(), (uint32_t)enc.size(), position);
      EXPECT_NE(enc, data) << s.name;
      Bytes copied(data.size());
      s.copy[0](data.data(), copied.data(), (uint32_t)data.size(), position);
      EXPECT_EQ(copied, enc) << s.name;
      // Decrypt by the other name, also with the destination being the source.
      Bytes dec = enc;
      s.inPlace[1](dec.data(), (uint32_t)dec.size(), position);
      EXPECT_EQ(dec, data) << s.name;
      s.copy[1](enc.data(), enc.data(), (uint32_t)enc.size(), position);
      EXPECT_EQ(enc, data) << s.name;
    }
  }
}

TEST(Scramble, PiecesAtTheirPositionsEqualTheWholeRange) {
  const Bytes data = randomBytes<Bytes>(100, 4);
  for (const Scramble& s : kScrambles) {
    for (uint32_t base : {0u, 5u, 1000u}) {
      Bytes whole = data;
      s.inPlace[0](whole.data(), 100, base);
      for (uint32_t split = 0; split <= 100; ++split) {
        Bytes parts = data;
        s.inPlace[0](parts.data(), split, base);
        s.copy[0](parts.data() + split, parts.data() + split, 100 - split, base + split);
        ASSERT_EQ(parts, whole) << s.name << " base " << base << " split " << split;
      }
    }
  }
}

// Neither form needs aligned buffers; every offset inside a larger block works.
TEST(Scramble, UnalignedBuffersAndZeroLength) {
  const Bytes data = randomBytes<Bytes>(300, 6);
  for (const Scramble& s : kScrambles) {
    Bytes ref = data;
    s.inPlace[0](ref.data(), 300, 77);
    for (size_t off = 1; off < 8; ++off) {
      Bytes src(data.size() + off), dst(data.size() + off + 3);
      std::copy(data.begin(), data.end(), src.begin() + off);
      s.copy[0](src.data() + off, dst.data() + 3, 300, 77);
      ASSERT_TRUE(std::equal(ref.begin(), ref.end(), dst.begin() + 3)) << s.name << " offset " << off;
    }
    Bytes same = data;
    s.inPlace[0](same.data(), 0, 12);
    s.copy[0](data.data(), same.data(), 0, 12);
    EXPECT_EQ(same, data);
  }
  Err_Set(77, u"kept", -1);
  Bytes b = data;
  Scramble_TableEncrypt(b.data(), 10, 0);
  Scramble_WordEncryptCopy(data.data(), b.data(), 10, 0);
  EXPECT_EQ(Err_GetCode(), 77);
}

}  // namespace
