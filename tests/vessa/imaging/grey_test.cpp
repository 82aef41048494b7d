#include "imaging_fixture.h"

#include "vessa/imaging/grey.h"

#include <cstring>
#include <random>
#include <vector>

using namespace imgtest;

namespace {

uint16_t word(Bmp& b, int x, int y) {
  uint16_t v;
  std::memcpy(&v, b.px(x, y), 2);
  return v;
}
void setWord(Bmp& b, int x, int y, uint16_t v) { std::memcpy(b.px(x, y), &v, 2); }

RGBQUAD_ entry(BITMAP_* b, int i) {
  RGBQUAD_ q;
  Bitmap_GetColorTable(b, &q, i, 1);
  return q;
}

}  // namespace

TEST(BitmapGrey, WeightsInPlace) {
  struct Case {
    uint8_t r, g, b, grey;
  } cases[] = {{255, 0, 0, 54}, {0, 255, 0, 182}, {0, 0, 255, 18}, {255, 255, 255, 255}, {0, 0, 0, 0},
               {10, 20, 30, 19}};
  for (int bpp : {24, 32}) {
    Bmp b(6, 1, bpp);
    for (int i = 0; i < 6; ++i) put(b, i, 0, cases[i].r, cases[i].g, cases[i].b, (uint8_t)(i * 40));
    dirty();
    Bitmap_ToGrey(&b, nullptr, 8);  // in place the depth argument plays no part
    EXPECT_EQ(Err_GetCode(), 0);
    ASSERT_EQ(b->bitsPerPixel, bpp);
    for (int i = 0; i < 6; ++i) {
      const uint8_t* p = b.px(i, 0);
      EXPECT_EQ(p[0], cases[i].grey) << i;
      EXPECT_EQ(p[1], cases[i].grey) << i;
      EXPECT_EQ(p[2], cases[i].grey) << i;
      if (bpp == 32) {
        EXPECT_EQ(p[3], i * 40) << "alpha stays";
      }
    }
  }
  // 16 bpp: the fields take the 5-bit grey and bit 15 stays.
  Bmp w(2, 1, 16);
  setWord(w, 0, 0, 0xFFFF);
  setWord(w, 1, 0, (31 << 10));  // pure red: (3483 x 31 + 8192) >> 14 = 7
  Bitmap_ToGrey(&w, &w, 0);      // the source as its own destination is in place
  EXPECT_EQ(word(w, 0, 0), 0xFFFF);
  EXPECT_EQ(word(w, 1, 0), 7 * 0x421);
}

TEST(BitmapGrey, IntoDestinations) {
  struct Case {
    const char* what;
    int srcBpp, arg, dstBpp, grey;
    bool greyFlag;
  } cases[] = {
      // 24-bit source pixel (200, 100, 50): weighted sum + 8192 = 1935742.
      {"24 to 8", 24, 8, 8, 118, true},
      {"24 to -8", 24, -8, 8, 118, true},
      {"24 to 4 becomes 8", 24, 4, 8, 118, true},
      {"24 to 0 keeps 24", 24, 0, 24, 118, false},
      {"24 to 32", 24, 32, 32, 118, false},
      {"24 to 16 shifts by 17", 24, 16, 16, 14, false},
      // 16-bit white: fields 31, sum + 8192 = 516096.
      {"16 to 8", 16, 8, 8, 248, true},
      {"16 to 24", 16, 24, 24, 252, false},
      {"16 to 16", 16, 0, 16, 31, false},
      {"32 to -24", 32, -24, 24, 118, false},
  };
  for (const Case& c : cases) {
    Bmp src(3, 2, c.srcBpp, 120), dst(7, 7, 4);
    if (c.srcBpp == 16) {
      for (int x = 0; x < 3; ++x) setWord(src, x, 1, 0x7FFF);
    } else {
      for (int x = 0; x < 3; ++x) put(src, x, 1, 200, 100, 50, 9);
    }
    Bitmap_ToGrey(&src, &dst, c.arg);
    EXPECT_EQ(Err_GetCode(), 0) << c.what;
    ASSERT_EQ(dst->bitsPerPixel, c.dstBpp) << c.what;
    EXPECT_EQ(dst->width, 3);
    EXPECT_EQ(dst->dpiX, 120);
    EXPECT_EQ(dst->greyPalette != 0, c.greyFlag) << c.what;
    if (c.dstBpp == 8) {
      EXPECT_TRUE(isRamp(&dst)) << c.what;
      EXPECT_EQ(dst.px(2, 1)[0], c.grey) << c.what;
    } else if (c.dstBpp == 16) {
      EXPECT_EQ(word(dst, 2, 1), c.grey * 0x421) << c.what << " and bit 15 clear";
    } else {
      const uint8_t* p = dst.px(2, 1);
      EXPECT_EQ(p[0], c.grey) << c.what;
      EXPECT_EQ(p[2], c.grey) << c.what;
      if (c.dstBpp == 32) {
        EXPECT_EQ(p[3], 0) << "alpha is not written";
      }
    }
    EXPECT_EQ(src->bitsPerPixel, c.srcBpp) << "source unchanged";
  }
}

