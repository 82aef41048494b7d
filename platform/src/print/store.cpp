// The printer store: our own printers (file and virtual), the device modes we
// keep for every printer, the job lists of store printers and the table of
// paper ids given to non-standard media. Other processes (the virtual
// printer's driver side) use the same store at the same time, so every call
// reads the files anew under a lock on the store, and every file is replaced
// whole (written beside, then renamed over).
//
//   <root>/.lock                 flock: shared to read, exclusive to change
//   <root>/counter               next printer number
//   <root>/job-counter           next job id
//   <root>/media-ids             "<id> <PWG media name>" per line
//   <root>/p<N>/printer.ini      one printer: Name=, Driver=, Port=, ...
//   <root>/p<N>/default.devmode  its global default device mode
//   <root>/p<N>/user.devmode     the user's default device mode
//   <root>/p<N>/jobs/<id>.ini    a waiting job (and <id>.pdf, its spool copy)
//   <root>/cups/<hex>/...        device modes kept for a CUPS queue
//   <root>/output/<name>/        default output folders of file printers
#include "platform/ascii.h"
#include "platform/escape.h"
#include "platform/file.h"
#include "print_internal.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::print {

namespace {

DWORD fromErrno(int err) {
  DWORD code = Platform_ErrnoToWin32(err, PLATFORM_EEXIST_OTHER);
  return code ? code : ERROR_GEN_FAILURE;
}

std::string rootPath() {
  if (const char* d = std::getenv("VESSA_PRINTERS"); d && *d) return d;
  std::string base;
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && x[0] == '/')
    base = x;
  else if (const char* h = std::getenv("HOME"); h && h[0] == '/')
    base = std::string(h) + "/.local/share";
  else
    base = "/tmp";
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  return base + "/vessa/printers";
}

bool makeFolders(const std::string& dir) {
  for (size_t i = 1; i <= dir.size(); ++i)
    if (i == dir.size() || dir[i] == '/')
      if (::mkdir(dir.substr(0, i).c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st;
  return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

DWORD readFile(const std::string& path, std::string& out) {
  out.clear();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fromErrno(errno);
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return fromErrno(err);
    }
    if (n == 0) break;
    out.append(buf, size_t(n));
  }
  ::close(fd);
  return 0;
}

// Replaces the file whole, so a reader sees the old file or the new one,
// never a part, also after a crash.
DWORD writeFile(const std::string& path, std::string_view data) {
  if (platform::writeWholeFile(path, data, {.newMode = 0600})) return 0;
  DWORD err = GetLastError();
  return err ? err : ERROR_GEN_FAILURE;
}

// ---- records: Key=Value lines, UTF-8, with \\, \n and \r escaped ----

using Record = std::map<std::string, std::string>;

Record parseRecord(const std::string& text) {
  Record r;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + pos, end - pos);
    size_t eq = line.find('=');
    if (eq != std::string_view::npos) r[std::string(line.substr(0, eq))] = unescapeLine(line.substr(eq + 1));
    pos = end + 1;
  }
  return r;
}

std::string formatRecord(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string text;
  for (auto& [k, v] : fields) text += k + "=" + escapeLine(v) + "\n";
  return text;
}

DWORD number(const Record& r, const char* key, DWORD fallback) {
  auto it = r.find(key);
  if (it == r.end() || it->second.empty()) return fallback;
  return DWORD(std::strtoul(it->second.c_str(), nullptr, 10));
}

std::string field(const Record& r, const char* key) {
  auto it = r.find(key);
  return it == r.end() ? std::string() : it->second;
}

std::string printerText(const Printer& p) {
  return formatRecord({{"Name", u8(p.name)},
                       {"Driver", u8(p.driver)},
                       {"Kind", p.kind == Kind::Virtual ? "virtual" : "file"},
                       {"Port", u8(p.port)},
                       {"Comment", u8(p.comment)},
                       {"Location", u8(p.location)},
                       {"Attributes", std::to_string(p.attributes)},
                       {"Priority", std::to_string(p.priority)},
                       {"Default", p.isDefault ? "1" : "0"}});
}

