#include "imaging_fixture.h"

#include "vessa/core/util.h"
#include "vessa/core/util_internal.h"
#include "vessa/imaging/palette.h"
#include "vessa/imaging/palette_internal.h"

#include <cstring>
#include <random>
#include <vector>

using namespace imgtest;

namespace {

void put24(Bmp& b, int x, int y, uint8_t r, uint8_t g, uint8_t bl) {
  uint8_t* p = b.px(x, y);
  p[0] = bl;
  p[1] = g;
  p[2] = r;
}

std::vector<RGBQUAD_> palette(BITMAP_* b, int count, int x = 0, int y = 0, int w = 0, int h = 0, int tol = 0) {
  std::vector<RGBQUAD_> out(count > 0 ? count : 1, RGBQUAD_{1, 2, 3, 4});
  int n = Bitmap_MakePalette(b, out.data(), count, x, y, w, h, tol);
  EXPECT_GE(n, 0);
  out.resize(n);
  return out;
}

bool same(const RGBQUAD_& q, int r, int g, int b) { return q.red == r && q.green == g && q.blue == b && q.reserved == 0; }

// The palette as the rules state it, step by step and without shortcuts: every
// pass compares every entry with every more frequent one.
std::vector<RGBQUAD_> referencePalette(Bmp& b, int count, int tol) {
  std::vector<uint32_t> counters(1 << 18);
  for (int y = 0; y < b->height; ++y)
    for (int x = 0; x < b->width; ++x) {
      const uint8_t* p = b.px(x, y);
      ++counters[(p[2] >> 2) << 12 | (p[1] >> 2) << 6 | (p[0] >> 2)];
    }
  std::vector<ColorCount> list;
  for (uint32_t k = 0; k < counters.size(); ++k)
    if (counters[k])
      list.push_back({(uint8_t)((k & 63) << 2), (uint8_t)(((k >> 6) & 63) << 2), (uint8_t)((k >> 12) << 2), 0,
                      counters[k]});
  int64_t n = (int64_t)list.size();
  if (n >= 2) Util_QuickSortRange(list.data(), (int32_t)n - 1, sizeof(ColorCount), Bitmap_CompareColorCount);
  for (auto& e : list) e.count = std::min<uint32_t>(e.count, 8421503);
  for (int64_t k = 0; n > count; ++k) {
    int64_t s = (2 + k) * tol, m = n;
    for (int64_t i = m - 1; i >= 0 && n > count; --i) {
      ColorCount& a = list[i];
      if (!a.count) continue;
      int64_t limit = s * (i + 1) / m;
      for (int64_t j = i - 1; j >= 0; --j) {
        ColorCount& c = list[j];
        if (!c.count) continue;
        int dr = a.red - c.red, dg = a.green - c.green, db = a.blue - c.blue;
        if (dr * dr + dg * dg + db * db > limit) continue;
        uint32_t ci = a.count, cj = c.count;
        a.red = (uint8_t)((cj * c.red + ci * a.red) / (ci + cj));
        a.green = (uint8_t)((cj * c.green + ci * a.green) / (ci + cj));
        a.blue = (uint8_t)((cj * c.blue + ci * a.blue) / (ci + cj));
        a.count = std::min<uint32_t>(ci + cj, 8421503);
        c.count = 0;
        --n;
        break;
      }
    }
    if (n != m && m > 1)
      Util_QuickSortRange(list.data(), (int32_t)m - 1, sizeof(ColorCount), Bitmap_CompareColorCount);
  }
  std::vector<RGBQUAD_> out;
  for (int64_t i = 0; i < std::min<int64_t>(n, count); ++i) out.push_back({list[i].blue, list[i].green, list[i].red, 0});
  return out;
}

}  // namespace

TEST(BitmapPalette, CountsOrderByFrequencyWithLowBitsCleared) {
  Bmp b(6, 1, 24);
  put24(b, 0, 0, 255, 0, 0);
  for (int x = 1; x < 4; ++x) put24(b, x, 0, 1, 2, 3);
  put24(b, 4, 0, 0, 0, 255);
  put24(b, 5, 0, 0, 0, 254);  // same 18-bit key as the pixel before
  dirty();
  auto p = palette(&b, 256);
  ASSERT_EQ(p.size(), 3u);
  EXPECT_TRUE(same(p[0], 0, 0, 0));      // 1, 2, 3 three times
  EXPECT_TRUE(same(p[1], 0, 0, 252));    // two pixels
  EXPECT_TRUE(same(p[2], 252, 0, 0));    // one
  EXPECT_EQ(Err_GetCode(), 77);          // the error record is not touched
}

