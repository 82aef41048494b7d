// Pages that decode to far more than their file could hold, or whose codec
// would reserve more than the page. The genuine files are flat pictures, the
// most compressible a real encoder writes, made large by tiffcp in each
// compression; the forged ones declare a large page whose strips or tiles all
// name one strip or tile cut from a small genuine file. Also the pages in the
// compressions libtiff takes from other libraries: JBIG (1-bit, a whole strip
// decoded at once) and LZMA (an xz stream per strip or tile), genuine ones from
// tiffcp and forged ones whose blocks ask for a dictionary beyond their page.
#include "vessa/codecs/tiff.h"

#include "codec_fixture.h"
#include "tiff_fixture.h"

#include <chrono>

using namespace codectest;

namespace {

const char* kMakePages = R"PY(
import lzma, struct, subprocess, zlib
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

def ref(source, name):
    open(name + '.rgba', 'wb').write(Image.open(source + '.tif').convert('RGBA').tobytes())

# 1-bit pages whose width is no multiple of 8, one large enough for a
# thumbnail to reduce; libtiff writes JBIG pages in one strip.
bw = Image.new('1', (77, 41))
bw.putdata([255 if (x * y + x) % 5 == 0 or x == y else 0 for y in range(41) for x in range(77)])
bw.save('bw.tif')
big = Image.new('1', (640, 400))
big.putdata([255 if (x // 8 + y // 5) % 3 == 0 else 0 for y in range(400) for x in range(640)])
big.save('big.tif')
for source, name in [('bw', 'jbig'), ('big', 'big_jbig')]:
    run('tiffcp', '-c', 'jbig', source + '.tif', name + '.tif')
    ref(source, name)

# LZMA pages of each kind, with and without a predictor, in strips and tiles.
W, H = 37, 23
rgb = Image.new('RGB', (W, H))
rgb.putdata([((x * 7 + y * 3) % 256, (x * 11 + 50) % 256, (y * 13 + x) % 256) for y in range(H) for x in range(W)])
rgb.save('rgb.tif')
rgb.convert('L').save('grey.tif')
rgba = rgb.convert('RGBA'); rgba.putalpha(Image.linear_gradient('L').resize((W, H))); rgba.save('rgba.tif')
for source, name, args in [('rgb', 'rgb_lzma', []), ('rgb', 'rgb_lzma_pred', ['-c', 'lzma:2', '-r', '5']),
                           ('grey', 'grey_lzma_tiles', ['-t', '-w', '16', '-l', '16']), ('rgba', 'rgba_lzma', []),
                           ('bw', 'bw_lzma', [])]:
    run('tiffcp', '-c', 'lzma', *args, source + '.tif', name + '.tif')
    ref(source, name)

# A 300 x 200 grey page in one strip; its xz stream's parts.
Image.new('L', (300, 200), 120).save('page.tif')
run('tiffcp', '-c', 'lzma', '-r', '200', 'page.tif', 'page_lzma.tif')
stream = first_strile('page_lzma.tif')[0]
index_size = (struct.unpack('<I', stream[-8:-4])[0] + 1) * 4
head, blocks, tail = stream[:12], stream[12:len(stream) - 12 - index_size], stream[len(stream) - 12 - index_size:]
# The LZMA2 dictionary of the block header at `at` (libtiff's chain is delta,
# then LZMA2): the filter's one property byte, then the header's own CRC.
def with_dictionary(data, at, code):
    size = (data[at] + 1) * 4
    header = bytearray(data[at:at + size])
    header[header.index(b'\x21\x01', 2) + 2] = code
    header[-4:] = struct.pack('<I', zlib.crc32(bytes(header[:-4])))
    return data[:at] + bytes(header) + data[at + size:]
def reverse_bits(data):
    return bytes(int('{:08b}'.format(b)[::-1], 2) for b in data)
# Codes 28, 29 and 40 are dictionaries of 64 MiB, 96 MiB and 4 GiB - 1.
shared('dict64m.tif', 300, 200, 8, 1, 34925, with_dictionary(stream, 12, 28), rows=200)
shared('dict4g.tif', 300, 200, 8, 1, 34925, with_dictionary(stream, 12, 40), rows=200)
shared('dict96m.tif', 300, 200, 8, 1, 34925, with_dictionary(stream, 12, 29), rows=200)
shared('dict4g_reversed.tif', 300, 200, 8, 1, 34925, reverse_bits(with_dictionary(stream, 12, 40)), rows=200,
       extra_tags={266: (3, [2])})
shared('dict4g_strips.tif', 300, 20000, 8, 1, 34925, with_dictionary(stream, 12, 40), rows=200)
shared('dict4g_tiles.tif', 4096, 4096, 8, 1, 34925, with_dictionary(stream, 12, 40), tile=256)
# A first block that decodes to less than the strip, then a second block
# whose header asks for 4 GiB; the index that would name both is never reached.
small = lzma.compress(bytes([120]) * 1000, format=lzma.FORMAT_XZ, check=lzma.CHECK_NONE)
small_index = (struct.unpack('<I', small[-8:-4])[0] + 1) * 4
first = small[12:len(small) - 12 - small_index]
shared('second_block.tif', 300, 200, 8, 1, 34925, with_dictionary(head + first + blocks, 12 + len(first), 40) + tail,
       rows=200)
)PY";

// The pages are large: each test links them from the suite's folder.
struct TiffBoundsTest : PicturesTest<TiffBoundsTest> {
  static constexpr const char* kName = "tiff-bounds";
  static constexpr bool kLink = true;
  static std::string script() { return std::string(kStrileTiff) + kMakePages; }
};

TEST_F(TiffBoundsTest, GenuineFlatPagesLoadInEveryCompression) {
  const char* names[] = {"zip_strips", "zip_tiles", "lzw_strips", "packbits", "jpeg_tiles", "zstd_tiles", "g4"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    const std::vector<uint8_t> file = bytes(dir() / ("genuine_" + std::string(name) + ".tif"));
    const bool bilevel = std::string(name) == "g4";
    for (const PageReader& r : kPageReaders) {
      SCOPED_TRACE(r.what);
      Bmp b;
      Err_Set(0, nullptr, 0);
      r.read(file, &b, 100, 100);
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
    for (const PageReader& r : kPageReaders) {
      SCOPED_TRACE(r.what);
      Bmp b(3, 3, 24);
      void* kept = b->bitmap;
      Err_Set(0, nullptr, 0);
      auto started = std::chrono::steady_clock::now();
      r.read(file, &b, 100, 100);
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
      for (const PageReader& r : kPageReaders) {
        SCOPED_TRACE(r.what);
        Bmp b;
        Err_Set(0, nullptr, 0);
        r.read(file, &b, 100, 100);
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
    kPageReaders[0].read(jbigPage(1, 128, 8, reversedFill), &b, 100, 100);
    EXPECT_NE(message(), "The TIFF page's JBIG data declares a larger picture than the page.");
  }
  // tiffcp's own JBIG page loads.
  Bmp b;
  Err_Set(0, nullptr, 0);
  kPageReaders[0].read(bytes(dir() / "genuine_jbig.tif"), &b, 100, 100);
  EXPECT_EQ(Err_GetCode(), 0) << message();
  EXPECT_EQ(b->width, 40);
  EXPECT_EQ(b->height, 30);
}

TEST_F(TiffBoundsTest, JbigAndLzmaPagesDecodeLikeTheirSource) {
  struct Case {
    const char* name;
    int width, height, depth;
  } cases[] = {
      {"jbig", 77, 41, 1},           {"big_jbig", 640, 400, 1},
      {"rgb_lzma", 37, 23, 24},      {"rgb_lzma_pred", 37, 23, 24}, {"grey_lzma_tiles", 37, 23, 8},
      {"rgba_lzma", 37, 23, 32},     {"bw_lzma", 77, 41, 1},    {"dict64m", 300, 200, 8},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> file = bytes(dir() / (std::string(c.name) + ".tif"));
    // The page of the patched dictionary is flat grey.
    const fs::path reference = dir() / (std::string(c.name) + ".rgba");
    std::vector<uint8_t> want;
    if (fs::exists(reference)) want = bytes(reference);
    for (int i = 0; !fs::exists(reference) && i < c.width * c.height; ++i) want.insert(want.end(), {120, 120, 120, 255});
    for (const PageReader& r : kPageReaders) {
      SCOPED_TRACE(std::string(c.name) + " " + r.what);
      Bmp b;
      Err_Set(0, nullptr, 0);
      r.read(file, &b, c.width, c.height);
      ASSERT_EQ(Err_GetCode(), 0) << message();
      EXPECT_EQ(b->width, c.width);
      EXPECT_EQ(b->height, c.height);
      if (std::string(r.what).find("thumbnail") == std::string::npos) {
        EXPECT_EQ(b->bitsPerPixel, c.depth);
      }
      EXPECT_EQ(rgba(&b), want);
    }
  }
  // A thumbnail that reduces the large 1-bit page reads its strips too.
  Bmp small;
  Tiff_ThumbnailFile(&small, path16(dir() / "big_jbig.tif").c_str(), 0, nullptr, 160, 100, ResizeFit, 1);
  ASSERT_EQ(Err_GetCode(), 0) << message();
  Bmp plain;
  Tiff_ThumbnailFile(&plain, path16(dir() / "big.tif").c_str(), 0, nullptr, 160, 100, ResizeFit, 1);
  EXPECT_EQ(rgba(&small), rgba(&plain));
}

// The LZMA decoder reserves the dictionary a block header declares before it
// decodes a byte. A page whose blocks declare more than any encoder's preset
// needs and more than the strip or tile holds is refused from the headers,
// quickly, wherever the block stands in the stream and however the bits are
// ordered.
TEST_F(TiffBoundsTest, LzmaDictionariesBeyondThePageAreRefused) {
  for (const char* name : {"dict96m", "dict4g", "dict4g_reversed", "dict4g_strips", "dict4g_tiles", "second_block"}) {
    const std::vector<uint8_t> file = bytes(dir() / (std::string(name) + ".tif"));
    for (const PageReader& r : kPageReaders) {
      SCOPED_TRACE(std::string(name) + " " + r.what);
      Bmp b(3, 3, 24);
      void* kept = b->bitmap;
      Err_Set(0, nullptr, 0);
      const auto started = std::chrono::steady_clock::now();
      r.read(file, &b, 100, 100);
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
      EXPECT_EQ(Err_GetCode(), 1);
      EXPECT_EQ(message(), "The TIFF page's LZMA data asks for more memory than the page holds.");
      EXPECT_EQ(b->bitmap, kept);
      EXPECT_LT(seconds, 2.0);
    }
  }
}

}  // namespace
