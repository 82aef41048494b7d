// Pages that decode to far more than their file could hold. The genuine files
// are flat pictures, the most compressible a real encoder writes, made large
// by tiffcp in each compression; the forged ones declare a large page whose
// strips or tiles all name one strip or tile cut from a small genuine file.
#include "vessa/codecs/tiff.h"

#include "codec_fixture.h"
#include "tiff_fixture.h"

#include <chrono>

using namespace codectest;

namespace {

const char* kMakePages = R"PY(
import struct, subprocess
from PIL import Image
Image.MAX_IMAGE_PIXELS = None
def run(*args):
    subprocess.check_call(list(args))

# Genuine: flat pages past the always-allowed 16 MiB, in the layouts that
# compress them best.
Image.new('L', (4200, 4200), 200).save('flat.tif')
Image.new('1', (12000, 12000), 1).save('white.tif')
for name, args in [('zip_strips', ['-c', 'zip', '-r', '64']),
                   ('zip_tiles', ['-t', '-w', '256', '-l', '256', '-c', 'zip']), ('lzw_strips', ['-c', 'lzw', '-r', '512']), ('packbits', ['-c', 'packbits']),
                   ('jpeg_tiles', ['-t', '-w', '256', '-l', '256', '-c', 'jpeg']),
                   ('zstd_tiles', ['-t', '-w', '1024', '-l', '1024', '-c', 'zstd'])]:
    run('tiffcp', *args, 'flat.tif', 'genuine_%s.tif' % name)
run('tiffcp', '-c', 'g4', '-r', '100000', 'white.tif', 'genuine_g4.tif')

Image.new('L', (256, 256), 200).save('tile.tif')
for name, compression, code in [('zip', 'zip', 8), ('lzw', 'lzw', 5), ('packbits', 'packbits', 32773),
                                ('jpeg', 'jpeg', 7), ('none', 'none', 1)]:
    run('tiffcp', '-t', '-w', '256', '-l', '256', '-c', compression, 'tile.tif', 'tile_%s.tif' % name)
    blob, tables = first_strile('tile_%s.tif' % name)
    shared('forged_%s_tiles.tif' % name, 16384, 16384, 8, 1, code, blob, tile=256, tables=tables)
Image.new('L', (16384, 64), 200).save('band.tif')
run('tiffcp', '-c', 'zip', '-r', '64', 'band.tif', 'band_zip.tif')
shared('forged_zip_strips.tif', 16384, 16384, 8, 1, 8, first_strile('band_zip.tif')[0], rows=64)
Image.new('1', (65536, 4096), 1).save('blank.tif')
run('tiffcp', '-c', 'g4', '-r', '4096', 'blank.tif', 'blank_g4.tif')
shared('forged_g4.tif', 65536, 65536, 1, 0, 4, first_strile('blank_g4.tif')[0], rows=4096)

# Grey with alpha, which the RGBA reader takes, in JBIG as tiffcp writes it.
la = Image.new('LA', (40, 30))
la.putdata([((x * 5) % 256, 255 - y * 3) for y in range(30) for x in range(40)])
la.save('la.tif')
run('tiffcp', '-c', 'jbig', 'la.tif', 'genuine_jbig.tif')
)PY";

// The pages are large: each test links them from the suite's folder.
struct TiffBoundsTest : PicturesTest<TiffBoundsTest> {
  static constexpr const char* kName = "tiff-bounds";
  static constexpr bool kLink = true;
  static std::string script() { return std::string(kStrileTiff) + kMakePages; }
};

// Each reader of pixels: the one-shot load and thumbnail, and the handle's page and thumbnail.
struct Reader {
  const char* what;
  void (*read)(const std::vector<uint8_t>& file, BITMAP_* target);
};

