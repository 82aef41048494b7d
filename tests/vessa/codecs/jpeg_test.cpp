#include "vessa/codecs/jpeg.h"
#include "vessa/codecs/jpeg_internal.h"

#include "codec_fixture.h"

#include "platform/errors.h"
#include "platform/file.h"

#include <cstring>
#include <sstream>

using namespace codectest;

namespace {

const char* kMakePictures = R"PY(
import subprocess
from PIL import Image
W, H = 61, 43
im = Image.new('RGB', (W, H))
im.putdata([((x * 5 + y * 3) % 256, (x * 2 + 90) % 256, (y * 6 + x) % 256) for y in range(H) for x in range(W)])
im.save('source.ppm')
im.convert('L').save('source.pgm')
im.save('baseline.jpg', quality=90)
im.save('progressive.jpg', quality=90, progressive=True)
im.convert('L').save('grey.jpg', quality=90)
im.convert('CMYK').save('cmyk.jpg', quality=90)
im.save('source.png')
subprocess.check_call(['/usr/bin/convert', 'source.png', '-colorspace', 'CMYK', '-quality', '90', 'ycck.jpg'])
subprocess.check_call('cjpeg -quality 75 -outfile cjpeg.jpg source.ppm', shell=True)
subprocess.check_call('cjpeg -arithmetic -outfile arithmetic.jpg source.ppm', shell=True)
for name in ['baseline', 'progressive', 'grey', 'cmyk', 'ycck', 'cjpeg']:
    subprocess.check_call('djpeg -dct float -pnm -outfile %s.pnm %s.jpg' % (name, name), shell=True)
    open(name + '.pillow', 'wb').write(Image.open(name + '.jpg').convert('RGB').tobytes())
)PY";

// A PPM (P6) or PGM (P5) file as RGBA with alpha 255.
std::vector<uint8_t> readPnm(const fs::path& p, int* width = nullptr, int* height = nullptr) {
  std::string s = slurp(p);
  std::istringstream in(s);
  std::string magic;
  int w, h, max;
  in >> magic >> w >> h >> max;
  in.get();
  size_t at = (size_t)in.tellg();
  std::vector<uint8_t> out;
  int channels = magic == "P6" ? 3 : 1;
  for (int i = 0; i < w * h; ++i) {
    const uint8_t* q = reinterpret_cast<const uint8_t*>(s.data()) + at + (size_t)i * channels;
    if (channels == 3) out.insert(out.end(), {q[0], q[1], q[2], 255});
    else out.insert(out.end(), {q[0], q[0], q[0], 255});
  }
  if (width) *width = w;
  if (height) *height = h;
  return out;
}

std::vector<uint8_t> rgbToRgba(const std::vector<uint8_t>& rgb) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 2 < rgb.size(); i += 3) out.insert(out.end(), {rgb[i], rgb[i + 1], rgb[i + 2], 255});
  return out;
}

class JpegTest : public PicturesTest<JpegTest> {
 public:
  static constexpr const char* kName = "jpeg";
  static constexpr bool kLink = false;
  static std::string script() { return kMakePictures; }
};

