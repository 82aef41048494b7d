// Where a request ends, as a hostile peer would probe it on loopback: every
// head whose body cannot be framed one single way is answered with an error
// status and the connection closed, so the bytes after it never become a
// request of their own. Also the go-ahead for clients that ask before sending
// a body, and control bytes in the target.
#include "server_fixture.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using namespace server_fixture;

// Records every path that reached the request procedure.
struct Seen {
  std::mutex lock;
  std::multiset<std::string> paths;
  void add(const std::string& p) {
    std::lock_guard<std::mutex> hold(lock);
    paths.insert(p);
  }
  size_t count(const std::string& p) {
    std::lock_guard<std::mutex> hold(lock);
    return paths.count(p);
  }
};
Seen& seen() {
  static Seen s;
  return s;
}

void answer(HTTPSERVER_*, HTTPREQUEST_* r) {
  seen().add(str(r->path));
  reply(r, "size=" + std::to_string(streamText(r->body).size()));
}

const std::string kSmuggled = "GET /smuggled HTTP/1.1\r\nHost: x\r\n\r\n";

TEST(HttpServerFraming, UnframeableBodiesAreRefusedAndTheConnectionClosed) {
  Server s(answer);
  ASSERT_TRUE(s.start());
  struct Case {
    const char* what;
    std::string head;  // the bytes before the smuggled request
    const char* status;
  } cases[] = {
      {"multipart without boundary",
       "POST /m HTTP/1.1\r\nContent-Type: multipart/form-data\r\nContent-Length: " +
           std::to_string(kSmuggled.size()) + "\r\n\r\n",
       "400"},
      {"length and chunked", "POST /a HTTP/1.1\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", "400"},
      {"chunked and length", "POST /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Length: 0\r\n\r\n", "400"},
      {"differing lengths", "POST /a HTTP/1.1\r\nContent-Length: 0\r\nContent-Length: 5\r\n\r\nabcde", "400"},
      {"length list", "POST /a HTTP/1.1\r\nContent-Length: 0, 0\r\n\r\n", "400"},
      {"length 0abc", "POST /a HTTP/1.1\r\nContent-Length: 0abc\r\n\r\n", "400"},
      {"empty length", "POST /a HTTP/1.1\r\nContent-Length:\r\n\r\n", "400"},
      {"length 0x5", "POST /a HTTP/1.1\r\nContent-Length: 0x5\r\n\r\nabcde", "400"},
      {"length +5", "POST /a HTTP/1.1\r\nContent-Length: +5\r\n\r\nabcde", "400"},
      {"negative length", "POST /a HTTP/1.1\r\nContent-Length: -5\r\n\r\nhello", "400"},
      {"huge length", "POST /a HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\n", "400"},
      {"space before colon", "POST /a HTTP/1.1\r\nContent-Length : 5\r\n\r\nabcde", "400"},
      {"folded coding", "POST /a HTTP/1.1\r\nTransfer-Encoding: identity\r\n chunked\r\n\r\n", "400"},
      {"non-hex size", "POST /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", "400"},
      {"negative size", "POST /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n-5\r\n", "400"},
      {"0x size", "POST /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0x10\r\n", "400"},
      {"no line end after data", "POST /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabcdef\r\n", "400"},
      {"text after size", "POST /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3 x\r\nabc\r\n0\r\n\r\n", "400"},
      // A peer that ends the size line at the CR takes "A" for chunk data.
      {"bare CR in an extension", "POST /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n2;x\rA\r\nok\r\n0\r\n\r\n", "400"},
      // A peer that ends lines at a bare CR sees the message end at the
      // second one, and the rest as a request of its own.
      {"bare CR in a trailer", "POST /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nX: a\r\rGET /b HTTP/1.1\r\n\r\n",
       "400"},
      {"control byte in an extension",
       std::string("POST /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n2;x\0y\r\nok\r\n0\r\n\r\n", 64), "400"},
      {"chunked not last", "POST /a HTTP/1.1\r\nTransfer-Encoding: chunked, gzip\r\n\r\n", "400"},
      {"unknown coding", "POST /a HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n", "400"},
      {"coding before chunked", "POST /a HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n", "501"},
      {"split codings", "POST /a HTTP/1.1\r\nTransfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
       "501"},
      {"coding in 1.0", "POST /a HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", "400"},
      {"NUL in target", std::string("GET /a\0b HTTP/1.1\r\n\r\n", 21), "400"},
      {"control byte in target", "GET /a\x01" "b HTTP/1.1\r\n\r\n", "400"},
      {"NUL in header", std::string("GET /a HTTP/1.1\r\nX-A: 1\0\r\n\r\n", 28), "400"},
      // Which of two hosts a request is for depends on who reads it.
      {"two hosts", "GET /a HTTP/1.1\r\nHost: a\r\nhost: b\r\n\r\n", "400"},
      // The body's kind and boundary would be read from one line here and
      // from the other one by a proxy in front.
      {"two content types",
       "POST /a HTTP/1.1\r\nContent-Type: text/plain\r\ncontent-type: multipart/form-data; boundary=b\r\n"
       "Content-Length: 0\r\n\r\n",
       "400"},
      // A peer that ends lines at a bare CR sees a Content-Length here that
      // covers the smuggled request; the line may not simply vanish.
      {"bare CR hiding a length",
       "POST /a HTTP/1.1\r\nX-A: 1\rContent-Length: " + std::to_string(kSmuggled.size()) + "\r\n\r\n", "400"},
      {"bare CR inside a length", "POST /a HTTP/1.1\r\nContent-Length: 0\rX: 1\r\n\r\n", "400"},
      // Read as text, the name would end at the NUL: "a.php" where the
      // length says "a.php\0.png".
      {"NUL in a part's file name",
       [] {
         std::string part = "--b\r\nContent-Disposition: form-data; name=\"f\"; filename=\"a.php" + std::string(1, '\0') +
                            ".png\"\r\n\r\nx\r\n--b--\r\n";
         return "POST /m HTTP/1.1\r\nContent-Type: multipart/form-data; boundary=b\r\nContent-Length: " +
                std::to_string(part.size()) + "\r\n\r\n" + part;
       }(),
       "400"},
      {"bare CR after the version",
       "POST /a HTTP/1.1\rContent-Length: " + std::to_string(kSmuggled.size()) + "\r\n\r\n", "400"},
  };
  int refused = 0;
  for (const Case& c : cases) {
    Raw raw(s.port, 3000);
    auto t = Clock::now();
    ASSERT_TRUE(raw.send(c.head + kSmuggled)) << c.what;
    std::string all = raw.readAll();
    EXPECT_EQ(all.substr(0, 12), std::string("HTTP/1.1 ") + c.status) << c.what << "\n" << all;
    EXPECT_NE(all.find("Connection: close\r\n"), std::string::npos) << c.what;
    // One answer, then the close: nothing after the refused head is served.
    EXPECT_EQ(all.find("HTTP/1.1", 1), std::string::npos) << c.what << "\n" << all;
    EXPECT_LT(msSince(t), 2500) << c.what;
    ++refused;
  }
  EXPECT_EQ(seen().count("/smuggled"), 0u);
  EXPECT_TRUE(s.waitDisconnects(refused));
  // A connection's error procedure runs just after its disconnect procedure.
  for (auto t = Clock::now(); s.errorCount.load() < refused && msSince(t) < 5000;) sleepMs(2);
  EXPECT_EQ(s.errorCount.load(), refused);

  // The accepted spellings around them still work, kept alive.
  Raw raw(s.port);
  raw.send("POST /ok1 HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 3\r\n\r\nabc");
  EXPECT_EQ(bodyOf(raw.readResponse()), "size=3");
  raw.send("POST /ok2 HTTP/1.1\r\nTransfer-Encoding: CHUNKED\r\n\r\n3;ext=\"a b\"\r\nabc\n2 \r\nde\r\n0\r\n\r\n");
  EXPECT_EQ(bodyOf(raw.readResponse()), "size=5");
  raw.send("POST /ok3 HTTP/1.1\r\nContent-Length: 007\r\n\r\n1234567");
  EXPECT_EQ(bodyOf(raw.readResponse()), "size=7");
  std::string form = "--xY\r\nContent-Disposition: form-data; name=a\r\n\r\n1\r\n--xY--\r\n";
  raw.send("POST /ok4 HTTP/1.1\r\nContent-Type: Multipart/Form-Data; BOUNDARY=xY\r\nContent-Length: " +
           std::to_string(form.size()) + "\r\n\r\n" + form);
  EXPECT_EQ(bodyOf(raw.readResponse()), "size=" + std::to_string(form.size()));
  EXPECT_EQ(seen().count("/ok4"), 1u);
}

