// AnsiStr: which code page each record gets, conversions into 8-bit text,
// byte-level operations, and the internal formatter and inline assignments.
#include "vessa/core/ansistr.h"
#include "vessa/core/ansistr_internal.h"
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

std::string str(ANSISTR_* h) { return std::string(AnsiStr_CStr(&h), (size_t)AnsiStr_Length(&h)); }

struct Ansi {
  ANSISTR_* h = nullptr;
  Ansi() = default;
  Ansi(const char* s, uint16_t cp) { AnsiStr_InitMb(&h, s, -1, cp); }
  ~Ansi() { AnsiStr_Release(&h); }
  Ansi(const Ansi&) = delete;
  std::string s() const { return str(h); }
  uint16_t cp() const { return AnsiStr_CodePage(&h); }
};

TEST(AnsiStrCreate, CodePagesOfNewRecords) {
  Ansi mb("\xB0\xA1", 949);
  EXPECT_EQ(mb.cp(), 949);
  EXPECT_EQ(AnsiStr_Capacity(&mb.h), 3);
  UNISTR_* u;
  UniStr_InitAnsiStr(&u, &mb.h);
  EXPECT_EQ(std::u16string(UniStr_CStr(&u)), u"\uAC00");

  Ansi w;
  AnsiStr_InitWide(&w.h, u"\uFEFF\u00E9\uAC00", -1, 1252);  // unmappable: '?', never a failure
  EXPECT_EQ(w.s(), "\xE9?");
  EXPECT_EQ(w.cp(), 1252);
  EXPECT_EQ(AnsiStr_Capacity(&w.h), 4);  // converted: n + 2
  Ansi k;
  AnsiStr_InitUniStr(&k.h, &u, 949);
  EXPECT_EQ(k.s(), "\xB0\xA1");
  EXPECT_EQ(k.cp(), 949);
  UniStr_Release(&u);

  Ansi empty;
  AnsiStr_InitWide(&empty.h, u"abc", 0, 949);
  ASSERT_NE(empty.h, nullptr);
  EXPECT_EQ(AnsiStr_Capacity(&empty.h), 2);
  EXPECT_EQ(empty.cp(), 949);
  Ansi none;
  AnsiStr_InitWide(&none.h, nullptr, 3, 949);
  EXPECT_EQ(none.h, nullptr);
  AnsiStr_InitMb(&none.h, nullptr, 3, 949);
  EXPECT_EQ(none.h, nullptr);

  Ansi u8;
  AnsiStr_InitUtf8(&u8.h, "\xEF\xBB\xBF" "caf\xC3\xA9", -1, 1252);
  EXPECT_EQ(u8.s(), "caf\xE9");
  EXPECT_EQ(u8.cp(), 1252);
  UTF8STR_* s;
  Utf8Str_InitUtf8(&s, "\xEA\xB0\x80", -1);
  Ansi fromHandle;
  AnsiStr_InitUtf8Str(&fromHandle.h, &s, 949);
  EXPECT_EQ(fromHandle.s(), "\xB0\xA1");
  Utf8Str_Release(&s);

  // 8-bit text is taken as it is: no mark is dropped.
  Ansi raw("\xEF\xBB\xBFx", 65001);
  EXPECT_EQ(raw.s(), "\xEF\xBB\xBFx");

  Ansi num;
  AnsiStr_InitInt64(&num.h, -5);
  EXPECT_EQ(num.s(), "-5");
  EXPECT_EQ(num.cp(), 0);
  EXPECT_EQ(AnsiStr_Capacity(&num.h), 22);
  AnsiStr_AssignDouble(&num.h, 3);
  EXPECT_EQ(num.s(), "3.0");
  AnsiStr_AssignUInt32(&num.h, 9);
  EXPECT_EQ(AnsiStr_Capacity(&num.h), 12);
}

