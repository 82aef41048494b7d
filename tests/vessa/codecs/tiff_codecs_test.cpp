// Pages in the compressions libtiff takes from other libraries: JBIG (1-bit,
// a whole strip decoded at once) and LZMA (an xz stream per strip or tile),
// genuine ones from tiffcp and forged ones whose LZMA blocks ask the decoder
// for a dictionary far beyond what their page holds.
#include "vessa/codecs/tiff.h"

#include "codec_fixture.h"
#include "tiff_fixture.h"

#include <chrono>
#include <functional>

using namespace codectest;

namespace {

const char* kMakePages = R"PY(
import lzma, subprocess, zlib
def run(*args):
    subprocess.check_call(list(args))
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

struct TiffCodecsTest : PicturesTest<TiffCodecsTest> {
  static constexpr const char* kName = "tiff-codecs";
  static constexpr bool kLink = true;
  static std::string script() { return std::string(kStrileTiff) + kMakePages; }
};

// Every reader of a whole page: the one-shot loads from a file and from
// memory, the handle's page read, and both thumbnails asked for a box the
// page's own size (which keeps every pixel).
struct Reader {
  const char* what;
  std::function<void(const fs::path&, BITMAP_*, int32_t, int32_t)> read;
};

const Reader kReaders[] = {
    {"file", [](const fs::path& p, BITMAP_* b, int32_t, int32_t) { Tiff_LoadPageFile(b, path16(p).c_str(), 0, nullptr); }},
    {"memory",
     [](const fs::path& p, BITMAP_* b, int32_t, int32_t) {
       Buf s(bytes(p));
       Tiff_LoadPageStream(b, &s, 0, nullptr);
     }},
    {"handle",
     [](const fs::path& p, BITMAP_* b, int32_t, int32_t) {
       Buf s(bytes(p));
       TIFFFILE_ t;
       Tiff_Init(&t);
       if (Tiff_Open(&t, &s, "r")) Tiff_ReadPage(&t, 0, b);
       Tiff_Destroy(&t);
     }},
    {"thumbnail",
     [](const fs::path& p, BITMAP_* b, int32_t w, int32_t h) {
       Tiff_ThumbnailFile(b, path16(p).c_str(), 0, nullptr, w, h, ResizeFit, 1);
     }},
    {"handle thumbnail",
     [](const fs::path& p, BITMAP_* b, int32_t w, int32_t h) {
       Buf s(bytes(p));
       TIFFFILE_ t;
       Tiff_Init(&t);
       if (Tiff_Open(&t, &s, "r")) Tiff_ReadPageThumbnail(&t, 0, b, w, h, ResizeFit, 1);
       Tiff_Destroy(&t);
     }},
};

TEST_F(TiffCodecsTest, JbigAndLzmaPagesDecodeLikeTheirSource) {
  struct Case {
    const char* name;
    int width, height, depth;
  } cases[] = {
      {"jbig", 77, 41, 1},           {"big_jbig", 640, 400, 1},
      {"rgb_lzma", 37, 23, 24},      {"rgb_lzma_pred", 37, 23, 24}, {"grey_lzma_tiles", 37, 23, 8},
      {"rgba_lzma", 37, 23, 32},     {"bw_lzma", 77, 41, 1},    {"dict64m", 300, 200, 8},
  };
  for (const Case& c : cases) {
    const fs::path file = dir() / (std::string(c.name) + ".tif");
    // The page of the patched dictionary is flat grey.
    const fs::path reference = dir() / (std::string(c.name) + ".rgba");
    std::vector<uint8_t> want;
    if (fs::exists(reference)) want = bytes(reference);
    for (int i = 0; !fs::exists(reference) && i < c.width * c.height; ++i) want.insert(want.end(), {120, 120, 120, 255});
    for (const Reader& r : kReaders) {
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
TEST_F(TiffCodecsTest, LzmaDictionariesBeyondThePageAreRefused) {
  for (const char* name : {"dict96m", "dict4g", "dict4g_reversed", "dict4g_strips", "dict4g_tiles", "second_block"}) {
    const fs::path file = dir() / (std::string(name) + ".tif");
    for (const Reader& r : kReaders) {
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
