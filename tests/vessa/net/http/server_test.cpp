// The HTTP server's request reading on loopback: request lines, the head's
// limits, bodies by length and in chunks (in memory and in temporary files),
// keep-alive and closing, time-outs, and connections that fail or vanish
// mid-request. Raw sockets show what goes over the wire; curl and python3's
// http.client are the independent clients. Every wait is bounded.
#include "server_fixture.h"
#include "vessa/net/http/server_internal.h"
#include "vessa/core/stream_internal.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <map>
#include <sstream>

namespace {

using namespace server_fixture;

// Temporary files of spilled bodies go to a folder of the suite's own.
const bool kTempSet = [] {
  tempRoot();
  setenv("TZ", "UTC", 1);
  return true;
}();

std::string pairs(const NAMEVALUELIST_* list) {
  std::string out;
  for (int32_t i = 0; i < list->count; ++i) {
    auto* p = (const NAMEVALUE_*)list->items[i];
    out += str(p->name) + "=" + str(p->value) + ";";
  }
  return out;
}

// Describes the request it got, one "key: value" line each.
void describe(HTTPSERVER_*, HTTPREQUEST_* r) {
  std::ostringstream o;
  std::string body = streamText(r->body);
  bool spilled = r->body && r->body->procs.close == FileStream_SlotClose;
  size_t temps = tempRoot().count("vessa_http_");
  size_t openTemps = tempRoot().open("vessa_http_");
  o << "method: " << str(r->message.method) << "\n"
    << "code: " << r->methodCode << "\n"
    << "target: " << str(r->message.path) << "\n"
    << "path: " << str(r->path) << "\n"
    << "query: " << str(r->query) << "\n"
    << "version: " << str(r->message.version) << "\n"
    << "kind: " << r->bodyKind << "\n"
    << "length: " << r->contentLength << "\n"
    << "size: " << body.size() << "\n"
    << "md5: " << md5Hex(body) << "\n"
    << "spilled: " << spilled << "\n"
    << "temps: " << temps << "\n"
    << "headers: " << r->message.requestHeaders.count << "\n"
    << "peer: " << str(r->peerAddress) << "\n"
    << "queryParams: " << pairs(&r->queryParams) << "\n"
    << "formParams: " << pairs(&r->formParams) << "\n"
    << "openTemps: " << openTemps << "\n";
  reply(r, o.str());
}

std::map<std::string, std::string> fields(const std::string& response) {
  std::map<std::string, std::string> out;
  std::istringstream in(bodyOf(response));
  std::string line;
  while (std::getline(in, line)) {
    size_t at = line.find(": ");
    if (at != std::string::npos) out[line.substr(0, at)] = line.substr(at + 2);
  }
  return out;
}

std::string roundTrip(unsigned short port, const std::string& request) {
  Raw c(port);
  c.send(request);
  return c.readResponse(request.rfind("HEAD", 0) == 0);
}

TEST(HttpServerRequest, RequestLinesAndTargets) {
  Server s(describe);
  ASSERT_TRUE(s.start());
  struct Case {
    const char* request;
    const char* method;
    const char* code;
    const char* path;
    const char* query;
    const char* version;
    const char* queryParams;
  } cases[] = {
      {"GET /a?b=1&c HTTP/1.1\r\n\r\n", "GET", "1", "/a", "b=1&c", "1.1", "b=1;c=;"},
      {"get /x HTTP/1.1\r\n\r\n", "get", "0", "/x", "", "1.1", ""},
      {"GET /HTTP/x HTTP/1.1\r\n\r\n", "GET", "1", "/HTTP/x", "", "1.1", ""},
      {"\r\n\r\n\nDELETE  /d%20e?x=%41+b  HTTP/1.0 \r\n\r\n", "DELETE", "3", "/d%20e", "x=%41+b", "1.0", "x=A b;"},
      {"OPTIONS * HTTP/1.1\r\n\r\n", "OPTIONS", "4", "*", "", "1.1", ""},
      {"PUT /p?a=1?b HTTP/1.1\r\nContent-Length: 0\r\n\r\n", "PUT", "6", "/p", "a=1?b", "1.1", "a=1?b;"},
      {"TRACE /t HTTP/1.1\r\n\r\n", "TRACE", "7", "/t", "", "1.1", ""},
      {"BREW /pot HTTP/1.1\r\n\r\n", "BREW", "0", "/pot", "", "1.1", ""},
  };
  for (const Case& c : cases) {
    auto f = fields(roundTrip(s.port, c.request));
    EXPECT_EQ(f["method"], c.method) << c.request;
    EXPECT_EQ(f["code"], c.code) << c.request;
    EXPECT_EQ(f["path"], c.path) << c.request;
    EXPECT_EQ(f["query"], c.query) << c.request;
    EXPECT_EQ(f["version"], c.version) << c.request;
    EXPECT_EQ(f["queryParams"], c.queryParams) << c.request;
    EXPECT_EQ(f["peer"], "127.0.0.1");
  }
  // HEAD gets the head only; the body that GET would carry is announced.
  std::string head = roundTrip(s.port, "HEAD /h HTTP/1.1\r\n\r\n");
  EXPECT_EQ(head.compare(0, 15, "HTTP/1.1 200 OK"), 0);
  EXPECT_EQ(s.errorCount.load(), 0);
}

TEST(HttpServerRequest, MalformedHeadsCloseWithoutAResponse) {
  Server s(describe);
  ASSERT_TRUE(s.start());
  std::string line4096 = "X-Long: " + std::string(4096 - 8 - 2, 'a') + "\r\n";  // CR LF included
  ASSERT_EQ(line4096.size(), 4096u);
  std::string lines100;
  for (int i = 0; i < 100; ++i) lines100 += "X-H" + std::to_string(i) + ": v\r\n";

  // The limits' accepted sides.
  auto ok = fields(roundTrip(s.port, "GET / HTTP/1.1\r\n" + line4096 + "\r\n"));
  EXPECT_EQ(ok["headers"], "1");
  ok = fields(roundTrip(s.port, "GET / HTTP/1.1\r\n" + lines100 + "\r\n"));
  EXPECT_EQ(ok["headers"], "100");
  std::string longTarget = "GET /" + std::string(4096 - 15, 'p') + " HTTP/1.1\n";
  ASSERT_EQ(longTarget.size(), 4096u);
  ok = fields(roundTrip(s.port, longTarget + "\n"));
  EXPECT_EQ(ok["path"].size(), 4096u - 14);

  struct Case {
    std::string request;
    const char* error;
  } cases[] = {
      {"GET / HTTP/1.1\r\nX-Long: " + std::string(4096 - 8 - 1, 'a') + "\r\n\r\n", "Http Request Error(Buffer overflow)."},
      {longTarget.insert(5, "p") + "\n", "Http Request Error(Buffer overflow)."},
      {"GET / HTTP/1.1\r\n" + lines100 + "X-One-More: v\r\n\r\n", "Http Request Error(Request Header overflow)."},
      {"GET\r\n\r\n", "Http Syntax Error(Request error)."},
      {"GET / HTTP1.1\r\n\r\n", "Http Syntax Error(Request error)."},
  };
  int errors = 0;
  for (const Case& c : cases) {
    Raw raw(s.port);
    raw.send(c.request);
    EXPECT_EQ(raw.readAll(), "") << c.error;  // no response at all, just the close
    ++errors;
    auto t = Clock::now();
    while (s.errorCount.load() < errors && msSince(t) < 3000) sleepMs(2);
    auto texts = s.errorTexts();
    ASSERT_EQ((int)texts.size(), errors);
    EXPECT_EQ(texts.back(), c.error);
  }
  // The server goes on serving.
  EXPECT_EQ(fields(roundTrip(s.port, "GET /after HTTP/1.1\r\n\r\n"))["path"], "/after");
}

TEST(HttpServerRequest, BodiesByLengthAndFormParameters) {
  Server s(describe);
  ASSERT_TRUE(s.start());
  auto f = fields(roundTrip(s.port,
                           "POST /f HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded; charset=utf-8\r\n"
                           "Content-Length: 19\r\n\r\nb=2&a=x+y%21&a=&zz="));
  EXPECT_EQ(f["kind"], "1");
  EXPECT_EQ(f["length"], "19");
  EXPECT_EQ(f["formParams"], "a=x y!;a=;b=2;zz=;");
  // Form pairs are only read for POST; the body still arrives whole.
  f = fields(roundTrip(s.port,
                      "PUT /f HTTP/1.1\r\nContent-Type: Application/X-WWW-Form-Urlencoded\r\n"
                      "Content-Length: 3\r\n\r\na=1"));
  EXPECT_EQ(f["kind"], "1");
  EXPECT_EQ(f["formParams"], "");
  EXPECT_EQ(f["size"], "3");
  // A body that is not yet in the first packet is waited for.
  {
    Raw c(s.port);
    c.send("POST /slow HTTP/1.1\r\nContent-Length: 10\r\n\r\n01234");
    sleepMs(50);
    c.send("56789");
    f = fields(c.readResponse());
    EXPECT_EQ(f["size"], "10");
    EXPECT_EQ(f["md5"], md5Hex("0123456789"));
  }
  // Over the post size limit: refused before a byte of the body is read.
  s.rec.postSizeLimit = 100;
  {
    Raw c(s.port);
    c.send("POST /big HTTP/1.1\r\nContent-Length: 101\r\n\r\n");
    EXPECT_EQ(c.readAll(), "");
  }
  auto t = Clock::now();
  while (s.errorCount.load() < 1 && msSince(t) < 3000) sleepMs(2);
  ASSERT_EQ(s.errorTexts().size(), 1u);
  EXPECT_EQ(s.errorTexts()[0], "Http Request Error(Post Content overflow)");
  f = fields(roundTrip(s.port, "POST /edge HTTP/1.1\r\nContent-Length: 100\r\n\r\n" + std::string(100, 'e')));
  EXPECT_EQ(f["size"], "100");
}

TEST(HttpServerRequest, LargeBodiesGoToTemporaryFilesThatVanish) {
  Server s(describe);
  ASSERT_TRUE(s.start());
  const int64_t tenMiB = 10485760;
  std::string body((size_t)tenMiB + 1, '\0');
  for (size_t i = 0; i < body.size(); ++i) body[i] = (char)(i * 7 % 253);

  struct Case {
    int64_t size;
    bool chunked;
    const char* spilled;
  } cases[] = {{tenMiB, false, "0"}, {tenMiB + 1, false, "1"}, {tenMiB, true, "0"}, {tenMiB + 1, true, "1"}};
  for (const Case& c : cases) {
    std::string data = body.substr(0, (size_t)c.size);
    std::string request = "POST /big HTTP/1.1\r\n";
    if (c.chunked) {
      request += "Transfer-Encoding: chunked\r\n\r\n";
      // Uneven chunks, so the move to the file happens in the middle of one.
      for (size_t at = 0; at < data.size();) {
        size_t n = std::min<size_t>(data.size() - at, 1000003);
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", n);
        request += size + data.substr(at, n) + "\r\n";
        at += n;
      }
      request += "0\r\n\r\n";
    } else {
      request += "Content-Length: " + std::to_string(c.size) + "\r\n\r\n" + data;
    }
    auto f = fields(roundTrip(s.port, request));
    EXPECT_EQ(f["size"], std::to_string(c.size));
    EXPECT_EQ(f["md5"], md5Hex(data));
    EXPECT_EQ(f["spilled"], c.spilled);
    EXPECT_EQ(f["temps"], c.spilled);  // the file exists while the request is served
    EXPECT_EQ(f["openTemps"], "0");      // for this user's eyes only
    EXPECT_TRUE(s.waitDisconnects(s.connects.load()));
    EXPECT_EQ(tempRoot().count("vessa_http_"), 0u);  // and is gone after it
  }
  EXPECT_EQ(s.errorCount.load(), 0);
}

TEST(HttpServerRequest, ChunkedBodies) {
  Server s(describe);
  ASSERT_TRUE(s.start());
  auto f = fields(roundTrip(s.port,
                           "POST /c HTTP/1.1\r\nTransfer-Encoding:  Chunked \r\n\r\n"
                           "5;name=value\r\nhello\r\n3 ;x\r\n ab\r\n0\r\nX-Trailer: 1\r\n\r\n"));
  EXPECT_EQ(f["size"], "8");
  EXPECT_EQ(f["md5"], md5Hex("hello ab"));
  EXPECT_EQ(f["length"], "0");

  // Sizes past every limit are refused before any data is awaited, however
  // many digits they have.
  for (const char* size : {"ffffffffffffffffffff", "8000000000000000", "6400001"}) {
    Raw c(s.port);
    auto t = Clock::now();
    c.send(std::string("POST /c HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n") + size + "\r\nabc");
    EXPECT_TRUE(c.closedByPeer()) << size;
    EXPECT_LT(msSince(t), 2000) << size;
  }
  auto t = Clock::now();
  while (s.errorCount.load() < 3 && msSince(t) < 3000) sleepMs(2);
  for (const std::string& e : s.errorTexts()) EXPECT_EQ(e, "Http Request Error(Post Content overflow)");

  // A chunk that stops arriving ends the connection with the receive's error.
  {
    Raw c(s.port);
    c.send("POST /c HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n10\r\nabc");
    sleepMs(20);
    c.close();
  }
  EXPECT_EQ(fields(roundTrip(s.port, "GET /still HTTP/1.1\r\n\r\n"))["path"], "/still");
}

TEST(HttpServerRequest, KeepAliveAndClosing) {
  Server s(describe);
  ASSERT_TRUE(s.start());
  {
    // Two requests in one packet, both answered on the same connection.
    Raw c(s.port);
    c.send("GET /one HTTP/1.1\r\n\r\nPOST /two HTTP/1.1\r\nContent-Length: 2\r\n\r\nhiGET /three HTTP/1.1\r\n\r\n");
    std::string r1 = c.readResponse(), r2 = c.readResponse(), r3 = c.readResponse();
    EXPECT_EQ(fields(r1)["path"], "/one");
    EXPECT_EQ(fields(r2)["path"], "/two");
    EXPECT_EQ(fields(r2)["md5"], md5Hex("hi"));
    EXPECT_EQ(fields(r3)["path"], "/three");
    EXPECT_EQ(headerOf(r3, "Connection"), "Keep-Alive");
  }
  struct Case {
    const char* request;
    const char* connection;
    bool closes;
  } cases[] = {
      {"GET / HTTP/1.1\r\n\r\n", "Keep-Alive", false},
      {"GET / HTTP/1.1\r\nConnection: Close\r\n\r\n", "close", true},
      {"GET / HTTP/1.1\r\nConnection: keep-alive, close\r\n\r\n", "close", true},
      {"GET / HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n", "close", true},
      {"GET / HTTP/1.0\r\n\r\n", "close", true},
  };
  for (const Case& c : cases) {
    Raw raw(s.port, 1500);
    raw.send(c.request);
    std::string r = raw.readResponse();
    EXPECT_EQ(headerOf(r, "Connection"), c.connection) << c.request;
    EXPECT_EQ(raw.closedByPeer(), c.closes) << c.request;
  }
}

TEST(HttpServerRequest, PeersKeepAlivePostAndChunkedUpload) {
  Server s(describe);
  ASSERT_TRUE(s.start());
  TempDir dir;
  std::string upload;
  for (int i = 0; i < 300000; ++i) upload += (char)(i * 31 % 256);
  std::string path = dir.file("up.bin", upload);

  // python3's http.client: several requests on one connection, a POST, and a
  // chunked upload.
  std::string script = dir.file("client.py", R"PY(
import http.client, sys, hashlib
port = int(sys.argv[1]); data = open(sys.argv[2], 'rb').read()
c = http.client.HTTPConnection('127.0.0.1', port, timeout=10)
for i in range(3):
    c.request('GET', '/k%d?i=%d' % (i, i)); r = c.getresponse(); print(r.status, r.read().decode().split('\n')[3])
c.request('POST', '/form', body='a=1&b=%20', headers={'Content-Type': 'application/x-www-form-urlencoded'})
print(c.getresponse().read().decode().split('\n')[15])
def gen():
    for i in range(0, len(data), 70000): yield data[i:i + 70000]
c.request('POST', '/chunked', body=gen(), encode_chunked=True, headers={'Content-Type': 'application/octet-stream'})
out = c.getresponse().read().decode().split('\n'); print(out[8], out[9])
)PY");
  std::string out = commandOutput("python3 " + script + " " + std::to_string(s.port) + " " + path);
  EXPECT_EQ(out,
            "200 path: /k0\n200 path: /k1\n200 path: /k2\nformParams: a=1;b= ;\nsize: 300000 md5: " +
                md5Hex(upload) + "\n");
  EXPECT_EQ(s.connects.load(), 1);  // all of it on one kept-alive connection

  // curl: GET, HEAD, a POST by length and a chunked upload from a file.
  std::string base = "curl -s --max-time 10 ";
  auto f = fields("x\r\n\r\n" + commandOutput(base + s.url("/c?x=1")));
  EXPECT_EQ(f["query"], "x=1");
  std::string head = commandOutput(base + "-I " + s.url("/h"));
  EXPECT_NE(head.find("HTTP/1.1 200 OK"), std::string::npos);
  f = fields("x\r\n\r\n" + commandOutput(base + "--data-binary @" + path + " " + s.url("/post")));
  EXPECT_EQ(f["size"], "300000");
  EXPECT_EQ(f["md5"], md5Hex(upload));
  f = fields("x\r\n\r\n" + commandOutput(base + "-H 'Transfer-Encoding: chunked' --data-binary @" + path + " " + s.url("/ch")));
  EXPECT_EQ(f["length"], "0");
  EXPECT_EQ(f["md5"], md5Hex(upload));
  EXPECT_EQ(s.errorCount.load(), 0) << ::testing::PrintToString(s.errorTexts());
}

TEST(HttpServerRequest, SilentClientsTimeOutWhileOthersAreServed) {
  Server s(describe);
  ASSERT_TRUE(s.start());
  auto t = Clock::now();
  Raw silent(s.port, 12000), halfHead(s.port, 12000), afterOne(s.port, 15000);
  halfHead.send("GET /half HTTP/1.1\r\nHost: loc");
  afterOne.send("GET /one HTTP/1.1\r\n\r\n");
  EXPECT_EQ(fields(afterOne.readResponse())["path"], "/one");
  auto answered = Clock::now();
  // Meanwhile other clients are served at once.
  for (int i = 0; i < 5; ++i) {
    auto q = Clock::now();
    EXPECT_EQ(fields(roundTrip(s.port, "GET /other HTTP/1.1\r\n\r\n"))["path"], "/other");
    EXPECT_LT(msSince(q), 1000);
  }
  std::thread waitSilent([&] { EXPECT_TRUE(silent.closedByPeer()); });
  std::thread waitHalf([&] { EXPECT_TRUE(halfHead.closedByPeer()); });
  waitSilent.join();
  waitHalf.join();
  long firstWait = msSince(t);
  EXPECT_GE(firstWait, 6500);
  EXPECT_LT(firstWait, 9000);
  EXPECT_TRUE(afterOne.closedByPeer());
  long nextWait = msSince(answered);
  EXPECT_GE(nextWait, 9500);
  EXPECT_LT(nextWait, 12500);
  EXPECT_EQ(s.errorCount.load(), 0);  // a time-out is a quiet end
}

size_t threadCount() {
  size_t n = 0;
  for (auto& e : std::filesystem::directory_iterator("/proc/self/task")) (void)e, ++n;
  return n;
}

TEST(HttpServerRequest, ManyConnectionsDroppedMidRequest) {
  size_t threadsBefore = threadCount();
  {
    Server s(describe, 8, 64);
    ASSERT_TRUE(s.start());
#if defined(__SANITIZE_ADDRESS__)
    // Threads start slowly under the sanitizers: fewer, to stay within seconds.
    const int kClients = 8, kEach = 250;
#else
    const int kClients = 8, kEach = 1250;  // 10,000 in all
#endif
    std::atomic<int> opened{0};
    auto t = Clock::now();
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
      clients.emplace_back([&, c] {
        for (int i = 0; i < kEach && msSince(t) < 30000; ++i) {
          Raw raw(s.port, 2000);
          if (!raw.ok()) continue;
          ++opened;
          switch ((c + i) % 4) {
            case 0: raw.send("GET /drop HTTP/1.1\r\nHost: x"); break;
            case 1: raw.send("POST /drop HTTP/1.1\r\nContent-Length: 100\r\n\r\nabc"); break;
            case 2: raw.send("POST /drop HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n10\r\nab"); break;
            default: break;
          }
          if (i % 2) {  // an abortive close for half of them
            LINGER l{1, 0};
            setsockopt(raw.socket_(), SOL_SOCKET, SO_LINGER, (const char*)&l, sizeof l);
          }
        }
      });
    }
    for (auto& th : clients) th.join();
    EXPECT_GE(opened.load(), kClients * kEach * 9 / 10);
    EXPECT_LT(msSince(t), 30000);
    auto alive = Clock::now();
    Raw last(s.port, 20000);
    last.send("GET /alive HTTP/1.1\r\n\r\n");
    EXPECT_EQ(fields(last.readResponse())["path"], "/alive");
    EXPECT_LT(msSince(alive), 15000);
    auto stop = Clock::now();
    s.stop();
    EXPECT_LT(msSince(stop), 5000);
  }
  auto t = Clock::now();
  while (threadCount() > threadsBefore && msSince(t) < 3000) sleepMs(5);
  EXPECT_LE(threadCount(), threadsBefore);
}