const Reader kReaders[] = {
    {"load",
     [](const std::vector<uint8_t>& file, BITMAP_* target) {
       Buf s(file);
       Tiff_LoadPageStream(target, &s, 0, nullptr);
     }},
    {"thumbnail",
     [](const std::vector<uint8_t>& file, BITMAP_* target) {
       Buf s(file);
       Tiff_ThumbnailStream(target, &s, 0, nullptr, 100, 100, ResizeFit, 1);
     }},
    {"handle page",
     [](const std::vector<uint8_t>& file, BITMAP_* target) {
       Buf s(file);
       TIFFFILE_ t;
       Tiff_Init(&t);
       if (Tiff_Open(&t, &s, "r")) Tiff_ReadPage(&t, 0, target);
       Tiff_Destroy(&t);
     }},
    {"handle thumbnail",
     [](const std::vector<uint8_t>& file, BITMAP_* target) {
       Buf s(file);
       TIFFFILE_ t;
       Tiff_Init(&t);
       if (Tiff_Open(&t, &s, "r")) Tiff_ReadPageThumbnail(&t, 0, target, 100, 100, ResizeFit, 1);
       Tiff_Destroy(&t);
     }},
};

TEST_F(TiffBoundsTest, GenuineFlatPagesLoadInEveryCompression) {
  const char* names[] = {"zip_strips", "zip_tiles", "lzw_strips", "packbits", "jpeg_tiles", "zstd_tiles", "g4"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    const std::vector<uint8_t> file = bytes(dir() / ("genuine_" + std::string(name) + ".tif"));
    const bool bilevel = std::string(name) == "g4";
    for (const Reader& r : kReaders) {
      SCOPED_TRACE(r.what);
      Bmp b;
      Err_Set(0, nullptr, 0);
      r.read(file, &b);
      ASSERT_EQ(Err_GetCode(), 0) << message();
      const bool full = std::string(r.what).find("thumbnail") == std::string::npos;
      EXPECT_EQ(b->width, full ? (bilevel ? 12000 : 4200) : 100);
      // The red of the first and the last pixel.
      for (uint32_t pixel : {Bitmap_GetPixel(&b, 0, 0), Bitmap_GetPixel(&b, b->width - 1, b->height - 1)})
        EXPECT_NEAR((int)(pixel & 0xFF), bilevel ? 255 : 200, 1);
    }
  }
}

TEST_F(TiffBoundsTest, PagesBeyondWhatTheirFileCouldHoldAreRefusedBeforeTheWork) {
  const char* names[] = {"zip_tiles", "lzw_tiles", "packbits_tiles", "jpeg_tiles", "none_tiles", "zip_strips", "g4"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    const std::vector<uint8_t> file = bytes(dir() / ("forged_" + std::string(name) + ".tif"));
    ASSERT_LT(file.size(), 128u * 1024);
    // The header alone is fine.
    {
      Buf s(file);
      TIFFFILE_ d;
      Tiff_Init(&d);
      Err_Set(0, nullptr, 0);
      Tiff_LoadPageStream(nullptr, &s, 0, &d);
      ASSERT_EQ(Err_GetCode(), 0) << message();
      EXPECT_EQ(d.width, std::string(name) == "g4" ? 65536 : 16384);
    }
    for (const Reader& r : kReaders) {
      SCOPED_TRACE(r.what);
      Bmp b(3, 3, 24);
      void* kept = b->bitmap;
      Err_Set(0, nullptr, 0);
      auto started = std::chrono::steady_clock::now();
      r.read(file, &b);
      double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
      EXPECT_EQ(Err_GetCode(), 1);
      EXPECT_EQ(message(), "The TIFF file is too short for its picture size.");
      // Refused from the tags: no picture was made and nothing decoded.
      EXPECT_EQ(b->bitmap, kept);
      EXPECT_EQ(b->width, 3);
      EXPECT_LT(seconds, 1.0);
    }
  }
}

