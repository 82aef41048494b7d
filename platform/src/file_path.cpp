// Drive-shaped paths over POSIX: names in UTF-16, drive letters mapped to
// folders, full paths worked out textually and never above a drive's root.
#include "file_internal.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unistd.h>
#include <vector>

namespace platform::file {

// ---- text ----------------------------------------------------------------------

size_t wlen(const char16_t* s) {
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

std::string toUtf8(const char16_t* s, size_t n) {
  std::string out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    if (s[i] >= 0xDC80 && s[i] <= 0xDCFF) {
      out += (char)(s[i] - 0xDC00);  // a byte that was not UTF-8 on disk
      continue;
    }
    appendUtf8(out, nextCodePoint(s, n, i));
  }
  return out;
}

namespace {

// Decodes one character at s[i]: its code point (or U+DC00 + byte for a byte
// that does not start a well-formed sequence) and the bytes it took.
uint32_t decode(const unsigned char* u, size_t i, size_t n, size_t& used) {
  unsigned b = u[i];
  used = 1;
  if (b < 0x80) return b;
  size_t len = b >= 0xF0 && b <= 0xF4 ? 4 : b >= 0xE0 && b < 0xF0 ? 3 : b >= 0xC2 && b < 0xE0 ? 2 : 0;
  if (!len || i + len > n) return 0xDC00 + b;
  uint32_t c = b & (0xFF >> (len + 1));
  for (size_t k = 1; k < len; ++k) {
    if ((u[i + k] & 0xC0) != 0x80) return 0xDC00 + b;
    c = (c << 6) | (u[i + k] & 0x3F);
  }
  if ((len == 3 && (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF))) || (len == 4 && (c < 0x10000 || c > 0x10FFFF)))
    return 0xDC00 + b;
  used = len;
  return c;
}

}  // namespace

size_t toUtf16(const char* s, size_t n, char16_t* out, size_t capacity) {
  const auto* u = reinterpret_cast<const unsigned char*>(s);
  size_t k = 0;
  for (size_t i = 0; i < n;) {
    size_t used;
    uint32_t c = decode(u, i, n, used);
    if (c >= 0x10000) {
      if (k + 2 > capacity) break;
      c -= 0x10000;
      out[k++] = (char16_t)(0xD800 + (c >> 10));
      out[k++] = (char16_t)(0xDC00 + (c & 0x3FF));
    } else {
      if (k + 1 > capacity) break;
      out[k++] = (char16_t)c;
    }
    i += used;
  }
  return k;
}

std::u16string toUtf16(const char* s, size_t n) {
  std::u16string out(n, u'\0');  // never more units than bytes
  out.resize(toUtf16(s, n, out.data(), n));
  return out;
}

DWORD giveOut(const std::u16string& text, LPWSTR buffer, DWORD size) {
  if (!buffer || size < text.size() + 1) return (DWORD)text.size() + 1;
  std::memcpy(buffer, text.data(), text.size() * sizeof(char16_t));
  buffer[text.size()] = 0;
  return (DWORD)text.size();
}

bool hasWildcard(const char16_t* s, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (s[i] == u'*' || s[i] == u'?') return true;
  return false;
}

// ---- drives ----------------------------------------------------------------------

namespace {

struct Drive {
  std::string env;    // the variable's value the entry was made from
  std::string root;   // without a trailing slash: "" is "/"
  std::string canon;  // the root with its links resolved, when it exists
  bool present = false;
};

std::mutex g_drivesLock;
Drive g_drives[26];

std::string stripSlashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

std::string defaultC() {
  std::string base;
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && x[0] == '/') {
    base = x;
  } else if (const char* h = std::getenv("HOME"); h && h[0] == '/') {
    base = std::string(h) + "/.local/share";
  } else {
    base = "/tmp";
  }
  return stripSlashes(base) + "/vessa/drives/c";
}

void makeFolders(const std::string& path) {
  for (size_t i = 1; i <= path.size(); ++i)
    if (i == path.size() || path[i] == '/') ::mkdir(path.substr(0, i).c_str(), 0777);
}

// The drive's root folder, read from the environment on every call so that a
// test (or a child process) can point a drive elsewhere at any time.
Drive drive(int index) {
  char name[] = "VESSA_DRIVE_X";
  name[12] = (char)('A' + index);
  const char* v = std::getenv(name);
  std::string value;
  bool builtIn = false;
  if (v && *v) {
    value = v;
  } else if (index == 'C' - 'A') {
    value = defaultC();
    builtIn = true;
  } else if (index == 'Z' - 'A') {
    value = "/";
  } else {
    return Drive{};
  }
  std::lock_guard<std::mutex> g(g_drivesLock);
  Drive& d = g_drives[index];
  if (!d.present || d.env != value) {
    std::string root = value;
    if (root[0] != '/') {
      char cwd[PATH_MAX];
      if (::getcwd(cwd, sizeof cwd)) root = std::string(cwd) + "/" + root;
    }
    root = stripSlashes(normalisePosix(root));
    if (builtIn) makeFolders(root);
    d.env = value;
    d.root = root;
    d.present = true;
    d.canon.clear();
    if (char* r = ::realpath(root.empty() ? "/" : root.c_str(), nullptr)) {
      d.canon = stripSlashes(r);
      std::free(r);
    } else {
      d.canon = root;
    }
  }
  return d;
}

