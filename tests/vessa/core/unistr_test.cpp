// UniStr: creation and conversion into UTF-16, numbers, assignment, append,
// insert, delete, comparison, search, case, trimming, format and scan,
// replacement, splitting, substrings and conversions to numbers.
#include "vessa/core/ansistr.h"
#include "vessa/core/array.h"
#include "vessa/core/error.h"
#include "vessa/core/error_internal.h"
#include "vessa/core/mem.h"
#include "vessa/core/strrec.h"
#include "vessa/core/unistr.h"
#include "vessa/core/unistr_internal.h"
#include "vessa/core/utf8str.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

using namespace std::string_literals;

namespace {

// The system ANSI code page is read from the environment on every conversion.
const bool g_env = [] {
  setenv("VESSA_ACP", "1252", 1);
  return true;
}();

const StrHeader* head(const void* record) { return static_cast<const StrHeader*>(record); }
std::u16string str(UNISTR_* h) { return std::u16string(UniStr_CStr(&h), (size_t)UniStr_Length(&h)); }

// Owns a handle for the length of a test.
struct Uni {
  UNISTR_* h = nullptr;
  Uni() = default;
  explicit Uni(const char16_t* s) { UniStr_InitWide(&h, s, -1); }
  ~Uni() { UniStr_Release(&h); }
  Uni(const Uni&) = delete;
  std::u16string s() const { return str(h); }
};

TEST(UniStrCreate, FromUtf16) {
  UNISTR_* h = reinterpret_cast<UNISTR_*>(0x1);
  UniStr_InitWide(&h, nullptr, 5);
  EXPECT_EQ(h, nullptr);

  Uni empty;
  UniStr_InitWide(&empty.h, u"xyz", 0);
  ASSERT_NE(empty.h, nullptr);
  EXPECT_EQ(UniStr_Length(&empty.h), 0);
  EXPECT_EQ(UniStr_Capacity(&empty.h), 1);

  struct {
    const char16_t* text;
    int32_t length;
    std::u16string want;
  } cases[] = {
      {u"\uFEFFAB", -1, u"AB"},  // the mark never enters a record
      {u"\uFEFFAB", 3, u"AB"},
      {u"\uFEFFAB", 1, u""},
      {u"A\uFEFF", -1, u"A\uFEFF"},  // only a leading one
      {u"abc", 2, u"ab"},
  };
  for (auto& c : cases) {
    Uni u;
    UniStr_InitWide(&u.h, c.text, c.length);
    EXPECT_EQ(u.s(), c.want);
    EXPECT_EQ(UniStr_Capacity(&u.h), (int32_t)c.want.size() + 1);
  }
}

TEST(UniStrCreate, From8BitAndUtf8) {
  struct {
    const char* text;
    int32_t length;
    uint16_t codePage;
    bool null;
    std::u16string want;
    int32_t capacity;
  } cases[] = {
      {"caf\xE9", -1, 1252, false, u"caf\u00E9", 6},  // conversions leave one spare unit
      {"caf\xE9", 4, 0, false, u"caf\u00E9", 6},      // 0 = the system ANSI code page
      {"abc", 0, 1252, false, u"", 2},
      {"abc", 3, 4711, false, u"", 2},  // unknown code page: an empty record...
      {"abc", -1, 4711, true, u"", 0},  // ...or none when measured to the NUL
      {"\xB0\xA1", 2, 949, false, u"\uAC00", 3},
      {nullptr, 3, 1252, true, u"", 0},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.codePage);
    Uni u;
    UniStr_InitMb(&u.h, c.text, c.length, c.codePage);
    EXPECT_EQ(u.h == nullptr, c.null);
    EXPECT_EQ(u.s(), c.want);
    EXPECT_EQ(UniStr_Capacity(&u.h), c.capacity);
  }

  Uni a, b, c, d;
  UniStr_InitUtf8(&a.h, "\xEF\xBB\xBF" "A\xC3\xA9\xE2\x82\xAC", -1);
  EXPECT_EQ(a.s(), u"A\u00E9\u20AC");
  EXPECT_EQ(UniStr_Capacity(&a.h), 5);
  UniStr_InitUtf8(&b.h, "\xEF\xBB\xBF" "A", 4);
  EXPECT_EQ(b.s(), u"A");
  UniStr_InitUtf8(&c.h, "", -1);
  ASSERT_NE(c.h, nullptr);
  EXPECT_EQ(UniStr_Capacity(&c.h), 2);
  UniStr_InitUtf8(&d.h, nullptr, -1);
  EXPECT_EQ(d.h, nullptr);
}

