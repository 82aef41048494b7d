// What one request may cost the server: form pairs, multipart parts and the
// descriptors their temporary files hold, temporary files that cannot be
// made, and the time a head or body may take. Each limit is shown from both
// sides with small option values; every wait is bounded.
#include "server_fixture.h"

#include "platform/errors.h"
#include "platform/file.h"

#include <gtest/gtest.h>

#include <dirent.h>

namespace {

using namespace server_fixture;

const bool kTempSet = [] {
  tempRoot();
  return true;
}();

int openDescriptors() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d)) ++n;
    closedir(d);
  }
  return n;
}

long peakKb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

std::atomic<int> g_fdsInProc{0};

// Reports the pairs, the files with their sizes and contents' first bytes.
void describe(HTTPSERVER_*, HTTPREQUEST_* r) {
  g_fdsInProc = openDescriptors();
  std::string out = "pairs=" + std::to_string(r->formParams.count) + " files=" + std::to_string(r->files.count);
  int64_t bytes = 0;
  for (int32_t i = 0; i < r->files.count; ++i) {
    auto* f = (HTTPFILE_*)r->files.items[i];
    bytes += (int64_t)streamText(f->stream).size();
  }
  out += " bytes=" + std::to_string(bytes);
  reply(r, out);
}

std::string formOf(int pairs, size_t valueSize) {
  std::string v(valueSize, 'v'), out;
  for (int i = 0; i < pairs; ++i) out += (i ? "&k=" : "k=") + v;
  return out;
}

std::string roundTrip(unsigned short port, const std::string& request) {
  Raw c(port, 10000);
  c.send(request);
  return c.readResponse();
}

