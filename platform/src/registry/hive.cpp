// Registry hives: the in-memory tree, its text form and the locked file cycle.
#include "hive.h"

#include "platform/ascii.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "platform/registry.h"
#include "platform/utf.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace platform::reg {

Key* Key::findSubkey(std::u16string_view n) const {
  for (auto& k : subkeys)
    if (equalNoCase(k->name, n)) return k.get();
  return nullptr;
}

Key* Key::addSubkey(std::u16string n) {
  auto key = std::make_unique<Key>();
  key->name = std::move(n);
  std::u16string folded = lowerText(key->name);
  auto at = std::find_if(subkeys.begin(), subkeys.end(),
                         [&](const std::unique_ptr<Key>& k) { return lowerText(k->name) > folded; });
  return subkeys.insert(at, std::move(key))->get();
}

bool Key::removeSubkey(std::u16string_view n) {
  for (auto it = subkeys.begin(); it != subkeys.end(); ++it)
    if (equalNoCase((*it)->name, n)) {
      subkeys.erase(it);
      return true;
    }
  return false;
}

Value* Key::findValue(std::u16string_view n) {
  for (auto& v : values)
    if (equalNoCase(v.name, n)) return &v;
  return nullptr;
}

bool Key::removeValue(std::u16string_view n) {
  for (auto it = values.begin(); it != values.end(); ++it)
    if (equalNoCase(it->name, n)) {
      values.erase(it);
      return true;
    }
  return false;
}

Key* findKey(Key& root, const Path& path) {
  Key* k = &root;
  for (auto& part : path) {
    k = k->findSubkey(part);
    if (!k) return nullptr;
  }
  return k;
}

// ---- text form -------------------------------------------------------------

namespace {

const char kHeader[] = "vessa-registry 1";
const char kHex[] = "0123456789abcdef";

bool isHighSurrogate(char16_t c) { return c >= 0xD800 && c < 0xDC00; }
bool isLowSurrogate(char16_t c) { return c >= 0xDC00 && c < 0xE000; }

void appendHex4(std::string& out, char16_t c) {
  for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHex[(c >> shift) & 15]);
}

// Walks UTF-16 text, handing well-formed characters to `plain` as UTF-8 and
// units that need an escape (lone surrogates, controls) to `special`.
template <class Plain, class Special>
void walkUnits(std::u16string_view s, Plain plain, Special special) {
  for (size_t i = 0; i < s.size(); ++i) {
    char16_t c = s[i];
    if (isHighSurrogate(c) && i + 1 < s.size() && isLowSurrogate(s[i + 1])) {
      plain(utf16ToUtf8(s.substr(i, 2)));
      ++i;
    } else if (isHighSurrogate(c) || isLowSurrogate(c) || c < 0x20 || c == 0x7F) {
      special(c);
    } else {
      plain(utf16ToUtf8(s.substr(i, 1)));
    }
  }
}

// Quoted text: backslash escapes for '\' and '"', \uXXXX for the rest.
void appendQuoted(std::string& out, std::u16string_view s) {
  out.push_back('"');
  walkUnits(
      s,
      [&](const std::string& u8) {
        if (u8 == "\\" || u8 == "\"") out.push_back('\\');
        out += u8;
      },
      [&](char16_t c) {
        out += "\\u";
        appendHex4(out, c);
      });
  out.push_back('"');
}

// Key names cannot hold '\', which separates them, so they escape with '%'.
void appendKeyName(std::string& out, std::u16string_view s) {
  walkUnits(
      s,
      [&](const std::string& u8) {
        if (u8 == "%")
          out += "%25";
        else
          out += u8;
      },
      [&](char16_t c) {
        out += "%u";
        appendHex4(out, c);
      });
}

bool hexDigit(char c, int& v) {
  v = ascii::hexValue(c);
  return v >= 0;
}

bool readHex(std::string_view s, size_t& i, size_t digits, uint32_t& out) {
  if (i + digits > s.size()) return false;
  out = 0;
  for (size_t k = 0; k < digits; ++k) {
    int v;
    if (!hexDigit(s[i + k], v)) return false;
    out = out * 16 + uint32_t(v);
  }
  i += digits;
  return true;
}

// A text value is kept readable when it is whole UTF-16 units ending with one
// terminator; anything else (odd sizes, no terminator) is kept as bytes.
bool textForm(const Value& v) {
  const auto& d = v.data;
  return (v.type == REG_SZ || v.type == REG_EXPAND_SZ) && d.size() >= 2 && d.size() % 2 == 0 &&
         d[d.size() - 1] == 0 && d[d.size() - 2] == 0;
}