TEST_F(JpegTest, DecodesLikeTheLibjpegToolsAndPillow) {
  struct Case {
    const char* name;
    int depth, colourSpace, infoBits;
    int toolTolerance;  // djpeg rounds the CMYK product, the decoder truncates it
  } cases[] = {
      {"baseline", 24, 3, 24, 0}, {"progressive", 24, 3, 24, 0}, {"grey", 8, 1, 8, 0},
      {"cmyk", 32, 4, 32, 1},     {"ycck", 32, 5, 32, 1},        {"cjpeg", 24, 3, 24, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bmp b;
    JpegInfo info{};
    Jpeg_LoadFile(&b, at(std::string(c.name) + ".jpg").c_str(), &info);
    ASSERT_EQ(Err_GetCode(), 0) << message();
    EXPECT_EQ(b->bitsPerPixel, c.depth);
    EXPECT_EQ(info.width, 61);
    EXPECT_EQ(info.height, 43);
    EXPECT_EQ(info.bitsPerPixel, c.infoBits);
    EXPECT_EQ(info.colorSpace, c.colourSpace);
    EXPECT_EQ(b->dpiX, 0);
    if (c.depth == 8) {
      EXPECT_EQ(b->greyPalette, 1);
    }
    std::vector<uint8_t> got = rgba(&b);
    EXPECT_LE(maxDiff(got, readPnm(dir() / (std::string(c.name) + ".pnm"))), c.toolTolerance);
    if (c.depth != 32) {
      // Pillow decodes with the integer transform: a small tolerance.
      EXPECT_LE(maxDiff(got, rgbToRgba(bytes(dir() / (std::string(c.name) + ".pillow")))), 4);
    }
  }
}

TEST_F(JpegTest, ReusesATargetOfTheRightShape) {
  Bmp b(61, 43, 24, 300);
  void* handle = b->bitmap;
  Jpeg_LoadFile(&b, at("baseline.jpg").c_str(), nullptr);
  ASSERT_EQ(Err_GetCode(), 0) << message();
  EXPECT_EQ(b->bitmap, handle);
  EXPECT_EQ(b->dpiX, 0);
  EXPECT_EQ(maxDiff(rgba(&b), readPnm(dir() / "baseline.pnm")), 0);
  // Grey output is always made anew, with the grey palette.
  Bmp g(61, 43, 8);
  Jpeg_LoadFile(&g, at("grey.jpg").c_str(), nullptr);
  ASSERT_EQ(Err_GetCode(), 0) << message();
  EXPECT_EQ(g->greyPalette, 1);
  EXPECT_EQ(maxDiff(rgba(&g), readPnm(dir() / "grey.pnm")), 0);
}

TEST_F(JpegTest, ReadsTheHeaderAndPutsTheStreamBack) {
  std::vector<uint8_t> data(1000, 0x55), good = bytes(dir() / "grey.jpg");
  data.insert(data.end(), good.begin(), good.end());
  Buf s(data);
  s.b.stream.procs.seek(&s.b.stream, 1000);
  JpegInfo info{};
  Jpeg_ReadInfoStream(&s, &info);
  EXPECT_EQ(Err_GetCode(), 0) << message();
  EXPECT_EQ(s.position(), 1000);
  EXPECT_EQ(info.width, 61);
  EXPECT_EQ(info.bitsPerPixel, 8);
  EXPECT_EQ(info.colorSpace, 1);

  s.b.stream.procs.seek(&s.b.stream, 10);  // garbage there
  JpegInfo untouched{1, 2, 3, 4};
  Jpeg_ReadInfoStream(&s, &untouched);
  EXPECT_EQ(Err_GetCode(), 1);
  EXPECT_EQ(message(), "Not a JPEG file: starts with 0x55 0x55");
  EXPECT_EQ(s.position(), 10);
  EXPECT_EQ(untouched.width, 1);

  Jpeg_ReadInfoFile(at("cmyk.jpg").c_str(), &info);
  EXPECT_EQ(Err_GetCode(), 0);
  EXPECT_EQ(info.colorSpace, 4);
  Jpeg_ReadInfoFile(at("none.jpg").c_str(), &info);
  EXPECT_EQ(Err_GetCode(), 2);
}

TEST_F(JpegTest, ReportsBrokenInput) {
  std::vector<uint8_t> good = bytes(dir() / "baseline.jpg");
  std::vector<uint8_t> arithmetic = bytes(dir() / "arithmetic.jpg");
  struct Case {
    const char* what;
    std::vector<uint8_t> data;
    int code;
    const char* text;
  } cases[] = {
      {"empty", {}, 1, "Empty input file"},
      {"not a jpeg", {'G', 'I', 'F', '8'}, 1, "Not a JPEG file: starts with 0x47 0x49"},
      {"cut in the header", std::vector<uint8_t>(good.begin(), good.begin() + 30), 1, nullptr},
      // Cut inside the scan data: the rows libjpeg can make, and no error.
      {"cut in the scan", std::vector<uint8_t>(good.begin(), good.begin() + (long)good.size() * 2 / 3), 0, ""},
      // Arithmetic coding takes the end of the data as a marker: the same outcome.
      {"arithmetic-coded, cut in the scan",
       std::vector<uint8_t>(arithmetic.begin(), arithmetic.begin() + (long)arithmetic.size() * 2 / 3), 0, ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bmp b;
    Buf s(c.data);
    Err_Set(0, nullptr, 0);
    Jpeg_LoadStream(&b, &s, nullptr);
    EXPECT_EQ(Err_GetCode(), c.code);
    if (c.text) {
      EXPECT_EQ(message(), c.text);
    }
    if (c.code == 0) {
      EXPECT_EQ(b->width, 61);
      EXPECT_EQ(b->height, 43);
    }
  }
}

TEST_F(JpegTest, AFailingStreamKeepsItsOwnError) {
  // The file stream reports the system's error; libjpeg's text does not replace it.
  Platform_FileFault(PLATFORM_FOP_READ, ERROR_NOT_READY, u"baseline.jpg", 0, -1);
  Bmp b;
  Jpeg_LoadFile(&b, at("baseline.jpg").c_str(), nullptr);
  Platform_FileFaultClear();
  EXPECT_EQ(Err_GetCode(), (int)ERROR_NOT_READY);
}

// SOI, a quantisation table, a frame header of the given size and components,
// a scan header and EOI: enough for the header to be read.
std::vector<uint8_t> craftedHeader(int width, int height, int components, uint8_t frame = 0xC0) {
  std::vector<uint8_t> d = {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x43, 0x00};
  for (int i = 0; i < 64; ++i) d.push_back(1);
  int sofLength = 8 + 3 * components;
  d.insert(d.end(), {0xFF, frame, 0, (uint8_t)sofLength, 8, (uint8_t)(height >> 8), (uint8_t)height,
                     (uint8_t)(width >> 8), (uint8_t)width, (uint8_t)components});
  for (int c = 0; c < components; ++c) d.insert(d.end(), {(uint8_t)(c + 1), 0x11, 0});
  d.insert(d.end(), {0xFF, 0xDA, 0, 8, 1, 1, 0, 0, 63, 0, 0, 0, 0, 0, 0xFF, 0xD9});
  return d;
}

TEST_F(JpegTest, RefusesWhatCannotBeHeld) {
  struct Case {
    const char* what;
    std::vector<uint8_t> data;
    const char* text;
  } cases[] = {
      {"five components", craftedHeader(16, 16, 5), "Unsupported JPEG color space."},
      {"sixty thousand square", craftedHeader(60000, 60000, 3), "Image is too large."},
      // Within the bound, but far more samples than the few bytes could hold.
      {"header of a progressive 4103 x 63493", craftedHeader(4103, 63493, 1, 0xC2),
       "The JPEG file is too short for its picture size."},
      {"header of a baseline 8000 x 8000", craftedHeader(8000, 8000, 3),
       "The JPEG file is too short for its picture size."},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    Err_Set(0, nullptr, 0);
    JpegInfo info{};
    Buf h(c.data);
    Jpeg_ReadInfoStream(&h, &info);  // the header itself is fine
    EXPECT_EQ(Err_GetCode(), 0) << message();
    Bmp b(2, 2, 24);
    Buf s(c.data);
    Jpeg_LoadStream(&b, &s, nullptr);
    EXPECT_EQ(Err_GetCode(), 1);
    EXPECT_EQ(message(), c.text);
  }
}

// The size bound against the bytes left never refuses a whole file, however
// flat its picture: one colour at the lowest quality, baseline, progressive
// (about 4 blocks a byte) and arithmetic-coded (over a thousand blocks a
// byte), each of 281,250 blocks, a few more than are always allowed.
TEST_F(JpegTest, FlatPicturesWithinTheByteBoundLoad) {
  ASSERT_EQ(python(dir(), R"PY(
import subprocess
from PIL import Image
im = Image.new('L', (6000, 3000), 200)
im.save('flat.jpg', quality=1)
im.save('flatp.jpg', quality=1, progressive=True)
im.save('flat.pgm')
subprocess.check_call(['cjpeg', '-arithmetic', '-quality', '1', '-outfile', 'flata.jpg', 'flat.pgm'])
)PY"),
            0);
  for (const char* name : {"flat.jpg", "flatp.jpg", "flata.jpg"}) {
    SCOPED_TRACE(name);
    std::vector<uint8_t> data = bytes(dir() / name);
    Bmp b;
    Buf s(data);
    Err_Set(0, nullptr, 0);
    Jpeg_LoadStream(&b, &s, nullptr);
    EXPECT_EQ(Err_GetCode(), 0) << message();
    EXPECT_EQ(b->width, 6000);
  }
}

// A progressive file whose last scan comes again and again: each copy is one
// more pass over the whole picture, so past a bound the decode is refused
// instead of running for as long as the file has copies.
TEST_F(JpegTest, RepeatedScansAreBounded) {
  std::vector<uint8_t> good = bytes(dir() / "progressive.jpg");
  size_t last = 0;
  for (size_t i = 0; i + 1 < good.size(); ++i)
    if (good[i] == 0xFF && good[i + 1] == 0xDA) last = i;
  ASSERT_GT(last, 0u);
  ASSERT_EQ(good[good.size() - 1], 0xD9);
  const std::vector<uint8_t> scan(good.begin() + (long)last, good.end() - 2);
  for (int copies : {20, 3000}) {
    SCOPED_TRACE(copies);
    std::vector<uint8_t> data(good.begin(), good.begin() + (long)last);
    for (int i = 0; i < copies; ++i) data.insert(data.end(), scan.begin(), scan.end());
    data.insert(data.end(), {0xFF, 0xD9});
    Bmp b;
    Buf s(data);
    Err_Set(0, nullptr, 0);
    Jpeg_LoadStream(&b, &s, nullptr);
    if (copies < 100) {
      EXPECT_EQ(Err_GetCode(), 0) << message();
      EXPECT_EQ(b->width, 61);
    } else {
      EXPECT_EQ(Err_GetCode(), 1);
      EXPECT_EQ(message(), "Too many scans in the JPEG file.");
    }
  }
}

// Arithmetic coding makes a flat picture's scans a few bytes at any size, so
// such files load whatever their size; what bounds them is the work of their
// scans together. Genuine progressive files, grey and colour, and one whose
// scans come in a tuned progression of thirteen load; a file with its last scan
// repeated (each copy a pass over 281,250 blocks for a dozen bytes) is refused
// well before the scan count would stop it.
TEST_F(JpegTest, ScanWorkOfArithmeticCodedFilesIsBounded) {
  ASSERT_EQ(python(dir(), R"PY(
import subprocess
from PIL import Image
Image.new('L', (6000, 3000), 200).save('flat.pgm')
Image.new('RGB', (6000, 3000), (200, 90, 30)).save('flat.ppm')
open('tuned.txt', 'w').write('0: 0 0 0 1; 0: 1 1 0 2; 0: 2 2 0 2; 0: 3 3 0 2; 0: 4 5 0 2; 0: 6 9 0 2; 0: 10 14 0 2;'
                             '0: 15 20 0 2; 0: 21 30 0 2; 0: 31 63 0 2; 0: 1 63 2 1; 0: 1 63 1 0; 0: 0 0 1 0;')
subprocess.check_call(['cjpeg', '-arithmetic', '-progressive', '-outfile', 'flatap.jpg', 'flat.pgm'])
subprocess.check_call(['cjpeg', '-arithmetic', '-scans', 'tuned.txt', '-outfile', 'tuned.jpg', 'flat.pgm'])
subprocess.check_call(['cjpeg', '-arithmetic', '-progressive', '-sample', '1x1', '-outfile', 'colour.jpg', 'flat.ppm'])
)PY"),
            0);
  const std::vector<uint8_t> genuine = bytes(dir() / "flatap.jpg");
  ASSERT_LT(genuine.size(), 1000u);
  size_t last = 0;
  for (size_t i = 0; i + 1 < genuine.size(); ++i)
    if (genuine[i] == 0xFF && genuine[i + 1] == 0xDA) last = i;
  ASSERT_GT(last, 0u);
  const std::vector<uint8_t> scan(genuine.begin() + (long)last, genuine.end() - 2);
  std::vector<uint8_t> forged(genuine.begin(), genuine.begin() + (long)last);
  for (int i = 0; i < 200; ++i) forged.insert(forged.end(), scan.begin(), scan.end());
  forged.insert(forged.end(), {0xFF, 0xD9});

  struct Case {
    const char* what;
    std::vector<uint8_t> data;
    const char* text;  // null: loads
  } cases[] = {
      {"genuine", genuine, nullptr},
      {"tuned progression", bytes(dir() / "tuned.jpg"), nullptr},
      {"colour", bytes(dir() / "colour.jpg"), nullptr},
      {"last scan repeated", forged, "Too many scans in the JPEG file."},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (int32_t limit : {0, 100}) {
      SCOPED_TRACE(limit);
      Bmp b;
      Buf s(c.data);
      Err_Set(0, nullptr, 0);
      Jpeg_Decode(&b, &s, limit, nullptr);
      if (!c.text) {
        EXPECT_EQ(Err_GetCode(), 0) << message();
        EXPECT_EQ(b->width, limit ? 750 : 6000);
        EXPECT_NEAR((int)(Bitmap_GetPixel(&b, b->width - 1, b->height - 1) & 0xFF), 200, 2);  // red
      } else {
        EXPECT_EQ(Err_GetCode(), 1);
        EXPECT_EQ(message(), c.text);
      }
    }
  }
}

TEST_F(JpegTest, ScaledDecodeKeepsTheLimit) {
  ASSERT_EQ(python(dir(), R"PY(
from PIL import Image
big = Image.radial_gradient('L').resize((4000, 3000)).convert('RGB')
big.save('big.jpg', quality=80)
Image.radial_gradient('L').resize((4000, 4000)).save('square.jpg', quality=80)
Image.new('RGB', (100, 80), (1, 2, 3)).save('small.jpg')
)PY"),
            0);
  ASSERT_EQ(run(dir(), "djpeg -dct float -scale 1/8 -pnm -outfile big8.pnm big.jpg"), 0);
  struct Case {
    const char* file;
    int limit, width, height;
  } cases[] = {{"big.jpg", 160, 500, 375}, {"big.jpg", 400, 1000, 750}, {"big.jpg", 0, 4000, 3000},
               {"small.jpg", 200, 100, 80}, {"square.jpg", 500, 500, 500}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + std::to_string(c.limit));
    Bmp b;
    Buf s(bytes(dir() / c.file));
    Jpeg_Decode(&b, &s, c.limit, nullptr);
    ASSERT_EQ(Err_GetCode(), 0) << message();
    EXPECT_EQ(b->width, c.width);
    EXPECT_EQ(b->height, c.height);
    if (c.limit == 160) {
      EXPECT_EQ(maxDiff(rgba(&b), readPnm(dir() / "big8.pnm")), 0);
    }
  }
}

TEST_F(JpegTest, ThumbnailsMoveAnExactDecodeAndFitAnyOther) {
  ASSERT_EQ(python(dir(), "from PIL import Image\n"
                          "Image.radial_gradient('L').resize((4000, 4000)).convert('RGB').save('square.jpg')\n"),
            0);
  Bmp eighth;
  Buf s(bytes(dir() / "square.jpg"));
  Jpeg_Decode(&eighth, &s, 500, nullptr);
  ASSERT_EQ(eighth->width, 500);

  Bmp exact(3, 3, 8);
  Jpeg_ThumbnailFile(&exact, at("square.jpg").c_str(), 500, 500, ResizeFit, 1);
  ASSERT_EQ(Err_GetCode(), 0) << message();
  EXPECT_EQ(exact->width, 500);
  EXPECT_EQ(rgba(&exact), rgba(&eighth));

  for (ResizeMode mode : {ResizeFill, ResizeFit, ResizeStretch}) {
    SCOPED_TRACE(mode);
    Bmp fitted, want;
    Jpeg_ThumbnailFile(&fitted, at("square.jpg").c_str(), 500, 375, mode, 1);
    ASSERT_EQ(Err_GetCode(), 0) << message();
    Bitmap_FitResize(&eighth, &want, 500, 375, mode, 1);
    EXPECT_EQ(fitted->width, want->width);
    EXPECT_EQ(fitted->height, want->height);
    EXPECT_EQ(rgba(&fitted), rgba(&want));
  }

  Bmp kept(5, 5, 24);
  void* handle = kept->bitmap;
  Buf bad(std::vector<uint8_t>{'n', 'o', 'p', 'e'});
  Err_Set(0, nullptr, 0);
  Jpeg_ThumbnailStream(&kept, &bad, 10, 10, ResizeFit, 0);
  EXPECT_EQ(Err_GetCode(), 1);
  EXPECT_EQ(kept->bitmap, handle);
  EXPECT_EQ(kept->width, 5);
}

// A bitmap holding the PPM (or PGM) the encoder tests give cjpeg.
void fillFromPnm(Bmp& b, const fs::path& p, bool grey) {
  int w, h;
  std::vector<uint8_t> px = readPnm(p, &w, &h);
  ASSERT_TRUE(Bitmap_CreateDib(&b, w, h, grey ? -8 : 24, 0, 0));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint8_t* q = &px[((size_t)y * w + x) * 4];
      uint8_t* o = Bitmap_ScanLine(&b, y) + x * (grey ? 1 : 3);
      if (grey) o[0] = q[0];
      else o[0] = q[2], o[1] = q[1], o[2] = q[0];
    }
}

