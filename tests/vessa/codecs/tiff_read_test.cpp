#include "vessa/codecs/tiff.h"

#include "codec_fixture.h"
#include "tiff_fixture.h"

#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <sstream>

using namespace codectest;

namespace {

class TiffReadTest : public TiffTest {};

TEST_F(TiffReadTest, PagesDecodeLikePillow) {
  struct Case {
    const char* name;
    int depth;        // of the decoded bitmap
    int compression;  // as stored
    int tolerance;
  } cases[] = {
      {"rgb_lzw", 24, 5, 0},       {"rgb_deflate", 24, 8, 0},  {"rgb_packbits", 24, 32773, 0},
      {"rgb_none", 24, 1, 0},      {"rgb_jpeg", 24, 7, 3},     {"grey", 8, 1, 0},
      {"pal", 8, 1, 1},            {"bw", 1, 1, 0},            {"minwhite", 1, 1, 0},
      {"pal4", 4, 1, 0},           {"rgba", 32, 1, 0},         {"la", 32, 1, 0},
      {"tiled", 24, 5, 0},         {"tiled_grey", 8, 8, 0},    {"tiled_bw", 1, 1, 0},
      {"strips3", 24, 32773, 0},   {"planar", 32, 5, 0},       {"g4", 1, 4, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bmp b;
    TIFFFILE_ d;
    Tiff_Init(&d);
    Tiff_LoadPageFile(&b, at(std::string(c.name) + ".tif").c_str(), 0, &d);
    ASSERT_EQ(Err_GetCode(), 0) << message();
    EXPECT_EQ(b->bitsPerPixel, c.depth);
    EXPECT_EQ(d.pageCount, 1);
    EXPECT_EQ(d.compression, c.compression);
    EXPECT_EQ(d.width, b->width);
    EXPECT_EQ(d.height, b->height);
    std::vector<uint8_t> want = bytes(dir() / (std::string(c.name) + ".rgba"));
    std::vector<uint8_t> got = rgba(&b);
    if (c.tolerance) EXPECT_LE(maxDiff(got, want), c.tolerance);
    else EXPECT_EQ(got, want);
  }
}

// Tiled pages of every kind, stored plain or compressed, through every reader
// of pages: the one-shot loads from a file and from memory, the handle's page
// read and both thumbnail forms (a box of the page's own size keeps every
// pixel, so each is compared with Pillow's decode too).
TEST_F(TiffReadTest, TiledPagesDecodeLikePillowInEveryReader) {
  struct Source {
    const char* name;
    int depth;
    int tolerance;  // Pillow reads a 16-bit colour map by its high byte
  } sources[] = {{"grey", 8, 0}, {"la", 32, 0}, {"rgb_none", 24, 0}, {"rgba", 32, 0}, {"pal", 8, 1}, {"bw", 1, 0}};
  struct Layout {
    const char* suffix;
    int compression;
    bool separate;
  } layouts[] = {{"none", 1, false}, {"lzw", 5, false}, {"zip", 8, false}, {"planes", 1, true}};
  int checked = 0;
  for (const Source& src : sources) {
    for (const Layout& lay : layouts) {
      std::string name = std::string("t16_") + src.name + "_" + lay.suffix;
      if (!fs::exists(dir() / (name + ".tif"))) continue;  // separate planes only for several samples
      SCOPED_TRACE(name);
      ++checked;
      // The RGBA reader premultiplies an unassociated alpha held in its own
      // plane, which Pillow does not (nor does it decode grey-and-alpha
      // planes): such pages are compared with the same planes in strips,
      // which that reader reads whole.
      std::vector<uint8_t> want;
      if (fs::exists(dir() / (name + ".rgba"))) {
        want = bytes(dir() / (name + ".rgba"));
      } else {
        Bmp strips;
        Tiff_LoadPageFile(&strips, at(std::string("s_") + src.name + "_planes.tif").c_str(), 0, nullptr);
        ASSERT_EQ(Err_GetCode(), 0) << message();
        want = rgba(&strips);
      }
      auto same = [&](const BITMAP_* b) {
        std::vector<uint8_t> got = rgba(b);
        ASSERT_EQ(got.size(), want.size());
        size_t i = 0;
        while (i < got.size() && std::abs(got[i] - want[i]) <= src.tolerance) ++i;
        EXPECT_EQ(i, got.size()) << "first difference at pixel " << i / 4 % 37 << ", " << i / 4 / 37 << " channel "
                                 << i % 4 << ": " << (int)got[i] << " for " << (int)want[i];
      };
      const int depth = lay.separate ? 32 : src.depth;
      const std::u16string path = at(name + ".tif");
      const std::vector<uint8_t> data = bytes(dir() / (name + ".tif"));
      TIFFFILE_ f;
      Tiff_Init(&f);
      Buf opened(data);
      ASSERT_TRUE(Tiff_Open(&f, &opened, "r")) << message();
      TIFFFILE_ d;
      Tiff_Init(&d);
      struct Reader {
        const char* what;
        bool thumbnail;  // decodes to 24 or 32 bits
        std::function<void(BITMAP_*)> read;
      } readers[] = {
          {"file", false, [&](BITMAP_* b) { Tiff_LoadPageFile(b, path.c_str(), 0, &d); }},
          {"memory", false,
           [&](BITMAP_* b) {
             Buf memory(data);
             Tiff_LoadPageStream(b, &memory, 0, nullptr);
           }},
          {"thumbnail", true, [&](BITMAP_* b) { Tiff_ThumbnailFile(b, path.c_str(), 0, nullptr, 37, 23, ResizeFit, 1); }},
          {"handle", false, [&](BITMAP_* b) { Tiff_ReadPage(&f, 0, b); }},
          {"handle thumbnail", true, [&](BITMAP_* b) { Tiff_ReadPageThumbnail(&f, 0, b, 37, 23, ResizeFit, 1); }},
      };
      for (const Reader& reader : readers) {
        SCOPED_TRACE(reader.what);
        Bmp b;
        reader.read(&b);
        EXPECT_EQ(Err_GetCode(), 0) << message();
        if (Err_GetCode() != 0) continue;
        if (!reader.thumbnail) {
          EXPECT_EQ(b->bitsPerPixel, depth);
        }
        same(&b);
      }
      EXPECT_EQ(d.compression, lay.compression);
      Tiff_Close(&f);
    }
  }
  EXPECT_EQ(checked, 21);
}

TEST_F(TiffReadTest, DescriptionAndPageInformation) {
  TIFFFILE_ d;
  Tiff_Init(&d);
  Tiff_LoadPageFile(nullptr, at("pal4.tif").c_str(), 0, &d);
  ASSERT_EQ(Err_GetCode(), 0) << message();
  EXPECT_EQ(d.bitsPerPixel, 4);
  EXPECT_EQ(d.bitsPerSample, 4);
  EXPECT_EQ(d.samplesPerPixel, 1);
  EXPECT_EQ(d.photometric, 3);

  TIFFFILE_ f;
  Tiff_Init(&f);
  Buf s(bytes(dir() / "pal4.tif"));
  ASSERT_TRUE(Tiff_Open(&f, &s, "r"));
  TiffPageInfo info;
  std::memset(&info, 0x5A, sizeof info);
  ASSERT_TRUE(Tiff_GetPageInfo(&f, 0, &info)) << message();
  EXPECT_EQ(info.paletteSize, 16);
  EXPECT_EQ(info.tiled, 0);
  EXPECT_EQ(info.orientation, 1);
  // Colours from the ColorMap; fourth bytes and entries past 16 as they were.
  EXPECT_EQ(info.palette[3].red, (uint8_t)(3 * 4369 * 255 / 65535));
  EXPECT_EQ(info.palette[3].reserved, 0x5A);
  EXPECT_EQ(info.palette[16].red, 0x5A);
  Tiff_Destroy(&f);
  EXPECT_EQ(f.tiff, nullptr);

  Tiff_Init(&f);
  Buf t(bytes(dir() / "tiled.tif"));
  ASSERT_TRUE(Tiff_Open(&f, &t, "r"));
  ASSERT_TRUE(Tiff_GetPageInfo(&f, 0, &info));
  EXPECT_EQ(info.tiled, 1);
  EXPECT_EQ(info.tileWidth, 16u);
  EXPECT_EQ(info.tileLength, 16u);
  EXPECT_EQ(info.paletteSize, 0);
  Tiff_Close(&f);
}

TEST_F(TiffReadTest, OrientationTurnsThePage) {
  for (int o = 1; o <= 8; ++o) {
    SCOPED_TRACE(o);
    std::string name = "orient" + std::to_string(o);
    Bmp b;
    TIFFFILE_ d;
    Tiff_Init(&d);
    Tiff_LoadPageFile(&b, at(name + ".tif").c_str(), 0, &d);
    ASSERT_EQ(Err_GetCode(), 0) << message();
    bool turned = o >= 5;
    EXPECT_EQ(b->width, turned ? 4 : 6);
    EXPECT_EQ(d.width, turned ? 4 : 6);
    EXPECT_EQ(d.dpiX, turned ? 50 : 72);
    EXPECT_EQ(rgba(&b), bytes(dir() / (name + ".rgba")));

    // The reduced decode turns the same way.
    Bmp t;
    Tiff_ThumbnailFile(&t, at(name + ".tif").c_str(), 0, nullptr, b->width, b->height, ResizeFit, 0);
    ASSERT_EQ(Err_GetCode(), 0) << message();
    EXPECT_EQ(rgba(&t), rgba(&b));

    TIFFFILE_ f;
    Tiff_Init(&f);
    Buf s(bytes(dir() / (name + ".tif")));
    ASSERT_TRUE(Tiff_Open(&f, &s, "r"));
    TiffPageInfo info{};
    ASSERT_TRUE(Tiff_GetPageInfo(&f, 0, &info));
    EXPECT_EQ(info.width, 6u);
    EXPECT_EQ(info.dpiX, 72);
    EXPECT_EQ(info.orientation, o);
    Tiff_Close(&f);
  }
}

TEST_F(TiffReadTest, ResolutionUnits) {
  struct Case {
    const char* name;
    int dpiX, dpiY;
  } cases[] = {{"cm", 254, 127}, {"inch", 300, 301}, {"nounit", 72, 72}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bmp b;
    TIFFFILE_ d;
    Tiff_Init(&d);
    Tiff_LoadPageFile(&b, at(std::string(c.name) + ".tif").c_str(), 0, &d);
    ASSERT_EQ(Err_GetCode(), 0) << message();
    EXPECT_EQ(d.dpiX, c.dpiX);
    EXPECT_EQ(d.dpiY, c.dpiY);
    EXPECT_EQ(b->dpiX, c.dpiX);
  }
}

// 16-bit samples become v x 255 / 65535, truncated: 65535 gives 255, 256 gives 0.
TEST_F(TiffReadTest, SixteenBitSamplesAreNarrowed) {
  struct Case {
    const char* name;
    int channels, depth;
  } cases[] = {{"grey16", 1, 8}, {"rgb16", 3, 24}, {"rgb16_tiled", 3, 24}, {"rgba16", 4, 32}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<long> raw;
    std::istringstream in(slurp(dir() / (std::string(c.name).substr(0, std::string(c.name).find('_')) + ".raw")));
    for (long v; in >> v;) raw.push_back(v);
    Bmp b;
    Tiff_LoadPageFile(&b, at(std::string(c.name) + ".tif").c_str(), 0, nullptr);
    ASSERT_EQ(Err_GetCode(), 0) << message();
    ASSERT_EQ(b->bitsPerPixel, c.depth);
    std::vector<uint8_t> want;
    for (size_t p = 0; p < raw.size() / c.channels; ++p) {
      auto s = [&](int ch) { return (uint8_t)(raw[p * c.channels + ch] * 255 / 65535); };
      if (c.channels == 1) want.insert(want.end(), {s(0), s(0), s(0), 255});
      else want.insert(want.end(), {s(0), s(1), s(2), c.channels == 4 ? s(3) : (uint8_t)255});
    }
    EXPECT_EQ(rgba(&b), want);
  }
}

TEST_F(TiffReadTest, RefusedPages) {
  struct Case {
    const char* name;
    const char* text;
  } cases[] = {
      {"cmyk", "Invalid color space."},
      {"bits12", "Invalid bits per sample."},
      {"pal_rgb", "Invalid samples per pixel."},
      {"bits32", "Invalid bits per sample."},
      {"spp5", "Invalid samples per pixel."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bmp b;
    Tiff_LoadPageFile(&b, at(std::string(c.name) + ".tif").c_str(), 0, nullptr);
    EXPECT_EQ(Err_GetCode(), 1);
    EXPECT_EQ(message(), c.text);
    Bmp t;
    Tiff_ThumbnailFile(&t, at(std::string(c.name) + ".tif").c_str(), 0, nullptr, 10, 10, ResizeFit, 0);
    EXPECT_EQ(message(), c.text);
  }
  // The description alone of a CMYK page reads well.
  TIFFFILE_ d;
  Tiff_Init(&d);
  Tiff_LoadPageFile(nullptr, at("cmyk.tif").c_str(), 0, &d);
  EXPECT_EQ(Err_GetCode(), 0) << message();
  EXPECT_EQ(d.photometric, 5);
  EXPECT_EQ(d.samplesPerPixel, 4);
}

// A page whose pixels fail to read part-way leaves the caller's record empty,
// as it leaves no half-read page behind: whatever the record held before (a
// picture of another shape, or one of the page's own shape that the read
// reused), through the one-shot load and through the handle alike.
TEST_F(TiffReadTest, FailedPageLoadsLeaveNoPartPage) {
  const std::vector<uint8_t> whole = bytes(dir() / "rgb_none.tif");
  ASSERT_GT(whole.size(), 37u * 23 * 3);
  const std::vector<uint8_t> cut(whole.begin(), whole.end() - 37 * 3 * 10);  // the last ten rows
  struct Reader {
    const char* name;
    std::function<void(BITMAP_*)> read;
  } readers[] = {
      {"one-shot", [&](BITMAP_* b) {
         Buf s(cut);
         Tiff_LoadPageStream(b, &s, 0, nullptr);
       }},
      {"handle", [&](BITMAP_* b) {
         Buf s(cut);
         TIFFFILE_ f;
         Tiff_Init(&f);
         ASSERT_TRUE(Tiff_Open(&f, &s, "r")) << message();
         EXPECT_FALSE(Tiff_ReadPage(&f, 0, b));
         Tiff_Close(&f);
       }},
  };
  for (const Reader& r : readers) {
    for (int shape = 0; shape < 3; ++shape) {
      SCOPED_TRACE(std::string(r.name) + (shape == 0 ? ", empty" : shape == 1 ? ", another shape" : ", reused"));
      std::optional<Bmp> b;
      if (shape == 0) b.emplace();
      else if (shape == 1) b.emplace(2, 2, 8);
      else b.emplace(37, 23, 24);
      Err_Set(0, nullptr, 0);
      r.read(&*b);
      EXPECT_NE(Err_GetCode(), 0);
      EXPECT_EQ((*b)->bitmap, nullptr);
      EXPECT_EQ((*b)->bits, nullptr);
      EXPECT_EQ((*b)->width, 0);
    }
  }
}

TEST_F(TiffReadTest, MultiPageFileByIndex) {
  for (int page = 0; page < 3; ++page) {
    SCOPED_TRACE(page);
    Bmp b;
    TIFFFILE_ d;
    Tiff_Init(&d);
    Tiff_LoadPageFile(&b, at("multi.tif").c_str(), page, &d);
    ASSERT_EQ(Err_GetCode(), 0) << message();
    EXPECT_EQ(d.pageCount, 3);
    EXPECT_EQ(rgba(&b), bytes(dir() / ("multi" + std::to_string(page) + ".rgba")));
  }
  for (int page : {3, -1}) {
    Bmp b(2, 2, 8);
    void* handle = b->bitmap;
    Tiff_LoadPageFile(&b, at("multi.tif").c_str(), page, nullptr);
    EXPECT_EQ(message(), "Invalid page number.");
    EXPECT_EQ(b->bitmap, handle);
  }
  // Through the handle, pages in any order.
  TIFFFILE_ f;
  Tiff_Init(&f);
  Buf s(bytes(dir() / "multi.tif"));
  ASSERT_TRUE(Tiff_Open(&f, &s, "r"));
  EXPECT_EQ(f.pageCount, 3);
  for (int page : {2, 0, 1}) {
    Bmp b;
    ASSERT_TRUE(Tiff_ReadPage(&f, page, &b)) << message();
    EXPECT_EQ(rgba(&b), bytes(dir() / ("multi" + std::to_string(page) + ".rgba")));
  }
  Bmp kept(2, 2, 8);
  void* handle = kept->bitmap;
  EXPECT_FALSE(Tiff_ReadPage(&f, 3, &kept));
  EXPECT_EQ(message(), "Invalid page number.");
  EXPECT_EQ(kept->bitmap, handle);
  // Rows as stored, of the page last selected.
  ASSERT_TRUE(Tiff_ReadPage(&f, 1, nullptr));
  int32_t size = Tiff_ScanlineSize(&f);
  EXPECT_EQ(size, f.width * 3);
  std::vector<uint8_t> row((size_t)size);
  // LZW rows come in order only: rows 0 and 1 before row 2.
  for (int r = 0; r <= 2; ++r) ASSERT_TRUE(Tiff_ReadScanline(&f, r, row.data())) << message();
  std::vector<uint8_t> want = bytes(dir() / "multi1.rgba");
  for (int x = 0; x < f.width; ++x)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(row[x * 3 + c], want[(2 * f.width + x) * 4 + c]);
  Tiff_Close(&f);
}

// A page whose directory cannot be read leaves no half-read page behind: rows
// are refused until a good page is selected, and the good pages around it
// still read as themselves.
TEST_F(TiffReadTest, UnreadablePageLeavesNoRowsToRead) {
  ASSERT_EQ(python(dir(), R"PY(
import struct
def ifd(entries, nxt):
    out = struct.pack('<H', len(entries))
    for tag, typ, val in entries:
        out += struct.pack('<HHI', tag, typ, 1) + (struct.pack('<HH', val, 0) if typ == 3 else struct.pack('<I', val))
    return out + struct.pack('<I', nxt)
def grey(pixels, nxt):
    return ifd([(256, 4, 4), (257, 4, 2), (258, 3, 8), (259, 3, 1), (262, 3, 1), (273, 4, pixels), (277, 3, 1),
                (278, 4, 2), (279, 4, 8)], nxt)
size = 2 + 9 * 12 + 4
data = b'II*\0' + struct.pack('<I', 24) + bytes(range(10, 26))
data += grey(8, 24 + size) + grey(16, 24 + 2 * size)
data += ifd([(256, 4, 4), (257, 4, 2), (258, 3, 8), (262, 3, 1), (278, 4, 2)], 0)  # no strips
open('badpage.tif', 'wb').write(data)
)PY"),
            0);
  Buf s(bytes(dir() / "badpage.tif"));
  std::vector<uint8_t> row(64, 0xEE);
  TIFFFILE_ f;
  Tiff_Init(&f);
  ASSERT_TRUE(Tiff_Open(&f, &s, "r") && f.pageCount == 3) << message();
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    Bmp b;
    EXPECT_FALSE(round ? Tiff_ReadPageThumbnail(&f, 2, &b, 2, 2, ResizeFit, 0) : Tiff_ReadPage(&f, 2, &b));
    EXPECT_EQ(Tiff_ScanlineSize(&f), 0);
    EXPECT_FALSE(Tiff_ReadScanline(&f, 0, row.data()));
    EXPECT_EQ(message(), "Invalid page number.");
    // Back to each good page, in either order.
    for (int page : {1, 0}) {
      ASSERT_TRUE(Tiff_ReadPage(&f, page, &b)) << message();
      ASSERT_EQ(Tiff_ScanlineSize(&f), 4);
      ASSERT_TRUE(Tiff_ReadScanline(&f, 1, row.data())) << message();
      EXPECT_EQ(row[0], page ? 22 : 14) << page;
    }
  }
  Tiff_Close(&f);
}

// More pages than a 16-bit count holds.
TEST_F(TiffReadTest, PageCountsBeyondSixteenBits) {
  ASSERT_EQ(python(dir(), std::string(kRawTiff) + R"PY(
# Pages of one grey pixel, 0 but for the last page's 0x80.
n = 65537
page_chain('many.tif', n, lambda i: (1, b'\x80' if i == n - 1 else b'\0'))
)PY"),
            0);
  TIFFFILE_ f;
  Tiff_Init(&f);
  Buf s(bytes(dir() / "many.tif"));
  ASSERT_TRUE(Tiff_Open(&f, &s, "r")) << message();
  EXPECT_EQ(f.pageCount, 65537);
  Bmp b;
  ASSERT_TRUE(Tiff_ReadPage(&f, 65536, &b)) << message();
  EXPECT_EQ(Bitmap_ScanLine(&b, 0)[0], 0x80);
  Tiff_Close(&f);
}

// Tiles whose rows do not end on a whole byte of the page (tile widths that
// are not multiples of 16, which writers keep to but readers meet): at 1 and
// 4 bits a pixel each tile starts part-way into a byte of the bitmap row, and
// every reader of pages gives the pixels of the same page in strips.
TEST_F(TiffReadTest, TilesOfAnyWidthKeepTheirPixels) {
  ASSERT_EQ(python(dir(), std::string(kRawTiff) + R"PY(
import random
random.seed(5)
def pack(values, bps):
    acc = n = 0
    out = bytearray()
    for v in values:
        acc, n = acc << bps | v, n + bps
        if n >= 8:
            out.append(acc >> (n - 8) & 255)
            n -= 8
    return bytes(out + (bytes([acc << (8 - n) & 255]) if n else b''))
W, H = 50, 20
for bps in (1, 4, 8):
    px = [[random.randrange(1 << bps) for x in range(W)] for y in range(H)]
    photo, tags = (3, {320: (3, [i * 4369 for i in range(16)] * 3)}) if bps == 4 else (1, {})
    raw_tiff('strips%d.tif' % bps, W, H, bps, 1, photo, b''.join(pack(row, bps) for row in px), tags)
    for tw, th in ((17, 13), (5, 7), (24, 16)):
        tiles = []
        for ty in range(0, H, th):
            for tx in range(0, W, tw):
                tiles.append(b''.join(pack([px[y][x] if y < H and x < W else 0 for x in range(tx, tx + tw)], bps)
                                      for y in range(ty, ty + th)))
        tiled_tiff('tiles%d_%d.tif' % (bps, tw), W, H, bps, 1, photo, tiles, tw, th, tags)
)PY"),
            0);
  for (int bps : {1, 4, 8}) {
    Bmp strips;
    Tiff_LoadPageFile(&strips, at("strips" + std::to_string(bps) + ".tif").c_str(), 0, nullptr);
    ASSERT_EQ(Err_GetCode(), 0) << message();
    for (int tw : {17, 5, 24}) {
      const std::string name = "tiles" + std::to_string(bps) + "_" + std::to_string(tw) + ".tif";
      SCOPED_TRACE(name);
      Bmp whole, thumb, page;
      Tiff_LoadPageFile(&whole, at(name).c_str(), 0, nullptr);
      ASSERT_EQ(Err_GetCode(), 0) << message();
      EXPECT_EQ(whole->bitsPerPixel, bps);
      EXPECT_EQ(rgba(&whole), rgba(&strips));
      Tiff_ThumbnailFile(&thumb, at(name).c_str(), 0, nullptr, 50, 20, ResizeFit, 1);
      ASSERT_EQ(Err_GetCode(), 0) << message();
      EXPECT_EQ(rgba(&thumb), rgba(&strips));
      TIFFFILE_ f;
      Tiff_Init(&f);
      Buf s(bytes(dir() / name));
      ASSERT_TRUE(Tiff_Open(&f, &s, "r")) << message();
      ASSERT_TRUE(Tiff_ReadPage(&f, 0, &page)) << message();
      EXPECT_EQ(rgba(&page), rgba(&strips));
      Tiff_Close(&f);
    }
  }
}

// Pages stored as YCbCr in a compression other than JPEG (whose codec turns
// them to RGB itself): Pillow writes them uncompressed, tiffcp keeps them in
// LZW and tiles, and a hand-made page holds chroma once for 2 x 2 pixels.
// Every reader gives their colours as RGB, as libtiff's own conversion
// (tiff2rgba) does, within rounding of the RGB picture they were made from.
TEST_F(TiffReadTest, YCbCrPagesAreConvertedToRgb) {
  ASSERT_EQ(python(dir(), std::string(kRawTiff) + R"PY(
import subprocess
from PIL import Image
W, H = 37, 23
rgb = Image.new('RGB', (W, H))
rgb.putdata([((x * 7 + y * 3) % 256, (x * 11 + 50) % 256, (y * 13 + x) % 256) for y in range(H) for x in range(W)])
rgb.convert('YCbCr').save('ycc.tif')
subprocess.check_call(['tiffcp', '-c', 'lzw', 'ycc.tif', 'ycc_lzw.tif'])
subprocess.check_call(['tiffcp', '-t', '-w', '16', '-l', '16', 'ycc.tif', 'ycc_tiles.tif'])
# 8 x 4 pixels in 2 x 2 blocks, each Y00 Y01 Y10 Y11 Cb Cr.
blocks = b''.join(bytes([30 + bx * 25, 40 + bx * 25, 50 + by * 30, 60 + by * 30, 100 + bx * 15, 160 - by * 40])
                  for by in range(0, 4, 2) for bx in range(0, 8, 2))
raw_tiff('ycc22.tif', 8, 4, 8, 3, 6, blocks, {530: (3, [2, 2])})
# The same kind of page, 40 x 20, in strips and in 16 x 16 tiles (the last
# column and row of tiles clipped).
def block(bx, by):
    return bytes([(bx * 37 + by * 11 + i * 50) % 220 + 16 for i in range(4)]) + bytes([(bx * 29) % 200 + 28, (by * 53) % 200 + 28])
raw_tiff('ycc22_strips.tif', 40, 20, 8, 3, 6, b''.join(block(bx, by) for by in range(10) for bx in range(20)),
         {530: (3, [2, 2])})
tiled_tiff('ycc22_tiles.tif', 40, 20, 8, 3, 6, [b''.join(block(tx * 8 + bx, ty * 8 + by) for by in range(8) for bx in range(8))
                                                for ty in range(2) for tx in range(3)], 16, 16, {530: (3, [2, 2])})
for name in ['ycc', 'ycc_lzw', 'ycc_tiles', 'ycc22', 'ycc22_strips', 'ycc22_tiles']:
    subprocess.check_call(['tiff2rgba', '-n', name + '.tif', name + '_rgb.tif'])
    open(name + '.rgba', 'wb').write(Image.open(name + '_rgb.tif').convert('RGBA').tobytes())
open('source.rgba', 'wb').write(rgb.convert('RGBA').tobytes())
)PY"),
            0);
  const std::vector<uint8_t> source = bytes(dir() / "source.rgba");
  for (const char* name : {"ycc", "ycc_lzw", "ycc_tiles", "ycc22", "ycc22_strips", "ycc22_tiles"}) {
    SCOPED_TRACE(name);
    const std::string file = std::string(name) + ".tif";
    const std::vector<uint8_t> want = bytes(dir() / (std::string(name) + ".rgba"));
    const bool made = std::string(name).find("ycc22") == 0;  // not from the RGB picture
    Bmp whole, thumb, page;
    Tiff_LoadPageFile(&whole, at(file).c_str(), 0, nullptr);
    ASSERT_EQ(Err_GetCode(), 0) << message();
    EXPECT_EQ(rgba(&whole), want);
    if (!made) {
      EXPECT_LE(maxDiff(rgba(&whole), source), 3);
    }
    Tiff_ThumbnailFile(&thumb, at(file).c_str(), 0, nullptr, whole->width, whole->height, ResizeFit, 1);
    ASSERT_EQ(Err_GetCode(), 0) << message();
    EXPECT_EQ(rgba(&thumb), want);
    TIFFFILE_ f;
    Tiff_Init(&f);
    Buf s(bytes(dir() / file));
    ASSERT_TRUE(Tiff_Open(&f, &s, "r")) << message();
    ASSERT_TRUE(Tiff_ReadPage(&f, 0, &page)) << message();
    EXPECT_EQ(rgba(&page), want);
    Tiff_Close(&f);
  }
}

// A WebP page (YCbCr, strips of 5 rows) whose strips after the first lie
// past the end of its 646 bytes, as the fuzzer made it. libtiff's WebP codec
// decodes a whole strip straight into the buffer it is handed and keeps that
// buffer while the strip lasts: a page read that stopped at the broken strip
// left the codec holding memory the read had freed, and the next row read of
// the page wrote into it. Rows read after a page read, or after a row read
// that failed, start from the page's directory read afresh.
TEST_F(TiffReadTest, RowsReadAfterABrokenPageStartAfresh) {
  const char* hex =
      "49492a00c6010000524946465e0000005745425056503820520000003004009d012a180005003e91389747a5a32221300800"
      "b0120968009d32847037a000611f12a80cc6f15800fecb44e40ba5cf366d3dd7c486efe42435bfc32a0f8d59ead9c1beb7ff"
      "527dee2503a64e000000524946465800000057454250565038204c000000b003009d012a180005003e913c9847a5a3a2a130"
      "0800b0120963009d001a2f90b059bc13204000fed94d64044f3c5c04b325e58d26ab47fb015825789514192b102d44b59eb1"
      "560125a50000524946467c0000005745425056503820700000005004009d012a180005003e913a9847a5a322a1300800b012"
      "096c009d32847037906f0003c21f76db4f1e0000fef7d1a599eb433cacbe257e8a0196e5cc3ffe2323fc611ab175aca3874d"
      "a037b413cce0bc30e0b5375923a1a896dd4041166cf9685abb34e2d68c30e8b791dfb0000000524946466c00000057454250"
      "56503820600000003004009d012a180002003e913e9a47a5a3a2a1300800b012096a009d32847037a07e0001196a0a6f2000"
      "00fef89d47219cff61b8547fe2b44838fbffd08e88127e6664044395ea3e4815d559d808988e5b49944cefb55e5e8dcdd73d"
      "cc0000000d000001030001000000180000000101030001000000110000000201030003000000680200000301030001000000"
      "51c3000006010300010000000600000011010400040000007602000012010300010000000100000015010300010000000300"
      "000016010300010000000500000017010300040000006e0200001c0103000100000001000000120203000200000001000100"
      "140205000600000086020000000000000800080008006600600084007400080000000000010000816c0100700000";
  std::vector<uint8_t> file;
  for (const char* h = hex; h[0] && h[1]; h += 2) file.push_back((uint8_t)std::stoi(std::string(h, 2), nullptr, 16));
  ASSERT_EQ(file.size(), 646u);
  Buf s(file);
  TIFFFILE_ f;
  Tiff_Init(&f);
  ASSERT_TRUE(Tiff_Open(&f, &s, "r")) << message();
  TiffPageInfo info;
  ASSERT_TRUE(Tiff_GetPageInfo(&f, 0, &info)) << message();
  EXPECT_EQ(info.compression, 50001);
  {
    Bmp b;
    EXPECT_FALSE(Tiff_ReadPage(&f, 0, &b));
    EXPECT_FALSE(Tiff_ReadPageThumbnail(&f, 0, &b, 1, 1, ResizeFit, 0));
  }
  const int32_t size = Tiff_ScanlineSize(&f);
  ASSERT_EQ(size, 24 * 3);
  for (int32_t row : {0, 1, 5, 0, 4}) {
    std::vector<uint8_t> line((size_t)size);
    EXPECT_FALSE(Tiff_ReadScanline(&f, row, line.data())) << row;
  }
  Tiff_Close(&f);

  // A genuine WebP page gives the same rows after a page read as through a
  // handle that read nothing else.
  ASSERT_EQ(run(dir(), "tiffcp -c webp -r 5 rgb_none.tif webp.tif"), 0);
  auto rows = [&](bool pageFirst) {
    Buf webp(bytes(dir() / "webp.tif"));
    TIFFFILE_ h;
    Tiff_Init(&h);
    std::vector<uint8_t> all;
    if (Tiff_Open(&h, &webp, "r")) {
      Bmp page;
      if (pageFirst) {
        EXPECT_TRUE(Tiff_ReadPage(&h, 0, &page)) << message();
      }
      std::vector<uint8_t> line((size_t)Tiff_ScanlineSize(&h));
      for (int32_t row = 0; row < 23 && !line.empty(); ++row) {
        EXPECT_TRUE(Tiff_ReadScanline(&h, row, line.data())) << row << ": " << message();
        all.insert(all.end(), line.begin(), line.end());
      }
    }
    Tiff_Close(&h);
    return all;
  };
  const std::vector<uint8_t> plain = rows(false);
  EXPECT_EQ(plain.size(), 37u * 23 * 3);
  EXPECT_EQ(rows(true), plain);
}

// A caller reading every page in turn, its description and then its pixels:
// each page is reached from the one before, so the whole file reads in time
// that grows with its pages, not their square (20,000 pages took 12 s, and
// 50,000 took 55 s, when each page was looked for from the first). Pages are
// told apart by their width and their one grey value.
TEST_F(TiffReadTest, PagesReadInTurnAreReachedFromTheOneBefore) {
  Buf s(bytes(dir() / "pages.tif"));
  TIFFFILE_ f;
  Tiff_Init(&f);
  ASSERT_TRUE(Tiff_Open(&f, &s, "r") && f.pageCount == 20000) << message();
  auto same = [&](int32_t page, const BITMAP_* b) {
    return b->width == 1 + page % 3 && Bitmap_ScanLine(b, 0)[b->width - 1] == page % 251;
  };
  const auto started = std::chrono::steady_clock::now();
  auto seconds = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(); };
  int32_t page = 0;
  for (; page < f.pageCount && seconds() < 20; ++page) {
    TiffPageInfo info;
    Bmp b;
    ASSERT_TRUE(Tiff_GetPageInfo(&f, page, &info)) << page << ": " << message();
    ASSERT_EQ(info.width, (uint32_t)(1 + page % 3)) << page;
    ASSERT_TRUE(Tiff_ReadPage(&f, page, &b)) << page << ": " << message();
    ASSERT_TRUE(same(page, &b)) << page;
  }
  EXPECT_EQ(page, 20000);
  EXPECT_LT(seconds(), 10);
  // Back to an early page, then past the next one.
  for (int32_t again : {7, 8, 19999, 12}) {
    Bmp b;
    ASSERT_TRUE(Tiff_ReadPage(&f, again, &b)) << message();
    EXPECT_TRUE(same(again, &b)) << again;
  }
  Tiff_Close(&f);
}

// libtiff reads a file in pieces of a few bytes, each after a seek of its
// own; over a file stream every one of them reaches the system. Opening a file
// of 20,000 pages and reading every page asks the stream for its bytes a
// window at a time: far fewer calls than pages (it was about five a page).
TEST_F(TiffReadTest, PagesAreReadThroughAWindowOfTheStream) {
  struct Counting {
    STREAM_ head;
    STREAM_* inner;
    int64_t calls = 0;
  };
  Buf file(bytes(dir() / "pages.tif"));
  Counting c{{}, &file, 0};
  c.head.procs.getSize = [](STREAM_* s) {
    auto* k = reinterpret_cast<Counting*>(s);
    ++k->calls;
    return k->inner->procs.getSize(k->inner);
  };
  c.head.procs.getPosition = [](STREAM_* s) {
    auto* k = reinterpret_cast<Counting*>(s);
    ++k->calls;
    return k->inner->procs.getPosition(k->inner);
  };
  c.head.procs.seek = [](STREAM_* s, int64_t at) {
    auto* k = reinterpret_cast<Counting*>(s);
    ++k->calls;
    return k->inner->procs.seek(k->inner, at);
  };
  c.head.procs.read = [](STREAM_* s, void* to, int32_t n) {
    auto* k = reinterpret_cast<Counting*>(s);
    ++k->calls;
    return k->inner->procs.read(k->inner, to, n);
  };
  c.head.procs.write = [](STREAM_*, const void*, int32_t) { return 0; };
  c.head.procs.close = [](STREAM_*) {};
  TIFFFILE_ f;
  Tiff_Init(&f);
  ASSERT_TRUE(Tiff_Open(&f, &c.head, "r") && f.pageCount == 20000) << message();
  const int64_t opening = c.calls;
  for (int32_t page = 0; page < f.pageCount; ++page) {
    Bmp b;
    ASSERT_TRUE(Tiff_ReadPage(&f, page, &b)) << page << ": " << message();
    ASSERT_EQ(b->width, 1 + page % 3) << page;
  }
  Tiff_Close(&f);
  EXPECT_LT(opening, 2000);
  EXPECT_LT(c.calls, 2000);
}

// A strip placed far past the end of a writable stream: the read fails and
// the stream is not extended to reach it.
TEST_F(TiffReadTest, ReadersNeverExtendTheStream) {
  std::vector<uint8_t> data = bytes(dir() / "farstrip.tif");
  Mem m;
  (&m)->procs.write(&m, data.data(), (int32_t)data.size());
  (&m)->procs.seek(&m, 0);
  Bmp b;
  Tiff_LoadPageStream(&b, &m, 0, nullptr);
  EXPECT_EQ(Err_GetCode(), 1);
  EXPECT_EQ((&m)->procs.getSize(&m), (int64_t)data.size());
}

TEST_F(TiffReadTest, NotATiff) {
  struct Case {
    const char* what;
    std::vector<uint8_t> data;
  } cases[] = {{"empty", {}}, {"png", {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}}, {"header only", {'I', 'I', 42, 0, 8, 0, 0, 0}}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bmp b;
    Buf s(c.data);
    Err_Set(0, nullptr, 0);
    Tiff_LoadPageStream(&b, &s, 0, nullptr);
    EXPECT_EQ(Err_GetCode(), 1);
    EXPECT_FALSE(message().empty());
  }
  Bmp b;
  Tiff_LoadPageFile(&b, at("missing.tif").c_str(), 0, nullptr);
  EXPECT_EQ(Err_GetCode(), 2);
}

// Reference reduction: the d x d block average of Pillow's decode, truncated.
std::vector<uint8_t> boxAverage(const std::vector<uint8_t>& rgba, int w, int d, int ow, int oh) {
  std::vector<uint8_t> out;
  for (int y = 0; y < oh; ++y)
    for (int x = 0; x < ow; ++x)
      for (int c = 0; c < 4; ++c) {
        uint64_t sum = 0;
        for (int j = 0; j < d; ++j)
          for (int i = 0; i < d; ++i) sum += rgba[((size_t)(y * d + j) * w + x * d + i) * 4 + c];
        out.push_back((uint8_t)(sum / ((uint64_t)d * d)));
      }
  return out;
}

TEST_F(TiffReadTest, ThumbnailsReduceByWholeBlocks) {
  const char* files[] = {"wide.tif", "wide_tiled.tif", "wide_pal.tif"};
  std::vector<uint8_t> reference = bytes(dir() / "wide.rgba");
  std::vector<uint8_t> paletted = bytes(dir() / "wide_pal.rgba");
  for (const char* file : files) {
    SCOPED_TRACE(file);
    // A box whose larger side is 100 gives the factor 3 (1000 x 400 -> 333 x
    // 133, the block averages), which is then fitted into the box.
    std::vector<uint8_t> avg = boxAverage(std::string(file) == "wide_pal.tif" ? paletted : reference, 1000, 3, 333, 133);
    Bmp reduced(333, 133, 24);
    for (int y = 0; y < 133; ++y)
      for (int x = 0; x < 333; ++x) {
        const uint8_t* p = &avg[((size_t)y * 333 + x) * 4];
        uint8_t* q = reduced.px(x, y);
        q[0] = p[2], q[1] = p[1], q[2] = p[0];
      }
    Bmp want, got(2, 2, 8);
    Bitmap_FitResize(&reduced, &want, 100, 60, ResizeFit, 1);
    TIFFFILE_ d;
    Tiff_Init(&d);
    Tiff_ThumbnailFile(&got, at(file).c_str(), 0, &d, 100, 60, ResizeFit, 1);
    ASSERT_EQ(Err_GetCode(), 0) << message();
    EXPECT_EQ(d.width, 1000);
    EXPECT_EQ(d.pageCount, 0);  // the thumbnails do not count pages
    // Pillow reads a 16-bit colour map by its high byte; the map here is not
    // in multiples of 257, so paletted colours may differ by one.
    EXPECT_LE(maxDiff(rgba(&got), rgba(&want)), std::string(file) == "wide_pal.tif" ? 1 : 0);
  }
  // A box of the page's own size takes the decode itself.
  Bmp full, exact(2, 2, 8);
  Tiff_LoadPageFile(&full, at("rgb_lzw.tif").c_str(), 0, nullptr);
  Tiff_ThumbnailFile(&exact, at("rgb_lzw.tif").c_str(), 0, nullptr, 37, 23, ResizeFit, 1);
  ASSERT_EQ(Err_GetCode(), 0) << message();
  EXPECT_EQ(exact->width, 37);
  EXPECT_EQ(rgba(&exact), rgba(&full));

  Bmp target(7, 5, 24);
  void* handle = target->bitmap;
  Tiff_ThumbnailFile(&target, at("wide.tif").c_str(), 1, nullptr, 10, 10, ResizeFit, 0);
  EXPECT_EQ(message(), "Invalid page number.");
  EXPECT_EQ(target->bitmap, handle);
}

// Tiled pages are reduced a row of tiles at a time, and pages the RGBA reader
// takes in strips a strip at a time, never held whole: the thumbnails of each
// page in strips and in tiles are the same, for every kind of page, tiles and
// strips shorter and taller than the reduction's blocks, and factors from 1 to
// 16 (a 1-bit page's above 8 rounded down to whole bytes).
TEST_F(TiffReadTest, TiledThumbnailsAreThoseOfTheStrips) {
  ASSERT_EQ(python(dir(), R"PY(
import subprocess
from PIL import Image
W, H = 350, 250
rgb = Image.new('RGB', (W, H))
rgb.putdata([((x * 7 + y * 3) % 256, (x ^ y) % 256, (x * y) % 256) for y in range(H) for x in range(W)])
pages = {'rgb': rgb, 'grey': rgb.convert('L'), 'pal': rgb.convert('P', palette=Image.Palette.ADAPTIVE, colors=50),
         'bw': rgb.convert('L').convert('1'), 'la': rgb.convert('LA')}
deep = Image.new('I;16', (W, H))
deep.putdata([(x * 97 + y * 131) % 65536 for y in range(H) for x in range(W)])
pages['grey16'] = deep
for name, im in pages.items():
    im.save(name + '.tif')
# Pages the RGBA reader takes, in strips of 7 rows (which no factor divides)
# and in one strip per plane.
subprocess.check_call(['tiffcp', '-r', '7', 'la.tif', 'la7.tif'])
subprocess.check_call(['tiffcp', '-p', 'separate', '-r', '7', 'rgb.tif', 'planes7.tif'])
subprocess.check_call(['tiffcp', '-p', 'separate', '-r', '250', 'rgb.tif', 'planes.tif'])
for name in list(pages) + ['la7', 'planes7', 'planes']:
    for tile in (16, 64, 512):
        subprocess.check_call(['tiffcp', '-t', '-w', str(tile), '-l', str(tile), '-c', 'zip', name + '.tif',
                               '%s_t%d.tif' % (name, tile)])
)PY"),
            0);
  for (const char* page : {"rgb", "grey", "pal", "bw", "la", "grey16", "la7", "planes7", "planes"}) {
    for (int tile : {16, 64, 512}) {
      for (int box : {300, 60, 25, 14}) {  // factors 1, 4, 9 and 16
        SCOPED_TRACE(std::string(page) + " tiles " + std::to_string(tile) + " box " + std::to_string(box));
        Bmp strips, tiled;
        Tiff_ThumbnailFile(&strips, at(std::string(page) + ".tif").c_str(), 0, nullptr, box, box, ResizeFit, 1);
        ASSERT_EQ(Err_GetCode(), 0) << message();
        const std::string name = std::string(page) + "_t" + std::to_string(tile) + ".tif";
        Tiff_ThumbnailFile(&tiled, at(name).c_str(), 0, nullptr, box, box, ResizeFit, 1);
        ASSERT_EQ(Err_GetCode(), 0) << message();
        EXPECT_EQ(tiled->width, strips->width);
        EXPECT_EQ(tiled->bitsPerPixel, strips->bitsPerPixel);
        EXPECT_EQ(rgba(&tiled), rgba(&strips));
      }
    }
  }
}

TEST_F(TiffReadTest, CompressionNames) {
  struct Case {
    uint32_t code;
    const char* name;
  } cases[] = {{5, "LZW"}, {32773, "PackBits"}, {11, "Unknown"}, {0xFFFFFFFFu, "Unknown"}, {0, "Unknown"},
               {1, "None"}, {7, "JPEG"}, {32946, "Deflate"}, {34925, "LZMA"}, {4, "CCITT Group 4 Fax (T.6)"}};
  for (const Case& c : cases) EXPECT_STREQ(Tiff_CompressionName(c.code), c.name) << c.code;
}

}  // namespace
