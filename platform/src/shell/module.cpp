// Module paths: the program's from /proc/self/exe, a shared object's from the
// dynamic linker, both in drive form.
#include "platform/errors.h"
#include "platform/file.h"
#include "platform/shell.h"
#include "shell_internal.h"
#include "platform/utf.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>

namespace platform::shell {

namespace {

std::u16string driveForm(const std::string& posix) {
  std::u16string out = fromPosixPath(posix);
  return out;
}

}  // namespace

std::u16string programPath() {
  if (const char* o = std::getenv("VESSA_EXE_PATH"); o && *o) {
    if (o[0] == '/') return driveForm(o);
    std::u16string p = utf8ToUtf16(o);
    for (char16_t& c : p)
      if (c == u'/') c = u'\\';
    return p;
  }
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  return driveForm(std::string(buf, size_t(n)));
}

}  // namespace platform::shell

extern "C" DWORD GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size) {
  std::u16string path;
  if (!module) {
    path = platform::shell::programPath();
  } else {
    Dl_info info;
    if (dladdr(module, &info) && info.dli_fname && info.dli_fname[0]) {
      char* real = realpath(info.dli_fname, nullptr);
      path = platform::fromPosixPath(real ? real : info.dli_fname);
      free(real);
    }
  }
  if (path.empty()) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  if (!buffer || size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  if (path.size() >= size) {
    std::memcpy(buffer, path.data(), (size - 1) * sizeof(char16_t));
    buffer[size - 1] = 0;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  std::memcpy(buffer, path.data(), path.size() * sizeof(char16_t));
  buffer[path.size()] = 0;
  SetLastError(ERROR_SUCCESS);
  return DWORD(path.size());
}
