// An FTP server of the library on loopback over a temporary root folder, and a
// raw control client that speaks the protocol line by line, for the server
// suites. The code page is pinned to UTF-8 and the time zone to a fixed offset
// before the library reads either. Every wait is bounded.
#pragma once

#include "vessa/core/error.h"
#include "vessa/core/utf8str.h"
#include "vessa/net/ftp/server.h"

#include "support/clock.h"
#include "support/command.h"
#include "support/file_io.h"
#include "support/loopback.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ftpfix {

namespace fs = std::filesystem;
using support::Clock;

inline const bool kPinned = [] {
  setenv("VESSA_ACP", "65001", 1);
  setenv("TZ", "KST-9", 1);
  tzset();
  return true;
}();

using support::commandOutput;
using support::msSince;
using support::readFile;
using support::sleepMs;
using support::writeFile;

inline std::string pattern(size_t n, unsigned seed) {
  std::string s(n, '\0');
  uint32_t x = seed * 2654435761u + 7;
  for (auto& c : s) {
    x = x * 1103515245u + 12345u;
    c = (char)(x >> 24);
  }
  return s;
}

// Where a test's server keeps its passive ports: a range of this process's own.
// Passive ports of one test process: below the system's ephemeral ports and
// below the data-channel suite's own ranges (20000 and up).
inline int32_t passiveBase() { return 10000 + (int32_t)(getpid() % 160) * 60; }

// A temporary folder with the root inside it and an "outside" folder beside
// the root, which no command may reach.
struct Folders {
  support::TempFolder holder{"vessa_ftp"};
  fs::path top = holder.path(), root = top / "root", outside = top / "outside";
  Folders() {
    fs::create_directories(root);
    fs::create_directories(outside);
    writeFile(outside / "secret.txt", "secret");
  }
};

// What the application procedures saw, for the tests that look.
struct Seen {
  std::atomic<int> connects{0}, disconnects{0}, errors{0};
  std::mutex lock;
  std::string lastError;
  std::string lastUser;
};
inline Seen* g_seen = nullptr;
inline std::string g_sessionRoot;  // a login procedure's per-user root, when set

inline void onConnect(FTPSERVER_*, TCPCLIENT_*, FTPSESSION_*) { ++g_seen->connects; }
inline void onDisconnect(FTPSERVER_*, TCPCLIENT_*, FTPSESSION_*) { ++g_seen->disconnects; }
inline void onError(FTPSERVER_*, TCPCLIENT_*, FTPSESSION_*) {
  std::string m;
  const char16_t* t = Err_GetMessage();
  for (; t && *t; ++t) m += (char)*t;
  std::lock_guard<std::mutex> hold(g_seen->lock);
  g_seen->lastError = m;
  ++g_seen->errors;
}
// Accepts user/secret; refuses everybody else with a reason.
inline int32_t onLogin(FTPSERVER_*, TCPCLIENT_*, FTPSESSION_* s, UTF8STR_** user, UTF8STR_** password,
                       UTF8STR_** message) {
  {
    std::lock_guard<std::mutex> hold(g_seen->lock);
    g_seen->lastUser = Utf8Str_CStr(user);
  }
  if (Utf8Str_EqualsText(user, "user", -1) && Utf8Str_EqualsText(password, "secret", -1)) {
    if (!g_sessionRoot.empty()) Utf8Str_AssignUtf8(&s->rootDirectory, g_sessionRoot.c_str(), -1);
    return 1;
  }
  Utf8Str_AssignUtf8(message, "Wrong password.", -1);
  return 0;
}