// An 8 x 8 grey page with alpha (read by the RGBA reader, the path that
// decodes JBIG strips) whose one strip is a JBIG header declaring planes of
// width x rows, then a few bytes of data. libtiff reverses the strip's bits
// for the decoder unless the fill order is the reversed one.
std::vector<uint8_t> jbigPage(uint8_t planes, uint32_t width, uint32_t rows, bool reversedFill) {
  std::vector<uint8_t> strip = {0, 0, planes, 0};
  for (uint32_t v : {width, rows, 1u})
    for (int shift = 24; shift >= 0; shift -= 8) strip.push_back((uint8_t)(v >> shift));
  strip.insert(strip.end(), {0, 0, 0, 0});
  strip.insert(strip.end(), 64, 0);
  strip.insert(strip.end(), {0xFF, 0x02});
  if (!reversedFill)
    for (uint8_t& b : strip) b = (uint8_t)(((b * 0x0802u & 0x22110u) | (b * 0x8020u & 0x88440u)) * 0x10101u >> 16);
  struct Tag {
    uint16_t tag, type;
    uint32_t value;
  };
  std::vector<Tag> tags = {{256, 4, 8},  {257, 4, 8}, {258, 3, 8},  {259, 3, 34661}, {262, 3, 1},
                           {273, 4, 0},  {277, 3, 2}, {278, 4, 8},  {279, 4, (uint32_t)strip.size()},
                           {338, 3, 2}};
  if (reversedFill) tags.insert(tags.begin() + 5, {266, 3, 2});
  const uint32_t at = 8 + 2 + 12 * (uint32_t)tags.size() + 4;
  std::vector<uint8_t> f = {'I', 'I', 42, 0, 8, 0, 0, 0, (uint8_t)tags.size(), 0};
  auto put = [&](uint32_t v, int n) {
    for (int i = 0; i < n; ++i) f.push_back((uint8_t)(v >> (8 * i)));
  };
  for (const Tag& t : tags) {
    put(t.tag, 2);
    put(t.type, 2);
    put(1, 4);
    put(t.tag == 273 ? at : t.value, 4);
  }
  put(0, 4);
  f.insert(f.end(), strip.begin(), strip.end());
  return f;
}

// A JBIG strip is decoded whole into room its own header asks for, and the
// decoder ends the process when it cannot have it: a strip declaring more than
// the page's strip holds is refused before it is decoded.
TEST_F(TiffBoundsTest, JbigStripsDeclaringMoreThanTheirPageAreRefused) {
  struct Case {
    const char* what;
    uint8_t planes;
    uint32_t width, rows;
  } cases[] = {
      {"2^31 square", 1, 0x7FFFFFFF, 0x7FFFFFFF},
      {"192K square", 1, 0x30000, 0x30000},
      {"wide", 1, 0xFFFFFFFF, 8},
      {"many planes", 255, 128, 8},
  };
  for (const Case& c : cases) {
    for (bool reversedFill : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (reversedFill ? ", reversed fill" : ""));
      const std::vector<uint8_t> file = jbigPage(c.planes, c.width, c.rows, reversedFill);
      for (const Reader& r : kReaders) {
        SCOPED_TRACE(r.what);
        Bmp b;
        Err_Set(0, nullptr, 0);
        r.read(file, &b);
        EXPECT_EQ(Err_GetCode(), 1);
        EXPECT_EQ(message(), "The TIFF page's JBIG data declares a larger picture than the page.");
      }
    }
  }
  // A header within the strip (16 bytes a row, as the strip's) reaches the
  // decoder, which finds no picture in the zeros that follow.
  for (bool reversedFill : {false, true}) {
    Bmp b;
    Err_Set(0, nullptr, 0);
    kReaders[0].read(jbigPage(1, 128, 8, reversedFill), &b);
    EXPECT_NE(message(), "The TIFF page's JBIG data declares a larger picture than the page.");
  }
  // tiffcp's own JBIG page loads.
  Bmp b;
  Err_Set(0, nullptr, 0);
  kReaders[0].read(bytes(dir() / "genuine_jbig.tif"), &b);
  EXPECT_EQ(Err_GetCode(), 0) << message();
  EXPECT_EQ(b->width, 40);
  EXPECT_EQ(b->height, 30);
}

}  // namespace
