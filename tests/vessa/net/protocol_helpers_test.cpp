// The helpers the HTTP and FTP families read the wire with: ASCII case, line
// cutting with its line and line-count limits, and the framing numbers of an
// HTTP head (chunk sizes, Content-Length) that client and server read alike.
#include "vessa/net/protocol_internal.h"
#include "vessa/net/http/read_internal.h"

#include "vessa/net/http/message.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace vessa::net;

TEST(ProtocolCase, OnlyAsciiLettersFold) {
  struct Case { const char* a; const char* b; bool same; };
  const Case cases[] = {
      {"Content-Length", "content-length", true},
      {"CHUNKED", "chunked", true},
      {"keep-Alive", "KEEP-alive", true},
      {"a[", "A{", false},             // '[' and '{' differ by the case bit but are no letters
      {"\xC4", "\xE4", false},         // Latin-1 A-umlaut pair: not ASCII
      {"@", "`", false},
      {"boundary", "boundarY", true},
  };
  for (const Case& c : cases) {
    int32_t n = (int32_t)std::strlen(c.a);
    EXPECT_EQ(sameNoCase(c.a, c.b, n), c.same) << c.a << " / " << c.b;
    EXPECT_EQ(equalsNoCase(c.a, n, c.b), c.same) << c.a << " / " << c.b;
  }
  EXPECT_FALSE(equalsNoCase("path", 4, "paths"));
  EXPECT_FALSE(equalsNoCase("paths", 5, "path"));
  EXPECT_TRUE(beginsNoCase("Set-Cookie: a=1", "set-cookie:"));
  EXPECT_TRUE(beginsNoCase("Set-Cookie: a=1", 15, "SET-COOKIE:", 11));
  EXPECT_FALSE(beginsNoCase("Set-Cook", 8, "set-cookie:", 11));
  EXPECT_TRUE(containsNoCase("Upgrade, Keep-Alive", "keep-alive"));
  EXPECT_FALSE(containsNoCase("Keep-Aliv", "keep-alive"));
  EXPECT_FALSE(containsNoCase("", "close"));
}

// A word longer than the text is compared against the text's NUL, which ends
// the comparison: the bytes past it are never read (the sanitized build holds
// the text in a block of exactly its size).
TEST(ProtocolCase, StopsAtTheTextsEnd) {
  char* text = (char*)std::malloc(3);
  std::memcpy(text, "bo", 3);
  EXPECT_FALSE(equalsNoCase(text, 8, "boundary"));
  EXPECT_FALSE(beginsNoCase(text, "boundary"));
  EXPECT_FALSE(containsNoCase(text, "boundary"));
  std::free(text);
}

struct Window {
  std::string bytes;
  LineWindow w;
  explicit Window(std::string text, int32_t size) : bytes(std::move(text)) {
    bytes.resize((size_t)size);
    w = {bytes.data(), size, 0, (int32_t)std::strlen(bytes.c_str())};
  }
};

TEST(ProtocolLines, CutTrimsAndBoundsEachLine) {
  Window win("  GET / \r\n\r\nHost: x\r\n12345", 64);
  Line l;
  ASSERT_EQ(win.w.cut(&l, 63), LineCut::whole);
  EXPECT_EQ(std::string(l.text, (size_t)l.length), "GET /");
  EXPECT_EQ(l.raw, 9);
  EXPECT_EQ(l.start, win.bytes.data());
  ASSERT_EQ(win.w.cut(&l, 63), LineCut::whole);
  EXPECT_EQ(l.length, 0);
  EXPECT_EQ(l.raw, 1);
  ASSERT_EQ(win.w.cut(&l, 63), LineCut::whole);
  EXPECT_EQ(std::string(l.text, (size_t)l.length), "Host: x");
  EXPECT_EQ(win.w.cut(&l, 63), LineCut::needMore);
  EXPECT_EQ(win.w.cut(&l, 4), LineCut::tooLong);  // five bytes and no end yet
  win.w.compact();
  EXPECT_EQ(win.w.pos, 0);
  EXPECT_EQ(std::string(win.w.buf, (size_t)win.w.fill), "12345");

  // The limit counts the bytes before the line feed.
  Window exact("abcd\n", 16);
  EXPECT_EQ(exact.w.cut(&l, 4), LineCut::whole);
  Window over("abcde\n", 16);
  EXPECT_EQ(over.w.cut(&l, 4), LineCut::tooLong);
}

// A peer that sends a byte at a time, then stops with `end`.
struct Trickle {
  Trickle(std::string bytes, int32_t last) : text(std::move(bytes)), end(last) {}
  std::string text;
  size_t at = 0;
  int32_t end;
  int32_t calls = 0;
  int32_t operator()(char* into, int32_t room) {
    ++calls;
    EXPECT_GT(room, 0);
    if (at == text.size()) return end;
    *into = text[at++];
    return 1;
  }
};

