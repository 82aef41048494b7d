// The HTTP client against python3's http.server (bodies, cookies, forms) and
// against scripted raw peers (malformed and stalled responses, what goes on the
// wire). Loopback only; every wait is bounded.
#include "vessa/net/http/client.h"

#include "vessa/core/error.h"
#include "vessa/core/mem.h"
#include "vessa/core/stream.h"
#include "vessa/core/utf8str.h"
#include "vessa/net/http/message_internal.h"
#include "vessa/net/http/params_internal.h"

#include "http_peers.h"

#include "support/clock.h"
#include "support/command.h"
#include "support/loopback_winsock.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using http_peers::PythonServer;
using http_peers::RawPeer;
using http_peers::readRequest;
using http_peers::sendText;
using support::Clock;
using support::msSince;

std::string str(UTF8STR_* const& h) { return h ? std::string(Utf8Str_CStr(&h), (size_t)Utf8Str_Length(&h)) : ""; }
std::u16string message() { return Err_GetMessage(); }
// The message as bytes for a failure note (ASCII texts).
std::string messageText() {
  std::u16string m = message();
  return std::string(m.begin(), m.end());
}

struct Mem {
  MEM_STREAM_ rec;
  Mem() { MemStream_Init(&rec.stream); }
  ~Mem() { rec.stream.procs.close(&rec.stream); }
  STREAM_* s() { return &rec.stream; }
  std::string text() const { return std::string((const char*)rec.data.buffer, (size_t)rec.data.size); }
  int64_t size() const { return rec.data.size; }
};

struct Client {
  HTTPCLIENT_ rec;
  Client() { HttpClient_Init(&rec); }
  ~Client() { HttpClient_Destroy(&rec); }
  std::string status() const { return str(rec.message.statusCode); }
  std::string header(const char* name) const {
    const char* v = HttpMsg_FindHeaderValue(&rec.message.responseHeaders, name, -1);
    return v ? v : "<none>";
  }
};

std::string md5Hex(const std::string& data) {
  unsigned char d[16];
  EVP_Digest(data.data(), data.size(), d, nullptr, EVP_md5(), nullptr);
  char hex[33];
  for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", d[i]);
  return hex;
}

bool isPattern(const uint8_t* p, int64_t n) {
  for (int64_t i = 0; i < n; ++i)
    if (p[i] != (uint8_t)(i % 251)) return false;
  return true;
}

struct Calls {
  std::vector<std::pair<int64_t, int64_t>> seen;
  int refuseAt = -1;  // the call that answers false
};
int32_t recordProgress(int64_t total, int64_t done, void* arg) {
  auto* c = (Calls*)arg;
  c->seen.emplace_back(total, done);
  return (int)c->seen.size() - 1 != c->refuseAt;
}

// ---- against python3's http.server --------------------------------------------

TEST(HttpClient, BodiesFromPython) {
  PythonServer py;
  ASSERT_NE(py.port(), 0);
  Client c;

  // Content-Length bodies of several sizes over one kept-alive connection.
  int32_t socketSeen = -1;
  for (int64_t n : {0LL, 1LL, 4000LL, 4096LL, 70001LL}) {
    Mem body;
    int32_t r = HttpClient_Get(&c.rec, py.url("/len/" + std::to_string(n)).c_str(), body.s(), nullptr, nullptr);
    EXPECT_EQ(r, n);
    EXPECT_EQ(c.status(), "200");
    EXPECT_EQ(str(c.rec.message.reason), "OK");
    ASSERT_EQ(body.size(), n);
    EXPECT_TRUE(isPattern(body.rec.data.buffer, n)) << n;
    if (socketSeen == -1) socketSeen = c.rec.connection.socket;
    EXPECT_EQ(c.rec.connection.socket, socketSeen) << "the connection is kept alive";
  }

  // Chunked, with extensions and a trailer, and the progress calls.
  Mem chunked;
  Calls calls;
  int32_t r = HttpClient_Get(&c.rec, "/chunked", chunked.s(), recordProgress, &calls);
  std::string want = "hello " + [] {
    std::string s;
    for (int i = 0; i < 1000; ++i) s += "chunked world ";
    return s;
  }();
  EXPECT_EQ(r, (int32_t)want.size());
  EXPECT_EQ(chunked.text(), want);
  int64_t n = (int64_t)want.size();
  EXPECT_EQ(calls.seen, (std::vector<std::pair<int64_t, int64_t>>{{-1, 5}, {-1, 6}, {-1, n}, {n, n}}));

  // HEAD announces a length and sends nothing: no wait for a body.
  TcpClient_SetReceiveTimeout(&c.rec.connection, 4000);
  auto t = Clock::now();
  Mem none;
  EXPECT_EQ(HttpClient_Head(&c.rec, "/len/5000", none.s(), nullptr, nullptr), 0);
  EXPECT_LT(msSince(t), 2000);
  EXPECT_EQ(c.header("Content-Length"), "5000");
  EXPECT_TRUE(c.rec.connection.connected);
  Mem after;  // and the connection still carries the next response
  EXPECT_EQ(HttpClient_Get(&c.rec, "/len/10", after.s(), nullptr, nullptr), 10);

  // The other methods reach the server with their words; a null stream drops the body.
  EXPECT_GT(HttpClient_Delete(&c.rec, "/echo", nullptr, nullptr, nullptr), 0);
  Mem opt;
  EXPECT_GT(HttpClient_Options(&c.rec, "/echo", opt.s(), nullptr, nullptr), 0);
  EXPECT_EQ(opt.text().substr(0, 19), "OPTIONS /echo HTTP/");
}

TEST(HttpClient, HundredMebibytesIntoAStream) {
  PythonServer py;
  ASSERT_NE(py.port(), 0);
  Client c;
  const int64_t n = 100LL << 20;
  Mem body;
  int64_t lastDone = 0;
  int calls = 0;
  struct P {
    int64_t* last;
    int* calls;
  } p{&lastDone, &calls};
  auto progress = [](int64_t total, int64_t done, void* arg) -> int32_t {
    auto* q = (P*)arg;
    if (total != (100LL << 20) || done < *q->last) return 0;
    *q->last = done;
    ++*q->calls;
    return 1;
  };
  int32_t r = HttpClient_Get(&c.rec, py.url("/len/" + std::to_string(n)).c_str(), body.s(), progress, &p);
  EXPECT_EQ(r, n);
  ASSERT_EQ(body.size(), n);
  EXPECT_EQ(lastDone, n);
  EXPECT_GT(calls, 100);
  EXPECT_TRUE(isPattern(body.rec.data.buffer, n));
}

TEST(HttpClient, CookiesRoundTrip) {
  PythonServer py;
  ASSERT_NE(py.port(), 0);
  Client c;
  COOKIELIST_ jar;
  HttpCookie_InitList(&jar);
  Mem body;
  ASSERT_EQ(HttpClient_Get(&c.rec, py.url("/setcookie").c_str(), body.s(), nullptr, nullptr), 2);
  HttpClient_TakeCookies(&c.rec.message, &jar);
  ASSERT_EQ(jar.count, 2);  // the expired one is dropped
  EXPECT_TRUE(jar.sorted);
  EXPECT_EQ(str(((COOKIE_*)jar.items[0])->value), "1 2");
  EXPECT_EQ(str(((COOKIE_*)jar.items[0])->path), "/");
  EXPECT_EQ(DateTime_Year(((COOKIE_*)jar.items[1])->expiry), 2037u);

  HttpCookie_Set(&jar, "sp ace", -1, "x;y=z", -1);
  HttpClient_PutCookies(&c.rec.message, &jar);
  Mem echoed;
  ASSERT_GT(HttpClient_Get(&c.rec, "/cookies", echoed.s(), nullptr, nullptr), 0);
  EXPECT_EQ(echoed.text(), "a=1 2\nb=x\nsp ace=x;y=z");
  HttpCookie_DestroyList(&jar);
}

