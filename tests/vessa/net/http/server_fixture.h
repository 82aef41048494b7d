// The HTTP server on a loopback port chosen by the system, with a request
// procedure the test supplies, counters of the connection procedures, the
// error texts the failed connections ended with, and small raw-socket and
// command helpers. Every wait is bounded.
#pragma once

#include "vessa/core/error.h"
#include "vessa/core/mem.h"
#include "vessa/core/stream.h"
#include "vessa/core/utf8str.h"
#include "vessa/net/http/server.h"

#include "platform/socket.h"

#include "support/clock.h"
#include "support/command.h"
#include "support/file_io.h"
#include "support/loopback_winsock.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace server_fixture {

using support::Clock;

using support::commandOutput;
using support::msSince;
using support::sleepMs;

inline std::string str(UTF8STR_* const& h) {
  return h ? std::string(Utf8Str_CStr(&h), (size_t)Utf8Str_Length(&h)) : "";
}

inline std::string utf8(const char16_t* s) {
  std::string out;
  for (; s && *s; ++s) out += (char)*s;  // ASCII messages only
  return out;
}

inline std::string md5Hex(const std::string& data) {
  unsigned char d[16];
  EVP_Digest(data.data(), data.size(), d, nullptr, EVP_md5(), nullptr);
  char hex[33];
  for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", d[i]);
  return hex;
}

// The whole content of a stream, read from its start.
inline std::string streamText(STREAM_* s) {
  std::string out;
  if (!s) return out;
  s->procs.seek(s, 0);
  char buf[65536];
  for (;;) {
    int32_t n = s->procs.read(s, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, (size_t)n);
  }
  return out;
}

// Answers with a text body and a Content-Length.
inline void reply(HTTPREQUEST_* r, const std::string& body, const char* type = "text/plain") {
  ARRAY_* h = &r->message.responseHeaders;
  HttpMsg_SetHeader(h, "Content-Length", 14, std::to_string(body.size()).c_str(), -1);
  HttpMsg_SetHeader(h, "Content-Type", 12, type, -1);
  // A HEAD answer announces the body but never carries it: a client that
  // stops reading at the blank line would find the bytes unread and reset.
  if (HttpServer_SendResponse(r, "200", "OK") <= 0 || r->methodCode == HTTPMETHOD_HEAD) return;
  size_t off = 0;
  while (off < body.size()) {
    int32_t n = TcpClient_Write(r->connection, body.data() + off, (int32_t)(body.size() - off));
    if (n <= 0) return;
    off += (size_t)n;
  }
}

class Server {
 public:
  using Handler = std::function<void(HTTPSERVER_*, HTTPREQUEST_*)>;

  explicit Server(Handler handler, int workers = 4, int maximum = 64) : handler_(std::move(handler)) {
    current() = this;
    HttpServer_Init(&rec);
    TcpServer_SetBindAddress(&rec.tcp, "127.0.0.1");
    TcpServer_SetPort(&rec.tcp, 0);
    TcpServer_SetWorkers(&rec.tcp, workers, maximum);
    HttpServer_SetRequestProc(&rec, [](HTTPSERVER_* s, HTTPREQUEST_* r) { current()->handler_(s, r); });
    HttpServer_SetConnectProc(&rec, [](HTTPSERVER_*, HTTPREQUEST_*) { ++current()->connects; });
    HttpServer_SetDisconnectProc(&rec, [](HTTPSERVER_*, HTTPREQUEST_*) { ++current()->disconnects; });
    HttpServer_SetErrorProc(&rec, [](HTTPSERVER_*, HTTPREQUEST_*) {
      Server* me = current();
      std::lock_guard<std::mutex> hold(me->lock_);
      me->errors.push_back(utf8(Err_GetMessage()));
      ++me->errorCount;
    });
  }
  ~Server() { stop(); }