TEST(BitmapGrey, PaletteSources) {
  // In place only the table changes; an 8-bit destination is a greyed copy;
  // deeper destinations take the colours and are greyed there.
  Bmp p8(2, 1, 8);
  RGBQUAD_ red = {0, 0, 255, 7};
  Bitmap_SetColorTable(&p8, &red, 5, 1);
  p8.px(1, 0)[0] = 5;
  Bmp copy(1, 1, 24), deep(1, 1, 24);
  Bitmap_ToGrey(&p8, &copy, 8);
  EXPECT_EQ(copy->bitsPerPixel, 8);
  EXPECT_EQ(copy.px(1, 0)[0], 5);
  EXPECT_EQ(entry(&copy, 5).red, 54);
  EXPECT_EQ(entry(&copy, 5).reserved, 7);
  EXPECT_EQ(entry(&p8, 5).red, 255) << "the source is untouched";
  Bitmap_ToGrey(&p8, &deep, 32);
  EXPECT_EQ(deep->bitsPerPixel, 32);
  EXPECT_EQ(deep.px(1, 0)[2], 54);
  EXPECT_EQ(deep.px(1, 0)[0], 54);

  Bitmap_ToGrey(&p8, nullptr, 24);
  EXPECT_EQ(p8->bitsPerPixel, 8);
  EXPECT_EQ(p8.px(1, 0)[0], 5);
  RGBQUAD_ e = entry(&p8, 5);
  EXPECT_TRUE(e.red == 54 && e.green == 54 && e.blue == 54 && e.reserved == 7);

  // A 4-bit source into 8 bits: a new section with the source's colours, greyed.
  Bmp p4(3, 1, 4);
  RGBQUAD_ blue = {255, 0, 0, 0};
  Bitmap_SetColorTable(&p4, &blue, 3, 1);
  Bitmap_ScanLine(&p4, 0)[1] = 0x30;  // x = 2 is index 3
  Bmp d8(1, 1, 24);
  Bitmap_ToGrey(&p4, &d8, 0);
  ASSERT_EQ(d8->bitsPerPixel, 8);
  EXPECT_EQ(d8->greyPalette, 0);
  EXPECT_EQ(entry(&d8, d8.px(2, 0)[0]).red, 18);

  // A destination record of the device-dependent kind still receives a grey section.
  Bmp ddbRecord(BitmapKindDdb);
  Bitmap_ToGrey(&p4, &ddbRecord, 4);
  EXPECT_EQ(ddbRecord->kind, BitmapKindDib);
  ASSERT_EQ(ddbRecord->bitsPerPixel, 8);
  EXPECT_EQ(entry(&ddbRecord, ddbRecord.px(2, 0)[0]).green, 18);
}

