// Path resolution of the FTP server with fuzzed current directories and
// arguments. Properties: a resolved path begins with "/" and holds no "." or
// ".." segment and no empty one (a file path may end in "/"); the root-relative
// lookup of it (by the kernel's confined lookup and by the walk one name at a
// time) finds something exactly when the path, links followed, names an
// existing entry under the root, and the folder and last name it gives for
// an operation never lie outside the root; a link inside the root that leads
// out is never followed.
#include "vessa/core/unistr.h"
#include "vessa/core/utf8str.h"
#include "vessa/net/ftp/server_internal.h"

#include "platform/beneath.h"
#include "platform/file.h"

#include <unistd.h>
#include <cstdio>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

struct World {
  fs::path top, root;
  std::string rootFinal;
  std::u16string rootText;
  World() {
    char t[] = "/tmp/vessa_ftppath_fuzz_XXXXXX";
    top = mkdtemp(t);
    root = top / "root";
    fs::create_directories(root / "a" / "b");
    fs::create_directories(top / "outside");
    fs::create_directory_symlink(top / "outside", root / "a" / "out");
    fs::create_symlink(top / "outside" / "nothing", root / "dangling");
    fs::create_directory_symlink(root / "a" / "b", root / "inner");
    fs::create_symlink("../../outside", root / "a" / "b" / "rel");
    fs::create_symlink("..", root / "a" / "parent");
    std::string rootPath = root.string();
    rootText.assign(rootPath.begin(), rootPath.end());
    rootFinal = fs::canonical(root).string();
    std::atexit([] { std::error_code ec; fs::remove_all(world().top, ec); });
  }
  static World& world();
};
World& World::world() {
  static World w;
  return w;
}

void checkVirtual(const std::string& v, bool file) {
  if (v.empty() || v[0] != '/') std::abort();
  size_t end = v.size();
  if (file && end > 1 && v[end - 1] == '/') --end;
  for (size_t at = 1; at < end;) {
    size_t slash = v.find('/', at);
    if (slash == std::string::npos || slash > end) slash = end;
    std::string seg = v.substr(at, slash - at);
    if (seg.empty() || seg == "." || seg == "..") std::abort();
    at = slash + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  World& w = World::world();
  if (size < 1) return 0;
  // The first byte says how many of the following bytes are the current directory.
  size_t cwdLength = std::min<size_t>(data[0], size - 1);
  std::string cwd((const char*)data + 1, cwdLength);
  std::string arg((const char*)data + 1 + cwdLength, size - 1 - cwdLength);
  if (cwd.find('\0') != std::string::npos || arg.find('\0') != std::string::npos) return 0;

  FTPSESSION_ s;
  FtpServer_InitSession(&s);
  Utf8Str_AssignUtf8(&s.rootDirectory, w.root.c_str(), -1);
  // A current directory is always a resolved one: resolve the fuzzed text first.
  UTF8STR_* a = nullptr;
  UTF8STR_* v = nullptr;
  Utf8Str_AssignUtf8(&a, cwd.data(), (int32_t)cwd.size());
  if (FtpServer_ResolveDir(&s, &a, &v)) {
    checkVirtual(Utf8Str_CStr(&v), false);
    Utf8Str_Assign(&s.currentDirectory, &v);
  }
  Utf8Str_AssignUtf8(&a, arg.data(), (int32_t)arg.size());
  for (bool dir : {true, false}) {
    UTF8STR_* out = nullptr;
    if (dir ? FtpServer_ResolveDir(&s, &a, &out) : FtpServer_ResolveFile(&s, &a, &out)) {
      checkVirtual(Utf8Str_CStr(&out), !dir);
      std::string path = Utf8Str_CStr(&out);
      std::error_code ec;
      std::string f = fs::weakly_canonical(w.root / path.substr(1), ec).string();
      while (f.size() > 1 && f.back() == '/') f.pop_back();
      bool inside = !ec && (f == w.rootFinal || f.compare(0, w.rootFinal.size() + 1, w.rootFinal + "/") == 0);
      bool exists = inside && fs::exists(f, ec);
      for (bool walk : {false, true}) {
        Beneath_ForceWalk(walk);
        WIN32_FILE_ATTRIBUTE_DATA attrs;
        bool found = Beneath_GetAttributes((LPCWSTR)w.rootText.c_str(), path.c_str(), &attrs) != 0;
        if (found != exists) std::abort();
        BENEATH_NAME name;
        if (Beneath_OpenName((LPCWSTR)w.rootText.c_str(), path.c_str(), TRUE, &name)) {
          // The folder held for an operation lies under the root.
          char link[64], held[8192];
          std::snprintf(link, sizeof link, "/proc/self/fd/%d", name.folder);
          ssize_t n = readlink(link, held, sizeof held - 1);
          if (n <= 0) std::abort();
          std::string h(held, (size_t)n);
          if (!(h == w.rootFinal || h.compare(0, w.rootFinal.size() + 1, w.rootFinal + "/") == 0)) std::abort();
          Beneath_Release(&name);
        }
      }
      Beneath_ForceWalk(false);
    }
    Utf8Str_Release(&out);
  }
  Utf8Str_Release(&a);
  Utf8Str_Release(&v);
  FtpServer_DestroySession(&s);
  return 0;
}
