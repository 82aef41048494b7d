// Loopback peers for the FTP client tests: a pyftpdlib server run by the
// system's python3 over a temporary root, and a scripted control peer whose
// script talks to one accepted socket. Both listen on 127.0.0.1 only and stop
// by themselves when a test forgets them.
#pragma once

#include "../peer_process.h"
#include "platform/socket.h"
#include "vessa/core/utf8str.h"
#include "vessa/net/ftp/server.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include <sys/types.h>
#include <sys/wait.h>

namespace ftp_peers {

// One user "user" / "secret" with every right over the root; the server ends
// itself after five minutes at the latest.
inline const char* kPyftpd = R"PY(
import os, sys, logging, threading
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer
logging.disable(logging.CRITICAL)
users = DummyAuthorizer()
users.add_user('user', 'secret', sys.argv[1], perm='elradfmwMT')
class Handler(FTPHandler):
    authorizer = users
    banner = 'pyftpdlib ready'
    timeout = 120
    auth_failed_timeout = 0.1
server = FTPServer(('127.0.0.1', 0), Handler)
print(server.address[1], os.getpid(), flush=True)
stopper = threading.Timer(300, lambda: os._exit(0))
stopper.daemon = True
stopper.start()
server.serve_forever()
)PY";

class Pyftpd {
 public:
  Pyftpd() : root_(program_.dir() + "/root") {
    if (program_.dir().empty()) return;
    std::filesystem::create_directory(root_);
    if (!program_.start(kPyftpd, root_)) return;
    unsigned port = 0;
    long pid = 0;
    if (fscanf(program_.output(), "%u %ld", &port, &pid) == 2) {
      port_ = (unsigned short)port;
      pid_ = (pid_t)pid;
    }
  }
  ~Pyftpd() { stop(); }
  unsigned short port() const { return port_; }
  std::string root() const { return root_; }
  std::string path(const std::string& name) const { return root() + "/" + name; }
  void stop() {
    if (program_.running() && pid_ > 0) kill(pid_, SIGTERM);
    program_.stop();
  }

 private:
  peer_process::PythonProgram program_{"vessa_ftppeer"};
  std::string root_;
  unsigned short port_ = 0;
  pid_t pid_ = 0;
};

// The library's own FTP server over a temporary root: user "user" / "secret",
// the default file procedures, passive ports from 45000.
inline int32_t ownLogin(FTPSERVER_*, TCPCLIENT_*, FTPSESSION_*, UTF8STR_** user, UTF8STR_** password,
                        UTF8STR_** message) {
  if (Utf8Str_EqualsText(user, "user", -1) && Utf8Str_EqualsText(password, "secret", -1)) return 1;
  Utf8Str_AssignUtf8(message, "Wrong password.", -1);
  return 0;
}

class OwnServer {
 public:
  OwnServer() {
    FtpServer_Init(&rec_);
    TcpServer_SetBindAddress(&rec_.tcp, "127.0.0.1");
    TcpServer_SetPort(&rec_.tcp, 0);
    TcpServer_SetWorkers(&rec_.tcp, 4, 16);
    Utf8Str_AssignUtf8(&rec_.rootDirectory, dir_.c_str(), -1);
    rec_.passivePortMin = 45000;
    rec_.passivePortMax = 45999;
    rec_.dataTimeout = 5000;
    rec_.tcp.receiveTimeout = 10000;
    rec_.tcp.sendTimeout = 10000;
    FtpServer_SetProc(&rec_, FTPSERVER_PROC_LOGIN, (void*)ownLogin);
    FtpServer_SetDefaultProcs(&rec_);
    if (dir_.made() && TcpServer_Start(&rec_.tcp)) {
      SOCKADDR_IN a{};
      int len = sizeof(a);
      getsockname((SOCKET)rec_.tcp.listenSocket, (SOCKADDR*)&a, &len);
      port_ = ntohs(a.sin_port);
    }
  }
  ~OwnServer() {
    FtpServer_Destroy(&rec_);
    dir_.remove();
  }
  unsigned short port() const { return port_; }
  std::string path(const std::string& name) const { return dir_.at(name); }

 private:
  support::TempFolder dir_{"vessa_ftpown"};
  FTPSERVER_ rec_;
  unsigned short port_ = 0;
};

using peer_process::sendText;

// One line up to its line feed (kept), or what came before the peer closed or
// went quiet for the socket's time-out.
inline std::string readLine(SOCKET s) {
  std::string line;
  char ch;
  while (recv(s, &ch, 1, 0) == 1) {
    line += ch;
    if (ch == '\n') break;
  }
  return line;
}

// A control peer: the script gets the accepted socket (5 s receive time-out),
// which is closed when the script returns.
using ControlPeer = peer_process::ScriptedPeer;

}  // namespace ftp_peers
