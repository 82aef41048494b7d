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

bool lockByte(int fd, int slot, short type) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = kBase + slot;
  fl.l_len = 1;
  return ::fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

// True when another description holds a lock on the slot.
bool heldElsewhere(int fd, int slot) {
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = kBase + slot;
  fl.l_len = 1;
  if (::fcntl(fd, F_OFD_GETLK, &fl) != 0) return false;
  return fl.l_type != F_UNLCK;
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
  for (int k = 0; k < 3; ++k) {
    bool ok = true;
    if (access & kKinds[k]) ok = lockByte(fd, kHas + k, F_RDLCK);
    if (ok && !(share & kKinds[k])) ok = lockByte(fd, kDeny + k, F_RDLCK);
    if (!ok) {
      unlockAll(fd);
      return true;  // no locks on this file system: nothing to enforce
    }
  }
  for (int k = 0; k < 3; ++k) {
    bool clash = ((access & kKinds[k]) && heldElsewhere(fd, kDeny + k)) ||
                 (!(share & kKinds[k]) && heldElsewhere(fd, kHas + k));
    if (clash) {
      unlockAll(fd);
      return false;
    }
  }
  return true;
}

bool shareAllows(const std::string& path, unsigned access) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return true;
  struct stat st;
  bool allowed = true;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    for (int k = 0; k < 3; ++k)
      if ((access & kKinds[k]) && heldElsewhere(fd, kDeny + k)) allowed = false;
  }
  ::close(fd);
  return allowed;
}

}  // namespace platform::file
