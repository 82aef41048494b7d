#include "vessa/codecs/gif.h"

#include "codec_fixture.h"
#include "vessa/imaging/grey.h"

#include "platform/errors.h"
#include "platform/file.h"

#include <array>
#include <cstring>

using namespace codectest;

namespace {

// A single frame (Pillow), an animation whose frames have transparent parts
// and a frame placed at an offset with a size of its own (ImageMagick), each
// with the expected pixels beside it.
const char* kMakePictures = R"PY(
import subprocess
from PIL import Image
W, H = 37, 23
rgb = Image.new('RGB', (W, H))
rgb.putdata([((x * 7 + y * 3) % 256, (x * 11 + 50) % 256, (y * 13 + x) % 256) for y in range(H) for x in range(W)])
single = rgb.quantize(200)
single.save('single.gif')
open('single.rgba', 'wb').write(Image.open('single.gif').convert('RGBA').tobytes())

colours = [(255, 0, 0), (0, 128, 255), (40, 200, 40), (250, 250, 0), (90, 0, 90)]
for f in range(3):
    im = Image.new('RGBA', (W, H))
    im.putdata([(0, 0, 0, 0) if (x + y + f) % 4 == 0 else colours[(x // 5 + y // 4 + f) % 5] + (255,)
                for y in range(H) for x in range(W)])
    im.save('f%d.png' % f)
    open('f%d.rgba' % f, 'wb').write(im.tobytes())
subprocess.check_call(['/usr/bin/convert', '-delay', '25', '-dispose', 'Background', 'f0.png', 'f1.png', 'f2.png', 'anim.gif'])
subprocess.check_call(['/usr/bin/convert', '-size', '30x20', 'xc:blue', '-page', '+4+5', '-size', '10x6', 'xc:red',
                       'offset.gif'])
)PY";

class GifTest : public PicturesTest<GifTest> {
 public:
  static constexpr const char* kName = "gif";
  static constexpr bool kLink = false;
  static std::string script() { return kMakePictures; }
};

// Builds a GIF by hand: one 4 x 1 frame over a two-entry global map whose
// pixels are 0, 1, 2 and 3 (each code sent after a clear code, so every code
// stays 3 bits wide); with `transparent` >= 0 a control block names it.
std::vector<uint8_t> handMadeGif(int transparent, uint16_t width = 4, uint16_t height = 1) {
  std::vector<uint8_t> g = {'G', 'I', 'F', '8', '9', 'a', (uint8_t)width, (uint8_t)(width >> 8), (uint8_t)height,
                            (uint8_t)(height >> 8), 0x80, 0, 0, 10, 20, 30, 40, 50, 60};
  if (transparent >= 0) g.insert(g.end(), {0x21, 0xF9, 4, 1, 0, 0, (uint8_t)transparent, 0});
  g.insert(g.end(), {0x2C, 0, 0, 0, 0, (uint8_t)width, (uint8_t)(width >> 8), (uint8_t)height, (uint8_t)(height >> 8), 0});
  const int codes[] = {4, 0, 4, 1, 4, 2, 4, 3, 5};
  uint32_t bits = 0, count = 0;
  std::vector<uint8_t> data;
  for (int c : codes) {
    bits |= (uint32_t)c << count;
    count += 3;
    while (count >= 8) data.push_back((uint8_t)bits), bits >>= 8, count -= 8;
  }
  if (count) data.push_back((uint8_t)bits);
  g.push_back(2);
  g.push_back((uint8_t)data.size());
  g.insert(g.end(), data.begin(), data.end());
  g.insert(g.end(), {0, 0x3B});
  return g;
}

TEST_F(GifTest, SingleFrameDecodesLikePillow) {
  Bmp b;
  GifFrameInfo info{};
  Gif_LoadFrameFile(&b, at("single.gif").c_str(), 0, &info);
  ASSERT_EQ(Err_GetCode(), 0) << message();
  EXPECT_EQ(b->bitsPerPixel, 8);
  EXPECT_EQ(b->dpiX, 0);
  EXPECT_EQ(info.frameCount, 1);
  EXPECT_EQ(info.width, 37);
  EXPECT_EQ(info.height, 23);
  EXPECT_EQ(info.left, 0);
  EXPECT_EQ(info.delay, 0);
  EXPECT_EQ(rgba(&b), bytes(dir() / "single.rgba"));
}

TEST_F(GifTest, TransparentFramesBecomeThirtyTwoBitsAsStored) {
  for (int f = 0; f < 3; ++f) {
    SCOPED_TRACE(f);
    Bmp b;
    GifFrameInfo info{};
    Gif_LoadFrameFile(&b, at("anim.gif").c_str(), f, &info);
    ASSERT_EQ(Err_GetCode(), 0) << message();
    EXPECT_EQ(info.frameCount, 3);
    EXPECT_EQ(info.delay, 250);
    EXPECT_EQ(info.disposal, 2);
    ASSERT_EQ(b->bitsPerPixel, 32);
    // Transparent pixels are four zero bytes; every other pixel is opaque.
    EXPECT_EQ(rgba(&b), bytes(dir() / ("f" + std::to_string(f) + ".rgba")));
  }
  // A frame smaller than the screen comes at its own size, with its place.
  Bmp b;
  GifFrameInfo info{};
  Gif_LoadFrameFile(&b, at("offset.gif").c_str(), 1, &info);
  ASSERT_EQ(Err_GetCode(), 0) << message();
  EXPECT_EQ(info.width, 10);
  EXPECT_EQ(info.height, 6);
  EXPECT_EQ(info.left, 4);
  EXPECT_EQ(info.top, 5);
  ASSERT_EQ(b->width, 10);
  ASSERT_EQ(b->height, 6);
  std::vector<uint8_t> px = rgba(&b);
  for (size_t i = 0; i < px.size(); i += 4) ASSERT_EQ(std::vector<uint8_t>(px.begin() + i, px.begin() + i + 4),
                                                      (std::vector<uint8_t>{255, 0, 0, 255}));
}

TEST_F(GifTest, FrameIndexAndInfoOnly) {
  Bmp first, negative;
  Gif_LoadFrameFile(&first, at("anim.gif").c_str(), 0, nullptr);
  Gif_LoadFrameFile(&negative, at("anim.gif").c_str(), -5, nullptr);
  ASSERT_EQ(Err_GetCode(), 0) << message();
  EXPECT_EQ(rgba(&negative), rgba(&first));

  Bmp kept(3, 3, 24);
  void* handle = kept->bitmap;
  Gif_LoadFrameFile(&kept, at("anim.gif").c_str(), 3, nullptr);
  EXPECT_EQ(Err_GetCode(), 1);
  EXPECT_EQ(message(), "Invalid page number.");
  EXPECT_EQ(kept->bitmap, handle);

  GifFrameInfo info{};
  Gif_LoadFrameFile(nullptr, at("offset.gif").c_str(), 1, &info);
  ASSERT_EQ(Err_GetCode(), 0);
  EXPECT_EQ(info.frameCount, 2);
  EXPECT_EQ(info.width, 10);
}

// Indices at or beyond the map's entries: the 32-bit conversion gives them
// opaque black instead of reading past the map; the 8-bit frame keeps them.
TEST_F(GifTest, IndicesBeyondTheMapStayInside) {
  Bmp b;
  Buf s(handMadeGif(1));
  Gif_LoadFrameStream(&b, &s, 0, nullptr);
  ASSERT_EQ(Err_GetCode(), 0) << message();
  ASSERT_EQ(b->bitsPerPixel, 32);
  EXPECT_EQ(rgba(&b), (std::vector<uint8_t>{10, 20, 30, 255, 0, 0, 0, 0, 0, 0, 0, 255, 0, 0, 0, 255}));

  Bmp p;
  Buf t(handMadeGif(-1));
  Gif_LoadFrameStream(&p, &t, 0, nullptr);
  ASSERT_EQ(Err_GetCode(), 0) << message();
  ASSERT_EQ(p->bitsPerPixel, 8);
  EXPECT_EQ(std::vector<uint8_t>(Bitmap_ScanLine(&p, 0), Bitmap_ScanLine(&p, 0) + 4),
            (std::vector<uint8_t>{0, 1, 2, 3}));
  RGBQUAD_ table[2];
  Bitmap_GetColorTable(&p, table, 0, 2);
  EXPECT_EQ(table[1].red, 40);
  EXPECT_EQ(table[1].blue, 60);
}

TEST_F(GifTest, RefusesBadInput) {
  std::vector<uint8_t> good = bytes(dir() / "single.gif");
  std::vector<uint8_t> huge = handMadeGif(-1, 65535, 65535);
  struct Case {
    const char* what;
    std::vector<uint8_t> data;
    const char* text;
  } cases[] = {
      {"empty", {}, "Gif open error."},
      {"png", {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 0, 0}, "Gif open error."},
      {"cut in the pixels", std::vector<uint8_t>(good.begin(), good.end() - 40),
       "Failed to read from given file"},
      {"a frame of 4 gigapixels", huge, "Image is too large."},
      {"a frame 0 pixels wide", handMadeGif(-1, 0, 1), "Data is not in GIF format"},
      {"a frame 0 pixels high", handMadeGif(-1, 4, 0), "Data is not in GIF format"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bmp b(5, 5, 8);
    void* handle = b->bitmap;
    Buf s(c.data);
    Err_Set(0, nullptr, 0);
    Gif_LoadFrameStream(&b, &s, 0, nullptr);
    EXPECT_EQ(Err_GetCode(), 1);
    EXPECT_EQ(message(), c.text);
    EXPECT_EQ(b->bitmap, handle);
  }
  Bmp b;
  Gif_LoadFrameFile(&b, at("missing.gif").c_str(), 0, nullptr);
  EXPECT_EQ(Err_GetCode(), 2);
}

struct Seen {
  std::vector<GifFrameInfo> infos;
  std::vector<std::vector<uint8_t>> pixels;
  std::vector<void*> handles;
  int stopAfter = 100;
};

int32_t collect(int32_t index, BITMAP_* bitmap, GifFrameInfo* info, void* user) {
  auto* seen = static_cast<Seen*>(user);
  EXPECT_EQ(index, (int32_t)seen->infos.size());
  seen->infos.push_back(*info);
  seen->pixels.push_back(rgba(bitmap));
  seen->handles.push_back(bitmap->bitmap);
  return (int32_t)seen->infos.size() < seen->stopAfter;
}

TEST_F(GifTest, EnumerationGivesEveryFrameInOrder) {
  Seen seen;
  Gif_EnumFramesFile(at("anim.gif").c_str(), collect, &seen);
  ASSERT_EQ(Err_GetCode(), 0) << message();
  ASSERT_EQ(seen.infos.size(), 3u);
  for (int f = 0; f < 3; ++f) {
    EXPECT_EQ(seen.infos[f].frameCount, 3);
    EXPECT_EQ(seen.pixels[f], bytes(dir() / ("f" + std::to_string(f) + ".rgba")));
  }
  // Frames of one size and depth share one bitmap.
  EXPECT_EQ(seen.handles[0], seen.handles[2]);

  Seen once;
  once.stopAfter = 1;
  Gif_EnumFramesFile(at("anim.gif").c_str(), collect, &once);
  EXPECT_EQ(Err_GetCode(), 0);
  EXPECT_EQ(once.infos.size(), 1u);

  Seen offset;
  Buf s(bytes(dir() / "offset.gif"));
  Gif_EnumFramesStream(&s, collect, &offset);
  ASSERT_EQ(offset.infos.size(), 2u);
  EXPECT_EQ(offset.infos[1].left, 4);
  EXPECT_EQ(offset.pixels[1].size(), 10u * 6 * 4);
}

TEST_F(GifTest, ThumbnailAlwaysFits) {
  Bmp frame, want, got(2, 2, 8);
  Gif_LoadFrameFile(&frame, at("single.gif").c_str(), 0, nullptr);
  Bitmap_FitResize(&frame, &want, 37, 23, ResizeFit, 1);
  GifFrameInfo info{};
  Gif_ThumbnailFile(&got, at("single.gif").c_str(), &info, 37, 23, ResizeFit, 1);
  ASSERT_EQ(Err_GetCode(), 0) << message();
  EXPECT_EQ(info.width, 37);
  EXPECT_EQ(got->bitsPerPixel, want->bitsPerPixel);
  EXPECT_EQ(rgba(&got), rgba(&want));

  Bmp target(7, 5, 24);
  void* handle = target->bitmap;
  Buf s(std::vector<uint8_t>{'G', 'I', 'F'});
  Err_Set(0, nullptr, 0);
  Gif_ThumbnailStream(&target, &s, nullptr, 10, 10, ResizeFit, 0);
  EXPECT_EQ(Err_GetCode(), 1);
  EXPECT_EQ(target->bitmap, handle);
}

// The written file's frame: signature, the flags of its 256-entry global map,
// and the transparent index of its control block (-1: none).
struct Written {
  std::string signature;
  int screenFlags = 0, imageFlags = 0, transparent = -1;
  bool sameMaps = false;
};

Written parse(const std::vector<uint8_t>& g) {
  Written w;
  if (g.size() < 13 + 768 + 10) return w;
  w.signature.assign(g.begin(), g.begin() + 6);
  w.screenFlags = g[10];
  size_t at = 13 + 768;
  if (g[at] == 0x21 && g[at + 1] == 0xF9) {
    if (g[at + 3] & 1) w.transparent = g[at + 6];
    at += 8;
  }
  if (g[at] != 0x2C || g.size() < at + 10 + 768) return w;
  w.imageFlags = g[at + 9];
  w.sameMaps = std::memcmp(&g[13], &g[at + 10], 768) == 0;
  return w;
}

void fill(BITMAP_* b, int seed) {
  for (int y = 0; y < b->height; ++y)
    for (int i = 0; i < b->stride; ++i) Bitmap_ScanLine(b, y)[i] = (uint8_t)(i * 7 + y * 31 + seed);
}

TEST_F(GifTest, SaverWritesOneFrameWithItsTransparency) {
  struct Case {
    int depth, transparency, wantTransparent;
  } cases[] = {{8, 7, 7}, {8, 300, -1}, {8, -1, -1}, {8, 255, 255}, {4, 3, 3}, {1, 1, 1}, {24, 7, -1}, {16, 0, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.depth) + " " + std::to_string(c.transparency));
    Bmp b(29, 17, c.depth, 300);
    fill(&b, c.depth);
    if (c.depth <= 8) {
      RGBQUAD_ table[256];
      for (int i = 0; i < 256; ++i) table[i] = {(uint8_t)(i * 3), (uint8_t)(255 - i), (uint8_t)(i * 5), 0};
      Bitmap_SetColorTable(&b, table, 0, 1 << c.depth);
    }
    Mem m;
    Gif_SaveStream(&b, &m, c.transparency);
    ASSERT_EQ(Err_GetCode(), 0) << message();
    std::vector<uint8_t> data = m.data();
    Written w = parse(data);
    EXPECT_EQ(w.signature, "GIF89a");
    EXPECT_EQ(w.screenFlags, 0xF7);
    EXPECT_EQ(w.imageFlags, 0x87);
    EXPECT_TRUE(w.sameMaps);
    EXPECT_EQ(w.transparent, c.wantTransparent);
    EXPECT_EQ(data.back(), 0x3B);

    // Pillow reads the same picture back (the colours of the 8-bit form).
    spit(dir() / "saved.gif", std::string(data.begin(), data.end()));
    ASSERT_EQ(python(dir(), "from PIL import Image\nim = Image.open('saved.gif')\n"
                            "open('back.rgb', 'wb').write(im.convert('RGB').tobytes())\n"),
              0);
    Bmp eight;
    if (c.depth == 8) Bitmap_Assign(&eight, &b);
    else Bitmap_ConvertDepth(&b, &eight, 8);
    std::vector<uint8_t> want;
    std::vector<uint8_t> px = rgba(&eight);
    for (size_t i = 0; i < px.size(); i += 4) want.insert(want.end(), {px[i], px[i + 1], px[i + 2]});
    EXPECT_EQ(bytes(dir() / "back.rgb"), want);
  }
}

// A 32-bit source of few colours keeps them exactly; partly transparent
// pixels are blended over the background; fully transparent ones get the slot
// after the reduced colours, which Pillow reads as transparent.
TEST_F(GifTest, TrueColourReductionAndTransparency) {
  Bmp b(16, 8, 32);
  const uint8_t colours[4][3] = {{0, 0, 252}, {0, 128, 0}, {200, 100, 48}, {4, 8, 12}};
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 16; ++x) {
      uint8_t* p = b.px(x, y);
      const uint8_t* c = colours[(x + y) % 4];
      p[0] = c[0], p[1] = c[1], p[2] = c[2], p[3] = 255;
      if (x == 0) p[3] = 0;
      if (x == 1) p[0] = 200, p[1] = 0, p[2] = 100, p[3] = 128;
    }
  Mem m;
  const uint32_t background = 0x00204060;  // R 0x60, G 0x40, B 0x20
  Gif_SaveStream(&b, &m, (int32_t)background);
  ASSERT_EQ(Err_GetCode(), 0) << message();
  std::vector<uint8_t> data = m.data();
  Written w = parse(data);
  // Five colours (four plus the blend): the transparent slot is entry 5.
  EXPECT_EQ(w.transparent, 5);
  EXPECT_EQ(data[13 + 5 * 3], 0x60);
  EXPECT_EQ(data[13 + 5 * 3 + 2], 0x20);

  Bmp back;
  Buf s(data);
  Gif_LoadFrameStream(&back, &s, 0, nullptr);
  ASSERT_EQ(Err_GetCode(), 0) << message();
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 16; ++x) {
      SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
      const uint8_t* p = back.px(x, y);
      if (x == 0) {
        EXPECT_EQ(p[3], 0);
      } else if (x == 1) {
        // (200 x 128 + 127 x 32) / 255 = 116 -> 116 & 0xFC; likewise green and red.
        EXPECT_EQ(p[0], (200 * 128 + 127 * 0x20) / 255 & 0xFC);
        EXPECT_EQ(p[1], (0 * 128 + 127 * 0x40) / 255 & 0xFC);
        EXPECT_EQ(p[2], (100 * 128 + 127 * 0x60) / 255 & 0xFC);
      } else {
        const uint8_t* c = colours[(x + y) % 4];
        EXPECT_EQ(p[0], c[0] & 0xFC);
        EXPECT_EQ(p[1], c[1] & 0xFC);
        EXPECT_EQ(p[2], c[2] & 0xFC);
        EXPECT_EQ(p[3], 255);
      }
    }
  spit(dir() / "t.gif", std::string(data.begin(), data.end()));
  ASSERT_EQ(python(dir(), "from PIL import Image\nim = Image.open('t.gif')\n"
                          "open('t.txt', 'w').write(str(im.info.get('transparency')))\n"),
            0);
  EXPECT_EQ(slurp(dir() / "t.txt"), "5");
}

