#include "vessa/core/convert.h"

#include "platform/heap.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// The system ANSI code page is 1252 for every test here unless one says otherwise.
class AcpEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    setenv("VESSA_ACP", "1252", 1);
    setenv("LC_ALL", "C", 1);
  }
};
const auto* g_env = ::testing::AddGlobalTestEnvironment(new AcpEnvironment);

class AcpPin {
 public:
  explicit AcpPin(const char* cp) { setenv("VESSA_ACP", cp, 1); }
  ~AcpPin() { setenv("VESSA_ACP", "1252", 1); }
};

using U16 = std::u16string;

// One conversion under test: called with an explicit or a negative length.
template <typename Out>
struct Conv {
  const char* label;
  std::function<int32_t(bool negative, Out* buffer, int32_t capacity)> call;
  std::basic_string<Out> expected;
  // Through UTF-16: the target text and its NUL must fit the whole capacity,
  // and a failure is -1 whatever the length.
  bool viaWide;
};

// The capacity, measuring and failure rules of one conversion, at every
// capacity around the size it needs, with guard units after the buffer.
template <typename Out>
void checkRules(const Conv<Out>& c) {
  const int32_t n = (int32_t)c.expected.size();
  for (bool negative : {false, true}) {
    SCOPED_TRACE(std::string(c.label) + (negative ? " / length -1" : " / explicit length"));
    EXPECT_EQ(c.call(negative, nullptr, 0), n) << "measure, null buffer";
    EXPECT_EQ(c.call(negative, nullptr, 50), n) << "measure, null buffer with a capacity";
    Out dummy[2] = {(Out)'#', (Out)'#'};
    EXPECT_EQ(c.call(negative, dummy, 0), n) << "measure, capacity 0";
    EXPECT_EQ(c.call(negative, dummy, -5), n) << "measure, negative capacity";
    EXPECT_EQ(dummy[0], (Out)'#') << "measuring wrote";

    // The smallest capacity that succeeds: text + NUL, and for the direct
    // conversions with a negative length one more (the system converts the
    // NUL into the capacity - 1 it is given).
    const int32_t fits = n + 1 + (negative && !c.viaWide ? 1 : 0);
    const int32_t failure = (negative || c.viaWide) ? -1 : 0;
    for (int32_t cap = 1; cap <= fits + 2; ++cap) {
      std::vector<Out> buf(cap + 8, (Out)'#');
      int32_t r = c.call(negative, buf.data(), cap);
      if (cap >= fits) {
        EXPECT_EQ(r, n) << "capacity " << cap;
        EXPECT_EQ(std::basic_string<Out>(buf.data(), n), c.expected) << "capacity " << cap;
        EXPECT_EQ(buf[n], 0) << "capacity " << cap;
      } else {
        EXPECT_EQ(r, failure) << "capacity " << cap;
        EXPECT_EQ(buf[0], 0) << "empty text expected, capacity " << cap;
      }
      for (size_t i = cap; i < buf.size(); ++i) ASSERT_EQ(buf[i], (Out)'#') << "wrote past capacity " << cap;
    }
  }
}

int32_t len(const std::string& s, bool negative) { return negative ? -1 : (int32_t)s.size(); }
int32_t len(const U16& s, bool negative) { return negative ? -1 : (int32_t)s.size(); }

std::string repeat(const std::string& s, int n) {
  std::string r;
  for (int i = 0; i < n; ++i) r += s;
  return r;
}
U16 repeat(const U16& s, int n) {
  U16 r;
  for (int i = 0; i < n; ++i) r += s;
  return r;
}

