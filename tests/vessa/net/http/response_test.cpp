// Responses: status lines and the connection rule, chunked bodies, whole files
// with their types, entity tags, 304 and the not-found page, downloads, the
// MIME table, and cookie lines in and out. curl is the independent client for
// files and cookies; raw sockets show the exact bytes. Loopback only.
#include "server_fixture.h"

#include "vessa/core/datetime.h"
#include "vessa/net/http/server_internal.h"

#include "platform/errors.h"
#include "platform/file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <thread>
#include <atomic>

namespace {

using namespace server_fixture;

std::string queryValue(HTTPREQUEST_* r, const char* name) {
  UTF8STR_* v = nullptr;
  HttpParams_Get(&r->queryParams, name, -1, &v);
  std::string out = str(v);
  Utf8Str_Release(&v);
  return out;
}

std::string g_shortResults;

TempDir& files() {
  static TempDir dir;
  return dir;
}

void respond(HTTPSERVER_*, HTTPREQUEST_* r) {
  std::string path = str(r->path);
  ARRAY_* h = &r->message.responseHeaders;
  if (path == "/file" || path == "/download") {
    std::string name = queryValue(r, "p");
    std::u16string full = wide(name.empty() || name[0] == '/' ? name : (files().path / name).string());
    HttpServer_SendFile(r, full.c_str(), path == "/download");
  } else if (path == "/twice") {
    HttpMsg_AddHeader(h, "X-Once", -1, "1", -1);
    HttpServer_SendResponse(r, "100", "Continue");
    HttpMsg_SetHeader(h, "Content-Length", -1, "0", -1);
    HttpServer_SendResponse(r, "204", nullptr);
  } else if (path == "/inject") {
    // Line breaks in the status code or reason are refused and nothing is
    // written; the stored texts stay usable.
    HttpMsg_SetHeader(h, "Content-Length", -1, "0", -1);
    std::string results;
    for (auto [code, reason] : {std::pair<const char*, const char*>{"200\r\nX-Evil: 1", "OK"},
                                {"200", "OK\r\nX-Evil: 1"},
                                {"200", "OK\n\nHTTP/1.1 200 OK"},
                                {"20\r0", nullptr}})
      results += std::to_string(HttpServer_SendResponse(r, code, reason)) + ",";
    HttpMsg_SetHeader(h, "X-Results", -1, results.c_str(), -1);
    HttpServer_SendResponse(r, "200", "Fine");
  } else if (path == "/chunks") {
    HttpMsg_SetHeader(h, "Content-Length", -1, "99", -1);
    HttpMsg_AddHeader(h, "content-length", -1, "98", -1);
    HttpServer_SendHead(r);
    HttpServer_SendChunk(r, "hello", 5);
    MEM_STREAM_ m;
    MemStream_Init(&m.stream);
    m.stream.procs.write(&m.stream, " world!", 7);
    m.stream.procs.seek(&m.stream, 1);
    HttpServer_SendChunkStream(r, &m.stream, 6);
    m.stream.procs.close(&m.stream);
    HttpServer_SendChunk(r, std::string(300, 'x').data(), 300);
    HttpServer_SendLastChunk(r);
  } else if (path == "/short") {
    // Chunks that cannot be sent as announced: no data at all for a length,
    // and a stream with fewer bytes than the length given. The results are
    // kept for the test, in the order of the calls.
    MEM_STREAM_ m;
    MemStream_Init(&m.stream);
    m.stream.procs.write(&m.stream, "abc", 3);
    m.stream.procs.seek(&m.stream, 0);
    HttpServer_SendHead(r);
    int32_t results[] = {HttpServer_SendChunk(r, nullptr, 4), HttpServer_SendChunkStream(r, nullptr, 4),
                         HttpServer_SendChunk(r, "ok", 2), HttpServer_SendChunkStream(r, &m.stream, 10),
                         HttpServer_SendLastChunk(r)};
    g_shortResults.clear();
    for (int32_t result : results) g_shortResults += std::to_string(result) + ";";
    m.stream.procs.close(&m.stream);
  } else if (path == "/cookies") {
    NAMEVALUELIST_ in;
    HttpParams_InitList(&in);
    HttpServer_ParseCookies(r, &in);
    std::string seen;
    for (int32_t i = 0; i < in.count; ++i) {
      auto* p = (NAMEVALUE_*)in.items[i];
      seen += str(p->name) + "=" + str(p->value) + ";";
    }
    HttpParams_DestroyList(&in);
    COOKIELIST_ out;
    HttpCookie_InitList(&out);
    HttpCookie_Set(&out, "plain", -1, "a b", -1);
    HttpCookie_Set(&out, "dated", -1, "1", -1);
    ((COOKIE_*)out.items[1])->expiry = DateTime_Pack(2037, 10, 21, 3, 7, 28, 0, 0);
    HttpServer_PutCookies(r, &out);
    // The expiry given to the undated cookie stays in the caller's list.
    DATETIME_ given = ((COOKIE_*)out.items[0])->expiry;
    int32_t days = DateTime_DiffDays(given, DateTime_Now(0));
    seen += "|days=" + std::to_string(days);
    HttpCookie_DestroyList(&out);
    reply(r, seen);
  } else {
    reply(r, "?");
  }
}

// Everything the server sends for the requests, up to its close (or a
// second and a half of silence).
std::string allFor(unsigned short port, const std::string& requests) {
  Raw c(port, 1500);
  c.send(requests);
  return c.readAll();
}

std::string roundTrip(unsigned short port, const std::string& request, bool head = false) {
  Raw c(port);
  c.send(request);
  return c.readResponse(head);
}

TEST(HttpResponse, StatusLinesAndChunks) {
  Server s(respond);
  ASSERT_TRUE(s.start());
  {
    Raw c(s.port, 1500);
    c.send("GET /twice HTTP/1.1\r\n\r\n");
    std::string all = c.readAll();
    // Both status lines carry the same header lines; the stored reason stays.
    EXPECT_EQ(all,
              "HTTP/1.1 100 Continue\r\nX-Once: 1\r\nConnection: Keep-Alive\r\n\r\n"
              "HTTP/1.1 204 Continue\r\nX-Once: 1\r\nConnection: Keep-Alive\r\nContent-Length: 0\r\n\r\n");
  }
  {
    Raw c(s.port, 1500);
    c.send("GET /chunks HTTP/1.1\r\nConnection: close\r\n\r\n");
    std::string all = c.readAll();
    EXPECT_EQ(all, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
                   "5\r\nhello\r\n6\r\nworld!\r\n12c\r\n" +
                       std::string(300, 'x') + "\r\n0\r\n\r\n");
  }
  {
    Raw c(s.port, 1500);
    c.send("GET /inject HTTP/1.1\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(c.readAll(), "HTTP/1.1 200 Fine\r\nContent-Length: 0\r\nX-Results: -1,-1,-1,-1,\r\nConnection: close\r\n\r\n");
  }
  // curl reads the chunked body as a client would.
  std::string body = commandOutput("curl -s --max-time 10 " + s.url("/chunks"));
  EXPECT_EQ(body, "helloworld!" + std::string(300, 'x'));
}

// A chunk is sent whole as its size line announces it, or not at all: a
// chunk whose bytes cannot be had (no data for a length, a stream that ends
// short) would leave the client counting the next bytes on the connection as
// its data. One that fails after its size line went out ends the connection,
// so that nothing more is read as part of this answer or as the next one.
TEST(HttpResponse, ChunksThatCannotBeSentWholeEndTheAnswer) {
  Server s(respond);
  ASSERT_TRUE(s.start());
  EXPECT_EQ(allFor(s.port, "GET /short HTTP/1.1\r\n\r\nGET /next HTTP/1.1\r\n\r\n"),
            "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: Keep-Alive\r\n\r\n2\r\nok\r\na\r\n");
  // The procedure has returned once its connection has ended.
  ASSERT_TRUE(s.waitDisconnects(1));
  EXPECT_EQ(g_shortResults, "-1;-1;2;-1;-1;");
}

// A procedure that answers HEAD as it answers GET, chunks included: the head
// goes out alone, since a client takes nothing after a HEAD answer's blank
// line as its body. The chunks would otherwise be read as the start of the
// next answer on the connection.
TEST(HttpResponse, ChunksAreLeftOutOfAnswersToHead) {
  Server s(respond);
  ASSERT_TRUE(s.start());
  EXPECT_EQ(allFor(s.port, "HEAD /chunks HTTP/1.1\r\n\r\nGET /next HTTP/1.1\r\nConnection: close\r\n\r\n"),
            "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: Keep-Alive\r\n\r\n"
            "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\n?");
  // python's client, which reads the answers of one connection in turn.
  std::string out = commandOutput("/usr/bin/python3 -c \"import http.client as h; c = h.HTTPConnection('127.0.0.1', " +
                        std::to_string(s.port) +
                        ", timeout=5); c.request('HEAD', '/chunks'); r = c.getresponse(); r.read(); "
                        "c.request('GET', '/chunks'); r = c.getresponse(); print(r.status, len(r.read()))\" 2>&1");
  EXPECT_EQ(out, "200 311\n");
}

std::string httpDate(time_t t) {
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", std::gmtime(&t));
  return buf;
}

TEST(HttpResponse, StaticFilesWithTypesTagsAnd304) {
  Server s(respond);
  ASSERT_TRUE(s.start());
  std::string page = "<html>héllo</html>\n";
  std::string blob(1 << 20, '\0');
  for (size_t i = 0; i < blob.size(); ++i) blob[i] = (char)(i * 13 % 256);
  files().file("index.html", page);
  files().file("photo.JPG", "jpeg bytes");
  files().file("data.bin", blob);
  files().file("README", "no extension");
  files().file("old.123", "sorts before the first row");
  files().file("a b.txt", "spaced");
  files().file("empty.css", "");
  std::filesystem::create_directory(files().path / "folder.txt");

  std::string curl = "curl -s --max-time 10 -D " + (files().path / "head").string() + " -o " +
                     (files().path / "body").string() + " -w '%{http_code}' ";
  auto fetch = [&](const std::string& path, const std::string& extra, std::string* head) {
    std::string code = commandOutput(curl + extra + " '" + s.url(path) + "'");
    *head = support::readFile(files().path / "head");
    std::string body = support::readFile(files().path / "body");
    std::filesystem::remove(files().path / "body");
    return code + "|" + body;
  };

  struct Case {
    const char* path;
    const char* type;
    const char* disposition;
    std::string body;
  } cases[] = {
      {"/file?p=index.html", "text/html; charset=\"utf-8\"", "<none>", page},
      {"/file?p=photo.JPG", "image/jpeg", "<none>", "jpeg bytes"},
      {"/file?p=data.bin", "application/force-download", "attachment; filename=\"data.bin\"", blob},
      {"/file?p=README", "application/force-download", "attachment; filename=\"README\"", "no extension"},
      {"/file?p=old.123", "application/force-download", "attachment; filename=\"old.123\"",
       "sorts before the first row"},
      {"/download?p=a%20b.txt", "application/force-download", "attachment; filename=\"a b.txt\"", "spaced"},
      {"/file?p=a%20b.txt", "text/plain", "<none>", "spaced"},
      {"/file?p=empty.css", "text/css; charset=\"utf-8\"", "<none>", ""},
  };
  for (const Case& c : cases) {
    std::string head;
    EXPECT_EQ(fetch(c.path, "", &head), "200|" + c.body) << c.path;
    EXPECT_EQ(headerOf(head, "Content-Type"), c.type) << c.path;
    EXPECT_EQ(headerOf(head, "Content-Disposition"), c.disposition) << c.path;
    EXPECT_EQ(headerOf(head, "Content-Length"), std::to_string(c.body.size())) << c.path;
  }

  // The entity tag: the write time and the size in hexadecimal, quoted;
  // Last-Modified carries the write time, Date the time of the answer (the
  // file is dated a day back so the two cannot agree by chance).
  struct timespec dayBack[2] = {{time(nullptr) - 86400, 0}, {time(nullptr) - 86400, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, (files().path / "data.bin").c_str(), dayBack, 0), 0);
  std::string head;
  time_t before = time(nullptr);
  fetch("/file?p=data.bin", "", &head);
  time_t after = time(nullptr);
  std::string tag = headerOf(head, "ETag");
  ASSERT_EQ(tag.size(), 24u) << tag;
  EXPECT_EQ(tag.front(), '"');
  EXPECT_EQ(tag.substr(17), "100000\"");
  EXPECT_EQ(tag.find_first_not_of("0123456789abcdef", 1), 23u) << tag;
  struct stat st;
  ASSERT_EQ(stat((files().path / "data.bin").c_str(), &st), 0);
  std::string date = headerOf(head, "Date");
  EXPECT_TRUE(date == httpDate(before) || date == httpDate(after)) << date;
  EXPECT_EQ(headerOf(head, "Last-Modified"), httpDate(st.st_mtime));

  // The same tag gets 304 without a body; other spellings get the file.
  EXPECT_EQ(fetch("/file?p=data.bin", "-H 'If-None-Match: " + tag + "'", &head), "304|");
  EXPECT_EQ(head.compare(0, 25, "HTTP/1.1 304 Not Modified"), 0);
  EXPECT_EQ(headerOf(head, "Content-Length"), "<none>");
  for (std::string other : {"W/" + tag, tag + ", \"x\"", tag.substr(0, tag.size() - 1)}) {
    EXPECT_EQ(fetch("/file?p=data.bin", "-H 'If-None-Match: " + other + "'", &head), "200|" + blob) << other;
  }
  // A changed file gets a new tag.
  struct timespec times[2] = {{0, UTIME_OMIT}, {st.st_mtime - 100, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, (files().path / "data.bin").c_str(), times, 0), 0);
  fetch("/file?p=data.bin", "", &head);
  EXPECT_NE(headerOf(head, "ETag"), tag);

  // Missing files and folders get the 46-byte page; HEAD gets the same head.
  const std::string notFound = "<html>\r\n<body>\r\nNot Found !!\r\n</body>\r\n</html>";
  for (const char* path : {"/file?p=missing.txt", "/file?p=folder.txt", "/download?p=nope"}) {
    EXPECT_EQ(fetch(path, "", &head), "404|" + notFound) << path;
    EXPECT_EQ(headerOf(head, "Content-Type"), "text/html; charset=\"utf-8\"");
    EXPECT_EQ(headerOf(head, "Content-Length"), "46");
  }
  // HEAD gets GET's head without the body, so the next response on the same
  // connection is read whole.
  {
    Raw c(s.port);
    c.send("HEAD /file?p=missing.txt HTTP/1.1\r\n\r\nHEAD /file?p=index.html HTTP/1.1\r\n\r\n"
           "GET /file?p=README HTTP/1.1\r\n\r\n");
    std::string h1 = c.readResponse(true), h2 = c.readResponse(true), g = c.readResponse();
    EXPECT_EQ(h1.compare(0, 22, "HTTP/1.1 404 Not Found"), 0);
    EXPECT_EQ(headerOf(h1, "Content-Length"), "46");
    EXPECT_EQ(h2.compare(0, 15, "HTTP/1.1 200 OK"), 0);
    EXPECT_EQ(headerOf(h2, "Content-Length"), std::to_string(page.size()));
    EXPECT_EQ(headerOf(h2, "Content-Type"), "text/html; charset=\"utf-8\"");
    EXPECT_EQ(g.compare(0, 15, "HTTP/1.1 200 OK"), 0);
    EXPECT_EQ(bodyOf(g), "no extension");
  }
  if (geteuid() != 0) {
    // A file that exists but cannot be opened is not sent as 200.
    files().file("locked.txt", "secret");
    chmod((files().path / "locked.txt").c_str(), 0);
    EXPECT_EQ(fetch("/file?p=locked.txt", "", &head), "404|" + notFound);
  }
  EXPECT_EQ(s.errorCount.load(), 0);
}

// A file body cut short leaves the client fewer bytes than Content-Length
// announced: the connection ends with it, so the client is not left waiting
// for bytes that never come (nor reads the next answer as the rest).
TEST(HttpResponse, FileCutShortEndsTheConnection) {
  Server s(respond);
  ASSERT_TRUE(s.start());
  std::string blob(1 << 20, '\0');
  for (size_t i = 0; i < blob.size(); ++i) blob[i] = (char)(i * 7 % 253);
  files().file("cut.bin", blob);
  Platform_FileFault(PLATFORM_FOP_READ, ERROR_HANDLE_EOF, u"cut.bin", 0, 1);
  {
    Raw c(s.port, 5000);
    ASSERT_TRUE(c.send("GET /file?p=cut.bin HTTP/1.1\r\n\r\n"));
    auto t = Clock::now();
    std::string got = c.readResponse();
    EXPECT_LT(msSince(t), 3000);
    EXPECT_EQ(got.compare(0, 15, "HTTP/1.1 200 OK"), 0) << got.substr(0, 40);
    EXPECT_EQ(headerOf(got, "Content-Length"), std::to_string(blob.size()));
    EXPECT_LT(bodyOf(got).size(), blob.size());
  }
  Platform_FileFaultClear();
  // Nothing of it stays behind: the next client gets the whole file, twice
  // on one connection (each answer starts at the file's first byte and ends
  // exactly at its last).
  Raw c(s.port, 5000);
  ASSERT_TRUE(c.send("GET /file?p=cut.bin HTTP/1.1\r\n\r\nGET /file?p=cut.bin HTTP/1.1\r\n\r\n"));
  EXPECT_TRUE(bodyOf(c.readResponse()) == blob);
  EXPECT_TRUE(bodyOf(c.readResponse()) == blob);
}

// A file replaced while it is being served: every answer describes the bytes
// it carries (its tag's size, Content-Length and Last-Modified all of one
// version), as when the name is read once and the open file is described.
TEST(HttpResponse, AFileReplacedWhileServedIsDescribedAsSent) {
  Server s(respond);
  ASSERT_TRUE(s.start());
  struct Version {
    char fill;
    size_t size;
    time_t written;
  } versions[] = {{'a', 1000, time(nullptr) - 1000}, {'b', 2000, time(nullptr) - 2000}};
  namespace fs = std::filesystem;
  const fs::path target = files().path / "swap.bin", temp = files().path / "swap.tmp";
  auto put = [&](const Version& v) {
    files().file("swap.tmp", std::string(v.size, v.fill));
    struct timespec t[2] = {{v.written, 0}, {v.written, 0}};
    utimensat(AT_FDCWD, temp.c_str(), t, 0);
    std::error_code ec;
    fs::rename(temp, target, ec);
  };
  put(versions[0]);
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    auto until = Clock::now() + std::chrono::seconds(8);
    for (int i = 1; !stop && Clock::now() < until; ++i) put(versions[i % 2]);
  });
  int mixed = 0, served = 0;
  {
    Raw c(s.port, 5000);
    auto until = Clock::now() + std::chrono::seconds(4);
    for (int i = 0; i < 400 && Clock::now() < until; ++i) {
      if (!c.send("GET /file?p=swap.bin HTTP/1.1\r\n\r\n")) break;
      std::string got = c.readResponse();
      if (got.compare(0, 15, "HTTP/1.1 200 OK") != 0) continue;  // between the rename's two names
      ++served;
      std::string body = bodyOf(got), tag = headerOf(got, "ETag");
      const Version& v = body.empty() || body[0] == 'a' ? versions[0] : versions[1];
      char size[16];
      std::snprintf(size, sizeof size, "%zx\"", v.size);
      bool whole = body == std::string(v.size, v.fill) && headerOf(got, "Content-Length") == std::to_string(v.size) &&
                   tag.size() > 17 && tag.substr(17) == size && headerOf(got, "Last-Modified") == httpDate(v.written);
      if (!whole) ++mixed;
    }
  }
  stop = true;
  swapper.join();
  EXPECT_GT(served, 50);
  EXPECT_EQ(mixed, 0) << "of " << served;
}