TEST_F(GifTest, AllTransparentSourceUsesEntryZero) {
  Bmp b(6, 4, 32);  // every pixel 0, alpha 0
  Mem m;
  Gif_SaveStream(&b, &m, 0x000000FF);
  ASSERT_EQ(Err_GetCode(), 0) << message();
  std::vector<uint8_t> data = m.data();
  EXPECT_EQ(parse(data).transparent, 0);
  EXPECT_EQ(data[13], 0xFF);  // entry 0: the background's red
  Bmp back;
  Buf s(data);
  Gif_LoadFrameStream(&back, &s, 0, nullptr);
  ASSERT_EQ(Err_GetCode(), 0);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x) EXPECT_EQ(back.px(x, y)[3], 0);
}

// With more colours than the table holds, a rare dark colour is merged away;
// its nearest remaining entry must be an opaque colour, never the transparent
// slot that holds the (black) background.
TEST_F(GifTest, OpaquePixelsNeverMapToTheTransparentSlot) {
  const int values[] = {60, 92, 124, 156, 188, 220, 252};
  std::vector<std::array<uint8_t, 4>> pixels;  // B, G, R, A
  for (int r : values)
    for (int g : values)
      for (int bl : values)
        for (int k = 0; k < 2; ++k) pixels.push_back({(uint8_t)bl, (uint8_t)g, (uint8_t)r, 255});
  for (int k = 0; k < 100; ++k) pixels.push_back({4, 4, 20, 255});
  pixels.push_back({4, 4, 4, 255});
  while (pixels.size() < 800) pixels.push_back({0, 0, 0, 0});
  Bmp b(800, 1, 32);
  for (int x = 0; x < 800; ++x) std::memcpy(b.px(x, 0), pixels[x].data(), 4);
  Mem m;
  Gif_SaveStream(&b, &m, 0);
  ASSERT_EQ(Err_GetCode(), 0) << message();
  Bmp back;
  Buf s(m.data());
  Gif_LoadFrameStream(&back, &s, 0, nullptr);
  ASSERT_EQ(Err_GetCode(), 0);
  for (int x = 0; x < 800; ++x) {
    SCOPED_TRACE(x);
    ASSERT_EQ(back.px(x, 0)[3], pixels[x][3]);
  }
}

