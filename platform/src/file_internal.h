// What the file service's sources share: text conversion for names, the path
// resolver, stat-to-Windows translation, share-mode locks and the fault seam.
#pragma once
#include "platform/ascii.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "platform/handles.h"
#include "platform/utf.h"

#include <string>
#include <sys/stat.h>

namespace platform::file {

// ---- text ------------------------------------------------------------------------
size_t wlen(const char16_t* s);
// Bytes that are not UTF-8 travel as U+DC80..U+DCFF and come back unchanged,
// so every name on disk survives a round trip through UTF-16.
std::string toUtf8(const char16_t* s, size_t n);
std::u16string toUtf16(const char* s, size_t n);
// The same into a caller's buffer of `capacity` units; returns the units
// written, stopping early rather than splitting a pair.
size_t toUtf16(const char* s, size_t n, char16_t* out, size_t capacity);
inline std::u16string toUtf16(const std::string& s) { return toUtf16(s.data(), s.size()); }

// Copies `text` into a Windows (buffer, size) pair: the length on success, the
// size needed (with the NUL) when it does not fit.
DWORD giveOut(const std::u16string& text, LPWSTR buffer, DWORD size);

// ---- paths -----------------------------------------------------------------------
// Full drive-shaped form of any accepted input; false with the last error set.
bool fullPath(const char16_t* path, std::u16string& out);
// Full drive form (as fullPath gives) to the POSIX path; false with the last error.
bool drivePathToPosix(const std::u16string& full, std::string& out);
// Any accepted input to its POSIX path. Rejects wildcards (123) unless allowed.
bool resolve(const char16_t* path, std::string& out, bool allowWildcards = false);
// Absolute, normalised POSIX path to its drive form.
std::u16string posixToDrive(const std::string& posix);
// Removes "." and ".." and doubled slashes from an absolute POSIX path, textually.
std::string normalisePosix(const std::string& posix);

// ---- stat ------------------------------------------------------------------------
struct Info {
  DWORD attributes = 0;
  FILETIME created{}, accessed{}, written{};
  uint64_t size = 0;
};
FILETIME toFileTime(int64_t seconds, uint32_t nanoseconds);
// lstat-based, as finds and attribute queries report: a link carries 0x400 and,
// when it leads to a folder, the folder bit. `name` decides the hidden bit.
bool statEntry(int dirfd, const char* path, const char* name, Info& info);
void setErrnoError(int err, const std::string& path, DWORD eexist = PLATFORM_EEXIST_FILE);

// ---- wildcard --------------------------------------------------------------------
bool hasWildcard(const char16_t* s, size_t n);

// ---- share modes -----------------------------------------------------------------
enum : unsigned { kShareRead = 1, kShareWrite = 2, kShareDelete = 4 };
// Publishes an open's access and refusals on `fd` (open for reading); false when
// another open conflicts (nothing stays published then).
bool shareAcquire(int fd, unsigned access, unsigned share);
// True when no open of this layer refuses `access` on the file at `path`.
bool shareAllows(const std::string& path, unsigned access);

// ---- files -----------------------------------------------------------------------
struct FileObject : KernelObject {
  int fd = -1;
  int lockFd = -1;  // fd itself, a second read-only descriptor, or -1
  bool canRead = false;
  bool canWrite = false;
  bool deleteOnClose = false;
  std::string path;
  FileObject() { kind = KernelKind::File; }
  ~FileObject() override;
};
FileObject* asFile(HANDLE h);  // null with 6 set when it is not a file handle

// ---- faults ----------------------------------------------------------------------
// True when a fault fires for this call; `error` receives its code.
bool faultHit(DWORD op, const std::string& path, DWORD& error);
DWORD transferCap();

}  // namespace platform::file
