// A private world for the file, folder and path suites: drives C: and D: in a
// fresh temporary folder, its own temporary and current folders and a pinned
// time zone. Nothing outside it is touched.
#pragma once
#include "vessa/core/error.h"
#include "vessa/core/unistr.h"

#include "platform/file.h"
#include "platform/thread.h"

#include "support/ascii.h"
#include "support/drive_folders.h"
#include "support/file_io.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace fixture {

namespace fs = std::filesystem;

inline constexpr auto& W = support::widen;

inline std::string A(const char16_t* s) {
  std::string out;
  for (; s && *s; ++s) out += (char)*s;
  return out;
}

// The suites' names for the shared whole-file read and write.
inline constexpr auto& slurp = support::readFile;
inline constexpr auto& spit = support::writeFile;

// A UniStr handle released at scope end.
struct Str {
  UNISTR_* h = nullptr;
  Str() = default;
  explicit Str(const std::u16string& s) { UniStr_InitWide(&h, s.c_str(), (int32_t)s.size()); }
  ~Str() { UniStr_Release(&h); }
  Str(const Str&) = delete;
  Str& operator=(const Str&) = delete;
  UNISTR_** operator&() { return &h; }
  std::string str() const { return A(UniStr_CStr(&h)); }
};

inline std::string errorText() { return A(Err_GetMessage()); }

class World : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(drives_.enter());
    root_ = drives_.root;
    c_ = drives_.c;
    d_ = drives_.d;
    tmp_ = drives_.tmp;
    set("TZ", "KST-9");
    tzset();
    Platform_FileFaultClear();
    Err_Set(0, nullptr, 0);
  }
  void TearDown() override {
    Platform_FileFaultClear();
    drives_.leave();
    tzset();
  }
  void set(const std::string& name, const std::string& value) { drives_.env.set(name, value); }

  support::DriveFolders drives_{"vessa-world"};
  fs::path root_, c_, d_, tmp_;
};

}  // namespace fixture
