// Virtual paths of an FTP session and the commands that act on one path (CWD,
// MKD, RMD, DELE, RNFR, RNTO, SIZE, MDTM), with the default procedures that map
// a virtual path below the session's root directory and act on the local file
// system.
//
// Confinement: a virtual path never goes above "/" (every "." and ".." is
// resolved, the last segment of a file path included). The default procedures
// then never build a local path and open it again by name: each operation
// opens the session's root and resolves the virtual path relative to that
// descriptor without leaving it (platform/beneath.h), and acts on what it
// opened (the file, or the folder and the last name in it). A second session
// that renames folders and plants links at the same moment cannot steer an
// operation outside the root; links that stay inside keep working.
//
// Where the default procedures differ from the documented ones, and why:
// - A path that leads out of the root is refused with the plain failure reply
//   (no message), as a path that would climb above "/" is.
// - DELE removes the name itself (a link inside the root goes, never what it
//   leads to), and only when it names a file (or a link to a file inside).
// - RMD removes a folder, never a link to one.
// - MDTM and SIZE report what the name leads to, links followed inside.
// - SIZE of a folder is refused with "File not found." (RFC 3659: SIZE is for
//   files), as DELE and RETR of a folder are.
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

#include "platform/beneath.h"
#include "platform/errors.h"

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

}  // namespace

// The session's root for the root-relative operations, and how their
// failures are told to the client.
FtpBelow::FtpBelow(FTPSESSION_* s) {
  UNISTR_* w = nullptr;
  UniStr_AssignUtf8(&w, Utf8Str_CStr(&s->rootDirectory), Utf8Str_Length(&s->rootDirectory));
  root_.assign(UniStr_CStr(&w), (size_t)UniStr_Length(&w));
  UniStr_Release(&w);
  code_ = Err_GetCode();
}

FtpBelow::~FtpBelow() {
  // Working a path out records nothing the client should hear about.
  if (code_ == 0 && !keep_) vessa::err::clear();
}

bool FtpBelow::outside() const { return GetLastError() == ERROR_ACCESS_DENIED; }

bool FtpBelow::missing() const {
  DWORD e = GetLastError();
  return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND || e == ERROR_DIRECTORY;
}

int32_t FtpBelow::failed(UTF8STR_** message, const char* notFound) {
  // A way out of the root is refused without a word about what lies there.
  if (outside()) return 0;
  if (notFound && missing()) {
    setMessage(message, notFound);
    return 0;
  }
  return systemError(message);
}

int32_t FtpBelow::systemError(UTF8STR_** message) {
  Err_SetFromLastError();
  messageFromError(message);
  keep_ = true;
  return 0;
}

bool FtpBelow::isFile(UTF8STR_* const* path, const BENEATH_NAME* name, UTF8STR_** message) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!Beneath_NameAttributes(name, &data)) {
    setMessage(message, vessa::kMsgFileNotFound);
    return false;
  }
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
      !Beneath_GetAttributes(root(), Utf8Str_CStr(path), &data)) {
    failed(message, vessa::kMsgFileNotFound);
    return false;
  }
  if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    setMessage(message, vessa::kMsgFileNotFound);
    return false;
  }
  return true;
}

