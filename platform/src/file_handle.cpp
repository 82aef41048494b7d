// File handles: CreateFileW and the operations on an open file.
#include "file_internal.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <type_traits>
#include <unistd.h>

namespace platform::file {

namespace {

// Linux moves at most this much in one read or write.
constexpr size_t kMaxTransfer = 0x7FFFF000;

BOOL closeFile(KernelObject* o) {
  auto* f = static_cast<FileObject*>(o);
  DWORD error = 0;
  bool failed = faultHit(PLATFORM_FOP_CLOSE, f->path, error);
  if (f->lockFd >= 0 && f->lockFd != f->fd) ::close(f->lockFd);
  f->lockFd = -1;
  if (f->fd >= 0 && ::close(f->fd) != 0 && errno != EINTR && !failed) {
    failed = true;
    error = Platform_ErrnoToWin32(errno, PLATFORM_EEXIST_FILE);
  }
  f->fd = -1;
  releaseKernelObject(o);
  if (failed) SetLastError(error);
  return failed ? FALSE : TRUE;
}

unsigned accessKinds(DWORD access) {
  unsigned k = 0;
  if (access & (GENERIC_READ | GENERIC_ALL | GENERIC_EXECUTE | FILE_READ_DATA)) k |= kShareRead;
  if (access & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA)) k |= kShareWrite;
  if (access & (GENERIC_ALL | DELETE)) k |= kShareDelete;
  return k;
}

size_t chunk(size_t left) {
  size_t n = std::min(left, kMaxTransfer);
  DWORD cap = transferCap();
  return cap ? std::min<size_t>(n, cap) : n;
}

}  // namespace

FileObject::~FileObject() {
  if (lockFd >= 0 && lockFd != fd) ::close(lockFd);
  if (fd >= 0) ::close(fd);
  if (deleteOnClose && !path.empty()) ::unlink(path.c_str());
}

FileObject* asFile(HANDLE h) {
  KernelObject* o = asKernelObject(h);
  if (!o || o->kind != KernelKind::File) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return static_cast<FileObject*>(o);
}

namespace {

// The file behind `h` for an operation that may need write access and that an
// injected fault of kind `op` can fail: null with the last error set when the
// handle is bad, the access is missing or a fault is injected.
FileObject* fileForOp(HANDLE h, DWORD op, bool needsWrite) {
  FileObject* f = asFile(h);
  if (!f) return nullptr;
  if (needsWrite && !f->canWrite) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  DWORD error = 0;
  if (faultHit(op, f->path, error)) {
    SetLastError(error);
    return nullptr;
  }
  return f;
}

// ReadFile and WriteFile: the whole count in chunks, retrying interrupted
// calls. A read stops at the end of the file; a write that moves nothing
// means the disk is full.
template <bool Writing>
BOOL transfer(HANDLE h, std::conditional_t<Writing, const char*, char*> p, DWORD count, DWORD* done) {
  if (done) *done = 0;
  FileObject* f = asFile(h);
  if (!f) return FALSE;
  if (!(Writing ? f->canWrite : f->canRead)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (count && !p) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  size_t total = 0;
  auto fail = [&](DWORD error) {
    if (done) *done = (DWORD)total;
    SetLastError(error);
    return FALSE;
  };
  while (total < count) {
    DWORD error = 0;
    if (faultHit(Writing ? PLATFORM_FOP_WRITE : PLATFORM_FOP_READ, f->path, error)) {
      if (!Writing && error == ERROR_HANDLE_EOF) break;
      return fail(error);
    }
    ssize_t r;
    if constexpr (Writing) r = ::write(f->fd, p + total, chunk(count - total));
    else r = ::read(f->fd, p + total, chunk(count - total));
    if (r < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      return fail(!Writing && e == EISDIR ? ERROR_ACCESS_DENIED : Platform_ErrnoToWin32(e, PLATFORM_EEXIST_FILE));
    }
    if (r == 0) {
      if (Writing) return fail(ERROR_DISK_FULL);
      break;
    }
    total += (size_t)r;
  }
  if (done) *done = (DWORD)total;
  return TRUE;
}

}  // namespace

}  // namespace platform::file

