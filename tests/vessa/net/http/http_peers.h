// Loopback peers for the HTTP tests: a python3 http.server program written into a
// temporary folder and run for the test, and a scripted raw peer whose script
// talks to one accepted socket. Both listen on 127.0.0.1 only and end by
// themselves when a test forgets them.
#pragma once

#include "../peer_process.h"
#include "platform/socket.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

namespace http_peers {

// The python side. GET/HEAD /len/N: N bytes of the pattern i % 251 with a
// Content-Length; /chunked: three chunks with extensions and a trailer;
// /setcookie: three Set-Cookie lines; /cookies: the request's cookies as python
// reads them; /echo (any method): the request line and headers; /quit: stops.
// POST and PUT: a url-encoded body as its pairs, a multipart body as one line per
// part (name|file name|size|md5), anything else as md5 and size.
inline const char* kServer = R"PY(
import sys, hashlib, threading, email.parser, email.policy
from http.server import ThreadingHTTPServer, BaseHTTPRequestHandler
from http.cookies import SimpleCookie
from urllib.parse import parse_qsl, urlsplit, unquote

BLOCK = bytes(i % 251 for i in range(251 * 4096))

class H(BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'
    def log_message(self, *a):
        pass
    def reply(self, body, ctype='text/plain', extra=()):
        self.send_response(200)
        self.send_header('Content-Type', ctype)
        self.send_header('Content-Length', str(len(body)))
        for k, v in extra:
            self.send_header(k, v)
        self.end_headers()
        if self.command != 'HEAD':
            self.wfile.write(body)
    def echo(self):
        text = self.requestline + '\n' + ''.join(f'{k}: {v}\n' for k, v in self.headers.items())
        self.reply(text.encode('latin-1'))
    def do_GET(self):
        path = urlsplit(self.path).path
        if path.startswith('/len/'):
            n = int(path[5:])
            self.send_response(200)
            self.send_header('Content-Length', str(n))
            self.end_headers()
            if self.command == 'HEAD':
                return
            while n > 0:
                piece = BLOCK[:min(n, len(BLOCK))]
                self.wfile.write(piece)
                n -= len(piece)
        elif path == '/chunked':
            self.send_response(200)
            self.send_header('Transfer-Encoding', 'chunked')
            self.end_headers()
            for piece in (b'hello', b' ', b'chunked world ' * 1000):
                self.wfile.write(b'%x;ext=1\r\n' % len(piece) + piece + b'\r\n')
            self.wfile.write(b'0\r\nX-Trailer: t\r\n\r\n')
        elif path == '/setcookie':
            self.reply(b'ok', extra=(('Set-Cookie', 'a=1%202; Path=/'),
                                      ('Set-Cookie', 'b=x; Expires=Wed, 21 Oct 2037 07:28:00 GMT; HttpOnly'),
                                      ('Set-Cookie', 'old=1; Expires=Thu, 01 Jan 1970 00:00:00 GMT')))
        elif path == '/cookies':
            c = SimpleCookie()
            for line in self.headers.get_all('Cookie') or []:
                c.load(line)
            self.reply('\n'.join(f'{unquote(k)}={unquote(m.value)}' for k, m in sorted(c.items())).encode())
        elif path == '/quit':
            self.reply(b'bye')
            threading.Thread(target=self.server.shutdown).start()
        else:
            self.echo()
    do_HEAD = do_GET
    def do_DELETE(self):
        self.echo()
    do_OPTIONS = do_DELETE
    def do_POST(self):
        data = self.rfile.read(int(self.headers.get('Content-Length', 0)))
        ctype = self.headers.get('Content-Type', '')
        if urlsplit(self.path).path == '/echo':
            return self.echo()
        if ctype.startswith('application/x-www-form-urlencoded'):
            pairs = parse_qsl(data.decode('ascii'), keep_blank_values=True)
            out = '\n'.join(f'{k}={v}' for k, v in pairs).encode()
        elif ctype.startswith('multipart/form-data'):
            msg = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(
                b'Content-Type: ' + ctype.encode() + b'\r\n\r\n' + data)
            lines = []
            for part in msg.iter_parts():
                payload = part.get_payload(decode=True)
                lines.append('%s|%s|%d|%s' % (part.get_param('name', header='content-disposition'),
                                              part.get_filename(), len(payload), hashlib.md5(payload).hexdigest()))
            out = '\n'.join(lines).encode()
        else:
            out = b'%s %d' % (hashlib.md5(data).hexdigest().encode(), len(data))
        self.reply(out)
    do_PUT = do_POST

srv = ThreadingHTTPServer(('127.0.0.1', 0), H)
srv.daemon_threads = True
stopper = threading.Timer(240, srv.shutdown)
stopper.daemon = True
stopper.start()
print(srv.server_address[1], flush=True)
srv.serve_forever()
)PY";

class PythonServer {
 public:
  PythonServer() {
    if (!program_.start(kServer, "")) return;
    char line[32] = {};
    if (fgets(line, sizeof(line), program_.output())) port_ = (unsigned short)std::atoi(line);
  }
  ~PythonServer() { stop(); }
  unsigned short port() const { return port_; }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  // Asks the server to stop over a connection of its own, then waits for it.
  void stop() {
    if (program_.running()) {
      SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
      SOCKADDR_IN a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(port_);
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (port_ && connect(s, (SOCKADDR*)&a, sizeof(a)) == 0) {
        const char req[] = "GET /quit HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
        send(s, req, sizeof(req) - 1, 0);
        char buf[256];
        DWORD ms = 5000;
        setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, (const char*)&ms, 4);
        while (recv(s, buf, sizeof(buf), 0) > 0) {
        }
      }
      closesocket(s);
    }
    program_.stop();
  }

 private:
  peer_process::PythonProgram program_{"vessa_httppeer"};
  unsigned short port_ = 0;
};

// A raw peer: the script gets the accepted socket (5 s receive time-out), which
// is closed when the script returns.
class RawPeer : public peer_process::ScriptedPeer {
 public:
  using ScriptedPeer::ScriptedPeer;
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port()) + path; }
};

using peer_process::sendText;

// Reads one request head (up to the empty line) and, when it announces one, its
// body.
inline std::string readRequest(SOCKET s) {
  std::string got;
  char c;
  while (got.find("\r\n\r\n") == std::string::npos && recv(s, &c, 1, 0) == 1) got += c;
  size_t at = got.find("Content-Length: ");
  if (at != std::string::npos) {
    long n = std::atol(got.c_str() + at + 16);
    std::string body((size_t)n, '\0');
    int r = n > 0 ? recv(s, body.data(), (int)n, MSG_WAITALL) : 0;
    got += body.substr(0, r > 0 ? (size_t)r : 0);
  }
  return got;
}

// A peer's script for one exchange: reads the request, sends the response,
// then waits until the client closes (or the receive time-out passes).
inline void answerThenWait(SOCKET s, const std::string& response) {
  readRequest(s);
  sendText(s, response);
  char b;
  recv(s, &b, 1, 0);
}

}  // namespace http_peers
