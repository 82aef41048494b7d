// The raw pixel policies every depth loop of the platform and the library is
// built on, and the library's colour view over them: each write lands in its
// own bits and leaves its neighbours alone, keeps only the bits the depth
// stores, and reads back; the view widens 5-5-5 and adds opaque alpha.
#include "platform/pixels.h"

#include "vessa/imaging/pixel_formats_internal.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using platform::pixels::Raw;
using platform::pixels::withDepth;

struct RawCase {
  int bpp;
  int64_t x;
  uint32_t written;
  uint32_t stored;  // what reads back
  std::vector<uint8_t> bytes;  // the row after the write, from 0-filled
};

TEST(RawPixels, WritesLandInTheirBitsKeepOnlyStoredBitsAndReadBack) {
  const RawCase cases[] = {
      {1, 0, 1, 1, {0x80, 0, 0, 0, 0, 0, 0, 0}},
      {1, 9, 1, 1, {0, 0x40, 0, 0, 0, 0, 0, 0}},
      {1, 7, 2, 0, {0, 0, 0, 0, 0, 0, 0, 0}},  // only the low bit is stored
      {1, 7, 3, 1, {0x01, 0, 0, 0, 0, 0, 0, 0}},
      {4, 0, 0xA, 0xA, {0xA0, 0, 0, 0, 0, 0, 0, 0}},
      {4, 3, 0x1F, 0xF, {0, 0x0F, 0, 0, 0, 0, 0, 0}},
      {8, 2, 0x1AB, 0xAB, {0, 0, 0xAB, 0, 0, 0, 0, 0}},
      {16, 1, 0xFFFF, 0x7FFF, {0, 0, 0xFF, 0x7F, 0, 0, 0, 0}},  // the top bit is not stored
      {16, 0, 0x1234, 0x1234, {0x34, 0x12, 0, 0, 0, 0, 0, 0}},
      {24, 1, 0xAA112233, 0x112233, {0, 0, 0, 0x33, 0x22, 0x11, 0, 0}},
      {32, 1, 0x80112233, 0x80112233, {0, 0, 0, 0, 0x33, 0x22, 0x11, 0x80}},
  };
  for (const RawCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bpp << " bpp, x " << c.x << ", " << std::hex << c.written);
    std::vector<uint8_t> row(8, 0);
    uint32_t got = 0;
    ASSERT_TRUE(withDepth(c.bpp, [&]<int B>() {
      Raw<B>::set(row.data(), c.x, c.written);
      got = Raw<B>::get(row.data(), c.x);
    }));
    EXPECT_EQ(got, c.stored);
    EXPECT_EQ(row, c.bytes);
    EXPECT_EQ(c.stored & platform::pixels::maskOf(c.bpp), c.stored);
    // Over a row of set bits, clearing the pixel clears exactly its own bits.
    std::vector<uint8_t> own(8, 0), full(8, 0xFF);
    withDepth(c.bpp, [&]<int B>() {
      Raw<B>::set(own.data(), c.x, Raw<B>::kMask);
      Raw<B>::set(full.data(), c.x, 0);
    });
    if (c.bpp == 16) own[2 * c.x + 1] = 0xFF;  // the unstored top bit is written as 0 too
    for (size_t i = 0; i < 8; ++i) EXPECT_EQ(full[i], (uint8_t)~own[i]) << "byte " << i;
  }
  EXPECT_FALSE(withDepth(2, []<int>() {}));
  EXPECT_FALSE(withDepth(0, []<int>() {}));
}

TEST(RawPixels, FiveFiveFiveWidensByEightAndNarrowsByThree) {
  EXPECT_EQ(platform::pixels::expand555(0x7FFF), 0xF8F8F8u);
  EXPECT_EQ(platform::pixels::expand555(0x7C00 | 0x03E0 | 0x001F), 0xF8F8F8u);
  EXPECT_EQ(platform::pixels::expand555(0x0401), 0x080008u);
  EXPECT_EQ(platform::pixels::pack555(0xFFF80F0F), 0x7C21u);
  for (uint32_t v = 0; v < 0x8000; ++v) ASSERT_EQ(platform::pixels::pack555(platform::pixels::expand555(v)), v);
}

// Where the library's view differs from the raw value, on purpose.
TEST(ColourView, IndicesAndColoursOverTheRawPolicies) {
  uint8_t row[8] = {};
  // Any index but 0 sets a 1-bit pixel (the raw policy keeps the low bit).
  vessa::imaging::Px<1>::set(row, 3, 2);
  EXPECT_EQ(row[0], 0x10);
  EXPECT_EQ(vessa::imaging::Px<1>::get(row, 3), 1u);
  vessa::imaging::Px<1>::set(row, 3, 0);
  EXPECT_EQ(row[0], 0);

  // 16 bpp reads as an opaque widened colour and writes a colour packed.
  vessa::imaging::Px<16>::set(row, 1, 0x00FF8040);
  EXPECT_EQ(Raw<16>::get(row, 1), (0x1Fu << 10) | (0x10u << 5) | 0x08u);
  EXPECT_EQ(vessa::imaging::Px<16>::get(row, 1), 0xFFF88040u);

  std::memset(row, 0, sizeof row);
  vessa::imaging::Px<24>::set(row, 1, 0x12345678);
  EXPECT_EQ(row[6], 0);  // no fourth byte written
  EXPECT_EQ(vessa::imaging::Px<24>::get(row, 1), 0xFF345678u);
  vessa::imaging::Px<32>::set(row, 0, 0x12345678);
  EXPECT_EQ(vessa::imaging::Px<32>::get(row, 0), 0x12345678u);
}

TEST(ImageBytes, ProductsPastTheLimitOrSixtyFourBitsAreRefused) {
  struct {
    int64_t stride, rows, limit;
    bool ok;
    int64_t bytes;
  } cases[] = {
      {4, 3, 12, true, 12},
      {4, 3, 11, false, 0},
      {0, 5, 0, true, 0},
      {-4, 3, 100, false, 0},
      {4, -1, 100, false, 0},
      {INT64_MAX / 2 + 1, 2, INT64_MAX, false, 0},
      {(int64_t)1 << 32, (int64_t)1 << 31, INT64_MAX, false, 0},
      {(int64_t)1 << 31, (int64_t)1 << 31, INT64_MAX, true, (int64_t)1 << 62},
  };
  for (const auto& c : cases) {
    int64_t bytes = -7;
    EXPECT_EQ(platform::pixels::imageBytes(c.stride, c.rows, c.limit, bytes), c.ok) << c.stride << " x " << c.rows;
    if (c.ok) EXPECT_EQ(bytes, c.bytes);
    else EXPECT_EQ(bytes, -7);  // untouched on refusal
  }
}

}  // namespace