// ---- the lock ----

class StoreLock {
 public:
  StoreLock(const std::string& root, bool exclusive) {
    fd_ = ::open((root + "/.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) return;
    while (::flock(fd_, exclusive ? LOCK_EX : LOCK_SH) != 0 && errno == EINTR) {
    }
  }
  ~StoreLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  StoreLock(const StoreLock&) = delete;
  StoreLock& operator=(const StoreLock&) = delete;

 private:
  int fd_ = -1;
};

DWORD nextCounter(const std::string& root, const char* name, DWORD& value) {
  std::string text;
  readFile(root + "/" + name, text);
  value = DWORD(std::strtoul(text.c_str(), nullptr, 10));
  if (value == 0) value = 1;
  return writeFile(root + "/" + name, std::to_string(value + 1) + "\n");
}

// Where a file printer without a port of its own writes: a folder named
// after the printer, in drive form like every path the platform hands back.
std::u16string defaultOutput(const std::string& root, std::u16string_view name) {
  std::string leaf = u8(name);
  for (char& c : leaf)
    if (c == '/' || c == '\\') c = '_';
  if (leaf == "." || leaf == "..") leaf = "_";
  return platform::fromPosixPath(root + "/output/" + leaf);
}

// The embedded default setup, built in a folder beside the root and renamed
// into place, so a second process never sees half of it.
DWORD seed(const std::string& root) {
  std::string parent = root.substr(0, root.find_last_of('/'));
  if (!makeFolders(parent)) return fromErrno(errno);
  std::string tmpl = parent + "/.printers-XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back(0);
  if (!::mkdtemp(buf.data())) return fromErrno(errno);
  std::string tmp(buf.data());
  ::chmod(tmp.c_str(), 0700);
  Printer file;
  file.kind = Kind::File;
  file.name = PLATFORM_DEFAULT_FILE_PRINTER;
  file.driver = PLATFORM_FILE_PRINTER_DRIVER;
  file.port = defaultOutput(root, file.name);
  file.isDefault = true;
  Printer virt;
  virt.kind = Kind::Virtual;
  virt.name = PLATFORM_DEFAULT_VIRTUAL_PRINTER;
  virt.driver = PLATFORM_VIRTUAL_PRINTER_DRIVER;
  virt.port = u"PDF-XChange";
  DWORD err = writeFile(tmp + "/counter", "3\n");
  if (!err) err = writeFile(tmp + "/media-ids", seedMediaTable());
  if (!err && ::mkdir((tmp + "/p1").c_str(), 0700) != 0) err = fromErrno(errno);
  if (!err) err = writeFile(tmp + "/p1/printer.ini", printerText(file));
  if (!err && ::mkdir((tmp + "/p2").c_str(), 0700) != 0) err = fromErrno(errno);
  if (!err) err = writeFile(tmp + "/p2/printer.ini", printerText(virt));
  if (!err && ::rename(tmp.c_str(), root.c_str()) != 0 && errno != EEXIST && errno != ENOTEMPTY)
    err = fromErrno(errno);
  std::error_code ec;
  std::filesystem::remove_all(tmp, ec);  // gone after the rename; left when another process won
  return err;
}

bool isPrinterFolder(const char* name) {
  if (name[0] != 'p' || !name[1]) return false;
  for (const char* c = name + 1; *c; ++c)
    if (*c < '0' || *c > '9') return false;
  return true;
}

DWORD loadPrinter(const std::string& root, const std::string& key, Printer& out) {
  std::string text;
  DWORD err = readFile(root + "/" + key + "/printer.ini", text);
  if (err) return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND ? ERROR_INVALID_PRINTER_NAME : err;
  Record r = parseRecord(text);
  out = Printer();
  out.key = key;
  out.name = u16(field(r, "Name"));
  if (out.name.empty()) return ERROR_INVALID_PRINTER_NAME;
  out.driver = u16(field(r, "Driver"));
  out.kind = field(r, "Kind") == "virtual" ? Kind::Virtual : Kind::File;
  out.port = u16(field(r, "Port"));
  out.comment = u16(field(r, "Comment"));
  out.location = u16(field(r, "Location"));
  out.attributes = number(r, "Attributes", PRINTER_ATTRIBUTE_LOCAL) | PRINTER_ATTRIBUTE_LOCAL;
  out.priority = number(r, "Priority", 1);
  out.isDefault = number(r, "Default", 0) != 0;
  DIR* d = ::opendir((root + "/" + key + "/jobs").c_str());
  if (d) {
    while (dirent* e = ::readdir(d)) {
      size_t n = std::strlen(e->d_name);
      if (n > 4 && std::strcmp(e->d_name + n - 4, ".ini") == 0) ++out.jobs;
    }
    ::closedir(d);
  }
  return 0;
}

DWORD listLocked(const std::string& root, std::vector<Printer>& out) {
  out.clear();
  DIR* d = ::opendir(root.c_str());
  if (!d) return fromErrno(errno);
  std::vector<std::string> keys;
  while (dirent* e = ::readdir(d))
    if (isPrinterFolder(e->d_name)) keys.push_back(e->d_name);
  ::closedir(d);
  for (const std::string& k : keys) {
    Printer p;
    if (loadPrinter(root, k, p) == 0) out.push_back(std::move(p));
  }
  return 0;
}

std::string hex(std::string_view s) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) out += digits[c >> 4], out += digits[c & 15];
  return out;
}

