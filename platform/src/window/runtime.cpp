// Runtime folder and window records.
#include "runtime.h"

#include "platform/ascii.h"
#include "platform/errors.h"
#include "platform/escape.h"
#include "platform/file.h"
#include "platform/utf.h"
#include "platform/window.h"

#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include "platform/random.h"
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <atomic>

namespace platform::win {

namespace {

bool privateFolder(const std::string& dir) {
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    Platform_SetLastErrorFromErrno(errno, dir.c_str(), PLATFORM_EEXIST_OTHER);
    return false;
  }
  struct stat st;
  // Another user's folder (or a link planted in a shared /tmp) is refused.
  if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid() || (st.st_mode & 077)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  return true;
}

std::string hex8(DWORD v) {
  static const char digits[] = "0123456789abcdef";
  std::string s(8, '0');
  for (int i = 7; i >= 0; --i, v >>= 4) s[size_t(i)] = digits[v & 15];
  return s;
}

std::string escape(std::u16string_view s) { return escapeLine(utf16ToUtf8(s)); }

std::u16string unescape(std::string_view s) { return utf8ToUtf16(unescapeLine(s)); }

uint64_t toNumber(std::string_view s) {
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') break;
    v = v * 10 + uint64_t(c - '0');
  }
  return v;
}

std::string recordText(const Record& r) {
  return "pid=" + std::to_string(r.pid) + "\ntid=" + std::to_string(r.tid) + "\nstarted=" +
         std::to_string(r.started) + "\nseq=" + std::to_string(r.seq) + "\nsocket=" + r.socket +
         "\nclass=" + escape(r.className) + "\ntitle=" + escape(r.title) + "\n";
}

bool parseRecord(const std::string& text, Record& r) {
  size_t pos = 0;
  bool haveSocket = false;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) nl = text.size();
    std::string_view line(text.data() + pos, nl - pos);
    pos = nl + 1;
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view k = line.substr(0, eq), v = line.substr(eq + 1);
    if (k == "pid") r.pid = DWORD(toNumber(v));
    else if (k == "tid") r.tid = DWORD(toNumber(v));
    else if (k == "started") r.started = toNumber(v);
    else if (k == "seq") r.seq = toNumber(v);
    else if (k == "socket") r.socket = v, haveSocket = true;
    else if (k == "class") r.className = unescape(v);
    else if (k == "title") r.title = unescape(v);
  }
  return r.pid && haveSocket;
}

bool readText(const std::string& path, std::string& out) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
    if (n > 0) out.append(buf, size_t(n));
  close(fd);
  return n == 0;
}

std::string recordFolder() {
  std::string base = runtimeFolder();
  if (base.empty()) return {};
  std::string dir = base + "/windows";
  return privateFolder(dir) ? dir : std::string();
}

}  // namespace

std::string runtimeFolder() {
  std::string base;
  if (const char* x = std::getenv("XDG_RUNTIME_DIR"); x && x[0] == '/') {
    base = x;
  } else {
    base = "/tmp/vessa-" + std::to_string(getuid());
    if (!privateFolder(base)) return {};
  }
  std::string dir = base + "/vessa";
  return privateFolder(dir) ? dir : std::string();
}

uint64_t processStart(DWORD pid) {
  std::string text;
  if (!readText("/proc/" + std::to_string(pid) + "/stat", text)) return 0;
  // Field 22 (start time) counted after the command name, which may hold spaces.
  size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  size_t pos = close + 2;
  for (int field = 3; field < 22 && pos < text.size(); ++field) {
    pos = text.find(' ', pos);
    if (pos == std::string::npos) return 0;
    ++pos;
  }
  return toNumber(std::string_view(text).substr(pos));
}

bool addRecord(Record& r) {
  std::string dir = recordFolder();
  if (dir.empty()) return false;
  static std::atomic<uint64_t> seq{0};
  r.seq = uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                       std::chrono::system_clock::now().time_since_epoch()).count()) + seq++;
  for (int attempt = 0; attempt < 64; ++attempt) {
    uint32_t rnd = 0;
    if (!Platform_Random(&rnd, sizeof rnd)) return false;  // no weaker source of ids
    // Ids from 0x10000 up to 0x7FFFFFFF: clear of the special handles and positive as a LONG.
    r.id = 0x10000 + rnd % (0x80000000u - 0x10000);
    // A taken id fails without replacing, so the record appears whole and unique.
    if (platform::writeWholeFile(dir + "/" + hex8(r.id), recordText(r), {.newMode = 0600, .replace = false}))
      return true;
    if (GetLastError() != ERROR_FILE_EXISTS) return false;
  }
  SetLastError(ERROR_NOT_ENOUGH_QUOTA);
  return false;
}

bool updateRecord(const Record& r) {
  std::string dir = recordFolder();
  if (dir.empty()) return false;
  return platform::writeWholeFile(dir + "/" + hex8(r.id), recordText(r), {.newMode = 0600});
}

void removeRecord(DWORD id) {
  std::string dir = recordFolder();
  if (!dir.empty()) unlink((dir + "/" + hex8(id)).c_str());
}

bool readRecord(DWORD id, Record& r) {
  std::string dir = recordFolder();
  std::string text;
  if (dir.empty() || !readText(dir + "/" + hex8(id), text)) return false;
  r = Record();
  if (!parseRecord(text, r)) return false;
  r.id = id;
  if (processStart(r.pid) != r.started) {
    // Left by a process that died without withdrawing it. Its socket goes too,
    // unless a live process has taken over its pid (and so maybe its name).
    removeRecord(id);
    if (processStart(r.pid) == 0 && r.socket.rfind(runtimeFolder() + "/", 0) == 0) unlink(r.socket.c_str());
    return false;
  }
  return true;
}

std::vector<Record> liveRecords() {
  std::vector<Record> out;
  std::string dir = recordFolder();
  if (dir.empty()) return out;
  DIR* d = opendir(dir.c_str());
  if (!d) return out;
  std::vector<DWORD> ids;
  while (dirent* e = readdir(d)) {
    std::string_view name = e->d_name;
    if (name.size() != 8) continue;
    DWORD id = 0;
    bool ok = true;
    for (char c : name) {
      int v = ascii::lowerHexValue(c);
      if (v < 0) ok = false;
      id = id * 16 + DWORD(v < 0 ? 0 : v);
    }
    if (ok) ids.push_back(id);
  }
  closedir(d);
  for (DWORD id : ids) {
    Record r;
    if (readRecord(id, r)) out.push_back(std::move(r));
  }
  return out;
}

}  // namespace platform::win
