// The FTP server's command reader and dispatch over a loopback connection: the
// fuzzed bytes are what a logged-in client sends; every command runs against
// the default procedures on a temporary root, with data connections that give
// up at once. Every file operation goes through the root-relative resolution,
// by the kernel's confined lookup or by the walk one name at a time (chosen by
// the input's length, so a finding replays the same way), over a root with
// links that stay inside and links that lead out. Properties: nothing crashes
// or leaks, the current directory stays a resolved path (no NUL, no "." or
// ".." part), and nothing beside the root changes.
#include "vessa/core/error.h"
#include "vessa/core/utf8str.h"
#include "vessa/net/ftp/server_internal.h"

#include "platform/beneath.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;

struct World {
  fs::path top, root;
  FTPSERVER_ server;
  World() {
    char t[] = "/tmp/vessa_ftpcmd_fuzz_XXXXXX";
    top = mkdtemp(t);
    root = top / "root";
    fs::create_directories(root / "sub");
    std::ofstream(root / "file.txt") << "content";
    std::ofstream(top / "sentinel.txt") << "sentinel";
    fs::create_directory_symlink(top, root / "up");
    fs::create_symlink("../sentinel.txt", root / "sub" / "away.txt");
    fs::create_directory_symlink(root / "sub", root / "in");
    fs::create_symlink("file.txt", root / "sub" / "near.txt");
    FtpServer_Init(&server);
    Utf8Str_AssignUtf8(&server.rootDirectory, root.c_str(), -1);
    server.dataTimeout = 0;  // data connections give up at once
    server.tcp.receiveTimeout = 200;
    server.tcp.sendTimeout = 200;
    server.passivePortMin = 45000;
    server.passivePortMax = 45999;
    FtpServer_SetDefaultProcs(&server);
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(world().top, ec);
    });
  }
  static World& world();
};
World& World::world() {
  static World w;
  return w;
}

size_t entriesBeside(const World& w) {
  size_t n = 0;
  for (auto& e : fs::directory_iterator(w.top)) {
    (void)e;
    ++n;
  }
  return n;
}

// A connected loopback pair: the server's end as a connected TCPCLIENT_.
bool pair(int* serverEnd, int* clientEnd) {
  int l = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (bind(l, (sockaddr*)&a, sizeof a) || listen(l, 1) || getsockname(l, (sockaddr*)&a, &len)) {
    close(l);
    return false;
  }
  *clientEnd = socket(AF_INET, SOCK_STREAM, 0);
  if (connect(*clientEnd, (sockaddr*)&a, sizeof a)) {
    close(l);
    close(*clientEnd);
    return false;
  }
  *serverEnd = accept(l, nullptr, nullptr);
  close(l);
  return *serverEnd >= 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  World& w = World::world();
  Beneath_ForceWalk(size % 2 == 1);
  size_t before = entriesBeside(w);
  int srv = -1, cli = -1;
  if (!pair(&srv, &cli)) return 0;
  // The client sends its bytes and half-closes, and reads every reply.
  std::thread client([&] {
    size_t sent = 0;
    while (sent < size) {
      ssize_t n = send(cli, data + sent, size - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += (size_t)n;
    }
    shutdown(cli, SHUT_WR);
    char buf[4096];
    while (recv(cli, buf, sizeof buf, 0) > 0) {
    }
  });

  TCPCLIENT_ c;
  TcpClient_Init(&c);
  c.socket = srv;
  c.receiveTimeout = 2000;
  TcpClient_Connect(&c, 0);
  FTPSESSION_ s;
  FtpServer_InitSession(&s);
  s.loggedIn = 1;
  Utf8Str_AssignUtf8(&s.rootDirectory, w.root.c_str(), -1);
  for (int commands = 0; commands < 64; ++commands) {
    Err_Set(0, nullptr, 0);
    if (FtpServer_ReadCommand(&c, &s) != FTP_COMMAND_READ) break;
    if (Utf8Str_Length(&s.commandWord) == 0) continue;
    if (FtpServer_Dispatch(&w.server, &c, &s) <= 0) break;
    const char* cwd = Utf8Str_CStr(&s.currentDirectory);
    size_t n = (size_t)Utf8Str_Length(&s.currentDirectory);
    if (std::memchr(cwd, 0, n)) std::abort();
    if (cwd[0] != '/' || std::strstr(cwd, "/../") || std::strstr(cwd, "/./") || std::strstr(cwd, "//")) std::abort();
    if ((n >= 3 && std::strcmp(cwd + n - 3, "/..") == 0) || (n >= 2 && std::strcmp(cwd + n - 2, "/.") == 0))
      std::abort();
  }
  TcpClient_Disconnect(&c, 0);
  TcpClient_Destroy(&c);
  FtpServer_DestroySession(&s);
  client.join();
  close(cli);
  if (entriesBeside(w) != before) std::abort();
  std::ifstream in(w.top / "sentinel.txt");
  std::string text;
  in >> text;
  if (text != "sentinel") std::abort();
  return 0;
}
