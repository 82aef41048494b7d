// New files under names no one else holds: the retry rule every maker of
// temporary files shares, and the maker of randomly named ones beside a
// folder descriptor.
#include "file_internal.h"
#include "platform/random.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace platform {

bool createUnique(const UniqueNames& names, const std::function<TempTry(uint64_t)>& attempt, uint64_t* made) {
  uint64_t number = 0;
  if (names.first) {
    number = *names.first;
  } else if (!Platform_Random(&number, sizeof number)) {
    return false;  // no weaker source of names
  }
  for (uint32_t tries = 0; tries < names.tries; ++tries, ++number) {
    switch (attempt(number)) {
      case TempTry::made:
        if (made) *made = number;
        return true;
      case TempTry::failed:
        return false;
      case TempTry::taken:
        break;
    }
  }
  SetLastError(ERROR_FILE_EXISTS);
  return false;
}

TempTry tempTryOf(HANDLE created) {
  if (created != INVALID_HANDLE_VALUE) return TempTry::made;
  DWORD e = GetLastError();
  return e == ERROR_FILE_EXISTS || e == ERROR_ALREADY_EXISTS ? TempTry::taken : TempTry::failed;
}

int createTemporaryAt(int folder, std::string_view prefix, std::string_view suffix, int access, unsigned mode,
                      std::string& name) {
  int fd = -1, err = 0;
  bool first = true;
  auto attempt = [&](uint64_t number) {
    // Every try draws a name of its own: counting on from a taken one would
    // let anyone who saw it plant the next.
    if (!first && !Platform_Random(&number, sizeof number)) return TempTry::failed;
    first = false;
    char digits[17];
    std::snprintf(digits, sizeof digits, "%016llx", (unsigned long long)number);
    name.assign(prefix).append(digits).append(suffix);
    fd = ::openat(folder, name.c_str(), access | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, mode);
    if (fd >= 0) return TempTry::made;
    err = errno;
    return err == EEXIST ? TempTry::taken : TempTry::failed;
  };
  if (createUnique({}, attempt)) return fd;
  if (err == 0) err = errno;  // the kernel's generator failed
  Platform_SetLastErrorFromErrno(err, nullptr, PLATFORM_EEXIST_FILE);
  name.clear();
  errno = err;
  return -1;
}

}  // namespace platform