std::u16string unitsOf(const std::vector<uint8_t>& d, size_t units) {
  std::u16string s(units, u'\0');
  for (size_t i = 0; i < units; ++i) s[i] = char16_t(d[2 * i] | (d[2 * i + 1] << 8));
  return s;
}

void appendValue(std::string& out, const Value& v) {
  appendQuoted(out, v.name);
  out.push_back('=');
  const auto& d = v.data;
  if (textForm(v)) {
    if (v.type == REG_EXPAND_SZ) out += "expand:";
    appendQuoted(out, unitsOf(d, d.size() / 2 - 1));
  } else if (v.type == REG_DWORD && d.size() == 4) {
    out += "dword:";
    for (int i = 3; i >= 0; --i) {
      out.push_back(kHex[d[i] >> 4]);
      out.push_back(kHex[d[i] & 15]);
    }
  } else {
    out += "hex(";
    std::string type;
    for (DWORD t = v.type; t || type.empty(); t >>= 4) type.insert(type.begin(), kHex[t & 15]);
    out += type;
    out += "):";
    for (size_t i = 0; i < d.size(); ++i) {
      if (i) out.push_back(',');
      out.push_back(kHex[d[i] >> 4]);
      out.push_back(kHex[d[i] & 15]);
    }
  }
  out.push_back('\n');
}

void appendKey(std::string& out, const Key& k, std::string& path) {
  out += '[';
  out += path;
  out += "]\n";
  for (auto& v : k.values) appendValue(out, v);
  for (auto& sub : k.subkeys) {
    size_t mark = path.size();
    if (!path.empty()) path.push_back('\\');
    appendKeyName(path, sub->name);
    appendKey(out, *sub, path);
    path.resize(mark);
  }
}

// Reads a quoted text starting at s[i] == '"'; leaves i after the closing quote.
bool readQuoted(std::string_view s, size_t& i, std::u16string& out) {
  if (i >= s.size() || s[i] != '"') return false;
  ++i;
  std::string run;
  auto flush = [&] {
    out += utf8ToUtf16(run);
    run.clear();
  };
  while (i < s.size()) {
    char c = s[i];
    if (c == '"') {
      flush();
      ++i;
      return true;
    }
    if (c == '\\') {
      if (i + 1 >= s.size()) return false;
      char e = s[i + 1];
      if (e == '\\' || e == '"') {
        run.push_back(e);
        i += 2;
      } else if (e == 'u') {
        i += 2;
        uint32_t v;
        if (!readHex(s, i, 4, v)) return false;
        flush();
        out.push_back(char16_t(v));
      } else {
        return false;
      }
      continue;
    }
    run.push_back(c);
    ++i;
  }
  return false;
}

bool readKeyName(std::string_view s, std::u16string& out) {
  std::string run;
  size_t i = 0;
  while (i < s.size()) {
    if (s[i] != '%') {
      run.push_back(s[i++]);
      continue;
    }
    out += utf8ToUtf16(run);
    run.clear();
    ++i;
    uint32_t v;
    if (i < s.size() && s[i] == 'u') {
      ++i;
      if (!readHex(s, i, 4, v)) return false;
    } else if (!readHex(s, i, 2, v)) {
      return false;
    }
    out.push_back(char16_t(v));
  }
  out += utf8ToUtf16(run);
  return !out.empty();
}

void putValue(Key& k, Value v) {
  if (Value* old = k.findValue(v.name))
    *old = std::move(v);
  else
    k.values.push_back(std::move(v));
}

bool parseValueLine(std::string_view line, Key& k) {
  size_t i = 0;
  Value v;
  if (!readQuoted(line, i, v.name) || i >= line.size() || line[i] != '=') return false;
  std::string_view rest = line.substr(i + 1);
  if (rest.substr(0, 6) == "dword:") {
    size_t j = 6;
    uint32_t d;
    if (!readHex(rest, j, 8, d) || j != rest.size()) return false;
    v.type = REG_DWORD;
    v.data = {uint8_t(d), uint8_t(d >> 8), uint8_t(d >> 16), uint8_t(d >> 24)};
  } else if (rest.substr(0, 4) == "hex(") {
    size_t j = 4;
    uint32_t t = 0;
    int digit;
    size_t start = j;
    while (j < rest.size() && j - start < 8 && hexDigit(rest[j], digit)) t = t * 16 + uint32_t(digit), ++j;
    if (j == start || rest.substr(j, 2) != "):") return false;
    j += 2;
    v.type = t;
    while (j < rest.size()) {
      uint32_t b;
      if (!readHex(rest, j, 2, b)) return false;
      v.data.push_back(uint8_t(b));
      if (j < rest.size() && rest[j++] != ',') return false;
    }
  } else {
    v.type = REG_SZ;
    if (rest.substr(0, 7) == "expand:") {
      v.type = REG_EXPAND_SZ;
      rest.remove_prefix(7);
    }
    std::u16string text;
    size_t j = 0;
    if (!readQuoted(rest, j, text) || j != rest.size()) return false;
    for (char16_t c : text) {
      v.data.push_back(uint8_t(c));
      v.data.push_back(uint8_t(c >> 8));
    }
    v.data.push_back(0);
    v.data.push_back(0);
  }
  putValue(k, std::move(v));
  return true;
}

}  // namespace

