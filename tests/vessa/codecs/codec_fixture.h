// Codec suites: a private folder per test, pictures made there by independent
// tools (python3 with Pillow and zlib, ImageMagick, the libjpeg tools,
// exiftool), and readers that turn a decoded bitmap into RGBA for comparison.
#pragma once
#include "vessa/core/error.h"
#include "vessa/core/stream.h"
#include "vessa/imaging/bitmap.h"

#include "vessa/core/file_fixture.h"
#include "vessa/imaging/imaging_fixture.h"

#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace codectest {

namespace fs = std::filesystem;
using fixture::A;
using fixture::slurp;
using fixture::spit;
using fixture::W;
using imgtest::Bmp;

inline std::string quote(const std::string& s) { return "'" + s + "'"; }

// Runs a shell command in `dir`; its output goes to the test log.
inline int run(const fs::path& dir, const std::string& command) {
  std::string line = "cd " + quote(dir.string()) + " && " + command + " 2>&1";
  return std::system(line.c_str());
}

// Runs a script (text) with the system's python3, the one with Pillow, in `dir`.
inline int python(const fs::path& dir, const std::string& script) {
  spit(dir / "make.py", script);
  return run(dir, "/usr/bin/python3 make.py");
}

inline std::vector<uint8_t> bytes(const fs::path& p) {
  std::string s = slurp(p);
  return std::vector<uint8_t>(s.begin(), s.end());
}

inline std::u16string path16(const fs::path& p) { return W(p.string()); }

// A read-only stream over bytes, closed at scope end.
struct Buf {
  BUF_STREAM_ b;
  std::vector<uint8_t> data;
  explicit Buf(std::vector<uint8_t> d) : data(std::move(d)) { BufStream_Init(&b.stream, data.data(), (int64_t)data.size()); }
  ~Buf() { b.stream.procs.close(&b.stream); }
  STREAM_* operator&() { return &b.stream; }
  int64_t position() { return b.stream.procs.getPosition(&b.stream); }
};

// A memory stream, closed at scope end.
struct Mem {
  MEM_STREAM_ m;
  Mem() { MemStream_Init(&m.stream); }
  ~Mem() { m.stream.procs.close(&m.stream); }
  STREAM_* operator&() { return &m.stream; }
  std::vector<uint8_t> data() {
    auto* p = static_cast<uint8_t*>(MemStream_Data(&m.stream));
    return std::vector<uint8_t>(p, p + m.data.size);
  }
};

// The picture as R, G, B, A bytes, top row first (alpha 255 below 32 bits).
inline std::vector<uint8_t> rgba(const BITMAP_* b) {
  std::vector<uint8_t> out;
  RGBQUAD_ table[256] = {};
  if (b->bitsPerPixel <= 8) Bitmap_GetColorTable(b, table, 0, 1 << b->bitsPerPixel);
  for (int y = 0; y < b->height; ++y) {
    const uint8_t* row = Bitmap_ScanLine(b, y);
    for (int x = 0; x < b->width; ++x) {
      uint8_t r, g, bl, a = 255;
      switch (b->bitsPerPixel) {
        case 32: bl = row[4 * x], g = row[4 * x + 1], r = row[4 * x + 2], a = row[4 * x + 3]; break;
        case 24: bl = row[3 * x], g = row[3 * x + 1], r = row[3 * x + 2]; break;
        case 16: {
          unsigned v = row[2 * x] | row[2 * x + 1] << 8;
          bl = (uint8_t)((v & 31) << 3), g = (uint8_t)(((v >> 5) & 31) << 3), r = (uint8_t)(((v >> 10) & 31) << 3);
          break;
        }
        default: {
          int bpp = b->bitsPerPixel;
          int bit = x * bpp;
          unsigned index = (row[bit / 8] >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1);
          bl = table[index].blue, g = table[index].green, r = table[index].red;
        }
      }
      out.insert(out.end(), {r, g, bl, a});
    }
  }
  return out;
}

// Largest per-channel difference between two RGBA pictures of one size.
inline int maxDiff(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size()) return 999;
  int worst = 0;
  for (size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs((int)a[i] - (int)b[i]));
  return worst;
}

inline std::string message() { return A(Err_GetMessage()); }

class CodecTest : public fixture::World {
 protected:
  fs::path dir() const { return tmp_; }
};

// A suite whose pictures are made once, by `Suite::script()` in a folder named
// after `Suite::kName`; each test then finds them in its own folder (linked
// when `Suite::kLink`, for large pictures the tests only read, else copied).
template <class Suite>
class PicturesTest : public CodecTest {
 protected:
  static void SetUpTestSuite() {
    folder_.emplace(std::string("vessa-") + Suite::kName);
    shared_ = folder_->path();
    made_ = folder_->made() && python(shared_, Suite::script()) == 0;
  }
  static void TearDownTestSuite() { folder_.reset(); }
  void SetUp() override {
    CodecTest::SetUp();
    ASSERT_TRUE(made_);
    for (auto& e : fs::directory_iterator(shared_)) {
      if (Suite::kLink) fs::create_symlink(e.path(), dir() / e.path().filename());
      else fs::copy(e.path(), dir() / e.path().filename());
    }
  }
  std::u16string at(const std::string& name) { return path16(dir() / name); }
  static inline std::optional<support::TempFolder> folder_;
  static inline fs::path shared_;
  static inline bool made_ = false;
};

}  // namespace codectest
