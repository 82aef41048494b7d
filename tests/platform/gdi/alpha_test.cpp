#include "gdi_fixture.h"

#include <algorithm>

using namespace gditest;

namespace {

BLENDFUNCTION blend(BYTE alpha, BYTE format) { return BLENDFUNCTION{AC_SRC_OVER, 0, alpha, format}; }

TEST(GdiAlphaBlend, ConstantAndPerPixelAlpha) {
  Surface src(1, 1, 32), dst(1, 1, 32);
  struct Case {
    uint32_t s, d;
    BYTE alpha, format;
    uint32_t expect;
  } cases[] = {
      // Constant: D = (S*a + D*(255-a)) / 255, rounded.
      {0x00FF0000, 0x000000FF, 255, 0, 0x00FF0000},
      {0x00FF0000, 0x000000FF, 0, 0, 0x000000FF},
      {0x00C86400, 0x00000000, 128, 0, 0x00643200},
      // Premultiplied per-pixel: D = S' + D*(255 - S'.A)/255.
      {0x80400000, 0x000000FF, 255, AC_SRC_ALPHA, 0x8040007F},
      {0xFF102030, 0x00FFFFFF, 255, AC_SRC_ALPHA, 0xFF102030},
      {0x00000000, 0x00ABCDEF, 255, AC_SRC_ALPHA, 0x00ABCDEF},
      // Both: S' = S*a/255 first.
      {0xFF804020, 0x00000000, 128, AC_SRC_ALPHA, 0x80402010},
  };
  for (const Case& c : cases) {
    src.set(0, 0, c.s);
    dst.set(0, 0, c.d);
    EXPECT_TRUE(AlphaBlend(dst.dc, 0, 0, 1, 1, src.dc, 0, 0, 1, 1, blend(c.alpha, c.format)));
    EXPECT_EQ(dst.get(0, 0), c.expect) << std::hex << c.s << " " << c.d << " " << (int)c.alpha;
  }
}

TEST(GdiAlphaBlend, RefusesBadArgumentsWithInvalidParameter) {
  Surface src(4, 4, 32), dst(4, 4, 32);
  struct Case {
    const char* what;
    int x, y, w, h;
    int sx, sy, sw, sh;
    BLENDFUNCTION fn;
    HDC srcDc;
  } cases[] = {
      {"op", 0, 0, 1, 1, 0, 0, 1, 1, {1, 0, 255, 0}, src.dc},
      {"flags", 0, 0, 1, 1, 0, 0, 1, 1, {0, 1, 255, 0}, src.dc},
      {"format", 0, 0, 1, 1, 0, 0, 1, 1, {0, 0, 255, 2}, src.dc},
      {"negative width", 0, 0, -1, 1, 0, 0, 1, 1, blend(255, 0), src.dc},
      {"negative source", 0, 0, 1, 1, 0, 0, 1, -1, blend(255, 0), src.dc},
      {"source left of surface", 0, 0, 1, 1, -1, 0, 1, 1, blend(255, 0), src.dc},
      {"source past surface", 0, 0, 1, 1, 3, 0, 2, 1, blend(255, 0), src.dc},
      {"same surface overlap", 1, 1, 2, 2, 0, 0, 2, 2, blend(255, 0), dst.dc},
  };
  for (const Case& c : cases) {
    SetLastError(0);
    EXPECT_FALSE(AlphaBlend(dst.dc, c.x, c.y, c.w, c.h, c.srcDc, c.sx, c.sy, c.sw, c.sh, c.fn)) << c.what;
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER) << c.what;
  }
  // Apart on one surface is fine; the destination may stick out of its surface.
  EXPECT_TRUE(AlphaBlend(dst.dc, 2, 2, 2, 2, dst.dc, 0, 0, 2, 2, blend(255, 0)));
  EXPECT_TRUE(AlphaBlend(dst.dc, -2, 3, 8, 8, src.dc, 0, 0, 4, 4, blend(255, 0)));
}

TEST(GdiAlphaBlend, StretchesAndConvertsTheDestination) {
  Surface src(2, 1, 24), dst(4, 1, 8, {gditest::quad(0), gditest::quad(0xFFFFFF), gditest::quad(0x808080)});
  src.set(0, 0, 0xFFFFFF);
  src.set(1, 0, 0x000000);
  EXPECT_TRUE(AlphaBlend(dst.dc, 0, 0, 4, 1, src.dc, 0, 0, 2, 1, blend(128, 0)));
  // White at half over black is mid-grey (entry 2); black over black stays black.
  EXPECT_EQ(dst.get(0, 0), 2u);
  EXPECT_EQ(dst.get(1, 0), 2u);
  EXPECT_EQ(dst.get(2, 0), 0u);
}

}  // namespace

namespace {

// The wide rows take the four-pixel path; every pixel must match the formulas.
TEST(GdiAlphaBlend, WideRowsMatchThePerPixelFormula) {
  Surface src(11, 2, 32), dst(11, 2, 32);
  auto channel = [](uint32_t v, int k) { return (v >> (8 * k)) & 0xFF; };
  auto div = [](uint32_t v) { return (v + 127) / 255; };
  for (BYTE alpha : {255, 200, 0}) {
    for (BYTE format : {0, AC_SRC_ALPHA}) {
      uint32_t seed = 12345u + alpha + format;
      std::vector<uint32_t> s(22), d(22);
      for (int i = 0; i < 22; ++i) {
        seed = seed * 1103515245u + 12345u;
        s[i] = seed;
        seed = seed * 1103515245u + 12345u;
        d[i] = seed;
        src.set(i % 11, i / 11, s[i]);
        dst.set(i % 11, i / 11, d[i]);
      }
      ASSERT_TRUE(AlphaBlend(dst.dc, 0, 0, 11, 2, src.dc, 0, 0, 11, 2, blend(alpha, format)));
      for (int i = 0; i < 22; ++i) {
        uint32_t expect = 0;
        if (format) {
          uint32_t sp[4];
          for (int k = 0; k < 4; ++k) sp[k] = div(channel(s[i], k) * alpha);
          for (int k = 0; k < 4; ++k) expect |= std::min(255u, sp[k] + div(channel(d[i], k) * (255 - sp[3]))) << (8 * k);
        } else {
          for (int k = 0; k < 4; ++k) expect |= div(channel(s[i], k) * alpha + channel(d[i], k) * (255u - alpha)) << (8 * k);
        }
        EXPECT_EQ(dst.get(i % 11, i / 11), expect) << i << " alpha " << (int)alpha << " format " << (int)format;
      }
    }
  }
}

}  // namespace
