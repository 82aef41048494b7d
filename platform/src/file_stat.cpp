// Directory entries as Windows reports them: attribute bits, the three times
// as FILETIMEs (100 ns since 1601) and the 64-bit size.
#include "file_internal.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>

namespace platform::file {

FILETIME toFileTime(int64_t seconds, uint32_t nanoseconds) {
  constexpr int64_t kEpochDelta = 11644473600LL;  // seconds from 1601 to 1970
  FILETIME ft{};
  if (seconds < -kEpochDelta) return ft;
  uint64_t t = (uint64_t)(seconds + kEpochDelta) * 10000000ULL + nanoseconds / 100;
  ft.dwLowDateTime = (DWORD)t;
  ft.dwHighDateTime = (DWORD)(t >> 32);
  return ft;
}

bool statEntry(int dirfd, const char* path, const char* name, Info& info) {
  struct statx sx;
  if (::statx(dirfd, path, AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) return false;
  DWORD a = 0;
  bool link = S_ISLNK(sx.stx_mode);
  if (link) {
    a |= FILE_ATTRIBUTE_REPARSE_POINT;
    struct stat st;
    if (::fstatat(dirfd, path, &st, 0) == 0 && S_ISDIR(st.st_mode)) a |= FILE_ATTRIBUTE_DIRECTORY;
  } else if (S_ISDIR(sx.stx_mode)) {
    a |= FILE_ATTRIBUTE_DIRECTORY;
  } else if (!(sx.stx_mode & S_IWUSR)) {
    a |= FILE_ATTRIBUTE_READONLY;
  }
  if (name && name[0] == '.' && std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0)
    a |= FILE_ATTRIBUTE_HIDDEN;
  info.attributes = a ? a : FILE_ATTRIBUTE_NORMAL;
  const auto& birth = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime : sx.stx_mtime;
  info.created = toFileTime(birth.tv_sec, birth.tv_nsec);
  info.accessed = toFileTime(sx.stx_atime.tv_sec, sx.stx_atime.tv_nsec);
  info.written = toFileTime(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec);
  info.size = link || S_ISDIR(sx.stx_mode) ? 0 : sx.stx_size;
  return true;
}

void setErrnoError(int err, const std::string& path, DWORD eexist) {
  Platform_SetLastErrorFromErrno(err, path.c_str(), eexist);
}

}  // namespace platform::file