TEST(HttpClient, FormsReceivedIntactByPython) {
  PythonServer py;
  ASSERT_NE(py.port(), 0);
  Client c;
  HttpClient_SetUrl(&c.rec, py.url("/form").c_str());

  Mem form;
  HttpClient_SetFormBody(&c.rec.message, form.s(), "a", "x y");
  HttpClient_SetFormBody(&c.rec.message, form.s(), "b", "1&2=3 \xC3\xA9");
  EXPECT_EQ(form.text(), "a=x+y&b=1%262%3D3+%C3%A9");
  Mem reply;
  ASSERT_GT(HttpClient_Post(&c.rec, nullptr, form.s(), reply.s(), nullptr, nullptr), 0);
  EXPECT_EQ(reply.text(), "a=x y\nb=1&2=3 \xC3\xA9");

  // Multipart: a text field, files from memory, a stream and a file on disk.
  HttpMsg_ClearRequest(&c.rec.message);
  std::string blob;
  for (int i = 0; i < 70000; ++i) blob += (char)((i * 7919) >> 3);
  blob += "\r\n--not a delimiter\r\n";
  Mem parts;
  HttpClient_AddFormField(&c.rec.message, parts.s(), "text", "h\xC3\xA9llo w\xC3\xB6rld");
  HttpClient_AddFileData(&c.rec.message, parts.s(), "mem", blob.data(), (int32_t)blob.size(), "a b.bin");
  Mem source;
  source.s()->procs.write(source.s(), "from a stream", 13);
  HttpClient_AddFileStream(&c.rec.message, parts.s(), "strm", source.s(), "s.txt");
  support::TempFolder folder("vessa_http_client");
  ASSERT_TRUE(folder.made());
  std::filesystem::path dir = folder.path();
  std::string disk(40000, 'd');
  std::ofstream(dir / "disk file.dat", std::ios::binary) << disk;
  std::u16string path = (dir / "disk file.dat").u16string();
  HttpClient_AddFile(&c.rec.message, parts.s(), "disk", path.c_str());
  EXPECT_EQ(Err_GetCode(), 0);
  HttpClient_AddFile(&c.rec.message, parts.s(), "missing", (dir / "nope").u16string().c_str());
  EXPECT_NE(Err_GetCode(), 0);  // the open error, and nothing added
  folder.remove();

  EXPECT_EQ(Utf8Str_Length(&c.rec.message.delimiter), 32);
  Mem got;
  ASSERT_GT(HttpClient_Post(&c.rec, "/multipart", parts.s(), got.s(), nullptr, nullptr), 0);
  EXPECT_EQ(got.text(), "text|None|13|" + md5Hex("h\xC3\xA9llo w\xC3\xB6rld") + "\n" +
                            "mem|a b.bin|" + std::to_string(blob.size()) + "|" + md5Hex(blob) + "\n" +
                            "strm|s.txt|13|" + md5Hex("from a stream") + "\n" +
                            "disk|disk file.dat|40000|" + md5Hex(disk));
}

// A field or file name goes into a part's head between double quotes: a quote,
// CR or LF in it (a name taken from a file on disk may hold any of them) would
// close the quotes or the line and let the name's text set parameters or
// header lines of its own. They go as %22, %0D and %0A, as browsers send them;
// every part still arrives whole under its own field.
TEST(HttpClient, PartNamesCannotBreakOutOfTheirQuotes) {
  support::TempFolder folder("vessa_http_client");
  ASSERT_TRUE(folder.made());
  const std::string odd = "q\"; name=\"z\nw.txt";
  std::ofstream(folder.path() / odd, std::ios::binary) << "four";
  Client c;
  Mem parts;
  HttpClient_AddFormField(&c.rec.message, parts.s(), "a\"; name=\"b", "one");
  HttpClient_AddFileData(&c.rec.message, parts.s(), "f\r\nContent-Type: text/html", "two", 3, "x.txt");
  HttpClient_AddFileData(&c.rec.message, parts.s(), "g", "three", 5, "y\"; name=\"h");
  HttpClient_AddFile(&c.rec.message, parts.s(), "d", (folder.path() / odd).u16string().c_str());
  EXPECT_EQ(Err_GetCode(), 0);
  folder.remove();
  PythonServer py;
  ASSERT_NE(py.port(), 0);
  Mem got;
  ASSERT_GT(HttpClient_Post(&c.rec, py.url("/multipart").c_str(), parts.s(), got.s(), nullptr, nullptr), 0);
  EXPECT_EQ(got.text(), "a%22; name=%22b|None|3|" + md5Hex("one") + "\n" +
                            "f%0D%0AContent-Type: text/html|x.txt|3|" + md5Hex("two") + "\n" +
                            "g|y%22; name=%22h|5|" + md5Hex("three") + "\n" +
                            "d|q%22; name=%22z%0Aw.txt|4|" + md5Hex("four"));
}

// ---- against scripted peers ----------------------------------------------------

TEST(HttpClient, SetUrlTable) {
  struct Case {
    const char* url;
    const char* host;
    uint32_t port;
    const char* path;
    const char* hostHeader;
  } cases[] = {
      {"http://example.com:8080/a/b?c=1", "example.com", 8080, "/a/b?c=1", "example.com:8080"},
      {"http://example.com", "example.com", 80, "/", "example.com"},
      {"http://h:x/p", "h", 0, "/p", "h:0"},
      {"http://h:65535/p", "h", 65535, "/p", "h:65535"},
      {"http://h:65536/p", "h", 0, "/p", "h:0"},
      {"http://h:4294967376/p", "h", 0, "/p", "h:0"},  // 2^32 + 80
      {"/only/path", "", 0, "/only/path", "<none>"},
      {"HTTP://x/y", "", 0, "HTTP://x/y", "<none>"},
      {"https://x/y", "", 0, "https://x/y", "<none>"},
  };
  for (const Case& k : cases) {
    Client c;
    HttpClient_SetUrl(&c.rec, k.url);
    EXPECT_EQ(str(c.rec.connection.host), k.host) << k.url;
    EXPECT_EQ(c.rec.connection.port, k.port) << k.url;
    EXPECT_EQ(str(c.rec.message.path), k.path) << k.url;
    const char* h = HttpMsg_FindHeaderValue(&c.rec.message.requestHeaders, "Host", 4);
    EXPECT_EQ(h ? std::string(h) : "<none>", k.hostHeader) << k.url;
  }
  Client c;
  HttpClient_SetUrl(&c.rec, ("http://" + std::string(70, 'h') + "/").c_str());
  EXPECT_EQ(str(c.rec.connection.host), std::string(63, 'h'));
  // A URL that could split the request changes nothing.
  HttpClient_SetUrl(&c.rec, "/kept");
  HttpClient_SetUrl(&c.rec, "/a\r\nX-Injected: 1");
  HttpClient_SetUrl(&c.rec, "http://other/\n");
  EXPECT_EQ(str(c.rec.message.path), "/kept");
  EXPECT_EQ(str(c.rec.connection.host), std::string(63, 'h'));
  Err_Set(0, nullptr, 0);
  EXPECT_EQ(HttpClient_SendRequest(&c.rec, "GET", "/x\r\nHost: evil", nullptr), -1);
  EXPECT_EQ(message(), u"HTTP Request Error(Invalid request line).");
  EXPECT_EQ(HttpClient_SendRequest(&c.rec, "GET X", nullptr, nullptr), -1);
  EXPECT_FALSE(c.rec.connection.connected);
}

