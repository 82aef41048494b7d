// The final form of a path: every symbolic link of its longest existing part
// followed, the part that does not exist yet appended as given. Servers that
// confine clients to a folder compare these forms, so that a link inside the
// folder that points elsewhere is seen for what it is.
#include "file_internal.h"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <sys/stat.h>

using namespace platform::file;

extern "C" {

DWORD Platform_FinalPath(LPCWSTR path, LPWSTR buffer, DWORD size) {
  std::string posix;
  if (!path || !platform::toPosixPath(path, posix)) return 0;
  std::string head = posix, rest;
  for (;;) {
    if (char* real = ::realpath(head.c_str(), nullptr)) {
      std::string full = real;
      std::free(real);
      if (full.size() > 1 && full.back() == '/') full.pop_back();
      if (full == "/" && !rest.empty()) full.clear();
      return giveOut(platform::fromPosixPath(full + rest), buffer, size);
    }
    int err = errno;
    struct stat st;
    // A name that exists but cannot be followed (a dangling or looping link, a
    // folder that may not be searched) has no final form.
    if ((err != ENOENT && err != ENOTDIR) || ::lstat(head.c_str(), &st) == 0) {
      Platform_SetLastErrorFromErrno(err == ENOENT ? ELOOP : err, head.c_str(), PLATFORM_EEXIST_FILE);
      return 0;
    }
    size_t slash = head.find_last_of('/');
    if (slash == std::string::npos || head == "/") {
      Platform_SetLastErrorFromErrno(ENOENT, head.c_str(), PLATFORM_EEXIST_FILE);
      return 0;
    }
    std::string tail(head, slash);
    tail += rest;
    rest.swap(tail);
    head.resize(slash);
    if (head.empty()) head.assign(1, '/');
  }
}

}  // extern "C"
