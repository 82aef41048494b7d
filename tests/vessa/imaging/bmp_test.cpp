#include "imaging_fixture.h"

#include "vessa/core/stream.h"
#include "vessa/imaging/bmp.h"

#include "platform/errors.h"
#include "platform/file.h"

#include "support/ascii.h"
#include "support/file_io.h"
#include "support/temp_folder.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

using namespace imgtest;
namespace fs = std::filesystem;

namespace {

constexpr auto& W = support::widen;

using support::readFile;

void put32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = (char)(v >> (8 * i));
}

// The Debian python3, which carries Pillow.
std::string python() { return fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3"; }

int run(const std::string& cmd) { return std::system(cmd.c_str()); }

class BmpFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.made());
    dir_ = folder_.path();
    Err_Set(0, nullptr, 0);
  }
  void TearDown() override {
    Platform_FileFaultClear();
    folder_.remove();
  }
  std::string at(const std::string& name) const { return (dir_ / name).string(); }
  std::u16string path(const std::string& name) const { return W(at(name)); }
  support::TempFolder folder_{"vessa-bmp"};
  fs::path dir_;
};

// Pixel (x, y) of a Pillow RGBA dump.
const uint8_t* rgba(const std::string& dump, int w, int x, int y) {
  return reinterpret_cast<const uint8_t*>(dump.data()) + 4 * ((size_t)y * w + x);
}

