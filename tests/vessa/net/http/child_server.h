// The HTTP server in a child process of its own: the test binary runs itself
// again with one disabled test (ChildServer) selected, which serves on a
// loopback port and answers a few commands on its standard input. So a test
// can measure the server's peak memory apart from its own, or end the server
// abruptly as a crash would. Each binary that uses it declares
//   TEST(..., DISABLED_ChildServer) { child_server::serve(); }
// Every wait is bounded; the child ends when its input closes.
#pragma once

#include "vessa/net/http/server.h"

#include "support/loopback_winsock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

namespace child_server {

// What the child prints for its parent, among the test framework's lines.
constexpr const char* kTag = "child-server:";

inline long statusKb(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  size_t n = std::strlen(key);
  while (std::getline(in, line))
    if (line.compare(0, n, key) == 0) return std::atol(line.c_str() + n);
  return -1;
}

// The child's side: serves until its input ends. Commands, one per line:
// "peak" answers "rss <kB> hwm <kB>"; "reset" sets the peak to the present
// size and answers "reset 1" (or 0 when the system refused).
inline void serve() {
  HTTPSERVER_ server;
  HttpServer_Init(&server);
  TcpServer_SetBindAddress(&server.tcp, "127.0.0.1");
  TcpServer_SetPort(&server.tcp, 0);
  TcpServer_SetWorkers(&server.tcp, 4, 64);
  HttpServer_SetRequestProc(&server, [](HTTPSERVER_*, HTTPREQUEST_* r) {
    HttpMsg_SetHeader(&r->message.responseHeaders, "Content-Length", 14, "2", 1);
    if (HttpServer_SendResponse(r, "200", "OK") > 0) TcpClient_Write(r->connection, "ok", 2);
  });
  if (!TcpServer_Start(&server.tcp)) {
    std::printf("%s failed\n", kTag);
    std::fflush(stdout);
    return;
  }
  std::printf("%s port %u\n", kTag, support::winsock::portOf((SOCKET)(intptr_t)server.tcp.listenSocket));
  std::fflush(stdout);
  char line[64];
  while (std::fgets(line, sizeof line, stdin)) {
    if (std::strncmp(line, "peak", 4) == 0) {
      std::printf("%s rss %ld hwm %ld\n", kTag, statusKb("VmRSS:"), statusKb("VmHWM:"));
    } else if (std::strncmp(line, "reset", 5) == 0) {
      std::ofstream refs("/proc/self/clear_refs");
      refs << "5";
      refs.flush();
      std::printf("%s reset %d\n", kTag, refs.good() ? 1 : 0);
    }
    std::fflush(stdout);
  }
  HttpServer_Destroy(&server);
}

// The parent's side.
class Child {
 public:
  // `environment` entries ("NAME=value") are added to the test's own.
  explicit Child(const std::vector<std::string>& environment) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0) return;  // a second child must not hold the first one's ends
    if (pipe2(out, O_CLOEXEC) != 0) {
      close(in[0]);
      close(in[1]);
      return;
    }
    // The given entries replace the test's own of the same name.
    std::vector<std::string> env = environment;
    for (char** e = environ; *e; ++e) {
      std::string entry = *e;
      std::string name = entry.substr(0, entry.find('=') + 1);
      bool given = false;
      for (const std::string& g : environment) given = given || g.compare(0, name.size(), name) == 0;
      if (!given) env.push_back(entry);
    }
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string filter = "--gtest_filter=*DISABLED_ChildServer";
    std::string disabled = "--gtest_also_run_disabled_tests";
    char exe[] = "/proc/self/exe";
    char* argv[] = {exe, filter.data(), disabled.data(), nullptr};
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      close(in[0]);
      close(in[1]);
      close(out[0]);
      close(out[1]);
      execve(exe, argv, envp.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    commands_ = in[1];
    replies_ = out[0];
    if (pid_ < 0) return;
    std::string port = reply("port", 20000);
    if (!port.empty()) port_ = (unsigned short)std::atoi(port.c_str());
  }
  ~Child() { end(); }

  unsigned short port() const { return port_; }
  int pid() const { return pid_; }

  // Sends a command and returns the text after its answer's word; empty when
  // none came within the time.
  std::string ask(const std::string& command, const std::string& word, int ms = 10000) {
    std::string line = command + "\n";
    if (commands_ < 0 || write(commands_, line.data(), line.size()) != (ssize_t)line.size()) return "";
    return reply(word, ms);
  }

  // Ends the child: as a crash does (SIGKILL) or by closing its input.
  void kill() {
    if (pid_ > 0) ::kill(pid_, SIGKILL);
    end();
  }
  void end() {
    if (commands_ >= 0) close(commands_);
    commands_ = -1;
    if (pid_ > 0) {
      // Bounded: a child that does not leave is killed.
      for (int i = 0; i < 200; ++i) {
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
          pid_ = -1;
          break;
        }
        usleep(50000);
      }
      if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
      }
    }
    pid_ = -1;
    if (replies_ >= 0) close(replies_);
    replies_ = -1;
  }

 private:
  // The rest of the next tagged line that begins with `word`.
  std::string reply(const std::string& word, int ms) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    const std::string prefix = std::string(kTag) + " " + word + " ";
    for (;;) {
      size_t eol;
      while ((eol = buffered_.find('\n')) != std::string::npos) {
        std::string line = buffered_.substr(0, eol);
        buffered_.erase(0, eol + 1);
        size_t at = line.find(prefix);
        if (at != std::string::npos) return line.substr(at + prefix.size());
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0 || replies_ < 0) return "";
      pollfd p{replies_, POLLIN, 0};
      if (poll(&p, 1, (int)left.count()) != 1) return "";
      char buf[4096];
      ssize_t n = read(replies_, buf, sizeof buf);
      if (n <= 0) return "";
      buffered_.append(buf, (size_t)n);
    }
  }

  int pid_ = -1;
  int commands_ = -1;
  int replies_ = -1;
  unsigned short port_ = 0;
  std::string buffered_;
};

}  // namespace child_server