TEST(ProtocolLines, ReadLineReceivesUntilALineEndsOrTheBufferIsFull) {
  std::string buffer(8, '\0');
  LineWindow w{buffer.data(), 8, 0, 0};
  Trickle peer{"ab\r\n1234567\nx", -1};
  int32_t overflows = 0;
  auto overflow = [&] {
    ++overflows;
    return -7;
  };
  Line l;
  ASSERT_EQ(readLine<int32_t>(w, 7, &l, peer, overflow), 1);
  EXPECT_EQ(std::string(l.text, (size_t)l.length), "ab");
  // Seven bytes and the line feed fill the buffer exactly: still a line.
  ASSERT_EQ(readLine<int32_t>(w, 7, &l, peer, overflow), 1);
  EXPECT_EQ(std::string(l.text, (size_t)l.length), "1234567");
  // The peer's end (here a failure) is the result as it came.
  EXPECT_EQ(readLine<int32_t>(w, 7, &l, peer, overflow), -1);
  EXPECT_EQ(overflows, 0);

  std::string small(8, '\0');
  LineWindow full{small.data(), 8, 0, 0};
  Trickle endless{"123456789\n", 0};
  EXPECT_EQ(readLine<int32_t>(full, 7, &l, endless, overflow), -7);
  EXPECT_EQ(overflows, 1);
  EXPECT_EQ(endless.calls, 8);  // nothing was asked for once the buffer was full
}

TEST(ProtocolLines, FieldLinesStopAtTheEmptyLineOrTheCount) {
  struct Case { std::vector<std::string> lines; int32_t already; int32_t result; int32_t taken; };
  const Case cases[] = {
      {{"a: 1", "b: 2", ""}, 0, 1, 2},
      {{"a", "b", "c", ""}, 0, 1, 3},       // exactly the limit
      {{"a", "b", "c", "d", ""}, 0, -9, 3},  // one more
      {{"a", "b", ""}, 2, -9, 1},            // the count goes on from an earlier head
      {{"a"}, 0, 0, 1},                      // the source ends first
  };
  for (const Case& c : cases) {
    size_t next = 0;
    int32_t taken = 0;
    int32_t lines = c.already;
    auto source = [&](Line* l) {
      if (next == c.lines.size()) return 0;
      const std::string& s = c.lines[next++];
      l->text = s.data();
      l->length = (int32_t)s.size();
      return 1;
    };
    auto take = [&](const Line&) {
      ++taken;
      return 1;
    };
    EXPECT_EQ(readFieldLines<int32_t>(&lines, 3, source, take, [] { return -9; }), c.result) << c.lines.size();
    EXPECT_EQ(taken, c.taken) << c.lines.size();
  }
}

TEST(HttpFraming, ChunkSizeLines) {
  struct Case { const char* line; int kind; uint64_t size; };
  const Case cases[] = {
      {"1a", 1, 26},         {"1A;name=value", 1, 26}, {"ff \t;x", 1, 255}, {"0", 1, 0},
      {"", 0, 0},            {"0x10", 0, 0},           {"5zz", 0, 0},       {" 5", 0, 0},
      {"5 6", 0, 0},         {"ffffffffffffffff", 1, UINT64_MAX},           {"10000000000000000", -1, 0},
  };
  for (const Case& c : cases) {
    uint64_t size = 12345;
    EXPECT_EQ(vessa::http::chunkLine(c.line, (int32_t)std::strlen(c.line), &size), c.kind) << c.line;
    if (c.kind == 1) {
      EXPECT_EQ(size, c.size) << c.line;
    }
  }
}

TEST(HttpFraming, ContentLengthOfAHead) {
  struct Case { std::vector<const char*> lines; int result; int64_t length; };
  const Case cases[] = {
      {{"Host: x"}, 0, 0},
      {{"Content-Length: 12"}, 1, 12},
      {{"content-LENGTH:\t7", "Content-Length: 7"}, 1, 7},
      {{"Content-Length: 7", "Content-Length: 8"}, -2, 0},
      {{"Content-Length: +5"}, -1, 0},
      {{"Content-Length: -1"}, -1, 0},
      {{"Content-Length: 5 5"}, -1, 0},
      {{"Content-Length:"}, -1, 0},
      {{"Content-Length: 99999999999999999999"}, -1, 0},
      {{"Content-Lengths: 5"}, 0, 0},
  };
  for (const Case& c : cases) {
    ARRAY_ headers;
    HttpMsg_InitHeaderList(&headers);
    for (const char* line : c.lines) HttpMsg_AddHeaderLine(&headers, line, -1);
    int64_t length = 0;
    EXPECT_EQ(vessa::http::contentLength(&headers, &length), c.result) << c.lines[0];
    if (c.result == 1) {
      EXPECT_EQ(length, c.length) << c.lines[0];
    }
    HttpMsg_DestroyHeaderList(&headers);
  }
}

}  // namespace
