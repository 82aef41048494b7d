// The BSD socket calls under the Winsock-shaped layer, in a vocabulary of their own:
// the Winsock side never sees a system socket header and this side never sees the
// Winsock numbers, so neither set of names and option numbers can clash with the
// other. Every call returns -1 with errno set on failure and retries EINTR.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform::sock {

enum class Family { Unspec, Inet, Inet6, Other };

// Port and address in network order; an IPv4 address is the first 4 bytes.
struct Addr {
  Family family = Family::Unspec;
  uint16_t portNet = 0;
  uint32_t flowinfo = 0;
  uint32_t scope = 0;
  uint8_t bytes[16] = {};
};

enum class Opt { Debug, AcceptConn, ReuseAddr, KeepAlive, DontRoute, Broadcast, OobInline,
                 SndBuf, RcvBuf, Type, Error, NoDelay };

enum : unsigned { kMsgOob = 1, kMsgPeek = 2, kMsgDontRoute = 4, kMsgWaitAll = 8, kMsgMore = 16, kMsgDontWait = 32 };
enum : int { kShutRead = 0, kShutWrite = 1, kShutBoth = 2 };
enum : unsigned { kPollIn = 1, kPollPri = 2, kPollOut = 4, kPollErr = 8, kPollHup = 16, kPollNval = 32 };

int open(Family family, int type, int protocol);
int close(int fd);
// A close-on-exec second descriptor of the same socket.
int duplicate(int fd);
int shutdown(int fd, int how);
int bind(int fd, const Addr& addr);
int listen(int fd, int backlog);
int accept(int fd, Addr* peer);
int connect(int fd, const Addr& addr);
long send(int fd, const void* data, size_t size, unsigned flags);
long recv(int fd, void* data, size_t size, unsigned flags);
// One piece of a gathered send.
struct Piece {
  const void* data;
  size_t size;
};
// One sendmsg of the pieces (at most 64); the count sent, as send.
long sendPieces(int fd, const Piece* pieces, size_t count, unsigned flags);
// One sendfile from the file's own position (which it advances); 0 at its end.
long sendFile(int fd, int fileFd, size_t size);
// Sends what MSG_MORE sends left waiting on the socket.
int pushHeld(int fd);

int setIntOption(int fd, Opt opt, int value);
int getIntOption(int fd, Opt opt, int* value);
int setTimeout(int fd, bool receive, uint32_t milliseconds);
int getTimeout(int fd, bool receive, uint32_t* milliseconds);
int setLinger(int fd, bool on, int seconds);
int getLinger(int fd, bool* on, int* seconds);

int setNonBlocking(int fd, bool on);
bool isNonBlocking(int fd);
int bytesWaiting(int fd, int* count);

int localAddress(int fd, Addr* addr);
int peerAddress(int fd, Addr* addr);

struct PollEntry {
  int fd;
  unsigned events;
  unsigned revents;
};
// Milliseconds; negative waits without limit. Returns the count with events.
int poll(PollEntry* entries, size_t count, int timeout);

enum class Resolve { Ok, NoName, Again, Fail, NoData, Family, Memory, Service, SockType, BadFlags, System };
enum : unsigned { kAiPassive = 1, kAiCanonName = 2, kAiNumericHost = 4 };
struct ResolveHints {
  Family family = Family::Unspec;
  int socktype = 0;
  int protocol = 0;
  unsigned flags = 0;
};
struct Resolved {
  Family family;
  int socktype;
  int protocol;
  Addr addr;
  std::string canonName;
};
// On Resolve::System errno holds the cause.
Resolve resolve(const char* node, const char* service, const ResolveHints* hints,
                std::vector<Resolved>* out);

}  // namespace platform::sock
