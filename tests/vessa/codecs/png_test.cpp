#include "vessa/codecs/png.h"
#include "vessa/codecs/png_internal.h"

#include "codec_fixture.h"
#include "vessa/codecs/frame_internal.h"
#include "vessa/core/mem.h"

#include "platform/errors.h"
#include "platform/file.h"

#include <zlib.h>

#include <cstring>
#include <map>
#include <sstream>

using namespace codectest;

namespace {

// Every colour type and depth the loader reads, written by Pillow, ImageMagick
// or (for the depths those tools do not write) python's zlib by hand; beside
// each picture Pillow's own decode as RGBA.
const char* kMakePictures = R"PY(
import struct, zlib, subprocess
from PIL import Image

W, H = 37, 23
def pattern(mode):
    im = Image.new('RGB', (W, H))
    im.putdata([((x * 7 + y * 3) % 256, (x * 11 + 50) % 256, (y * 13 + x) % 256) for y in range(H) for x in range(W)])
    return im

def chunk(kind, data):
    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data) & 0xffffffff)

def raw_png(name, ctype, depth, rows, plte=None, trns=None):
    channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[ctype]
    w = len(rows[0]) // channels
    body = b''
    for r in rows:
        bits = ''
        for v in r:
            bits += format(v, '0%db' % depth)
        bits += '0' * (-len(bits) % 8)
        body += b'\0' + bytes(int(bits[i:i + 8], 2) for i in range(0, len(bits), 8))
    data = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, len(rows), depth, ctype, 0, 0, 0))
    if plte: data += chunk(b'PLTE', plte)
    if trns: data += chunk(b'tRNS', trns)
    data += chunk(b'IDAT', zlib.compress(body)) + chunk(b'IEND', b'')
    open(name, 'wb').write(data)
    with open(name[:-4] + '.raw', 'w') as f:
        f.write(' '.join(str(v) for r in rows for v in r))

rgb = pattern('RGB')
rgb.save('rgb8.png')
rgba = rgb.convert('RGBA'); rgba.putalpha(Image.linear_gradient('L').resize((W, H))); rgba.save('rgba8.png')
grey = rgb.convert('L'); grey.save('grey8.png')
la = rgba.convert('LA'); la.save('greyalpha8.png')
grey.save('greytrns8.png', transparency=int(grey.getpixel((3, 4))))
rgb.save('rgbtrns8.png', transparency=rgb.getpixel((5, 6)))
pal = rgb.quantize(200); pal.save('pal8.png')
pal16 = rgb.quantize(16); pal16.save('pal4.png', bits=4)
pal4 = rgb.quantize(4); pal4.save('pal2.png', bits=2)
pal2 = rgb.quantize(2); pal2.save('pal1.png', bits=1)
pal.save('paltrns8.png', transparency=bytes([(i * 37) % 256 for i in range(200)]))
pal16.save('paltrns4.png', bits=4, transparency=3)
grey.convert('1').save('grey1.png')
subprocess.check_call(['/usr/bin/convert', 'rgba8.png', '-interlace', 'PNG', 'rgba8i.png'])
subprocess.check_call(['/usr/bin/convert', 'pal8.png', '-interlace', 'PNG', 'PNG8:pal8i.png'])
raw_png('grey2.png', 0, 2, [[(x + y) % 4 for x in range(W)] for y in range(H)])
raw_png('grey4.png', 0, 4, [[(x * 3 + y) % 16 for x in range(W)] for y in range(H)])
raw_png('grey16.png', 0, 16, [[(x * 1777 + y * 911) % 65536 for x in range(W)] for y in range(H)])
raw_png('rgb16.png', 2, 16, [[(x * 1777 + y * 911 + c * 20011) % 65536 for x in range(W) for c in range(3)] for y in range(H)])
raw_png('greyalpha16.png', 4, 16, [[(x * 1777 + c * 30011 + y) % 65536 for x in range(W) for c in range(2)] for y in range(H)])
raw_png('rgba16.png', 6, 16, [[(x * 1777 + y * 5 + c * 20011) % 65536 for x in range(W) for c in range(4)] for y in range(H)])
raw_png('grey4trns.png', 0, 4, [[(x + y) % 16 for x in range(W)] for y in range(H)], trns=struct.pack('>H', 5))
for name in ['rgb8', 'rgba8', 'grey8', 'greyalpha8', 'greytrns8', 'rgbtrns8', 'pal8', 'pal4', 'pal2', 'pal1',
             'paltrns8', 'paltrns4', 'grey1', 'rgba8i', 'pal8i', 'grey2', 'grey4', 'grey4trns']:
    open(name + '.rgba', 'wb').write(Image.open(name + '.png').convert('RGBA').tobytes())
)PY";

