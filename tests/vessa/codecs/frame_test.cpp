#include "vessa/codecs/frame_internal.h"

#include "codec_fixture.h"

using namespace codectest;

namespace {

// Each destination pixel is the truncated average of its factor x factor block,
// read through the colour table below 16 bits; 5-bit fields count eight-fold.
TEST(BitmapReduceRows, AveragesEveryDepth) {
  struct Case {
    int depth, factor;
  } cases[] = {{1, 3}, {1, 8}, {1, 16}, {4, 3}, {8, 2}, {16, 3}, {24, 2}, {24, 5}, {32, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.depth) + " by " + std::to_string(c.factor));
    int outWidth = 5, width = outWidth * c.factor + 2;  // columns past the last block are ignored
    Bmp band(width, c.factor, c.depth);
    RGBQUAD_ table[256];
    for (int i = 0; i < 256; ++i) table[i] = {(uint8_t)(i * 7), (uint8_t)(255 - i), (uint8_t)(i * 13), 0};
    if (c.depth <= 8) Bitmap_SetColorTable(&band, table, 0, 1 << c.depth);
    for (int y = 0; y < c.factor; ++y)
      for (int i = 0; i < band->stride; ++i) Bitmap_ScanLine(&band, y)[i] = (uint8_t)(i * 37 + y * 101 + (i >> 2));
    int outDepth = c.depth == 32 ? 32 : 24;
    Bmp out(outWidth, 3, outDepth);
    Bitmap_ReduceRows(&band, &out, 1, c.factor, c.factor * c.factor, table);

    std::vector<uint8_t> src = rgba(&band), got = rgba(&out);
    for (int x = 0; x < outWidth; ++x)
      for (int ch = 0; ch < (c.depth == 32 ? 4 : 3); ++ch) {
        unsigned sum = 0;
        for (int y = 0; y < c.factor; ++y)
          for (int i = 0; i < c.factor; ++i) sum += src[((size_t)y * width + x * c.factor + i) * 4 + ch];
        EXPECT_EQ(got[((size_t)1 * outWidth + x) * 4 + ch], sum / (c.factor * c.factor)) << x << " " << ch;
      }
  }
}

}  // namespace