std::string post(const std::string& type, const std::string& body) {
  return "POST /p HTTP/1.1\r\nContent-Type: " + type + "\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

// Runs first in this suite so that the process's peak is its own.
TEST(HttpServerLimits, FormPairsAreCountedBeforeTheyCostMemory) {
  Server s(describe);
  ASSERT_TRUE(s.start());
  const char* type = "application/x-www-form-urlencoded";
  // A 10 MB body of bare separators: refused, with a peak far below what a
  // list entry per piece would take.
  std::string bare;
  bare.reserve(10 << 20);
  while (bare.size() < (10u << 20)) bare += "a&";
  std::string request = post(type, bare);
  std::string wide = formOf(10000, 1000);
  std::string wideRequest = post(type, wide);
  long before = peakKb();
  {
    Raw raw(s.port, 20000);
    raw.send(request);
    std::string all = raw.readAll();
    EXPECT_EQ(all.substr(0, 12), "HTTP/1.1 413") << all.substr(0, 100);
  }
  // A 10 MB form within the pair limit is parsed, at a few times its size.
  {
    Raw raw(s.port, 20000);
    raw.send(wideRequest);
    EXPECT_EQ(bodyOf(raw.readResponse()), "pairs=10000 files=0 bytes=0");
  }
  long grown = (peakKb() - before) * 1024;
#if !defined(__SANITIZE_ADDRESS__)
  // (The address sanitizer keeps freed blocks in quarantine, so the peak
  // measures it rather than the server there.)
  EXPECT_LT(grown, 5 * (long)wide.size()) << "peak grew by " << grown;
#else
  (void)grown;
#endif

  // The limit is an option.
  HttpServer_SetLimit(&s.rec, HTTPLIMIT_MAX_FORM_PAIRS, 3);
  EXPECT_EQ(bodyOf(roundTrip(s.port, post(type, "a=1&b=2&c=3"))), "pairs=3 files=0 bytes=0");
  {
    Raw raw(s.port);
    raw.send(post(type, "a=1&b=2&c=3&d"));
    EXPECT_EQ(raw.readAll().substr(0, 12), "HTTP/1.1 413");
  }
}

// A url-encoded body too large for memory goes to a temporary file and is
// parsed from it in pieces: its pairs come out as from a body in memory,
// while the pairs may hold no more than the in-memory limit in all.
TEST(HttpServerLimits, SpilledFormsAreParsedInPiecesWithinTheMemoryLimit) {
  Server s([](HTTPSERVER_*, HTTPREQUEST_* r) {
    std::string out = std::to_string(r->formParams.count);
    for (int32_t i = 0; i < r->formParams.count; ++i) {
      auto* p = (NAMEVALUE_*)r->formParams.items[i];
      std::string v = str(p->value);
      out += " " + str(p->name) + ":" + std::to_string(v.size()) + ":" + (v.empty() ? "" : v.substr(0, 1));
    }
    reply(r, out);
  });
  ASSERT_TRUE(s.start());
  const char* type = "application/x-www-form-urlencoded";
  std::string encoded;
  for (int i = 0; i < (1 << 20); ++i) encoded += "%41";
  // 12 MiB as sent, 4 MiB of pairs: parsed, every piece boundary crossed.
  std::string form;
  for (char k : {'d', 'a', 'c', 'b'}) form += std::string(form.empty() ? "" : "&") + k + "=" + encoded;
  form += "&e&";
  {
    Raw raw(s.port, 20000);
    raw.send(post(type, form));
    EXPECT_EQ(bodyOf(raw.readResponse()), "5 a:1048576:A b:1048576:A c:1048576:A d:1048576:A e:0:");
  }
  // Eleven pairs of 1 MiB: more than the limit in all.
  std::string big;
  for (int i = 0; i < 11; ++i) big += (i ? "&k=" : "k=") + std::string(1 << 20, 'v');
  {
    Raw raw(s.port, 20000);
    raw.send(post(type, big));
    EXPECT_EQ(raw.readAll().substr(0, 12), "HTTP/1.1 413");
  }
}

std::string multipart(int textParts, int fileParts, size_t fileSize = 10) {
  std::string body;
  for (int i = 0; i < textParts; ++i)
    body += "--XyZ\r\nContent-Disposition: form-data; name=\"t" + std::to_string(i) + "\"\r\n\r\nv\r\n";
  for (int i = 0; i < fileParts; ++i)
    body += "--XyZ\r\ncontent-disposition: form-data; name=\"f" + std::to_string(i) + "\"; filename=\"f" +
            std::to_string(i) + ".bin\"\r\n\r\n" + std::string(fileSize, 'f') + "\r\n";
  return body + "--XyZ--\r\n";
}

TEST(HttpServerLimits, MultipartPartsAreLimitedAndTheirFilesHeldClosed) {
  Server s(describe);
  ASSERT_TRUE(s.start());
  const std::string type = "multipart/form-data; boundary=XyZ";
  HttpServer_SetLimit(&s.rec, HTTPLIMIT_MAX_PARTS, 5);
  EXPECT_EQ(bodyOf(roundTrip(s.port, post(type, multipart(3, 2)))), "pairs=3 files=2 bytes=20");
  {
    Raw raw(s.port, 3000);
    raw.send(post(type, multipart(3, 3)));
    std::string all = raw.readAll();
    EXPECT_EQ(all.substr(0, 12), "HTTP/1.1 413") << all;
    EXPECT_EQ(all.find("HTTP/1.1", 1), std::string::npos);
  }
  // Hundreds of file parts: the request procedure sees all of them while the
  // process holds only a few descriptors more than before.
  HttpServer_SetLimit(&s.rec, HTTPLIMIT_MAX_PARTS, -1);  // the default
  int before = openDescriptors();
  EXPECT_EQ(bodyOf(roundTrip(s.port, post(type, multipart(0, 400, 100)))), "pairs=0 files=400 bytes=40000");
  EXPECT_LT(g_fdsInProc.load(), before + 20);
  EXPECT_TRUE(s.waitDisconnects(3));
  EXPECT_EQ(tempRoot().count("vessa_http_"), 0u);
  // Beyond the default of 1,000.
  {
    Raw raw(s.port, 5000);
    raw.send(post(type, multipart(1001, 0)));
    EXPECT_EQ(raw.readAll().substr(0, 12), "HTTP/1.1 413");
  }
}

TEST(HttpServerLimits, TemporaryFilesAreNotRetriedOnPermanentErrors) {
  Server s(describe);
  ASSERT_TRUE(s.start());
  const std::string type = "multipart/form-data; boundary=XyZ";
  // Two failed creations: each of the first two parts gives up at its first
  // failure (its bytes are lost) and the third gets its file. Retrying would
  // have spent both failures on the first part.
  for (DWORD error : {(DWORD)ERROR_TOO_MANY_OPEN_FILES, (DWORD)ERROR_DISK_FULL, (DWORD)ERROR_ACCESS_DENIED}) {
    Platform_FileFault(PLATFORM_FOP_OPEN, error, u"vessa_http_", 0, 2);
    EXPECT_EQ(bodyOf(roundTrip(s.port, post(type, multipart(0, 3)))), "pairs=0 files=3 bytes=10") << error;
    Platform_FileFaultClear();
  }
  // A name that is taken is tried again with the next number.
  Platform_FileFault(PLATFORM_FOP_OPEN, ERROR_FILE_EXISTS, u"vessa_http_", 0, 2);
  EXPECT_EQ(bodyOf(roundTrip(s.port, post(type, multipart(0, 3)))), "pairs=0 files=3 bytes=30");
  Platform_FileFaultClear();
}

// How long a normal request waits for its answer while drippers hold the
// workers (they are given a moment to take them first); the answer is checked.
long normalRequestTime(unsigned short port) {
  sleepMs(300);
  auto t = Clock::now();
  std::string answer = roundTrip(port, "GET /normal HTTP/1.1\r\n\r\n");
  long took = msSince(t);
  EXPECT_EQ(bodyOf(answer), "pairs=0 files=0 bytes=0");
  return took;
}

// A client that sends its head one byte at a time, until the server ends the
// connection or its own time runs out; what it received.
std::string drip(unsigned short port, const std::string& start, int everyMs, int forMs) {
  Raw raw(port, 200);
  raw.send(start);
  auto t = Clock::now();
  std::string got;
  char buf[512];
  while (msSince(t) < forMs) {
    if (!raw.send("X")) break;
    int n = recv(raw.socket_(), buf, sizeof buf, 0);
    if (n == 0) break;
    if (n > 0) got.append(buf, (size_t)n);
    if (n < 0) sleepMs(everyMs > 200 ? everyMs - 200 : 0);
  }
  return got;
}

TEST(HttpServerLimits, DrippingClientsCannotHoldTheWorkers) {
  Server s(describe, 2, 4);
  HttpServer_SetLimit(&s.rec, HTTPLIMIT_HEAD_TIMEOUT, 1000);
  HttpServer_SetLimit(&s.rec, HTTPLIMIT_BODY_TIMEOUT, 1000);
  ASSERT_TRUE(s.start());
  // Six drippers for four workers: every worker is held and two wait.
  std::vector<std::thread> drippers;
  std::vector<std::string> got(6);
  for (int i = 0; i < 6; ++i)
    drippers.emplace_back([&, i] { got[i] = drip(s.port, "GET /drip HTTP/1.1\r\nX-Slow: ", 200, 5000); });
  long took = normalRequestTime(s.port);
  EXPECT_LT(took, 1000 + 1000) << "served after " << took << " ms";
  for (auto& d : drippers) d.join();
  // Those that had sent part of a head are told why they are closed.
  for (const std::string& g : got) EXPECT_EQ(g.substr(0, 12), "HTTP/1.1 408") << g;

  // A body that stalls ends the connection after the body time-out, not the
  // connection's ten seconds.
  {
    Raw raw(s.port, 5000);
    raw.send("POST /b HTTP/1.1\r\nContent-Length: 100\r\n\r\n0123456789");
    auto t2 = Clock::now();
    raw.readAll();
    EXPECT_LT(msSince(t2), 2500);
  }
  // The server goes on serving.
  EXPECT_EQ(bodyOf(roundTrip(s.port, "GET /after HTTP/1.1\r\n\r\n")), "pairs=0 files=0 bytes=0");
}

// The same with bodies: a client that sends a head and then its body a few
// bytes now and then, each inside the body time-out, must not hold a worker
// for as long as it likes. A body keeps a pace (4 KiB in every body time-out)
// or its connection ends; the go-ahead it was given does not change that.
TEST(HttpServerLimits, DrippingBodiesCannotHoldTheWorkers) {
  Server s(describe, 2, 4);
  HttpServer_SetLimit(&s.rec, HTTPLIMIT_BODY_TIMEOUT, 1000);
  ASSERT_TRUE(s.start());
  const std::string heads[] = {
      "POST /drip HTTP/1.1\r\nContent-Length: 100000\r\n\r\n",
      "POST /drip HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n",
      "POST /drip HTTP/1.1\r\nContent-Type: multipart/form-data; boundary=XX\r\nContent-Length: 100000\r\n\r\n",
  };
  std::vector<std::thread> drippers;
  std::vector<long> held(6);
  for (int i = 0; i < 6; ++i)
    drippers.emplace_back([&, i] {
      Raw raw(s.port, 200);
      raw.send(heads[i % 3]);
      auto t = Clock::now();
      char buf[512];
      // A byte of the body (chunk data of 1-byte chunks for the chunked one)
      // every 200 ms, for 6 s at most.
      while (msSince(t) < 6000) {
        if (!raw.send(i % 3 == 1 ? "1\r\nx\r\n" : "x")) break;
        int n = recv(raw.socket_(), buf, sizeof buf, 0);
        if (n == 0) break;
        if (n < 0) sleepMs(0);
      }
      held[i] = msSince(t);
    });
  long took = normalRequestTime(s.port);
  EXPECT_LT(took, 1000 + 1500) << "served after " << took << " ms";
  for (auto& d : drippers) d.join();
  for (long h : held) EXPECT_LT(h, 1000 + 1500);
}

// However a body is framed, once no byte of it comes for the body time-out
// the connection ends: in a sized body, in chunk data, at a chunk-size line,
// and in a multipart body its parser reads from the connection.
TEST(HttpServerLimits, EveryKindOfBodyEndsWhenItStalls) {
  constexpr uint32_t kBodyTimeout = 800;
  Server s(describe, 2, 8);
  HttpServer_SetLimit(&s.rec, HTTPLIMIT_BODY_TIMEOUT, kBodyTimeout);
  ASSERT_TRUE(s.start());
  // What was sent of each request before it stalled, by the framing it stalls in.
  const std::pair<const char*, const char*> cases[] = {
      {"sized", "POST /b HTTP/1.1\r\nContent-Length: 100\r\n\r\n0123456789"},
      {"chunk data", "POST /b HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\na\r\n01234"},
      {"chunk size line", "POST /b HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nabcde\r\n"},
      {"multipart",
       "POST /b HTTP/1.1\r\nContent-Type: multipart/form-data; boundary=XX\r\nContent-Length: 500\r\n\r\n"
       "--XX\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nval"},
  };
  for (const auto& [framing, sent] : cases) {
    SCOPED_TRACE(framing);
    Raw raw(s.port, 5000);
    ASSERT_TRUE(raw.send(sent));
    auto t = Clock::now();
    EXPECT_TRUE(raw.closedByPeer());
    long took = msSince(t);
    EXPECT_GE(took, (long)kBodyTimeout - 200);
    EXPECT_LT(took, (long)kBodyTimeout + 1500);
  }
  EXPECT_EQ(bodyOf(roundTrip(s.port, "GET /after HTTP/1.1\r\n\r\n")), "pairs=0 files=0 bytes=0");
}

}  // namespace