// The encoder's output is byte for byte what cjpeg writes with the same
// quality and transform: the quality is clamped and the fast transform is
// used below 96.
TEST_F(JpegTest, EncodesLikeCjpeg) {
  struct Case {
    int quality;
    const char* cjpegArgs;
    bool grey;
  } cases[] = {
      {-5, "-quality 1 -dct fast", false},   {0, "-quality 1 -dct fast", false},
      {50, "-quality 50 -dct fast", false},  {95, "-quality 95 -dct fast", false},
      {96, "-quality 96 -dct int", false},   {250, "-quality 100 -dct int", false},
      {75, "-quality 75 -dct fast -grayscale", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cjpegArgs);
    Bmp b;
    fillFromPnm(b, dir() / (c.grey ? "source.pgm" : "source.ppm"), c.grey);
    Mem m;
    Jpeg_SaveStream(&b, &m, c.quality);
    ASSERT_EQ(Err_GetCode(), 0) << message();
    ASSERT_EQ(run(dir(), std::string("cjpeg -baseline ") + c.cjpegArgs + " -outfile want.jpg " +
                             (c.grey ? "source.pgm" : "source.ppm")),
              0);
    EXPECT_EQ(m.data(), bytes(dir() / "want.jpg"));
  }
}

TEST_F(JpegTest, SavedFilesReadBackInPillow) {
  struct Case {
    int depth;
    bool grey;
    const char* mode;
  } cases[] = {{32, false, "RGB"}, {24, false, "RGB"}, {16, false, "RGB"},
               {8, true, "L"},     {8, false, "RGB"},  {4, false, "RGB"}, {1, false, "RGB"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.depth) + (c.grey ? " grey" : ""));
    Bmp b(48, 32, c.grey ? -8 : c.depth, 300);
    if (c.depth <= 8 && !c.grey) {
      RGBQUAD_ table[256];
      for (int i = 0; i < 256; ++i) table[i] = {(uint8_t)(i * 3), (uint8_t)(255 - i), (uint8_t)(i * 5), 0};
      Bitmap_SetColorTable(&b, table, 0, 1 << c.depth);
    }
    // Flat 16 x 16 tiles (whole coding units) survive the transform almost unchanged.
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 48; ++x) {
        uint32_t tile = (uint32_t)(x / 16 + (y / 16) * 3);
        Bitmap_SetPixel(&b, x, y, c.depth == 1 ? (tile % 2 ? 0xFFFFFFu : 0u) : tile * 0x283C50u);
      }
    Jpeg_SaveFile(&b, at("saved.jpg").c_str(), 100);
    ASSERT_EQ(Err_GetCode(), 0) << message();
    ASSERT_EQ(python(dir(), "from PIL import Image\nim = Image.open('saved.jpg')\n"
                            "open('mode.txt', 'w').write(im.mode + ' ' + str(im.info.get('dpi')))\n"
                            "open('back.rgb', 'wb').write(im.convert('RGB').tobytes())\n"),
              0);
    std::string mode = slurp(dir() / "mode.txt");
    EXPECT_EQ(mode.substr(0, mode.find(' ')), c.mode);
    EXPECT_EQ(mode.substr(mode.find(' ') + 1), "None") << "no resolution is written";
    // Tile insides only: the decoder's smooth chroma upsampling blends tile edges.
    std::vector<uint8_t> want = rgba(&b), got = rgbToRgba(bytes(dir() / "back.rgb"));
    ASSERT_EQ(got.size(), want.size());
    int worst = 0;
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 48; ++x)
        if (x % 16 >= 2 && x % 16 < 14 && y % 16 >= 2 && y % 16 < 14)
          for (int ch = 0; ch < 3; ++ch) {
            size_t i = ((size_t)y * 48 + x) * 4 + ch;
            worst = std::max(worst, std::abs((int)got[i] - (int)want[i]));
          }
    EXPECT_LE(worst, 3);
  }
}

