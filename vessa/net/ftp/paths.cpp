// Virtual paths of an FTP session and the commands that act on one path (CWD,
// MKD, RMD, DELE, RNFR, RNTO, SIZE, MDTM), with the default procedures that map
// a virtual path below the session's root directory and act on the local file
// system.
//
// Confinement: a virtual path never goes above "/" (every "." and ".." is
// resolved, the last segment of a file path included), and the local path of
// every default procedure must lie under the root after symbolic links are
// followed; anything else is refused before the file system is touched.
//
// Where this differs from the documented commands: RMD, DELE, RNFR and RNTO
// of a path that resolves to the root itself ("/", ".", "sub/..") fail with
// the command's failure reply before any procedure runs. Removing or renaming
// the root would leave every later command of every session without a folder.
#include "vessa/core/dir.h"
#include "vessa/core/error.h"
#include "vessa/core/error_internal.h"
#include "vessa/core/fileinfo.h"
#include "vessa/core/path.h"
#include "vessa/core/unistr.h"
#include "vessa/core/utf8str.h"
#include "vessa/net/ftp/server_internal.h"

#include "platform/errors.h"
#include "platform/file.h"

#include <string>
#include <vector>

namespace {

struct Segment {
  const char* text;
  int32_t length;
};

bool isDots(const Segment& s, int n) {
  if (s.length != n) return false;
  for (int i = 0; i < n; ++i)
    if (s.text[i] != '.') return false;
  return true;
}

// Resolves `text` (the argument joined to the current directory) into a
// virtual path. Directories lose a trailing "/"; a file keeps the one the
// client gave. False when it would go above the root.
bool resolve(const char* text, int32_t length, bool directory, UTF8STR_** out) {
  std::string t(text, (size_t)length);
  for (char& ch : t)
    if (ch == '\\') ch = '/';
  if (t.empty() || t[0] != '/') t.insert(t.begin(), '/');
  if (directory && t.back() != '/') t += '/';

  std::vector<Segment> kept;
  size_t pos = 1;
  for (;;) {
    size_t slash = t.find('/', pos);
    bool last = slash == std::string::npos;
    Segment seg{t.data() + pos, (int32_t)((last ? t.size() : slash) - pos)};
    if (isDots(seg, 2)) {
      if (kept.empty()) return false;
      kept.pop_back();
    } else if (seg.length > 0 && !isDots(seg, 1)) {
      kept.push_back(seg);
      if (last && !directory) {
        // The file name: nothing follows it.
        std::string r;
        for (const Segment& k : kept) r.append("/").append(k.text, (size_t)k.length);
        Utf8Str_AssignUtf8(out, r.data(), (int32_t)r.size());
        return true;
      }
    }
    if (last) break;
    pos = slash + 1;
  }
  std::string r;
  for (const Segment& k : kept) r.append("/").append(k.text, (size_t)k.length);
  // A file path that ended in "/" (or in a dot segment) keeps a trailing "/";
  // a directory path has none, unless it is the root.
  if (r.empty() || !directory) r += '/';
  Utf8Str_AssignUtf8(out, r.data(), (int32_t)r.size());
  return true;
}

std::u16string fullPath(const std::u16string& p) {
  UNISTR_* full = nullptr;
  Path_GetFullPath(p.c_str(), (int32_t)p.size(), &full);
  std::u16string r(UniStr_CStr(&full), (size_t)UniStr_Length(&full));
  UniStr_Release(&full);
  return r;
}

bool finalPath(const std::u16string& p, std::u16string& out) {
  DWORD need = Platform_FinalPath((LPCWSTR)p.c_str(), nullptr, 0);
  if (need == 0) return false;
  std::u16string buf(need, u'\0');
  DWORD n = Platform_FinalPath((LPCWSTR)p.c_str(), (LPWSTR)buf.data(), need);
  if (n == 0 || n >= need) return false;
  buf.resize(n);
  out = buf;
  return true;
}

bool under(const std::u16string& path, const std::u16string& root) {
  if (path.compare(0, root.size(), root) != 0) return false;
  if (path.size() == root.size()) return true;
  return (!root.empty() && root.back() == u'\\') || path[root.size()] == u'\\';
}

std::u16string toWide(const char* text, int32_t length) {
  UNISTR_* w = nullptr;
  UniStr_AssignUtf8(&w, text, length);
  std::u16string r(UniStr_CStr(&w), (size_t)UniStr_Length(&w));
  UniStr_Release(&w);
  for (char16_t& ch : r)
    if (ch == u'/') ch = u'\\';
  return r;
}

void messageFromError(UTF8STR_** message) { Utf8Str_AssignWide(message, Err_GetMessage(), -1); }

void setMessage(UTF8STR_** message, const char* text) { Utf8Str_AssignUtf8(message, text, -1); }

// The common road of the one-path commands: resolve, find the procedure, call
// it, and answer its failure; `done` answers its success.
bool isRoot(UTF8STR_* const* path) { return Utf8Str_EqualsText(path, "/", 1) != 0; }

// The root itself is never removed, deleted or renamed (nor renamed over):
// `notRoot` refuses a path that resolves to it before any procedure runs.
template <typename Call, typename Done>
int32_t onePath(FTPSERVER_* server, TCPCLIENT_* c, FTPSESSION_* s, bool directory, int slot, Call call, Done done,
                bool notRoot = false) {
  UTF8STR_* path = nullptr;
  UTF8STR_* message = nullptr;
  bool ok = directory ? FtpServer_ResolveDir(s, &s->commandArgument, &path)
                      : FtpServer_ResolveFile(s, &s->commandArgument, &path);
  if (ok && notRoot && isRoot(&path)) ok = false;
  int32_t r;
  if (!ok || !server->procs[slot]) {
    r = FtpServer_ReplyError(c, s, nullptr);
  } else if (!call(server->procs[slot], &path, &message)) {
    r = FtpServer_ReplyError(c, s, &message);
  } else {
    r = done(&path);
  }
  Utf8Str_Release(&path);
  Utf8Str_Release(&message);
  return r;
}

int32_t replyDone(TCPCLIENT_* c, FTPSESSION_* s) {
  return FtpServer_ReplyFormat(c, s, "250 %s command successful.\r\n", Utf8Str_CStr(&s->commandWord));
}

template <int Slot>
int32_t simplePathCommand(FTPSERVER_* server, TCPCLIENT_* c, FTPSESSION_* s, bool directory, bool notRoot) {
  return onePath(
      server, c, s, directory, Slot,
      [&](void* proc, UTF8STR_** path, UTF8STR_** message) {
        return ((FtpServerPathProc)proc)(server, c, s, path, message) != 0;
      },
      [&](UTF8STR_**) { return replyDone(c, s); }, notRoot);
}

// Local paths of a default procedure; false (message left empty) when outside
// the root.
struct Local {
  UNISTR_* path = nullptr;
  ~Local() { UniStr_Release(&path); }
  bool map(FTPSESSION_* s, UTF8STR_* const* v) { return FtpServer_LocalPath(s, v, &path) != 0; }
  const char16_t* c() const { return UniStr_CStr(&path); }
};

// The attributes of the entry a path names; false, with "File not found." when
// it is not there (nothing said when the path is outside the root). The entry
// itself, never a pattern: a name with "*" or "?" names only itself.
bool entryAttributes(FTPSESSION_* s, UTF8STR_** path, WIN32_FILE_ATTRIBUTE_DATA* data, UTF8STR_** message) {
  Local l;
  if (!l.map(s, path)) return false;
  if (!GetFileAttributesExW((LPCWSTR)l.c(), GetFileExInfoStandard, data)) {
    setMessage(message, "File not found.");
    return false;
  }
  return true;
}

}  // namespace