TEST(BitmapGrey, GreyFlagFollowsTheTable) {
  // The flag may only stay while the table is the ramp.
  struct Case {
    const char* what;
    void (*op)(BITMAP_*);
    bool keeps;
  } cases[] = {
      {"grey of the ramp is the ramp", [](BITMAP_* b) { Bitmap_ToGrey(b, nullptr, 0); }, true},
      {"invert", [](BITMAP_* b) { Bitmap_Invert(b, nullptr); }, false},
      {"gamma", [](BITMAP_* b) { Bitmap_Gamma(b, nullptr, 2.0); }, false},
      {"gamma 1 keeps the ramp", [](BITMAP_* b) { Bitmap_Gamma(b, nullptr, 1.0); }, true},
      {"one entry changed",
       [](BITMAP_* b) {
         RGBQUAD_ q = {1, 2, 3, 0};
         Bitmap_SetColorTable(b, &q, 200, 1);
       },
       false},
      {"the ramp written again",
       [](BITMAP_* b) {
         RGBQUAD_ q = {9, 9, 9, 0};
         Bitmap_SetColorTable(b, &q, 9, 1);
       },
       true},
  };
  for (const Case& c : cases) {
    Bmp g(2, 2, -8);
    ASSERT_EQ(g->greyPalette, 1);
    c.op(&g);
    EXPECT_EQ(g->greyPalette != 0, c.keeps) << c.what;
  }
  // An 8-bit source greyed in place whose table was not the ramp stays unflagged.
  Bmp p(2, 2, 8);
  Bitmap_ToGrey(&p, nullptr, 0);
  EXPECT_EQ(p->greyPalette, 0);
  // An inverted copy of a grey bitmap does not claim the ramp.
  Bmp g(2, 2, -8), inv(1, 1, 24);
  Bitmap_Invert(&g, &inv);
  EXPECT_EQ(inv->greyPalette, 0);
  EXPECT_EQ(g->greyPalette, 1);
  EXPECT_EQ(entry(&inv, 0).red, 255);
}

TEST(BitmapInvert, ColoursAndTables) {
  for (int bpp : {1, 4, 8, 16, 24, 32}) {
    Bmp b(5, 3, bpp);
    auto* bytes = static_cast<uint8_t*>(b->bits);
    for (int i = 0; i < b->stride * 3; ++i) bytes[i] = (uint8_t)(i * 37 + 11);
    std::vector<uint8_t> before(bytes, bytes + b->stride * 3);
    RGBQUAD_ table[256] = {}, after[256] = {};
    if (bpp <= 8) Bitmap_GetColorTable(&b, table, 0, 1 << bpp);
    Bitmap_Invert(&b, nullptr);
    if (bpp == 24) {
      EXPECT_EQ(b.px(1, 1)[0], (uint8_t)~before[(3 - 1 - 1) * b->stride + 3]);
    } else if (bpp == 32) {
      EXPECT_EQ(b.px(0, 0)[3], before[2 * b->stride + 3]) << "alpha is copied";
      EXPECT_EQ(b.px(0, 0)[1], (uint8_t)~before[2 * b->stride + 1]);
    } else if (bpp == 16) {
      uint16_t was;
      std::memcpy(&was, &before[2 * b->stride], 2);
      EXPECT_EQ(word(b, 0, 0), (was & 0x8000) | (~was & 0x7FFF)) << "bit 15 stays";
    } else {
      Bitmap_GetColorTable(&b, after, 0, 1 << bpp);
      EXPECT_EQ(after[1].green, (uint8_t)~table[1].green);
      EXPECT_EQ(std::memcmp(before.data(), bytes, before.size()), 0) << "indices stay";
    }
    Bitmap_Invert(&b, &b.b);  // the source as its own destination: in place
    if (bpp <= 8) Bitmap_GetColorTable(&b, after, 0, 1 << bpp);
    EXPECT_EQ(std::memcmp(before.data(), bytes, before.size()), 0) << "twice restores " << bpp;
    EXPECT_EQ(std::memcmp(table, after, sizeof table), 0) << bpp;
  }
}