TEST_F(JpegTest, FailedSavesLeaveNoFile) {
  Bmp empty;
  Jpeg_SaveFile(&empty, at("empty.jpg").c_str(), 80);
  EXPECT_EQ(message(), "Invalid Bitmap handle.");
  EXPECT_FALSE(fs::exists(dir() / "empty.jpg"));

  Bmp ddb(BitmapKindDdb);
  Bitmap_CreateDdb(&ddb, 8, 8);
  Jpeg_SaveFile(&ddb, at("ddb.jpg").c_str(), 80);
  EXPECT_EQ(message(), "Not supports DDB.");
  EXPECT_FALSE(fs::exists(dir() / "ddb.jpg"));

  Bmp big(600, 600, 24);
  for (int y = 0; y < 600; ++y)
    for (int i = 0; i < big->stride; ++i) Bitmap_ScanLine(&big, y)[i] = (uint8_t)(i * y * 2654435761u >> 13);
  Platform_FileFault(PLATFORM_FOP_WRITE, ERROR_DISK_FULL, u"half.jpg", 1, -1);
  Jpeg_SaveFile(&big, at("half.jpg").c_str(), 90);
  Platform_FileFaultClear();
  EXPECT_EQ(Err_GetCode(), (int)ERROR_DISK_FULL);
  EXPECT_FALSE(fs::exists(dir() / "half.jpg"));
}

TEST(JpegColorSpaceName, NamesEveryCode) {
  const char* names[] = {"unknown",  "Gray",     "RGB",      "YCbCr",    "CMYK",     "YCbCrK",
                         "Ext.RGB",  "Ext.RGBX", "Ext.BGR",  "Ext.BGRX", "Ext.XBGR", "Ext.XRGB",
                         "Ext.RGBA", "Ext.BGRA", "Ext.ABGR", "Ext.ARGB"};
  for (int i = 0; i < 16; ++i) EXPECT_STREQ(Jpeg_ColorSpaceName(i), names[i]);
  for (int bad : {-1, 16, INT32_MIN, INT32_MAX}) EXPECT_STREQ(Jpeg_ColorSpaceName(bad), "unknown");
}

}  // namespace