// The reduction counts the colours of a small picture by sorting them and
// those of a large one in a table of every colour: the same colours give the
// same palette and the same pixels either way. The large picture is the small
// one under a row of transparent pixels (both have transparent pixels, so both
// keep 255 colours of their 4,096, merging the rest).
TEST_F(GifTest, SmallAndLargePicturesReduceAlike) {
  auto paint = [](Bmp& b, int top) {
    for (int y = 0; y < b->height; ++y)
      for (int x = 0; x < 64; ++x) {
        uint8_t* p = b.px(x, y);
        const int v = y - top;
        if (v < 0 || (x == 0 && v == 0)) {
          p[0] = p[1] = p[2] = p[3] = 0;
          continue;
        }
        p[0] = (uint8_t)(x * 4), p[1] = (uint8_t)(v * 4), p[2] = (uint8_t)((x * v * 7) & 0xFC), p[3] = 255;
      }
  };
  Bmp small(64, 64, 32), large(64, 65, 32);
  paint(small, 0);
  paint(large, 1);
  Mem a, b;
  Gif_SaveStream(&small, &a, 0x00102030);
  Gif_SaveStream(&large, &b, 0x00102030);
  ASSERT_EQ(Err_GetCode(), 0) << message();
  std::vector<uint8_t> da = a.data(), db = b.data();
  ASSERT_GT(da.size(), 13u + 768);
  ASSERT_GT(db.size(), 13u + 768);
  EXPECT_EQ(std::vector<uint8_t>(da.begin() + 13, da.begin() + 13 + 768),
            std::vector<uint8_t>(db.begin() + 13, db.begin() + 13 + 768));
  Bmp backA, backB;
  Buf sa(da), sb(db);
  Gif_LoadFrameStream(&backA, &sa, 0, nullptr);
  Gif_LoadFrameStream(&backB, &sb, 0, nullptr);
  ASSERT_EQ(Err_GetCode(), 0) << message();
  for (int y = 0; y < 64; ++y)
    ASSERT_EQ(std::memcmp(Bitmap_ScanLine(&backA, y), Bitmap_ScanLine(&backB, y + 1), 64 * 4), 0) << y;
}