TEST(BitmapPalette, EqualCountsKeepTheSortsOrder) {
  // Seven colours of one pixel each: their order is the one the shared sort
  // gives the key-ordered list, which the GIF writer relies on too.
  Bmp b(7, 1, 24);
  ColorCount list[7];
  for (int x = 0; x < 7; ++x) {
    put24(b, x, 0, (uint8_t)(x * 36), (uint8_t)(200 - x * 20), 8);
    list[x] = {8, (uint8_t)(200 - x * 20), (uint8_t)(x * 36), 0, 1};
  }
  std::sort(list, list + 7, [](const ColorCount& a, const ColorCount& c) {
    auto key = [](const ColorCount& e) { return (e.red >> 2) << 12 | (e.green >> 2) << 6 | (e.blue >> 2); };
    return key(a) < key(c);
  });
  Util_QuickSortRange(list, 6, sizeof(ColorCount), Bitmap_CompareColorCount);
  auto p = palette(&b, 16);
  ASSERT_EQ(p.size(), 7u);
  for (int i = 0; i < 7; ++i) EXPECT_TRUE(same(p[i], list[i].red, list[i].green, list[i].blue)) << i;
}

TEST(BitmapPalette, MergesIntoCountWeightedMeans) {
  // Squared distance 16 with tolerance 8: the first pass has s = 16 and entry
  // 1's limit is 16 x 2 / 2, so they merge at once: (3 x 100 + 1 x 104) / 4.
  Bmp b(4, 1, 24);
  for (int x = 0; x < 3; ++x) put24(b, x, 0, 100, 40, 40);
  put24(b, 3, 0, 104, 40, 40);
  auto p = palette(&b, 1, 0, 0, 0, 0, 8);
  ASSERT_EQ(p.size(), 1u);
  EXPECT_TRUE(same(p[0], 101, 40, 40));

  // Three hundred colours with distinct keys come down to exactly 256 entries,
  // the ones the plain rules give.
  Bmp many(300, 2, 24);
  for (int x = 0; x < 300; ++x) {
    put24(many, x, 0, (uint8_t)(x * 4), (uint8_t)(x * 28), (uint8_t)(x % 7 * 36));
    put24(many, x, 1, (uint8_t)(x * 4), (uint8_t)(x * 28), (uint8_t)(x % 7 * 36));
  }
  for (int x = 0; x < 40; ++x) put24(many, x, 1, 0, 0, 0);
  auto got = palette(&many, 256);
  auto want = referencePalette(many, 256, 128);
  ASSERT_EQ(got.size(), 256u);
  ASSERT_EQ(want.size(), 256u);
  EXPECT_EQ(std::memcmp(got.data(), want.data(), 256 * 4), 0);
}

TEST(BitmapPalette, MatchesThePlainRulesOnRandomPictures) {
  std::mt19937 rng(7);
  struct Case {
    int w, h, spread, count, tol;
  } cases[] = {
      {36, 32, 256, 256, 1},  {48, 40, 256, 16, 8},  {32, 30, 256, 1, 1},    {64, 32, 64, 256, 128},
      {64, 64, 32, 255, 1},   {30, 30, 256, 2, 255}, {50, 50, 256, 100, 37}, {80, 60, 256, 256, 0},
  };
  for (const Case& c : cases) {
    Bmp b(c.w, c.h, 24);
    // Clusters around a few centres, so that merges have near and far partners.
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) {
        int centre = (int)(rng() % 5) * 50;
        auto ch = [&] { return (uint8_t)std::clamp(centre + (int)(rng() % c.spread) - c.spread / 2, 0, 255); };
        put24(b, x, y, ch(), ch(), ch());
      }
    auto got = palette(&b, c.count, 0, 0, 0, 0, c.tol);
    auto want = referencePalette(b, c.count, c.tol < 1 ? 128 : c.tol);
    ASSERT_EQ(got.size(), want.size()) << c.w << "x" << c.h << " count " << c.count << " tol " << c.tol;
    EXPECT_EQ(std::memcmp(got.data(), want.data(), 4 * got.size()), 0)
        << c.w << "x" << c.h << " count " << c.count << " tol " << c.tol;
  }
}

TEST(BitmapPalette, ToleranceLimits) {
  std::mt19937 rng(3);
  Bmp b(40, 20, 24);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 40; ++x) put24(b, x, y, (uint8_t)rng(), (uint8_t)rng(), (uint8_t)rng());
  struct Case {
    int given, actsAs;
  } cases[] = {{0, 128}, {-5, 128}, {1000, 255}, {256, 255}};
  for (const Case& c : cases) {
    auto a = palette(&b, 20, 0, 0, 0, 0, c.given);
    auto e = palette(&b, 20, 0, 0, 0, 0, c.actsAs);
    ASSERT_EQ(a.size(), e.size());
    EXPECT_EQ(std::memcmp(a.data(), e.data(), 4 * a.size()), 0) << c.given;
  }
  auto one = palette(&b, 20, 0, 0, 0, 0, 1), wide = palette(&b, 20, 0, 0, 0, 0, 255);
  EXPECT_NE(std::memcmp(one.data(), wide.data(), 4 * 20), 0);
}