TEST_F(BmpFiles, LoadsWhatPillowAndImageMagickWrite) {
  // Every depth, a short palette (with and without a pixel offset), a top-down
  // file; each decoded by Pillow into NAME.rgba for comparison.
  std::string script = at("make.py");
  std::ofstream(script) << R"(import os, random, struct, sys
from PIL import Image
out = sys.argv[1]
random.seed(11)
def noise(mode, w, h):
    im = Image.new(mode, (w, h))
    if mode == 'P':
        im.putpalette([random.randrange(256) for _ in range(768)])
    pick = {'1': lambda: random.choice([0, 255]), 'L': lambda: random.randrange(256),
            'P': lambda: random.randrange(20),
            'RGB': lambda: tuple(random.randrange(256) for _ in range(3)),
            'RGBA': lambda: tuple(random.randrange(256) for _ in range(4))}[mode]
    im.putdata([pick() for _ in range(w * h)])
    return im
noise('1', 13, 5).save(out + '/p1.bmp')
noise('L', 9, 4).save(out + '/grey.bmp')
noise('P', 11, 4).save(out + '/p8.bmp')
noise('RGB', 7, 5).save(out + '/rgb.bmp', dpi=(300, 300))
im = noise('RGBA', 6, 3)
im.save(out + '/rgba.bmp')
open(out + '/rgba.src', 'wb').write(im.tobytes())
os.system('convert -size 7x3 xc: +noise Random -colors 9 -type palette -compress none BMP3:' + out + '/p4.bmp')
d = bytearray(open(out + '/p8.bmp', 'rb').read())
short = d[:54] + d[54:54 + 80] + d[1078:]
struct.pack_into('<I', short, 2, len(short)); struct.pack_into('<I', short, 10, 54 + 80)
struct.pack_into('<I', short, 46, 20)
open(out + '/short.bmp', 'wb').write(short)
struct.pack_into('<I', short, 10, 0)
open(out + '/short0.bmp', 'wb').write(short)
d = bytearray(open(out + '/rgb.bmp', 'rb').read())
w, h = struct.unpack_from('<ii', d, 18); stride = (w * 3 + 3) & ~3; off = struct.unpack_from('<I', d, 10)[0]
rows = [d[off + i * stride: off + (i + 1) * stride] for i in range(h)]
struct.pack_into('<i', d, 22, -h)
open(out + '/topdown.bmp', 'wb').write(d[:off] + b''.join(reversed(rows)))
w, h = 5, 3
rows = b''.join(b''.join(struct.pack('<H', random.randrange(32768)) for _ in range(w)) + b'\0\0' for _ in range(h))
open(out + '/c16.bmp', 'wb').write(b'BM' + struct.pack('<IHHI', 54 + len(rows), 0, 0, 54) +
    struct.pack('<IiiHHIIiiII', 40, w, h, 1, 16, 0, 0, 2835, 2835, 0, 0) + rows)
for name in os.listdir(out):
    if name.endswith('.bmp'):
        im = Image.open(out + '/' + name)
        open(out + '/' + name[:-4] + '.rgba', 'wb').write(im.convert('RGBA').tobytes())
)";
  ASSERT_EQ(run(python() + " " + script + " " + dir_.string()), 0);
  struct Case {
    const char* name;
    int bpp;
  } cases[] = {{"p1", 1}, {"p4", 4}, {"p8", 8}, {"grey", 8}, {"short", 8}, {"short0", 8},
               {"c16", 16}, {"rgb", 24}, {"topdown", 24}, {"rgba", 32}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bmp b;
    Bitmap_LoadBmpFile(&b, path(std::string(c.name) + ".bmp").c_str());
    ASSERT_EQ(Err_GetCode(), 0) << std::string(message().begin(), message().end());
    ASSERT_EQ(b->bitsPerPixel, c.bpp);
    std::string dump = readFile(at(std::string(c.name) + ".rgba"));
    ASSERT_EQ(dump.size(), (size_t)b->width * b->height * 4);
    std::string source = c.bpp == 32 ? readFile(at("rgba.src")) : "";
    int bad = 0;
    for (int y = 0; y < b->height; ++y)
      for (int x = 0; x < b->width; ++x) {
        uint32_t ours = Bitmap_GetPixel(&b, x, y);
        const uint8_t* p = rgba(dump, b->width, x, y);
        for (int k = 0; k < 3; ++k) {
          uint32_t v = (ours >> (8 * k)) & 0xFF;
          bad += c.bpp == 16 ? p[k] != (v >> 3) * 255 / 31 : p[k] != v;
        }
        // Pillow's decode drops the alpha bytes; they are checked against the written picture.
        if (c.bpp == 32) bad += b.px(x, y)[3] != rgba(source, b->width, x, y)[3];
      }
    EXPECT_EQ(bad, 0);
    EXPECT_EQ(b->greyPalette, std::string(c.name) == "grey");
  }
  Bmp rgb, top;
  Bitmap_LoadBmpFile(&rgb, path("rgb.bmp").c_str());
  Bitmap_LoadBmpFile(&top, path("topdown.bmp").c_str());
  EXPECT_EQ(rgb->dpiX, 300);
  EXPECT_EQ(top->height, 5);
  EXPECT_EQ(0, std::memcmp(rgb->bits, top->bits, (size_t)rgb->stride * rgb->height));
  // The short palette's missing entries are zero, not the pixel bytes after it.
  Bmp shortPal;
  Bitmap_LoadBmpFile(&shortPal, path("short.bmp").c_str());
  RGBQUAD_ table[256];
  Bitmap_GetColorTable(&shortPal, table, 0, 256);
  for (int i = 20; i < 256; ++i) ASSERT_EQ(table[i].red | table[i].green | table[i].blue, 0) << i;
  ImageInfo info{};
  Bitmap_ReadBmpInfoFile(path("topdown.bmp").c_str(), &info);
  EXPECT_EQ(Err_GetCode(), 0);
  EXPECT_EQ(info.width, 7);
  EXPECT_EQ(info.height, 5);
  EXPECT_EQ(info.bitsPerPixel, 24);
  EXPECT_EQ(info.dpiY, 300);
}

