// Peers shared by the network tests. A scripted loopback peer accepts one
// connection on 127.0.0.1 and hands the socket (5 s receive time-out) to the
// test's script, closing it when the script returns; it stops by itself when
// nobody connects within five seconds. A python program peer runs a server
// script from a temporary folder of its own.
#pragma once

#include "platform/socket.h"
#include "support/temp_folder.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

namespace peer_process {

// A python3 program written into a fresh temporary folder and run there. The
// system's python3 runs it: the one that has Debian's modules. The owner reads
// what the program announces (its port) from `output()` and asks it to end
// before `stop()`, which waits for it and removes the folder.
class PythonProgram {
 public:
  explicit PythonProgram(const std::string& prefix) : dir_(prefix) {}
  PythonProgram(const PythonProgram&) = delete;
  PythonProgram& operator=(const PythonProgram&) = delete;
  ~PythonProgram() { stop(); }

  // Writes the script as server.py and starts it with the arguments.
  bool start(const char* script, const std::string& arguments) {
    if (!dir_.made()) return false;
    std::ofstream(dir_.at("server.py")) << script;
    std::string cmd = "exec /usr/bin/python3 " + dir_.at("server.py") + " " + arguments;
    pipe_ = popen(cmd.c_str(), "r");
    return pipe_ != nullptr;
  }
  const std::string& dir() const { return dir_.str(); }
  FILE* output() const { return pipe_; }
  bool running() const { return pipe_ != nullptr; }

  void stop() {
    if (pipe_) pclose(pipe_);
    pipe_ = nullptr;
    dir_.remove();
  }

 private:
  support::TempFolder dir_;
  FILE* pipe_ = nullptr;
};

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