Conv<char16_t> mbToWide(const char* label, uint32_t cp, std::string in, U16 out) {
  return {label, [cp, in](bool neg, char16_t* b, int32_t c) { return CText_MbToWide(cp, in.c_str(), len(in, neg), b, c); },
          out, false};
}
Conv<char16_t> utf8ToWide(const char* label, std::string in, U16 out) {
  return {label, [in](bool neg, char16_t* b, int32_t c) { return CText_Utf8ToWide(in.c_str(), len(in, neg), b, c); },
          out, false};
}
Conv<char> wideToMb(const char* label, U16 in, uint32_t cp, std::string out) {
  return {label, [cp, in](bool neg, char* b, int32_t c) { return WText_ToMb(in.c_str(), len(in, neg), cp, b, c); },
          out, false};
}
Conv<char> wideToUtf8(const char* label, U16 in, std::string out) {
  return {label, [in](bool neg, char* b, int32_t c) { return WText_ToUtf8(in.c_str(), len(in, neg), b, c); }, out,
          false};
}
Conv<char> mbToUtf8(const char* label, uint32_t cp, std::string in, std::string out) {
  return {label, [cp, in](bool neg, char* b, int32_t c) { return CText_MbToUtf8(cp, in.c_str(), len(in, neg), b, c); },
          out, true};
}
Conv<char> utf8ToMb(const char* label, std::string in, uint32_t cp, std::string out) {
  return {label, [cp, in](bool neg, char* b, int32_t c) { return CText_Utf8ToMb(in.c_str(), len(in, neg), cp, b, c); },
          out, true};
}

}  // namespace

TEST(Convert, ToUtf16FollowsTheCapacityRules) {
  const Conv<char16_t> cases[] = {
      mbToWide("acp ascii", 0, "abc", u"abc"),
      mbToWide("1252 latin", 1252, "caf\xE9", u"caf\u00E9"),
      mbToWide("1252 holes", 1252, "\x81\x8D\x8F\x90\x9D", u"\u0081\u008D\u008F\u0090\u009D"),
      mbToWide("949", 949, "\xC7\xD1\xB1\xB9 ok", u"\uD55C\uAD6D ok"),
      mbToWide("65001 keeps the mark", 65001, "\xEF\xBB\xBF" "A", u"\uFEFF" "A"),
      mbToWide("bad utf-8", 65001, "a\xC3", u"a\uFFFD"),
      utf8ToWide("ascii", "Hello", u"Hello"),
      utf8ToWide("mark dropped", "\xEF\xBB\xBF" "A", u"A"),
      utf8ToWide("pair", "x\xF0\x9F\x98\x80", u"x\U0001F600"),
      utf8ToWide("bad", "\xE2\x82" "A", u"\uFFFD" "A"),
      utf8ToWide("long", repeat("\xED\x95\x9C" "a", 60), repeat(U16(u"\uD55C" "a"), 60)),
  };
  for (const auto& c : cases) checkRules(c);
}

TEST(Convert, FromUtf16FollowsTheCapacityRules) {
  const Conv<char> cases[] = {
      wideToMb("acp", u"abc", 0, "abc"),
      wideToMb("1252 with mark", u"\uFEFF" "caf\u00E9", 1252, "caf\xE9"),
      wideToMb("1252 unmappable", u"a\u4E00", 1252, "a?"),
      wideToMb("949", u"\uD55C\uAD6D", 949, "\xC7\xD1\xB1\xB9"),
      wideToMb("lone surrogate", u"a\xD800", 1252, "a?"),
      wideToUtf8("mark dropped", u"\uFEFF" "A", "A"),
      wideToUtf8("euro and pair", u"\u20AC\U0001F600", "\xE2\x82\xAC\xF0\x9F\x98\x80"),
      wideToUtf8("lone surrogate", u"\xDC00", "\xEF\xBF\xBD"),
      wideToUtf8("long", repeat(U16(u"\u00E9z"), 70), repeat(std::string("\xC3\xA9z"), 70)),
  };
  for (const auto& c : cases) checkRules(c);
}

TEST(Convert, ThroughUtf16FollowsTheCapacityRules) {
  const Conv<char> cases[] = {
      mbToUtf8("1252 cafe", 1252, "caf\xE9", "caf\xC3\xA9"),
      mbToUtf8("acp", 0, "\xE9", "\xC3\xA9"),
      mbToUtf8("65001 keeps the mark", 65001, "\xEF\xBB\xBF" "A", "\xEF\xBB\xBF" "A"),
      mbToUtf8("949", 949, "\xC7\xD1 x", "\xED\x95\x9C x"),
      // 126 and 127 units: the last on the stack and the first on the heap.
      mbToUtf8("126 units", 1252, std::string(126, '\xE9'), repeat(std::string("\xC3\xA9"), 126)),
      mbToUtf8("127 units", 1252, std::string(127, '\xE9'), repeat(std::string("\xC3\xA9"), 127)),
      utf8ToMb("mark dropped", "\xEF\xBB\xBF" "caf\xC3\xA9", 1252, "caf\xE9"),
      utf8ToMb("euro", "\xE2\x82\xAC", 1252, "\x80"),
      utf8ToMb("unmappable", "\xE4\xB8\x80", 1252, "?"),
      utf8ToMb("949", "\xED\x95\x9C", 949, "\xC7\xD1"),
      utf8ToMb("long", repeat("\xED\x95\x9C", 200), 949, repeat("\xC7\xD1", 200)),
  };
  for (const auto& c : cases) checkRules(c);
}