// The folder of a printer's own files; CUPS queues get one named by the
// queue name in hexadecimal (queue names are case-insensitive).
std::string printerFolder(const std::string& root, const Printer& p) {
  if (p.store()) return root + "/" + p.key;
  std::string k = p.key;
  for (char& c : k) c = ascii::lower(c);
  return root + "/cups/" + hex(k);
}

}  // namespace

std::string storeRoot(DWORD* err) {
  std::string root = rootPath();
  struct stat st;
  if (::stat(root.c_str(), &st) != 0) {
    DWORD e = seed(root);
    if (e && ::stat(root.c_str(), &st) != 0) {
      if (err) *err = e;
      return std::string();
    }
  }
  if (err) *err = 0;
  return root;
}

DWORD storeList(std::vector<Printer>& out) {
  DWORD err = 0;
  std::string root = storeRoot(&err);
  if (root.empty()) return err;
  StoreLock lock(root, false);
  return listLocked(root, out);
}

DWORD storeFind(std::u16string_view name, Printer& out) {
  std::vector<Printer> all;
  if (DWORD err = storeList(all)) return err;
  for (Printer& p : all)
    if (sameName(p.name, name)) {
      out = std::move(p);
      return 0;
    }
  return ERROR_INVALID_PRINTER_NAME;
}

DWORD storeByKey(const std::string& key, Printer& out) {
  DWORD err = 0;
  std::string root = storeRoot(&err);
  if (root.empty()) return err;
  StoreLock lock(root, false);
  return loadPrinter(root, key, out);
}

std::string storeDefaultKey() {
  std::vector<Printer> all;
  if (storeList(all)) return std::string();
  for (const Printer& p : all)
    if (p.isDefault) return p.key;
  return std::string();
}