TEST(HttpClient, WhatGoesOnTheWire) {
  std::vector<std::string> requests;
  RawPeer peer([&](SOCKET s) {
    for (int i = 0; i < 3; ++i) {
      requests.push_back(readRequest(s));
      sendText(s, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    }
  });
  Client c;
  HttpClient_SetUrl(&c.rec, peer.url("/first").c_str());
  // A 10-byte body in a multipart message is sent with the closing delimiter.
  Mem scratch;
  HttpClient_AddFormField(&c.rec.message, scratch.s(), "f", "v");
  std::string delimiter = str(c.rec.message.delimiter);
  ASSERT_EQ(delimiter.size(), 32u);
  Mem ten;
  ten.s()->procs.write(ten.s(), "0123456789", 10);
  ASSERT_EQ(HttpClient_Post(&c.rec, nullptr, ten.s(), nullptr, nullptr, nullptr), 0);
  // The length of that body must not stay for a request without one.
  ASSERT_EQ(HttpClient_Get(&c.rec, "/second", nullptr, nullptr, nullptr), 0);
  HttpMsg_ClearRequest(&c.rec.message);
  HttpMsg_SetHeader(&c.rec.message.requestHeaders, "Host", 4, "custom", -1);
  ASSERT_EQ(HttpClient_Delete(&c.rec, "/third", nullptr, nullptr, nullptr), 0);
  peer.join();
  ASSERT_EQ(requests.size(), 3u);

  std::string hostLine = "Host: 127.0.0.1:" + std::to_string(peer.port()) + "\r\n";
  const std::string& first = requests[0];
  EXPECT_EQ(first.substr(0, 25), "POST /first HTTP/1.1\r\nHos");
  EXPECT_NE(first.find(hostLine), std::string::npos) << first;
  EXPECT_NE(first.find("Connection: Keep-Alive\r\n"), std::string::npos);
  EXPECT_NE(first.find("Content-Length: 46\r\n"), std::string::npos) << first;
  EXPECT_NE(first.find("Content-Type: multipart/form-data; boundary=--FormBoundary"), std::string::npos);
  EXPECT_EQ(first.substr(first.size() - 46), "0123456789" + delimiter + "--\r\n");
  const std::string& second = requests[1];
  EXPECT_EQ(second.substr(0, 24), "GET /second HTTP/1.1\r\nHo");
  EXPECT_EQ(second.find("Content-Length"), std::string::npos) << second;
  EXPECT_EQ(requests[2], "DELETE /third HTTP/1.1\r\nHost: custom\r\nConnection: Keep-Alive\r\n\r\n");
}

TEST(HttpClient, StatusLines) {
  struct Case {
    const char* line;
    int32_t result;
    const char* code;
    const char* reason;  // null: none
  } cases[] = {
      {"HTTP/1.1 404 Not Found", 0, "404", "Not Found"},
      {"HTTP/1.1 204", 0, "204", nullptr},
      {"HTTP/1.0   301 Moved  Permanently", 0, "301", "Moved  Permanently"},
      {"HTTP/1.1 200\tOK", 0, "200", nullptr},
      {"NOSPACE", -1, "", nullptr},
      {"HTTP/1.1 ", -1, "", nullptr},
      // The body's framing depends on the code: three digits or nothing.
      {"HTTP/1.1 10: Hints", -1, "", nullptr},
      {"HTTP/1.1 2000 OK", -1, "", nullptr},
      {"HTTP/1.1 20x OK", -1, "", nullptr},
      {"HTTP/1.1 099 Low", -1, "", nullptr},
      {"HTTP/1.1 600 High", -1, "", nullptr},
      {"HTTP/1.1 -20 OK", -1, "", nullptr},
      // Only an HTTP/1 status line is an answer: not an old-style body, a
      // stray line or another protocol's greeting that happens to hold digits.
      {"HTTP/1.1 200 OK", 0, "200", "OK"},
      {"HTTP/1.9 200 OK", 0, "200", "OK"},
      {"<html> 200 hello", -1, "", nullptr},
      {"ICY 200 OK", -1, "", nullptr},
      {"http/1.1 200 OK", -1, "", nullptr},
      {"HTTP/2 200 OK", -1, "", nullptr},
      {"HTTP/1.10 200 OK", -1, "", nullptr},
      {"XHTTP/1.1 200 OK", -1, "", nullptr},
  };
  for (const Case& k : cases) {
    RawPeer peer([&](SOCKET s) {
      readRequest(s);
      sendText(s, std::string("\r\n\r\n") + k.line + "\r\nContent-Length: 0\r\n\r\n");
      char b;
      recv(s, &b, 1, 0);  // until the client is done
    });
    Client c;
    Err_Set(0, nullptr, 0);
    EXPECT_EQ(HttpClient_Get(&c.rec, peer.url("/").c_str(), nullptr, nullptr, nullptr), k.result) << k.line;
    EXPECT_EQ(c.status(), k.code) << k.line;
    if (k.reason) {
      EXPECT_EQ(str(c.rec.message.reason), k.reason) << k.line;
    } else {
      EXPECT_EQ(c.rec.message.reason, nullptr) << k.line;
    }
    if (k.result < 0) {
      EXPECT_EQ(message(), u"HTTP Syntax Error(Response status code not found).") << k.line;
      EXPECT_FALSE(c.rec.connection.connected);
    }
    TcpClient_Disconnect(&c.rec.connection, 0);
  }
}

// Malformed bodies are syntax errors that close the connection.
TEST(HttpClient, MalformedResponses) {
  struct Case {
    std::string response;
    const char16_t* message;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\nhello", u"HTTP Syntax Error(Invalid Content-Length)."},
      {"HTTP/1.1 200 OK\r\nContent-Length: abc\r\n\r\n", u"HTTP Syntax Error(Invalid Content-Length)."},
      {"HTTP/1.1 200 OK\r\nContent-Length: 12x\r\n\r\n", u"HTTP Syntax Error(Invalid Content-Length)."},
      {"HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\n",
       u"HTTP Syntax Error(Invalid Content-Length)."},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n80000000\r\nabc", u"HTTP Syntax Error(Invalid chunk size)."},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nffffffffffffffff1\r\n",
       u"HTTP Syntax Error(Invalid chunk size)."},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", u"HTTP Syntax Error(Invalid chunk size)."},
      {"HTTP/1.1 200 OK\r\nX: " + std::string(5000, 'x') + "\r\n\r\n", u"HTTP Response Error(Buffer overflow)."},
      // A size line that never ends, in zeros or in an extension, is bounded
      // like a head line.
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + std::string(1 << 20, '0') + "1\r\nx\r\n",
       u"HTTP Response Error(Buffer overflow)."},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1;" + std::string(1 << 20, 'e'),
       u"HTTP Response Error(Buffer overflow)."},
  };
  for (const Case& k : cases) {
    RawPeer peer([&](SOCKET s) {
      readRequest(s);
      sendText(s, k.response);
      char b;
      recv(s, &b, 1, 0);
    });
    Client c;
    Mem body;
    EXPECT_EQ(HttpClient_Get(&c.rec, peer.url("/").c_str(), body.s(), nullptr, nullptr), -1) << k.response.substr(0, 60);
    EXPECT_EQ(message(), std::u16string(k.message)) << k.response.substr(0, 60);
    EXPECT_FALSE(c.rec.connection.connected);
    EXPECT_EQ(c.rec.message.bufferFill, 0);
  }
}

// A head line may fill the whole buffer with its line feed; one byte more is an
// overflow.
TEST(HttpClient, HeadLineAtTheBufferSize) {
  for (int extra : {0, 1}) {
    std::string line = "X: " + std::string(4096 - 5 + extra, 'v') + "\r\n";  // 4096 + extra bytes
    RawPeer peer([&](SOCKET s) {
      readRequest(s);
      sendText(s, "HTTP/1.1 200 OK\r\n" + line + "Content-Length: 2\r\n\r\nok");
      char b;
      recv(s, &b, 1, 0);
    });
    Client c;
    Mem body;
    int32_t r = HttpClient_Get(&c.rec, peer.url("/").c_str(), body.s(), nullptr, nullptr);
    EXPECT_EQ(r, extra ? -1 : 2) << extra;
  }
}

