// Operations on names: attributes, delete, copy, move, folders, temporary names.
#include "file_internal.h"

#include "platform/thread.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <new>

namespace platform::file {

namespace {

const char* lastPart(const std::string& posix) {
  size_t end = posix.size();
  while (end > 1 && posix[end - 1] == '/') --end;
  size_t slash = posix.rfind('/', end ? end - 1 : 0);
  return posix.c_str() + (slash == std::string::npos ? 0 : slash + 1);
}

bool faulted(DWORD op, const std::string& path) {
  DWORD error = 0;
  if (!faultHit(op, path, error)) return false;
  SetLastError(error);
  return true;
}

// Copies the bytes, the permission bits and the times of one regular file.
// The target is refused when it is the source itself (32, untouched), a folder
// (5) or, with `failIfExists`, any existing name (80). A target that this call
// made or emptied is removed again when the copy fails half-way.
bool copyPosix(const std::string& from, const std::string& to, bool failIfExists) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (in < 0) {
    setErrnoError(errno, from);
    return false;
  }
  struct stat src;
  if (::fstat(in, &src) != 0 || S_ISDIR(src.st_mode)) {
    ::close(in);
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  if (!shareAcquire(in, kShareRead, kShareRead | kShareWrite | kShareDelete)) {
    ::close(in);
    SetLastError(ERROR_SHARING_VIOLATION);
    return false;
  }
  struct stat dst;
  bool exists = ::stat(to.c_str(), &dst) == 0;
  if (exists && dst.st_dev == src.st_dev && dst.st_ino == src.st_ino) {
    ::close(in);
    SetLastError(ERROR_SHARING_VIOLATION);
    return false;
  }
  if (exists && S_ISDIR(dst.st_mode)) {
    ::close(in);
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  if (exists && failIfExists) {
    ::close(in);
    SetLastError(ERROR_FILE_EXISTS);
    return false;
  }
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | (failIfExists ? O_EXCL : 0),
                   src.st_mode & 0777);
  if (out < 0) {
    int e = errno;
    ::close(in);
    setErrnoError(e, to);
    return false;
  }
  int lockFd = ::open(to.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (lockFd >= 0 && !shareAcquire(lockFd, kShareWrite, 0)) {
    ::close(lockFd);
    ::close(out);
    ::close(in);
    SetLastError(ERROR_SHARING_VIOLATION);
    return false;
  }
  bool ok = ::ftruncate(out, 0) == 0;
  int err = ok ? 0 : errno;
  bool plain = false;
  // The plain copy's buffer lives on the heap: a thread-local one would make
  // the library's TLS too large for a process that loads it late, and a
  // thread's stack may be small.
  std::unique_ptr<char[]> buf;
  constexpr size_t kBufBytes = 1 << 16;
  while (ok) {
    ssize_t n = plain ? -1 : ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
    if (!plain && n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
      plain = true;
      continue;
    }
    if (plain) {
      if (!buf) buf.reset(new (std::nothrow) char[kBufBytes]);
      if (!buf) {
        ok = false;
        err = ENOMEM;
        break;
      }
      n = ::read(in, buf.get(), kBufBytes);
      for (ssize_t w = 0; n > 0 && w < n;) {
        ssize_t k = ::write(out, buf.get() + w, n - w);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) {
          if (k == 0) errno = ENOSPC;
          n = -1;
          break;
        }
        w += k;
      }
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ok = false;
      err = errno;
    }
    if (n <= 0) break;
  }
  if (ok) {
    ::fchmod(out, src.st_mode & 07777);
    struct timespec ts[2] = {src.st_atim, src.st_mtim};
    ::futimens(out, ts);
  }
  if (::close(out) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (lockFd >= 0) ::close(lockFd);
  ::close(in);
  if (!ok) {
    ::unlink(to.c_str());
    SetLastError(Platform_ErrnoToWin32(err, PLATFORM_EEXIST_FILE));
  }
  return ok;
}

}  // namespace

}  // namespace platform::file

using namespace platform::file;

extern "C" {

DWORD GetFileAttributesW(LPCWSTR path) {
  std::string posix;
  if (!resolve(path, posix)) return INVALID_FILE_ATTRIBUTES;
  if (faulted(PLATFORM_FOP_ATTR, posix)) return INVALID_FILE_ATTRIBUTES;
  Info info;
  if (!statEntry(AT_FDCWD, posix.c_str(), lastPart(posix), info)) {
    setErrnoError(errno, posix);
    return INVALID_FILE_ATTRIBUTES;
  }
  return info.attributes;
}

BOOL GetFileAttributesExW(LPCWSTR path, GET_FILEEX_INFO_LEVELS level, LPVOID out) {
  if (level != GetFileExInfoStandard || !out) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string posix;
  if (!resolve(path, posix)) return FALSE;
  if (faulted(PLATFORM_FOP_ATTR, posix)) return FALSE;
  Info info;
  if (!statEntry(AT_FDCWD, posix.c_str(), lastPart(posix), info)) {
    setErrnoError(errno, posix);
    return FALSE;
  }
  auto* d = static_cast<WIN32_FILE_ATTRIBUTE_DATA*>(out);
  d->dwFileAttributes = info.attributes;
  d->ftCreationTime = info.created;
  d->ftLastAccessTime = info.accessed;
  d->ftLastWriteTime = info.written;
  d->nFileSizeHigh = (DWORD)(info.size >> 32);
  d->nFileSizeLow = (DWORD)info.size;
  return TRUE;
}

BOOL SetFileAttributesW(LPCWSTR path, DWORD attributes) {
  std::string posix;
  if (!resolve(path, posix)) return FALSE;
  if (faulted(PLATFORM_FOP_ATTR, posix)) return FALSE;
  struct stat st;
  if (::stat(posix.c_str(), &st) != 0) {
    setErrnoError(errno, posix);
    return FALSE;
  }
  if (S_ISDIR(st.st_mode)) return TRUE;
  mode_t mode = st.st_mode & 07777;
  mode_t want = (attributes & FILE_ATTRIBUTE_READONLY) ? (mode & ~0222) : (mode | S_IWUSR);
  if (want != mode && ::chmod(posix.c_str(), want) != 0) {
    setErrnoError(errno, posix);
    return FALSE;
  }
  return TRUE;
}

BOOL DeleteFileW(LPCWSTR path) {
  std::string posix;
  if (!resolve(path, posix)) return FALSE;
  if (faulted(PLATFORM_FOP_DELETE, posix)) return FALSE;
  struct stat st;
  if (::lstat(posix.c_str(), &st) != 0) {
    setErrnoError(errno, posix);
    return FALSE;
  }
  if (S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (S_ISREG(st.st_mode) && !shareAllows(posix, kShareDelete)) {
    SetLastError(ERROR_SHARING_VIOLATION);
    return FALSE;
  }
  if (::unlink(posix.c_str()) != 0) {
    setErrnoError(errno, posix);
    return FALSE;
  }
  return TRUE;
}

BOOL CopyFileW(LPCWSTR source, LPCWSTR target, BOOL failIfExists) {
  std::string from, to;
  if (!resolve(source, from) || !resolve(target, to)) return FALSE;
  if (faulted(PLATFORM_FOP_COPY, from)) return FALSE;
  return copyPosix(from, to, failIfExists) ? TRUE : FALSE;
}

BOOL MoveFileExW(LPCWSTR source, LPCWSTR target, DWORD flags) {
  std::string from, to;
  if (!resolve(source, from) || !resolve(target, to)) return FALSE;
  if (faulted(PLATFORM_FOP_MOVE, from)) return FALSE;
  struct stat st;
  if (::lstat(from.c_str(), &st) != 0) {
    setErrnoError(errno, from);
    return FALSE;
  }
  if (S_ISREG(st.st_mode) && !shareAllows(from, kShareDelete)) {
    SetLastError(ERROR_SHARING_VIOLATION);
    return FALSE;
  }
  bool replace = (flags & MOVEFILE_REPLACE_EXISTING) && !S_ISDIR(st.st_mode);
  int r = replace ? ::rename(from.c_str(), to.c_str())
                  : ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
  if (r != 0 && !replace && (errno == EINVAL || errno == ENOSYS)) {
    // A file system without the no-replace flag: test, then rename.
    struct stat t;
    if (::lstat(to.c_str(), &t) == 0) {
      SetLastError(ERROR_ALREADY_EXISTS);
      return FALSE;
    }
    r = ::rename(from.c_str(), to.c_str());
  }
  if (r == 0) return TRUE;
  int e = errno;
  if (e == EXDEV) {
    if (!S_ISREG(st.st_mode)) {
      SetLastError(ERROR_NOT_SAME_DEVICE);
      return FALSE;
    }
    if (!copyPosix(from, to, !replace)) return FALSE;
    if (::unlink(from.c_str()) != 0) {
      int u = errno;
      ::unlink(to.c_str());
      setErrnoError(u, from);
      return FALSE;
    }
    return TRUE;
  }
  if (e == EEXIST || e == ENOTEMPTY) {
    SetLastError(ERROR_ALREADY_EXISTS);
  } else {
    setErrnoError(e, to, PLATFORM_EEXIST_OTHER);
  }
  return FALSE;
}

BOOL MoveFileW(LPCWSTR source, LPCWSTR target) { return MoveFileExW(source, target, 0); }

BOOL CreateDirectoryW(LPCWSTR path, void*) {
  std::string posix;
  if (!resolve(path, posix)) return FALSE;
  if (faulted(PLATFORM_FOP_MKDIR, posix)) return FALSE;
  if (::mkdir(posix.c_str(), 0777) != 0) {
    int e = errno;
    if (e == ENOENT) {
      SetLastError(ERROR_PATH_NOT_FOUND);
    } else {
      setErrnoError(e, posix, PLATFORM_EEXIST_OTHER);
    }
    return FALSE;
  }
  return TRUE;
}

BOOL RemoveDirectoryW(LPCWSTR path) {
  std::string posix;
  if (!resolve(path, posix)) return FALSE;
  if (faulted(PLATFORM_FOP_RMDIR, posix)) return FALSE;
  while (posix.size() > 1 && posix.back() == '/') posix.pop_back();
  struct stat st;
  if (::lstat(posix.c_str(), &st) != 0) {
    setErrnoError(errno, posix);
    return FALSE;
  }
  if (S_ISLNK(st.st_mode)) {
    // A link to a folder goes as the link; the folder it leads to stays.
    struct stat target;
    if (::stat(posix.c_str(), &target) != 0 || !S_ISDIR(target.st_mode)) {
      SetLastError(ERROR_DIRECTORY);
      return FALSE;
    }
    if (::unlink(posix.c_str()) != 0) {
      setErrnoError(errno, posix);
      return FALSE;
    }
    return TRUE;
  }
  if (::rmdir(posix.c_str()) != 0) {
    int e = errno;
    if (e == ENOTDIR) {
      SetLastError(ERROR_DIRECTORY);
    } else if (e == ENOTEMPTY || e == EEXIST) {
      SetLastError(ERROR_DIR_NOT_EMPTY);
    } else {
      setErrnoError(e, posix);
    }
    return FALSE;
  }
  return TRUE;
}

UINT GetTempFileNameW(LPCWSTR folder, LPCWSTR prefix, UINT unique, LPWSTR buffer) {
  if (!folder || !buffer) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::u16string base(folder);
  if (!base.empty() && base.back() != u'\\' && base.back() != u'/') base += u'\\';
  if (prefix) {
    std::u16string p(prefix);
    base += p.substr(0, 3);
  }
  auto nameFor = [&](UINT n) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "%X", n & 0xFFFF);
    std::u16string s = base;
    for (const char* c = hex; *c; ++c) s += (char16_t)*c;
    return s + u".TMP";
  };
  if (unique) {
    std::u16string name = nameFor(unique);
    if (name.size() >= MAX_PATH) {
      SetLastError(ERROR_FILENAME_EXCED_RANGE);
      return 0;
    }
    giveOut(name, buffer, MAX_PATH);
    return unique & 0xFFFF;
  }
  DWORD attrs = GetFileAttributesW(folder);
  if (attrs == INVALID_FILE_ATTRIBUTES || !(attrs & FILE_ATTRIBUTE_DIRECTORY)) {
    SetLastError(ERROR_DIRECTORY);
    return 0;
  }
  // Numbered names of up to four hexadecimal digits, 0 left out, counting
  // from a number drawn at random.
  auto numberOf = [](uint64_t v) { return (UINT)(v & 0xFFFF) ? (UINT)(v & 0xFFFF) : 1u; };
  std::u16string name;
  uint64_t made = 0;
  auto attempt = [&](uint64_t number) {
    name = nameFor(numberOf(number));
    if (name.size() >= MAX_PATH) {
      SetLastError(ERROR_FILENAME_EXCED_RANGE);
      return platform::TempTry::failed;
    }
    HANDLE h = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY, nullptr);
    platform::TempTry result = platform::tempTryOf(h);
    if (result == platform::TempTry::made) CloseHandle(h);
    return result;
  };
  if (!platform::createUnique({.tries = 0xFFFF}, attempt, &made)) return 0;
  giveOut(name, buffer, MAX_PATH);
  return numberOf(made);
}

}  // extern "C"