using namespace platform::file;

extern "C" {

HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD share, void*, DWORD disposition, DWORD flags,
                   HANDLE) {
  std::string posix;
  if (!resolve(path, posix)) return INVALID_HANDLE_VALUE;
  DWORD error = 0;
  if (faultHit(PLATFORM_FOP_OPEN, posix, error)) {
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
  }
  if (flags & FILE_FLAG_DELETE_ON_CLOSE) access |= DELETE;
  unsigned kinds = accessKinds(access);
  bool wantRead = kinds & kShareRead, wantWrite = kinds & kShareWrite;
  int oflags = O_CLOEXEC | O_NOCTTY | (wantWrite ? (wantRead ? O_RDWR : O_WRONLY) : O_RDONLY);
  bool truncate = false;
  switch (disposition) {
    case CREATE_NEW: oflags |= O_CREAT | O_EXCL; break;
    case CREATE_ALWAYS: oflags |= O_CREAT; truncate = true; break;
    case OPEN_EXISTING: break;
    case OPEN_ALWAYS: oflags |= O_CREAT; break;
    case TRUNCATE_EXISTING:
      if (!wantWrite) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
      }
      truncate = true;
      break;
    default: SetLastError(ERROR_INVALID_PARAMETER); return INVALID_HANDLE_VALUE;
  }
  // Whether the name existed decides 183 after CREATE_ALWAYS and OPEN_ALWAYS.
  bool existed = false;
  if (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS) {
    struct stat st;
    existed = ::stat(posix.c_str(), &st) == 0;
  }
  mode_t mode = (flags & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
  // A temporary file is its creator's alone: the folder for them is shared by
  // every user of the machine here, and what goes in one (an upload, a
  // picture's pixels) is nobody else's to read.
  if (flags & FILE_ATTRIBUTE_TEMPORARY) mode &= 0600;
  int fd;
  do {
    fd = ::open(posix.c_str(), oflags, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    int e = errno;
    if (e == EISDIR) {
      SetLastError(ERROR_ACCESS_DENIED);
    } else {
      setErrnoError(e, posix, PLATFORM_EEXIST_FILE);
    }
    return INVALID_HANDLE_VALUE;
  }
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    SetLastError(disposition == CREATE_NEW ? ERROR_FILE_EXISTS : ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  auto* f = new FileObject();
  f->fd = fd;
  f->canRead = wantRead;
  f->canWrite = wantWrite;
  f->path = posix;
  f->close = closeFile;
  if (S_ISREG(st.st_mode) && kinds) {
    f->lockFd = wantRead ? fd : ::open(posix.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (!shareAcquire(f->lockFd, kinds, share & (kShareRead | kShareWrite | kShareDelete))) {
      releaseKernelObject(f);
      SetLastError(ERROR_SHARING_VIOLATION);
      return INVALID_HANDLE_VALUE;
    }
  }
  // Emptying waits for the share test, so a refused open never harms the file.
  if (truncate && ::ftruncate(fd, 0) != 0) {
    int e = errno;
    releaseKernelObject(f);
    setErrnoError(e, posix);
    return INVALID_HANDLE_VALUE;
  }
  f->deleteOnClose = flags & FILE_FLAG_DELETE_ON_CLOSE;
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return f;
}

BOOL ReadFile(HANDLE h, LPVOID buffer, DWORD count, DWORD* done, void*) {
  return transfer<false>(h, static_cast<char*>(buffer), count, done);
}

BOOL WriteFile(HANDLE h, LPCVOID buffer, DWORD count, DWORD* done, void*) {
  return transfer<true>(h, static_cast<const char*>(buffer), count, done);
}

BOOL SetFilePointerEx(HANDLE h, LARGE_INTEGER distance, LARGE_INTEGER* newPosition, DWORD method) {
  FileObject* f = fileForOp(h, PLATFORM_FOP_SEEK, false);
  if (!f) return FALSE;
  int64_t base;
  if (method == FILE_BEGIN) {
    base = 0;
  } else if (method == FILE_CURRENT) {
    base = ::lseek(f->fd, 0, SEEK_CUR);
  } else if (method == FILE_END) {
    struct stat st;
    base = ::fstat(f->fd, &st) == 0 ? (int64_t)st.st_size : -1;
  } else {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (base < 0) {
    SetLastError(Platform_ErrnoToWin32(errno, PLATFORM_EEXIST_FILE));
    return FALSE;
  }
  int64_t target;
  if (__builtin_add_overflow(base, distance.QuadPart, &target) || target < 0) {
    SetLastError(ERROR_NEGATIVE_SEEK);
    return FALSE;
  }
  if (::lseek(f->fd, target, SEEK_SET) < 0) {
    SetLastError(errno == EINVAL ? ERROR_NEGATIVE_SEEK : Platform_ErrnoToWin32(errno, PLATFORM_EEXIST_FILE));
    return FALSE;
  }
  if (newPosition) newPosition->QuadPart = target;
  return TRUE;
}

DWORD SetFilePointer(HANDLE h, LONG distance, LONG* distanceHigh, DWORD method) {
  LARGE_INTEGER d, pos;
  d.QuadPart = distanceHigh ? (int64_t)(((uint64_t)(uint32_t)*distanceHigh << 32) | (uint32_t)distance)
                            : (int64_t)distance;
  if (!SetFilePointerEx(h, d, &pos, method)) return INVALID_SET_FILE_POINTER;
  if (distanceHigh) {
    *distanceHigh = pos.u.HighPart;
  } else if (pos.QuadPart > 0xFFFFFFFFLL) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_SET_FILE_POINTER;
  }
  SetLastError(ERROR_SUCCESS);
  return pos.u.LowPart;
}

BOOL SetEndOfFile(HANDLE h) {
  FileObject* f = fileForOp(h, PLATFORM_FOP_SETEND, true);
  if (!f) return FALSE;
  off_t pos = ::lseek(f->fd, 0, SEEK_CUR);
  struct stat st;
  if (pos < 0 || ::fstat(f->fd, &st) != 0) {
    SetLastError(Platform_ErrnoToWin32(errno, PLATFORM_EEXIST_FILE));
    return FALSE;
  }
  // A grown file gets real blocks, as the system we stand in for gives it:
  // a sparse one would let a full disk surface later as SIGBUS in whoever
  // maps it (file-backed bitmaps do) instead of failing here with 112.
  if (pos > st.st_size) {
    int rc = ::posix_fallocate(f->fd, st.st_size, pos - st.st_size);
    if (rc == 0) return TRUE;
    if (rc != EOPNOTSUPP && rc != EINVAL) {
      SetLastError(Platform_ErrnoToWin32(rc, PLATFORM_EEXIST_FILE));
      return FALSE;
    }
  }
  if (::ftruncate(f->fd, pos) != 0) {
    SetLastError(Platform_ErrnoToWin32(errno, PLATFORM_EEXIST_FILE));
    return FALSE;
  }
  return TRUE;
}

BOOL GetFileSizeEx(HANDLE h, LARGE_INTEGER* size) {
  FileObject* f = fileForOp(h, PLATFORM_FOP_SIZE, false);
  if (!f) return FALSE;
  struct stat st;
  if (::fstat(f->fd, &st) != 0) {
    SetLastError(Platform_ErrnoToWin32(errno, PLATFORM_EEXIST_FILE));
    return FALSE;
  }
  if (size) size->QuadPart = st.st_size;
  return TRUE;
}

DWORD GetFileSize(HANDLE h, DWORD* sizeHigh) {
  LARGE_INTEGER s;
  if (!GetFileSizeEx(h, &s)) return INVALID_FILE_SIZE;
  if (sizeHigh) *sizeHigh = (DWORD)s.u.HighPart;
  SetLastError(ERROR_SUCCESS);
  return s.u.LowPart;
}

BOOL FlushFileBuffers(HANDLE h) {
  FileObject* f = fileForOp(h, PLATFORM_FOP_FLUSH, true);
  if (!f) return FALSE;
  if (::fdatasync(f->fd) != 0 && errno != EINVAL && errno != EROFS) {
    SetLastError(Platform_ErrnoToWin32(errno, PLATFORM_EEXIST_FILE));
    return FALSE;
  }
  return TRUE;
}

BOOL GetFileTime(HANDLE h, FILETIME* created, FILETIME* accessed, FILETIME* written) {
  FileObject* f = asFile(h);
  if (!f) return FALSE;
  struct statx sx;
  if (::statx(f->fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) {
    SetLastError(Platform_ErrnoToWin32(errno, PLATFORM_EEXIST_FILE));
    return FALSE;
  }
  Info info;
  const auto& birth = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime : sx.stx_mtime;
  info.created = toFileTime(birth.tv_sec, birth.tv_nsec);
  info.accessed = toFileTime(sx.stx_atime.tv_sec, sx.stx_atime.tv_nsec);
  info.written = toFileTime(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec);
  if (created) *created = info.created;
  if (accessed) *accessed = info.accessed;
  if (written) *written = info.written;
  return TRUE;
}

BOOL SetFileTime(HANDLE h, const FILETIME*, const FILETIME* accessed, const FILETIME* written) {
  FileObject* f = asFile(h);
  if (!f) return FALSE;
  if (!f->canWrite) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  auto toSpec = [](const FILETIME* ft) {
    struct timespec ts {};
    if (!ft) {
      ts.tv_nsec = UTIME_OMIT;
      return ts;
    }
    uint64_t t = ((uint64_t)ft->dwHighDateTime << 32) | ft->dwLowDateTime;
    ts.tv_sec = (time_t)(t / 10000000ULL) - 11644473600LL;
    ts.tv_nsec = (long)(t % 10000000ULL) * 100;
    return ts;
  };
  struct timespec ts[2] = {toSpec(accessed), toSpec(written)};
  if (::futimens(f->fd, ts) != 0) {
    SetLastError(Platform_ErrnoToWin32(errno, PLATFORM_EEXIST_FILE));
    return FALSE;
  }
  return TRUE;
}

}  // extern "C"

namespace platform {

// Anyone may leave a pipe (or a link to one, or a device) under a name a
// reader expects a file at, and opening a pipe to read waits for a writer that
// may never come: the name is looked up once without opening what it names,
// and only a regular file found there is then opened, through its descriptor,
// by CreateFileW, so that sharing and injected faults apply as to every other
// reader.
HANDLE openRegularFile(const char16_t* path) {
  std::string posix;
  // A wildcard is no file name to the file service: refused as it refuses it.
  for (LPCWSTR c = path; *c; ++c)
    if (*c == u'*' || *c == u'?') return INVALID_HANDLE_VALUE;
  if (!toPosixPath(path, posix)) return INVALID_HANDLE_VALUE;
  int found = ::open(posix.c_str(), O_PATH | O_CLOEXEC);
  if (found < 0) return INVALID_HANDLE_VALUE;
  auto openRead = [](LPCWSTR name) {
    return CreateFileW(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, 0, nullptr);
  };
  struct stat st;
  HANDLE file = INVALID_HANDLE_VALUE;
  if (::fstat(found, &st) == 0 && S_ISREG(st.st_mode)) {
    std::u16string held = u"/proc/self/fd/";
    for (char digit : std::to_string(found)) held += (char16_t)digit;
    file = openRead(held.c_str());
    // Without /proc the descriptor cannot be opened again: the name is, now
    // that it has been seen to lead to a regular file.
    if (file == INVALID_HANDLE_VALUE && ::access("/proc/self/fd", F_OK) != 0) file = openRead(path);
  }
  ::close(found);
  return file;
}

}  // namespace platform