TEST(HttpServerRequest, ProceduresAndRecords) {
  // Procedures are read when called: one set while running is used at once.
  Server s(describe);
  ASSERT_TRUE(s.start());
  EXPECT_EQ(s.rec.postSizeLimit, 104857600);
  EXPECT_EQ(s.rec.tcp.handler, HttpServer_ConnectionMain);
  static std::atomic<int> calls{0};
  HttpServer_SetRequestProc(&s.rec, [](HTTPSERVER_*, HTTPREQUEST_* r) {
    ++calls;
    reply(r, "replaced");
  });
  EXPECT_EQ(bodyOf(roundTrip(s.port, "GET / HTTP/1.1\r\n\r\n")), "replaced");
  EXPECT_EQ(calls.load(), 1);
  // Without a request procedure the request is read and nothing is sent.
  HttpServer_SetRequestProc(&s.rec, nullptr);
  {
    Raw c(s.port, 1000);
    c.send("GET / HTTP/1.1\r\n\r\n");
    EXPECT_EQ(c.readAll(), "");
  }
  s.stop();
  EXPECT_EQ(s.connects.load(), s.disconnects.load());

  // A record built by hand, then cleared: connection, close flag and buffer stay.
  HTTPREQUEST_ r;
  HttpServer_InitRequest(&r, nullptr);
  EXPECT_EQ(r.methodCode, 0);
  EXPECT_EQ(r.body, nullptr);
  Utf8Str_AssignUtf8(&r.message.method, "GET", 3);
  Utf8Str_AssignUtf8(&r.path, "/p", 2);
  HttpParams_Add(&r.queryParams, "a", 1, "b", 1);
  HttpMsg_AddHeaderLine(&r.message.requestHeaders, "Host: x", -1);
  HttpMsg_AddHeaderLine(&r.message.responseHeaders, "X: y", -1);
  r.methodCode = 1;
  r.close = 1;
  HttpServer_ClearRequest(&r);
  EXPECT_EQ(r.methodCode, 0);
  EXPECT_EQ(r.close, 1);
  EXPECT_EQ(r.queryParams.count, 0);
  EXPECT_EQ(r.message.requestHeaders.count, 0);
  EXPECT_EQ(r.message.responseHeaders.count, 0);
  EXPECT_EQ(str(r.path), "");
  EXPECT_EQ(str(r.message.method), "");
  HttpServer_DestroyRequest(&r);
}

}  // namespace