class PngTest : public PicturesTest<PngTest> {
 public:
  static constexpr const char* kName = "png";
  static constexpr bool kLink = false;
  static std::string script() { return kMakePictures; }
};

TEST_F(PngTest, DecodesEveryColourTypeLikePillow) {
  struct Case {
    const char* name;
    int depth;        // the bitmap's bits per pixel
    int colourType;   // from the header
    int bitDepth;
  } cases[] = {
      {"rgb8", 24, 2, 8},     {"rgba8", 32, 6, 8},      {"grey8", 8, 0, 8},     {"greyalpha8", 32, 4, 8},
      {"greytrns8", 32, 0, 8}, {"rgbtrns8", 32, 2, 8},  {"pal8", 8, 3, 8},      {"pal4", 4, 3, 4},
      {"pal2", 24, 3, 2},     {"pal1", 1, 3, 1},        {"paltrns8", 32, 3, 8}, {"paltrns4", 32, 3, 4},
      {"grey1", 1, 0, 1},     {"rgba8i", 32, 6, 8},     {"pal8i", 8, 3, 8},     {"grey2", 8, 0, 2},
      {"grey4", 4, 0, 4},     {"grey4trns", 32, 0, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bmp b;
    PngInfo info{};
    Png_LoadFile(&b, at(std::string(c.name) + ".png").c_str(), &info);
    ASSERT_EQ(Err_GetCode(), 0) << message();
    EXPECT_EQ(b->bitsPerPixel, c.depth);
    EXPECT_EQ(info.colorType, c.colourType);
    EXPECT_EQ(info.bitDepth, c.bitDepth);
    EXPECT_EQ(info.width, 37);
    EXPECT_EQ(info.height, 23);
    EXPECT_EQ(info.bitsPerPixel, info.channels * c.bitDepth);
    std::vector<uint8_t> want = bytes(dir() / (std::string(c.name) + ".rgba"));
    if (std::string(c.name) == "grey4trns") {
      // Pillow leaves a low-depth grey picture's transparent value opaque.
      for (size_t i = 0; i < want.size(); i += 4) want[i + 3] = want[i] == 5 * 17 ? 0 : 255;
    }
    EXPECT_EQ(rgba(&b), want);
  }
}

// 16-bit channels are reduced by libpng's accurate scaling: (v x 255 + 32895) >> 16.
TEST_F(PngTest, SixteenBitChannelsAreScaledToEight) {
  struct Case {
    const char* name;
    int channels;
    int depth;
  } cases[] = {{"grey16", 1, 8}, {"rgb16", 3, 24}, {"greyalpha16", 2, 32}, {"rgba16", 4, 32}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int> raw;
    std::istringstream in(slurp(dir() / (std::string(c.name) + ".raw")));
    for (int v; in >> v;) raw.push_back(v);
    Bmp b;
    PngInfo info{};
    Png_LoadFile(&b, at(std::string(c.name) + ".png").c_str(), &info);
    ASSERT_EQ(Err_GetCode(), 0) << message();
    ASSERT_EQ(b->bitsPerPixel, c.depth);
    EXPECT_EQ(info.bitsPerPixel, 16 * c.channels);
    std::vector<uint8_t> got = rgba(&b), want;
    for (size_t p = 0; p < raw.size() / c.channels; ++p) {
      auto s = [&](int ch) { return (uint8_t)((raw[p * c.channels + ch] * 255 + 32895) >> 16); };
      if (c.channels <= 2) want.insert(want.end(), {s(0), s(0), s(0), c.channels == 2 ? s(1) : (uint8_t)255});
      else want.insert(want.end(), {s(0), s(1), s(2), c.channels == 4 ? s(3) : (uint8_t)255});
    }
    EXPECT_EQ(got, want);
  }
}

TEST_F(PngTest, HeaderOnlyReadAndResolution) {
  ASSERT_EQ(python(dir(), "from PIL import Image\nImage.new('RGB', (300, 200)).save('dpi.png', dpi=(96, 96))\n"), 0);
  PngInfo info{};
  Png_LoadFile(nullptr, at("rgb16.png").c_str(), &info);
  ASSERT_EQ(Err_GetCode(), 0) << message();
  EXPECT_EQ(info.colorType, 2);
  EXPECT_EQ(info.bitsPerPixel, 48);
  EXPECT_EQ(info.bitDepth, 16);
  EXPECT_EQ(info.channels, 3);
  EXPECT_EQ(info.xPixelsPerMeter, 0);

  Bmp b;
  Png_LoadFile(&b, at("dpi.png").c_str(), &info);
  ASSERT_EQ(Err_GetCode(), 0) << message();
  EXPECT_EQ(info.xPixelsPerMeter, 3780);
  EXPECT_EQ(info.yPixelsPerMeter, 3780);
  EXPECT_EQ(b->dpiX, 96);
  EXPECT_EQ(b->dpiY, 96);
}

TEST_F(PngTest, ReusesATargetOfTheRightShape) {
  Bmp b(37, 23, 24, 300);
  void* handle = b->bitmap;
  Png_LoadFile(&b, at("rgb8.png").c_str(), nullptr);
  ASSERT_EQ(Err_GetCode(), 0) << message();
  EXPECT_EQ(b->bitmap, handle);
  EXPECT_EQ(b->dpiX, 0);
  EXPECT_EQ(rgba(&b), bytes(dir() / "rgb8.rgba"));
  Png_LoadFile(&b, at("rgba8.png").c_str(), nullptr);  // another depth: made anew
  EXPECT_EQ(b->bitsPerPixel, 32);
}

TEST_F(PngTest, RefusesWhatIsNotAPng) {
  std::vector<uint8_t> good = bytes(dir() / "rgb8.png");
  struct Case {
    const char* what;
    std::vector<uint8_t> data;
    const char* text;
  } cases[] = {
      {"empty", {}, "Not PNG file."},
      {"short", {0x89, 'P', 'N', 'G'}, "Not PNG file."},
      {"gif", {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0}, "Not PNG file."},
      {"cut in the header", std::vector<uint8_t>(good.begin(), good.begin() + 20), "Read error."},
      {"cut in the image data", std::vector<uint8_t>(good.begin(), good.begin() + good.size() / 2), "Read error."},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bmp b(5, 5, 8);
    void* handle = b->bitmap;
    Buf s(c.data);
    Err_Set(0, nullptr, 0);
    Png_LoadStream(&b, &s, nullptr);
    EXPECT_EQ(Err_GetCode(), 1);
    EXPECT_EQ(message(), c.text);
    if (std::string(c.text) == "Not PNG file.") {
      EXPECT_EQ(b->bitmap, handle);
    }
  }
}

TEST_F(PngTest, CorruptDataGivesLibpngsMessage) {
  std::vector<uint8_t> data = bytes(dir() / "rgb8.png");
  data[29] ^= 0x55;  // inside IHDR: its checksum no longer matches
  Bmp b;
  Buf s(data);
  Png_LoadStream(&b, &s, nullptr);
  EXPECT_EQ(Err_GetCode(), 1);
  EXPECT_EQ(message(), "IHDR: CRC error");
}

// The stream forms only add failures: a good load into a reused target leaves
// an earlier code (making a new bitmap clears the record, as creation does).
TEST_F(PngTest, StreamFormsLeaveTheRecord) {
  Bmp b(37, 23, 8);
  Buf s(bytes(dir() / "pal8.png"));
  imgtest::dirty();
  Png_LoadStream(&b, &s, nullptr);
  EXPECT_EQ(Err_GetCode(), 77);
  EXPECT_EQ(b->bitsPerPixel, 8);
  Png_LoadFile(&b, at("pal8.png").c_str(), nullptr);  // the path form clears it
  EXPECT_EQ(Err_GetCode(), 0);
}

TEST_F(PngTest, MissingFileReportsTheOpen) {
  Bmp b;
  Png_LoadFile(&b, at("nothing.png").c_str(), nullptr);
  EXPECT_EQ(Err_GetCode(), 2);
}

std::vector<uint8_t> pngChunk(const char* kind, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> out = {(uint8_t)(data.size() >> 24), (uint8_t)(data.size() >> 16), (uint8_t)(data.size() >> 8),
                              (uint8_t)data.size()};
  for (int i = 0; i < 4; ++i) out.push_back((uint8_t)kind[i]);
  for (uint8_t v : data) out.push_back(v);
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(kind), 4);
  crc = crc32(crc, data.data(), (uInt)data.size());
  for (int i = 3; i >= 0; --i) out.push_back((uint8_t)(crc >> (8 * i)));
  return out;
}