TEST(Convert, NulRoomMarksAndCafe) {
  char16_t w[8];
  char m[8];
  EXPECT_EQ(CText_MbToWide(0, "abc", 3, w, 4), 3);
  EXPECT_EQ(U16(w), u"abc");
  EXPECT_EQ(CText_MbToWide(0, "abc", -1, w, 4), -1);
  EXPECT_EQ(w[0], 0);
  EXPECT_EQ(CText_MbToWide(0, "abc", 3, nullptr, 0), 3);
  EXPECT_EQ(CText_MbToWide(0, "abc", -1, nullptr, 0), 3);
  EXPECT_EQ(WText_ToUtf8(u"\uFEFF" "A", -1, m, 8), 1);
  EXPECT_STREQ(m, "A");
  EXPECT_EQ(CText_Utf8ToWide("\xEF\xBB\xBF" "A", -1, w, 8), 1);
  EXPECT_EQ(U16(w), u"A");
  EXPECT_EQ(CText_MbToUtf8(1252, "caf\xE9", -1, m, 6), 5);
  EXPECT_STREQ(m, "caf\xC3\xA9");
  EXPECT_EQ(CText_MbToUtf8(1252, "caf\xE9", -1, m, 5), -1);
  EXPECT_STREQ(m, "");
}

TEST(Convert, EmptyNullAndMarkOnlyInputGiveTheEmptyText) {
  struct Case {
    const char* label;
    std::function<int32_t(char* buffer, int32_t capacity)> call;
  } cases[] = {
      {"mb->utf8 null", [](char* b, int32_t c) { return CText_MbToUtf8(1252, nullptr, -1, b, c); }},
      {"mb->utf8 length 0", [](char* b, int32_t c) { return CText_MbToUtf8(1252, "abc", 0, b, c); }},
      {"mb->utf8 empty", [](char* b, int32_t c) { return CText_MbToUtf8(1252, "", -1, b, c); }},
      {"utf8->mb null", [](char* b, int32_t c) { return CText_Utf8ToMb(nullptr, 3, 1252, b, c); }},
      {"utf8->mb mark only", [](char* b, int32_t c) { return CText_Utf8ToMb("\xEF\xBB\xBF", 3, 1252, b, c); }},
      {"utf8->mb mark only, -1", [](char* b, int32_t c) { return CText_Utf8ToMb("\xEF\xBB\xBF", -1, 1252, b, c); }},
      {"wide->mb null", [](char* b, int32_t c) { return WText_ToMb(nullptr, -1, 1252, b, c); }},
      {"wide->mb length 0", [](char* b, int32_t c) { return WText_ToMb(u"a", 0, 1252, b, c); }},
      {"wide->mb mark only", [](char* b, int32_t c) { return WText_ToMb(u"\uFEFF", 1, 1252, b, c); }},
      {"wide->utf8 mark only, -1", [](char* b, int32_t c) { return WText_ToUtf8(u"\uFEFF", -1, b, c); }},
      {"wide->utf8 empty", [](char* b, int32_t c) { return WText_ToUtf8(u"", -1, b, c); }},
  };
  for (const auto& c : cases) {
    char buf[4] = {'#', '#', '#', '#'};
    EXPECT_EQ(c.call(buf, 4), 0) << c.label;
    EXPECT_EQ(buf[0], 0) << c.label;
    EXPECT_EQ(buf[2], '#') << c.label;
    EXPECT_EQ(c.call(nullptr, 0), 0) << c.label;
  }
  char16_t w[2] = {u'#', u'#'};
  EXPECT_EQ(CText_MbToWide(1252, nullptr, -1, w, 2), 0);
  EXPECT_EQ(w[0], 0);
  w[0] = u'#';
  EXPECT_EQ(CText_Utf8ToWide("\xEF\xBB\xBF", 3, w, 2), 0);
  EXPECT_EQ(w[0], 0);
  w[0] = u'#';
  EXPECT_EQ(CText_Utf8ToWide("\xEF\xBB\xBF", -1, w, 2), 0);
  EXPECT_EQ(w[0], 0);
  EXPECT_EQ(CText_MbToWide(1252, "abc", 0, nullptr, 0), 0);
}