std::string serialize(const Key& root) {
  std::string out = kHeader;
  out.push_back('\n');
  std::string path;
  appendKey(out, root, path);
  return out;
}

void parse(std::string_view text, Key& root) {
  Key* current = &root;
  Key nowhere;  // takes the values under a key line that could not be read
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line[0] == '#' || line == kHeader) continue;
    if (line[0] == '[' && line.back() == ']') {
      current = &nowhere;
      std::string_view body = line.substr(1, line.size() - 2);
      Key* k = &root;
      bool ok = true;
      while (ok && !body.empty()) {
        size_t cut = body.find('\\');
        std::u16string name;
        ok = readKeyName(body.substr(0, cut), name);
        if (!ok) break;
        Key* sub = k->findSubkey(name);
        k = sub ? sub : k->addSubkey(std::move(name));
        body = cut == std::string_view::npos ? std::string_view() : body.substr(cut + 1);
      }
      if (ok) current = k;
      continue;
    }
    if (line[0] == '"') parseValueLine(line, *current);
  }
}

// ---- files -------------------------------------------------------------------

namespace {

std::string hiveFolder() {
  if (const char* d = std::getenv("VESSA_REGISTRY"); d && *d) return d;
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x) return std::string(x) + "/vessa/registry";
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : "/tmp") + "/.local/share/vessa/registry";
}

const char* hiveName(HiveId id) {
  return id == HiveId::LocalMachine ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER";
}

bool makeFolders(const std::string& dir) {
  std::string part;
  size_t pos = 0;
  while (pos != std::string::npos) {
    pos = dir.find('/', pos + 1);
    part = dir.substr(0, pos);
    if (part.empty()) continue;
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  struct stat st;
  return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

DWORD fromErrno(int err, DWORD fallback) {
  DWORD code = Platform_ErrnoToWin32(err, PLATFORM_EEXIST_OTHER);
  return code ? code : fallback;
}

// Reads the hive file into `root`; a missing file is an empty hive.
DWORD loadFile(const std::string& path, Key& root) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? 0 : fromErrno(errno, ERROR_CANTREAD);
  std::string text;
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      close(fd);
      return fromErrno(err, ERROR_CANTREAD);
    }
    if (n == 0) break;
    text.append(buf, size_t(n));
  }
  close(fd);
  parse(text, root);
  return 0;
}

// Replaces the hive file whole, so a reader without the lock (or a crash
// half-way) never sees a partial hive.
DWORD storeFile(const std::string& path, const Key& root) {
  if (platform::writeWholeFile(path, serialize(root), {.newMode = 0600})) return 0;
  DWORD err = GetLastError();
  return err ? err : ERROR_CANTWRITE;
}

struct LockFile {
  int fd = -1;
  ~LockFile() {
    if (fd >= 0) close(fd);  // closing drops the flock
  }
};

}  // namespace

DWORD readHive(HiveId id, Key& root) {
  std::string dir = hiveFolder();
  std::string base = dir + "/" + hiveName(id);
  LockFile lock;
  lock.fd = open((base + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock.fd < 0) {
    if (errno == ENOENT) return 0;  // no registry folder yet: every hive is empty
    // A read-only folder can still be read, just without the lock.
  } else {
    while (flock(lock.fd, LOCK_SH) != 0)
      if (errno != EINTR) return fromErrno(errno, ERROR_CANTREAD);
  }
  return loadFile(base + ".hive", root);
}

DWORD modifyHive(HiveId id, const std::function<bool(Key&, DWORD&)>& change) {
  std::string dir = hiveFolder();
  if (!makeFolders(dir)) return fromErrno(errno, ERROR_CANTWRITE);
  std::string base = dir + "/" + hiveName(id);
  LockFile lock;
  lock.fd = open((base + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock.fd < 0) return fromErrno(errno, ERROR_CANTWRITE);
  while (flock(lock.fd, LOCK_EX) != 0)
    if (errno != EINTR) return fromErrno(errno, ERROR_CANTWRITE);
  Key root;
  if (DWORD err = loadFile(base + ".hive", root)) return err;
  DWORD result = 0;
  if (!change(root, result)) return result;
  if (DWORD err = storeFile(base + ".hive", root)) return err;
  return result;
}

}  // namespace platform::reg
