// Header lists and the message record: matching by name, splitting, replacing,
// removing, joining, and refusing text that could split a message.
#include "vessa/net/http/message.h"
#include "vessa/net/http/message_internal.h"

#include "vessa/core/utf8str.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string str(UTF8STR_* const& h) { return h ? std::string(Utf8Str_CStr(&h), (size_t)Utf8Str_Length(&h)) : "<null>"; }

struct List {
  ARRAY_ rec;
  List() { HttpMsg_InitHeaderList(&rec); }
  ~List() { HttpMsg_DestroyHeaderList(&rec); }
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (int32_t i = 0; i < rec.count; ++i) {
      int32_t n;
      const char* p = HttpMsg_LineAt(&rec, i, &n);
      out.emplace_back(p, (size_t)n);
    }
    return out;
  }
};

using Lines = std::vector<std::string>;

TEST(HttpMsg, FindMatchesNameAndColonWithoutCase) {
  List l;
  HttpMsg_AddHeader(&l.rec, "Host", -1, "a", -1);
  HttpMsg_AddHeader(&l.rec, "host", -1, "b", -1);
  HttpMsg_AddHeaderLine(&l.rec, "Content-Type:\t  v", -1);
  HttpMsg_AddHeaderLine(&l.rec, "Accept:text/*", -1);
  EXPECT_EQ(l.lines(), (Lines{"Host: a", "host: b", "Content-Type:\t  v", "Accept:text/*"}));

  struct Case {
    const char* name;
    int32_t length;
    int32_t index;
    const char* value;
  } cases[] = {
      {"HOST", -1, 0, "a"},
      {"content-type", 0, 2, "v"},          // a length below 1 measures
      {"Content", -1, -1, nullptr},          // a prefix of a name is no match
      {"Content-TypeX", 12, 2, "v"},         // the length cuts the name
      {"Accept", -1, 3, "text/*"},
      {"Missing", -1, -1, nullptr},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HttpMsg_FindHeader(&l.rec, c.name, c.length), c.index) << c.name;
    const char* v = HttpMsg_FindHeaderValue(&l.rec, c.name, c.length);
    if (c.value) {
      ASSERT_NE(v, nullptr) << c.name;
      EXPECT_STREQ(v, c.value) << c.name;
    } else {
      EXPECT_EQ(v, nullptr) << c.name;
    }
  }
  EXPECT_EQ(HttpMsg_FindHeaderValue(&l.rec, "", -1), nullptr);
  EXPECT_EQ(HttpMsg_FindHeaderValue(&l.rec, nullptr, -1), nullptr);
  EXPECT_EQ(HttpMsg_FindLine(&l.rec, "HOST: B", 7), 1);
  EXPECT_EQ(HttpMsg_FindLine(&l.rec, "Accept", 6), 3);

  // SetHeader replaces the first match only, with the name as passed.
  HttpMsg_SetHeader(&l.rec, "Host", -1, "c", -1);
  HttpMsg_SetHeader(&l.rec, "X-New", 5, "1", -1);
  EXPECT_EQ(l.lines(), (Lines{"Host: c", "host: b", "Content-Type:\t  v", "Accept:text/*", "X-New: 1"}));
}

TEST(HttpMsg, GetHeaderSplitsAtTheFirstColon) {
  List l;
  HttpMsg_AddHeaderLine(&l.rec, "Accept:text/*", -1);
  HttpMsg_AddHeaderLine(&l.rec, "X:  a: b", -1);
  HttpMsg_AddHeaderLine(&l.rec, "X:\tt", -1);
  HttpMsg_AddHeaderLine(&l.rec, "NoColon", -1);
  HttpMsg_AddHeaderLine(&l.rec, "", -1);
  // Null and empty outputs read the same for the name; the value tells them apart.
  struct Case {
    int32_t index;
    const char* name;
    const char* value;  // null: the value output is null
  } cases[] = {{0, "Accept", "text/*"}, {1, "X", "a: b"}, {2, "X", "\tt"}, {3, "NoColon", nullptr},
               {4, "", nullptr}, {-1, "", nullptr}, {5, "", nullptr}};
  for (const Case& c : cases) {
    UTF8STR_* name = nullptr;
    UTF8STR_* value = nullptr;
    Utf8Str_AssignUtf8(&name, "old", -1);
    Utf8Str_AssignUtf8(&value, "old", -1);
    HttpMsg_GetHeader(&l.rec, c.index, &name, &value);
    EXPECT_EQ(std::string(Utf8Str_CStr(&name)), c.name) << c.index;
    if (c.value) {
      EXPECT_EQ(str(value), c.value) << c.index;
    } else {
      EXPECT_EQ(value, nullptr) << c.index;
    }
    if (c.index < 0 || c.index > 4) {
      EXPECT_EQ(name, nullptr) << c.index;
    }
    Utf8Str_Clear(&name);
    Utf8Str_Clear(&value);
  }
}