TEST_F(BmpFiles, SavedFilesReadBackByPillow) {
  std::mt19937 rng(5);
  const int depths[] = {1, 4, 8, 16, 24, 32};
  for (int bpp : depths) {
    Bmp b(11, 7, bpp, bpp == 24 ? 300 : 96);
    auto* p = static_cast<uint8_t*>(b->bits);
    for (int64_t i = 0; i < (int64_t)b->stride * b->height; ++i) p[i] = (uint8_t)rng();
    Bitmap_SaveBmpFile(&b, path("s" + std::to_string(bpp) + ".bmp").c_str());
    ASSERT_EQ(Err_GetCode(), 0) << bpp;
  }
  // A device-dependent bitmap is written through the system in bands.
  Bmp ddb(BitmapKindDdb), from(9, 5, 24);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 9; ++x) Bitmap_SetPixel(&from, x, y, (uint32_t)(x * 20 + y * 0x1100 + 0x300000));
  Bitmap_Assign(&ddb, &from);
  ASSERT_EQ(ddb->kind, BitmapKindDdb);
  Bitmap_SaveBmpFile(&ddb, path("ddb.bmp").c_str());
  ASSERT_EQ(Err_GetCode(), 0);
  std::string script = at("read.py");
  std::ofstream(script) << R"(import sys
from PIL import Image
for name in sys.argv[2:]:
    im = Image.open(sys.argv[1] + '/' + name + '.bmp')
    dpi = im.info.get('dpi', (0, 0))
    open(sys.argv[1] + '/' + name + '.dpi', 'w').write('%d %d' % (round(dpi[0]), round(dpi[1])))
    open(sys.argv[1] + '/' + name + '.rgba', 'wb').write(im.convert('RGBA').tobytes())
)";
  ASSERT_EQ(run(python() + " " + script + " " + dir_.string() + " s1 s4 s8 s16 s24 s32 ddb"), 0);
  for (std::string name : {"s1", "s4", "s8", "s16", "s24", "s32", "ddb"}) {
    SCOPED_TRACE(name);
    Bmp b;
    Bitmap_LoadBmpFile(&b, path(name + ".bmp").c_str());
    ASSERT_EQ(Err_GetCode(), 0);
    std::string dump = readFile(at(name + ".rgba"));
    ASSERT_EQ(dump.size(), (size_t)b->width * b->height * 4);
    int bad = 0;
    for (int y = 0; y < b->height; ++y)
      for (int x = 0; x < b->width; ++x) {
        uint32_t ours = name == "ddb" ? Bitmap_GetPixel(&from, x, y) : Bitmap_GetPixel(&b, x, y);
        const uint8_t* p = rgba(dump, b->width, x, y);
        for (int k = 0; k < 3; ++k) {
          uint32_t v = (ours >> (8 * k)) & 0xFF;
          bad += b->bitsPerPixel == 16 ? p[k] != (v >> 3) * 255 / 31 : p[k] != v;
        }
      }
    EXPECT_EQ(bad, 0);
    std::string dpi = readFile(at(name + ".dpi"));
    EXPECT_EQ(dpi, name == "s24" ? "300 300" : name == "ddb" ? "0 0" : "96 96");
  }
}

// A 24-bpp 3 x 2 picture as the library writes it, for the reader cases.
std::string smallFile(Bmp& b) {
  MEM_STREAM_ m;
  STREAM_* s = MemStream_Init(&m.stream);
  Bitmap_SaveBmpStream(&b, s);
  std::string out(reinterpret_cast<const char*>(MemStream_Data(s)), (size_t)m.data.size);
  s->procs.close(s);
  return out;
}

void loadBytes(BITMAP_* b, const std::string& bytes, int64_t at = 0) {
  BUF_STREAM_ s;
  BufStream_Init(&s.stream, bytes.data(), (int64_t)bytes.size());
  s.stream.procs.seek(&s.stream, at);
  Bitmap_LoadBmpStream(b, &s.stream);
  s.stream.procs.close(&s.stream);
}