// A capacity of 1 leaves no room for text; the system call must not be asked
// with a room of 0, which it reads as "measure".
TEST(Convert, CapacityOneHoldsOnlyTheNul) {
  char16_t w[2] = {u'#', u'#'};
  EXPECT_EQ(CText_MbToWide(1252, "abc", 3, w, 1), 0);
  EXPECT_EQ(w[0], 0);
  EXPECT_EQ(w[1], u'#');
  char m[2] = {'#', '#'};
  EXPECT_EQ(WText_ToUtf8(u"abc", -1, m, 1), -1);
  EXPECT_EQ(m[0], 0);
  EXPECT_EQ(m[1], '#');
  m[0] = '#';
  EXPECT_EQ(CText_MbToUtf8(1252, "a", 1, m, 1), -1);
  EXPECT_EQ(m[0], 0);
  EXPECT_EQ(m[1], '#');
}

TEST(Convert, CodePagesTheSystemCannotConvert) {
  for (uint32_t cp : {12345u, 1200u, 1201u, 12000u, 12001u}) {
    SCOPED_TRACE(cp);
    char16_t w[8] = {u'#'};
    char m[8] = {'#'};
    EXPECT_EQ(CText_MbToWide(cp, "abc", 3, w, 8), 0);
    EXPECT_EQ(w[0], 0);
    EXPECT_EQ(CText_MbToWide(cp, "abc", -1, w, 8), -1);
    EXPECT_EQ(CText_MbToWide(cp, "abc", 3, nullptr, 0), 0);
    EXPECT_EQ(CText_MbToWide(cp, "abc", -1, nullptr, 0), -1);
    m[0] = '#';
    EXPECT_EQ(WText_ToMb(u"abc", 3, cp, m, 8), 0);
    EXPECT_EQ(m[0], 0);
    EXPECT_EQ(WText_ToMb(u"abc", -1, cp, m, 8), -1);
    // Through UTF-16 an unreadable source is a failure, measured or not.
    m[0] = '#';
    EXPECT_EQ(CText_MbToUtf8(cp, "abc", 3, m, 8), -1);
    EXPECT_EQ(m[0], 0);
    EXPECT_EQ(CText_MbToUtf8(cp, "abc", -1, nullptr, 0), -1);
    m[0] = '#';
    EXPECT_EQ(CText_Utf8ToMb("abc", 3, cp, m, 8), -1);
    EXPECT_EQ(m[0], 0);
    EXPECT_EQ(CText_Utf8ToMb("abc", -1, cp, nullptr, 0), -1);
  }
}

TEST(Convert, AnsiCodePageIsReadAtEachCall) {
  char16_t w[8];
  char m[8];
  {
    AcpPin pin("949");
    EXPECT_EQ(CText_MbToWide(0, "\xC7\xD1", -1, w, 8), 1);
    EXPECT_EQ(w[0], u'\uD55C');
    EXPECT_EQ(CText_Utf8ToMb("\xED\x95\x9C", -1, 0, m, 8), 2);
    EXPECT_STREQ(m, "\xC7\xD1");
  }
  EXPECT_EQ(CText_MbToWide(0, "\xC7\xD1", -1, w, 8), 2);
  EXPECT_EQ(U16(w), u"\u00C7\u00D1");
  {
    AcpPin pin("65001");
    EXPECT_EQ(CText_MbToUtf8(0, "\xED\x95\x9C", -1, m, 8), 3);
    EXPECT_EQ(WText_ToMb(u"\uD55C", -1, 0, m, 8), 3);
  }
}

TEST(Convert, TemporaryThatCannotBeAllocatedGivesZero) {
  std::string in(200, '\xE9');
  std::string out(500, '#');
  // The allocator retries a failed allocation; let every try fail.
  Platform_HeapFailNext(200);
  int32_t r = CText_MbToUtf8(1252, in.c_str(), -1, out.data(), (int32_t)out.size());
  Platform_HeapFailNext(0);
  EXPECT_EQ(r, 0);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(CText_MbToUtf8(1252, in.c_str(), -1, out.data(), (int32_t)out.size()), 400);
}

