// Utf8Str: the mark rules, conversions into UTF-8, the operations it shares
// with AnsiStr, and the character count and substrings by the lead-byte rule.
#include "vessa/core/ansistr.h"
#include "vessa/core/array.h"
#include "vessa/core/error.h"
#include "vessa/core/strrec.h"
#include "vessa/core/unistr.h"
#include "vessa/core/utf8str.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

namespace {

const bool g_env = [] {
  setenv("VESSA_ACP", "1252", 1);
  return true;
}();

std::string str(UTF8STR_* h) { return std::string(Utf8Str_CStr(&h), (size_t)Utf8Str_Length(&h)); }

struct U8 {
  UTF8STR_* h = nullptr;
  U8() = default;
  explicit U8(const char* s, int32_t n = -1) { Utf8Str_InitUtf8(&h, s, n); }
  ~U8() { Utf8Str_Release(&h); }
  U8(const U8&) = delete;
  std::string s() const { return str(h); }
};

TEST(Utf8StrCreate, MarkRules) {
  struct {
    const char* text;
    int32_t length;
    std::string want;
  } cases[] = {
      {"\xEF\xBB\xBF" "A", -1, "A"},
      {"\xEF\xBB\xBF" "A", 4, "A"},
      {"\xEF\xBB\xBF", 3, ""},
      {"\xEF\xBB", 2, "\xEF\xBB"},  // too short to be a mark
      {"A\xEF\xBB\xBF", -1, "A\xEF\xBB\xBF"},
  };
  for (auto& c : cases) {
    U8 u(c.text, c.length);
    EXPECT_EQ(u.s(), c.want);
    EXPECT_EQ(Utf8Str_Capacity(&u.h), (int32_t)c.want.size() + 1);
    EXPECT_EQ(Utf8Str_CodePage(&u.h), 65001);
  }
  U8 app("x");
  Utf8Str_AppendText(&app.h, "\xEF\xBB\xBF", -1);  // raw appends keep it
  EXPECT_EQ(app.s(), "x\xEF\xBB\xBF");
  U8 copy;
  U8 marked;
  Utf8Str_AppendText(&marked.h, "\xEF\xBB\xBFq", -1);
  Utf8Str_AssignCopy(&copy.h, &marked.h);  // a deep copy goes through the creator
  EXPECT_EQ(copy.s(), "q");
  U8 none;
  Utf8Str_InitUtf8(&none.h, nullptr, 0);
  EXPECT_EQ(none.h, nullptr);
}

TEST(Utf8StrCreate, Conversions) {
  U8 w;
  Utf8Str_InitWide(&w.h, u"\uFEFF\u00E9\u20AC", -1);
  EXPECT_EQ(w.s(), "\xC3\xA9\xE2\x82\xAC");
  EXPECT_EQ(Utf8Str_Capacity(&w.h), 7);  // n + 2
  U8 lone;
  const char16_t surrogate[] = {u'a', 0xD800, u'b', 0};
  Utf8Str_InitWide(&lone.h, surrogate, -1);
  EXPECT_EQ(lone.s(), "a\xEF\xBF\xBD" "b");
  U8 empty;
  Utf8Str_InitWide(&empty.h, u"x", 0);
  ASSERT_NE(empty.h, nullptr);
  EXPECT_EQ(Utf8Str_Capacity(&empty.h), 2);

  U8 mb;
  Utf8Str_InitMb(&mb.h, "caf\xE9", -1, 1252);
  EXPECT_EQ(mb.s(), "caf\xC3\xA9");
  EXPECT_EQ(Utf8Str_Capacity(&mb.h), 7);
  ANSISTR_* a;
  AnsiStr_InitMb(&a, "\xB0\xA1", -1, 949);
  U8 fromAnsi;
  Utf8Str_InitAnsiStr(&fromAnsi.h, &a);
  EXPECT_EQ(fromAnsi.s(), "\xEA\xB0\x80");
  Utf8Str_AppendAnsiStr(&fromAnsi.h, &a);
  EXPECT_EQ(fromAnsi.s(), "\xEA\xB0\x80\xEA\xB0\x80");
  AnsiStr_Release(&a);

  UNISTR_* u;
  UniStr_InitWide(&u, u"\u00E9", -1);
  U8 fromUni;
  Utf8Str_InitUniStr(&fromUni.h, &u);
  EXPECT_EQ(fromUni.s(), "\xC3\xA9");
  Utf8Str_InsertUniStr(&fromUni.h, 0, &u);
  Utf8Str_InsertWide(&fromUni.h, 2, u"-", -1);
  Utf8Str_InsertMb(&fromUni.h, 0, "\xE9", 1, 1252);
  EXPECT_EQ(fromUni.s(), "\xC3\xA9\xC3\xA9-\xC3\xA9");
  UniStr_Release(&u);

  U8 num;
  Utf8Str_InitDouble(&num.h, 2.5);
  EXPECT_EQ(num.s(), "2.5");
  EXPECT_EQ(Utf8Str_CodePage(&num.h), 65001);
  Utf8Str_AssignInt32(&num.h, -3);
  EXPECT_EQ(num.s(), "-3");
}

TEST(Utf8StrShared, BodiesSharedWithAnsiStr) {
  U8 a("Hello"), b("hello"), world("lo");
  EXPECT_LT(Utf8Str_Compare(&a.h, &b.h), 0);
  EXPECT_EQ(Utf8Str_CompareNoCase(&a.h, &b.h), 0);
  EXPECT_EQ(Utf8Str_CompareText(&a.h, "Hello", -1), 0);
  EXPECT_EQ(Utf8Str_CompareTextNoCase(&a.h, "HELLO", 5), 0);
  EXPECT_FALSE(Utf8Str_Equals(&a.h, &b.h));
  EXPECT_TRUE(Utf8Str_EqualsNoCase(&a.h, &b.h));
  EXPECT_TRUE(Utf8Str_EqualsText(&a.h, "Hello", -1));
  EXPECT_TRUE(Utf8Str_EqualsTextNoCase(&a.h, "hELLO", -1));
  EXPECT_EQ(Utf8Str_FindChar(&a.h, 'l'), 2);
  EXPECT_EQ(Utf8Str_FindCharNoCase(&a.h, 'h'), 0);
  EXPECT_EQ(Utf8Str_FindCharReverse(&a.h, 'l'), 3);
  EXPECT_EQ(Utf8Str_FindCharReverseNoCase(&a.h, 'L'), 3);
  EXPECT_EQ(Utf8Str_Find(&a.h, &world.h), 3);
  EXPECT_EQ(Utf8Str_FindNoCase(&a.h, &world.h), 3);
  EXPECT_EQ(Utf8Str_FindReverse(&a.h, &world.h), 3);
  EXPECT_EQ(Utf8Str_FindReverseNoCase(&a.h, &world.h), 3);
  EXPECT_EQ(Utf8Str_FindText(&a.h, "ll", -1), 2);
  EXPECT_EQ(Utf8Str_FindTextNoCase(&a.h, "LL", -1), 2);
  EXPECT_EQ(Utf8Str_FindTextReverse(&a.h, "l", -1), 3);
  EXPECT_EQ(Utf8Str_FindTextReverseNoCase(&a.h, "L", -1), 3);
  EXPECT_EQ(Utf8Str_CharSize(&a.h), 1);
  EXPECT_EQ(Utf8Str_GetChar(&a.h, 4), 'o');
  Utf8Str_SetChar(&a.h, 0, 'J');
  EXPECT_STREQ(Utf8Str_CStr(&a.h), "Jello");

  U8 n("  -42 ");
  EXPECT_EQ(Utf8Str_ToInt32(&n.h), -42);
  EXPECT_EQ(Utf8Str_ToInt64(&n.h), -42);
  EXPECT_DOUBLE_EQ(Utf8Str_ToDouble(&n.h), -42.0);
  EXPECT_EQ(Err_GetCode(), 0);
}

TEST(Utf8StrCase, OnlyAsciiLetters) {
  U8 u("\xC3\xA9" "a\xE2\x82\xAC" "z");
  Utf8Str_ToUpper(&u.h);
  EXPECT_EQ(u.s(), "\xC3\xA9" "A\xE2\x82\xAC" "Z");
  Utf8Str_ToLower(&u.h);
  EXPECT_EQ(u.s(), "\xC3\xA9" "a\xE2\x82\xAC" "z");
  U8 t(" \tx\r\n");
  Utf8Str_Trim(&t.h, nullptr);
  EXPECT_EQ(t.s(), "x");
}

TEST(Utf8StrChars, CharCount) {
  struct {
    const char* bytes;
    int32_t length;
    int32_t count;
  } cases[] = {
      {"A\xC3\xA9\xE2\x82\xAC", 6, 3},
      {"A\xC3", 2, 1},  // a character cut at the end is not counted
      {"\xEF\xBB\xBF" "ab", 5, 2},
      {"\x80\x80", 2, 1},  // any other byte leads two
      {"ab\0cd", 5, 2},    // a NUL ends the text
      {"abcdefghijklmnopqrstuvwxyz0123456789\xC3\xA9", 38, 37},
      {"\xF0\x9F\x98\x80\xFC\x80\x80\x80\x80\x80", 10, 2},
  };
  for (auto& c : cases) {
    U8 u;
    Utf8Str_AppendText(&u.h, c.bytes, c.length);
    EXPECT_EQ(Utf8Str_CharCount(&u.h), c.count) << c.bytes;
  }
  U8 null;
  EXPECT_EQ(Utf8Str_CharCount(&null.h), 0);
}

TEST(Utf8StrChars, Substrings) {
  struct {
    const char* source;
    bool chars;
    int32_t start, count;
    std::string want;
  } cases[] = {
      {"A\xC3\xA9" "B", false, 1, 2, "\xC3\xA9"},
      {"A\xC3\xA9" "B", false, 2, 2, "B"},  // a start inside a character moves on
      {"A\xC3\xA9" "B", false, 0, 2, "A"},  // a character that passes the budget stays out
      {"A\xC3\xA9" "B", false, 0, INT32_MAX, "A\xC3\xA9" "B"},
      {"A\xC3\xA9" "B", false, INT32_MAX, INT32_MAX, ""},
      {"A\xC3\xA9" "B", false, 1, INT32_MAX, "\xC3\xA9" "B"},  // start + count passes 32 bits
      {"A\xC3\xA9" "B", true, 3, INT32_MAX, ""},
      {"A\xC3\xA9" "B", false, -1, 2, "A"},
      {"A\xC3\xA9" "B", false, 1, 0, ""},
      {"A\xC3\xA9" "B", true, 1, 1, "\xC3\xA9"},
      {"A\xC3\xA9" "B", true, 1, 5, "\xC3\xA9" "B"},
      {"A\xC3\xA9" "B", true, 1, INT32_MAX, "\xC3\xA9" "B"},
      {"A\xC3\xA9" "B", true, 4, 1, ""},
      {"\xEF\xBB\xBF" "xy", false, 1, 1, "y"},  // counted from after the mark
      {"\xEF\xBB\xBF" "xy", true, 0, 1, "x"},
      {"ab\xE2\x82", false, 0, 9, "ab"},  // a cut character at the end is left out
  };
  for (auto& c : cases) {
    U8 src, dst("old");
    Utf8Str_AppendText(&src.h, c.source, -1);
    if (c.chars) Utf8Str_SubstringChars(&src.h, &dst.h, c.start, c.count);
    else Utf8Str_Substring(&src.h, &dst.h, c.start, c.count);
    EXPECT_EQ(dst.s(), c.want) << c.source << " " << c.start << "," << c.count;
    EXPECT_NE(dst.h, nullptr);
  }
  U8 self("A\xC3\xA9" "B");
  Utf8Str_Substring(&self.h, &self.h, 1, 3);
  EXPECT_EQ(self.s(), "\xC3\xA9" "B");
  U8 null, out;
  Utf8Str_SubstringChars(&null.h, &out.h, 0, 1);
  ASSERT_NE(out.h, nullptr);
  EXPECT_EQ(Utf8Str_CodePage(&out.h), 65001);
}

void* newSlot() { return new (std::nothrow) UTF8STR_*(nullptr); }
void freeSlot(void* e) {
  UTF8STR_** slot = static_cast<UTF8STR_**>(e);
  Utf8Str_Release(slot);
  delete slot;
}

TEST(Utf8StrSplitReplace, PartsAreUtf8Records) {
  ARRAY_ a;
  Array_Init(&a, newSlot, freeSlot);
  EXPECT_EQ(Utf8Str_SplitText("\xEF\xBB\xBFk = v ,\xEF\xBB\xBFw ", -1, ",", nullptr, &a, 1), 2);
  ASSERT_EQ(a.count, 2);
  UTF8STR_** first = static_cast<UTF8STR_**>(a.items[0]);
  UTF8STR_** second = static_cast<UTF8STR_**>(a.items[1]);
  EXPECT_EQ(str(*first), "k = v");
  EXPECT_EQ(str(*second), "w");  // each part drops its own leading mark
  EXPECT_EQ(Utf8Str_CodePage(first), 65001);
  U8 h("a b");
  EXPECT_EQ(Utf8Str_Split(&h.h, " ", nullptr, &a, 0), 2);
  EXPECT_EQ(a.count, 4);
  Array_Destroy(&a);

  U8 r("x-y-z");
  EXPECT_EQ(Utf8Str_ReplaceText(&r.h, "-", "\xE2\x80\x94", 1), 2);
  EXPECT_EQ(r.s(), "x\xE2\x80\x94y\xE2\x80\x94z");
  EXPECT_EQ(Utf8Str_CodePage(&r.h), 65001);
  U8 p("Y"), q("");
  EXPECT_EQ(Utf8Str_Replace(&r.h, &p.h, &q.h, 2), 1);
  EXPECT_EQ(r.s(), "x\xE2\x80\x94\xE2\x80\x94z");
}

TEST(Utf8StrEdit, SelfUseAndFormat) {
  U8 a("ab");
  Utf8Str_AppendUtf8Str(&a.h, &a.h);
  EXPECT_EQ(a.s(), "abab");
  Utf8Str_InsertUtf8Str(&a.h, 1, &a.h);
  EXPECT_EQ(a.s(), "aababbab");
  Utf8Str_InsertText(&a.h, 0, Utf8Str_CStr(&a.h) + 6, -1);
  EXPECT_EQ(a.s(), "abaababbab");
  Utf8Str_Delete(&a.h, 1, INT32_MAX);
  EXPECT_EQ(a.s(), "a");
  Utf8Str_AppendChar(&a.h, '!');
  Utf8Str_AppendWide(&a.h, u"\u00E9", -1);
  Utf8Str_AppendMb(&a.h, "\xE9", 1, 1252);
  EXPECT_EQ(a.s(), "a!\xC3\xA9\xC3\xA9");

  U8 f;
  auto format = [](UTF8STR_** h, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    Utf8Str_Format(h, fmt, args);
    va_end(args);
  };
  format(&f.h, "%s=%d", "n", 3);
  EXPECT_EQ(f.s(), "n=3");
  EXPECT_EQ(Utf8Str_CodePage(&f.h), 65001);
  auto scan = [](UTF8STR_** h, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    int32_t n = Utf8Str_Scan(h, fmt, args);
    va_end(args);
    return n;
  };
  int32_t v = 0;
  EXPECT_EQ(scan(&f.h, "n=%d", &v), 1);
  EXPECT_EQ(v, 3);
}

}  // namespace