TEST_F(BmpFiles, WrittenLayout) {
  Bmp b(3, 2, 24, 96);
  std::string f = smallFile(b);
  ASSERT_EQ(f.size(), 78u);
  auto u32 = [&](size_t at) {
    uint32_t v;
    std::memcpy(&v, f.data() + at, 4);
    return v;
  };
  EXPECT_EQ(f.substr(0, 2), "BM");
  EXPECT_EQ(u32(2), 78u);
  EXPECT_EQ(u32(10), 54u);
  EXPECT_EQ(u32(14), 40u);
  EXPECT_EQ(u32(38), 3779u);
  EXPECT_EQ(u32(46), 0u);
  Bmp g(4, 2, -8);
  std::string gf = smallFile(g);
  uint32_t offset;
  std::memcpy(&offset, gf.data() + 10, 4);
  EXPECT_EQ(offset, 1078u);
  Bmp back;
  loadBytes(&back, gf);
  EXPECT_EQ(back->greyPalette, 1);
  gf[54 + 4 * 77 + 1] ^= 1;  // one entry off the ramp
  loadBytes(&back, gf);
  EXPECT_EQ(back->greyPalette, 0);
}

TEST_F(BmpFiles, ReaderRefusals) {
  Bmp b(3, 2, 24, 96);
  const std::string good = smallFile(b);
  auto with = [&](size_t at, uint32_t v) {
    std::string f = good;
    put32(f, at, v);
    return f;
  };
  std::string shortInfo = good.substr(0, 14 + 20);
  std::string coreHeader = with(14, 12);
  struct Case {
    std::string bytes;
    std::u16string message;
  } cases[] = {
      {good.substr(0, 10), u"Not BMP file format."},
      {"BA" + good.substr(2), u"Not BMP file format."},
      {shortInfo, u"Invalid BMP file."},
      {with(30, 1), u"Supports only uncompressed bitmap."},
      {good.substr(0, 70), u"Invalid BMP file."},             // pixel rows end early
      {with(14, 12), u"Invalid BMP file."},                    // information header below 40 bytes
      {with(22, 0x80000000u), u"Invalid BMP file."},           // a height with no negation
      {with(18, 0), u"Invalid BMP file."},                     // width 0
      {with(22, 0), u"Invalid BMP file."},                     // height 0
      {with(26, 7u << 16 | 1), u"Invalid BMP file."},          // 7 bits per pixel
      {with(10, 1000), u"Invalid BMP file."},                  // pixels beyond the stream
      {with(18, 40000) + "", u"Invalid BMP file."},            // 40000 x 2 claimed in 78 bytes
      {with(22, 100000), u"Invalid BMP file."},                // 3 x 100000 claimed
  };
  for (const Case& c : cases) {
    for (BitmapKind kind : {BitmapKindDib, BitmapKindDdb}) {
      Bmp r(kind);
      if (kind == BitmapKindDib) {
        ASSERT_TRUE(Bitmap_CreateDib(&r, 2, 2, 24, 0, 0));
      }
      loadBytes(&r, c.bytes);
      EXPECT_EQ(message(), c.message) << c.bytes.size() << " kind " << kind;
      EXPECT_EQ(r->bitmap, nullptr);
      EXPECT_EQ(r->kind, kind);
    }
  }
  ImageInfo info{};
  for (const std::string& f : {with(22, 0x80000000u), coreHeader}) {
    BUF_STREAM_ s;
    BufStream_Init(&s.stream, f.data(), (int64_t)f.size());
    Bitmap_ReadBmpInfoStream(&s.stream, &info);
    EXPECT_EQ(message(), u"Invalid BMP file.");
    s.stream.procs.close(&s.stream);
  }
}

