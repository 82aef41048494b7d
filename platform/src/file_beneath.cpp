// Files below a root folder, resolved relative to the root's descriptor and
// never outside it: the kernel's confined lookup first, a walk one name at a
// time where that is refused or cannot decide. See platform/beneath.h.
#include "file_internal.h"
#include "platform/beneath.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

using namespace platform::file;

namespace {

std::atomic<bool> g_forceWalk{false};
// Set once the kernel has said it has no confined lookup: the walk from then on.
std::atomic<bool> g_noOpenat2{false};

// The error for a way out of the root.
constexpr int kEscape = EXDEV;
// Links followed in one resolution before it gives up, as the kernel does.
constexpr int kMaxLinks = 40;

void setError(int err) {
  if (err == kEscape) {
    SetLastError(ERROR_ACCESS_DENIED);
  } else if (err == EINVAL) {
    SetLastError(ERROR_INVALID_NAME);
  } else {
    Platform_SetLastErrorFromErrno(err, nullptr, PLATFORM_EEXIST_FILE);
  }
}

int closeKeepErrno(int fd) {
  int e = errno;
  if (fd >= 0) ::close(fd);
  errno = e;
  return -1;
}

struct Root {
  int fd = -1;
  std::string posix;
  std::string real;  // the root's final path, made when an absolute link needs it
  ~Root() {
    if (fd >= 0) ::close(fd);
  }
  bool open(LPCWSTR root) {
    const char16_t* r = root && root[0] ? (const char16_t*)root : u"\\";
    if (!platform::toPosixPath(r, posix)) return false;
    fd = ::open(posix.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      setErrnoError(errno, posix);
      return false;
    }
    return true;
  }
  // The part of an absolute link target below the root; false when it lies
  // outside (or the root's final path cannot be had).
  bool below(const std::string& target, std::string& rest) {
    if (real.empty()) {
      char* p = ::realpath(posix.c_str(), nullptr);
      if (!p) return false;
      real = p;
      std::free(p);
    }
    if (real == "/") {
      rest = target.substr(1);
      return true;
    }
    if (target.compare(0, real.size(), real) != 0) return false;
    if (target.size() == real.size()) {
      rest.clear();
      return true;
    }
    if (target[real.size()] != '/') return false;
    rest = target.substr(real.size() + 1);
    return true;
  }
};

// The names of a path below the root; false (EINVAL) for "." or ".." names.
bool splitNames(const char* path, std::vector<std::string>& names) {
  const char* p = path ? path : "";
  while (*p) {
    while (*p == '/') ++p;
    const char* e = p;
    while (*e && *e != '/') ++e;
    if (e > p) {
      std::string n(p, (size_t)(e - p));
      if (n == "." || n == "..") {
        errno = EINVAL;
        return false;
      }
      names.push_back(std::move(n));
    }
    p = e;
  }
  return true;
}

std::string joinNames(const std::vector<std::string>& names, size_t count) {
  std::string r;
  for (size_t i = 0; i < count; ++i) {
    if (i) r += '/';
    r += names[i];
  }
  return r.empty() ? std::string(".") : r;
}

// The kernel's confined lookup: -1 with errno, ENOSYS when there is none.
int openBeneath(int dirfd, const std::string& path, int flags) {
  if (g_forceWalk.load(std::memory_order_relaxed) || g_noOpenat2.load(std::memory_order_relaxed)) {
    errno = ENOSYS;
    return -1;
  }
  struct open_how how;
  std::memset(&how, 0, sizeof how);
  how.flags = (uint64_t)(flags | O_CLOEXEC);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  int fd;
  do {
    fd = (int)::syscall(SYS_openat2, dirfd, path.c_str(), &how, sizeof how);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0 && errno == ENOSYS) g_noOpenat2.store(true, std::memory_order_relaxed);
  return fd;
}

// Whether a failed confined lookup should be tried again by the walk: no
// confined lookup at all, one filtered out, or one that met an absolute link
// or a magic one (the walk decides those by itself).
bool walkInstead(int err) { return err == ENOSYS || err == EPERM || err == EXDEV || err == ELOOP; }

// What a resolution gives back at its end.
enum class Last { Follow, Name, NameFollow };

bool readLink(int dirfd, const char* name, std::string& target) {
  char buf[4096];
  ssize_t n = ::readlinkat(dirfd, name, buf, sizeof buf);
  if (n < 0) return false;
  if ((size_t)n >= sizeof buf) {
    errno = ENAMETOOLONG;
    return false;
  }
  target.assign(buf, (size_t)n);
  return true;
}

// The walk one name at a time. It never asks the kernel to resolve more than
// one name, never with a link followed, and keeps its own stack of the folders
// it went through, so ".." can never climb above the root's descriptor.
// Follow: a descriptor opened with `flags` on what the path names. Name modes:
// the folder's descriptor (O_PATH), with the last name in `lastName`.
class Walk {
 public:
  explicit Walk(Root& root) : root_(root) {}
  ~Walk() {
    for (int fd : stack_) ::close(fd);
  }
  int run(const std::vector<std::string>& names, Last mode, int flags, std::string* lastName) {
    std::deque<std::string> todo(names.begin(), names.end());
    int links = 0;
    while (!todo.empty()) {
      std::string n = std::move(todo.front());
      todo.pop_front();
      if (n.empty() || n == ".") continue;
      if (n == "..") {
        if (stack_.empty()) return fail(kEscape);
        ::close(stack_.back());
        stack_.pop_back();
        continue;
      }
      bool last = todo.empty();
      if (last && mode == Last::Name) {
        *lastName = n;
        return takeTop();
      }
      bool openFinal = last && mode == Last::Follow;
      int fd = ::openat(top(), n.c_str(), (openFinal ? flags : O_PATH) | O_NOFOLLOW | O_CLOEXEC);
      std::string target;
      bool isLink = false;
      if (fd < 0) {
        int e = errno;
        if (last && mode == Last::NameFollow && e == ENOENT) {
          *lastName = n;
          return takeTop();
        }
        // Opened for real, a link refuses O_NOFOLLOW: read it instead.
        if (!(openFinal && (e == ELOOP || e == ENOTDIR || e == ENXIO) && readLink(top(), n.c_str(), target)))
          return fail(e);
        isLink = true;
      } else {
        struct stat st;
        if (::fstat(fd, &st) != 0) return fail(errno, fd);
        if (S_ISLNK(st.st_mode)) {
          if (!readLink(fd, "", target)) return fail(errno, fd);
          ::close(fd);
          isLink = true;
        } else if (last) {
          if (mode == Last::NameFollow) {
            ::close(fd);
            *lastName = n;
            return takeTop();
          }
          return fd;
        } else if (!S_ISDIR(st.st_mode)) {
          return fail(ENOTDIR, fd);
        } else {
          stack_.push_back(fd);
          continue;
        }
      }
      if (isLink) {
        if (++links > kMaxLinks) return fail(ELOOP);
        if (target.empty()) return fail(ENOENT);
        if (target[0] == '/') {
          std::string rest;
          if (!root_.below(target, rest)) return fail(kEscape);
          for (int f : stack_) ::close(f);
          stack_.clear();
          target = rest;
        }
        // The target's names come before what was still to go.
        std::vector<std::string> parts;
        size_t at = 0;
        while (at <= target.size()) {
          size_t slash = target.find('/', at);
          if (slash == std::string::npos) slash = target.size();
          if (slash > at) parts.push_back(target.substr(at, slash - at));
          at = slash + 1;
        }
        todo.insert(todo.begin(), parts.begin(), parts.end());
      }
    }
    // Nothing left: the path ended on a folder (the root, or one reached by
    // ".."), which has no name in a folder of its own here.
    if (mode != Last::Follow) return fail(kEscape);
    int fd = ::openat(top(), ".", flags | O_CLOEXEC);
    return fd < 0 ? fail(errno) : fd;
  }