TEST(HttpResponse, MimeTable) {
  // Rows sorted bytewise, 376 of them.
  ASSERT_EQ(HttpServer_MimeRowCount(), 376);
  for (int32_t i = 1; i < HttpServer_MimeRowCount(); ++i)
    EXPECT_LE(std::strcmp(HttpServer_MimeRowExtension(i - 1), HttpServer_MimeRowExtension(i)), 0) << i;
  struct Case {
    const char* extension;
    const char* type;
  } cases[] = {
      // The doubled extensions find the row the halving meets first.
      {"asf", "application/vnd.ms-asf"}, {"asx", "video/x-ms-asf"}, {"cpt", "application/mac-compactpro"},
      {"m3u", "audio/mpegurl"}, {"mp2", "audio/x-mpg"}, {"mp3", "video/mpeg"},
      {"rm", "application/vnd.rn-realmedia"}, {"wbmp", "image/vnd.wap.wbmp"}, {"xbm", "image/xbm"},
      {"xml", "text/xml"},
      // Telling rows, the first and the last.
      {"htm", "text/html"}, {"css", "text/css"}, {"js", "text/javascript"}, {"txt", "text/plain"},
      {"shtml", "server-parsed-html"}, {"png", "image/x-png"}, {"jpe", "image/jpeg"}, {"svgz", "image/svg-xml"},
      {"tif", "image/x-tiff"}, {"zip", "application/x-zip-compressed"}, {"bat", "application/x-msdos-program"},
      {"m4a", "audio/x-mpg"}, {"mpeg", "video/x-mpeg2a"}, {"ogg", "application/ogg"}, {"323", "text/h323"},
      {"c", "text/x-csrc"}, {"java", "text/x-java"}, {"zoo", "application/x-zoo"},
      // No row: unknown, upper case, before the first row, after the last.
      {"json", nullptr}, {"webp", nullptr}, {"tiff", nullptr}, {"PNG", nullptr}, {"", nullptr}, {"0", nullptr},
      {"1", nullptr}, {"zzz", nullptr}, {"c+", nullptr}};
  for (const Case& c : cases) {
    const char* t = HttpServer_GetMimeType(c.extension);
    EXPECT_STREQ(t, c.type) << c.extension;
  }
  EXPECT_EQ(HttpServer_GetMimeType(nullptr), nullptr);
  // Every extension finds a row.
  for (int32_t i = 0; i < HttpServer_MimeRowCount(); ++i)
    EXPECT_NE(HttpServer_GetMimeType(HttpServer_MimeRowExtension(i)), nullptr) << i;
}