// Headers whose stride times height passes 64 bits (or whose rows no stream
// of this size could hold): refused from what the header says, before any
// memory is sized, for every record kind and every way in. A stream of unknown
// size gets the out-of-resources message instead.
TEST_F(BmpFiles, SizesThatWrapAreRefused) {
  Bmp b(3, 2, 24, 96);
  const std::string good = smallFile(b);
  auto header = [&](uint32_t w, uint32_t h, uint16_t bpp) {
    std::string f = good;
    put32(f, 18, w);
    put32(f, 22, h);
    f[28] = (char)bpp;
    f[29] = (char)(bpp >> 8);
    put32(f, 46, 1);  // one colour-table entry at 8 bpp or less
    return f;
  };
  // What the fuzzer found: about 2.0e9 x 1.8e9 at 24 bpp behind a huge
  // information header, the pixels said to start far past the end.
  std::string found;
  for (const char* h = "424d540400000000000036ce0400004e31305f5f63787861626976ff18000000000001ff0000000000000900"
                       "ffffffffffffff0005007b";
       h[0] && h[1]; h += 2)
    found += (char)std::stoi(std::string(h, 2), nullptr, 16);
  ASSERT_EQ(found.size(), 55u);
  struct Case {
    const char* what;
    std::string bytes;
    bool pixelsPastTheEnd = false;
  } cases[] = {
      {"32 bpp", header(0x7FFFFFFF, 0x7FFFFFFF, 32)},
      {"32 bpp top-down", header(0x7FFFFFFF, (uint32_t)-0x7FFFFFFF, 32)},
      {"24 bpp", header(0x7FFFFFFF, 0x7FFFFFFF, 24)},
      {"16 bpp", header(0x7FFFFFFF, 0x7FFFFFFF, 16)},
      {"8 bpp", header(0x7FFFFFFF, 0x7FFFFFFF, 8)},
      {"1 bpp", header(0x7FFFFFFF, 0x7FFFFFFF, 1)},
      {"1 bpp, a stride rounding past 31 bits", header(0x7FFFFFE1, 0x7FFFFFFF, 1)},
      {"32 bpp, one wide row pair", header(0x7FFFFFFF, 2, 32)},
      {"the fuzzer's find", found, true},
  };
  struct Way {
    const char* what;
    const char16_t* message;
    std::function<void(BITMAP_*, const std::string&)> load;
  } ways[] = {
      {"buffer", u"Invalid BMP file.", [](BITMAP_* r, const std::string& f) { loadBytes(r, f); }},
      {"file", u"Invalid BMP file.",
       [&](BITMAP_* r, const std::string& f) {
         std::ofstream(at("wrap.bmp"), std::ios::binary) << f;
         Bitmap_LoadBmpFile(r, path("wrap.bmp").c_str());
       }},
      {"unknown size", u"Not enough resources.",
       [](BITMAP_* r, const std::string& f) {
         MEM_STREAM_ m;
         STREAM_* s = MemStream_Init(&m.stream);
         s->procs.write(s, f.data(), (int32_t)f.size());
         s->procs.seek(s, 0);
         StreamGetSizeProc size = s->procs.getSize;
         s->procs.getSize = [](STREAM_*) -> int64_t { return -1; };
         Bitmap_LoadBmpStream(r, s);
         s->procs.getSize = size;
         s->procs.close(s);
       }},
  };
  for (const Case& c : cases) {
    for (const Way& way : ways) {
      for (int record = 0; record < 3; ++record) {
        SCOPED_TRACE(std::string(c.what) + ", " + way.what + ", record " + std::to_string(record));
        Bmp r(record == 1 ? BitmapKindDdb : BitmapKindDib);
        r->fileBacked = record == 2;
        way.load(&r, c.bytes);
        // A memory stream cannot seek past its end, where the fuzzer's find
        // says its pixels start: that alone makes the file invalid there.
        EXPECT_EQ(message(), c.pixelsPastTheEnd ? u"Invalid BMP file." : way.message);
        EXPECT_EQ(r->bitmap, nullptr);
      }
    }
  }
}

