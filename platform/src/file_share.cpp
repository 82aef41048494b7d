// Share modes between the opens of this layer. Each open holds shared
// open-file-description locks on one byte per access it has and per access it
// refuses, far past any data; a later open, delete or move asks whether another
// description holds the byte that stands against it. Locks are taken before the
// test, so of two racing opens at least one sees the other (both may fail, never
// both succeed). Where the file system has no such locks, nothing is enforced.
#include "file_internal.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace platform::file {

namespace {

constexpr off_t kBase = 0x7FFFFFFFFFFFFF00LL;
// Slots: 0..2 hold read, write, delete access; 3..5 refuse them.
constexpr int kHas = 0, kDeny = 3;
constexpr unsigned kKinds[3] = {kShareRead, kShareWrite, kShareDelete};

// The slots are few and a typical open's fall in runs (a reader that shares
// reading locks 0 and 4..5 and asks about 1..3), so each run of neighbouring
// slots is one call: an open costs three calls instead of six.
bool lockRange(int fd, int slot, int count) {
  struct flock fl {};
  fl.l_type = F_RDLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = kBase + slot;
  fl.l_len = count;
  return ::fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

// True when another description holds a lock on a slot of the range. The
// description's own locks never stand against it.
bool heldElsewhere(int fd, int slot, int count) {
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = kBase + slot;
  fl.l_len = count;
  if (::fcntl(fd, F_OFD_GETLK, &fl) != 0) return false;
  return fl.l_type != F_UNLCK;
}

// Calls `each(first, count)` for every run of neighbouring slots in the mask
// until it returns false; false then.
template <class Each>
bool forRuns(unsigned mask, Each each) {
  for (int slot = 0; slot < 6;) {
    if (!(mask & (1u << slot))) {
      ++slot;
      continue;
    }
    int end = slot;
    while (end < 6 && (mask & (1u << end))) ++end;
    if (!each(slot, end - slot)) return false;
    slot = end;
  }
  return true;
}

void unlockAll(int fd) {
  struct flock fl {};
  fl.l_type = F_UNLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = kBase;
  fl.l_len = 6;
  ::fcntl(fd, F_OFD_SETLK, &fl);
}

}  // namespace

bool shareAcquire(int fd, unsigned access, unsigned share) {
  if (fd < 0 || !access) return true;
  // What this open holds (its accesses, the sharing it refuses) and what it
  // must not find held by another (a refusal of its accesses, an access it
  // refuses to share).
  unsigned holds = 0, against = 0;
  for (int k = 0; k < 3; ++k) {
    if (access & kKinds[k]) holds |= 1u << (kHas + k), against |= 1u << (kDeny + k);
    if (!(share & kKinds[k])) holds |= 1u << (kDeny + k), against |= 1u << (kHas + k);
  }
  if (!forRuns(holds, [fd](int slot, int count) { return lockRange(fd, slot, count); })) {
    unlockAll(fd);
    return true;  // no locks on this file system: nothing to enforce
  }
  if (!forRuns(against, [fd](int slot, int count) { return !heldElsewhere(fd, slot, count); })) {
    unlockAll(fd);
    return false;
  }
  return true;
}

bool shareAllows(const std::string& path, unsigned access) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return true;
  struct stat st;
  bool allowed = true;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    unsigned against = 0;
    for (int k = 0; k < 3; ++k)
      if (access & kKinds[k]) against |= 1u << (kDeny + k);
    allowed = forRuns(against, [fd](int slot, int count) { return !heldElsewhere(fd, slot, count); });
  }
  ::close(fd);
  return allowed;
}

}  // namespace platform::file