// A header that promises a picture of many gigabytes is refused before any
// memory is taken for it.
TEST_F(PngTest, RefusesPicturesBeyondTheBound) {
  std::vector<uint8_t> data = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  std::vector<uint8_t> ihdr = {0, 0, 0xEA, 0x60, 0, 0, 0xEA, 0x60, 8, 6, 0, 0, 0};  // 60000 x 60000 RGBA
  for (auto& part : {pngChunk("IHDR", ihdr), pngChunk("IDAT", {}), pngChunk("IEND", {})})
    data.insert(data.end(), part.begin(), part.end());
  for (bool reduced : {false, true}) {
    Bmp b(3, 3, 24);
    Buf s(data);
    Err_Set(0, nullptr, 0);
    if (reduced) Png_LoadReduced(&b, &s, nullptr, 10);
    else Png_LoadStream(&b, &s, nullptr);
    EXPECT_EQ(Err_GetCode(), 1);
    EXPECT_EQ(message(), "Image is too large.");
  }
}

// The largest block asked of the allocator while a test's hooks are on.
uint32_t g_largestRequest = 0;
int32_t noteAlloc(uint32_t size, int32_t, void**) {
  if (size > g_largestRequest) g_largestRequest = size;
  return 0;
}
int32_t noteRealloc(void*, uint32_t size, int32_t zero, void** out) { return noteAlloc(size, zero, out); }

