// The small text helpers every layer shares: ASCII case, hexadecimal digits,
// one-line escaping and UTF-16 to UTF-8.
#include "platform/ascii.h"
#include "platform/escape.h"
#include "platform/utf.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(TextHelpers, AsciiCaseChangesTheLatinLettersOnly) {
  // The neighbours of both letter ranges, a negative char and non-ASCII
  // letters (Latin-1 'À', fullwidth 'Ａ', Hangul) stay as they are.
  for (char c : {'@', '[', '`', '{', '0', ' ', '\xC1', '\xE1', '\x80'}) {
    EXPECT_EQ(platform::ascii::lower(c), c) << int(c);
    EXPECT_EQ(platform::ascii::upper(c), c) << int(c);
  }
  for (char16_t c : {u'\u00C0', u'\u00E0', u'\uFF21', u'\uFF41', u'\uAC00', u'\u0130'}) {
    EXPECT_EQ(platform::ascii::lower(c), c) << int(c);
    EXPECT_EQ(platform::ascii::upper(c), c) << int(c);
  }
  EXPECT_EQ(platform::ascii::lower('A'), 'a');
  EXPECT_EQ(platform::ascii::lower('Z'), 'z');
  EXPECT_EQ(platform::ascii::upper('a'), 'A');
  EXPECT_EQ(platform::ascii::upper(u'z'), u'Z');
  static_assert(platform::ascii::lower(u'Q') == u'q');
}

TEST(TextHelpers, HexadecimalDigits) {
  struct Case {
    char16_t c;
    int any, lowerOnly;
  } cases[] = {
      {u'0', 0, 0},   {u'9', 9, 9},   {u'a', 10, 10}, {u'f', 15, 15}, {u'A', 10, -1},
      {u'F', 15, -1}, {u'g', -1, -1}, {u'G', -1, -1}, {u'/', -1, -1}, {u':', -1, -1},
      {u'@', -1, -1}, {u'`', -1, -1}, {u'\uFF10', -1, -1}, {u'\u0130', -1, -1},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(platform::ascii::hexValue(k.c), k.any) << int(k.c);
    EXPECT_EQ(platform::ascii::lowerHexValue(k.c), k.lowerOnly) << int(k.c);
    if (k.c < 0x80) {
      EXPECT_EQ(platform::ascii::hexValue((char)k.c), k.any) << int(k.c);
    }
  }
  // A byte above 0x7F read through a signed char is no digit.
  EXPECT_EQ(platform::ascii::hexValue('\xB0'), -1);
  EXPECT_EQ(platform::ascii::hexValue('\xE6'), -1);
}

TEST(TextHelpers, LineEscapingRoundTrips) {
  const std::string values[] = {"", "plain", "a\\b", "two\nlines\r\n", "\\n is not a line feed", "end\\",
                                std::string("nul\0inside", 10)};
  for (const std::string& v : values) {
    std::string e = platform::escapeLine(v);
    EXPECT_EQ(e.find('\n'), std::string::npos) << v;
    EXPECT_EQ(e.find('\r'), std::string::npos) << v;
    EXPECT_EQ(platform::unescapeLine(e), v) << e;
  }
  EXPECT_EQ(platform::escapeLine("a\\b\nc\rd"), "a\\\\b\\nc\\rd");
  // A backslash before another byte stands for that byte; one at the end is kept.
  EXPECT_EQ(platform::unescapeLine("\\q\\\\x\\"), "q\\x\\");
}

TEST(TextHelpers, Utf16ToUtf8MarksOnlyLoneSurrogates) {
  struct Case {
    std::u16string in;
    std::string out;
    bool ok;
  } cases[] = {
      {u"", "", true},
      {u"A\u00E9\uAC00", "A\xC3\xA9\xEA\xB0\x80", true},
      {u"\U0001F600", "\xF0\x9F\x98\x80", true},
      {u"\uFFFD", "\xEF\xBF\xBD", true},  // a replacement character the text holds
      {std::u16string(1, char16_t(0xD83D)) + u"x", "\xEF\xBF\xBDx", false},
      {u"x" + std::u16string(1, char16_t(0xDE00)), "x\xEF\xBF\xBD", false},
      {std::u16string{char16_t(0xDE00), char16_t(0xD83D)}, "\xEF\xBF\xBD\xEF\xBF\xBD", false},
  };
  for (const Case& k : cases) {
    bool ok = !k.ok;
    EXPECT_EQ(platform::utf16ToUtf8(k.in, &ok), k.out);
    EXPECT_EQ(ok, k.ok) << k.out;
  }
}

}  // namespace