// A response with an empty body leaves what follows it in the buffer for the
// next read; a complete body leaves the connection usable.
TEST(HttpClient, BytesAfterAResponseStayForTheNext) {
  RawPeer peer([](SOCKET s) {
    readRequest(s);
    sendText(s, "HTTP/1.1 200 OK\r\nX: 1\r\nContent-Length: 0\r\n\r\nHTTP/1.1 201 Next\r\nContent-Length: 2\r\n\r\nokHTTP/1.1 202 Third\r\n");
    sendText(s, "Transfer-Encoding: chunked\r\n\r\n5\r\nabcde\r\n3\r\nfgh\r\n0\r\n\r\n");
    char b;
    recv(s, &b, 1, 0);
  });
  Client c;
  Mem a, b, d;
  ASSERT_EQ(HttpClient_Get(&c.rec, peer.url("/").c_str(), a.s(), nullptr, nullptr), 0);
  EXPECT_EQ(c.status(), "200");
  EXPECT_GT(c.rec.message.bufferFill, 0);
  EXPECT_EQ(HttpClient_ReadResponse(&c.rec, b.s(), nullptr, nullptr), 2);
  EXPECT_EQ(str(c.rec.message.reason), "Next");
  EXPECT_EQ(b.text(), "ok");
  Calls calls;
  EXPECT_EQ(HttpClient_ReadResponse(&c.rec, d.s(), recordProgress, &calls), 8);
  EXPECT_EQ(d.text(), "abcdefgh");
  EXPECT_EQ(calls.seen, (std::vector<std::pair<int64_t, int64_t>>{{-1, 5}, {-1, 8}, {8, 8}}));
  EXPECT_TRUE(c.rec.connection.connected);
}

// A body left unread (a refusal or a time-out) closes the connection, so the
// next request never takes its rest for a response.
TEST(HttpClient, UnreadBodiesCloseTheConnection) {
  std::string big(100000, 'b');
  struct Case {
    int refuseAt;         // -1: a time-out instead
    bool withProgress;
    int32_t result;
  } cases[] = {{0, true, -2}, {1, true, 0}, {-1, true, 0}, {-1, false, 0}};
  for (const Case& k : cases) {
    RawPeer peer([&](SOCKET s) {
      readRequest(s);
      if (k.refuseAt >= 0) {
        sendText(s, "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + big);
      } else {
        sendText(s, "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n0123456789");
      }
      char b;
      recv(s, &b, 1, 0);  // until the client closes
    });
    Client c;
    TcpClient_SetReceiveTimeout(&c.rec.connection, 300);
    Calls calls;
    calls.refuseAt = k.refuseAt;
    Mem body;
    Err_Set(0, nullptr, 0);
    int32_t r = HttpClient_Get(&c.rec, peer.url("/").c_str(), body.s(), k.withProgress ? recordProgress : nullptr, &calls);
    if (k.result == -2) {
      // Refused at the first call: the bytes that came with the head.
      EXPECT_EQ(r, (int32_t)body.size());
      EXPECT_EQ(r, (int32_t)calls.seen[0].second);
    } else {
      EXPECT_EQ(r, k.result) << k.refuseAt;
    }
    if (k.refuseAt < 0) {
      EXPECT_EQ(Err_GetCode(), 10060);
    }
    EXPECT_FALSE(c.rec.connection.connected) << k.refuseAt << k.withProgress;
    EXPECT_EQ(c.rec.message.bufferFill, 0);
  }
}

TEST(HttpClient, ConnectionCloseAndConnectFailure) {
  RawPeer peer([](SOCKET s) {
    readRequest(s);
    sendText(s, "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 3\r\n\r\nbye");
  });
  Client c;
  Mem body;
  EXPECT_EQ(HttpClient_Get(&c.rec, peer.url("/").c_str(), body.s(), nullptr, nullptr), 3);
  EXPECT_FALSE(c.rec.connection.connected);
  peer.join();
  // The peer is gone: connecting fails and the send reports 0.
  c.rec.connection.connectTimeout = 1000;
  EXPECT_EQ(HttpClient_Get(&c.rec, nullptr, body.s(), nullptr, nullptr), 0);
  EXPECT_EQ(message(), u"Failed to connect.");
}

}  // namespace