 private:
  int top() const { return stack_.empty() ? root_.fd : stack_.back(); }
  int takeTop() {
    if (stack_.empty()) {
      int fd = ::fcntl(root_.fd, F_DUPFD_CLOEXEC, 0);
      return fd < 0 ? fail(errno) : fd;
    }
    int fd = stack_.back();
    stack_.pop_back();
    return fd;
  }
  int fail(int err, int fd = -1) {
    if (fd >= 0) ::close(fd);
    errno = err;
    return -1;
  }
  Root& root_;
  std::vector<int> stack_;
};

// What the path names, opened with `flags`, links followed inside the root.
int resolveFollow(Root& root, const char* path, int flags) {
  std::vector<std::string> names;
  if (!splitNames(path, names)) return -1;
  int fd = openBeneath(root.fd, joinNames(names, names.size()), flags);
  if (fd >= 0 || !walkInstead(errno)) return fd;
  return Walk(root).run(names, Last::Follow, flags, nullptr);
}

// The folder of the path's last name (O_PATH) and that name.
int resolveName(Root& root, const char* path, bool followLast, std::string& name) {
  std::vector<std::string> names;
  if (!splitNames(path, names)) return -1;
  if (names.empty()) {
    errno = kEscape;  // the root is nobody's name
    return -1;
  }
  int fd = openBeneath(root.fd, joinNames(names, names.size() - 1), O_PATH | O_DIRECTORY);
  if (fd >= 0) {
    struct stat st;
    // A last name that is a link and is to be followed goes to the walk.
    if (!followLast || ::fstatat(fd, names.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode)) {
      name = names.back();
      return fd;
    }
    ::close(fd);
  } else if (!walkInstead(errno)) {
    return -1;
  }
  return Walk(root).run(names, followLast ? Last::NameFollow : Last::Name, 0, &name);
}

void fillData(const struct statx& sx, const char* name, WIN32_FILE_ATTRIBUTE_DATA* data) {
  DWORD a = 0;
  bool link = S_ISLNK(sx.stx_mode);
  bool folder = S_ISDIR(sx.stx_mode);
  if (link) a |= FILE_ATTRIBUTE_REPARSE_POINT;
  if (folder) a |= FILE_ATTRIBUTE_DIRECTORY;
  if (!link && !folder && !(sx.stx_mode & S_IWUSR)) a |= FILE_ATTRIBUTE_READONLY;
  if (name && name[0] == '.' && std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0)
    a |= FILE_ATTRIBUTE_HIDDEN;
  data->dwFileAttributes = a ? a : FILE_ATTRIBUTE_NORMAL;
  const auto& birth = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime : sx.stx_mtime;
  data->ftCreationTime = toFileTime(birth.tv_sec, birth.tv_nsec);
  data->ftLastAccessTime = toFileTime(sx.stx_atime.tv_sec, sx.stx_atime.tv_nsec);
  data->ftLastWriteTime = toFileTime(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec);
  uint64_t size = link || folder ? 0 : sx.stx_size;
  data->nFileSizeHigh = (DWORD)(size >> 32);
  data->nFileSizeLow = (DWORD)size;
}

bool statAt(int dirfd, const char* name, int flags, WIN32_FILE_ATTRIBUTE_DATA* data, const char* shownName) {
  struct statx sx;
  if (::statx(dirfd, name, flags, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) return false;
  fillData(sx, shownName, data);
  return true;
}

HANDLE fileHandle(int fd, bool read, bool write) {
  auto* f = new FileObject();
  f->fd = fd;
  f->canRead = read;
  f->canWrite = write;
  return f;
}

bool held(const BENEATH_NAME* n) {
  if (n && n->folder >= 0 && n->name[0]) return true;
  SetLastError(ERROR_INVALID_PARAMETER);
  return false;
}

BOOL failWith(int err) {
  setError(err);
  return FALSE;
}

}  // namespace

extern "C" {

BOOL Beneath_GetAttributes(LPCWSTR root, const char* path, WIN32_FILE_ATTRIBUTE_DATA* data) {
  Root r;
  if (!r.open(root)) return FALSE;
  int fd = resolveFollow(r, path, O_PATH);
  if (fd < 0) return failWith(errno);
  bool ok = statAt(fd, "", AT_EMPTY_PATH, data, nullptr);
  int e = errno;
  ::close(fd);
  return ok ? TRUE : failWith(e);
}

HANDLE Beneath_OpenRead(LPCWSTR root, const char* path) {
  Root r;
  if (!r.open(root)) return INVALID_HANDLE_VALUE;
  // Without waiting: a pipe planted in the root must not hold the session.
  int fd = resolveFollow(r, path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    failWith(errno == EISDIR ? ENOENT : errno);
    return INVALID_HANDLE_VALUE;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  SetLastError(ERROR_SUCCESS);
  return fileHandle(fd, true, false);
}

BOOL Beneath_OpenName(LPCWSTR root, const char* path, BOOL followLast, BENEATH_NAME* out) {
  out->folder = -1;
  out->name[0] = 0;
  Root r;
  if (!r.open(root)) return FALSE;
  std::string name;
  int fd = resolveName(r, path, followLast != 0, name);
  if (fd < 0) return failWith(errno);
  if (name.size() >= sizeof out->name) {
    ::close(fd);
    return failWith(ENAMETOOLONG);
  }
  out->folder = fd;
  std::memcpy(out->name, name.c_str(), name.size() + 1);
  return TRUE;
}

void Beneath_Release(BENEATH_NAME* n) {
  if (!n) return;
  if (n->folder >= 0) ::close(n->folder);
  n->folder = -1;
  n->name[0] = 0;
}

BOOL Beneath_NameAttributes(const BENEATH_NAME* n, WIN32_FILE_ATTRIBUTE_DATA* data) {
  if (!held(n)) return FALSE;
  return statAt(n->folder, n->name, AT_SYMLINK_NOFOLLOW, data, n->name) ? TRUE : failWith(errno);
}

BOOL Beneath_MakeFolder(const BENEATH_NAME* n) {
  if (!held(n)) return FALSE;
  if (::mkdirat(n->folder, n->name, 0777) == 0) return TRUE;
  Platform_SetLastErrorFromErrno(errno, nullptr, PLATFORM_EEXIST_OTHER);
  return FALSE;
}

BOOL Beneath_RemoveFolder(const BENEATH_NAME* n) {
  if (!held(n)) return FALSE;
  if (::unlinkat(n->folder, n->name, AT_REMOVEDIR) == 0) return TRUE;
  if (errno == ENOTDIR) {
    SetLastError(ERROR_DIRECTORY);
    return FALSE;
  }
  return failWith(errno);
}

BOOL Beneath_RemoveFile(const BENEATH_NAME* n) {
  if (!held(n)) return FALSE;
  if (::unlinkat(n->folder, n->name, 0) == 0) return TRUE;
  return failWith(errno == EISDIR ? EACCES : errno);
}

BOOL Beneath_Move(const BENEATH_NAME* from, const BENEATH_NAME* to) {
  if (!held(from) || !held(to)) return FALSE;
  if (::renameat2(from->folder, from->name, to->folder, to->name, RENAME_NOREPLACE) == 0) return TRUE;
  Platform_SetLastErrorFromErrno(errno, nullptr, PLATFORM_EEXIST_OTHER);
  return FALSE;
}

HANDLE Beneath_CreateTemporary(const BENEATH_NAME* target, BENEATH_NAME* temporary) {
  temporary->folder = -1;
  temporary->name[0] = 0;
  if (!held(target)) return INVALID_HANDLE_VALUE;
  std::string name;
  int fd = platform::createTemporaryAt(target->folder, ".upload-", ".part", O_RDWR, 0666, name);
  if (fd < 0) {
    failWith(errno);
    return INVALID_HANDLE_VALUE;
  }
  // The file that is replaced keeps its permissions.
  struct stat st;
  if (::fstatat(target->folder, target->name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
    ::fchmod(fd, st.st_mode & 07777);
  temporary->folder = ::fcntl(target->folder, F_DUPFD_CLOEXEC, 0);
  if (temporary->folder < 0) {
    int e = errno;
    ::unlinkat(target->folder, name.c_str(), 0);
    ::close(fd);
    failWith(e);
    return INVALID_HANDLE_VALUE;
  }
  std::snprintf(temporary->name, sizeof temporary->name, "%s", name.c_str());
  SetLastError(ERROR_SUCCESS);
  return fileHandle(fd, false, true);
}

BOOL Beneath_Replace(const BENEATH_NAME* temporary, const BENEATH_NAME* target) {
  if (!held(temporary) || !held(target)) return FALSE;
  if (::renameat(temporary->folder, temporary->name, target->folder, target->name) == 0) return TRUE;
  return failWith(errno == EISDIR || errno == ENOTEMPTY ? EACCES : errno);
}

BOOL Beneath_SyncFolder(const BENEATH_NAME* n) {
  if (!n || n->folder < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  DWORD error = 0;
  if (faultHit(PLATFORM_FOP_FLUSH, std::string(), error)) {
    SetLastError(error);
    return FALSE;
  }
  // The held descriptor is a path-only one, which cannot be synced: the same
  // folder is opened for reading through it.
  int fd = ::openat(n->folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return failWith(errno);
  // A file system that cannot sync a folder (EINVAL) keeps no more than it has.
  int e = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  if (e != 0 && e != EINVAL && e != EROFS) return failWith(e);
  return TRUE;
}

BOOL Beneath_ListFolder(LPCWSTR root, const char* path, BeneathEntryProc proc, void* user) {
  Root r;
  if (!r.open(root)) return FALSE;
  int fd = resolveFollow(r, path, O_RDONLY | O_DIRECTORY);
  if (fd < 0) return failWith(errno);
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    closeKeepErrno(fd);
    return failWith(errno);
  }
  WIN32_FILE_ATTRIBUTE_DATA data;
  errno = 0;
  while (struct dirent* e = ::readdir(dir)) {
    const char* n = e->d_name;
    if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
    // An entry removed since the folder was read is passed over.
    if (!statAt(fd, n, AT_SYMLINK_NOFOLLOW | AT_STATX_DONT_SYNC, &data, n)) continue;
    if (!proc(n, std::strlen(n), &data, user)) break;
    errno = 0;
  }
  ::closedir(dir);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

void Beneath_ForceWalk(BOOL walk) { g_forceWalk.store(walk != 0); }

}  // extern "C"