TEST(UniStrCreate, FromOtherHandles) {
  ANSISTR_* a;
  AnsiStr_InitMb(&a, "\xB0\xA1!", -1, 949);  // read in the record's own code page
  Uni u;
  UniStr_InitAnsiStr(&u.h, &a);
  EXPECT_EQ(u.s(), u"\uAC00!");
  UTF8STR_* s;
  Utf8Str_InitUtf8(&s, "\xC3\xA9t\xC3\xA9", -1);
  Uni v;
  UniStr_InitUtf8Str(&v.h, &s);
  EXPECT_EQ(v.s(), u"\u00E9t\u00E9");
  UniStr_AssignAnsiStr(&v.h, &a);
  EXPECT_EQ(v.s(), u"\uAC00!");
  UniStr_AssignUtf8Str(&v.h, &s);
  EXPECT_EQ(v.s(), u"\u00E9t\u00E9");

  ANSISTR_* na = nullptr;
  UTF8STR_* ns = nullptr;
  Uni w, x;
  UniStr_InitAnsiStr(&w.h, &na);
  UniStr_InitUtf8Str(&x.h, &ns);
  EXPECT_EQ(w.h, nullptr);
  EXPECT_EQ(x.h, nullptr);
  AnsiStr_Release(&a);
  Utf8Str_Release(&s);
}

TEST(UniStrCreate, Numbers) {
  struct {
    void (*make)(UNISTR_**);
    std::u16string want;
    int32_t capacity;
  } cases[] = {
      {[](UNISTR_** h) { UniStr_InitInt32(h, INT32_MIN); }, u"-2147483648", 12},
      {[](UNISTR_** h) { UniStr_InitUInt32(h, UINT32_MAX); }, u"4294967295", 12},
      {[](UNISTR_** h) { UniStr_InitInt64(h, INT64_MIN); }, u"-9223372036854775808", 22},
      {[](UNISTR_** h) { UniStr_InitUInt64(h, UINT64_MAX); }, u"18446744073709551615", 22},
      {[](UNISTR_** h) { UniStr_InitDouble(h, 3); }, u"3.0", 128},
      {[](UNISTR_** h) { UniStr_InitDouble(h, 2.5); }, u"2.5", 128},
      {[](UNISTR_** h) { UniStr_InitDouble(h, 0.1); }, u"0.1", 128},
      {[](UNISTR_** h) { UniStr_InitDouble(h, 1.0 / 3); }, u"0.33333", 128},
      {[](UNISTR_** h) { UniStr_InitDouble(h, 0); }, u"0.0", 128},
      {[](UNISTR_** h) { UniStr_InitDouble(h, -62); }, u"-62.0", 128},
  };
  for (auto& c : cases) {
    Uni u;
    c.make(&u.h);
    EXPECT_EQ(u.s(), c.want);
    EXPECT_EQ(UniStr_Capacity(&u.h), c.capacity);
  }
  Uni big;
  UniStr_InitDouble(&big.h, 1e300);
  EXPECT_LE(UniStr_Length(&big.h), 127);
  EXPECT_EQ(UniStr_CStr(&big.h)[0], u'1');

  Uni a(u"old");
  UniStr_AssignInt32(&a.h, 7);
  EXPECT_EQ(a.s(), u"7");
  UniStr_AssignUInt64(&a.h, 12);
  EXPECT_EQ(a.s(), u"12");
  UniStr_AssignDouble(&a.h, 1.25);
  EXPECT_EQ(a.s(), u"1.25");
}

TEST(UniStrAssign, BuildsBeforeReleasing) {
  // The source text lies in the record being replaced.
  Uni a(u"hello world");
  UniStr_AssignWide(&a.h, UniStr_CStr(&a.h) + 6, -1);
  EXPECT_EQ(a.s(), u"world");

  Uni b(u"x");
  UniStr_AssignMb(&b.h, "ab", -1, 1252);
  EXPECT_EQ(b.s(), u"ab");
  UniStr_AssignUtf8(&b.h, "\xC3\xA9", -1);
  EXPECT_EQ(b.s(), u"\u00E9");
  UniStr_AssignAcp(&b.h, "\xE9", 1);
  EXPECT_EQ(b.s(), u"\u00E9");
  UniStr_AssignWide(&b.h, nullptr, 0);
  EXPECT_EQ(b.h, nullptr);
}