// A chunk the loaders never read that claims about a gigabyte, in a file of a
// few hundred bytes: the load ends at the end of the stream without asking
// for a block of the claimed length. A true text chunk is read past.
TEST_F(PngTest, ChunkLengthsBeyondTheFileTakeNoMemory) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::vector<uint8_t> good = bytes(dir() / "rgb8.png");
  const std::vector<uint8_t> head(good.begin(), good.begin() + 33);  // signature and IHDR
  const std::vector<uint8_t> tail(good.begin() + 33, good.end());
  std::vector<std::vector<uint8_t>> files;
  for (const char* kind : {"tEXt", "zTXt", "iTXt", "iCCP", "eXIf", "prVt"}) {
    std::vector<uint8_t> data = head;
    const uint8_t claim[] = {0x3C, 0x00, 0x00, 0x25};
    data.insert(data.end(), claim, claim + 4);
    data.insert(data.end(), kind, kind + 4);
    data.insert(data.end(), 200, 'x');
    files.push_back(data);
  }
  // One process for all: the hooks must be set before the heap is made.
  EXPECT_EXIT(
      {
        Mem_SetHooks(noteAlloc, nullptr, noteRealloc, nullptr, nullptr);
        Mem_Free(Mem_Alloc(1));
        bool ok = true;
        for (auto& data : files) {
          g_largestRequest = 0;
          Bmp b;
          Buf s(data);
          Png_LoadStream(&b, &s, nullptr);
          if (Err_GetCode() != 1 || message() != "Read error." || g_largestRequest >= (1u << 24)) {
            std::fprintf(stderr, "%.4s: %s; largest block %u\n", (const char*)data.data() + 37, message().c_str(),
                         g_largestRequest);
            ok = false;
          }
        }
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  std::vector<uint8_t> text = head;
  std::vector<uint8_t> words = {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 'h', 'i'};
  for (auto& part : {pngChunk("tEXt", words), pngChunk("zTXt", {'a', 0, 0, 'x'})})
    text.insert(text.end(), part.begin(), part.end());
  text.insert(text.end(), tail.begin(), tail.end());
  Bmp b;
  Buf s(text);
  Png_LoadStream(&b, &s, nullptr);
  ASSERT_EQ(Err_GetCode(), 0) << message();
  EXPECT_EQ(rgba(&b), bytes(dir() / "rgb8.rgba"));
}

TEST_F(PngTest, SavedFilesReadBackInPillow) {
  struct Case {
    int depth;
    const char* mode;  // Pillow's mode of the saved file
  } cases[] = {{32, "RGBA"}, {24, "RGB"}, {16, "RGB"}, {8, "P"}, {4, "P"}, {1, "P"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.depth);
    Bmp b(29, 17, c.depth, 300);
    for (int y = 0; y < 17; ++y)
      for (int i = 0; i < b->stride; ++i) Bitmap_ScanLine(&b, y)[i] = (uint8_t)(i * 7 + y * 31);
    if (c.depth <= 8) {
      RGBQUAD_ table[256];
      for (int i = 0; i < 256; ++i) table[i] = {(uint8_t)(i * 3), (uint8_t)(255 - i), (uint8_t)(i * 5), 0};
      Bitmap_SetColorTable(&b, table, 0, 1 << c.depth);
    }
    std::string name = "saved" + std::to_string(c.depth) + ".png";
    Png_SaveFile(&b, at(name).c_str());
    ASSERT_EQ(Err_GetCode(), 0) << message();
    ASSERT_EQ(python(dir(), "from PIL import Image\nim = Image.open('" + name +
                                "')\nopen('mode.txt', 'w').write(im.mode + ' ' + str(len(im.info.get('dpi', ()))) + "
                                "' ' + str(len(im.getpalette() or [])))\nopen('back.rgba', 'wb').write("
                                "im.convert('RGBA').tobytes())\n"),
              0);
    std::string mode = slurp(dir() / "mode.txt");
    EXPECT_EQ(mode.substr(0, mode.find(' ')), c.mode);
    EXPECT_NE(mode.find(" 0 "), std::string::npos) << mode;  // no resolution is written
    if (c.depth <= 8) {
      EXPECT_EQ(mode.substr(mode.rfind(' ') + 1), std::to_string(3 << c.depth));
    }
    std::vector<uint8_t> want = rgba(&b);
    EXPECT_EQ(bytes(dir() / "back.rgba"), want);
    if (c.depth == 16) {
      for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(want[i] % 8, i % 4 == 3 ? 7 : 0);
    }
  }
}

TEST_F(PngTest, SaveRoundTripThroughAStream) {
  Bmp src;
  Png_LoadFile(&src, at("rgba8.png").c_str(), nullptr);
  ASSERT_EQ(Err_GetCode(), 0);
  Mem m;
  Png_SaveStream(&src, &m);
  ASSERT_EQ(Err_GetCode(), 0);
  Buf back(m.data());
  Bmp b;
  Png_LoadStream(&b, &back, nullptr);
  ASSERT_EQ(Err_GetCode(), 0) << message();
  EXPECT_EQ(rgba(&b), rgba(&src));
}

TEST_F(PngTest, FailedSavesLeaveNoFile) {
  Bmp empty;
  Png_SaveFile(&empty, at("empty.png").c_str());
  EXPECT_EQ(Err_GetCode(), 1);
  EXPECT_EQ(message(), "Invalid Bitmap handle.");
  EXPECT_FALSE(fs::exists(dir() / "empty.png"));

  Bmp ddb(BitmapKindDdb);
  Bitmap_CreateDdb(&ddb, 8, 8);
  Png_SaveFile(&ddb, at("ddb.png").c_str());
  EXPECT_EQ(message(), "Not supports DDB.");
  EXPECT_FALSE(fs::exists(dir() / "ddb.png"));

  // A write that fails half-way: the first failure is reported, the file is gone.
  Bmp big(400, 400, 24);
  for (int y = 0; y < 400; ++y)
    for (int i = 0; i < big->stride; ++i) Bitmap_ScanLine(&big, y)[i] = (uint8_t)(i * y * 2654435761u >> 13);
  Platform_FileFault(PLATFORM_FOP_WRITE, ERROR_DISK_FULL, u"half.png", 1, -1);
  Png_SaveFile(&big, at("half.png").c_str());
  Platform_FileFaultClear();
  EXPECT_EQ(Err_GetCode(), 1);
  EXPECT_EQ(message(), "Write error.");
  EXPECT_FALSE(fs::exists(dir() / "half.png"));

  // Only the final write-out fails: its error is reported and the file is gone.
  Bmp small(4, 4, 24);
  Platform_FileFault(PLATFORM_FOP_WRITE, ERROR_DISK_FULL, u"tail.png", 0, -1);
  Png_SaveFile(&small, at("tail.png").c_str());
  Platform_FileFaultClear();
  EXPECT_EQ(Err_GetCode(), (int)ERROR_DISK_FULL);
  EXPECT_FALSE(fs::exists(dir() / "tail.png"));

  // An open that fails deletes nothing: the folder in the file's place stays.
  fs::create_directory(dir() / "folder.png");
  Png_SaveFile(&small, at("folder.png").c_str());
  EXPECT_NE(Err_GetCode(), 0);
  EXPECT_TRUE(fs::is_directory(dir() / "folder.png"));
}

// Reference reduction: the d x d block average of Pillow's decode, truncated.
std::vector<uint8_t> boxAverage(const std::vector<uint8_t>& rgba, int w, int d, int ow, int oh, bool alpha) {
  std::vector<uint8_t> out;
  for (int y = 0; y < oh; ++y)
    for (int x = 0; x < ow; ++x) {
      for (int c = 0; c < 4; ++c) {
        if (c == 3 && !alpha) {
          out.push_back(255);
          continue;
        }
        uint64_t sum = 0;
        for (int j = 0; j < d; ++j)
          for (int i = 0; i < d; ++i) sum += rgba[((size_t)(y * d + j) * w + x * d + i) * 4 + c];
        out.push_back((uint8_t)(sum / ((uint64_t)d * d)));
      }
    }
  return out;
}

TEST_F(PngTest, ReducedLoadAveragesWholeBlocks) {
  ASSERT_EQ(python(dir(), R"PY(
from PIL import Image
im = Image.new('RGB', (1000, 400))
im.putdata([((x * 7 + y) % 256, (x ^ y) % 256, (x * y) % 256) for y in range(400) for x in range(1000)])
im.save('wide.png')
im.convert('RGBA').save('widea.png')
im.quantize(64).save('widep.png')
open('wide.rgba', 'wb').write(im.convert('RGBA').tobytes())
open('widep.rgba', 'wb').write(Image.open('widep.png').convert('RGBA').tobytes())
rows = [bytes(((x // 3 + k) % 3 == 0) * 255 for x in range(4000)) for k in range(3)]
bw = Image.frombytes('L', (4000, 4000), b''.join(rows[(y // 5) % 3] for y in range(4000))).convert('1')
bw.save('bw.png')
open('bw.rgba', 'wb').write(bw.convert('RGBA').tobytes())
)PY"),
            0);
  ASSERT_EQ(run(dir(), "/usr/bin/convert wide.png -interlace PNG widei.png"), 0);
  struct Case {
    const char* file;
    const char* reference;
    uint32_t limit;
    int factor, width, height, depth;
  } cases[] = {
      {"wide.png", "wide.rgba", 100, 3, 333, 133, 24},   {"widea.png", "wide.rgba", 100, 3, 333, 133, 32},
      {"widep.png", "widep.rgba", 100, 3, 333, 133, 24}, {"widei.png", "wide.rgba", 100, 3, 333, 133, 24},
      {"wide.png", "wide.rgba", 400, 1, 1000, 400, 24},  {"bw.png", "bw.rgba", 100, 32, 125, 125, 24},
      {"bw.png", "bw.rgba", 700, 5, 800, 800, 24},
  };
  std::map<std::string, std::vector<uint8_t>> references;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + std::to_string(c.limit));
    Bmp b;
    PngInfo info{};
    Buf s(bytes(dir() / c.file));
    Png_LoadReduced(&b, &s, &info, c.limit);
    ASSERT_EQ(Err_GetCode(), 0) << message();
    EXPECT_EQ(b->width, c.width);
    EXPECT_EQ(b->height, c.height);
    EXPECT_EQ(b->bitsPerPixel, c.depth);
    int srcWidth = info.width;
    if (!references.count(c.reference)) references[c.reference] = bytes(dir() / c.reference);
    EXPECT_EQ(rgba(&b), boxAverage(references[c.reference], srcWidth, c.factor, c.width, c.height, c.depth == 32));
  }
}

}  // namespace

namespace {

TEST_F(PngTest, ThumbnailsMoveAnExactDecodeAndFitAnyOther) {
  ASSERT_EQ(python(dir(), R"PY(
from PIL import Image
im = Image.new('RGB', (1000, 400))
im.putdata([((x * 7 + y) % 256, (x ^ y) % 256, (x * y) % 256) for y in range(400) for x in range(1000)])
im.save('wide.png')
im.resize((100, 80)).save('small.png')
)PY"),
            0);
  // Exactly the box: the decoded picture itself.
  Bmp full, thumb(3, 3, 8);
  Png_LoadFile(&full, at("small.png").c_str(), nullptr);
  PngInfo info{};
  Png_ThumbnailFile(&thumb, at("small.png").c_str(), &info, 100, 80, ResizeFit, 0);
  ASSERT_EQ(Err_GetCode(), 0) << message();
  EXPECT_EQ(info.width, 100);
  EXPECT_EQ(thumb->width, 100);
  EXPECT_EQ(thumb->height, 80);
  EXPECT_EQ(rgba(&thumb), rgba(&full));

  // Any other size: the reduced decode (factor 3 here) fitted into the box.
  for (ResizeMode mode : {ResizeFill, ResizeFit, ResizeStretch}) {
    SCOPED_TRACE(mode);
    Bmp reduced, want, got;
    Buf s(bytes(dir() / "wide.png"));
    Png_LoadReduced(&reduced, &s, nullptr, 120);
    ASSERT_EQ(reduced->width, 333);
    Bitmap_FitResize(&reduced, &want, 120, 90, mode, 1);
    Buf t(bytes(dir() / "wide.png"));
    Err_Set(0, nullptr, 0);
    Png_ThumbnailStream(&got, &t, nullptr, 120, 90, mode, 1);
    ASSERT_EQ(Err_GetCode(), 0) << message();
    EXPECT_EQ(got->width, want->width);
    EXPECT_EQ(got->height, want->height);
    EXPECT_EQ(rgba(&got), rgba(&want));
  }
}

TEST_F(PngTest, FailedThumbnailLeavesTheTarget) {
  std::vector<uint8_t> whole = bytes(dir() / "rgb8.png");
  ASSERT_GT(whole.size(), 100u);
  std::vector<uint8_t> data(whole.begin(), whole.begin() + 100);
  Bmp target(7, 5, 24);
  Bitmap_ScanLine(&target, 0)[0] = 99;
  void* handle = target->bitmap;
  Buf s(data);
  Err_Set(0, nullptr, 0);
  Png_ThumbnailStream(&target, &s, nullptr, 10, 10, ResizeFit, 0);
  EXPECT_EQ(Err_GetCode(), 1);
  EXPECT_EQ(target->bitmap, handle);
  EXPECT_EQ(target->width, 7);
  EXPECT_EQ(Bitmap_ScanLine(&target, 0)[0], 99);
  Png_ThumbnailFile(&target, at("missing.png").c_str(), nullptr, 10, 10, ResizeFit, 0);
  EXPECT_EQ(Err_GetCode(), 2);
  EXPECT_EQ(target->bitmap, handle);
}

}  // namespace
