// A private temporary folder for one test, fixture or suite: made fresh under
// the temporary folder the process was started with, removed with everything
// in it when the holder goes.
#pragma once

#include "support/ascii.h"

#include <filesystem>
#include <string>
#include <system_error>

#include <stdlib.h>

namespace support {

// The folder temporary folders go in: TMPDIR as the process found it, else
// /tmp. Read once, before any test runs, because many suites point TMPDIR at
// folders of their own (which later tests must not nest in, and which may be
// gone by then).
inline const std::string& tempBase() {
  static const std::string base = [] {
    const char* t = ::getenv("TMPDIR");
    std::error_code ec;
    std::string base = t && *t && std::filesystem::is_directory(t, ec) ? t : "/tmp";
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    return base;
  }();
  return base;
}
// Reads it while the program starts, before any suite can change TMPDIR.
inline const bool kTempBaseRead = !tempBase().empty();

class TempFolder {
 public:
  // `<base>/<prefix>-XXXXXX`; `base` is for the few tests that need a
  // particular file system or a folder other users can reach (/tmp).
  explicit TempFolder(const std::string& prefix = "vessa", const std::string& base = tempBase()) {
    std::string pattern = base + "/" + prefix + "-XXXXXX";
    if (::mkdtemp(pattern.data())) {
      path_ = pattern;
      text_ = pattern;
    }
  }
  ~TempFolder() { remove(); }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  // False when the folder could not be made (path() is then empty).
  bool made() const { return !text_.empty(); }
  const std::filesystem::path& path() const { return path_; }
  const std::string& str() const { return text_; }
  const char* c_str() const { return text_.c_str(); }
  // A name inside the folder.
  std::string at(const std::string& name) const { return text_ + "/" + name; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
  // The same as UTF-16, for the file functions that take wide paths. The folder
  // itself is plain ASCII; `name` is widened byte by byte, so it must be too.
  std::u16string wide(const std::string& name = {}) const {
    return widen(name.empty() ? text_ : at(name));
  }

  // Removes the folder now, with what is in it: folders a test made read-only
  // or unsearchable are opened up first so that nothing is left behind.
  void remove() {
    if (text_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
    if (ec) {
      openUp(path_);
      std::filesystem::remove_all(path_, ec);
    }
    path_.clear();
    text_.clear();
  }

 private:
  static void openUp(const std::filesystem::path& dir) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ec);
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
      if (it->is_directory(ec) && !it->is_symlink(ec)) openUp(it->path());
  }

  std::filesystem::path path_;
  std::string text_;
};

}  // namespace support