bool isDriveLetter(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }

// Joins `rest` (components separated by '\') onto `root` (ending in '\'),
// resolving "." and ".." without ever leaving the root.
std::u16string normaliseUnder(const std::u16string& root, const std::u16string& rest) {
  std::vector<std::u16string> parts;
  size_t i = 0;
  while (i <= rest.size()) {
    size_t j = rest.find(u'\\', i);
    if (j == std::u16string::npos) j = rest.size();
    std::u16string part = rest.substr(i, j - i);
    if (part.empty() || part == u".") {
    } else if (part == u"..") {
      if (!parts.empty()) parts.pop_back();
    } else {
      parts.push_back(std::move(part));
    }
    i = j + 1;
  }
  std::u16string out = root;
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k) out += u'\\';
    out += parts[k];
  }
  if (!parts.empty() && !rest.empty() && rest.back() == u'\\') out += u'\\';
  return out;
}

bool currentDrive(std::u16string& out) {
  char cwd[PATH_MAX];
  if (!::getcwd(cwd, sizeof cwd)) {
    Platform_SetLastErrorFromErrno(errno, nullptr, PLATFORM_EEXIST_FILE);
    return false;
  }
  out = posixToDrive(cwd);
  return true;
}

}  // namespace

std::string normalisePosix(const std::string& posix) {
  std::vector<std::string> parts;
  size_t i = 0;
  while (i <= posix.size()) {
    size_t j = posix.find('/', i);
    if (j == std::string::npos) j = posix.size();
    std::string part = posix.substr(i, j - i);
    if (part.empty() || part == ".") {
    } else if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else {
      parts.push_back(std::move(part));
    }
    i = j + 1;
  }
  std::string out;
  for (auto& p : parts) out += "/" + p;
  if (out.empty()) return "/";
  if (posix.size() > 1 && posix.back() == '/') out += '/';
  return out;
}

std::u16string posixToDrive(const std::string& posix) {
  std::string p = posix;
  bool trailing = p.size() > 1 && p.back() == '/';
  p = stripSlashes(p);
  int best = -1;
  size_t bestLen = 0;
  for (int k = 0; k < 26; ++k) {
    Drive d = drive(k);
    if (!d.present) continue;
    for (const std::string* root : {&d.root, &d.canon}) {
      const std::string& r = *root;
      bool under = r.empty() || p == r || (p.size() > r.size() && p.compare(0, r.size(), r) == 0 &&
                                           p[r.size()] == '/');
      if (under && (best < 0 || r.size() > bestLen)) {
        best = k;
        bestLen = r.size();
      }
    }
  }
  std::u16string out;
  std::string rest;
  if (best >= 0) {
    out = {(char16_t)(u'A' + best), u':', u'\\'};
    rest = p.size() > bestLen ? p.substr(bestLen + 1) : std::string();
  } else {
    out = u"\\";  // no drive holds it: the rooted form stands for the POSIX path
    rest = p.empty() ? std::string() : p.substr(1);
  }
  std::u16string r16 = toUtf16(rest);
  for (auto& c : r16)
    if (c == u'/') c = u'\\';
  out += r16;
  if (trailing && !rest.empty()) out += u'\\';
  return out;
}

bool fullPath(const char16_t* path, std::u16string& out) {
  if (!path || !*path) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  std::u16string s(path);
  for (auto& c : s)
    if (c == u'/') c = u'\\';
  // The long-path prefix adds nothing here.
  if (s.size() >= 6 && s.compare(0, 4, u"\\\\?\\") == 0 && isDriveLetter(s[4]) && s[5] == u':')
    s.erase(0, 4);
  if (s.size() >= 2 && isDriveLetter(s[0]) && s[1] == u':') {
    char16_t letter = ascii::upper(s[0]);
    std::u16string root = {letter, u':', u'\\'};
    if (s.size() >= 3 && s[2] == u'\\') {
      out = normaliseUnder(root, s.substr(3));
      return true;
    }
    // "X:name" is relative to the current folder when it lies on that drive.
    std::u16string cur;
    if (!currentDrive(cur)) return false;
    std::u16string base = cur.size() >= 3 && cur[0] == letter ? cur.substr(3) : std::u16string();
    std::u16string rest = s.substr(2);
    out = normaliseUnder(root, base.empty() ? rest : base + u"\\" + rest);
    return true;
  }
  if (s.size() >= 2 && s[0] == u'\\' && s[1] == u'\\') {
    // A share: its root is \\server\share\ and nothing climbs above it.
    size_t server = s.find(u'\\', 2);
    if (server == std::u16string::npos || server == 2) {
      SetLastError(ERROR_BAD_PATHNAME);
      return false;
    }
    size_t share = s.find(u'\\', server + 1);
    std::u16string root = s.substr(0, share == std::u16string::npos ? s.size() : share) + u"\\";
    std::u16string rest = share == std::u16string::npos ? std::u16string() : s.substr(share + 1);
    out = normaliseUnder(root, rest);
    if (rest.empty() && out.size() > root.size() - 1) out.pop_back();
    return true;
  }
  if (s[0] == u'\\') {
    // Rooted without a drive: a POSIX path, shown in the form of the drive holding it.
    std::string posix = toUtf8(s.data(), s.size());
    for (auto& c : posix)
      if (c == '\\') c = '/';
    out = posixToDrive(normalisePosix(posix));
    return true;
  }
  std::u16string cur;
  if (!currentDrive(cur)) return false;
  if (cur.size() >= 3 && cur[1] == u':') {
    out = normaliseUnder(cur.substr(0, 3), cur.substr(3) + u"\\" + s);
  } else {
    std::string posix = toUtf8(cur.data(), cur.size()) + "\\" + toUtf8(s.data(), s.size());
    for (auto& c : posix)
      if (c == '\\') c = '/';
    out = posixToDrive(normalisePosix(posix));
  }
  return true;
}