struct Server {
  FTPSERVER_ rec;
  Folders dirs;
  Seen seen;
  explicit Server(int32_t workers = 10, int32_t maximum = 100) {
    g_seen = &seen;
    g_sessionRoot.clear();
    FtpServer_Init(&rec);
    TcpServer_SetBindAddress(&rec.tcp, "127.0.0.1");
    TcpServer_SetPort(&rec.tcp, 0);
    TcpServer_SetWorkers(&rec.tcp, workers, maximum);
    rec.tcp.receiveTimeout = 5000;
    rec.tcp.sendTimeout = 5000;
    Utf8Str_AssignUtf8(&rec.rootDirectory, dirs.root.c_str(), -1);
    rec.passivePortMin = passiveBase();
    rec.passivePortMax = passiveBase() + 59;
    rec.dataTimeout = 3000;
    FtpServer_SetProc(&rec, FTPSERVER_PROC_CONNECT, (void*)onConnect);
    FtpServer_SetProc(&rec, FTPSERVER_PROC_DISCONNECT, (void*)onDisconnect);
    FtpServer_SetProc(&rec, FTPSERVER_PROC_ERROR, (void*)onError);
    FtpServer_SetProc(&rec, FTPSERVER_PROC_LOGIN, (void*)onLogin);
    FtpServer_SetDefaultProcs(&rec);
  }
  ~Server() {
    FtpServer_Destroy(&rec);
    g_seen = nullptr;
  }
  bool start() { return TcpServer_Start(&rec.tcp) != 0; }
  uint16_t port() const { return support::portOf(rec.tcp.listenSocket); }
  std::string url(const std::string& path = "/") const {
    return "ftp://user:secret@127.0.0.1:" + std::to_string(port()) + path;
  }
};

inline int connectTo(uint16_t port) { return support::connectToLoopback(port, 10000); }

inline std::string readAll(int fd) { return support::readToEnd(fd); }

// The raw control connection.
struct Control {
  int fd = -1;
  std::string pending;
  explicit Control(uint16_t port) { fd = connectTo(port); }
  ~Control() {
    if (fd >= 0) close(fd);
  }
  bool send(const std::string& bytes) {
    return fd >= 0 && ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == (ssize_t)bytes.size();
  }
  // One line with its CR LF; empty when the connection ended (or 10 s passed).
  std::string line() {
    for (;;) {
      size_t lf = pending.find('\n');
      if (lf != std::string::npos) {
        std::string l = pending.substr(0, lf + 1);
        pending.erase(0, lf + 1);
        return l;
      }
      char buf[4096];
      ssize_t n = fd >= 0 ? recv(fd, buf, sizeof buf, 0) : -1;
      if (n <= 0) {
        std::string rest;
        rest.swap(pending);
        return rest;
      }
      pending.append(buf, (size_t)n);
    }
  }
  // One whole reply (all lines of a multi-line one), with its line ends.
  std::string reply() {
    std::string first = line();
    if (first.size() < 4 || first[3] != '-') return first;
    std::string all = first, end = first.substr(0, 3) + " ";
    for (;;) {
      std::string l = line();
      all += l;
      if (l.empty() || l.compare(0, 4, end) == 0) return all;
    }
  }
  std::string cmd(const std::string& c) {
    send(c + "\r\n");
    return reply();
  }
  // True when the server has closed the connection (within 10 s).
  bool closedByServer() {
    if (!pending.empty()) return false;
    char b;
    return recv(fd, &b, 1, 0) == 0;
  }
  bool login() {
    if (reply() != "220 VESSA Ftp Server\r\n") return false;
    if (cmd("USER user").compare(0, 3, "331") != 0) return false;
    return cmd("PASS secret") == "230 User logged in.\r\n";
  }
  // PASV and a connection to the port it names; -1 on failure.
  int passive() {
    std::string r = cmd("PASV");
    int h1, h2, h3, h4, p1, p2;
    size_t open = r.find('(');
    if (r.compare(0, 4, "227 ") != 0 || open == std::string::npos ||
        std::sscanf(r.c_str() + open + 1, "%d,%d,%d,%d,%d,%d", &h1, &h2, &h3, &h4, &p1, &p2) != 6)
      return -1;
    return connectTo((uint16_t)(p1 * 256 + p2));
  }
};

// A listening socket on loopback for PORT, with its PORT argument.
struct ActiveListener {
  int fd = -1;
  uint16_t port = 0;
  ActiveListener() : fd(support::listenOnLoopback(4)), port(support::portOf(fd)) {}
  ~ActiveListener() { close(fd); }
  std::string argument() const {
    return "127,0,0,1," + std::to_string(port >> 8) + "," + std::to_string(port & 255);
  }
  int accept(int ms = 5000) {
    int c = support::acceptWithin(fd, ms);
    if (c >= 0) support::setReceiveTimeout(c, 10000);
    return c;
  }
};

}  // namespace ftpfix
