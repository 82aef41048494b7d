// Helpers for the text and printer suites: a private home for fontconfig and
// the printer store, fonts that free themselves, and the ink a drawing left.
#pragma once
#include "gdi_fixture.h"

#include "support/temp_folder.h"

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

// fontconfig 2.14 loses the pattern of the system's <rejectfont> rule
// (70-no-bitmaps.conf) while it parses its configuration, once per process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace gditest {

// Every variable a font or printer lookup reads points into one temporary folder.
class PrivateHome : public ::testing::Environment {
 public:
  void SetUp() override {
    folder_.emplace("gdi-text");
    root_ = folder_->path();
    // The printer store is left to be seeded with its default printers on first use.
    for (const char* sub : {"config", "cache", "data", "tmp"}) std::filesystem::create_directories(root_ / sub);
    setenv("HOME", root_.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (root_ / "cache").c_str(), 1);
    setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    setenv("VESSA_PRINTERS", (root_ / "printers").c_str(), 1);
    setenv("TMPDIR", (root_ / "tmp").c_str(), 1);
    setenv("TZ", "UTC", 1);
    // No CUPS server is reached from these suites: only the store's printers.
    setenv("CUPS_SERVER", (root_ / "no-cups.sock").c_str(), 1);
  }
  void TearDown() override { folder_.reset(); }
  static const std::filesystem::path& root() { return root_; }

 private:
  std::optional<support::TempFolder> folder_;
  static inline std::filesystem::path root_;
};

struct Font {
  HFONT handle;
  explicit Font(int height, int escapement = 0, int weight = FW_NORMAL, bool italic = false, bool underline = false,
                bool strike = false, DWORD quality = NONANTIALIASED_QUALITY, const char16_t* face = u"Arial",
                int width = 0)
      : handle(CreateFontW(height, width, escapement, 0, weight, italic, underline, strike, DEFAULT_CHARSET,
                           OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, quality, DEFAULT_PITCH | FF_DONTCARE, face)) {
    EXPECT_NE(handle, nullptr);
  }
  ~Font() { DeleteObject(handle); }
};

// Where a 24-bit surface that started white holds anything else.
struct Ink {
  int count = 0;
  RECT box = {INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};  // right and bottom exclusive
  bool empty() const { return count == 0; }
};

inline Ink inkOf(const Surface& s, uint32_t background = 0xFFFFFF) {
  Ink ink;
  for (int y = 0; y < s.height; ++y)
    for (int x = 0; x < s.width; ++x)
      if ((s.get(x, y) & 0xFFFFFF) != background) {
        ++ink.count;
        ink.box.left = std::min<LONG>(ink.box.left, x);
        ink.box.top = std::min<LONG>(ink.box.top, y);
        ink.box.right = std::max<LONG>(ink.box.right, x + 1);
        ink.box.bottom = std::max<LONG>(ink.box.bottom, y + 1);
      }
  return ink;
}

}  // namespace gditest
