// Pieces the window service shares between its files: the message packet,
// the per-thread message queue and the table of this process's windows.
#pragma once
#include "platform/window.h"

#include <deque>
#include <string>
#include <vector>

namespace platform::win {

enum PacketKind : uint32_t { kPost = 1, kSend = 2, kReply = 3 };

// One message on the wire; every packet has exactly this size.
struct Packet {
  static constexpr uint32_t kMagic = 0x564D5347;  // "VMSG"
  uint32_t magic = kMagic;
  uint32_t kind = 0;
  uint32_t window = 0;
  uint32_t message = 0;
  uint64_t wParam = 0;
  int64_t lParam = 0;
  int64_t result = 0;
  uint32_t status = 0;  // in a reply: 0 handled, else the Windows error
  uint32_t sender = 0;  // the sending process, for diagnostics
};

// The messages waiting for the windows of one thread, received on the
// thread's listening socket. Connections are kept in arrival order.
class Queue {
 public:
  ~Queue();
  int fd() const { return epoll_; }
  const std::string& socketPath() const { return path_; }
  // Handles waiting messages; `sentOnly` handles only sent ones (while the
  // thread itself waits in SendMessageW) and leaves posted ones for later.
  int dispatch(bool sentOnly);
  bool wait(DWORD milliseconds);
  // Descriptors to watch while this thread waits for a reply.
  void waitSet(std::vector<int>& fds) const;

 private:
  friend Queue* threadQueue(bool create);
  struct Conn {
    int fd;
    bool have;
    Packet packet;
    uint64_t deadline;
  };
  bool open();
  void acceptAll();
  int readPacket(Conn& c);
  void deliver(Conn c);
  void abandon();  // after fork: let go of the parent's descriptors

  int epoll_ = -1, listen_ = -1, timer_ = -1, pending_ = -1, signal_ = -1;
  DWORD pid_ = 0, tid_ = 0;
  std::string path_;
  std::deque<Conn> conns_;
};

// The calling thread's queue, made on demand when `create`; null on failure.
Queue* threadQueue(bool create);

// Sending side. Both set `error` (a Windows number) when they fail.
bool postPacket(const std::string& socket, const Packet& p, DWORD& error);
// Waits up to `timeout` ms (INFINITE: no limit) for the reply, handling sent
// messages for `waiting` (may be null) meanwhile.
bool sendPacket(const std::string& socket, const Packet& p, DWORD timeout, Queue* waiting, int64_t& result,
                DWORD& error);

// This process's windows.
struct LocalWindow {
  WNDPROC procedure = nullptr;
  void* context = nullptr;
  Queue* queue = nullptr;
  DWORD tid = 0;
  std::string socket;
};
bool findLocal(DWORD id, LocalWindow& out);
std::vector<DWORD> localWindowIds();
// A queue is going away with its thread: withdraw its windows.
void dropQueueWindows(Queue* q);
// In a child made by fork(): the table is the parent's, start empty.
void forgetLocalWindowsAfterFork();

}  // namespace platform::win