namespace {
using Below = FtpBelow;
struct Name {
  BENEATH_NAME rec{-1, {0}};
  ~Name() { Beneath_Release(&rec); }
};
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
    setMessage(&m, vessa::kMsgFileNotFound);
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
  Below b(s);
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (Beneath_GetAttributes(b.root(), Utf8Str_CStr(path), &data) && (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
    return 1;
  if (!b.outside()) setMessage(message, vessa::kMsgDirectoryNotExists);
  return 0;
}

int32_t FtpServer_DefMakeDir(FTPSERVER_*, TCPCLIENT_*, FTPSESSION_* s, UTF8STR_** path, UTF8STR_** message) {
  Below b(s);
  Name n;
  if (!Beneath_OpenName(b.root(), Utf8Str_CStr(path), FALSE, &n.rec)) return b.failed(message);
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (Beneath_NameAttributes(&n.rec, &data) && (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    setMessage(message, "Directory already exists.");
    return 0;
  }
  if (Beneath_MakeFolder(&n.rec)) return 1;
  return b.systemError(message);
}

int32_t FtpServer_DefRemoveDir(FTPSERVER_*, TCPCLIENT_*, FTPSESSION_* s, UTF8STR_** path, UTF8STR_** message) {
  Below b(s);
  Name n;
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!Beneath_OpenName(b.root(), Utf8Str_CStr(path), FALSE, &n.rec)) return b.failed(message, vessa::kMsgDirectoryNotExists);
  // The name itself must be a folder: a link to one is not removed through it.
  if (!Beneath_NameAttributes(&n.rec, &data) || (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
      !(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    setMessage(message, vessa::kMsgDirectoryNotExists);
    return 0;
  }
  if (Beneath_RemoveFolder(&n.rec)) return 1;
  return b.systemError(message);
}

int32_t FtpServer_DefDeleteFile(FTPSERVER_*, TCPCLIENT_*, FTPSESSION_* s, UTF8STR_** path, UTF8STR_** message) {
  Below b(s);
  Name n;
  if (!Beneath_OpenName(b.root(), Utf8Str_CStr(path), FALSE, &n.rec)) return b.failed(message, vessa::kMsgFileNotFound);
  // A file, or a link that leads to a file inside the root; the name itself
  // is what goes.
  if (!b.isFile(path, &n.rec, message)) return 0;
  if (Beneath_RemoveFile(&n.rec)) return 1;
  return b.systemError(message);
}

int32_t FtpServer_DefRename(FTPSERVER_*, TCPCLIENT_*, FTPSESSION_* s, UTF8STR_** source, UTF8STR_** target,
                            UTF8STR_** message) {
  Below b(s);
  Name from, to;
  if (!Beneath_OpenName(b.root(), Utf8Str_CStr(source), FALSE, &from.rec)) return b.failed(message, vessa::kMsgFileNotFound);
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!Beneath_NameAttributes(&from.rec, &data)) {
    setMessage(message, vessa::kMsgFileNotFound);
    return 0;
  }
  // A link is moved as itself, but only one that leads somewhere inside.
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
      !Beneath_GetAttributes(b.root(), Utf8Str_CStr(source), &data))
    return b.failed(message, vessa::kMsgFileNotFound);
  if (!Beneath_OpenName(b.root(), Utf8Str_CStr(target), FALSE, &to.rec)) return b.failed(message);
  if (Beneath_Move(&from.rec, &to.rec)) {
    vessa::err::clear();
    return 1;
  }
  return b.systemError(message);
}

int32_t FtpServer_DefFileTime(FTPSERVER_*, TCPCLIENT_*, FTPSESSION_* s, UTF8STR_** path, DATETIME_* time,
                              UTF8STR_** message) {
  Below b(s);
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!Beneath_GetAttributes(b.root(), Utf8Str_CStr(path), &data)) return b.failed(message, vessa::kMsgFileNotFound);
  *time = DateTime_FromFileTime((const FILETIME_*)&data.ftLastWriteTime, 1);
  return 1;
}

int32_t FtpServer_DefFileSize(FTPSERVER_*, TCPCLIENT_*, FTPSESSION_* s, UTF8STR_** path, uint64_t* size,
                              UTF8STR_** message) {
  Below b(s);
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!Beneath_GetAttributes(b.root(), Utf8Str_CStr(path), &data)) return b.failed(message, vessa::kMsgFileNotFound);
  // SIZE is for files (RFC 3659): a folder has no size a client could
  // compare a download with.
  if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    setMessage(message, vessa::kMsgFileNotFound);
    return 0;
  }
  *size = (uint64_t)data.nFileSizeHigh << 32 | data.nFileSizeLow;
  return 1;
}

}  // extern "C"