TEST(HttpServerFraming, ExpectContinueIsAnsweredBeforeTheBody) {
  Server s(answer);
  s.rec.postSizeLimit = 1000;
  ASSERT_TRUE(s.start());
  {
    Raw raw(s.port, 3000);
    raw.send("POST /e HTTP/1.1\r\nContent-Length: 10\r\nExpect: 100-continue\r\n\r\n");
    std::string go(25, '\0');
    int n = recv(raw.socket_(), go.data(), (int)go.size(), MSG_WAITALL);
    ASSERT_EQ(n, 25);
    EXPECT_EQ(go, "HTTP/1.1 100 Continue\r\n\r\n");
    raw.send("0123456789");
    EXPECT_EQ(bodyOf(raw.readResponse()), "size=10");
    // Chunked uploads are told to go on too.
    raw.send("POST /e HTTP/1.1\r\nTransfer-Encoding: chunked\r\nExpect: 100-Continue\r\n\r\n");
    n = recv(raw.socket_(), go.data(), (int)go.size(), MSG_WAITALL);
    ASSERT_EQ(n, 25);
    EXPECT_EQ(go, "HTTP/1.1 100 Continue\r\n\r\n");
    raw.send("2\r\nab\r\n0\r\n\r\n");
    EXPECT_EQ(bodyOf(raw.readResponse()), "size=2");
  }
  {
    // Too large: the final answer instead of the go-ahead.
    Raw raw(s.port, 3000);
    raw.send("POST /e HTTP/1.1\r\nContent-Length: 1001\r\nExpect: 100-continue\r\n\r\n");
    std::string all = raw.readAll();
    EXPECT_EQ(all.substr(0, 12), "HTTP/1.1 413") << all;
  }
  {
    // A chunked upload that was told to go on and then passes the limit is
    // told why it is cut off, as one with a length is.
    Raw raw(s.port, 3000);
    raw.send("POST /e HTTP/1.1\r\nTransfer-Encoding: chunked\r\nExpect: 100-continue\r\n\r\n");
    std::string go(25, '\0');
    ASSERT_EQ(recv(raw.socket_(), go.data(), (int)go.size(), MSG_WAITALL), 25);
    raw.send("3e8\r\n" + std::string(1000, 'a') + "\r\n1\r\n");
    std::string all = raw.readAll();
    EXPECT_EQ(all.substr(0, 12), "HTTP/1.1 413") << all;
  }
  // curl waits a second for the go-ahead before sending a large upload when
  // none comes; its trace shows the go-ahead arriving (a time bound would only
  // measure the machine's load).
  s.stop();
  Server big(answer);
  ASSERT_TRUE(big.start());
  TempDir dir;
  std::string file = dir.file("up.bin", std::string(2 << 20, 'u'));
  std::string out =
      commandOutput("curl -sv --max-time 10 -H 'Expect: 100-continue' --data-binary @" + file + " " + big.url("/up") + " 2>&1");
  EXPECT_NE(out.find("< HTTP/1.1 100 Continue"), std::string::npos) << out;
  EXPECT_NE(out.find("size=" + std::to_string(2 << 20)), std::string::npos) << out;
}

}  // namespace