TEST(UniStrAssign, DeepCopy) {
  Uni a(u"abc");
  UniStr_AssignCopy(&a.h, &a.h);
  EXPECT_EQ(a.s(), u"abc");

  Uni b;
  UniStr_AssignCopy(&b.h, &a.h);
  EXPECT_NE(b.h, a.h);
  EXPECT_EQ(head(a.h)->refCount, 1u);
  EXPECT_EQ(b.s(), u"abc");

  // A deep copy from a handle that shares the target's record.
  UniStr_Assign(&b.h, &a.h);
  UniStr_AssignCopy(&b.h, &a.h);
  EXPECT_NE(b.h, a.h);
  EXPECT_EQ(b.s(), u"abc");

  // The copy goes through the UTF-16 creator, which drops a leading mark.
  Uni m;
  UniStr_AppendWide(&m.h, u"\uFEFFx", -1);
  UniStr_AssignCopy(&b.h, &m.h);
  EXPECT_EQ(b.s(), u"x");
  Uni n;
  UniStr_AssignCopy(&b.h, &n.h);
  EXPECT_EQ(b.h, nullptr);
}

TEST(UniStrAppend, RawAndHandleForms) {
  Uni a(u"ab");
  UniStr_AppendWide(&a.h, u"\uFEFFc", -1);  // appends keep the mark
  EXPECT_EQ(a.s(), u"ab\uFEFFc");
  UniStr_AppendWide(&a.h, u"xyz", 1);
  EXPECT_EQ(a.s(), u"ab\uFEFFcx");
  UniStr_AppendWide(&a.h, nullptr, 3);
  EXPECT_EQ(a.s(), u"ab\uFEFFcx");

  Uni n;
  UniStr_AppendWide(&n.h, u"", -1);  // an empty text still gives a record
  ASSERT_NE(n.h, nullptr);
  EXPECT_EQ(UniStr_Length(&n.h), 0);
  Uni m;
  UniStr_AppendUtf8(&m.h, "", -1);  // a conversion that yields nothing does not
  EXPECT_EQ(m.h, nullptr);
  UniStr_AppendMb(&m.h, "caf\xE9", -1, 1252);
  EXPECT_EQ(m.s(), u"caf\u00E9");
  EXPECT_EQ(UniStr_Capacity(&m.h), 5);  // exact growth, no spare unit
  UniStr_AppendUtf8(&m.h, "\xEF\xBB\xBF!", -1);
  EXPECT_EQ(m.s(), u"caf\u00E9!");

  ANSISTR_* an;
  AnsiStr_InitMb(&an, "\xB0\xA1", -1, 949);
  UniStr_AppendAnsiStr(&m.h, &an);
  EXPECT_EQ(m.s(), u"caf\u00E9!\uAC00");
  AnsiStr_Release(&an);
  UTF8STR_* u8;
  Utf8Str_InitUtf8(&u8, "\xE2\x82\xAC", -1);
  UniStr_AppendUtf8Str(&m.h, &u8);
  EXPECT_EQ(m.s(), u"caf\u00E9!\uAC00\u20AC");
  Utf8Str_Release(&u8);

  Uni s(u"abc");
  UniStr_AppendUniStr(&s.h, &s.h);
  EXPECT_EQ(s.s(), u"abcabc");
  Uni null;
  UniStr_AppendUniStr(&s.h, &null.h);
  EXPECT_EQ(s.s(), u"abcabc");
}

TEST(UniStrAppend, TextFromTheTargetsOwnRecord) {
  // Growth moves the block the text points into; the text is copied first.
  Uni a(u"0123456789");
  UniStr_AppendWide(&a.h, UniStr_CStr(&a.h) + 2, 5);
  EXPECT_EQ(a.s(), u"012345678923456");
  UniStr_InsertWide(&a.h, 1, UniStr_CStr(&a.h) + 8, -1);
  EXPECT_EQ(a.s(), u"08923456123456789" u"23456");
  // And without growth, the move of the tail must not overwrite it either.
  Uni b(u"abcdef");
  UniStr_SetCapacity(&b.h, 64);
  UniStr_InsertWide(&b.h, 0, UniStr_CStr(&b.h) + 3, 3);
  EXPECT_EQ(b.s(), u"defabcdef");
}

TEST(UniStrInsert, Table) {
  struct {
    const char16_t* start;
    int32_t index;
    const char16_t* text;
    int32_t length;
    std::u16string want;
  } cases[] = {
      {u"abc", -2, u"xyz", -1, u"zabc"},  // a negative index drops leading source units
      {u"abc", -3, u"xyz", -1, u"abc"},
      {u"abc", -9, u"xyz", 3, u"abc"},
      {u"abc", 3, u"xyz", -1, u"abcxyz"},  // at the length: append
      {u"abc", 0, u"xyz", 2, u"xyabc"},
      {u"abc", 1, u"\uFEFF", -1, u"a\uFEFFbc"},
      {u"ab", 4, u"X", -1, u"ab  X"},  // the gap past the end holds spaces
      {u"abc", 1, u"", -1, u"abc"},
  };
  for (auto& c : cases) {
    Uni u(c.start);
    UniStr_InsertWide(&u.h, c.index, c.text, c.length);
    EXPECT_EQ(u.s(), c.want) << c.index;
  }
  Uni self(u"abc");
  UniStr_InsertUniStr(&self.h, 1, &self.h);
  EXPECT_EQ(self.s(), u"aabcbc");

  Uni n;
  UniStr_InsertWide(&n.h, 2, u"x", -1);
  EXPECT_EQ(n.s(), u"  x");
  Uni conv(u"ac");
  UniStr_InsertMb(&conv.h, 1, "\xE9", 1, 1252);
  UniStr_InsertUtf8(&conv.h, -1, "\xC3\xA9Z", -1);  // drops the converted first unit
  EXPECT_EQ(conv.s(), u"Za\u00E9c");
}