bool drivePathToPosix(const std::u16string& full, std::string& out) {
  if (full.size() >= 3 && full[1] == u':') {
    Drive d = drive(full[0] - u'A');
    if (!d.present) {
      SetLastError(ERROR_PATH_NOT_FOUND);
      return false;
    }
    std::string rest = toUtf8(full.data() + 3, full.size() - 3);
    for (auto& c : rest)
      if (c == '\\') c = '/';
    out = d.root + "/" + rest;
    return true;
  }
  if (full.size() >= 2 && full[0] == u'\\' && full[1] == u'\\') {
    SetLastError(ERROR_PATH_NOT_FOUND);  // shares have no place on this system
    return false;
  }
  out = toUtf8(full.data(), full.size());
  for (auto& c : out)
    if (c == '\\') c = '/';
  return true;
}

bool resolve(const char16_t* path, std::string& out, bool allowWildcards) {
  if (path && !allowWildcards && hasWildcard(path, wlen(path))) {
    SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  std::u16string full;
  return fullPath(path, full) && drivePathToPosix(full, out);
}

}  // namespace platform::file

using namespace platform::file;

namespace platform {

bool toPosixPath(const char16_t* path, std::string& out) { return resolve(path, out, true); }

std::u16string fromPosixPath(const std::string& posix) {
  std::string abs = posix;
  if (abs.empty() || abs[0] != '/') {
    char cwd[PATH_MAX];
    abs = std::string(::getcwd(cwd, sizeof cwd) ? cwd : "/") + "/" + abs;
  }
  return posixToDrive(normalisePosix(abs));
}

}  // namespace platform

extern "C" {

DWORD Platform_PathToPosix(LPCWSTR path, char* buffer, DWORD size) {
  std::string posix;
  if (!platform::toPosixPath(path, posix)) return 0;
  if (!buffer || size < posix.size() + 1) return (DWORD)posix.size() + 1;
  std::memcpy(buffer, posix.c_str(), posix.size() + 1);
  return (DWORD)posix.size();
}

DWORD Platform_PathFromPosix(const char* posix, LPWSTR buffer, DWORD size) {
  if (!posix) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return giveOut(platform::fromPosixPath(posix), buffer, size);
}

DWORD GetFullPathNameW(LPCWSTR path, DWORD size, LPWSTR buffer, LPWSTR* filePart) {
  std::u16string full;
  if (!fullPath(path, full)) return 0;
  DWORD n = giveOut(full, buffer, size);
  if (filePart && n == full.size()) {
    size_t slash = full.find_last_of(u'\\');
    *filePart = slash + 1 < full.size() ? buffer + slash + 1 : nullptr;
  }
  return n;
}

DWORD GetCurrentDirectoryW(DWORD size, LPWSTR buffer) {
  char cwd[PATH_MAX];
  if (!::getcwd(cwd, sizeof cwd)) {
    Platform_SetLastErrorFromErrno(errno, nullptr, PLATFORM_EEXIST_FILE);
    return 0;
  }
  return giveOut(posixToDrive(cwd), buffer, size);
}

BOOL SetCurrentDirectoryW(LPCWSTR path) {
  std::string posix;
  if (!resolve(path, posix)) return FALSE;
  if (::chdir(posix.c_str()) != 0) {
    int e = errno;
    if (e == ENOTDIR) {
      SetLastError(ERROR_DIRECTORY);
    } else {
      setErrnoError(e, posix);
    }
    return FALSE;
  }
  return TRUE;
}

DWORD GetTempPathW(DWORD size, LPWSTR buffer) {
  const char* t = std::getenv("TMPDIR");
  std::string dir = t && t[0] == '/' ? t : "/tmp";
  std::u16string out = posixToDrive(normalisePosix(dir));
  if (out.empty() || out.back() != u'\\') out += u'\\';
  return giveOut(out, buffer, size);
}

}  // extern "C"