TEST(Utf8Text, CharCountByLeadBytes) {
  struct Case {
    const char* label;
    std::string text;
    int32_t length;  // -2: the string's size
    int32_t count;
  } cases[] = {
      {"a e-acute euro", "a\xC3\xA9\xE2\x82\xAC", -1, 3},
      {"cut two-byte", "\xC3", 1, 0},
      {"continuations read as leads", "\x80\x80", 2, 1},
      {"mark skipped", "\xEF\xBB\xBF" "ab", -1, 2},
      {"mark needs 3 bytes", "\xEF\xBB", 2, 0},
      {"NUL ends", std::string("ab\0cd", 5), -2, 2},
      {"followers unread", std::string("\xC3\0", 2), -2, 1},
      {"five-byte lead", "\xF8\x80\x80\x80\x80", -1, 1},
      {"six-byte lead cut", "\xFC\x80\x80\x80\x80", -1, 0},
      {"explicit length shorter", "abcdef", 3, 3},
      {"empty", "", -1, 0},
  };
  for (const Case& c : cases) {
    int32_t n = c.length == -2 ? (int32_t)c.text.size() : c.length;
    EXPECT_EQ(CText_Utf8CharCount(c.text.data(), n), c.count) << c.label;
  }
  EXPECT_EQ(CText_Utf8CharCount(nullptr, 5), 0);
}

TEST(Utf8Text, MidByCharactersAndByBytes) {
  const std::string t = "a\xC3\xA9\xE2\x82\xAC" "b";  // a, U+00E9, U+20AC, b
  struct Case {
    const char* label;
    bool bytes;
    int32_t from, count;
    std::string slice;
  } cases[] = {
      {"chars 1..2", false, 1, 2, "\xC3\xA9\xE2\x82\xAC"},
      {"chars all", false, 0, 100, t},
      {"chars past the end", false, 9, 2, ""},
      {"chars none", false, 1, 0, ""},
      {"chars negative", false, -3, -1, ""},
      {"bytes 2+4", true, 2, 4, "\xE2\x82\xAC" "b"},
      {"bytes 0+2", true, 0, 2, "a"},
      {"bytes 1+2", true, 1, 2, "\xC3\xA9"},
      {"bytes 1+1", true, 1, 1, ""},
      {"bytes past the end", true, 50, 4, ""},
      {"bytes whole", true, 0, 7, t},
  };
  for (const Case& c : cases) {
    char buf[16];
    std::memset(buf, '#', sizeof buf);
    int32_t r = c.bytes ? CText_Utf8MidBytes(t.c_str(), -1, c.from, c.count, buf, 16)
                        : CText_Utf8Mid(t.c_str(), -1, c.from, c.count, buf, 16);
    EXPECT_EQ(r, (int32_t)c.slice.size()) << c.label;
    EXPECT_EQ(std::string(buf), c.slice) << c.label;
  }
  // The copy is bounded, the result is not.
  char small[3] = {'#', '#', '#'};
  EXPECT_EQ(CText_Utf8Mid(t.c_str(), -1, 1, 2, small, 3), 5);
  EXPECT_EQ(std::string(small), "\xC3\xA9");
  EXPECT_EQ(CText_Utf8Mid(t.c_str(), -1, 1, 2, nullptr, 1), 5);
  EXPECT_EQ(CText_Utf8Mid(t.c_str(), -1, 1, 2, small, 0), 0);
  EXPECT_EQ(CText_Utf8Mid(nullptr, -1, 1, 2, small, 3), 0);
  EXPECT_EQ(CText_Utf8MidBytes(t.c_str(), -1, 0, 7, nullptr, 0), 0);
  // Mark skipped, explicit length respected, a character cut by the length left out.
  EXPECT_EQ(CText_Utf8Mid("\xEF\xBB\xBF" "xy", 5, 1, 1, small, 3), 1);
  EXPECT_STREQ(small, "y");
  EXPECT_EQ(CText_Utf8Mid(t.c_str(), 5, 0, 10, nullptr, 1), 3);
  EXPECT_EQ(CText_Utf8MidBytes(t.c_str(), 5, 0, 10, nullptr, 1), 3);
}
