#include "vessa/codecs/tiff.h"

#include "codec_fixture.h"

#include "platform/errors.h"
#include "platform/file.h"

#include <cstring>

using namespace codectest;

namespace {

class TiffWriteTest : public CodecTest {
 protected:
  std::u16string at(const std::string& name) { return path16(dir() / name); }

  // Pillow's reading of a saved file as RGBA, and tiffinfo's description of it.
  struct Read {
    std::vector<uint8_t> pixels;
    std::string info;
  };
  Read readBack(const std::string& name) {
    Read r;
    EXPECT_EQ(python(dir(), "from PIL import Image\nim = Image.open('" + name +
                                "')\nopen('back.rgba', 'wb').write(im.convert('RGBA').tobytes())\n"),
              0);
    r.pixels = bytes(dir() / "back.rgba");
    EXPECT_EQ(run(dir(), "/usr/bin/tiffinfo " + name + " > info.txt"), 0);
    r.info = slurp(dir() / "info.txt");
    return r;
  }
};

void fill(BITMAP_* b, int seed) {
  for (int y = 0; y < b->height; ++y)
    for (int i = 0; i < b->stride; ++i) Bitmap_ScanLine(b, y)[i] = (uint8_t)(i * 7 + y * 31 + seed);
}

void setTable(BITMAP_* b, std::vector<RGBQUAD_> entries) {
  Bitmap_SetColorTable(b, entries.data(), 0, (int32_t)entries.size());
}

std::vector<uint8_t> withoutAlpha(std::vector<uint8_t> px) {
  for (size_t i = 3; i < px.size(); i += 4) px[i] = 255;
  return px;
}

TEST_F(TiffWriteTest, SavedPagesReadBackInPillowAndTiffinfo) {
  struct Case {
    const char* what;
    int depth;
    std::vector<RGBQUAD_> table;
    int compression;
    const char* photometric;  // tiffinfo's words
    const char* scheme;
  } cases[] = {
      {"rgba", 32, {}, 1, "RGB color", "None"},
      {"rgb lzw", 24, {}, 5, "RGB color", "LZW"},
      {"rgb deflate", 24, {}, 32946, "RGB color", "Deflate"},
      {"555 packbits", 16, {}, 32773, "RGB color", "PackBits"},
      {"palette 8", 8, {}, 5, "palette color", "LZW"},
      {"palette 4", 4, {}, 1, "palette color", "None"},
      {"white black", 1, {{255, 255, 255, 0}, {0, 0, 0, 0}}, 1, "min-is-white", "None"},
      {"black white", 1, {{0, 0, 0, 0}, {255, 255, 255, 0}}, 1, "min-is-white", "None"},
      {"two colours", 1, {{0, 0, 255, 0}, {255, 0, 0, 0}}, 1, "palette color", "None"},
      {"group 4", 1, {{255, 255, 255, 0}, {0, 0, 0, 0}}, 4, "min-is-white", "CCITT Group 4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bmp b(29, 17, c.depth, 300);
    fill(&b, c.depth);
    if (c.depth == 8 || c.depth == 4) {
      std::vector<RGBQUAD_> table;
      for (int i = 0; i < (1 << c.depth); ++i) table.push_back({(uint8_t)(i * 3), (uint8_t)(255 - i), (uint8_t)(i * 5), 0});
      setTable(&b, table);
    } else if (c.depth == 1) {
      setTable(&b, c.table);
    }
    Tiff_SaveFile(&b, at("saved.tif").c_str(), c.compression, 1);
    ASSERT_EQ(Err_GetCode(), 0) << message();
    Read r = readBack("saved.tif");
    EXPECT_NE(r.info.find("Photometric Interpretation: " + std::string(c.photometric)), std::string::npos) << r.info;
    EXPECT_NE(r.info.find("Compression Scheme: " + std::string(c.scheme)), std::string::npos) << r.info;
    EXPECT_NE(r.info.find("Resolution: 300, 300 pixels/inch"), std::string::npos) << r.info;
    EXPECT_NE(r.info.find("Page Number: 1-1"), std::string::npos) << r.info;
    EXPECT_EQ(withoutAlpha(r.pixels), withoutAlpha(rgba(&b)));

    // Our own reader gives the same picture.
    Bmp back;
    Tiff_LoadPageFile(&back, at("saved.tif").c_str(), 0, nullptr);
    ASSERT_EQ(Err_GetCode(), 0) << message();
    EXPECT_EQ(rgba(&back), c.depth == 16 ? withoutAlpha(rgba(&b)) : rgba(&b));
  }
}

TEST_F(TiffWriteTest, GreyBitmapsBecomePalettePagesOfGreys) {
  Bmp b(16, 4, 8);
  std::vector<RGBQUAD_> grey;
  for (int i = 0; i < 256; ++i) grey.push_back({(uint8_t)i, (uint8_t)i, (uint8_t)i, 0});
  setTable(&b, grey);
  fill(&b, 0);
  Tiff_SaveFile(&b, at("grey.tif").c_str(), 1, 1);
  ASSERT_EQ(Err_GetCode(), 0) << message();
  ASSERT_EQ(python(dir(), "from PIL import Image\nim = Image.open('grey.tif')\n"
                          "m = im.tag_v2[320]\nopen('map.txt', 'w').write(' '.join(str(m[i]) for i in (0, 1, 255, 256, 511, 767)))\n"),
            0);
  EXPECT_EQ(slurp(dir() / "map.txt"), "0 257 65535 0 65535 65535");
}

TEST_F(TiffWriteTest, PredictorAndRefusedCompressions) {
  struct Case {
    int depth, compression;
    const char* outcome;  // message, or the tiffinfo words expected
  } cases[] = {
      {24, 5, "Predictor: horizontal differencing 2"},
      {8, 5, "Predictor: none 1"},
      {24, 4, "Invalid compression type."},
      {8, 7, "Invalid compression type."},
      {4, 3, "Invalid compression type."},
      {16, 7, "Compression Scheme: JPEG"},
      {24, 7, "Compression Scheme: JPEG"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.depth) + " " + std::to_string(c.compression));
    Bmp b(32, 16, c.depth);
    fill(&b, 3);
    fs::remove(dir() / "p.tif");
    Tiff_SaveFile(&b, at("p.tif").c_str(), c.compression, 1);
    if (std::string(c.outcome).find("Invalid") == 0) {
      EXPECT_EQ(Err_GetCode(), 1);
      EXPECT_EQ(message(), c.outcome);
      EXPECT_FALSE(fs::exists(dir() / "p.tif"));
      continue;
    }
    ASSERT_EQ(Err_GetCode(), 0) << message();
    Read r = readBack("p.tif");
    EXPECT_NE(r.info.find(c.outcome), std::string::npos) << r.info;
    if (c.compression == 7) {
      // Written as 8-bit RGB rows; JPEG keeps them close.
      EXPECT_NE(r.info.find("Bits/Sample: 8"), std::string::npos);
    }
  }
}

TEST_F(TiffWriteTest, PagesThroughOneHandle) {
  Mem m;
  TIFFFILE_ f;
  Tiff_Init(&f);
  ASSERT_TRUE(Tiff_Open(&f, &m, "w")) << message();
  std::vector<std::vector<uint8_t>> pictures;
  const int depths[] = {24, 8, 1};
  for (int i = 0; i < 3; ++i) {
    Bmp b(20 + i, 10, depths[i], 96);
    fill(&b, i * 40);
    ASSERT_TRUE(Tiff_WritePage(&f, &b, 5, 1)) << message();
    pictures.push_back(rgba(&b));
    EXPECT_EQ(f.pageCount, i + 1);
  }
  Tiff_Close(&f);
  EXPECT_EQ(f.tiff, nullptr);
  std::vector<uint8_t> data = m.data();
  spit(dir() / "three.tif", std::string(data.begin(), data.end()));
  ASSERT_EQ(run(dir(), "/usr/bin/tiffinfo three.tif > info.txt"), 0);
  std::string info = slurp(dir() / "info.txt");
  for (const char* n : {"Page Number: 1-1", "Page Number: 2-2", "Page Number: 3-3"})
    EXPECT_NE(info.find(n), std::string::npos) << n;
  EXPECT_NE(info.find("Subfile Type: multi-page document"), std::string::npos) << info;

  Buf s(data);
  TIFFFILE_ r;
  Tiff_Init(&r);
  ASSERT_TRUE(Tiff_Open(&r, &s, "r"));
  EXPECT_EQ(r.pageCount, 3);
  for (int i = 0; i < 3; ++i) {
    Bmp b;
    ASSERT_TRUE(Tiff_ReadPage(&r, i, &b)) << message();
    EXPECT_EQ(rgba(&b), pictures[i]);
    EXPECT_EQ(r.dpiX, 96);
  }
  // Moving the record moves the open handle.
  TIFFFILE_ moved;
  Tiff_InitMove(&moved, &r);
  EXPECT_EQ(r.tiff, nullptr);
  EXPECT_EQ(moved.pageCount, 3);
  Bmp b;
  EXPECT_TRUE(Tiff_ReadPage(&moved, 2, &b));
  // Opening again on an open record closes the first handle (the leak check sees to it).
  Buf again(data);
  ASSERT_TRUE(Tiff_Open(&moved, &again, "r"));
  Tiff_Destroy(&moved);
}

TEST_F(TiffWriteTest, RowsInBandsStopAtThePageHeight) {
  Mem m;
  TIFFFILE_ f;
  Tiff_Init(&f);
  ASSERT_TRUE(Tiff_Open(&f, &m, "w"));
  ASSERT_TRUE(Tiff_BeginPage(&f, 30, 100, 24, nullptr, 72, 72, 5, 1)) << message();
  EXPECT_EQ(Tiff_ScanlineSize(&f), 90);
  Bmp first(30, 60, 24), second(30, 60, 24);
  fill(&first, 1);
  fill(&second, 99);
  ASSERT_TRUE(Tiff_WriteRows(&f, &first));
  EXPECT_EQ(f.rowCounter, 60);
  ASSERT_TRUE(Tiff_WriteRows(&f, &second));
  EXPECT_EQ(f.rowCounter, 100);
  ASSERT_TRUE(Tiff_WriteRows(&f, &second));  // a full page takes nothing more
  EXPECT_EQ(f.rowCounter, 100);
  ASSERT_TRUE(Tiff_EndPage(&f));

  // A page of raw rows: a 5-5-5 pixel 0x7FFF is written as 248, 248, 248.
  ASSERT_TRUE(Tiff_BeginPage(&f, 2, 2, 16, nullptr, 72, 72, 1, 1));
  const uint8_t raw[6] = {1, 2, 3, 4, 5, 6};
  ASSERT_TRUE(Tiff_WriteScanline(&f, raw));
  Bmp white(2, 1, 16);
  Bitmap_ScanLine(&white, 0)[0] = 0xFF, Bitmap_ScanLine(&white, 0)[1] = 0x7F;
  ASSERT_TRUE(Tiff_WriteRows(&f, &white));
  ASSERT_TRUE(Tiff_EndPage(&f));
  Tiff_Close(&f);

  Buf s(m.data());
  TIFFFILE_ r;
  Tiff_Init(&r);
  ASSERT_TRUE(Tiff_Open(&r, &s, "r"));
  ASSERT_EQ(r.pageCount, 2);
  Bmp b;
  ASSERT_TRUE(Tiff_ReadPage(&r, 0, &b));
  ASSERT_EQ(b->height, 100);
  std::vector<uint8_t> got = rgba(&b), a = rgba(&first), c = rgba(&second);
  const size_t row = 30 * 4;
  EXPECT_TRUE(std::equal(a.begin(), a.end(), got.begin()));
  EXPECT_TRUE(std::equal(c.begin(), c.begin() + 40 * row, got.begin() + 60 * row));
  ASSERT_TRUE(Tiff_ReadPage(&r, 1, nullptr));
  std::vector<uint8_t> line((size_t)Tiff_ScanlineSize(&r));
  ASSERT_EQ(line.size(), 6u);
  ASSERT_TRUE(Tiff_ReadScanline(&r, 0, line.data()));
  EXPECT_EQ(line, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
  ASSERT_TRUE(Tiff_ReadScanline(&r, 1, line.data()));
  EXPECT_EQ(line, (std::vector<uint8_t>{248, 248, 248, 0, 0, 0}));
  Tiff_Close(&r);
}

// A bitmap whose rows are narrower than the page's: libtiff reads a whole
// page row from the buffer, which therefore holds one.
TEST_F(TiffWriteTest, NarrowBitmapsUnderAWiderPage) {
  Mem m;
  TIFFFILE_ f;
  Tiff_Init(&f);
  ASSERT_TRUE(Tiff_Open(&f, &m, "w"));
  ASSERT_TRUE(Tiff_BeginPage(&f, 200, 3, 32, nullptr, 72, 72, 1, 1));
  Bmp narrow(5, 3, 8);
  ASSERT_TRUE(Tiff_WriteRows(&f, &narrow));
  ASSERT_TRUE(Tiff_EndPage(&f));
  Tiff_Close(&f);
}

TEST_F(TiffWriteTest, FailuresLeaveNoFile) {
  Bmp empty;
  Tiff_SaveFile(&empty, at("empty.tif").c_str(), 1, 1);
  EXPECT_EQ(Err_GetCode(), 1);
  EXPECT_EQ(message(), "Invalid Bitmap handle.");
  EXPECT_FALSE(fs::exists(dir() / "empty.tif"));

  Bmp b(8, 8, 24);
  Tiff_SaveFile(&b, at("bad.tif").c_str(), 54321, 1);  // a compression libtiff does not know
  EXPECT_EQ(Err_GetCode(), 1);
  EXPECT_FALSE(message().empty());
  EXPECT_FALSE(fs::exists(dir() / "bad.tif"));

  Bmp big(1200, 900, 24);
  fill(&big, 5);
  Platform_FileFault(PLATFORM_FOP_WRITE, ERROR_DISK_FULL, u"half.tif", 0, -1);
  Tiff_SaveFile(&big, at("half.tif").c_str(), 1, 1);
  Platform_FileFaultClear();
  EXPECT_NE(Err_GetCode(), 0);
  EXPECT_FALSE(fs::exists(dir() / "half.tif"));

  fs::create_directory(dir() / "folder.tif");
  Tiff_SaveFile(&b, at("folder.tif").c_str(), 1, 1);
  EXPECT_NE(Err_GetCode(), 0);
  EXPECT_TRUE(fs::is_directory(dir() / "folder.tif"));

  TIFFFILE_ closed;
  Tiff_Init(&closed);
  EXPECT_FALSE(Tiff_WritePage(&closed, &b, 1, 1));
  EXPECT_FALSE(Tiff_GetPageInfo(&closed, 0, nullptr));
  Tiff_Destroy(&closed);
  Tiff_Init(nullptr);
}

}  // namespace