TEST(AnsiStrAssign, CopiesAndInlineForms) {
  Ansi src("abc", 949);
  Ansi dst("zz", 1252);
  AnsiStr_AssignCopy(&dst.h, &src.h);
  EXPECT_EQ(dst.s(), "abc");
  EXPECT_EQ(dst.cp(), 949);
  EXPECT_NE(dst.h, src.h);
  AnsiStr_AssignCopy(&dst.h, &dst.h);
  EXPECT_EQ(dst.s(), "abc");

  // The inline assignments build the new record before they let the old one go.
  Ansi self("hello world", 1252);
  AnsiStr_AssignMbInline(&self.h, AnsiStr_CStr(&self.h) + 6, -1, 949);
  EXPECT_EQ(self.s(), "world");
  EXPECT_EQ(self.cp(), 949);
  AnsiStr_AssignMb(&self.h, AnsiStr_CStr(&self.h) + 1, 3, 1252);
  EXPECT_EQ(self.s(), "orl");
  UNISTR_* u;
  UniStr_InitWide(&u, u"wide", -1);
  AnsiStr_AssignWideInline(&self.h, UniStr_CStr(&u), -1, 1252);
  EXPECT_EQ(self.s(), "wide");
  AnsiStr_AssignWide(&self.h, nullptr, -1, 1252);
  EXPECT_EQ(self.h, nullptr);
  AnsiStr_AssignUniStr(&self.h, &u, 0);
  EXPECT_EQ(self.s(), "wide");
  UniStr_Release(&u);
  AnsiStr_AssignUtf8(&self.h, "\xC3\xA9", -1, 1252);
  EXPECT_EQ(self.s(), "\xE9");
}

TEST(AnsiStrAppend, ConvertsIntoTheAnsiPageAndKeepsTheLabel) {
  Ansi a("x", 65001);
  UNISTR_* u;
  UniStr_InitWide(&u, u"\u00E9", -1);
  AnsiStr_AppendUniStr(&a.h, &u);
  EXPECT_EQ(a.s(), "x\xE9");  // the system ANSI page (1252 here), not the record's
  EXPECT_EQ(a.cp(), 65001);
  AnsiStr_AppendWide(&a.h, u"\uFEFFy", -1);
  AnsiStr_AppendUtf8(&a.h, "\xC3\xA9", -1);
  EXPECT_EQ(a.s(), "x\xE9y\xE9");
  UniStr_Release(&u);

  Ansi other("\xB0\xA1", 949);
  AnsiStr_AppendAnsiStr(&a.h, &other.h);  // bytes as they are
  EXPECT_EQ(a.s(), "x\xE9y\xE9\xB0\xA1");
  EXPECT_EQ(a.cp(), 65001);

  Ansi n;
  AnsiStr_AppendText(&n.h, "ab", -1);
  EXPECT_EQ(n.cp(), 0);
  AnsiStr_AppendChar(&n.h, 'c');
  AnsiStr_AppendAnsiStr(&n.h, &n.h);
  EXPECT_EQ(n.s(), "abcabc");
  AnsiStr_InsertAnsiStr(&n.h, 3, &n.h);
  EXPECT_EQ(n.s(), "abcabcabcabc");
  AnsiStr_InsertText(&n.h, 1, AnsiStr_CStr(&n.h) + 9, -1);
  EXPECT_EQ(n.s(), "aabcbcabcabcabc");
  AnsiStr_InsertWide(&n.h, 0, u"\u00E9", -1);
  AnsiStr_InsertUtf8(&n.h, -1, "Z!", -1);
  EXPECT_EQ(n.s(), "!\xE9" "aabcbcabcabcabc");
  AnsiStr_Delete(&n.h, 2, INT32_MAX);
  EXPECT_EQ(n.s(), "!\xE9");
}

