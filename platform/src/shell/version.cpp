// The program's file version: handed over by the program at start (it is
// compiled in from the project version) and answered for the program's file.
#include "platform/errors.h"
#include "platform/file.h"
#include "platform/shell.h"
#include "shell_internal.h"
#include "platform/utf.h"

#include <sys/stat.h>

#include <atomic>
#include <cstring>

namespace {

// What GetFileVersionInfoW hands out: a tag, then the fixed information.
struct VersionBlock {
  static constexpr DWORD kMagic = 0x52455656;  // "VVER"
  DWORD magic;
  DWORD size;
  VS_FIXEDFILEINFO fixed;
};

std::atomic<uint64_t> g_version{0};  // major, minor, build, revision in 16 bits each
std::atomic<bool> g_haveVersion{false};

bool sameFile(const std::u16string& a, const std::u16string& b) {
  if (platform::equalNoCase(a, b)) return true;
  std::string pa, pb;
  struct stat sa, sb;
  return platform::toPosixPath(a.c_str(), pa) && platform::toPosixPath(b.c_str(), pb) &&
         stat(pa.c_str(), &sa) == 0 && stat(pb.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// 0 when the file has version information, else the error to report.
DWORD check(LPCWSTR fileName) {
  if (!fileName || !*fileName) return ERROR_INVALID_PARAMETER;
  std::u16string file(platform::textView(fileName));
  std::u16string program = platform::shell::programPath();
  if (g_haveVersion && !program.empty() && sameFile(file, program)) return 0;
  std::string posix;
  struct stat st;
  if (!platform::toPosixPath(fileName, posix) || stat(posix.c_str(), &st) != 0) return ERROR_FILE_NOT_FOUND;
  return ERROR_RESOURCE_TYPE_NOT_FOUND;
}

}  // namespace

extern "C" {

BOOL Platform_SetProgramVersion(const char* version) {
  if (!version || !*version) return FALSE;
  uint64_t parts[4] = {0, 0, 0, 0};
  int count = 0;
  const char* p = version;
  for (;;) {
    if (count == 4 || *p < '0' || *p > '9') return FALSE;
    uint64_t v = 0;
    while (*p >= '0' && *p <= '9') {
      v = v * 10 + uint64_t(*p++ - '0');
      if (v > 0xFFFF) return FALSE;
    }
    parts[count++] = v;
    if (*p == 0) break;
    if (*p++ != '.') return FALSE;
  }
  g_version = parts[0] << 48 | parts[1] << 32 | parts[2] << 16 | parts[3];
  g_haveVersion = true;
  return TRUE;
}

DWORD GetFileVersionInfoSizeW(LPCWSTR fileName, DWORD* handle) {
  if (handle) *handle = 0;
  if (DWORD err = check(fileName)) {
    SetLastError(err);
    return 0;
  }
  return sizeof(VersionBlock);
}

BOOL GetFileVersionInfoW(LPCWSTR fileName, DWORD, DWORD size, LPVOID data) {
  if (DWORD err = check(fileName)) {
    SetLastError(err);
    return FALSE;
  }
  if (!data || size < sizeof(VersionBlock)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  uint64_t v = g_version;
  VersionBlock b{};
  b.magic = VersionBlock::kMagic;
  b.size = sizeof b;
  b.fixed.dwSignature = VS_FFI_SIGNATURE;
  b.fixed.dwStrucVersion = 0x00010000;
  b.fixed.dwFileVersionMS = b.fixed.dwProductVersionMS = DWORD(v >> 32);
  b.fixed.dwFileVersionLS = b.fixed.dwProductVersionLS = DWORD(v);
  b.fixed.dwFileFlagsMask = 0x3F;
  b.fixed.dwFileOS = VOS_NT_WINDOWS32;
  b.fixed.dwFileType = VFT_APP;
  std::memcpy(data, &b, sizeof b);
  return TRUE;
}

BOOL VerQueryValueW(LPCVOID block, LPCWSTR subBlock, LPVOID* buffer, UINT* length) {
  if (buffer) *buffer = nullptr;
  if (length) *length = 0;
  auto* b = static_cast<const VersionBlock*>(block);
  if (!b || b->magic != VersionBlock::kMagic || !buffer || !subBlock ||
      platform::textView(subBlock) != u"\\") {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return FALSE;
  }
  *buffer = const_cast<VS_FIXEDFILEINFO*>(&b->fixed);
  if (length) *length = sizeof(VS_FIXEDFILEINFO);
  return TRUE;
}

}  // extern "C"
