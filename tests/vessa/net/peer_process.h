// A scripted loopback peer shared by the network tests: it accepts one
// connection on 127.0.0.1 and hands the socket (5 s receive time-out) to the
// test's script, closing it when the script returns. It stops by itself when
// nobody connects within five seconds.
#pragma once

#include "platform/socket.h"

#include <functional>
#include <string>
#include <thread>

namespace peer_process {

class ScriptedPeer {
 public:
  explicit ScriptedPeer(std::function<void(SOCKET)> script) {
    listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    SOCKADDR_IN a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, (SOCKADDR*)&a, sizeof(a));
    listen(listener_, 4);
    int len = sizeof(a);
    getsockname(listener_, (SOCKADDR*)&a, &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this, script] {
      WSAPOLLFD p{listener_, POLLRDNORM, 0};
      if (WSAPoll(&p, 1, 5000) != 1) return;
      SOCKET s = accept(listener_, nullptr, nullptr);
      if (s == INVALID_SOCKET) return;
      DWORD ms = 5000;
      setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, (const char*)&ms, 4);
      script(s);
      closesocket(s);
    });
  }
  ~ScriptedPeer() { join(); }
  void join() {
    if (thread_.joinable()) thread_.join();
    if (listener_ != INVALID_SOCKET) closesocket(listener_);
    listener_ = INVALID_SOCKET;
  }
  unsigned short port() const { return port_; }

 private:
  SOCKET listener_ = INVALID_SOCKET;
  unsigned short port_ = 0;
  std::thread thread_;
};

// Sends all of the text, or as much as the peer takes before it fails.
inline void sendText(SOCKET s, const std::string& text) {
  size_t off = 0;
  while (off < text.size()) {
    int n = send(s, text.data() + off, (int)(text.size() - off), 0);
    if (n <= 0) return;
    off += (size_t)n;
  }
}

}  // namespace peer_process
