// What one request can make the server hold in memory, whatever the shape of
// its body: the server runs in a child process whose peak resident size is
// read before and after four requests of one shape at once. Each request
// announces 100 MB (below the post limit) and streams it; the memory it adds
// must stay within about twice the in-memory body limit.
#include "child_server.h"
#include "server_fixture.h"


#include <gtest/gtest.h>

namespace {

using namespace server_fixture;

TEST(HttpServerMemory, DISABLED_ChildServer) { child_server::serve(); }

constexpr int64_t kBody = 100000000;

// Sends `prefix`, then `count` bytes of `fill`, then `suffix`, while another
// thread reads what the server answers meanwhile; stops sending once an
// answer has come or a send fails, and returns what was read (at most 30 s).
std::string stream(unsigned short port, const std::string& prefix, char fill, int64_t count,
                   const std::string& suffix) {
  Raw raw(port, 30000);
  if (!raw.ok()) return "";
  SOCKET s = raw.socket_();
  std::mutex lock;
  std::string answer;
  std::atomic<bool> answered{false}, ended{false};
  std::thread reader([&] {
    char buf[4096];
    for (;;) {
      int got = recv(s, buf, sizeof buf, 0);
      if (got <= 0) break;
      std::lock_guard<std::mutex> hold(lock);
      answer.append(buf, (size_t)got);
      if (answer.find("\r\n\r\n") != std::string::npos) answered = true;
    }
    ended = true;
  });
  auto t = Clock::now();
  std::string block(65536, fill);
  bool sent = send(s, prefix.data(), (int)prefix.size(), 0) == (int)prefix.size();
  for (int64_t done = 0; sent && done < count && !answered && msSince(t) < 30000;) {
    int n = (int)std::min<int64_t>((int64_t)block.size(), count - done);
    sent = send(s, block.data(), n, 0) == n;
    done += n;
  }
  if (sent && !answered) send(s, suffix.data(), (int)suffix.size(), 0);
  // Once the answer's head is in, the connection is cut off.
  while (!ended && !answered && msSince(t) < 30000) sleepMs(5);
  shutdown(s, SD_BOTH);
  reader.join();
  std::lock_guard<std::mutex> hold(lock);
  return answer;
}

struct Shape {
  const char* what;
  int64_t size;
  const char* type;
  std::string bodyPrefix;
  char fill;
  std::string bodySuffix;
  const char* status;  // the answer, when it arrives before the connection ends
};

std::string requestHead(const Shape& shape) {
  return std::string("POST /up HTTP/1.1\r\nContent-Type: ") + shape.type +
         "\r\nContent-Length: " + std::to_string(shape.size) + "\r\n\r\n" + shape.bodyPrefix;
}

long parse(const std::string& text, long* hwm) {
  long rss = -1;
  *hwm = -1;
  std::sscanf(text.c_str(), "%ld hwm %ld", &rss, hwm);
  return rss;
}

TEST(HttpServerMemory, NoBodyShapeMakesTheServerHoldMoreThanTwiceTheMemoryLimit) {
  TempDir temp;
  child_server::Child child({"TMPDIR=" + temp.path.string(),
                             // Freed blocks go back at once, so that the peak
                             // measures what the server holds.
                             "ASAN_OPTIONS=quarantine_size_mb=0:detect_leaks=0:allocator_release_to_os_interval_ms=0"});
  ASSERT_NE(child.port(), 0);
  const std::string multipart = "multipart/form-data; boundary=XX";
  const Shape shapes[] = {
      {"part head that never ends", kBody, multipart.c_str(),
       "--XX\r\nContent-Disposition: form-data; name=\"a\"\r\nX-Long: ", 'h', "", "HTTP/1.1 431"},
      {"100 MB text field", kBody, multipart.c_str(), "--XX\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n", 'v',
       "\r\n--XX--\r\n", "HTTP/1.1 413"},
      {"a=<100 MB>", kBody, "application/x-www-form-urlencoded", "a=", 'v', "", "HTTP/1.1 413"},
      // The largest form that stays in memory is served.
      {"a=<10 MiB>", HTTPSERVER_MEMORY_BODY, "application/x-www-form-urlencoded", "a=", 'v', "", "HTTP/1.1 200"},
  };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.what);
    if (child.ask("reset", "reset") != "1") GTEST_SKIP() << "the peak cannot be reset here";
    long hwm;
    long before = parse(child.ask("peak", "rss"), &hwm);
    ASSERT_GT(before, 0);
    const int64_t count = shape.size - (int64_t)shape.bodyPrefix.size() - (int64_t)shape.bodySuffix.size();
    std::vector<std::string> answers(4);
    std::vector<std::thread> clients;
    auto t = Clock::now();
    for (int i = 0; i < 4; ++i)
      clients.emplace_back([&, i] {
        answers[i] = stream(child.port(), requestHead(shape), shape.fill, count, shape.bodySuffix);
      });
    for (auto& c : clients) c.join();
    long took = msSince(t);
    parse(child.ask("peak", "rss"), &hwm);
    long grownKb = hwm - before;
    RecordProperty(std::string(shape.what) + " MiB", (int)(grownKb / 1024));
    const long boundKb = 4 * 2 * (long)(HTTPSERVER_MEMORY_BODY / 1024);
    EXPECT_LT(grownKb, boundKb + 16 * 1024) << "the peak grew by " << grownKb / 1024 << " MiB in " << took << " ms";
    for (const std::string& a : answers) {
      if (!a.empty()) {
        EXPECT_EQ(a.substr(0, 12), shape.status) << a.substr(0, 200);
      }
    }
  }
  // The server goes on serving.
  Raw raw(child.port());
  raw.send("GET /after HTTP/1.1\r\n\r\n");
  EXPECT_EQ(bodyOf(raw.readResponse()), "ok");
}

}  // namespace