TEST(BitmapPalette, DepthsAndRegions) {
  // 1 bpp: the two table entries whatever the pixels; for one entry black and
  // white merge once the step passes their squared distance 195075.
  Bmp mono(9, 3, 1);
  auto two = palette(&mono, 8);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_TRUE((same(two[0], 0, 0, 0) && same(two[1], 255, 255, 255)) ||
              (same(two[1], 0, 0, 0) && same(two[0], 255, 255, 255)));
  auto grey = palette(&mono, 1, 0, 0, 0, 0, 1);
  ASSERT_EQ(grey.size(), 1u);
  EXPECT_TRUE(same(grey[0], 127, 127, 127));

  // 16 bpp: white lists as 248.
  Bmp w16(2, 2, 16);
  Bitmap_FillRect(&w16, 0xFFFFFF, nullptr);
  auto p16 = palette(&w16, 4);
  ASSERT_EQ(p16.size(), 1u);
  EXPECT_TRUE(same(p16[0], 248, 248, 248));

  // 32 bpp ignores alpha.
  Bmp w32(2, 1, 32);
  w32.px(0, 0)[2] = 200;
  w32.px(0, 0)[3] = 9;
  w32.px(1, 0)[2] = 200;
  auto p32 = palette(&w32, 4);
  ASSERT_EQ(p32.size(), 1u);
  EXPECT_TRUE(same(p32[0], 200, 0, 0));

  // 4 bpp from an odd x: the region's first pixel is a low nibble. Two table
  // entries of one colour stay two entries.
  Bmp p4(5, 2, 4);
  RGBQUAD_ t[16] = {};
  t[1] = {10, 20, 30, 0};
  t[2] = {10, 20, 30, 0};
  t[3] = {0, 0, 99, 0};
  Bitmap_SetColorTable(&p4, t, 0, 16);
  uint8_t* top = Bitmap_ScanLine(&p4, 0);
  top[0] = 0x31;  // x0 = 3, x1 = 1
  top[1] = 0x22;  // x2 = 2, x3 = 2
  top[2] = 0x30;  // x4 = 3
  auto region = palette(&p4, 16, 1, 0, 4, 1);
  ASSERT_EQ(region.size(), 3u);
  EXPECT_TRUE(same(region[0], 30, 20, 10));  // index 2, twice
  // Indices 1 and 3 once each, in the sort's order of equal counts.
  EXPECT_TRUE((same(region[1], 30, 20, 10) && same(region[2], 99, 0, 0)) ||
              (same(region[2], 30, 20, 10) && same(region[1], 99, 0, 0)));

  // 8 bpp: counted per index, rows from the top.
  Bmp p8(3, 3, 8);
  Bitmap_ScanLine(&p8, 2)[1] = 7;
  RGBQUAD_ e7;
  Bitmap_GetColorTable(&p8, &e7, 7, 1);
  auto bottom = palette(&p8, 4, 1, 2, 1, 1);
  ASSERT_EQ(bottom.size(), 1u);
  EXPECT_TRUE(same(bottom[0], e7.red, e7.green, e7.blue));

  struct Region {
    const char* what;
    int x, y, w, h;
    size_t expected;
  } regions[] = {
      {"right of the bitmap", 3, 0, 0, 0, 0},
      {"below the bitmap", 0, 3, 5, 5, 0},
      {"width 0 is to the edge from x", 1, 0, 0, 1, 2},
      {"negative origin keeps the extent", -5, -5, 6, 6, 2},
      {"overhanging", 2, 2, 100, 100, 1},
  };
  Bmp rgb(3, 3, 24);
  put24(rgb, 1, 0, 9, 9, 9);
  for (const Region& r : regions) EXPECT_EQ(palette(&rgb, 8, r.x, r.y, r.w, r.h).size(), r.expected) << r.what;
}

TEST(BitmapPalette, RefusesWhatItCannotServe) {
  // A count below 1 would merge for ever; a device-dependent or empty bitmap
  // has no pixel memory to read.
  Bmp rgb(4, 4, 24), ddb(BitmapKindDdb), empty;
  Bitmap_CreateDdb(&ddb, 4, 4);
  RGBQUAD_ out[4];
  EXPECT_EQ(Bitmap_MakePalette(&rgb, out, 0, 0, 0, 0, 0, 0), 0);
  EXPECT_EQ(Bitmap_MakePalette(&rgb, out, -3, 0, 0, 0, 0, 0), 0);
  EXPECT_EQ(Bitmap_MakePalette(&ddb, out, 4, 0, 0, 0, 0, 0), 0);
  EXPECT_EQ(Bitmap_MakePalette(&empty, out, 4, 0, 0, 0, 0, 0), 0);
  EXPECT_EQ(Bitmap_MakePalette(&rgb, out, 4, 0, 0, 0, 0, 0), 1);
}
