// Percent-encoding and decoding: the byte classes and levels, the stray '%',
// appending versus replacing, the output block boundary, and python3's
// urllib.parse as the independent peer where its rules are the same.
#include "vessa/net/url.h"

#include "vessa/core/error.h"
#include "vessa/core/utf8str.h"

#include "python_peer.h"
#include "random_bytes.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

// One Utf8Str handle owned by the test.
struct Text {
  UTF8STR_* h = nullptr;
  Text() = default;
  explicit Text(const std::string& s) { Utf8Str_AssignUtf8(&h, s.data(), (int32_t)s.size()); }
  ~Text() { Utf8Str_Release(&h); }
  Text(const Text&) = delete;
  Text& operator=(const Text&) = delete;
  std::string str() const { return std::string(Utf8Str_CStr(&h), (size_t)Utf8Str_Length(&h)); }
};

std::string encode(const std::string& in, int32_t level, const std::string& before = "") {
  Text out(before);
  Url_Encode(in.data(), (int32_t)in.size(), &out.h, level);
  return out.str();
}
std::string decode(const std::string& in, const std::string& before = "") {
  Text out(before);
  Url_Decode(in.data(), (int32_t)in.size(), &out.h);
  return out.str();
}
std::string encodePath(const std::string& in, const std::string& before = "") {
  Text out(before);
  Url_EncodePath(in.data(), (int32_t)in.size(), &out.h);
  return out.str();
}

std::string allBytes() {
  std::string s;
  for (int b = 0; b < 256; ++b) s += (char)b;
  return s;
}

TEST(UrlEncode, LevelsPickWhichBytesAreCopied) {
  struct Case {
    int32_t level;
    const char* expected;
  } cases[] = {
      {0, "a%20b%2Dc"},    {1, "a+b%2Dc"},         {2, "a%20b-c"}, {254, "a%20b-c"},
      {255, "a b-c"},      {INT32_MAX, "a b-c"},   {-1, "%61%20%62%2D%63"},
      {INT32_MIN, "%61%20%62%2D%63"},
  };
  for (const Case& c : cases) EXPECT_EQ(encode("a b-c", c.level), c.expected) << "level " << c.level;
}

TEST(UrlEncode, EveryByteOfEachClassAtTheBoundaryLevels) {
  const std::string all = allBytes();
  auto alnum = [](int b) { return isascii(b) && isalnum(b); };
  auto unreserved = [](int b) { return b == '-' || b == '.' || b == '_' || b == '~'; };
  auto hex = [](int b) {
    char e[4];
    snprintf(e, sizeof e, "%%%02X", b);
    return std::string(e);
  };
  std::string l0, l1, l2;
  for (int b = 0; b < 256; ++b) {
    std::string esc = hex(b), self(1, (char)b);
    l0 += alnum(b) ? self : esc;
    l1 += alnum(b) ? self : b == ' ' ? "+" : esc;
    l2 += alnum(b) || unreserved(b) ? self : esc;
  }
  EXPECT_EQ(encode(all, 0), l0);
  EXPECT_EQ(encode(all, 1), l1);
  EXPECT_EQ(encode(all, 2), l2);
  EXPECT_EQ(encode(all, 255), all);
}

TEST(UrlEncode, EncodersAppendAndLeaveTheOutputAloneOnEmptyInput) {
  EXPECT_EQ(encode("x", 0, "id="), "id=x");
  EXPECT_EQ(encodePath("a/b", "dir/"), "dir/a%2Fb");
  EXPECT_EQ(encode("", 0, "kept"), "kept");
  EXPECT_EQ(encodePath("", "kept"), "kept");
  Text out("kept");
  Url_Encode(nullptr, -1, &out.h, 0);
  Url_EncodePath(nullptr, -1, &out.h);
  Url_Encode(nullptr, 5, &out.h, 0);
  EXPECT_EQ(out.str(), "kept");
  // -1 reads up to the terminating NUL.
  Url_Encode("a b", -1, &out.h, 1);
  EXPECT_EQ(out.str(), "kepta+b");
}

TEST(UrlDecode, EscapesPlusAndStrayPercents) {
  struct Case {
    std::string in, expected;
  } cases[] = {
      {"%41%2f+%zz%4", "A/ %zz%4"},
      {"%", "%"},
      {"100%", "100%"},
      {"%4", "%4"},
      {"%4G", "%4G"},
      {"%G4", "%G4"},
      {"%%41", "%A"},
      {"a%2B%2b+b", "a++ b"},
      {"%00%fF%Ff", std::string("\0\xFF\xFF", 3)},
      {"plain", "plain"},
  };
  for (const Case& c : cases) EXPECT_EQ(decode(c.in, "old content"), c.expected) << c.in;
}

TEST(UrlDecode, ReplacesTheOutputEvenWithEmptyInput) {
  EXPECT_EQ(decode("", "held text"), "");
  Text out("held text");
  Url_Decode(nullptr, -1, &out.h);
  EXPECT_EQ(out.str(), "");
  Url_Decode("%41b", -1, &out.h);
  EXPECT_EQ(out.str(), "Ab");
}

