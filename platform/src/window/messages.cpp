// Registered message numbers, shared by every process of the user through an
// append-only table in the runtime folder: "xxxx=name" per line.
#include "platform/ascii.h"
#include "platform/errors.h"
#include "platform/utf.h"
#include "platform/window.h"
#include "runtime.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <map>
#include <mutex>

namespace {

constexpr UINT kFirst = 0xC000, kLast = 0xFFFF;

std::mutex g_cacheLock;
std::map<std::pair<std::string, std::u16string>, UINT> g_cache;

// The number of `folded` in the table text, or 0; `next` gets the first free one.
UINT lookup(const std::string& text, std::u16string_view folded, UINT& next) {
  next = kFirst;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) break;  // a line still being written is not there yet
    std::string_view line(text.data() + pos, nl - pos);
    pos = nl + 1;
    if (line.size() < 6 || line[4] != '=') continue;
    UINT id = 0;
    bool ok = true;
    for (char c : line.substr(0, 4)) {
      int v = platform::ascii::lowerHexValue(c);
      ok = ok && v >= 0;
      id = id * 16 + UINT(v < 0 ? 0 : v);
    }
    if (!ok || id < kFirst) continue;
    if (id >= next) next = id + 1;
    if (platform::equalNoCase(platform::utf8ToUtf16(line.substr(5)), folded)) return id;
  }
  return 0;
}

bool readAll(int fd, std::string& out) {
  out.clear();
  char buf[4096];
  off_t at = 0;
  for (;;) {
    ssize_t n = pread(fd, buf, sizeof buf, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    out.append(buf, size_t(n));
    at += n;
  }
}

}  // namespace

extern "C" UINT RegisterWindowMessageW(LPCWSTR name) {
  std::u16string_view n = platform::textView(name);
  // Names with a line break could not be told apart in the table.
  if (n.empty() || n.size() > 255 || n.find_first_of(u"\r\n") != std::u16string_view::npos) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string folder = platform::win::runtimeFolder();
  if (folder.empty()) return 0;
  std::string path = folder + "/messages";
  std::u16string folded = platform::lowerText(n);
  {
    std::lock_guard<std::mutex> g(g_cacheLock);
    auto it = g_cache.find({path, folded});
    if (it != g_cache.end()) return it->second;
  }
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) {
    Platform_SetLastErrorFromErrno(errno, path.c_str(), PLATFORM_EEXIST_FILE);
    return 0;
  }
  UINT id = 0, next = kFirst;
  std::string text;
  if (flock(fd, LOCK_EX) == 0 && readAll(fd, text)) {
    id = lookup(text, folded, next);
    if (!id && next <= kLast) {
      static const char digits[] = "0123456789abcdef";
      std::string line = "0000=" + platform::utf16ToUtf8(n) + "\n";
      for (int i = 3, v = int(next); i >= 0; --i, v >>= 4) line[size_t(i)] = digits[v & 15];
      if (write(fd, line.data(), line.size()) == ssize_t(line.size())) id = next;
    }
  }
  close(fd);
  if (!id) {
    SetLastError(next > kLast ? ERROR_NOT_ENOUGH_MEMORY : ERROR_WRITE_FAULT);
    return 0;
  }
  std::lock_guard<std::mutex> g(g_cacheLock);
  g_cache[{path, folded}] = id;
  return id;
}
