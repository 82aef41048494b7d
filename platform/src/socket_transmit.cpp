// Sends that put one message together from several places: gathered buffers
// (WSASend), a file's bytes straight from the page cache (TransmitFile), and
// the bytes an earlier MSG_MORE send left waiting (WSAFlushHeld). A server
// answers a request with a head and a body; written apart, each goes out as its
// own segment and wakes the client twice.
#include "file_internal.h"
#include "socket_ws.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

using namespace platform::ws;

namespace {

// The socket whose last send on this thread held its bytes for more; -1 when
// none. A number reused for another socket at most costs one needless push.
thread_local int t_heldFd = -1;

// Every byte of one buffer, however many sends it takes.
bool sendAll(int fd, const char* data, size_t size, unsigned flags) {
  while (size > 0) {
    long r = sock::send(fd, data, size, flags);
    if (r < 0) {
      failTransfer(fd);
      return false;
    }
    data += r;
    size -= (size_t)r;
  }
  return true;
}

// Largest piece handed to one sendfile: the system's own limit is just under
// 2 GiB, and a smaller one keeps the count arithmetic in range.
constexpr uint64_t kFilePiece = (uint64_t)1 << 30;

}  // namespace

namespace platform::ws {

void noteHeld(int fd, bool more) {
  if (more)
    t_heldFd = fd;
  else if (t_heldFd == fd)
    t_heldFd = -1;
}

}  // namespace platform::ws

extern "C" {

int WSASend(SOCKET s, WSABUF* buffers, DWORD count, DWORD* sent, DWORD flags, void* overlapped, void* completion) {
  if (sent) *sent = 0;
  if (overlapped || completion) return fail(WSAEINVAL);
  if (!buffers && count > 0) return fail(WSAEFAULT);
  for (DWORD i = 0; i < count; ++i)
    if (!buffers[i].buf && buffers[i].len > 0) return fail(WSAEFAULT);
  int fd = fdOf(s);
  unsigned sysFlags = msgFlags((int)flags);
  const bool dontWait = (flags & MSG_DONTWAIT) != 0;
  // The buffer the next send starts in and how far into it.
  DWORD at = 0;
  size_t into = 0;
  uint64_t total = 0, want = 0;
  for (DWORD i = 0; i < count; ++i) want += buffers[i].len;
  sock::Piece pieces[64];
  while (at < count) {
    size_t n = 0;
    for (DWORD i = at; i < count && n < 64; ++i) {
      size_t skip = i == at ? into : 0;
      pieces[n++] = {buffers[i].buf + skip, buffers[i].len - skip};
    }
    long r = sock::sendPieces(fd, pieces, n, sysFlags);
    // Asked not to wait, no room is no time-out whatever the socket's mode.
    if (r < 0 && dontWait && (errno == EAGAIN || errno == EWOULDBLOCK)) return fail(WSAEWOULDBLOCK);
    if (r < 0) return failTransfer(fd);
    // Bytes left and none taken: a stream socket never does that, and looping
    // on it would never end.
    if (r == 0 && total < want) return fail(WSAECONNABORTED);
    total += (uint64_t)r;
    if (sent) *sent = total > UINT32_MAX ? UINT32_MAX : (DWORD)total;
    size_t left = (size_t)r;
    while (at < count && left >= buffers[at].len - into) {
      left -= buffers[at].len - into;
      ++at;
      into = 0;
    }
    into += left;
    // A send that took less than it was offered found the socket's buffer
    // full: asking again at once would only be told so.
    if (dontWait && at < count) return fail(WSAEWOULDBLOCK);
  }
  noteHeld(fd, (flags & MSG_MORE) != 0);
  return 0;
}

BOOL TransmitFile(SOCKET s, HANDLE file, DWORD bytes, DWORD, void* overlapped, TRANSMIT_FILE_BUFFERS* buffers,
                  DWORD) {
  if (overlapped) return fail(WSAEINVAL), FALSE;
  int fd = fdOf(s);
  platform::file::FileObject* f = platform::file::asFile(file);
  if (!f) return FALSE;
  if (!f->canRead) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  uint64_t want = bytes;
  if (bytes == 0) {
    struct stat st;
    off_t at = ::lseek(f->fd, 0, SEEK_CUR);
    if (at < 0 || ::fstat(f->fd, &st) != 0) return failErrno(), FALSE;
    want = st.st_size > at ? (uint64_t)(st.st_size - at) : 0;
  }
  bool tail = buffers && buffers->Tail && buffers->TailLength > 0;
  if (buffers && buffers->Head && buffers->HeadLength > 0 &&
      !sendAll(fd, (const char*)buffers->Head, buffers->HeadLength, want > 0 || tail ? (unsigned)sock::kMsgMore : 0u))
    return FALSE;
  while (want > 0) {
    // Each piece is a read of the file, which an injected fault can fail or
    // cut short as it does ReadFile's.
    DWORD error = 0;
    if (platform::file::faultHit(PLATFORM_FOP_READ, f->path, error)) {
      SetLastError(error);
      return FALSE;
    }
    long r = sock::sendFile(fd, f->fd, (size_t)(want < kFilePiece ? want : kFilePiece));
    if (r < 0) return failTransfer(fd), FALSE;
    if (r == 0) {
      SetLastError(ERROR_HANDLE_EOF);
      return FALSE;
    }
    want -= (uint64_t)r;
  }
  if (tail && !sendAll(fd, (const char*)buffers->Tail, buffers->TailLength, 0)) return FALSE;
  noteHeld(fd, false);
  return TRUE;
}

int WSAFlushHeld(SOCKET s) {
  int fd = fdOf(s);
  if (fd < 0 || t_heldFd != fd) return 0;
  t_heldFd = -1;
  if (sock::pushHeld(fd) != 0) return failErrno();
  return 0;
}

}  // extern "C"