TEST_F(BmpFiles, ResolutionAndAlpha) {
  Bmp b(2, 2, 32, 96);
  std::string f = smallFile(b);
  struct Case {
    uint32_t ppm;
    int dpi;
  } cases[] = {{3780, 96}, {3779, 96}, {0, 0}, {11811, 300}, {0x7FFFFFFF, 54546085}, {0x80000000u, -54546084}};
  for (const Case& c : cases) {
    put32(f, 38, c.ppm);
    Bmp r;
    loadBytes(&r, f);
    EXPECT_EQ(r->dpiX, c.dpi) << c.ppm;
  }
  // All alpha 0: opaque; mixed alpha kept.
  Bmp r;
  loadBytes(&r, f);
  EXPECT_EQ(r.px(1, 1)[3], 255);
  b.px(0, 0)[3] = 7;
  loadBytes(&r, smallFile(b));
  EXPECT_EQ(r.px(0, 0)[3], 7);
  EXPECT_EQ(r.px(1, 0)[3], 0);
}

TEST_F(BmpFiles, StreamPositionsAndKinds) {
  Bmp b(5, 3, 24, 96);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) Bitmap_SetPixel(&b, x, y, (uint32_t)(x * 40 + y * 0x2000 + 0x10000));
  std::string f = std::string(100, 'x') + smallFile(b);
  BUF_STREAM_ s;
  BufStream_Init(&s.stream, f.data(), (int64_t)f.size());
  s.stream.procs.seek(&s.stream, 100);
  ImageInfo info{};
  Bitmap_ReadBmpInfoStream(&s.stream, &info);
  EXPECT_EQ(s.stream.procs.getPosition(&s.stream), 100);
  EXPECT_EQ(info.width, 5);
  Bmp r, d(BitmapKindDdb);
  Bitmap_LoadBmpStream(&r, &s.stream);
  s.stream.procs.close(&s.stream);
  EXPECT_EQ(Err_GetCode(), 0);
  EXPECT_EQ(0, std::memcmp(r->bits, b->bits, (size_t)b->stride * 3));
  // Into a device-dependent record, bottom-up and top-down, in bands.
  loadBytes(&d, f, 100);
  ASSERT_EQ(Err_GetCode(), 0);
  ASSERT_EQ(d->kind, BitmapKindDdb);
  Bitmap_SetKind(&d, BitmapKindDib);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) EXPECT_EQ(Bitmap_GetPixel(&d, x, y), Bitmap_GetPixel(&b, x, y));
  // A file-backed section record gets its temporary file.
  Bmp fb;
  fb->fileBacked = 1;
  loadBytes(&fb, f, 100);
  EXPECT_EQ(Err_GetCode(), 0);
  EXPECT_NE(fb->tempFile, INVALID_HANDLE_VALUE);
  EXPECT_EQ(fb->fileBacked, 1);
  // Without a temporary file the section falls back to memory: still a good load.
  Platform_FileFault(PLATFORM_FOP_OPEN | PLATFORM_FOP_MAP, ERROR_ACCESS_DENIED, u"VES", 0, -1);
  Bmp mem;
  mem->fileBacked = 1;
  loadBytes(&mem, f, 100);
  Platform_FileFaultClear();
  EXPECT_EQ(Err_GetCode(), 0);
  ASSERT_NE(mem->bitmap, nullptr);
  EXPECT_EQ(mem->mapping, nullptr);
  EXPECT_EQ(0, std::memcmp(mem->bits, b->bits, (size_t)b->stride * 3));
}

