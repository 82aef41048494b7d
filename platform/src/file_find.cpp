// FindFirstFileW / FindNextFileW over readdir, with Windows wildcards.
#include "file_internal.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace platform {

namespace {

size_t charLength(const char* s, size_t at, size_t n) {
  // A byte that does not start a well-formed sequence is a character of its own.
  auto b = (unsigned char)s[at];
  size_t len = b < 0xC2 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : b < 0xF5 ? 4 : 1;
  for (size_t k = 1; k < len; ++k)
    if (at + k >= n || ((unsigned char)s[at + k] & 0xC0) != 0x80) return 1;
  return len;
}

// One pass with a single resumable star: each star only moves the point where
// the rest is tried again, so the work is at most pattern x name.
bool match(const char* p, size_t pn, const char* s, size_t sn) {
  size_t i = 0, j = 0, starP = SIZE_MAX, starS = 0;
  while (j < sn) {
    if (i < pn && p[i] == '*') {
      starP = ++i;
      starS = j;
    } else if (i < pn && p[i] == '?') {
      ++i;
      j += charLength(s, j, sn);
    } else if (i < pn && ascii::lower(p[i]) == ascii::lower(s[j])) {
      ++i;
      ++j;
    } else if (starP != SIZE_MAX) {
      starS += charLength(s, starS, sn);
      j = starS;
      i = starP;
    } else {
      return false;
    }
  }
  while (i < pn && p[i] == '*') ++i;
  return i == pn;
}

}  // namespace

bool wildcardMatch(const char* pattern, size_t pn, const char* name, size_t nn) {
  if (match(pattern, pn, name, nn)) return true;
  // "name.*" also finds "name": the extension part may be absent altogether.
  return pn >= 2 && pattern[pn - 2] == '.' && pattern[pn - 1] == '*' && match(pattern, pn - 2, name, nn);
}

}  // namespace platform

namespace platform::file {

namespace {

struct FindObject : KernelObject {
  DIR* dir = nullptr;
  std::string pattern;
  FindObject() { kind = KernelKind::Find; }
  ~FindObject() override {
    if (dir) ::closedir(dir);
  }
};

void fill(WIN32_FIND_DATAW* data, const Info& info, const char* name) {
  std::memset(data, 0, sizeof *data);
  data->dwFileAttributes = info.attributes;
  data->ftCreationTime = info.created;
  data->ftLastAccessTime = info.accessed;
  data->ftLastWriteTime = info.written;
  data->nFileSizeHigh = (DWORD)(info.size >> 32);
  data->nFileSizeLow = (DWORD)info.size;
  toUtf16(name, std::strlen(name), data->cFileName, MAX_PATH - 1);
}

// The next matching entry of an open search; false at the end.
bool next(FindObject* f, WIN32_FIND_DATAW* data) {
  if (!f->dir) return false;
  int dfd = ::dirfd(f->dir);
  for (;;) {
    errno = 0;
    struct dirent* e = ::readdir(f->dir);
    if (!e) return false;
    const char* name = e->d_name;
    if (!wildcardMatch(f->pattern.data(), f->pattern.size(), name, std::strlen(name))) continue;
    Info info;
    if (!statEntry(dfd, name, name, info)) continue;  // gone since it was listed
    fill(data, info, name);
    return true;
  }
}

}  // namespace

}  // namespace platform::file

using namespace platform::file;

extern "C" {

HANDLE FindFirstFileW(LPCWSTR pattern, WIN32_FIND_DATAW* data) {
  std::string posix;
  if (!data) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  if (pattern && !*pattern) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  if (!resolve(pattern, posix, true)) return INVALID_HANDLE_VALUE;
  size_t slash = posix.rfind('/');
  std::string folder = posix.substr(0, slash + 1);
  std::string name = posix.substr(slash + 1);
  if (folder.find_first_of("*?") != std::string::npos) {
    SetLastError(ERROR_INVALID_NAME);
    return INVALID_HANDLE_VALUE;
  }
  DWORD error = 0;
  if (faultHit(PLATFORM_FOP_FIND, posix, error)) {
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
  }
  if (name.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  auto* f = new FindObject();
  if (name.find_first_of("*?") == std::string::npos) {
    Info info;
    if (!statEntry(AT_FDCWD, posix.c_str(), name.c_str(), info)) {
      int e = errno;
      releaseKernelObject(f);
      setErrnoError(e, posix);
      return INVALID_HANDLE_VALUE;
    }
    fill(data, info, name.c_str());
    return f;
  }
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 || !(f->dir = ::fdopendir(fd))) {
    int e = errno;
    if (fd >= 0) ::close(fd);
    releaseKernelObject(f);
    SetLastError(e == ENOENT || e == ENOTDIR ? ERROR_PATH_NOT_FOUND
                                             : Platform_ErrnoToWin32(e, PLATFORM_EEXIST_FILE));
    return INVALID_HANDLE_VALUE;
  }
  f->pattern = std::move(name);
  if (!next(f, data)) {
    releaseKernelObject(f);
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  return f;
}

BOOL FindNextFileW(HANDLE find, WIN32_FIND_DATAW* data) {
  platform::KernelObject* o = platform::asKernelObject(find);
  if (!o || o->kind != platform::KernelKind::Find || !data) {
    SetLastError(o ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!next(static_cast<FindObject*>(o), data)) {
    SetLastError(ERROR_NO_MORE_FILES);
    return FALSE;
  }
  return TRUE;
}

BOOL FindClose(HANDLE find) {
  platform::KernelObject* o = platform::asKernelObject(find);
  if (!o || o->kind != platform::KernelKind::Find) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  platform::releaseKernelObject(o);
  return TRUE;
}

}  // extern "C"
