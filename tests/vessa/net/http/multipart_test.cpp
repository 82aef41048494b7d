// Multipart form data: part heads, the quote-aware search, the parser fed at
// every split point between the bytes already read and those still on the
// connection, upload streams of the caller's, and curl's -F uploads received
// byte for byte. Loopback only; every wait is bounded.
#include "server_fixture.h"
#include "vessa/net/http/server_internal.h"

#include "support/loopback_winsock.h"

#include <gtest/gtest.h>

namespace {

using namespace server_fixture;

const bool kTempSet = (tempRoot(), true);

TEST(HttpMultipart, PartHeads) {
  struct Case {
    std::string part;
    bool complete;
    const char* name;
    const char* fileName;  // "<null>" when none was given
    const char* type;
  } cases[] = {
      {"\r\nContent-Disposition: form-data; name=\"f\"; filename=\"a;b.txt\"\r\nContent-Type: text/plain\r\n\r\ndata",
       true, "f", "a;b.txt", "text/plain"},
      {"Content-Disposition: form-data; NAME='x' ; FileName = \" q.bin \"\r\n\r\n", true, "x", " q.bin ", ""},
      {"  \tContent-Disposition: form-data;name=plain\r\nX-Other: 1\r\n\r\n", true, "plain", "<null>", ""},
      // Field names in any case.
      {"content-disposition: form-data; name=\"lower\"\r\n\r\n", true, "lower", "<null>", ""},
      {"CONTENT-DISPOSITION: form-data; name=u; filename=v\r\ncontent-TYPE: a/b\r\n\r\n", true, "u", "v", "a/b"},
      {"Content-Disposition: form-data; \"name\"=\"q\"; filename*=utf-8''x; name2=y\r\n\r\n", true, "q", "<null>",
       ""},
      {"Content-Disposition: form-data; name=\"a=b;c\"\r\nContent-Type:  image/png; x=1 \r\n\r\n", true, "a=b;c",
       "<null>", "image/png; x=1"},
      {"Content-Disposition: form-data; name=\"no blank line\"\r\n", false, "", "<null>", ""},
      {"\r\n\r\n", true, "", "<null>", ""},
  };
  for (const Case& c : cases) {
    UTF8STR_* name = nullptr;
    UTF8STR_* fileName = nullptr;
    UTF8STR_* type = nullptr;
    Utf8Str_AssignUtf8(&name, "old", 3);
    int32_t n = HttpServer_ParsePartHead(c.part.data(), (int32_t)c.part.size(), &name, &fileName, &type);
    // The head runs through the first blank line.
    EXPECT_EQ(n, c.complete ? (int32_t)c.part.find("\r\n\r\n") + 4 : 0) << c.part;
    if (n > 0) {
      EXPECT_EQ(str(name), c.name) << c.part;
      EXPECT_EQ(fileName ? str(fileName) : "<null>", c.fileName) << c.part;
      EXPECT_EQ(str(type), c.type) << c.part;
    } else {
      EXPECT_EQ(str(name), "old");  // nothing changes until the head is complete
    }
    Utf8Str_Release(&name);
    Utf8Str_Release(&fileName);
    Utf8Str_Release(&type);
  }
}

TEST(HttpMultipart, QuoteAwareSearch) {
  struct Case {
    const char* text;
    char c;
    int at;  // -1: not found
  } cases[] = {{"a;b", ';', 1}, {"\"a;b\";c", ';', 5}, {"'a\";b';c", ';', 6}, {"\"unclosed;", ';', -1},
               {"x=\"y\"", '"', -1}, {"", ';', -1}, {"ab'c'd=e", '=', 6}};
  for (const Case& c : cases) {
    const char* hit = HttpServer_FindQuoted(c.text, (int32_t)std::strlen(c.text), c.c);
    EXPECT_EQ(hit ? (int)(hit - c.text) : -1, c.at) << c.text;
  }
}

// A connected pair on loopback: `server` is a TCP client record adopting the
// accepted socket, `peer` the raw other end.
struct Pair {
  TCPCLIENT_ server;
  SOCKET peer = INVALID_SOCKET;
  Pair() {
    TcpClient_Init(&server);
    SOCKET l = support::winsock::listenOnLoopback(1);
    peer = support::winsock::connectToLoopback(support::winsock::portOf(l));
    server.socket = (int32_t)support::winsock::acceptWithin(l, 5000);
    closesocket(l);
    TcpClient_Connect(&server, 0);
    TcpClient_SetReceiveTimeout(&server, 3000);
  }
  ~Pair() {
    TcpClient_Destroy(&server);
    if (peer != INVALID_SOCKET) closesocket(peer);
  }
  void send(const std::string& bytes) { support::winsock::sendText(peer, bytes); }
};

struct Parsed {
  int32_t count = 0;
  std::string fields;  // name=value; in list order
  std::string files;   // name|file name|type|bytes; in list order
  std::string spare;   // what was left on the connection
};

// Parses `body` with the first `split` bytes already in the body stream and the
// rest on the connection (or all of it in the stream for a chunked body).
Parsed parse(const std::string& type, const std::string& body, size_t split, bool chunked = false,
             HTTPSERVER_* server = nullptr, const std::string& after = "") {
  Pair pair;
  HTTPREQUEST_ r;
  HttpServer_InitRequest(&r, &pair.server);
  MEM_STREAM_ memory;
  MemStream_Init(&memory.stream);
  r.body = &memory.stream;
  HttpMsg_AddHeader(&r.message.requestHeaders, "Content-Type", -1, type.c_str(), -1);
  if (chunked) {
    memory.stream.procs.write(&memory.stream, body.data(), (int32_t)body.size());
  } else {
    r.contentLength = (int64_t)body.size();
    memory.stream.procs.write(&memory.stream, body.data(), (int32_t)split);
    pair.send(body.substr(split) + after);
  }
  Parsed p;
  p.count = HttpServer_ParseMultipart(server, &r);
  for (int32_t i = 0; i < r.formParams.count; ++i) {
    auto* v = (NAMEVALUE_*)r.formParams.items[i];
    p.fields += str(v->name) + "=" + str(v->value) + ";";
  }
  for (int32_t i = 0; i < r.files.count; ++i) {
    auto* f = (HTTPFILE_*)r.files.items[i];
    p.files += str(f->name) + "|" + str(f->value) + "|" + str(f->contentType) + "|" + streamText(f->stream) + ";";
  }
  if (!after.empty()) {
    char buf[256];
    int n = TcpClient_Read(&pair.server, buf, sizeof buf, 0);
    if (n > 0) p.spare.assign(buf, (size_t)n);
  }
  HttpServer_DestroyRequest(&r);
  memory.stream.procs.close(&memory.stream);
  return p;
}

const std::string kType = "multipart/form-data; boundary=XyZ";

std::string part(const std::string& disposition, const std::string& data, const std::string& extra = "") {
  return "--XyZ\r\nContent-Disposition: form-data; " + disposition + "\r\n" + extra + "\r\n" + data + "\r\n";
}

TEST(HttpMultipart, EverySplitPointGivesTheSameParts) {
  // File bytes that look like delimiters but are not, CR LF pairs at the edges.
  std::string file = "\r\n--XyZ-not\r\n--XyZa\r\n--Xy\r\nbinary";
  file += '\0';
  file += "\xff--XyZ\rend\r\n";
  std::string body = part("name=\"text\"", "hello\r\nworld") +
                     part("name=\"up\"; filename=\"a.bin\"", file, "Content-Type: application/octet-stream\r\n") +
                     "--XyZ--\r\n";
  for (size_t split = 0; split <= body.size(); ++split) {
    Parsed p = parse(kType, body, split);
    ASSERT_EQ(p.count, 2) << split;
    ASSERT_EQ(p.fields, "text=hello\r\nworld;") << split;
    ASSERT_EQ(p.files, "up|a.bin|application/octet-stream|" + file + ";") << split;
  }
  Parsed chunked = parse(kType, body, 0, true);
  EXPECT_EQ(chunked.count, 2);
  EXPECT_EQ(chunked.files, "up|a.bin|application/octet-stream|" + file + ";");
}

TEST(HttpMultipart, PartsFieldsAndOddBodies) {
  struct Case {
    std::string type;
    std::string body;
    int32_t count;
    const char* fields;
    const char* files;
  } cases[] = {
      // An empty file name makes a field; a part without a name is dropped.
      {kType, part("name=\"f\"; filename=\"\"", "") + part("filename=\"x.txt\"", "lost") + "--XyZ--", 1, "f=;", ""},
      // A preamble and an epilogue change nothing.
      {kType, "preamble\r\n" + part("name=a", "1") + "--XyZ--\r\nepilogue", 1, "a=1;", ""},
      // Nor does a part head inside them: no delimiter opened such a part.
      {kType, "\r\nContent-Disposition: form-data; name=p; filename=p.txt\r\n\r\nsmuggled\r\n" +
                  part("name=a", "1") +
                  "--XyZ--\r\nContent-Disposition: form-data; name=e; filename=e.txt\r\n\r\nsmuggled",
       1, "a=1;", ""},
      // A leading byte-order mark of a value is skipped; fields come out sorted.
      {kType, part("name=z", "\xEF\xBB\xBFz") + part("name=b", "2") + part("name=b", "1") + "--XyZ--", 3,
       "b=2;b=1;z=z;", ""},
      // The boundary in quotes is taken with them: nothing matches.
      {"multipart/form-data; boundary=\"XyZ\"", part("name=a", "1") + "--XyZ--", 0, "", ""},
      // Parameters after the boundary end it; spaces around it go.
      {"multipart/form-data; boundary= XyZ ; charset=utf-8", part("name=a", "1") + "--XyZ--", 1, "a=1;", ""},
      // A field whose closing delimiter never comes is not stored; a file is.
      {kType, part("name=a", "1") + "--XyZ\r\nContent-Disposition: form-data; name=b\r\n\r\nunfinished", 1, "a=1;",
       ""},
      {kType, part("name=a; filename=f", "whole") + "--XyZ\r\nContent-Disposition: form-data; name=b; filename=g\r\n\r\npart",
       2, "", "a|f||whole;b|g||part;"},
      // No boundary at all.
      {"multipart/form-data", part("name=a", "1"), 0, "", ""},
      // Only a parameter named boundary gives it: not one whose name ends so,
      // nor the text of another parameter's quoted value. A reader in between
      // that splits the body at the true boundary would see other parts.
      {"multipart/form-data; xboundary=Q; boundary=XyZ", part("name=a", "1") + "--XyZ--", 1, "a=1;", ""},
      {"multipart/form-data; note=\"a; boundary=Q\"; Boundary = XyZ", part("name=a", "1") + "--XyZ--", 1, "a=1;", ""},
      {"multipart/form-data; boundary=XyZ; boundary=Q", part("name=a", "1") + "--XyZ--", 1, "a=1;", ""},
      // Only double quotes quote a header's parameter value; a boundary may
      // hold a single quote.
      {"multipart/form-data; x=it's; boundary=XyZ", part("name=a", "1") + "--XyZ--", 1, "a=1;", ""},
      {"multipart/form-data; x=\"a\\\"; boundary=Q\"; boundary=XyZ", part("name=a", "1") + "--XyZ--", 1, "a=1;", ""},
  };
  for (const Case& c : cases) {
    Parsed p = parse(c.type, c.body, c.body.size() / 2);
    EXPECT_EQ(p.count, c.count) << c.body;
    EXPECT_EQ(p.fields, c.fields) << c.body;
    EXPECT_EQ(p.files, c.files) << c.body;
  }
  EXPECT_EQ(tempRoot().count("vessa_http_"), 0u);
}

// What one body may make the parser hold: a part's head up to 16 KiB (-5
// beyond), the fields' values up to the in-memory body limit in all (-6
// beyond). A preamble or an epilogue is no part: however long, it is dropped.
TEST(HttpMultipart, HeadsAndFieldsAreBounded) {
  // A head of `size` bytes from the line end of its delimiter to its blank
  // line, both included.
  auto headOf = [](size_t size) {
    std::string head = "\r\nContent-Disposition: form-data; name=a\r\nX: ";
    return "--XyZ" + head + std::string(size - head.size() - 4, 'h') + "\r\n\r\n";
  };
  const int64_t limit = HTTPSERVER_MEMORY_BODY;
  struct Case {
    const char* what;
    std::string body;
    int32_t count;
    const char* fields;
  } cases[] = {
      {"head at the limit", headOf(HTTPSERVER_MAX_PART_HEAD) + "1\r\n--XyZ--", 1, "a=1;"},
      {"head beyond it", headOf(HTTPSERVER_MAX_PART_HEAD + 1) + "1\r\n--XyZ--", -5, ""},
      {"head that never ends", "--XyZ\r\nX: " + std::string(100000, 'h'), -5, ""},
      {"long preamble", std::string(100000, 'p') + "\r\n" + part("name=a", "1") + "--XyZ--", 1, "a=1;"},
      {"long epilogue", part("name=a", "1") + "--XyZ--\r\n" + std::string(100000, 'e'), 1, "a=1;"},
      {"fields at the limit", part("name=a", std::string((size_t)limit - 1, 'v')) + part("name=b", "v") + "--XyZ--",
       2, nullptr},
      {"fields beyond it", part("name=a", std::string((size_t)limit / 2 + 1, 'v')) +
                               part("name=b", std::string((size_t)limit / 2, 'v')) + "--XyZ--",
       -6, nullptr},
      {"nameless part beyond it", part("filename=x", std::string((size_t)limit + 1, 'v')) + "--XyZ--", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Parsed p = parse(kType, c.body, c.body.size());
    EXPECT_EQ(p.count, c.count);
    if (c.fields) {
      EXPECT_EQ(p.fields, c.fields);
    }
  }
}

TEST(HttpMultipart, BodyWithoutBoundaryStaysOnTheConnection) {
  std::string body = part("name=a", "1");
  Parsed q = parse("multipart/form-data", body, 0, false, nullptr, "!");
  EXPECT_EQ(q.spare, body + "!");  // nothing was read
}

// The caller's stream: a memory stream on the library heap, owned by the file
// record from the moment it is attached.
std::atomic<int> uploads{0};
void attachMemory(HTTPSERVER_*, HTTPREQUEST_* r) {
  auto* s = (STREAM_*)Mem_Alloc(sizeof(MEM_STREAM_));
  MemStream_Init(s);
  HttpServer_SetFileStream(r, r->files.count - 1, s);
  HttpServer_SetFileStream(r, r->files.count, nullptr);  // out of range: nothing
  HttpServer_SetFileStream(r, -1, nullptr);
  ++uploads;
}

TEST(HttpMultipart, UploadProcedureAttachesItsOwnStream) {
  HTTPSERVER_ server;
  HttpServer_Init(&server);
  HttpServer_SetUploadProc(&server, attachMemory);
  std::string body = part("name=a; filename=one", "111") + part("name=b; filename=two", "22") + "--XyZ--";
  Parsed p = parse(kType, body, 10, false, &server);
  EXPECT_EQ(p.count, 2);
  EXPECT_EQ(p.files, "a|one||111;b|two||22;");
  EXPECT_EQ(uploads.load(), 2);
  EXPECT_EQ(tempRoot().count("vessa_http_"), 0u);
  HttpServer_Destroy(&server);
}

TEST(HttpMultipart, ClientGoneMidBody) {
  Pair pair;
  HTTPREQUEST_ r;
  HttpServer_InitRequest(&r, &pair.server);
  MEM_STREAM_ memory;
  MemStream_Init(&memory.stream);
  r.body = &memory.stream;
  HttpMsg_AddHeader(&r.message.requestHeaders, "Content-Type", -1, kType.c_str(), -1);
  std::string body = part("name=a; filename=f", std::string(5000, 'x'));
  r.contentLength = (int64_t)body.size() + 100;
  pair.send(body);
  closesocket(pair.peer);
  pair.peer = INVALID_SOCKET;
  EXPECT_EQ(HttpServer_ParseMultipart(nullptr, &r), -2);
  HttpServer_DestroyRequest(&r);
  memory.stream.procs.close(&memory.stream);
  EXPECT_EQ(tempRoot().count("vessa_http_"), 0u);  // the part's temporary file went with its record
}

// curl -F against the server: fields and files arrive byte for byte, the files
// in temporary files while the request is served.
TEST(HttpMultipart, CurlFormUploads) {
  static std::string seen;
  Server s([](HTTPSERVER_*, HTTPREQUEST_* r) {
    std::string out;
    for (int32_t i = 0; i < r->formParams.count; ++i) {
      auto* v = (NAMEVALUE_*)r->formParams.items[i];
      out += str(v->name) + "=" + str(v->value) + "\n";
    }
    for (int32_t i = 0; i < r->files.count; ++i) {
      auto* f = (HTTPFILE_*)r->files.items[i];
      std::string bytes = streamText(f->stream);
      out += str(f->name) + "|" + str(f->value) + "|" + str(f->contentType) + "|" + std::to_string(bytes.size()) +
             "|" + md5Hex(bytes) + "\n";
    }
    out += "temps=" + std::to_string(tempRoot().count("vessa_http_")) + "\n";
    reply(r, out);
  });
  ASSERT_TRUE(s.start());
  TempDir dir;
  std::string big;
  for (int i = 0; i < 3000000; ++i) big += (char)((i * 131 + i / 7) % 256);
  big += "\r\n--------------------------";  // ends like a delimiter line would
  std::string small = "tiny\r\n";
  std::string bigPath = dir.file("big file.bin", big), smallPath = dir.file("s.txt", small);
  std::string out = commandOutput("curl -s --max-time 20 -F 'note=hi there' -F 'big=@" + bigPath +
                        ";type=application/x-test' -F 'small=@" + smallPath + "' -F 'empty=' " + s.url("/up"));
  EXPECT_EQ(out, "empty=\nnote=hi there\nbig|big file.bin|application/x-test|" + std::to_string(big.size()) + "|" +
                     md5Hex(big) + "\nsmall|s.txt|text/plain|6|" + md5Hex(small) + "\ntemps=2\n");
  EXPECT_TRUE(s.waitDisconnects(s.connects.load()));
  EXPECT_EQ(tempRoot().count("vessa_http_"), 0u);
  EXPECT_EQ(s.errorCount.load(), 0);
}

}  // namespace