TEST(AnsiStrBytes, CaseCompareFindTrim) {
  // Case changes touch every ASCII letter byte, also a double-byte trail byte.
  Ansi dbcs("\x81\x61z", 949);
  AnsiStr_ToUpper(&dbcs.h);
  EXPECT_EQ(dbcs.s(), "\x81\x41Z");
  AnsiStr_ToLower(&dbcs.h);
  EXPECT_EQ(dbcs.s(), "\x81\x61z");
  EXPECT_EQ(dbcs.cp(), 949);

  Ansi ab("ab", 0), abe("ab\xE9", 0), AB("AB", 0);
  EXPECT_LT(AnsiStr_Compare(&ab.h, &abe.h), 0);  // a byte above 0x7F sorts as unsigned
  EXPECT_EQ(AnsiStr_CompareNoCase(&ab.h, &AB.h), 0);
  EXPECT_EQ(AnsiStr_CompareText(&ab.h, "ab", -1), 0);
  EXPECT_TRUE(AnsiStr_EqualsNoCase(&ab.h, &AB.h));
  EXPECT_FALSE(AnsiStr_Equals(&ab.h, &AB.h));
  EXPECT_TRUE(AnsiStr_EqualsTextNoCase(&ab.h, "AB", 2));
  EXPECT_EQ(AnsiStr_FindChar(&abe.h, '\xE9'), 2);
  EXPECT_EQ(AnsiStr_FindTextNoCase(&abe.h, "B", -1), 1);
  EXPECT_EQ(AnsiStr_FindReverse(&abe.h, &ab.h), 0);

  Ansi t("  x y \r\n", 949);
  AnsiStr_Trim(&t.h, nullptr);
  EXPECT_EQ(t.s(), "x y");
  EXPECT_EQ(t.cp(), 949);
  AnsiStr_TrimLeft(&t.h, "x");
  EXPECT_EQ(t.s(), " y");
  AnsiStr_TrimRight(&t.h, "y");
  EXPECT_EQ(t.s(), " ");
}

TEST(AnsiStrReplaceSubstring, KeepTheRightCodePage) {
  Ansi r("abcabc", 949);
  EXPECT_EQ(AnsiStr_ReplaceText(&r.h, "b", "xx", 1), 2);
  EXPECT_EQ(r.s(), "axxcaxxc");
  EXPECT_EQ(r.cp(), 949);
  Ansi pat("xx", 0), rep("-", 0);
  EXPECT_EQ(AnsiStr_Replace(&r.h, &pat.h, &rep.h, 0), 1);
  EXPECT_EQ(r.s(), "a-caxxc");
  EXPECT_EQ(r.cp(), 949);

  Ansi src("abcdef", 949), dst("zz", 1252);
  AnsiStr_Substring(&src.h, &dst.h, 2, 3);
  EXPECT_EQ(dst.s(), "cde");
  EXPECT_EQ(dst.cp(), 949);
  Ansi out("zz", 1252);
  AnsiStr_Substring(&src.h, &out.h, 9, 1);  // out of range: length 0, page kept
  EXPECT_EQ(out.s(), "");
  EXPECT_EQ(out.cp(), 1252);
  AnsiStr_Substring(&src.h, &out.h, 3, INT32_MAX);
  EXPECT_EQ(out.s(), "def");
  Ansi mark("\xEF\xBB\xBFz", 0);
  AnsiStr_Substring(&mark.h, &out.h, 0, -1);  // 8-bit text keeps every byte
  EXPECT_EQ(out.s(), "\xEF\xBB\xBFz");
}

void* newSlot() { return new (std::nothrow) ANSISTR_*(nullptr); }
void freeSlot(void* e) {
  ANSISTR_** slot = static_cast<ANSISTR_**>(e);
  AnsiStr_Release(slot);
  delete slot;
}