TEST(UniStrDelete, Table) {
  struct {
    int32_t index, count;
    std::u16string want;
  } cases[] = {
      {-1, 2, u"bcd"}, {0, 0, u"abcd"},          {4, 1, u"abcd"},  {9, 1, u"abcd"},
      {2, 10, u"ab"},  {1, INT32_MAX, u"a"},      {-3, 2, u"abcd"}, {1, 2, u"ad"},
      {0, 4, u""},     {INT32_MAX, INT32_MAX, u"abcd"}, {-1, INT32_MAX, u""},
  };
  for (auto& c : cases) {
    Uni u(u"abcd");
    UniStr_Delete(&u.h, c.index, c.count);
    EXPECT_EQ(u.s(), c.want) << c.index << "," << c.count;
    EXPECT_EQ(UniStr_CStr(&u.h)[UniStr_Length(&u.h)], 0);
  }
  Uni n;
  UniStr_Delete(&n.h, 0, 1);
  EXPECT_EQ(n.h, nullptr);
}

TEST(UniStrCompare, HandlesAndText) {
  Uni ab(u"ab"), abc(u"abc"), AB(u"AB"), null;
  Uni empty;
  UniStr_InitWide(&empty.h, u"", 0);
  EXPECT_LT(UniStr_Compare(&ab.h, &abc.h), 0);
  EXPECT_GT(UniStr_Compare(&abc.h, &ab.h), 0);
  EXPECT_EQ(UniStr_Compare(&null.h, &empty.h), 0);  // null is the empty text
  EXPECT_GT(UniStr_Compare(&ab.h, &AB.h), 0);
  EXPECT_EQ(UniStr_CompareNoCase(&ab.h, &AB.h), 0);
  EXPECT_EQ(UniStr_CompareText(&ab.h, u"abX", 2), 0);
  EXPECT_LT(UniStr_CompareText(&ab.h, u"b", -1), 0);
  EXPECT_EQ(UniStr_CompareText(&null.h, nullptr, 5), 0);
  EXPECT_EQ(UniStr_CompareTextNoCase(&AB.h, u"ab", -1), 0);
  EXPECT_TRUE(UniStr_Equals(&ab.h, &ab.h));
  EXPECT_FALSE(UniStr_Equals(&ab.h, &abc.h));
  EXPECT_TRUE(UniStr_Equals(&null.h, &empty.h));
  EXPECT_TRUE(UniStr_EqualsNoCase(&ab.h, &AB.h));
  EXPECT_TRUE(UniStr_EqualsText(&abc.h, u"abc", -1));
  EXPECT_FALSE(UniStr_EqualsText(&abc.h, u"abc", 2));
  EXPECT_TRUE(UniStr_EqualsTextNoCase(&abc.h, u"ABC", 3));
}