TEST(UrlEncodePath, CopiesPrintableBytesOutsideTheEscapeSet) {
  EXPECT_EQ(encodePath("a b/c~"), "a b%2Fc~");
  EXPECT_EQ(encodePath("\xC3\xA9"), "%C3%A9");
  EXPECT_EQ(encodePath("*<>%\"{}|\\^`/"), "%2A%3C%3E%25%22%7B%7D%7C%5C%5E%60%2F");
  EXPECT_EQ(encodePath(std::string("\x00\x1F\x20\x7F\x80", 5)), "%00%1F \x7F%80");
  EXPECT_EQ(encodePath("+=&?#:;@!$'(),[]"), "+=&?#:;@!$'(),[]");
}

// Long inputs cross the 1 KiB output block at every phase: the result must be
// the pieces' results joined.
TEST(UrlBlocks, LongInputsEqualTheirPiecesJoined) {
  std::string in;
  for (int i = 0; i < 5000; ++i) in += (i % 7 == 3 || i % 331 == 0) ? "\xE9 /%4"[i % 5] : (char)('a' + i % 26);
  std::string byPiece0, byPiece1, byPiecePath, byPieceDecode;
  for (char c : in) {
    byPiece0 += encode(std::string(1, c), 0);
    byPiece1 += encode(std::string(1, c), 1);
    byPiecePath += encodePath(std::string(1, c));
  }
  EXPECT_EQ(encode(in, 0), byPiece0);
  EXPECT_EQ(encode(in, 1), byPiece1);
  EXPECT_EQ(encodePath(in), byPiecePath);
  EXPECT_EQ(decode(byPiece0), in);
  EXPECT_EQ(decode(byPiece1), in);
  EXPECT_EQ(decode(byPiecePath), in);
}

TEST(UrlRoundTrip, DecodeUndoesEveryEncodingLevel) {
  const std::string in = randomBytes(20000, 7);
  for (int32_t level : {-1, 0, 1, 2, 254}) EXPECT_EQ(decode(encode(in, level)), in) << "level " << level;
}

// A text that lies inside the output's own record is read before the output
// changes: encoding a handle onto itself doubles it, decoding it in place works.
TEST(UrlAliasing, InputInsideTheOutputRecord) {
  Text t("a b");
  Url_Encode(Utf8Str_CStr(&t.h), -1, &t.h, 1);
  EXPECT_EQ(t.str(), "a ba+b");
  Text d("x%41+%42y");
  Url_Decode(Utf8Str_CStr(&d.h), Utf8Str_Length(&d.h), &d.h);
  EXPECT_EQ(d.str(), "xA By");
  Text p(std::string(3000, '/'));
  Url_EncodePath(Utf8Str_CStr(&p.h) + 1000, 1000, &p.h);
  std::string expect(3000, '/');
  for (int i = 0; i < 1000; ++i) expect += "%2F";
  EXPECT_EQ(p.str(), expect);
}

// A shared output record is copied before it changes: the other handle keeps its text.
TEST(UrlAliasing, SharedOutputStaysWithItsOtherHandle) {
  Text a("kept"), b;
  Utf8Str_Assign(&b.h, &a.h);
  Url_Encode("a b", -1, &a.h, 1);
  EXPECT_EQ(a.str(), "kepta+b");
  EXPECT_EQ(b.str(), "kept");
  Utf8Str_Assign(&b.h, &a.h);
  Url_Decode("%41", -1, &a.h);
  EXPECT_EQ(a.str(), "A");
  EXPECT_EQ(b.str(), "kepta+b");
}

TEST(UrlErrorRecord, IsLeftAsItWas) {
  Err_Set(1234, u"before", -1);
  Text out;
  Url_Encode("a b", -1, &out.h, 0);
  Url_Decode("%zz", -1, &out.h);
  Url_EncodePath("/x", -1, &out.h);
  EXPECT_EQ(Err_GetCode(), 1234);
  EXPECT_EQ(std::u16string(Err_GetMessage()), u"before");
}

TEST(UrlPeer, Level2AgreesWithPythonQuote) {
  const std::string in = randomBytes(65536, 11) + allBytes();
  std::string peer = python_peer::run(
      "import urllib.parse\n"
      "sys.stdout.write(urllib.parse.quote(sys.stdin.buffer.read(), safe=''))",
      in);
  EXPECT_EQ(encode(in, 2), peer);
}

TEST(UrlPeer, DecodeAgreesWithPythonUnquotePlus) {
  // Mostly escapes, digits and letters, so that valid, short and broken escapes all occur.
  const char alphabet[] = "%%%%+0123456789abcdefABCDEFgGzZ \xC3\xA9";
  std::mt19937 rng(5);
  std::string in;
  for (int i = 0; i < 60000; ++i) in += alphabet[rng() % (sizeof alphabet - 1)];
  in += "%4";
  std::string peer = python_peer::run(
      "import urllib.parse\n"
      "sys.stdout.buffer.write(urllib.parse.unquote_to_bytes(sys.stdin.buffer.read().replace(b'+', b' ')))",
      in);
  EXPECT_EQ(decode(in), peer);
}

}  // namespace