TEST(BitmapInvert, Destinations) {
  Bmp src(4, 2, 16, 300), reused(4, 2, 16), other(3, 3, 24);
  setWord(src, 0, 0, 0x8001);
  setWord(reused, 0, 0, 0x0000);
  void* bits = reused->bits;
  Bitmap_Invert(&src, &reused);
  EXPECT_EQ(reused->bits, bits) << "a matching destination is reused";
  EXPECT_EQ(reused->dpiX, 300);
  EXPECT_EQ(word(reused, 0, 0), 0x7FFE) << "the destination keeps its own bit 15";
  Bitmap_Invert(&src, &other);
  EXPECT_EQ(other->bitsPerPixel, 16);
  EXPECT_EQ(other->width, 4);
  EXPECT_EQ(word(src, 0, 0), 0x8001) << "the source is untouched";

  Bmp p(2, 2, 1), pd(9, 9, 32);
  Bitmap_Invert(&p, &pd);
  EXPECT_EQ(pd->bitsPerPixel, 1);
  EXPECT_EQ(entry(&pd, 0).red, 255);
  EXPECT_EQ(entry(&p, 0).red, 0);
}

TEST(BitmapColour, Refusals) {
  Bmp ddb(BitmapKindDdb), empty, emptyDdb(BitmapKindDdb);
  Bitmap_CreateDdb(&ddb, 2, 2);
  struct Op {
    const char* what;
    void (*op)(BITMAP_*);
  } ops[] = {
      {"grey", [](BITMAP_* b) { Bitmap_ToGrey(b, nullptr, 8); }},
      {"invert", [](BITMAP_* b) { Bitmap_Invert(b, nullptr); }},
      {"depth", [](BITMAP_* b) { Bitmap_ConvertDepth(b, nullptr, 8); }},
  };
  for (const Op& o : ops) {
    Err_Set(0, nullptr, 0);
    o.op(&ddb);
    EXPECT_EQ(message(), u"Not supports DDB.") << o.what;
    EXPECT_EQ(ddb->bitsPerPixel, 32);
    Err_Set(0, nullptr, 0);
    o.op(&emptyDdb);
    EXPECT_EQ(message(), u"Not supports DDB.") << o.what << ": the kind is looked at first";
  }
  for (const Op& o : {ops[0], ops[1]}) {
    Err_Set(0, nullptr, 0);
    o.op(&empty);
    EXPECT_EQ(message(), u"Invalid Bitmap handle.") << o.what;
  }
  // Depth conversion of an empty section releases the destination silently.
  Bmp dst(3, 3, 24);
  dirty();
  Bitmap_ConvertDepth(&empty, &dst, 8);
  EXPECT_EQ(dst->bitmap, nullptr);
  EXPECT_EQ(Err_GetCode(), 77);
}

TEST(BitmapConvertDepth, PaletteDepthsTakeThePopularityPalette) {
  Bmp src(4, 2, 24, 72);
  put(src, 0, 0, 255, 0, 0);
  put(src, 1, 0, 255, 0, 0);
  put(src, 2, 0, 0, 0, 255);
  Bmp dst(1, 1, 24);
  Bitmap_ConvertDepth(&src, &dst, -8);
  ASSERT_EQ(dst->bitsPerPixel, 8);
  EXPECT_EQ(dst->greyPalette, 0);
  EXPECT_EQ(dst->dpiY, 72);
  RGBQUAD_ t[256];
  Bitmap_GetColorTable(&dst, t, 0, 256);
  // Most frequent first: black (five pixels), red, blue; every later entry zero.
  EXPECT_TRUE(t[0].red == 0 && t[1].red == 252 && t[2].blue == 252);
  for (int i = 3; i < 256; ++i) EXPECT_EQ(t[i].red | t[i].green | t[i].blue, 0) << i;
  EXPECT_EQ(dst.px(0, 0)[0], 1);
  EXPECT_EQ(dst.px(2, 0)[0], 2);
  EXPECT_EQ(dst.px(3, 1)[0], 0);

  // In place to 1 bit: two entries.
  Bitmap_ConvertDepth(&src, nullptr, 1);
  ASSERT_EQ(src->bitsPerPixel, 1);
  EXPECT_EQ(src->dpiX, 72);
  EXPECT_EQ(entry(&src, 0).red, 0);
}