TEST(UniStrFind, Table) {
  Uni h(u"aXbXcx");
  Uni xc(u"Xc"), lower(u"xc"), empty, null;
  UniStr_InitWide(&empty.h, u"", -1);
  EXPECT_EQ(UniStr_FindChar(&h.h, u'X'), 1);
  EXPECT_EQ(UniStr_FindCharNoCase(&h.h, u'x'), 1);
  EXPECT_EQ(UniStr_FindCharReverse(&h.h, u'X'), 3);
  EXPECT_EQ(UniStr_FindCharReverseNoCase(&h.h, u'X'), 5);
  EXPECT_EQ(UniStr_FindChar(&h.h, u'q'), -1);
  EXPECT_EQ(UniStr_Find(&h.h, &xc.h), 3);
  EXPECT_EQ(UniStr_Find(&h.h, &lower.h), -1);
  EXPECT_EQ(UniStr_FindNoCase(&h.h, &lower.h), 3);
  EXPECT_EQ(UniStr_FindReverse(&h.h, &xc.h), 3);
  EXPECT_EQ(UniStr_FindReverseNoCase(&h.h, &lower.h), 3);
  EXPECT_EQ(UniStr_Find(&h.h, &empty.h), 0);
  EXPECT_EQ(UniStr_FindReverse(&h.h, &empty.h), 6);
  EXPECT_EQ(UniStr_Find(&h.h, &null.h), -1);
  EXPECT_EQ(UniStr_Find(&null.h, &xc.h), -1);
  EXPECT_EQ(UniStr_FindText(&h.h, u"bX", -1), 2);
  EXPECT_EQ(UniStr_FindTextNoCase(&h.h, u"BX", 2), 2);
  EXPECT_EQ(UniStr_FindTextReverse(&h.h, u"X", 1), 3);
  EXPECT_EQ(UniStr_FindTextReverseNoCase(&h.h, u"X", 1), 5);
  EXPECT_EQ(UniStr_FindText(&h.h, nullptr, 1), -1);
  EXPECT_EQ(UniStr_FindCharReverse(&null.h, u'a'), -1);

  // Searches see the record's length, not what lies behind a deletion.
  Uni cut(u"abcabc");
  UniStr_Delete(&cut.h, 3, 3);
  EXPECT_EQ(UniStr_FindCharReverse(&cut.h, u'a'), 0);
}

TEST(UniStrCase, AndTrim) {
  Uni a(u"abc\u00E9XYZ_1");
  UniStr_ToUpper(&a.h);
  EXPECT_EQ(a.s(), u"ABC\u00E9XYZ_1");
  UniStr_ToLower(&a.h);
  EXPECT_EQ(a.s(), u"abc\u00E9xyz_1");

  struct {
    void (*op)(UNISTR_**, const char16_t*);
    const char16_t* set;
    std::u16string want;
  } cases[] = {
      {UniStr_Trim, nullptr, u"a b"},       {UniStr_TrimLeft, nullptr, u"a b \r\n"},
      {UniStr_TrimRight, nullptr, u" \t a b"}, {UniStr_Trim, u" \n", u"\t a b \r"},
      {UniStr_Trim, u"", u" \t a b \r\n"},
  };
  for (auto& c : cases) {
    Uni t(u" \t a b \r\n");
    c.op(&t.h, c.set);
    EXPECT_EQ(t.s(), c.want);
    EXPECT_EQ(UniStr_Capacity(&t.h), 10);  // in place: the capacity stays
  }
  Uni n;
  UniStr_Trim(&n.h, nullptr);
  UniStr_ToUpper(&n.h);
  EXPECT_EQ(n.h, nullptr);
}

int32_t scanOf(UNISTR_** h, const char16_t* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  int32_t n = UniStr_Scan(h, fmt, args);
  va_end(args);
  return n;
}

TEST(UniStrFormat, MeasuresThenFormatsExactly) {
  Uni a(u"old text");
  UniStr_FormatVarArgs(&a.h, u"%d-%s", 42, u"xy");
  EXPECT_EQ(a.s(), u"42-xy");
  EXPECT_EQ(UniStr_Capacity(&a.h), 6);
  // An argument that points into the text being replaced.
  UniStr_FormatVarArgs(&a.h, u"[%s|%s]", UniStr_CStr(&a.h), UniStr_CStr(&a.h));
  EXPECT_EQ(a.s(), u"[42-xy|42-xy]");
  Uni n;
  UniStr_FormatVarArgs(&n.h, u"", 0);
  ASSERT_NE(n.h, nullptr);
  EXPECT_EQ(UniStr_Length(&n.h), 0);

  Uni s(u"12 345");
  int32_t x = 0, y = 0;
  EXPECT_EQ(scanOf(&s.h, u"%d %d", &x, &y), 2);
  EXPECT_EQ(x, 12);
  EXPECT_EQ(y, 345);
  UniStr_Delete(&s.h, 4, 2);  // "12 3": the record still holds "45" beyond the end
  EXPECT_EQ(scanOf(&s.h, u"%d %d", &x, &y), 2);
  EXPECT_EQ(y, 3);
  Uni null;
  EXPECT_EQ(scanOf(&null.h, u"%d", &x), 0);
}