DWORD storeAdd(Printer& p, const std::vector<BYTE>* devMode) {
  DWORD err = 0;
  std::string root = storeRoot(&err);
  if (root.empty()) return err;
  StoreLock lock(root, true);
  std::vector<Printer> all;
  if ((err = listLocked(root, all))) return err;
  for (const Printer& q : all)
    if (sameName(q.name, p.name)) return ERROR_PRINTER_ALREADY_EXISTS;
  DWORD n = 0;
  if ((err = nextCounter(root, "counter", n))) return err;
  p.key = "p" + std::to_string(n);
  std::string dir = root + "/" + p.key;
  if (::mkdir(dir.c_str(), 0700) != 0) return fromErrno(errno);
  if (p.kind == Kind::File && p.port.empty()) p.port = defaultOutput(root, p.name);
  if (devMode && !devMode->empty()) {
    std::string_view bytes(reinterpret_cast<const char*>(devMode->data()), devMode->size());
    err = writeFile(dir + "/default.devmode", bytes);
  }
  if (!err) err = writeFile(dir + "/printer.ini", printerText(p));
  if (err) {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  return err;
}

DWORD storeUpdate(const Printer& p) {
  DWORD err = 0;
  std::string root = storeRoot(&err);
  if (root.empty()) return err;
  StoreLock lock(root, true);
  std::vector<Printer> all;
  if ((err = listLocked(root, all))) return err;
  bool found = false;
  for (const Printer& q : all) {
    if (q.key == p.key)
      found = true;
    else if (sameName(q.name, p.name))
      return ERROR_PRINTER_ALREADY_EXISTS;
  }
  if (!found) return ERROR_INVALID_PRINTER_NAME;
  return writeFile(root + "/" + p.key + "/printer.ini", printerText(p));
}

DWORD storeDelete(const std::string& key) {
  DWORD err = 0;
  std::string root = storeRoot(&err);
  if (root.empty()) return err;
  StoreLock lock(root, true);
  std::string dir = root + "/" + key;
  // The record goes first, so a failure half way never leaves a printer
  // that lists but has lost its files.
  if (::unlink((dir + "/printer.ini").c_str()) != 0)
    return errno == ENOENT ? ERROR_INVALID_PRINTER_NAME : fromErrno(errno);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}

DWORD blobLoad(const Printer& p, bool user, std::vector<BYTE>& out) {
  out.clear();
  DWORD err = 0;
  std::string root = storeRoot(&err);
  if (root.empty()) return err;
  StoreLock lock(root, false);
  std::string text;
  err = readFile(printerFolder(root, p) + (user ? "/user.devmode" : "/default.devmode"), text);
  if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return 0;
  if (err) return err;
  out.assign(text.begin(), text.end());
  return 0;
}

DWORD blobSave(const Printer& p, bool user, const std::vector<BYTE>& data) {
  DWORD err = 0;
  std::string root = storeRoot(&err);
  if (root.empty()) return err;
  StoreLock lock(root, true);
  std::string dir = printerFolder(root, p);
  std::string path = dir + (user ? "/user.devmode" : "/default.devmode");
  if (data.empty()) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fromErrno(errno);
    return 0;
  }
  if (p.store()) {
    struct stat st;
    if (::stat((dir + "/printer.ini").c_str(), &st) != 0) return ERROR_INVALID_PRINTER_NAME;
  } else if (!makeFolders(dir)) {
    return fromErrno(errno);
  }
  return writeFile(path, std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

DWORD storeJobs(const Printer& p, std::vector<Job>& out) {
  out.clear();
  DWORD err = 0;
  std::string root = storeRoot(&err);
  if (root.empty()) return err;
  StoreLock lock(root, false);
  std::string dir = root + "/" + p.key + "/jobs";
  DIR* d = ::opendir(dir.c_str());
  if (!d) return 0;
  std::vector<DWORD> ids;
  while (dirent* e = ::readdir(d)) {
    char* end = nullptr;
    unsigned long id = std::strtoul(e->d_name, &end, 10);
    if (id && end && std::strcmp(end, ".ini") == 0) ids.push_back(DWORD(id));
  }
  ::closedir(d);
  std::sort(ids.begin(), ids.end());
  for (DWORD id : ids) {
    std::string text;
    if (readFile(dir + "/" + std::to_string(id) + ".ini", text)) continue;
    Record r = parseRecord(text);
    Job j;
    j.id = id;
    j.document = u16(field(r, "Document"));
    j.user = u16(field(r, "User"));
    j.submittedMs = std::strtoll(field(r, "Submitted").c_str(), nullptr, 10);
    if (!field(r, "Spool").empty()) j.spoolFile = dir + "/" + field(r, "Spool");
    out.push_back(std::move(j));
  }
  return 0;
}

DWORD storeAddJob(const Printer& p, std::u16string_view document, const char* pdfPath, DWORD& id) {
  DWORD err = 0;
  std::string root = storeRoot(&err);
  if (root.empty()) return err;
  StoreLock lock(root, true);
  std::string dir = root + "/" + p.key;
  struct stat st;
  if (::stat((dir + "/printer.ini").c_str(), &st) != 0) return ERROR_INVALID_PRINTER_NAME;
  std::string jobs = dir + "/jobs";
  if (!makeFolders(jobs)) return fromErrno(errno);
  if ((err = nextCounter(root, "job-counter", id))) return err;
  std::string spool;
  if (pdfPath && *pdfPath) {
    std::string data;
    if ((err = readFile(pdfPath, data))) return err;
    spool = std::to_string(id) + ".pdf";
    if ((err = writeFile(jobs + "/" + spool, data))) return err;
  }
  struct timespec ts;
  ::clock_gettime(CLOCK_REALTIME, &ts);
  int64_t ms = int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
  const char* user = std::getenv("USER");
  // The record is written last: a job is listed only once its spool copy is complete.
  err = writeFile(jobs + "/" + std::to_string(id) + ".ini",
                  formatRecord({{"Document", u8(document)},
                                {"User", user ? user : ""},
                                {"Submitted", std::to_string(ms)},
                                {"Spool", spool}}));
  if (err && !spool.empty()) ::unlink((jobs + "/" + spool).c_str());
  return err;
}

DWORD storeRemoveJob(const Printer& p, DWORD id) {
  DWORD err = 0;
  std::string root = storeRoot(&err);
  if (root.empty()) return err;
  StoreLock lock(root, true);
  std::string base = root + "/" + p.key + "/jobs/" + std::to_string(id);
  if (::unlink((base + ".ini").c_str()) != 0) return errno == ENOENT ? ERROR_INVALID_PARAMETER : fromErrno(errno);
  ::unlink((base + ".pdf").c_str());
  return 0;
}

DWORD storeNextJobId(DWORD& id) {
  DWORD err = 0;
  std::string root = storeRoot(&err);
  if (root.empty()) return err;
  StoreLock lock(root, true);
  return nextCounter(root, "job-counter", id);
}

WORD mediaId(const std::string& media) {
  DWORD err = 0;
  std::string root = storeRoot(&err);
  if (root.empty() || media.empty()) return 0;
  auto lookup = [&](const std::string& text, WORD& highest) -> WORD {
    highest = DMPAPER_USER;
    size_t pos = 0;
    while (pos < text.size()) {
      size_t end = text.find('\n', pos);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(pos, end - pos);
      pos = end + 1;
      size_t sp = line.find(' ');
      if (sp == std::string::npos) continue;
      unsigned long id = std::strtoul(line.c_str(), nullptr, 10);
      if (id <= DMPAPER_USER || id > 0x7FFF) continue;
      if (id > highest) highest = WORD(id);
      if (line.compare(sp + 1, std::string::npos, media) == 0) return WORD(id);
    }
    return 0;
  };
  std::string text;
  WORD highest = 0;
  {
    StoreLock lock(root, false);
    readFile(root + "/media-ids", text);
    if (WORD id = lookup(text, highest)) return id;
  }
  StoreLock lock(root, true);
  readFile(root + "/media-ids", text);  // another process may have added it meanwhile
  if (WORD id = lookup(text, highest)) return id;
  if (highest >= 0x7FFF) return 0;
  WORD id = WORD(highest + 1);
  if (!text.empty() && text.back() != '\n') text += '\n';
  text += std::to_string(id) + " " + media + "\n";
  return writeFile(root + "/media-ids", text) ? 0 : id;
}

}  // namespace platform::print