TEST(BitmapConvertDepth, CopiesAndInPlace) {
  Bmp src(3, 2, 24, 96);
  put(src, 1, 1, 10, 20, 30);
  // Same depth with a destination: a copy.
  Bmp copy(9, 9, 8);
  Bitmap_ConvertDepth(&src, &copy, 24);
  ASSERT_EQ(copy->bitsPerPixel, 24);
  EXPECT_EQ(copy.px(1, 1)[2], 10);
  // Same depth in place: nothing.
  void* bits = src->bits;
  Bitmap_ConvertDepth(&src, nullptr, -24);
  EXPECT_EQ(src->bits, bits);
  // A matching destination is reused.
  Bmp d32(3, 2, 32);
  bits = d32->bits;
  Bitmap_ConvertDepth(&src, &d32, 32);
  EXPECT_EQ(d32->bits, bits);
  EXPECT_EQ(d32->dpiX, 96);
  EXPECT_EQ(d32.px(1, 1)[0], 30);
  EXPECT_EQ(d32.px(1, 1)[3], 255);
  // The source as its own destination works in place and keeps its pixels readable.
  Bitmap_ConvertDepth(&src, &src, 16);
  ASSERT_EQ(src->bitsPerPixel, 16);
  EXPECT_EQ(word(src, 1, 1), (1 << 10) | (2 << 5) | 3);
}

TEST(BitmapConvertDepth, FailedConversionKeepsThePicture) {
  // A depth no section has: the picture stays and the reason is recorded.
  for (int bad : {7, 64, -3, INT32_MIN}) {
    Bmp src(3, 2, 24);
    put(src, 2, 1, 1, 2, 3);
    void* handle = src->bitmap;
    Bitmap_ConvertDepth(&src, nullptr, bad);
    EXPECT_EQ(src->bitmap, handle) << bad;
    EXPECT_EQ(src->bitsPerPixel, 24);
    EXPECT_EQ(src.px(2, 1)[2], 1);
    EXPECT_EQ(Err_GetCode(), 1) << bad;
    EXPECT_EQ(message(), u"Not enough resources.");
  }
}

TEST(BitmapGrey, WideRowsMatchTheFormula) {
  // Rows long enough for the sixteen-pixel steps, with a tail after them.
  std::mt19937 rng(9);
  for (int bpp : {24, 32}) {
    for (int w : {16, 37, 61}) {
      Bmp src(w, 3, bpp), in(w, 3, bpp), grey8;
      auto* bytes = static_cast<uint8_t*>(src->bits);
      for (int i = 0; i < src->stride * 3; ++i) bytes[i] = (uint8_t)rng();
      std::memcpy(in->bits, src->bits, src->stride * 3);
      Bitmap_ToGrey(&in, nullptr, 0);
      Bitmap_ToGrey(&src, &grey8, 8);
      for (int y = 0; y < 3; ++y)
        for (int x = 0; x < w; ++x) {
          const uint8_t* p = src.px(x, y);
          int want = (3483 * p[2] + 11718 * p[1] + 1183 * p[0] + 8192) >> 14;
          const uint8_t* q = in.px(x, y);
          ASSERT_TRUE(q[0] == want && q[1] == want && q[2] == want) << bpp << " " << w << " at " << x;
          if (bpp == 32) {
            ASSERT_EQ(q[3], p[3]);
          }
          ASSERT_EQ(grey8.px(x, y)[0], want) << bpp << " " << w << " at " << x;
        }
    }
  }
}