TEST(UniStrReplace, Table) {
  struct {
    const char16_t* pattern;
    const char16_t* replacement;
    uint32_t flags;
    std::u16string want;
    int32_t count;
  } cases[] = {
      {u"b", u"xx", 1, u"axxcaxxc", 2}, {u"b", u"xx", 0, u"axxcabc", 1}, {u"B", u"xx", 3, u"axxcaxxc", 2},
      {u"B", u"xx", 1, u"abcabc", 0},   {u"bc", nullptr, 1, u"aa", 2},   {u"abcabc", u"", 1, u"", 1},
      {u"cab", u"-", 5, u"ab-c", 1},    {u"", u"x", 1, u"abcabc", 0},
  };
  for (auto& c : cases) {
    Uni u(u"abcabc");
    EXPECT_EQ(UniStr_ReplaceText(&u.h, c.pattern, c.replacement, c.flags), c.count);
    EXPECT_EQ(u.s(), c.want);
  }
  // Matches never overlap, and the replacement text is not searched again.
  Uni aaa(u"aaaa");
  EXPECT_EQ(UniStr_ReplaceText(&aaa.h, u"aa", u"a", 1), 2);
  EXPECT_EQ(aaa.s(), u"aa");

  Uni t(u"abcabc"), pat(u"b"), rep(u"xx"), null, empty;
  UniStr_InitWide(&empty.h, u"", 0);
  EXPECT_EQ(UniStr_Replace(&t.h, &pat.h, &rep.h, 1), 2);
  EXPECT_EQ(t.s(), u"axxcaxxc");
  EXPECT_EQ(UniStr_Replace(&t.h, &rep.h, &null.h, 1), 2);
  EXPECT_EQ(t.s(), u"acac");
  EXPECT_EQ(UniStr_Replace(&null.h, &pat.h, &rep.h, 1), 0);
  EXPECT_EQ(null.h, nullptr);

  // An empty pattern changes nothing, not even the sharing; no match still
  // leaves the target with a record of its own.
  Uni shared;
  UniStr_InitCopy(&shared.h, &t.h);
  EXPECT_EQ(UniStr_Replace(&t.h, &empty.h, &rep.h, 1), 0);
  EXPECT_EQ(UniStr_Replace(&t.h, &null.h, &rep.h, 1), 0);
  EXPECT_EQ(t.h, shared.h);
  EXPECT_EQ(UniStr_ReplaceText(&t.h, u"q", u"z", 1), 0);
  EXPECT_NE(t.h, shared.h);
  EXPECT_EQ(t.s(), u"acac");
  EXPECT_EQ(shared.s(), u"acac");

  // A result no longer than the target keeps the target's capacity.
  Uni roomy(u"abcabc");
  UniStr_SetCapacity(&roomy.h, 40);
  UniStr_ReplaceText(&roomy.h, u"b", u"", 1);
  EXPECT_EQ(UniStr_Capacity(&roomy.h), 40);
  Uni grown(u"abcabc");
  UniStr_ReplaceText(&grown.h, u"b", u"0123456789", 1);
  EXPECT_EQ(UniStr_Capacity(&grown.h), UniStr_Length(&grown.h) + 1);

  // Pattern and replacement taken from the target's own text.
  Uni own(u"a-b-c");
  UniStr_ReplaceText(&own.h, UniStr_CStr(&own.h) + 3, UniStr_CStr(&own.h) + 1, 1);
  EXPECT_EQ(own.s(), u"a-b-b-c");
}

// A string array as the library's string-array kinds make it: each element a
// heap block holding one handle.
void* newSlot() { return new (std::nothrow) UNISTR_*(nullptr); }
void freeSlot(void* e) {
  UNISTR_** slot = static_cast<UNISTR_**>(e);
  if (!slot) return;
  UniStr_Release(slot);
  delete slot;
}
int g_slotsLeft = 0;
void* limitedSlot() { return g_slotsLeft-- > 0 ? newSlot() : nullptr; }

struct Parts {
  ARRAY_ a;
  explicit Parts(ArrayElemCtorProc create = newSlot) { Array_Init(&a, create, freeSlot); }
  ~Parts() { Array_Destroy(&a); }
  std::vector<std::u16string> list() const {
    std::vector<std::u16string> out;
    for (int32_t i = 0; i < a.count; ++i) out.push_back(str(*static_cast<UNISTR_**>(a.items[i])));
    return out;
  }
};