  bool start() {
    if (!TcpServer_Start(&rec.tcp)) return false;
    port = support::winsock::portOf((SOCKET)(intptr_t)rec.tcp.listenSocket);
    return true;
  }
  void stop() {
    if (current() == this) {
      HttpServer_Destroy(&rec);
      current() = nullptr;
    }
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
  std::vector<std::string> errorTexts() {
    std::lock_guard<std::mutex> hold(lock_);
    return errors;
  }
  // Waits (bounded) until `n` connections have ended.
  bool waitDisconnects(int n, int ms = 5000) {
    auto t = Clock::now();
    while (disconnects.load() < n) {
      if (msSince(t) > ms) return false;
      sleepMs(2);
    }
    return true;
  }

  HTTPSERVER_ rec;
  unsigned short port = 0;
  std::atomic<int> connects{0}, disconnects{0}, errorCount{0};

 private:
  static Server*& current() {
    static Server* s = nullptr;
    return s;
  }
  Handler handler_;
  std::mutex lock_;
  std::vector<std::string> errors;
};

// A raw client socket with a receive time-out.
class Raw {
 public:
  explicit Raw(unsigned short port, int timeoutMs = 5000)
      : s_(support::winsock::connectToLoopback(port, timeoutMs)) {}
  ~Raw() { close(); }
  bool ok() const { return s_ != INVALID_SOCKET; }
  void close() {
    if (s_ != INVALID_SOCKET) closesocket(s_);
    s_ = INVALID_SOCKET;
  }
  bool send(const std::string& text) { return support::winsock::sendText(s_, text); }
  // Everything until the peer closes or the time-out passes.
  std::string readAll() { return support::winsock::readToEnd(s_); }
  // One response: the head and a Content-Length body (no body for 304 and HEAD).
  std::string readResponse(bool head = false) {
    std::string out;
    char c;
    while (out.find("\r\n\r\n") == std::string::npos) {
      if (recv(s_, &c, 1, 0) != 1) return out;
      out += c;
    }
    size_t at = out.find("Content-Length: ");
    if (head || at == std::string::npos || out.compare(9, 3, "304") == 0) return out;
    size_t n = (size_t)std::atol(out.c_str() + at + 16);
    std::string body(n, '\0');
    size_t got = 0;
    while (got < n) {
      int r = recv(s_, body.data() + got, (int)(n - got), 0);
      if (r <= 0) break;
      got += (size_t)r;
    }
    return out + body.substr(0, got);
  }
  // True when the peer has closed (a read returns 0) within the time-out.
  bool closedByPeer() {
    char buf[4096];
    for (;;) {
      int n = recv(s_, buf, sizeof buf, 0);
      if (n == 0) return true;
      if (n < 0) return false;
    }
  }
  SOCKET socket_() const { return s_; }

 private:
  SOCKET s_ = INVALID_SOCKET;
};

inline std::string bodyOf(const std::string& response) {
  size_t at = response.find("\r\n\r\n");
  return at == std::string::npos ? "" : response.substr(at + 4);
}

inline std::string headerOf(const std::string& response, const std::string& name) {
  size_t end = response.find("\r\n\r\n");
  std::string head = response.substr(0, end);
  size_t at = head.find("\r\n" + name + ": ");
  if (at == std::string::npos) return "<none>";
  size_t from = at + 4 + name.size();
  return head.substr(from, head.find("\r\n", from) - from);
}

// A private temporary folder, removed at the end.
struct TempDir {
  support::TempFolder folder{"vessa_httpsrv"};
  const std::filesystem::path& path = folder.path();
  std::string file(const std::string& name, const std::string& content) const {
    std::filesystem::path p = path / name;
    support::writeFile(p, content);
    return p.string();
  }
  size_t count(const std::string& prefix) const {
    size_t n = 0;
    for (auto& e : std::filesystem::directory_iterator(path))
      if (e.path().filename().string().rfind(prefix, 0) == 0) ++n;
    return n;
  }
  // Those of them that other users may read or write.
  size_t open(const std::string& prefix) const {
    using std::filesystem::perms;
    size_t n = 0;
    for (auto& e : std::filesystem::directory_iterator(path))
      if (e.path().filename().string().rfind(prefix, 0) == 0 &&
          (e.status().permissions() & (perms::group_all | perms::others_all)) != perms::none)
        ++n;
    return n;
  }
};

// The suite's own folder for temporary files (spilled bodies, uploaded parts),
// made once and set as TMPDIR when first asked for, so a test can count what
// was left behind there.
inline TempDir& tempRoot() {
  static TempDir dir;
  static const bool set = setenv("TMPDIR", dir.path.c_str(), 1) == 0;
  (void)set;
  return dir;
}

inline std::u16string wide(const std::string& s) {
  std::u16string out;
  for (unsigned char c : s) out += (char16_t)c;
  return out;
}

}  // namespace server_fixture