namespace {

// A program that holds the record in exactly its documented 112 bytes: the
// server's limits live beside it, so nothing writes past its end (the address
// sanitizer's build would stop at such a write).
TEST(HttpServerLimits, TheRecordHoldsNoLimitsAndKeepsItsSize) {
  auto* block = (unsigned char*)std::malloc(112);
  ASSERT_NE(block, nullptr);
  std::memset(block, 0xA5, 112);
  auto* rec = (HTTPSERVER_*)block;
  HttpServer_Init(rec);
  TcpServer_SetBindAddress(&rec->tcp, "127.0.0.1");
  TcpServer_SetPort(&rec->tcp, 0);
  HttpServer_SetRequestProc(rec, describe);
  EXPECT_TRUE(HttpServer_SetLimit(rec, HTTPLIMIT_MAX_PARTS, 7));
  ASSERT_TRUE(TcpServer_Start(&rec->tcp));
  unsigned short port = support::winsock::portOf((SOCKET)(intptr_t)rec->tcp.listenSocket);
  EXPECT_EQ(bodyOf(roundTrip(port, "GET /x HTTP/1.1\r\n\r\n")), "pairs=0 files=0 bytes=0");
  EXPECT_EQ(HttpServer_GetLimit(rec, HTTPLIMIT_MAX_PARTS), 7);
  HttpServer_Destroy(rec);
  std::free(block);
}

TEST(HttpServerLimits, LimitsAreReadAndSetBesideTheRecord) {
  struct Default {
    int32_t limit;
    int64_t value;
  };
  const Default defaults[] = {{HTTPLIMIT_MAX_PARTS, 1000},
                              {HTTPLIMIT_MAX_FORM_PAIRS, 10000},
                              {HTTPLIMIT_HEAD_TIMEOUT, 20000},
                              {HTTPLIMIT_BODY_TIMEOUT, 30000},
                              {HTTPLIMIT_MIN_BODY_RATE, 1024}};
  HTTPSERVER_ a, b;
  HttpServer_Init(&a);
  HttpServer_Init(&b);
  for (const Default& d : defaults) {
    EXPECT_EQ(HttpServer_GetLimit(&a, d.limit), d.value) << d.limit;
    // A value is taken, a negative one restores the default.
    EXPECT_TRUE(HttpServer_SetLimit(&a, d.limit, 5)) << d.limit;
    EXPECT_EQ(HttpServer_GetLimit(&a, d.limit), 5) << d.limit;
    EXPECT_EQ(HttpServer_GetLimit(&b, d.limit), d.value) << "another record's " << d.limit;
    EXPECT_TRUE(HttpServer_SetLimit(&a, d.limit, -1)) << d.limit;
    EXPECT_EQ(HttpServer_GetLimit(&a, d.limit), d.value) << d.limit;
    // Beyond 32 bits nothing changes.
    EXPECT_FALSE(HttpServer_SetLimit(&a, d.limit, (int64_t)INT32_MAX + 1)) << d.limit;
    EXPECT_EQ(HttpServer_GetLimit(&a, d.limit), d.value) << d.limit;
  }
  // 0 switches the minimum rate off; no count or time-out can be 0.
  EXPECT_TRUE(HttpServer_SetLimit(&a, HTTPLIMIT_MIN_BODY_RATE, 0));
  EXPECT_EQ(HttpServer_GetLimit(&a, HTTPLIMIT_MIN_BODY_RATE), 0);
  for (int32_t limit : {HTTPLIMIT_MAX_PARTS, HTTPLIMIT_MAX_FORM_PAIRS, HTTPLIMIT_HEAD_TIMEOUT, HTTPLIMIT_BODY_TIMEOUT})
    EXPECT_FALSE(HttpServer_SetLimit(&a, limit, 0)) << limit;
  EXPECT_FALSE(HttpServer_SetLimit(&a, 0, 5));
  EXPECT_FALSE(HttpServer_SetLimit(&a, 6, 5));
  EXPECT_EQ(HttpServer_GetLimit(&a, 6), -1);
  // A record initialised again where one was gets the defaults, and one
  // destroyed has no limits of its own left.
  HttpServer_SetLimit(&a, HTTPLIMIT_MAX_PARTS, 3);
  HttpServer_Init(&a);
  EXPECT_EQ(HttpServer_GetLimit(&a, HTTPLIMIT_MAX_PARTS), 1000);
  HttpServer_SetLimit(&a, HTTPLIMIT_MAX_PARTS, 3);
  HttpServer_Destroy(&a);
  EXPECT_EQ(HttpServer_GetLimit(&a, HTTPLIMIT_MAX_PARTS), 1000);
  HttpServer_Destroy(&b);
}

// A body that keeps the pace (4 KiB in every body time-out) but not the
// minimum average rate ends once the grace of one body time-out has passed
// and its bytes no longer buy the time it has taken; with the minimum off it
// goes on. Sized and multipart bodies alike; the cases run at once.
TEST(HttpServerLimits, ABodyMustKeepTheMinimumAverageRate) {
  constexpr uint32_t kBodyTimeout = 1000;
  struct Case {
    const char* what;
    std::string head;
    int64_t minRate;
    bool ends;  // within the 4 s the client drips
  } cases[] = {
      {"sized", "POST /r HTTP/1.1\r\nContent-Length: 1000000\r\n\r\n", 16384, true},
      {"multipart",
       "POST /r HTTP/1.1\r\nContent-Type: multipart/form-data; boundary=XX\r\nContent-Length: 1000000\r\n\r\n"
       "--XX\r\nContent-Disposition: form-data; name=\"f\"; filename=\"f\"\r\n\r\n",
       16384, true},
      {"sized, no minimum", "POST /r HTTP/1.1\r\nContent-Length: 1000000\r\n\r\n", 0, false},
  };
  // A server of its own per case, each with the case's minimum.
  std::vector<HTTPSERVER_> servers(std::size(cases));
  std::vector<std::thread> clients;
  std::vector<long> ended(std::size(cases), -1);
  for (size_t i = 0; i < std::size(cases); ++i) {
    HTTPSERVER_* rec = &servers[i];
    HttpServer_Init(rec);
    TcpServer_SetBindAddress(&rec->tcp, "127.0.0.1");
    TcpServer_SetPort(&rec->tcp, 0);
    HttpServer_SetRequestProc(rec, describe);
    HttpServer_SetLimit(rec, HTTPLIMIT_BODY_TIMEOUT, kBodyTimeout);
    HttpServer_SetLimit(rec, HTTPLIMIT_MIN_BODY_RATE, cases[i].minRate);
    if (!TcpServer_Start(&rec->tcp)) {
      ADD_FAILURE() << "no server for " << cases[i].what;
      continue;
    }
    unsigned short port = support::winsock::portOf((SOCKET)(intptr_t)rec->tcp.listenSocket);
    clients.emplace_back([&, i, port] {
      Raw raw(port, 200);
      raw.send(cases[i].head);
      auto t = Clock::now();
      char buf[512];
      // About 5 KiB every 600 ms: 8 KiB/s, twice the pace asked, half the
      // minimum rate.
      std::string piece(5000, 'x');
      while (msSince(t) < 4000) {
        if (!raw.send(piece)) break;
        int n = recv(raw.socket_(), buf, sizeof buf, 0);
        if (n == 0) break;
        if (n < 0) sleepMs(400);
      }
      if (msSince(t) < 4000) ended[i] = msSince(t);
    });
  }
  for (auto& c : clients) c.join();
  for (HTTPSERVER_& rec : servers) HttpServer_Destroy(&rec);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].what);
    if (cases[i].ends) {
      EXPECT_GE(ended[i], 0) << "the body went on for 4 s";
      EXPECT_LT(ended[i], 3500);
    } else {
      EXPECT_EQ(ended[i], -1) << "ended after " << ended[i] << " ms";
    }
  }
}

}  // namespace