TEST(UniStrSplit, Table) {
  using V = std::vector<std::u16string>;
  struct {
    const char16_t* text;
    const char16_t* sep;
    const char16_t* trimSet;
    uint32_t flags;
    V want;
  } cases[] = {
      {u"a;b;;c;", u";", nullptr, 0, {u"a", u"b", u"", u"c", u""}},
      {u"a;b;;c;", u";", nullptr, 2, {u"a", u"b", u"c"}},
      {u"", u";", nullptr, 0, {u""}},
      {u"", u";", nullptr, 2, {}},
      {u"a;b::c:", u"::", nullptr, 0, {u"a;b", u"c:"}},
      {u" a ; b\t;c ", u";", nullptr, 1, {u"a", u"b", u"c"}},
      {u"xax;xbx", u";", u"x", 0, {u"a", u"b"}},
      {u" a ;b", u";", u"", 0, {u" a ", u"b"}},  // an empty trim set is ignored
      {u"\uFEFFa;\uFEFFb", u";", nullptr, 0, {u"a", u"b"}},
      {u" x ; ", u";", nullptr, 3, {u"x"}},
  };
  for (auto& c : cases) {
    Parts p;
    EXPECT_EQ(UniStr_SplitText(c.text, -1, c.sep, c.trimSet, &p.a, c.flags), (int32_t)c.want.size());
    EXPECT_EQ(p.list(), c.want) << (const char*)c.text;
  }
  Parts p;
  EXPECT_EQ(UniStr_SplitText(u"a;b;c", 3, u";", nullptr, &p.a, 0), 2);
  EXPECT_EQ(UniStr_SplitText(nullptr, -1, u";", nullptr, &p.a, 0), 0);
  EXPECT_EQ(UniStr_SplitText(u"a", -1, u"", nullptr, &p.a, 0), 0);
  EXPECT_EQ(UniStr_SplitText(u"a", -1, nullptr, nullptr, &p.a, 0), 0);
  EXPECT_EQ(UniStr_SplitText(u"a", -1, u";", nullptr, nullptr, 0), 0);
  EXPECT_EQ(p.list(), (V{u"a", u"b"}));  // appended, never cleared

  Uni h(u"k=v,w"), null;
  EXPECT_EQ(UniStr_Split(&h.h, u",", nullptr, &p.a, 0), 2);
  EXPECT_EQ(UniStr_Split(&null.h, u",", nullptr, &p.a, 0), 0);
  EXPECT_EQ(p.list(), (V{u"a", u"b", u"k=v", u"w"}));
}

// An explicit length is split whole: a NUL inside neither hides the separators
// after it nor ends the last part. The trim set follows the raw trim rules, in
// which a NUL inside the text is a member of every set.
TEST(UniStrSplit, NulsInsideAnExplicitLength) {
  using V = std::vector<std::u16string>;
  struct {
    std::u16string text;
    const char16_t* sep;
    const char16_t* trimSet;
    uint32_t flags;
    V want;
  } cases[] = {
      {u"a\0b;c\0;d"s, u";", nullptr, 0, {u"a\0b"s, u"c\0"s, u"d"}},
      {u"\0;\0\0"s, u";", nullptr, 0, {u"\0"s, u"\0\0"s}},
      {u"x\0::y::\0"s, u"::", nullptr, 0, {u"x\0"s, u"y", u"\0"s}},
      {u"\0\0\x08\xce\0\n"s, u"\n", u"\r", 0, {u"\x08\xce", u""}},
      {u"\0 a\0b \0;\0"s, u";", nullptr, 1, {u"a\0b"s, u""}},
      {u"\0 a\0b \0;\0"s, u";", nullptr, 3, {u"a\0b"s}},
  };
  for (auto& c : cases) {
    Parts p;
    EXPECT_EQ(UniStr_SplitText(c.text.data(), (int32_t)c.text.size(), c.sep, c.trimSet, &p.a, c.flags),
              (int32_t)c.want.size());
    EXPECT_EQ(p.list(), c.want);
  }
  Uni h(u"k");
  UniStr_AppendWide(&h.h, u"\0=v\0;w", 6);
  Parts p;
  EXPECT_EQ(UniStr_Split(&h.h, u";", nullptr, &p.a, 0), 2);
  EXPECT_EQ(p.list(), (V{u"k\0=v\0"s, u"w"}));
}

TEST(UniStrSplit, StopsWhenAnElementCannotBeMade) {
  g_slotsLeft = 2;
  Parts p(limitedSlot);
  EXPECT_EQ(UniStr_SplitText(u"a;b;c;d", -1, u";", nullptr, &p.a, 0), 2);
  ASSERT_GE(p.a.count, 2);
  EXPECT_EQ(str(*static_cast<UNISTR_**>(p.a.items[0])), u"a");
  EXPECT_EQ(str(*static_cast<UNISTR_**>(p.a.items[1])), u"b");
}

// When the array cannot grow the split ends there, reporting the parts added so
// far, instead of storing into a block that is not there. Allocator hooks are
// fixed when the heap is made, so this runs in a fresh process; only the
// array's first block (eight pointers) is refused, the parts themselves are made.
bool g_refuseArrayBlock = false;
int32_t refuseAlloc(uint32_t size, int32_t, void** out) {
  if (!g_refuseArrayBlock || size != 8 * sizeof(void*)) return 0;
  *out = nullptr;
  return 1;
}
int32_t refuseRealloc(void*, uint32_t size, int32_t zero, void** out) { return refuseAlloc(size, zero, out); }

