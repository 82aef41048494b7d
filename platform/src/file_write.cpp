// Whole-file writes: the new content goes to a temporary file of a name no one
// else holds, in the target's own folder (a rename never crosses devices),
// reaches the disk, and only then takes the target's name in one step. A
// reader, or the machine after a crash, sees the old file or the new one,
// never a part of either.
#include "file_internal.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace platform::file {

namespace {

struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

// A fault of the test seam, matched against the target's path, as the step's
// own failure: the last error is set and the step reports failure.
bool faultedStep(DWORD op, const std::string& path) {
  DWORD error = 0;
  if (!faultHit(op, path, error)) return false;
  SetLastError(error);
  return true;
}

bool failErrno(int err, const std::string& path) {
  setErrnoError(err, path);
  return false;
}

// Names are random rather than derived from the process id: a temporary that a
// crashed writer left behind (or another host's writer on a shared folder)
// never stands in the way. The leading dot keeps it out of listings.
bool makeTemporary(int dirfd, const std::string& base, unsigned mode, std::string& name, int& fd) {
  std::string stem = "." + base.substr(0, std::min<size_t>(base.size(), 200)) + ".";
  fd = createTemporaryAt(dirfd, stem, ".tmp", O_WRONLY, mode, name);
  return fd >= 0;
}

bool writeAll(int fd, std::string_view data, const std::string& path) {
  size_t done = 0;
  while (done < data.size()) {
    if (faultedStep(PLATFORM_FOP_WRITE, path)) return false;
    size_t chunk = std::min<size_t>(data.size() - done, size_t(1) << 30);
    if (DWORD cap = transferCap()) chunk = std::min<size_t>(chunk, cap);
    ssize_t n = ::write(fd, data.data() + done, chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return failErrno(n < 0 ? errno : ENOSPC, path);
    done += size_t(n);
  }
  return true;
}

// Gives the finished temporary the target's name. Without replacing, a name
// that is taken fails with EEXIST; link() stands in where the file system has
// no no-replace rename.
int publish(int dirfd, const std::string& temporary, const std::string& base, bool replace) {
  if (replace) return ::renameat(dirfd, temporary.c_str(), dirfd, base.c_str()) == 0 ? 0 : errno;
  if (::renameat2(dirfd, temporary.c_str(), dirfd, base.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  if (::linkat(dirfd, temporary.c_str(), dirfd, base.c_str(), 0) != 0) return errno;
  ::unlinkat(dirfd, temporary.c_str(), 0);
  return 0;
}

// The target of a whole-file write: its folder, opened once so that the
// temporary, the rename and the folder's sync all meet the same folder, and
// the target's name in it.
struct Target {
  Descriptor folder;
  std::string dir, base;
  struct stat st {};
  bool exists = false;
};

bool splitTarget(const std::string& path, Target& t) {
  size_t slash = path.rfind('/');
  t.dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  t.base = slash == std::string::npos ? path : path.substr(slash + 1);
  if (t.base.empty() || t.base == "." || t.base == "..") {
    SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  return true;
}

bool openTarget(const std::string& path, Target& t) {
  if (!splitTarget(path, t)) return false;
  t.folder.fd = ::open(t.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return t.folder.fd >= 0 || failErrno(errno, path);
}

// What stands at the target's name now: a folder is never replaced, nor,
// without replacing, anything at all.
bool checkTarget(const std::string& path, const WholeFileOptions& options, Target& t) {
  t.exists = ::fstatat(t.folder.fd, t.base.c_str(), &t.st, 0) == 0;
  if (!t.exists && errno != ENOENT) return failErrno(errno, path);
  if (t.exists && S_ISDIR(t.st.st_mode)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  if (t.exists && !options.replace) return failErrno(EEXIST, path);
  return true;
}

// Opens the target's folder and makes the temporary beside the target, with
// the existing file's permissions already on it so that the data is never
// more widely readable than before.
bool startTemporary(const std::string& path, const WholeFileOptions& options, Target& t, std::string& temporary,
                    Descriptor& file) {
  if (!openTarget(path, t) || !checkTarget(path, options, t)) return false;
  if (faultedStep(PLATFORM_FOP_OPEN, path)) return false;
  if (!makeTemporary(t.folder.fd, t.base, options.newMode & 07777, temporary, file.fd)) return failErrno(errno, path);
  if (!t.exists || ::fchmod(file.fd, t.st.st_mode & 07777) == 0) return true;
  int err = errno;
  ::unlinkat(t.folder.fd, temporary.c_str(), 0);
  return failErrno(err, path);
}

// Syncs the filled temporary (closing it), gives it the target's name in one
// step and syncs the folder. `ok` false: an earlier step failed. On any
// failure the temporary is removed and the step's error kept.
bool commitTemporary(Target& t, const std::string& path, const WholeFileOptions& options,
                     const std::string& temporary, Descriptor& file, bool ok) {
  if (ok && faultedStep(PLATFORM_FOP_FLUSH, path)) ok = false;
  if (ok && ::fsync(file.fd) != 0) ok = failErrno(errno, path);
  int closed = ::close(file.fd);
  file.fd = -1;
  if (ok && closed != 0) ok = failErrno(errno, path);
  if (ok && faultedStep(PLATFORM_FOP_MOVE, path)) ok = false;
  if (ok) {
    if (int err = publish(t.folder.fd, temporary, t.base, options.replace)) ok = failErrno(err, path);
  }
  if (!ok) {
    DWORD error = GetLastError();
    ::unlinkat(t.folder.fd, temporary.c_str(), 0);
    SetLastError(error);
    return false;
  }
  // The new name reaches the disk with the folder. Its failure is not the
  // write's: readers already see the new file, and after a crash the folder
  // holds the old one or the new one, whole either way.
  ::fsync(t.folder.fd);
  return true;
}

}  // namespace

}  // namespace platform::file

namespace platform {

bool writeWholeFile(const std::string& path, std::string_view data, const WholeFileOptions& options) {
  using namespace platform::file;
  Target target;
  std::string temporary;
  Descriptor file;
  if (!startTemporary(path, options, target, temporary, file)) return false;
  return commitTemporary(target, path, options, temporary, file, writeAll(file.fd, data, path));
}

bool beginWholeFile(const std::string& path, std::string& temporary, const WholeFileOptions& options) {
  using namespace platform::file;
  Target target;
  std::string name;
  Descriptor file;
  if (!startTemporary(path, options, target, name, file)) return false;
  temporary = (target.dir == "/" ? std::string() : target.dir) + "/" + name;
  return true;
}

bool finishWholeFile(const std::string& temporary, const std::string& path, const WholeFileOptions& options) {
  using namespace platform::file;
  Target target, made;
  if (!openTarget(path, target)) return false;
  // Only a temporary of the target's own folder: the rename must not cross
  // folders or devices, and the folder synced must be the one renamed in.
  if (!splitTarget(temporary, made) || made.dir != target.dir) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  Descriptor file;
  file.fd = ::openat(target.folder.fd, made.base.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY);
  if (file.fd < 0) return failErrno(errno, path);
  bool ok = checkTarget(path, options, target);
  return commitTemporary(target, path, options, made.base, file, ok);
}

}  // namespace platform
