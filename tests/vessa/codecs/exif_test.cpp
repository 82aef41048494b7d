#include "vessa/codecs/exif.h"

#include "codec_fixture.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <sstream>

using namespace codectest;

namespace {

// One directory entry: tag, format, count and the value's bytes (already in
// the directory's byte order; values above 4 bytes go to the data area).
struct Tag {
  uint16_t tag, format;
  uint32_t count;
  std::vector<uint8_t> value;
};

struct TiffWriter {
  bool motorola;
  std::vector<uint8_t> out;
  void put16(std::vector<uint8_t>& v, size_t at, uint32_t x) {
    if (motorola) v[at] = (uint8_t)(x >> 8), v[at + 1] = (uint8_t)x;
    else v[at] = (uint8_t)x, v[at + 1] = (uint8_t)(x >> 8);
  }
  void put32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
    for (int i = 0; i < 4; ++i) v[at + i] = (uint8_t)(motorola ? x >> (24 - 8 * i) : x >> (8 * i));
  }
  std::vector<uint8_t> u16(uint32_t x) {
    std::vector<uint8_t> v(2);
    put16(v, 0, x);
    return v;
  }
  std::vector<uint8_t> u32(uint32_t x) {
    std::vector<uint8_t> v(4);
    put32(v, 0, x);
    return v;
  }
  std::vector<uint8_t> rational(uint32_t n, uint32_t d) {
    std::vector<uint8_t> v = u32(n), w = u32(d);
    v.insert(v.end(), w.begin(), w.end());
    return v;
  }
  static std::vector<uint8_t> text(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

  // Writes the directories one after another, each linked to the next.
  std::vector<uint8_t> build(const std::vector<std::vector<Tag>>& dirs) {
    out = {motorola ? (uint8_t)'M' : (uint8_t)'I', motorola ? (uint8_t)'M' : (uint8_t)'I', 0, 0, 0, 0, 0, 0};
    put16(out, 2, 42);
    put32(out, 4, 8);
    for (size_t d = 0; d < dirs.size(); ++d) {
      size_t start = out.size(), n = dirs[d].size();
      out.resize(start + 2 + 12 * n + 4);
      put16(out, start, (uint32_t)n);
      for (size_t i = 0; i < n; ++i) {
        const Tag& t = dirs[d][i];
        size_t e = start + 2 + 12 * i;
        put16(out, e, t.tag);
        put16(out, e + 2, t.format);
        put32(out, e + 4, t.count);
        if (t.value.size() <= 4) {
          for (size_t k = 0; k < t.value.size(); ++k) out[e + 8 + k] = t.value[k];
        } else {
          put32(out, e + 8, (uint32_t)out.size());
          out.insert(out.end(), t.value.begin(), t.value.end());
        }
      }
      put32(out, start + 2 + 12 * n, d + 1 < dirs.size() ? (uint32_t)out.size() : 0);
    }
    return out;
  }
};

void segment(std::vector<uint8_t>& file, uint8_t marker, const std::vector<uint8_t>& body) {
  size_t length = body.size() + 2;
  file.insert(file.end(), {0xFF, marker, (uint8_t)(length >> 8), (uint8_t)length});
  file.insert(file.end(), body.begin(), body.end());
}

// SOI, the given segments, a 640 x 480 colour baseline frame and a scan header.
std::vector<uint8_t> jpegWith(const std::vector<std::pair<uint8_t, std::vector<uint8_t>>>& segments) {
  std::vector<uint8_t> file = {0xFF, 0xD8};
  for (auto& [marker, body] : segments) segment(file, marker, body);
  segment(file, 0xC0, {8, 0x01, 0xE0, 0x02, 0x80, 3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1});
  segment(file, 0xDA, {1, 1, 0, 0, 63, 0});
  file.insert(file.end(), {0x12, 0x34, 0xFF, 0xD9});
  return file;
}

std::vector<uint8_t> exifBody(const std::vector<uint8_t>& tiff) {
  std::vector<uint8_t> body = {'E', 'x', 'i', 'f', 0, 0};
  body.insert(body.end(), tiff.begin(), tiff.end());
  return body;
}

struct Read {
  ExifInfo info;
  int code;
  std::string text;
  int64_t position;
};

Read readBytes(const std::vector<uint8_t>& data, int64_t start = 0) {
  Buf s(data);
  s.b.stream.procs.seek(&s.b.stream, start);
  Read r;
  std::memset(&r.info, 0xAB, sizeof r.info);
  Err_Set(0, nullptr, 0);
  Exif_ReadStream(&s, &r.info);
  r.code = Err_GetCode();
  r.text = message();
  r.position = s.position();
  return r;
}

using ExifTest = CodecTest;

// A camera-like file written by exiftool: tags of the first directory and the
// thumbnail of the second are read, the Exif sub-directory is not followed.
TEST_F(ExifTest, ReadsWhatExiftoolWrites) {
  ASSERT_EQ(python(dir(), "from PIL import Image\n"
                          "Image.radial_gradient('L').convert('RGB').save('photo.jpg', quality=50, dpi=(72, 72))\n"
                          "Image.new('RGB', (32, 24), (9, 9, 9)).save('thumb.jpg')\n"),
            0);
  for (const char* order : {"II", "MM"}) {
    SCOPED_TRACE(order);
    ASSERT_EQ(run(dir(), std::string("rm -f cam.jpg && exiftool -q -o cam.jpg -ExifByteOrder=") + order +
                             " -Make='Canon' -Model='PowerShot G7' -ModifyDate='2024:05:06 07:08:09' "
                             "-n -Orientation=6 -XResolution=300 -YResolution=300 -ResolutionUnit=2 "
                             "-ExposureTime=0.01 -XPComment='Hi there' '-ThumbnailImage<=thumb.jpg' photo.jpg"),
              0);
    ASSERT_EQ(run(dir(), "exiftool -b -ThumbnailImage cam.jpg > thumb.out"), 0);
    ExifInfo info;
    Exif_ReadFile(path16(dir() / "cam.jpg").c_str(), &info);
    ASSERT_EQ(Err_GetCode(), 0) << message();
    EXPECT_STREQ(info.cameraMake, "Canon");
    EXPECT_STREQ(info.cameraModel, "PowerShot G7");
    EXPECT_STREQ(info.dateTime, "2024:05:06 07:08:09");
    EXPECT_EQ(info.dateTimeCount, 1);
    EXPECT_EQ(info.orientation, 6);
    EXPECT_EQ(info.xResolution, 300);
    EXPECT_EQ(info.yResolution, 300);
    EXPECT_EQ(info.resolutionUnit, 2);
    EXPECT_EQ(info.exposureTime, 0);  // it stands in the Exif sub-directory only
    EXPECT_EQ(info.width, 256u);
    EXPECT_EQ(info.height, 256u);
    EXPECT_EQ(info.isColor, 1);
    EXPECT_EQ(info.process, 0xC0);
    EXPECT_EQ(info.jfifPresent, 1);
    // exiftool keeps the JFIF density in step with the resolution it wrote.
    ASSERT_EQ(run(dir(), "exiftool -s3 -n -JFIF:ResolutionUnit -JFIF:XResolution -JFIF:YResolution cam.jpg > jfif.txt"),
              0);
    std::istringstream jfif(slurp(dir() / "jfif.txt"));
    int unit = -1, xd = -1, yd = -1;
    jfif >> unit >> xd >> yd;
    EXPECT_EQ(info.jfifDensityUnit, unit);
    EXPECT_EQ(info.jfifXDensity, xd);
    EXPECT_EQ(info.jfifYDensity, yd);
    EXPECT_EQ(info.qualityEstimate, 50);
    // XPComment: UTF-16 as stored, its width in characters.
    EXPECT_EQ(info.commentWidth, 9);
    EXPECT_EQ(std::memcmp(info.comment, u"Hi there", 16), 0);
    // The thumbnail's offset counts from the TIFF header, 12 bytes into APP1.
    std::vector<uint8_t> file = bytes(dir() / "cam.jpg"), thumb = bytes(dir() / "thumb.out");
    size_t app1 = 2;
    while (file[app1 + 1] != 0xE1) app1 += 2 + (file[app1 + 2] << 8 | file[app1 + 3]);
    ASSERT_EQ(info.thumbnailSize, thumb.size());
    EXPECT_TRUE(std::equal(thumb.begin(), thumb.end(), file.begin() + app1 + 10 + info.thumbnailOffset));
    EXPECT_EQ(info.thumbnailAtEnd, 1);
  }
}

TEST_F(ExifTest, CommentSegmentsAndQualityFromTheTools) {
  ASSERT_EQ(python(dir(), "from PIL import Image\n"
                          "im = Image.radial_gradient('L').convert('RGB')\n"
                          "im.save('source.ppm')\n"
                          "open('crlf.txt', 'wb').write(b'abc\\r\\ndef\\rg\\x01h')\n"
                          "open('long.txt', 'wb').write(b'x' * 2998)\n"),
            0);
  ASSERT_EQ(run(dir(), "cjpeg -quality 100 -outfile q100.jpg source.ppm && "
                       "cjpeg -quality 50 -progressive -outfile q50.jpg source.ppm && "
                       "exiftool -q -o crlf.jpg '-Comment<=crlf.txt' q50.jpg && "
                       "exiftool -q -o long.jpg '-Comment<=long.txt' q100.jpg"),
            0);
  ExifInfo info;
  Exif_ReadFile(path16(dir() / "crlf.jpg").c_str(), &info);
  ASSERT_EQ(Err_GetCode(), 0) << message();
  EXPECT_STREQ(info.comment, "abc\ndef?g?h");
  EXPECT_EQ(info.qualityEstimate, 50);
  EXPECT_EQ(info.process, 0xC2);
  Exif_ReadFile(path16(dir() / "long.jpg").c_str(), &info);
  EXPECT_EQ(std::strlen(info.comment), 1998u);
  EXPECT_EQ(info.qualityEstimate, 100);
  Exif_ReadFile(path16(dir() / "none.jpg").c_str(), &info);
  EXPECT_EQ(Err_GetCode(), 2);
}

TEST(ExifCrafted, DirectoryValuesInBothByteOrders) {
  for (bool mm : {false, true}) {
    SCOPED_TRACE(mm ? "MM" : "II");
    TiffWriter t{mm, {}};
    std::vector<uint8_t> comment = TiffWriter::text(std::string("ASCII\0\0\0Hello  ", 15));
    std::vector<uint8_t> tiff = t.build({{
        {0x010F, 2, 6, TiffWriter::text(std::string("Nikon\0", 6))},
        {0x0112, 3, 1, t.u16(9)},  // beyond 8: 0
        {0x0112, 3, 1, t.u16(3)},  // a second orientation tag does not set it
        {0x0132, 2, 20, TiffWriter::text(std::string("2001:02:03 04:05:06\0", 20))},
        {0x829D, 5, 1, t.rational(28, 10)},
        {0x9201, 10, 1, t.rational(7, 1)},  // 2^-7, taken only while the exposure time is 0
        {0x9209, 3, 1, t.u16(16)},
        {0x920A, 5, 1, t.rational(10, 1)},
        {0x9286, 7, 15, comment},
        {0xA002, 4, 1, t.u32(2000)},
        {0xA20E, 5, 1, t.rational(1000, 1)},
        {0xA210, 3, 1, t.u16(2)},
        {0xA404, 5, 1, t.rational(3, 0)},  // a zero denominator reads as 0
    }});
    Read r = readBytes(jpegWith({{0xE1, exifBody(tiff)}}));
    ASSERT_EQ(r.code, 0) << r.text;
    const ExifInfo& i = r.info;
    EXPECT_STREQ(i.cameraMake, "Nikon");
    EXPECT_EQ(i.orientation, 0);
    EXPECT_STREQ(i.dateTime, "2001:02:03 04:05:06");
    EXPECT_FLOAT_EQ(i.aperture, 2.8f);
    EXPECT_FLOAT_EQ(i.exposureTime, 1.0f / 128);
    EXPECT_EQ(i.flash, 16);
    EXPECT_STREQ(i.comment, "Hello");
    EXPECT_FLOAT_EQ(i.ccdWidth, 50.8f);
    EXPECT_EQ(i.focalLength35mm, 7);
    EXPECT_EQ(i.digitalZoomRatio, 0);
    EXPECT_EQ(i.width, 640u);
    EXPECT_EQ(i.height, 480u);
    EXPECT_EQ(i.jfifDensityUnit, 1);  // set at the start of the walk
    EXPECT_EQ(i.jfifPresent, 0);
    for (uint8_t b : i.reserved) EXPECT_EQ(b, 0);
  }
}

TEST(ExifCrafted, CanonMakerNoteIsReadInIntelOrder) {
  TiffWriter note{false, {}};
  std::vector<uint8_t> settings(34 * 2, 0), shot(20 * 2, 0);
  settings[32] = 17;             // ISO code 17: 100
  shot[14] = 3;                  // white balance 3: light source 3
  shot[38] = 250 & 0xFF, shot[39] = 0;  // 250 cm
  std::vector<uint8_t> body = {2, 0};  // two entries, offsets from the TIFF header filled below
  TiffWriter t{true, {}};
  // The maker note's values above 4 bytes are addressed from the TIFF header,
  // so the note is placed last and its value offsets computed from there.
  std::vector<uint8_t> probe = t.build({{{0x010F, 2, 6, TiffWriter::text(std::string("Canon\0", 6))},
                                         {0x927C, 7, 1, {0, 0, 0, 0}}}});
  uint32_t noteAt = (uint32_t)probe.size();
  uint32_t settingsAt = noteAt + 2 + 24 + 4, shotAt = settingsAt + (uint32_t)settings.size();
  auto le16 = [](std::vector<uint8_t>& v, uint32_t x) { v.insert(v.end(), {(uint8_t)x, (uint8_t)(x >> 8)}); };
  auto le32 = [](std::vector<uint8_t>& v, uint32_t x) {
    v.insert(v.end(), {(uint8_t)x, (uint8_t)(x >> 8), (uint8_t)(x >> 16), (uint8_t)(x >> 24)});
  };
  le16(body, 1), le16(body, 3), le32(body, 34), le32(body, settingsAt);
  le16(body, 4), le16(body, 3), le32(body, 20), le32(body, shotAt);
  le32(body, 0);
  body.insert(body.end(), settings.begin(), settings.end());
  body.insert(body.end(), shot.begin(), shot.end());
  std::vector<uint8_t> tiff = probe;
  // Point the maker note entry (Motorola order) at the note and give its size.
  size_t entry = 8 + 2 + 12;
  uint32_t size = (uint32_t)body.size();
  for (int k = 0; k < 4; ++k) tiff[entry + 4 + k] = (uint8_t)(size >> (24 - 8 * k));
  for (int k = 0; k < 4; ++k) tiff[entry + 8 + k] = (uint8_t)(noteAt >> (24 - 8 * k));
  tiff.insert(tiff.end(), body.begin(), body.end());
  Read r = readBytes(jpegWith({{0xE1, exifBody(tiff)}}));
  ASSERT_EQ(r.code, 0) << r.text;
  EXPECT_EQ(r.info.isoEquivalent, 100);
  EXPECT_EQ(r.info.lightSource, 3);
  EXPECT_FLOAT_EQ(r.info.subjectDistance, 2.5f);
}

std::vector<uint8_t> dqt(int id, int wide, std::function<int(int)> value) {
  std::vector<uint8_t> body = {(uint8_t)(wide << 4 | id)};
  for (int i = 0; i < 64; ++i) {
    int v = value(i);
    if (wide) body.push_back((uint8_t)(v >> 8));
    body.push_back((uint8_t)v);
  }
  return body;
}

TEST(ExifCrafted, QualityEstimate) {
  const int lumZigzag[64] = {16, 11, 12, 14, 12, 10, 16, 14, 13, 14, 18, 17, 16, 19, 24, 40,
                             26, 24, 22, 22, 24, 49, 35, 37, 29, 40, 58, 51, 61, 60, 57, 51,
                             56, 55, 64, 72, 92, 78, 64, 68, 87, 69, 55, 56, 80, 109, 81, 87,
                             95, 98, 103, 104, 103, 62, 77, 113, 121, 112, 100, 120, 92, 101, 103, 99};
  struct Case {
    const char* what;
    std::vector<uint8_t> body;
    int quality;
  } cases[] = {
      {"the reference", dqt(0, 0, [&](int i) { return lumZigzag[i]; }), 50},
      {"twice the reference", dqt(0, 0, [&](int i) { return 2 * lumZigzag[i]; }), 25},
      {"all ones, 16-bit", dqt(0, 1, [](int) { return 1; }), 100},
      {"chrominance only", dqt(1, 0, [](int) { return 1; }), 0},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    Read r = readBytes(jpegWith({{0xDB, c.body}}));
    EXPECT_EQ(r.code, 0) << r.text;
    EXPECT_EQ(r.info.qualityEstimate, c.quality);
  }
}

TEST(ExifCrafted, WalkOutcomes) {
  std::vector<uint8_t> ok = jpegWith({});
  struct Case {
    const char* what;
    std::vector<uint8_t> data;
    int code;
    const char* text;
    bool restored;
  } cases[] = {
      {"good", ok, 0, "", true},
      {"a GIF", {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0}, 0, "", true},
      {"length 1", {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x01}, 1, "invalid marker", false},
      {"end of image last", {0xFF, 0xD8, 0xFF, 0xD9}, 1, "invalid marker", false},
      {"end of image with a length", {0xFF, 0xD8, 0xFF, 0xD9, 0x00, 0x02}, 1, "No image in jpeg!", false},
      {"cut body", {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F'}, 1, "Premature end of file?", false},
      {"no marker before the end", {0xFF, 0xD8, 0x00, 0x01, 0x02}, 1, "Premature end of file?", false},
      {"not Exif after all", jpegWith({{0xE1, {'E', 'x', 'i', 'f', 'X', 0}}}), 1, "Incorrect Exif header", false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> data(7, 0);
    data.insert(data.end(), c.data.begin(), c.data.end());
    Read r = readBytes(data, 7);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.text, c.text);
    if (c.restored) {
      EXPECT_EQ(r.position, 7);
    }
    if (std::string(c.what) == "a GIF") {
      for (size_t i = 0; i < sizeof r.info; ++i) ASSERT_EQ(reinterpret_cast<uint8_t*>(&r.info)[i], 0) << i;
    }
  }
}

// Damaged Exif data is skipped without reading beyond the segment (the
// sanitizer builds catch any stray read) and never fails the walk.
TEST(ExifCrafted, DamagedDirectoriesAreSkipped) {
  TiffWriter t{false, {}};
  std::vector<uint8_t> good = t.build({{{0x0112, 3, 1, t.u16(5)}}});
  auto with = [&](std::function<void(std::vector<uint8_t>&)> damage) {
    std::vector<uint8_t> tiff = good;
    damage(tiff);
    return tiff;
  };
  struct Case {
    const char* what;
    std::vector<uint8_t> tiff;
    int orientation;
  } cases[] = {
      {"intact", good, 5},
      {"shorter than a TIFF header", std::vector<uint8_t>(good.begin(), good.begin() + 6), 0},
      {"unknown byte order", with([](auto& v) { v[0] = 'X'; }), 0},
      {"not 42", with([](auto& v) { v[2] = 43; }), 0},
      {"first offset past the end", with([](auto& v) { v[4] = 0xF0; }), 0},
      {"entry count past the end", with([](auto& v) { v[8] = 0xFF; }), 0},
      {"directory that links to itself", with([](auto& v) { v[8 + 2 + 12] = 8; }), 5},
      {"value offset near 2^32", with([](auto& v) {
         v[8 + 2 + 2] = 2, v[8 + 2 + 4] = 200;  // ASCII, 200 bytes at 0xFFFFFFF0
         v[8 + 2 + 8] = 0xF0, v[8 + 2 + 9] = v[8 + 2 + 10] = v[8 + 2 + 11] = 0xFF;
       }),
       0},
      {"too many components", with([](auto& v) { v[8 + 2 + 4 + 2] = 2; }), 0},
      {"format 13", with([](auto& v) { v[8 + 2 + 2] = 13; }), 0},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    // An exactly sized copy, so that any read beyond the segment is caught.
    std::vector<uint8_t> file = jpegWith({{0xE1, exifBody(c.tiff)}});
    Read r = readBytes(file);
    EXPECT_EQ(r.code, 0) << r.text;
    EXPECT_EQ(r.info.orientation, c.orientation);
    EXPECT_EQ(r.info.width, 640u);
  }
}

}  // namespace

namespace {

// A comment segment wins over an Exif comment read before or after it; only
// the first comment segment counts.
TEST(ExifCrafted, CommentSegmentWinsOverExifComments) {
  TiffWriter t{false, {}};
  std::vector<uint8_t> xp = {'x', 0, 'p', 0, 0, 0};
  std::vector<uint8_t> exif = exifBody(t.build({{{0x9C9C, 1, 6, xp}}}));
  std::vector<uint8_t> com = {'c', 'o', 'm'}, later = {'l', 'a', 't', 'e', 'r'};
  struct Case {
    const char* what;
    std::vector<std::pair<uint8_t, std::vector<uint8_t>>> segments;
    const char* text;
    int width;
  } cases[] = {
      {"Exif alone", {{0xE1, exif}}, "x", 3},
      {"comment after Exif", {{0xE1, exif}, {0xFE, com}}, "com", 0},
      {"comment before Exif", {{0xFE, com}, {0xE1, exif}}, "com", 0},
      {"two comments", {{0xFE, com}, {0xFE, later}}, "com", 0},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    Read r = readBytes(jpegWith(c.segments));
    ASSERT_EQ(r.code, 0) << r.text;
    EXPECT_STREQ(r.info.comment, c.text);
    EXPECT_EQ(r.info.commentWidth, c.width);
  }
}

}  // namespace