TEST_F(GifTest, FailedSavesLeaveNoFile) {
  Bmp empty;
  Gif_SaveFile(&empty, at("empty.gif").c_str(), -1);
  EXPECT_EQ(Err_GetCode(), 1);
  EXPECT_EQ(message(), "Invalid Bitmap handle.");
  EXPECT_FALSE(fs::exists(dir() / "empty.gif"));

  Bmp big(1600, 1000, 8);
  for (int y = 0; y < 1000; ++y)
    for (int i = 0; i < big->stride; ++i) Bitmap_ScanLine(&big, y)[i] = (uint8_t)(i * y * 2654435761u >> 13);
  Platform_FileFault(PLATFORM_FOP_WRITE, ERROR_DISK_FULL, u"half.gif", 1, -1);
  Gif_SaveFile(&big, at("half.gif").c_str(), -1);
  Platform_FileFaultClear();
  // The stream's own failure comes first and stops the rows.
  EXPECT_EQ(Err_GetCode(), (int)ERROR_DISK_FULL);
  EXPECT_FALSE(fs::exists(dir() / "half.gif"));

  // An open that fails deletes nothing.
  fs::create_directory(dir() / "folder.gif");
  Gif_SaveFile(&big, at("folder.gif").c_str(), -1);
  EXPECT_NE(Err_GetCode(), 0);
  EXPECT_TRUE(fs::is_directory(dir() / "folder.gif"));

  Gif_SaveFile(&big, at("good.gif").c_str(), -1);
  EXPECT_EQ(Err_GetCode(), 0);
  EXPECT_TRUE(fs::exists(dir() / "good.gif"));
}

}  // namespace