TEST(AnsiStrSplit, PartsAreBytesInPageZero) {
  ARRAY_ a;
  Array_Init(&a, newSlot, freeSlot);
  Ansi text("\xEF\xBB\xBFx; y ;;z", 949);
  EXPECT_EQ(AnsiStr_Split(&text.h, ";", " ", &a, 2), 3);
  ASSERT_EQ(a.count, 3);
  std::vector<std::string> got;
  for (int32_t i = 0; i < a.count; ++i) {
    ANSISTR_** slot = static_cast<ANSISTR_**>(a.items[i]);
    got.push_back(str(*slot));
    EXPECT_EQ(AnsiStr_CodePage(slot), 0);
  }
  EXPECT_EQ(got, (std::vector<std::string>{"\xEF\xBB\xBFx", "y", "z"}));
  EXPECT_EQ(AnsiStr_SplitText("a,,b", -1, ",", nullptr, &a, 0), 3);
  EXPECT_EQ(a.count, 6);
  Array_Destroy(&a);
}

int32_t scanOf(ANSISTR_** h, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  int32_t n = AnsiStr_Scan(h, fmt, args);
  va_end(args);
  return n;
}
void formatOf(ANSISTR_** h, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  AnsiStr_Format(h, fmt, args);
  va_end(args);
}

TEST(AnsiStrFormat, FormatScanAndNumbers) {
  Ansi f("old", 949);
  formatOf(&f.h, "%d|%s", 7, "x");
  EXPECT_EQ(f.s(), "7|x");
  EXPECT_EQ(f.cp(), 949);
  EXPECT_EQ(AnsiStr_Capacity(&f.h), 4);
  Ansi n;
  formatOf(&n.h, "%u", 5u);
  EXPECT_EQ(n.cp(), 0);

  Ansi s("10,20", 0);
  int32_t a = 0, b = 0;
  EXPECT_EQ(scanOf(&s.h, "%d,%d", &a, &b), 2);
  EXPECT_EQ(b, 20);

  Ansi i(" 12x", 0);
  EXPECT_EQ(AnsiStr_ToInt32(&i.h), 12);
  EXPECT_EQ(Err_GetCode(), 0);
  Ansi bad("x", 0);
  EXPECT_EQ(AnsiStr_ToInt64(&bad.h), 0);
  EXPECT_EQ(Err_GetCode(), 1);
  EXPECT_EQ(std::u16string(Err_GetMessage()), u"Invalid integer value.");
  Ansi d("-0.5", 0);
  EXPECT_DOUBLE_EQ(AnsiStr_ToDouble(&d.h), -0.5);
  EXPECT_EQ(Err_GetCode(), 0);
}

TEST(AnsiStrPrintf, ReplacesWithExactlyTheFormattedText) {
  UTF8STR_* u = nullptr;
  AnsiStr_Printf(&u, "%02d:%02d", 7, 5);
  EXPECT_EQ(std::string(Utf8Str_CStr(&u)), "07:05");
  EXPECT_EQ(Utf8Str_Capacity(&u), 6);
  EXPECT_EQ(Utf8Str_CodePage(&u), 65001);  // a null handle receives a UTF-8 record
  // The same argument list serves the measuring and the writing pass, and an
  // argument may point into the text being replaced.
  AnsiStr_Printf(&u, "%s %s %d", Utf8Str_CStr(&u), Utf8Str_CStr(&u), 1);
  EXPECT_EQ(std::string(Utf8Str_CStr(&u)), "07:05 07:05 1");
  EXPECT_EQ(Utf8Str_Capacity(&u), 14);
  Utf8Str_Release(&u);

  Ansi own("x", 949);
  AnsiStr_Printf(&own.h, "%d", 12345);
  EXPECT_EQ(own.s(), "12345");
  EXPECT_EQ(own.cp(), 949);
  ANSISTR_* shared;
  AnsiStr_InitCopy(&shared, &own.h);
  AnsiStr_Printf(&own.h, "%d", 1);
  EXPECT_EQ(own.s(), "1");
  EXPECT_EQ(str(shared), "12345");
  AnsiStr_Release(&shared);
}

}  // namespace