namespace {

// Changing the server closes a connection to the old one; naming the same one
// keeps it. An empty cookie list still adds its (empty) Cookie line.
TEST(HttpClient, SetHostKeepsOrClosesTheConnection) {
  RawPeer peer([](SOCKET s) {
    readRequest(s);
    sendText(s, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    char b;
    recv(s, &b, 1, 0);
  });
  Client c;
  HttpClient_SetHost(&c.rec, "127.0.0.1", peer.port());
  ASSERT_EQ(HttpClient_Get(&c.rec, "/", nullptr, nullptr, nullptr), 0);
  ASSERT_TRUE(c.rec.connection.connected);
  HttpClient_SetHost(&c.rec, "127.0.0.1", peer.port());
  HttpClient_SetUrl(&c.rec, peer.url("/again").c_str());
  EXPECT_TRUE(c.rec.connection.connected);
  HttpClient_SetHost(&c.rec, "localhost", peer.port());
  EXPECT_FALSE(c.rec.connection.connected);
  EXPECT_STREQ(HttpMsg_FindHeaderValue(&c.rec.message.requestHeaders, "Host", 4),
               ("localhost:" + std::to_string(peer.port())).c_str());
  HttpClient_SetHost(&c.rec, "localhost", 80);
  EXPECT_STREQ(HttpMsg_FindHeaderValue(&c.rec.message.requestHeaders, "Host", 4), "localhost");

  COOKIELIST_ empty;
  HttpCookie_InitList(&empty);
  HttpClient_PutCookies(&c.rec.message, &empty);
  HttpClient_PutCookies(&c.rec.message, &empty);
  EXPECT_EQ(HttpMsg_FindLine(&c.rec.message.requestHeaders, "Cookie: ", 8), 2);  // after Host and Connection
  EXPECT_EQ(c.rec.message.requestHeaders.count, 4);
  HttpCookie_DestroyList(&empty);
}

}  // namespace

namespace {

// The same responses read by curl and by the client give the same bodies.
std::string curlBody(const std::string& response) {
  RawPeer peer([&](SOCKET s) {
    readRequest(s);
    sendText(s, response);
  });
  return support::commandOutput("curl -s --max-time 10 " + peer.url("/"));
}

TEST(HttpClient, BodiesReadAsCurlReadsThem) {
  std::string big(50000, 'q');
  const std::string responses[] = {
      "HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\nhello world",
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;name=value\r\nhello\r\n1\r\n \r\n5\r\nworld\r\n0\r\n"
      "X-Trailer: 1\r\n\r\n",
      "HTTP/1.1 200 OK\r\ntransfer-encoding: Chunked\r\n\r\nC350\r\n" + big + "\r\n0\r\n\r\n",
      "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\nConnection: close\r\n\r\nnot found",
  };
  for (const std::string& response : responses) {
    std::string expected = curlBody(response);
    RawPeer peer([&](SOCKET s) {
      readRequest(s);
      sendText(s, response);
    });
    Client c;
    Mem body;
    int32_t r = HttpClient_Get(&c.rec, peer.url("/").c_str(), body.s(), nullptr, nullptr);
    EXPECT_EQ(r, (int32_t)expected.size()) << response.substr(0, 40);
    EXPECT_EQ(body.text(), expected) << response.substr(0, 40);
  }
}

}  // namespace

namespace {

// Where each response ends, as the peer frames it: the result, the body, the
// error, and whether the connection may carry the next request. Each peer
// either closes after its bytes or waits for the client to close, so a client
// that waited for bytes that never come shows up in the time taken.
TEST(HttpClient, ResponseFramingTable) {
  const std::string lines100 = [] {
    std::string s;
    for (int i = 0; i < 99; ++i) s += "X-" + std::to_string(i) + ": v\r\n";
    return s;
  }();
  const char nulLine[] = "HTTP/1.1 200 OK\r\nX: a\0b\r\nContent-Length: 2\r\n\r\nok";
  const std::string withNul(nulLine, sizeof(nulLine) - 1);
  struct Case {
    const char* name;
    std::string response;
    bool close;  // the peer closes after the response
    const char* method;
    int32_t result;
    std::string body;
    const char16_t* message;  // null: no error recorded
    bool connected;
  } cases[] = {
      {"1.0 body to the close", "HTTP/1.0 200 OK\r\n\r\nold style", true, "GET", 9, "old style", nullptr, false},
      {"1.1 body to the close", "HTTP/1.1 200 OK\r\nX: 1\r\n\r\nhello", true, "GET", 5, "hello", nullptr, false},
      {"unknown coding runs to the close", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked, gzip\r\n\r\n3\r\nabc",
       true, "GET", 6, "3\r\nabc", nullptr, false},
      {"interim heads skipped",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\nHTTP/1.1 200 OK\r\n"
       "Content-Length: 2\r\n\r\nok",
       false, "GET", 2, "ok", nullptr, true},
      {"204 has no body", "HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\n", false, "GET", 0, "", nullptr, true},
      {"304 has no body", "HTTP/1.1 304 Not Modified\r\n\r\n", false, "GET", 0, "", nullptr, true},
      {"HEAD has no body", "HTTP/1.1 200 OK\r\n\r\n", false, "HEAD", 0, "", nullptr, true},
      {"1.0 without keep-alive closes", "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok", false, "GET", 2, "ok",
       nullptr, false},
      {"1.0 with keep-alive stays", "HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nContent-Length: 2\r\n\r\nok",
       false, "GET", 2, "ok", nullptr, true},
      {"chunked wins over a length, and closes",
       "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", false,
       "GET", 5, "hello", nullptr, false},
      {"equal lengths", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\ncontent-length: 2\r\n\r\nok", false, "GET", 2, "ok",
       nullptr, true},
      {"100 header lines", "HTTP/1.1 200 OK\r\n" + lines100 + "Content-Length: 2\r\n\r\nok", false, "GET", 2, "ok",
       nullptr, true},
      {"leading zeros in a size line", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" +
       std::string(4000, '0') + "5\r\nhello\r\n0\r\n\r\n", false, "GET", 5, "hello", nullptr, true},
      // Failures.
      {"head cut short", "HTTP/1.1 200 OK\r\nContent-Len", true, "GET", -1, "",
       u"HTTP Response Error(Header cut short).", false},
      // A server that hangs up without a byte: a failed read, never an empty body.
      {"no response at all", "", true, "GET", 0, "", u"Connection closed.", false},
      {"status line cut short", "HTTP/1.1 20", true, "GET", -1, "", u"HTTP Response Error(Header cut short).", false},
      {"sized body cut short", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc", true, "GET", -1, "abc",
       u"HTTP Response Error(Body cut short).", false},
      // A length near 2^63 is taken as it stands: nothing is set aside for it.
      {"huge length cut short", "HTTP/1.1 200 OK\r\nContent-Length: 9000000000000000000\r\n\r\nabc", true, "GET",
       -1, "abc", u"HTTP Response Error(Body cut short).", false},
      {"chunk cut short", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n9\r\nab", true, "GET",
       -1, "helloab", u"HTTP Response Error(Body cut short).", false},
      {"last chunk missing", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n", true, "GET", -1,
       "hello", u"HTTP Response Error(Body cut short).", false},
      {"trailer cut short", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\nX: 1\r\n", true,
       "GET", -1, "ok", u"HTTP Response Error(Body cut short).", false},
      {"chunk longer than its size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabcdef\r\n0\r\n\r\n",
       false, "GET", -1, "abc", u"HTTP Syntax Error(Invalid chunk size).", false},
      {"hex prefix", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0x10\r\n0123456789abcdef\r\n0\r\n\r\n",
       false, "GET", -1, "", u"HTTP Syntax Error(Invalid chunk size).", false},
      {"no size line", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n\r\n", false, "GET", -1, "",
       u"HTTP Syntax Error(Invalid chunk size).", false},
      {"bare CR in an extension", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2;x\rA\r\nok\r\n0\r\n\r\n", false,
       "GET", -1, "", u"HTTP Syntax Error(Invalid chunk size).", false},
      {"differing lengths", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 5\r\n\r\nokabc", false, "GET",
       -1, "", u"HTTP Syntax Error(Invalid Content-Length).", false},
      {"101 header lines", "HTTP/1.1 200 OK\r\n" + lines100 + "X-100: v\r\nContent-Length: 2\r\n\r\nok", false,
       "GET", -1, "", u"HTTP Response Error(Response Header overflow).", false},
      // A trailer is bounded as a head is.
      {"101 trailer lines", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n" + lines100 +
       "X-99: v\r\nX-100: v\r\n\r\n", false, "GET", -1, "ok", u"HTTP Response Error(Response Header overflow).", false},
      // A switch the request did not ask for: what follows is another
      // protocol's bytes, never this server's next response.
      {"101 not asked for",
       "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n"
       "HTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\nINJECTED",
       false, "GET", -1, "", u"HTTP Response Error(Switching Protocols not requested).", false},
      {"101 not asked for, to HEAD", "HTTP/1.1 101 Switching Protocols\r\n\r\n", false, "HEAD", -1, "",
       u"HTTP Response Error(Switching Protocols not requested).", false},
      // A CR or NUL inside a head line: a proxy in between may have cut the
      // head there, so the rest cannot be trusted either.
      {"CR inside a header line", "HTTP/1.1 200 OK\r\nX: a\rContent-Length: 5\r\nContent-Length: 2\r\n\r\nok", false,
       "GET", -1, "", u"HTTP Syntax Error(CR or NUL in a response line).", false},
      {"NUL inside a header line", withNul,
       false, "GET", -1, "", u"HTTP Syntax Error(CR or NUL in a response line).", false},
      {"CR inside the status line", "HTTP/1.1 200 O\rK\r\nContent-Length: 2\r\n\r\nok", false, "GET", -1, "",
       u"HTTP Syntax Error(CR or NUL in a response line).", false},
      {"CR inside a trailer line",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\nX: a\rY: 1\r\n\r\n", false,
       "GET", -1, "ok", u"HTTP Syntax Error(CR or NUL in a response line).", false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    RawPeer peer([&](SOCKET s) {
      readRequest(s);
      sendText(s, k.response);
      if (k.close) return;
      char b;
      recv(s, &b, 1, 0);  // until the client closes
    });
    Client c;
    TcpClient_SetReceiveTimeout(&c.rec.connection, 4000);
    Mem body;
    Err_Set(0, nullptr, 0);
    auto t = Clock::now();
    HttpClient_SendRequest(&c.rec, k.method, peer.url("/").c_str(), nullptr);
    int32_t r = HttpClient_ReadResponse(&c.rec, body.s(), nullptr, nullptr);
    EXPECT_LT(msSince(t), 2000);
    EXPECT_EQ(r, k.result);
    EXPECT_EQ(body.text(), k.body);
    if (k.message) {
      EXPECT_EQ(message(), std::u16string(k.message));
    } else {
      EXPECT_EQ(Err_GetCode(), 0) << messageText();
    }
    EXPECT_EQ(c.rec.connection.connected != 0, k.connected);
    if (!k.connected) {
      EXPECT_EQ(c.rec.message.bufferFill, 0);
    }
    TcpClient_Disconnect(&c.rec.connection, 0);
  }
}

// A server that switches protocols unasked, then sends a response as tunnel
// data a moment later: the request fails, the switched connection is closed,
// and the next request never reads those bytes as its answer. A switch the
// request asked for (an Upgrade line) is the caller's: the connection stays.
TEST(HttpClient, SwitchingProtocolsOnlyWhenAsked) {
  const std::string injected = "HTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\nINJECTED";
  for (bool asked : {false, true}) {
    SCOPED_TRACE(asked ? "asked" : "not asked");
    std::atomic<bool> secondRequest{false};
    RawPeer peer([&](SOCKET s) {
      readRequest(s);
      sendText(s, "HTTP/1.1 101 Switching Protocols\r\nUpgrade: x\r\nConnection: Upgrade\r\n\r\n");
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      sendText(s, injected);
      if (readRequest(s).find("GET") != std::string::npos) secondRequest = true;
    });
    Client c;
    TcpClient_SetReceiveTimeout(&c.rec.connection, 500);
    if (asked) HttpMsg_SetHeader(&c.rec.message.requestHeaders, "Upgrade", 7, "x", 1);
    Mem first, second;
    Err_Set(0, nullptr, 0);
    int32_t r = HttpClient_Get(&c.rec, peer.url("/").c_str(), first.s(), nullptr, nullptr);
    EXPECT_EQ(c.status(), "101");
    if (asked) {
      EXPECT_EQ(r, 0);
      EXPECT_EQ(Err_GetCode(), 0) << messageText();
      EXPECT_TRUE(c.rec.connection.connected);
      continue;
    }
    EXPECT_EQ(r, -1);
    EXPECT_EQ(message(), u"HTTP Response Error(Switching Protocols not requested).");
    EXPECT_FALSE(c.rec.connection.connected);
    EXPECT_EQ(c.rec.message.bufferFill, 0);
    // The next request goes out on a new connection, which this peer never
    // answers: it times out rather than reading the tunnel's bytes.
    r = HttpClient_Get(&c.rec, "/again", second.s(), nullptr, nullptr);
    EXPECT_NE(r, 8);
    EXPECT_EQ(second.text(), "");
    EXPECT_NE(c.status(), "200");
    TcpClient_Disconnect(&c.rec.connection, 0);
    peer.join();
    EXPECT_FALSE(secondRequest);
  }
}

// Responses on one kept-alive connection each reach their own request: an
// interim head is never taken for the answer, and a body without a length
// ends the connection rather than running into the next response.
TEST(HttpClient, EachRequestGetsItsOwnResponse) {
  RawPeer peer([](SOCKET s) {
    readRequest(s);
    sendText(s, "HTTP/1.1 103 Early Hints\r\nLink: </style.css>\r\n\r\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    sendText(s, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nfirst");
    readRequest(s);
    sendText(s, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\nsecond, to the close");
  });
  Client c;
  Mem one, two;
  EXPECT_EQ(HttpClient_Get(&c.rec, peer.url("/1").c_str(), one.s(), nullptr, nullptr), 5);
  EXPECT_EQ(c.status(), "200");
  EXPECT_EQ(one.text(), "first");
  EXPECT_EQ(c.header("Link"), "<none>");
  EXPECT_TRUE(c.rec.connection.connected);
  Calls calls;
  EXPECT_EQ(HttpClient_Get(&c.rec, "/2", two.s(), recordProgress, &calls), 20);
  EXPECT_EQ(two.text(), "second, to the close");
  EXPECT_FALSE(c.rec.connection.connected);
  ASSERT_FALSE(calls.seen.empty());
  EXPECT_EQ(calls.seen.back(), std::make_pair((int64_t)20, (int64_t)20));
}

// A head that never ends fails at the line limit, and one that arrives a line
// at a time fails at the receive time-out as a whole; both close the connection.
TEST(HttpClient, EndlessAndDrippingHeadsFail) {
  {
    RawPeer peer([](SOCKET s) {
      readRequest(s);
      sendText(s, "HTTP/1.1 200 OK\r\n");
      for (int i = 0; i < 200000; ++i) {
        std::string line = "X-" + std::to_string(i) + ": v\r\n";
        if (send(s, line.data(), (int)line.size(), 0) <= 0) break;
      }
    });
    Client c;
    Mem body;
    auto t = Clock::now();
    EXPECT_EQ(HttpClient_Get(&c.rec, peer.url("/").c_str(), body.s(), nullptr, nullptr), -1);
    EXPECT_LT(msSince(t), 5000);
    EXPECT_EQ(message(), u"HTTP Response Error(Response Header overflow).");
    EXPECT_LE(c.rec.message.responseHeaders.count, 100);
    EXPECT_FALSE(c.rec.connection.connected);
  }
  {
    // Interim heads count against the same limit.
    RawPeer peer([](SOCKET s) {
      readRequest(s);
      for (int i = 0; i < 200000; ++i)
        if (send(s, "HTTP/1.1 102 Processing\r\n\r\n", 27, 0) <= 0) break;
    });
    Client c;
    EXPECT_EQ(HttpClient_Get(&c.rec, peer.url("/").c_str(), nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(message(), u"HTTP Response Error(Response Header overflow).");
    EXPECT_FALSE(c.rec.connection.connected);
  }
  {
    RawPeer peer([](SOCKET s) {
      readRequest(s);
      sendText(s, "HTTP/1.1 200 OK\r\n");
      for (int i = 0; i < 30; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        if (send(s, "X: v\r\n", 6, 0) <= 0) return;
      }
      sendText(s, "Content-Length: 0\r\n\r\n");
    });
    Client c;
    TcpClient_SetReceiveTimeout(&c.rec.connection, 1000);
    auto t = Clock::now();
    EXPECT_EQ(HttpClient_Get(&c.rec, peer.url("/").c_str(), nullptr, nullptr, nullptr), 0);
    EXPECT_LT(msSince(t), 3000);
    EXPECT_EQ(Err_GetCode(), 10060);
    EXPECT_FALSE(c.rec.connection.connected);
  }
}

// A progress procedure sees the failure of a body cut short too.
TEST(HttpClient, CutShortWithProgress) {
  for (const char* response : {"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc",
                               "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n"}) {
    RawPeer peer([&](SOCKET s) {
      readRequest(s);
      sendText(s, response);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    });
    Client c;
    Calls calls;
    Mem body;
    EXPECT_EQ(HttpClient_Get(&c.rec, peer.url("/").c_str(), body.s(), recordProgress, &calls), -1) << response;
    EXPECT_EQ(message(), u"HTTP Response Error(Body cut short).");
    EXPECT_FALSE(c.rec.connection.connected);
  }
}

// Header names are case-insensitive: every spelling of Set-Cookie is taken.
TEST(HttpClient, SetCookieInAnyCase) {
  RawPeer peer([](SOCKET s) {
    readRequest(s);
    sendText(s, "HTTP/1.1 200 OK\r\nset-cookie: a=1\r\nSET-COOKIE: b=2\r\nSet-cookie: c=3\r\nX-Set-Cookie: d=4\r\n"
                "Content-Length: 0\r\n\r\n");
    char b;
    recv(s, &b, 1, 0);
  });
  Client c;
  ASSERT_EQ(HttpClient_Get(&c.rec, peer.url("/").c_str(), nullptr, nullptr, nullptr), 0);
  COOKIELIST_ jar;
  HttpCookie_InitList(&jar);
  HttpClient_TakeCookies(&c.rec.message, &jar);
  std::vector<std::string> names;
  for (int32_t i = 0; i < jar.count; ++i) names.push_back(str(((COOKIE_*)jar.items[i])->name));
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c"}));
  HttpCookie_DestroyList(&jar);
}

}  // namespace

namespace {

// ---- peers that trickle -------------------------------------------------------

// Sends the text, then one byte of `drip` at a time with a pause between them,
// stopping once the client has gone.
void trickle(SOCKET s, const std::string& head, const std::string& drip, int pauseMs) {
  readRequest(s);
  sendText(s, head);
  for (char ch : drip) {
    std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
    if (send(s, &ch, 1, 0) <= 0) return;
  }
}

// A peer that sends each byte within the receive time-out, but far too few of
// them, holds the caller no longer than about one time-out wherever the
// trickle is: body data, a chunk-size line, chunk data, a trailer, a body that
// runs to the close. Every case fails as a read time-out and closes the
// connection. (Each trickle would take over 10 s to finish.)
TEST(HttpClient, TricklingBodiesFailWithinTheTimeOut) {
  struct Case {
    const char* name;
    std::string head;
    std::string drip;
  } cases[] = {
      {"sized", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n", std::string(100, 'x')},
      {"chunk data", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n64\r\n", std::string(100, 'x')},
      {"chunk-size line", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n",
       "1;" + std::string(100, 'e') + "\r\nx\r\n0\r\n\r\n"},
      {"many small chunks", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", [] {
         std::string s;
         for (int i = 0; i < 20; ++i) s += "1\r\nx\r\n";
         return s;
       }()},
      {"trailer", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nx\r\n0\r\n",
       "X-T: " + std::string(100, 't') + "\r\n\r\n"},
      {"to the close", "HTTP/1.0 200 OK\r\n\r\n", std::string(100, 'x')},
  };
  for (const Case& k : cases) {
    RawPeer peer([&](SOCKET s) { trickle(s, k.head, k.drip, 120); });
    Client c;
    TcpClient_SetReceiveTimeout(&c.rec.connection, 600);
    Mem body;
    Err_Set(0, nullptr, 0);
    auto t = Clock::now();
    int32_t r = HttpClient_Get(&c.rec, peer.url("/").c_str(), body.s(), nullptr, nullptr);
    long took = msSince(t);
    EXPECT_EQ(r, 0) << k.name;
    EXPECT_EQ(Err_GetCode(), 10060) << k.name;
    EXPECT_LT(took, 2500) << k.name;
    EXPECT_FALSE(c.rec.connection.connected) << k.name;
  }
}

// The pace asks for a few kilobytes per time-out, not for the whole body in
// one: a body that keeps coming in pieces takes as long as it takes. The time
// the caller's own progress procedure spends is not the server's.
TEST(HttpClient, SteadyBodiesAndSlowCallersAreWaitedFor) {
  const std::string piece(8192, 'p');
  RawPeer peer([&](SOCKET s) {
    readRequest(s);
    sendText(s, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(8 * piece.size()) + "\r\n\r\n");
    for (int i = 0; i < 8; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
      sendText(s, piece);
    }
    readRequest(s);
    sendText(s, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
    for (int i = 0; i < 4; ++i) sendText(s, "3\r\nabc\r\n");
    sendText(s, "0\r\n\r\n");
    // Small chunks, each read with its size line, for four time-outs.
    readRequest(s);
    sendText(s, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
    for (int i = 0; i < 40; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      sendText(s, "258\r\n" + std::string(600, 'c') + "\r\n");
    }
    sendText(s, "0\r\n\r\n");
    char b;
    recv(s, &b, 1, 0);
  });
  Client c;
  TcpClient_SetReceiveTimeout(&c.rec.connection, 500);
  Mem body;
  auto t = Clock::now();
  EXPECT_EQ(HttpClient_Get(&c.rec, peer.url("/").c_str(), body.s(), nullptr, nullptr), 8 * 8192);
  EXPECT_GT(msSince(t), 1500);  // far longer than one time-out
  EXPECT_TRUE(c.rec.connection.connected);

  // Each chunk's report sleeps past the time-out; the bytes were all there.
  auto sleepy = [](int64_t, int64_t, void*) -> int32_t {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return 1;
  };
  Mem chunked;
  EXPECT_EQ(HttpClient_Get(&c.rec, "/", chunked.s(), sleepy, nullptr), 12) << messageText();
  EXPECT_EQ(chunked.text(), "abcabcabcabc");

  Mem small;
  EXPECT_EQ(HttpClient_Get(&c.rec, "/", small.s(), nullptr, nullptr), 40 * 600) << messageText();
}

}  // namespace

namespace {

// A server that hands out new cookie names with every response fills the
// caller's list only up to its bound; the cookies it sends back stay the ones
// it took first.
TEST(HttpClient, CookiesFromAFloodingServerAreBounded) {
  const int kResponses = 35, kPerResponse = 95;
  RawPeer peer([&](SOCKET s) {
    for (int r = 0; r < kResponses; ++r) {
      if (readRequest(s).empty()) return;
      std::string head = "HTTP/1.1 200 OK\r\n";
      for (int i = 0; i < kPerResponse; ++i)
        head += "Set-Cookie: n" + std::to_string(r * kPerResponse + i) + "=" + std::string(20, 'v') + "\r\n";
      sendText(s, head + "Content-Length: 0\r\n\r\n");
    }
    char b;
    recv(s, &b, 1, 0);
  });
  Client c;
  COOKIELIST_ jar;
  HttpCookie_InitList(&jar);
  for (int r = 0; r < kResponses; ++r) {
    ASSERT_EQ(HttpClient_Get(&c.rec, peer.url("/").c_str(), nullptr, nullptr, nullptr), 0) << r << messageText();
    HttpClient_TakeCookies(&c.rec.message, &jar);
  }
  EXPECT_EQ(jar.count, 3000);
  EXPECT_EQ(HttpParams_FindName(&jar, "n0", 2), 0);
  EXPECT_LT(HttpParams_FindName(&jar, "n3300", 5), 0);
  HttpCookie_DestroyList(&jar);
}

}  // namespace

namespace {

// A caller's stream that takes `room` bytes and refuses the rest, as a full
// disk or a read-only file would.
struct Refusing {
  STREAM_ stream;
  int64_t room;
  int64_t position = 0;
  static Refusing* of(STREAM_* s) { return (Refusing*)s; }
  explicit Refusing(int64_t bytes)
      : stream{{[](STREAM_* s) { return of(s)->position; }, [](STREAM_* s) { return of(s)->position; },
                [](STREAM_* s, int64_t) { return of(s)->position; }, [](STREAM_*, void*, int32_t) { return 0; },
                [](STREAM_* s, const void*, int32_t n) {
                  int64_t take = of(s)->room - of(s)->position < n ? of(s)->room - of(s)->position : n;
                  of(s)->position += take;
                  return (int32_t)take;
                },
                [](STREAM_*) {}},
               nullptr},
        room(bytes) {}
};

// A body the caller's stream refuses is a failed read, wherever the refusal
// falls: the bytes that came with the head, a later piece, chunk data, a body
// that runs to the close; with or without a progress procedure. The result is
// -1 with the stream's error, never a count, and the connection is closed.
TEST(HttpClient, RefusedStreamWritesFail) {
  const std::string big(200000, 'b');
  struct Case {
    const char* name;
    std::string response;
    int64_t room;
  } cases[] = {
      {"with the head", "HTTP/1.1 200 OK\r\nContent-Length: 200000\r\n\r\n" + big, 0},
      {"a later piece", "HTTP/1.1 200 OK\r\nContent-Length: 200000\r\n\r\n" + big, 100000},
      {"chunk data", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n30d40\r\n" + big + "\r\n0\r\n\r\n", 100000},
      {"to the close", "HTTP/1.0 200 OK\r\n\r\n" + big, 100000},
  };
  for (const Case& k : cases) {
    for (bool withProgress : {false, true}) {
      RawPeer peer([&](SOCKET s) { http_peers::answerThenWait(s, k.response); });
      Client c;
      Refusing sink(k.room);
      Calls calls;
      Err_Set(0, nullptr, 0);
      int32_t r = HttpClient_Get(&c.rec, peer.url("/").c_str(), &sink.stream, withProgress ? recordProgress : nullptr,
                                 &calls);
      EXPECT_EQ(r, -1) << k.name << withProgress;
      EXPECT_EQ(message(), u"Failed to write data into stream.") << k.name << withProgress;
      EXPECT_FALSE(c.rec.connection.connected) << k.name << withProgress;
    }
  }
}

// A request body stream that gives fewer bytes than its size: the head has
// announced them all, so the server takes whatever comes next on the
// connection (the next request) for the rest of this body, and its answer to
// this one for the answer to the next. The connection is given up, and the
// next request goes out on a new one.
TEST(HttpClient, ABodyStreamThatEndsShortGivesUpTheConnection) {
  struct Short {
    STREAM_ stream;
    int64_t have;
    int64_t position = 0;
    static Short* of(STREAM_* s) { return (Short*)s; }
  } body{{{[](STREAM_*) { return (int64_t)200000; }, [](STREAM_* s) { return Short::of(s)->position; },
           [](STREAM_* s, int64_t at) { return Short::of(s)->position = at; },
           [](STREAM_* s, void* into, int32_t n) {
             int64_t take = Short::of(s)->have - Short::of(s)->position < n ? Short::of(s)->have - Short::of(s)->position : n;
             std::memset(into, 'b', (size_t)take);
             Short::of(s)->position += take;
             return (int32_t)take;
           },
           [](STREAM_*, const void*, int32_t) { return 0; }, [](STREAM_*) {}},
          nullptr},
         70000};
  RawPeer peer([](SOCKET s) {
    char buf[65536];
    while (recv(s, buf, sizeof buf, 0) > 0) {
    }
  });
  Client c;
  Err_Set(0, nullptr, 0);
  EXPECT_EQ(HttpClient_SendRequest(&c.rec, "POST", peer.url("/up").c_str(), &body.stream), -1);
  EXPECT_EQ(message(), u"Failed to read data from stream.");
  EXPECT_FALSE(c.rec.connection.connected);
}

// The body builders have no result: a stream that cuts the body they write
// leaves the refusal in the error record, where a request sent as if whole
// would otherwise hide it.
TEST(HttpClient, BodyBuildersRecordRefusedWrites) {
  const std::string file(100000, 'f');
  const std::function<void(HTTPMESSAGE_*, STREAM_*)> builders[] = {
      [](HTTPMESSAGE_* m, STREAM_* s) { HttpClient_SetFormBody(m, s, "name", std::string(300, 'v').c_str()); },
      [](HTTPMESSAGE_* m, STREAM_* s) { HttpClient_AddFormField(m, s, "name", std::string(300, 'v').c_str()); },
      [&](HTTPMESSAGE_* m, STREAM_* s) { HttpClient_AddFileData(m, s, "f", file.data(), (int32_t)file.size(), "a"); },
      [&](HTTPMESSAGE_* m, STREAM_* s) {
        Mem source;
        source.s()->procs.write(source.s(), file.data(), (int32_t)file.size());
        HttpClient_AddFileStream(m, s, "f", source.s(), "a");
      },
  };
  for (const auto& build : builders) {
    for (int64_t room : {int64_t(0), int64_t(200)}) {
      Client c;
      Refusing sink(room);
      Err_Set(0, nullptr, 0);
      build(&c.rec.message, &sink.stream);
      EXPECT_EQ(message(), u"Failed to write data into stream.") << room;
    }
  }
  Client c;  // a stream with room for all of it records nothing
  Mem whole;
  Err_Set(0, nullptr, 0);
  HttpClient_AddFileData(&c.rec.message, whole.s(), "f", file.data(), (int32_t)file.size(), "a");
  EXPECT_EQ(Err_GetCode(), 0);
}

}  // namespace

namespace {

// An upload of `size` bytes to a loopback peer that reads as `read` says
// (given the accepted socket and a flag that turns true once the upload has
// ended; it must stop within 20 s), over a connection with the given buffers
// and send time-out: the request's result, how long it took and whether the
// connection stayed. The thread's error record tells the failure.
struct Upload {
  int32_t result = -2;
  long took = 0;
  bool connected = false;
};

Upload uploadTo(int peerBuffer, int sendBuffer, uint32_t sendTimeoutMs, size_t size,
                const std::function<void(SOCKET, const std::atomic<bool>&)>& read) {
  SOCKET listener = support::winsock::listenOnLoopback(1);
  // Taken by the connection it accepts.
  setsockopt(listener, SOL_SOCKET, SO_RCVBUF, (const char*)&peerBuffer, sizeof(peerBuffer));
  std::atomic<bool> done{false};
  std::thread peer([&] {
    SOCKET s = support::winsock::acceptWithin(listener, 5000);
    if (s == INVALID_SOCKET) return;
    read(s, done);
    closesocket(s);
  });
  Upload u;
  Client c;
  HttpClient_SetUrl(&c.rec, ("http://127.0.0.1:" + std::to_string(support::winsock::portOf(listener)) + "/up").c_str());
  if (TcpClient_Connect(&c.rec.connection, 2000) == 1) {
    TcpClient_SetSendBuffer(&c.rec.connection, (uint32_t)sendBuffer);
    TcpClient_SetSendTimeout(&c.rec.connection, sendTimeoutMs);
    Mem upload;
    std::string data(size, 'u');
    upload.s()->procs.write(upload.s(), data.data(), (int32_t)data.size());
    Err_Set(0, nullptr, 0);
    auto t = Clock::now();
    u.result = HttpClient_SendRequest(&c.rec, "PUT", nullptr, upload.s());
    u.took = msSince(t);
    u.connected = c.rec.connection.connected;
  }
  done = true;
  TcpClient_Disconnect(&c.rec.connection, 0);
  peer.join();
  closesocket(listener);
  return u;
}

// A peer that takes an upload a morsel at a time, each within the send
// time-out, holds the caller about one time-out, not one time-out per morsel:
// the send fails as a write time-out. Both ends' buffers are as small as the
// system allows, so that each morsel the peer takes lets the next one in.
TEST(HttpClient, UploadToATricklingReaderFails) {
  Upload u = uploadTo(1, 1, 1000, 1 << 20, [](SOCKET s, const std::atomic<bool>& done) {
    char morsel[256];
    auto until = Clock::now() + std::chrono::seconds(20);
    while (!done && Clock::now() < until && recv(s, morsel, sizeof(morsel), 0) > 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
  });
  EXPECT_EQ(u.result, 0) << messageText();
  EXPECT_LT(u.took, 6000);
  EXPECT_EQ(message(), u"Write timed out.");
}

// A peer that stops reading in the middle of an upload fails the request one
// send time-out after the last bytes it took: a send that found a little room
// does not then wait a time-out more for the rest of its piece. What the
// server has of the request cannot be finished, so the connection is given
// up and the next request makes a new one.
TEST(HttpClient, UploadToAStalledReaderFailsWithinOneTimeOut) {
  Upload u = uploadTo(65536, 65536, 3000, 4 << 20, [](SOCKET, const std::atomic<bool>& done) {
    auto until = Clock::now() + std::chrono::seconds(20);
    while (!done && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  });
  EXPECT_EQ(u.result, 0) << messageText();
  EXPECT_EQ(message(), u"Write timed out.");
  EXPECT_GE(u.took, 2900);
  EXPECT_LT(u.took, 4500);
  EXPECT_FALSE(u.connected);
}

}  // namespace

namespace {

// A server that never takes the connection (its accept queue full) fails the
// connect within the connect time-out.
TEST(HttpClient, ConnectToAFullQueueFailsInTime) {
  SOCKET listener = support::winsock::listenOnLoopback(0);
  USHORT port = support::winsock::portOf(listener);
  SOCKET filler = support::winsock::connectToLoopback(port);
  ASSERT_NE(filler, INVALID_SOCKET);
  Client c;
  c.rec.connection.connectTimeout = 1000;
  auto t = Clock::now();
  EXPECT_EQ(HttpClient_Get(&c.rec, ("http://127.0.0.1:" + std::to_string(port) + "/").c_str(), nullptr, nullptr, nullptr),
            0);
  EXPECT_LT(msSince(t), 3000);
  EXPECT_EQ(message(), u"Failed to connect.");
  closesocket(filler);
  closesocket(listener);
}

}  // namespace