extern "C" {

int32_t FtpServer_ResolveDir(FTPSESSION_* s, UTF8STR_* const* argument, UTF8STR_** out) {
  std::string t;
  int32_t n = Utf8Str_Length(argument);
  const char* a = Utf8Str_CStr(argument);
  if (n == 0) {
    t.assign(Utf8Str_CStr(&s->currentDirectory), (size_t)Utf8Str_Length(&s->currentDirectory));
  } else if (a[0] == '/') {
    t.assign(a, (size_t)n);
  } else {
    t.assign(Utf8Str_CStr(&s->currentDirectory), (size_t)Utf8Str_Length(&s->currentDirectory));
    t.append("/").append(a, (size_t)n).append("/");
  }
  return resolve(t.data(), (int32_t)t.size(), true, out);
}

int32_t FtpServer_ResolveFile(FTPSESSION_* s, UTF8STR_* const* argument, UTF8STR_** out) {
  std::string t;
  int32_t n = Utf8Str_Length(argument);
  const char* a = Utf8Str_CStr(argument);
  if (n > 0 && a[0] == '/') {
    t.assign(a, (size_t)n);
  } else {
    t.assign(Utf8Str_CStr(&s->currentDirectory), (size_t)Utf8Str_Length(&s->currentDirectory));
    t.append("/").append(a, (size_t)n);
  }
  return resolve(t.data(), (int32_t)t.size(), false, out);
}

int32_t FtpServer_LocalPath(FTPSESSION_* s, UTF8STR_* const* path, UNISTR_** out) {
  int32_t code = Err_GetCode();
  // The root's own full form first, so that a root given as a plain POSIX path
  // and one given with a drive letter join the same way.
  std::u16string root = toWide(Utf8Str_CStr(&s->rootDirectory), Utf8Str_Length(&s->rootDirectory));
  std::u16string rootFull = fullPath(root.empty() ? u"\\" : root);
  std::u16string local;
  if (!rootFull.empty()) {
    std::u16string joined = rootFull;
    if (joined.back() == u'\\') joined.pop_back();
    local = fullPath(joined + toWide(Utf8Str_CStr(path), Utf8Str_Length(path)));
  }
  std::u16string rootFinal, localFinal;
  bool inside = !local.empty() && under(local, rootFull) && finalPath(rootFull, rootFinal) &&
                finalPath(local, localFinal) && under(localFinal, rootFinal);
  // Working the path out records nothing the client should hear about.
  if (code == 0) vessa::err::clear();
  if (!inside) return 0;
  UniStr_AssignWide(out, local.c_str(), (int32_t)local.size());
  return 1;
}

int32_t FtpServer_CmdCwd(FTPSERVER_* server, TCPCLIENT_* c, FTPSESSION_* s) {
  return onePath(
      server, c, s, true, FTPSERVER_PROC_CHANGE_DIR,
      [&](void* proc, UTF8STR_** path, UTF8STR_** message) {
        return ((FtpServerPathProc)proc)(server, c, s, path, message) != 0;
      },
      [&](UTF8STR_** path) {
        Utf8Str_Assign(&s->currentDirectory, path);
        return replyDone(c, s);
      });
}

int32_t FtpServer_CmdMkd(FTPSERVER_* server, TCPCLIENT_* c, FTPSESSION_* s) {
  return simplePathCommand<FTPSERVER_PROC_MAKE_DIR>(server, c, s, true, false);
}

int32_t FtpServer_CmdRmd(FTPSERVER_* server, TCPCLIENT_* c, FTPSESSION_* s) {
  return simplePathCommand<FTPSERVER_PROC_REMOVE_DIR>(server, c, s, true, true);
}

int32_t FtpServer_CmdDele(FTPSERVER_* server, TCPCLIENT_* c, FTPSESSION_* s) {
  return simplePathCommand<FTPSERVER_PROC_DELETE_FILE>(server, c, s, false, true);
}

int32_t FtpServer_CmdSize(FTPSERVER_* server, TCPCLIENT_* c, FTPSESSION_* s) {
  uint64_t size = 0;
  return onePath(
      server, c, s, false, FTPSERVER_PROC_FILE_SIZE,
      [&](void* proc, UTF8STR_** path, UTF8STR_** message) {
        return ((FtpServerFileSizeProc)proc)(server, c, s, path, &size, message) != 0;
      },
      [&](UTF8STR_**) { return FtpServer_ReplyFormat(c, s, "213 %llu\r\n", (unsigned long long)size); });
}

int32_t FtpServer_CmdMdtm(FTPSERVER_* server, TCPCLIENT_* c, FTPSESSION_* s) {
  DATETIME_ t = 0;
  return onePath(
      server, c, s, false, FTPSERVER_PROC_FILE_TIME,
      [&](void* proc, UTF8STR_** path, UTF8STR_** message) {
        return ((FtpServerFileTimeProc)proc)(server, c, s, path, &t, message) != 0;
      },
      [&](UTF8STR_**) {
        return FtpServer_ReplyFormat(c, s, "213 %04d%02d%02d%02d%02d%02d\r\n", (int)DateTime_Year(t),
                                     (int)DateTime_Month(t), (int)DateTime_Day(t), (int)DateTime_Hour(t),
                                     (int)((t >> 40) & 0xFF), (int)((t >> 48) & 0x3F));
      });
}

int32_t FtpServer_CmdRnfr(FTPSERVER_*, TCPCLIENT_* c, FTPSESSION_* s) {
  UTF8STR_* source = nullptr;
  bool ok = FtpServer_ResolveFile(s, &s->commandArgument, &source) && !isRoot(&source);
  if (ok) Utf8Str_Assign(&s->renameSource, &source);
  Utf8Str_Release(&source);
  if (!ok) return FtpServer_ReplyError(c, s, nullptr);
  return FtpServer_ReplyFixed(c, "350 Ready for destination name.\r\n");
}

int32_t FtpServer_CmdRnto(FTPSERVER_* server, TCPCLIENT_* c, FTPSESSION_* s) {
  if (Utf8Str_Length(&s->renameSource) == 0) {
    UTF8STR_* m = nullptr;
    setMessage(&m, "File not found.");
    int32_t r = FtpServer_ReplyError(c, s, &m);
    Utf8Str_Release(&m);
    return r;
  }
  return onePath(
      server, c, s, false, FTPSERVER_PROC_RENAME,
      [&](void* proc, UTF8STR_** target, UTF8STR_** message) {
        return ((FtpServerRenameProc)proc)(server, c, s, &s->renameSource, target, message) != 0;
      },
      [&](UTF8STR_**) { return replyDone(c, s); }, true);
}

int32_t FtpServer_DefChangeDir(FTPSERVER_*, TCPCLIENT_*, FTPSESSION_* s, UTF8STR_** path, UTF8STR_** message) {
  Local l;
  if (!l.map(s, path)) return 0;
  if (Dir_ExistsUniStr(&l.path)) return 1;
  setMessage(message, "Directory not exists.");
  return 0;
}

int32_t FtpServer_DefMakeDir(FTPSERVER_*, TCPCLIENT_*, FTPSESSION_* s, UTF8STR_** path, UTF8STR_** message) {
  Local l;
  if (!l.map(s, path)) return 0;
  if (Dir_ExistsUniStr(&l.path)) {
    setMessage(message, "Directory already exists.");
    return 0;
  }
  if (Dir_CreateUniStr(&l.path, 0)) return 1;
  messageFromError(message);
  return 0;
}

int32_t FtpServer_DefRemoveDir(FTPSERVER_*, TCPCLIENT_*, FTPSESSION_* s, UTF8STR_** path, UTF8STR_** message) {
  Local l;
  if (!l.map(s, path)) return 0;
  if (!Dir_ExistsUniStr(&l.path)) {
    setMessage(message, "Directory not exists.");
    return 0;
  }
  if (Dir_RemoveUniStr(&l.path)) return 1;
  messageFromError(message);
  return 0;
}

int32_t FtpServer_DefDeleteFile(FTPSERVER_*, TCPCLIENT_*, FTPSESSION_* s, UTF8STR_** path, UTF8STR_** message) {
  Local l;
  if (!l.map(s, path)) return 0;
  if (!File_Exists(l.c())) {
    setMessage(message, "File not found.");
    return 0;
  }
  if (File_Delete(l.c())) return 1;
  messageFromError(message);
  return 0;
}

int32_t FtpServer_DefRename(FTPSERVER_*, TCPCLIENT_*, FTPSESSION_* s, UTF8STR_** source, UTF8STR_** target,
                            UTF8STR_** message) {
  Local from, to;
  if (!from.map(s, source) || !to.map(s, target)) return 0;
  if (File_Exists(from.c())) {
    if (MoveFileW((LPCWSTR)from.c(), (LPCWSTR)to.c())) {
      vessa::err::clear();
      return 1;
    }
    Err_SetFromLastError();
    messageFromError(message);
    return 0;
  }
  if (Dir_ExistsUniStr(&from.path)) {
    if (Dir_MoveUniStr(&from.path, &to.path)) return 1;
    messageFromError(message);
    return 0;
  }
  setMessage(message, "File not found.");
  return 0;
}

int32_t FtpServer_DefFileTime(FTPSERVER_*, TCPCLIENT_*, FTPSESSION_* s, UTF8STR_** path, DATETIME_* time,
                              UTF8STR_** message) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!entryAttributes(s, path, &data, message)) return 0;
  *time = DateTime_FromFileTime((const FILETIME_*)&data.ftLastWriteTime, 1);
  return 1;
}

int32_t FtpServer_DefFileSize(FTPSERVER_*, TCPCLIENT_*, FTPSESSION_* s, UTF8STR_** path, uint64_t* size,
                              UTF8STR_** message) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!entryAttributes(s, path, &data, message)) return 0;
  bool folder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  *size = folder ? 0 : ((uint64_t)data.nFileSizeHigh << 32 | data.nFileSizeLow);
  return 1;
}

}  // extern "C"