TEST_F(BmpFiles, DeviceDependentRecordsGoInBands) {
  // 700 x 600 at 24 bpp is 1.26 MB of rows: two bands each way.
  Bmp b(700, 600, 24);
  std::mt19937 rng(3);
  auto* p = static_cast<uint8_t*>(b->bits);
  for (int64_t i = 0; i < (int64_t)b->stride * b->height; ++i) p[i] = (uint8_t)rng();
  std::string bottomUp = smallFile(b);
  // The top-down twin: negative height, rows in reverse order.
  std::string topDown = bottomUp.substr(0, 54);
  put32(topDown, 22, (uint32_t)-600);
  for (int y = 599; y >= 0; --y) topDown += bottomUp.substr(54 + (size_t)y * b->stride, (size_t)b->stride);
  for (const std::string* f : {&bottomUp, &topDown}) {
    Bmp d(BitmapKindDdb);
    loadBytes(&d, *f);
    ASSERT_EQ(Err_GetCode(), 0);
    ASSERT_EQ(d->kind, BitmapKindDdb);
    // Saved from the device-dependent bitmap and read back as a section.
    std::string saved = smallFile(d);
    ASSERT_EQ(Err_GetCode(), 0);
    Bmp back;
    loadBytes(&back, saved);
    ASSERT_EQ(back->bitsPerPixel, 32);
    int bad = 0;
    for (int y = 0; y < 600; y += 7)
      for (int x = 0; x < 700; ++x) bad += Bitmap_GetPixel(&back, x, y) != Bitmap_GetPixel(&b, x, y);
    EXPECT_EQ(bad, 0) << (f == &topDown ? "top-down" : "bottom-up");
  }
  // A stream without a known size that ends early: the rows are reported, not left undefined.
  std::string cut = bottomUp.substr(0, bottomUp.size() - 5000);
  Bmp d(BitmapKindDdb);
  MEM_STREAM_ m;
  STREAM_* s = MemStream_Init(&m.stream);
  s->procs.write(s, cut.data(), (int32_t)cut.size());
  s->procs.seek(s, 0);
  StreamGetSizeProc size = s->procs.getSize;
  s->procs.getSize = [](STREAM_*) -> int64_t { return -1; };
  Bitmap_LoadBmpStream(&d, s);
  EXPECT_EQ(message(), u"Invalid BMP file.");
  EXPECT_EQ(d->bitmap, nullptr);
  s->procs.getSize = size;
  s->procs.close(s);
}

TEST_F(BmpFiles, SaveFailuresLeaveNoPartialFile) {
  // No bitmap: refused before the path is touched, an existing file kept.
  Bmp empty;
  Bitmap_SaveBmpFile(&empty, path("none.bmp").c_str());
  EXPECT_EQ(message(), u"Invalid Bitmap handle.");
  EXPECT_FALSE(fs::exists(at("none.bmp")));
  std::ofstream(at("keep.bmp")) << "precious";
  Bitmap_SaveBmpFile(&empty, path("keep.bmp").c_str());
  EXPECT_EQ(readFile(at("keep.bmp")), "precious");
  // A failing write: the error of the write stays, the file is gone.
  Bmp b(300, 300, 24);
  Platform_FileFault(PLATFORM_FOP_WRITE, ERROR_DISK_FULL, u"full.bmp", 0, -1);
  Bitmap_SaveBmpFile(&b, path("full.bmp").c_str());
  EXPECT_EQ(Err_GetCode(), ERROR_DISK_FULL);
  EXPECT_FALSE(fs::exists(at("full.bmp")));
  Platform_FileFaultClear();
  // A path that cannot be opened: nothing is deleted.
  fs::create_directory(at("folder.bmp"));
  Bitmap_SaveBmpFile(&b, path("folder.bmp").c_str());
  EXPECT_NE(Err_GetCode(), 0);
  EXPECT_TRUE(fs::is_directory(at("folder.bmp")));
  // A read-only stream reports its own refusal.
  BUF_STREAM_ s;
  BufStream_Init(&s.stream, "", 0);
  Bitmap_SaveBmpStream(&b, &s.stream);
  EXPECT_EQ(Err_GetCode(), 1);
  s.stream.procs.close(&s.stream);
  // A missing file leaves the record as it was.
  Bitmap_LoadBmpFile(&b, path("missing.bmp").c_str());
  EXPECT_NE(Err_GetCode(), 0);
  EXPECT_NE(b->bitmap, nullptr);
}

}  // namespace
