// The profile functions over ini documents. Every call reads the file afresh;
// a write holds a lock on the file's folder for its read-modify-replace, so
// writers in other threads and processes do not lose each other's changes.
#include "platform/profile.h"

#include "ini_document.h"
#include "platform/ascii.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "platform/utf.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using platform::textView;
using platform::ini::Document;

namespace {

constexpr size_t npos = std::u16string::npos;

// Copies a list of names as NUL-separated text with a final NUL.
DWORD copyList(const std::vector<std::u16string>& names, LPWSTR buffer, DWORD size) {
  if (size < 2) {
    if (size == 1) buffer[0] = 0;
    return 0;
  }
  DWORD used = 0;
  for (auto& n : names) {
    if (used + n.size() + 1 > size - 1) {
      // Cut short: as much of this name as fits, then the two NULs.
      DWORD room = size - 2 - used;
      std::memcpy(buffer + used, n.data(), room * sizeof(char16_t));
      buffer[size - 2] = 0;
      buffer[size - 1] = 0;
      return size - 2;
    }
    std::memcpy(buffer + used, n.data(), n.size() * sizeof(char16_t));
    used += DWORD(n.size());
    buffer[used++] = 0;
  }
  buffer[used] = 0;
  return used;
}

DWORD copyText(std::u16string_view text, LPWSTR buffer, DWORD size) {
  if (size == 0) return 0;
  DWORD n = DWORD(std::min<size_t>(text.size(), size - 1));
  if (n) std::memcpy(buffer, text.data(), n * sizeof(char16_t));
  buffer[n] = 0;
  return n;
}

bool hasBreak(std::u16string_view s) { return s.find_first_of(u"\r\n") != npos; }

std::u16string_view trimBlanks(std::u16string_view s) {
  while (!s.empty() && (s.front() == u' ' || s.front() == u'\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == u' ' || s.back() == u'\t')) s.remove_suffix(1);
  return s;
}

struct FolderLock {
  int fd = -1;
  explicit FolderLock(const std::string& file) {
    size_t slash = file.rfind('/');
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : file.substr(0, slash);
    fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0)
      while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
      }
  }
  ~FolderLock() {
    if (fd >= 0) close(fd);
  }
};

}  // namespace

extern "C" {

DWORD GetPrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR defaultValue, LPWSTR buffer, DWORD size,
                               LPCWSTR fileName) {
  if (!buffer || size == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  Document doc;
  std::string path;
  bool loaded = fileName && platform::toPosixPath(fileName, path) && doc.load(path);
  if (!section || !key) {
    SetLastError(loaded ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND);
    return copyList(section ? doc.keys(textView(section)) : doc.sections(), buffer, size);
  }
  std::u16string value;
  if (loaded && doc.value(textView(section), textView(key), value)) {
    SetLastError(ERROR_SUCCESS);
    return copyText(value, buffer, size);
  }
  SetLastError(ERROR_FILE_NOT_FOUND);
  std::u16string_view def = textView(defaultValue);
  while (!def.empty() && (def.back() == u' ' || def.back() == u'\t')) def.remove_suffix(1);
  return copyText(def, buffer, size);
}

DWORD GetPrivateProfileSectionNamesW(LPWSTR buffer, DWORD size, LPCWSTR fileName) {
  return GetPrivateProfileStringW(nullptr, nullptr, nullptr, buffer, size, fileName);
}

UINT GetPrivateProfileIntW(LPCWSTR section, LPCWSTR key, INT defaultValue, LPCWSTR fileName) {
  if (!section || !key) return UINT(defaultValue);
  Document doc;
  std::string path;
  std::u16string value;
  if (!fileName || !platform::toPosixPath(fileName, path) || !doc.load(path) ||
      !doc.value(textView(section), textView(key), value))
    return UINT(defaultValue);
  size_t i = 0;
  bool negative = false;
  if (i < value.size() && (value[i] == u'-' || value[i] == u'+')) negative = value[i++] == u'-';
  int base = 10;
  if (i + 1 < value.size() && value[i] == u'0' && (value[i + 1] == u'x' || value[i + 1] == u'X')) {
    base = 16;
    i += 2;
  }
  int64_t n = 0;
  for (; i < value.size(); ++i) {
    int d = platform::ascii::hexValue(value[i]);
    if (d < 0 || d >= base) break;
    n = n * base + d;
    if (n > int64_t(UINT_MAX)) n = int64_t(UINT_MAX) + 1;  // saturates below
  }
  if (negative) n = -n;
  if (n > INT_MAX && base == 10) n = INT_MAX;
  if (n > int64_t(UINT_MAX)) n = UINT_MAX;
  if (n < INT_MIN) n = INT_MIN;
  return UINT(uint32_t(int64_t(n)));
}

BOOL WritePrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR value, LPCWSTR fileName) {
  if (!section && !key && !value) return TRUE;  // nothing is cached: nothing to flush
  std::u16string_view sec = trimBlanks(textView(section)), k = trimBlanks(textView(key)), v = textView(value);
  if (!section || !fileName || sec.empty() || hasBreak(sec) || sec.find(u']') != npos ||
      (key && (k.empty() || hasBreak(k) || k.find(u'=') != npos || k.front() == u'[' || k.front() == u';')) ||
      hasBreak(v)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string path;
  if (!platform::toPosixPath(fileName, path)) return FALSE;
  FolderLock lock(path);
  Document doc;
  if (!doc.load(path)) {
    if (GetLastError() != ERROR_FILE_NOT_FOUND) return FALSE;
    if (!key || !value) {  // removing from a file that does not exist
      SetLastError(ERROR_SUCCESS);
      return TRUE;
    }
  }
  bool changed = !key ? doc.removeSection(sec) : !value ? doc.removeKey(sec, k) : doc.set(sec, k, v);
  if (changed && !doc.save(path)) return FALSE;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

}  // extern "C"