TEST(HttpMsg, SetHeaderAtAndRemove) {
  List l;
  HttpMsg_AddHeaderLine(&l.rec, "Content-Type: a", -1);
  HttpMsg_AddHeaderLine(&l.rec, "Host: h", -1);
  HttpMsg_AddHeaderLine(&l.rec, "content-length: 3", -1);

  HttpMsg_SetHeaderAt(&l.rec, 1, "Host", 99, "x", 1);
  HttpMsg_SetHeaderAt(&l.rec, 0, "Content-Type", -1, "ignored", 0);  // value length 0: empty value
  HttpMsg_SetHeaderAt(&l.rec, 2, "", 5, "v", -1);                    // empty name: nothing
  HttpMsg_SetHeaderAt(&l.rec, 2, "Name", 0, "v", -1);                // zero name length: nothing
  HttpMsg_SetHeaderAt(&l.rec, 3, "Out", -1, "v", -1);                // out of range: nothing
  HttpMsg_SetHeaderAt(&l.rec, 2, "Content-Length", -1, nullptr, 4);  // null value: empty
  EXPECT_EQ(l.lines(), (Lines{"Content-Type: ", "Host: x", "Content-Length: "}));

  EXPECT_EQ(HttpMsg_RemoveHeader(&l.rec, "Content", -1), 2);
  EXPECT_EQ(l.lines(), (Lines{"Host: x"}));
  EXPECT_EQ(HttpMsg_RemoveHeader(&l.rec, "hostile", 4), 1);
  EXPECT_EQ(HttpMsg_RemoveHeader(&l.rec, "Host", -1), 0);
  EXPECT_EQ(l.rec.count, 0);
}

TEST(HttpMsg, TextThatCouldSplitTheMessageIsRefused) {
  List l;
  HttpMsg_AddHeader(&l.rec, "Keep", -1, "1", -1);
  const std::string bad[] = {std::string("a\r\nInjected: 1"), std::string("a\nb"), std::string("a\rb"),
                             std::string("a\0b", 3)};
  for (const std::string& b : bad) {
    HttpMsg_AddHeader(&l.rec, "X", -1, b.data(), (int32_t)b.size());
    HttpMsg_AddHeader(&l.rec, b.data(), (int32_t)b.size(), "v", -1);
    HttpMsg_AddHeaderLine(&l.rec, b.data(), (int32_t)b.size());
    HttpMsg_SetHeader(&l.rec, "Keep", -1, b.data(), (int32_t)b.size());
    HttpMsg_SetHeader(&l.rec, b.data(), (int32_t)b.size(), "v", -1);
    if (b.find('\0') == std::string::npos) HttpMsg_SetHeaderAt(&l.rec, 0, "Keep", -1, b.c_str(), -1);
  }
  EXPECT_EQ(l.lines(), (Lines{"Keep: 1"}));
}

TEST(HttpMsg, JoinAndTheMessageRecord) {
  List l;
  UTF8STR_* out = nullptr;
  Utf8Str_AssignUtf8(&out, "stale", -1);
  HttpMsg_JoinHeaders(&l.rec, &out);
  EXPECT_EQ(Utf8Str_Length(&out), 0);
  HttpMsg_AddHeader(&l.rec, "A", -1, "1", -1);
  HttpMsg_AddHeaderLine(&l.rec, "\xEF\xBB\xBF" "B: 2", -1);  // the copy drops a byte-order mark
  HttpMsg_JoinHeaders(&l.rec, &out);
  EXPECT_EQ(str(out), "A: 1\r\nB: 2\r\n");
  Utf8Str_Clear(&out);

  HTTPMESSAGE_ m;
  HttpMsg_Init(&m);
  EXPECT_EQ(m.bufferSize, 4096);
  EXPECT_EQ(m.buffer, nullptr);
  EXPECT_EQ(m.bufferFill, 0);
  Utf8Str_AssignUtf8(&m.version, "1.1", -1);
  Utf8Str_AssignUtf8(&m.path, "/p", -1);
  Utf8Str_AssignUtf8(&m.method, "GET", -1);
  Utf8Str_AssignUtf8(&m.delimiter, "--b", -1);
  Utf8Str_AssignUtf8(&m.statusCode, "200", -1);
  Utf8Str_AssignUtf8(&m.reason, "OK", -1);
  HttpMsg_AddHeader(&m.requestHeaders, "Q", -1, "1", -1);
  HttpMsg_AddHeader(&m.responseHeaders, "R", -1, "1", -1);
  HttpMsg_ClearRequest(&m);
  EXPECT_EQ(m.method, nullptr);
  EXPECT_EQ(m.delimiter, nullptr);
  EXPECT_EQ(m.requestHeaders.count, 0);
  EXPECT_EQ(str(m.path), "/p");
  EXPECT_EQ(str(m.version), "1.1");
  EXPECT_EQ(str(m.statusCode), "200");
  HttpMsg_ClearResponse(&m);
  EXPECT_EQ(m.statusCode, nullptr);
  EXPECT_EQ(m.reason, nullptr);
  EXPECT_EQ(m.responseHeaders.count, 0);
  HttpMsg_AddHeader(&m.responseHeaders, "R", -1, "2", -1);

  ARRAY_ moved;
  HttpMsg_InitMoveHeaderList(&moved, &m.responseHeaders);
  EXPECT_EQ(moved.count, 1);
  EXPECT_EQ(m.responseHeaders.count, 0);
  HttpMsg_DestroyHeaderList(&moved);
  HttpMsg_Destroy(&m);
}

}  // namespace