TEST(UniStrSplit, StopsWhenTheArrayCannotGrow) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        Mem_SetHooks(refuseAlloc, nullptr, refuseRealloc, nullptr, nullptr);
        Mem_Free(Mem_Alloc(1));  // makes the heap with the hooks on
        ARRAY_ a;
        Array_Init(&a, newSlot, freeSlot);
        g_refuseArrayBlock = true;
        int32_t n = UniStr_SplitText(u"a;b", -1, u";", nullptr, &a, 0);
        g_refuseArrayBlock = false;
        bool ok = n == 0 && a.count == 0 && a.items == nullptr && Err_GetCode() == 1;
        Array_Destroy(&a);
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(UniStrSubstring, Table) {
  struct {
    int32_t start, count;
    std::u16string want;
  } cases[] = {
      {2, 3, u"cde"},   {-1, 3, u"ab"},   {4, 10, u"ef"},        {6, 1, u""},  {1, -1, u"bcdef"},
      {0, 0, u""},      {-7, 3, u""},     {2, INT32_MAX, u"cdef"}, {INT32_MAX, INT32_MAX, u""},
      {-1, INT32_MAX, u"abcdef"},
  };
  for (auto& c : cases) {
    Uni src(u"abcdef"), dst(u"zz");
    UniStr_Substring(&src.h, &dst.h, c.start, c.count);
    EXPECT_EQ(dst.s(), c.want) << c.start << "," << c.count;
    ASSERT_NE(dst.h, nullptr);
    EXPECT_EQ(src.s(), u"abcdef");
  }
  Uni self(u"abcdef");
  UniStr_Substring(&self.h, &self.h, 1, 3);
  EXPECT_EQ(self.s(), u"bcd");
  Uni null, out;
  UniStr_Substring(&null.h, &out.h, 0, 1);
  ASSERT_NE(out.h, nullptr);  // a null target receives a record of length 0
  EXPECT_EQ(UniStr_Length(&out.h), 0);
  Uni mark;
  UniStr_AppendWide(&mark.h, u"a\uFEFFb", -1);
  UniStr_Substring(&mark.h, &out.h, 1, 2);
  EXPECT_EQ(out.s(), u"b");  // a leading mark of the substring is dropped
}

TEST(UniStrToNumber, RecordsSuccessAndFailure) {
  struct {
    const char16_t* text;
    int32_t value;
    int32_t code;
  } cases[] = {{u"  42abc", 42, 0}, {u"-17", -17, 0}, {u"abc", 0, 1}, {u"2147483648", 214748364, 1}, {u"", 0, 1}};
  for (auto& c : cases) {
    Uni u(c.text);
    Err_Set(9, u"stale", -1);
    EXPECT_EQ(UniStr_ToInt32(&u.h), c.value);
    EXPECT_EQ(Err_GetCode(), c.code);
    if (c.code) {
      EXPECT_EQ(std::u16string(Err_GetMessage()), u"Invalid integer value.");
    }
  }
  Uni null;
  EXPECT_EQ(UniStr_ToInt32(&null.h), 0);
  EXPECT_EQ(Err_GetCode(), 1);
  Uni big(u"-9223372036854775808");
  EXPECT_EQ(UniStr_ToInt64(&big.h), INT64_MIN);
  EXPECT_EQ(Err_GetCode(), 0);
  Uni d(u" 2.5x");
  EXPECT_DOUBLE_EQ(UniStr_ToDouble(&d.h), 2.5);
  EXPECT_EQ(Err_GetCode(), 0);
  Uni bad(u".");
  EXPECT_EQ(UniStr_ToDouble(&bad.h), 0.0);
  EXPECT_EQ(Err_GetCode(), 1);
  EXPECT_EQ(std::u16string(Err_GetMessage()), u"Invalid float value.");
  // The parser reads the record's length only.
  Uni cut(u"1234");
  UniStr_SetLength(&cut.h, 2);
  EXPECT_EQ(UniStr_ToInt32(&cut.h), 12);
}

TEST(ErrCapture, RestoresAnErrorExactly) {
  Err_Set(1234, u"Something broke.", -1);
  int32_t code = 0;
  UNISTR_* kept = reinterpret_cast<UNISTR_*>(0);
  UniStr_InitWide(&kept, u"previous", -1);  // its record is released
  Err_Capture(&code, &kept);
  Err_Set(0, nullptr, 0);
  EXPECT_EQ(Err_GetCode(), 0);
  Err_Set(code, UniStr_CStr(&kept), UniStr_Length(&kept));
  EXPECT_EQ(Err_GetCode(), 1234);
  EXPECT_EQ(std::u16string(Err_GetMessage()), u"Something broke.");
  UniStr_Release(&kept);
}

}  // namespace