TEST(HttpResponse, CookiesInAndOut) {
  Server s(respond);
  ASSERT_TRUE(s.start());
  std::string r = roundTrip(s.port,
                            "GET /cookies HTTP/1.1\r\nCookie: b=2; a=%41\r\ncookie: lower=1\r\n"
                            "Cookie:c=3\r\nCOOKIE: upper=2\r\nX-Cookie: not=one\r\n\r\n");
  // Header names match in any case.
  EXPECT_EQ(bodyOf(r), "a=A;b=2;c=3;lower=1;upper=2;|days=30");
  size_t first = r.find("Set-Cookie: plain=a%20b; Expires=");
  EXPECT_NE(first, std::string::npos) << r;
  EXPECT_NE(r.find("Set-Cookie: dated=1; Expires=Wed, 21 Oct 2037 07:28:00 GMT\r\n"), std::string::npos) << r;

  // curl keeps both cookies in its jar.
  TempDir dir;
  std::string jar = (dir.path / "jar").string();
  commandOutput("curl -s --max-time 10 -c " + jar + " -b 'x=1; y=%20' " + s.url("/cookies"));
  std::string saved = commandOutput("grep -v '^#' " + jar + " | cut -f6,7 | sort");
  EXPECT_EQ(saved, "\ndated\t1\nplain\ta%20b\n");
}

}  // namespace
