// String arrays: name=value entries, joining, and text files in every code page.
#include "vessa/core/strarray.h"
#include "vessa/core/strarray_internal.h"

#include "vessa/core/ansistr.h"
#include "vessa/core/unistr.h"
#include "vessa/core/utf8str.h"
#include "vessa/core/strrec_internal.h"

#include "file_fixture.h"

#include "platform/codepage.h"
#include "platform/errors.h"

#include <cstring>
#include <new>
#include <string>
#include <vector>

using namespace fixture;
using namespace std::string_literals;

namespace {

// ---- arrays as their wrapper classes make them: a heap block holding a handle ----

template <class H> void* newSlot() { return new (std::nothrow) H*(nullptr); }
template <class H> void freeSlot(void* e) {
  auto* slot = static_cast<H**>(e);
  Handle_Release(reinterpret_cast<void**>(slot));
  delete slot;
}

template <class H> struct Arr {
  ARRAY_ a;
  Arr() { Array_Init(&a, newSlot<H>, freeSlot<H>); }
  ~Arr() { Array_Destroy(&a); }
  H** slot(int i) { return static_cast<H**>(a.items[i]); }
};

std::u16string u16(const char16_t* t, int32_t n) { return std::u16string(t, (size_t)n); }

struct UniArr : Arr<UNISTR_> {
  UniArr() = default;
  UniArr(std::initializer_list<const char16_t*> items) {
    for (auto t : items) {
      int i = Array_Add(&a);
      if (t) UniStr_AssignWide(slot(i), t, -1);
    }
  }
  std::vector<std::u16string> list() {
    std::vector<std::u16string> v;
    for (int i = 0; i < a.count; ++i) v.push_back(u16(UniStr_CStr(slot(i)), UniStr_Length(slot(i))));
    return v;
  }
};

template <class H> struct ByteArr : Arr<H> {
  ByteArr() = default;
  ByteArr(std::initializer_list<const char*> items, uint16_t cp) {
    for (auto t : items) {
      int i = Array_Add(&this->a);
      if (t) AnsiStr_AssignMb(reinterpret_cast<ANSISTR_**>(this->slot(i)), t, -1, cp);
    }
  }
  std::vector<std::string> list() {
    std::vector<std::string> v;
    for (int i = 0; i < this->a.count; ++i) {
      auto* h = reinterpret_cast<ANSISTR_**>(this->slot(i));
      v.push_back(std::string(AnsiStr_CStr(h), (size_t)AnsiStr_Length(h)));
    }
    return v;
  }
};
using AnsiArr = ByteArr<ANSISTR_>;
using Utf8Arr = ByteArr<UTF8STR_>;

using U16s = std::vector<std::u16string>;
using Strs = std::vector<std::string>;

std::u16string fromUtf8(const std::string& s) {
  int n = MultiByteToWideChar(65001, 0, s.data(), (int)s.size(), nullptr, 0);
  std::u16string w((size_t)n, 0);
  MultiByteToWideChar(65001, 0, s.data(), (int)s.size(), (LPWSTR)w.data(), n);
  return w;
}
std::string toCp(const std::u16string& w, UINT cp) {
  if (w.empty()) return {};
  int n = WideCharToMultiByte(cp, 0, (LPCWSTR)w.data(), (int)w.size(), nullptr, 0, nullptr, nullptr);
  std::string s((size_t)(n > 0 ? n : 0), 0);
  if (n > 0) WideCharToMultiByte(cp, 0, (LPCWSTR)w.data(), (int)w.size(), s.data(), n, nullptr, nullptr);
  return s;
}
std::u16string fromCp(const std::string& s, UINT cp) {
  if (s.empty()) return {};
  int n = MultiByteToWideChar(cp, 0, s.data(), (int)s.size(), nullptr, 0);
  std::u16string w((size_t)(n > 0 ? n : 0), 0);
  if (n > 0) MultiByteToWideChar(cp, 0, s.data(), (int)s.size(), (LPWSTR)w.data(), n);
  return w;
}
std::string le16(const std::u16string& w) {
  std::string s;
  for (char16_t c : w) {
    s += (char)(c & 0xFF);
    s += (char)(c >> 8);
  }
  return s;
}

class StrArrayFiles : public World {
 protected:
  void SetUp() override {
    World::SetUp();
    set("VESSA_ACP", "1252");
  }
  void TearDown() override {
    vessa::strarray::g_chunkSize = 65536;
    World::TearDown();
  }
};

}  // namespace

// ---- name=value ------------------------------------------------------------------------

TEST(StrArrayNames, IndexOfNameMatchesTheWholeKeyOnly) {
  AnsiArr a({"keys=1", "Key=1", nullptr, "ke", "key=2", "key=3", "=empty name"}, 0);
  struct {
    const char* name;
    int32_t length;
    int32_t want;
  } cases[] = {
      {"key", -1, 4},  {"keys", -1, 0}, {"Key", -1, 1}, {"KEY", -1, -1}, {"ke", -1, -1},
      {"keyboard", 3, 4}, {"", -1, 6},   {nullptr, -1, 6}, {nullptr, 5, 6}, {"k", -1, -1},
  };
  for (auto& c : cases) {
    EXPECT_EQ(AnsiStrArray_IndexOfName(&a.a, c.name, c.length), c.want) << (c.name ? c.name : "(null)");
    EXPECT_EQ(Utf8StrArray_IndexOfName(&a.a, c.name, c.length), c.want) << (c.name ? c.name : "(null)");
  }
  EXPECT_STREQ(AnsiStrArray_GetValue(&a.a, "key", -1), "2");
  EXPECT_STREQ(Utf8StrArray_GetValue(&a.a, "keys", 4), "1");
  EXPECT_STREQ(AnsiStrArray_GetValue(&a.a, nullptr, -1), "empty name");
  const char* missing = AnsiStrArray_GetValue(&a.a, "nope", -1);
  ASSERT_NE(missing, nullptr);
  EXPECT_STREQ(missing, "");
  // The value points into the entry itself.
  EXPECT_EQ(AnsiStrArray_GetValue(&a.a, "key", -1), AnsiStr_CStr(reinterpret_cast<ANSISTR_**>(a.slot(4))) + 4);

  UniArr u({u"keys=1", u"Key=1", nullptr, u"key=\u00e9t\u00e9", u"key=3"});
  EXPECT_EQ(UniStrArray_IndexOfName(&u.a, u"key", -1), 3);
  EXPECT_EQ(UniStrArray_IndexOfName(&u.a, u"KEY", -1), -1);
  EXPECT_EQ(std::u16string(UniStrArray_GetValue(&u.a, u"key", -1)), u"\u00e9t\u00e9");
  EXPECT_EQ(std::u16string(UniStrArray_GetValue(&u.a, u"zzz", -1)), u"");
  UniArr none;
  EXPECT_EQ(UniStrArray_IndexOfName(&none.a, u"key", -1), -1);
}

TEST(StrArrayNames, SetValueReplacesAppendsAndDeletes) {
  AnsiArr a({"a=1", "b=2", "c=3"}, 949);
  AnsiStrArray_SetValue(&a.a, "b", -1, "twenty", -1, 0);
  AnsiStrArray_SetValue(&a.a, "d", 1, "4xx", 1, 0);
  EXPECT_EQ(a.list(), (Strs{"a=1", "b=twenty", "c=3", "d=4"}));
  // Exactly name + "=" + value + NUL, in a record of its own (code page 0).
  EXPECT_EQ(AnsiStr_Capacity(reinterpret_cast<ANSISTR_**>(a.slot(1))), 9);
  EXPECT_EQ(AnsiStr_CodePage(reinterpret_cast<ANSISTR_**>(a.slot(1))), 0);

  AnsiStrArray_SetValue(&a.a, "c", -1, "", -1, 0);  // kept, value empty
  EXPECT_EQ(a.list(), (Strs{"a=1", "b=twenty", "c=", "d=4"}));
  AnsiStrArray_SetValue(&a.a, "c", -1, nullptr, 0, 1);  // removed
  EXPECT_EQ(a.list(), (Strs{"a=1", "b=twenty", "d=4"}));
  AnsiStrArray_SetValue(&a.a, "a", -1, "x", 0, 1);  // length 0 is empty too
  EXPECT_EQ(a.list(), (Strs{"b=twenty", "d=4"}));

  // The value may be the entry's own text.
  AnsiStrArray_SetValue(&a.a, "b", -1, AnsiStrArray_GetValue(&a.a, "b", -1) + 2, -1, 0);
  EXPECT_EQ(a.list(), (Strs{"b=enty", "d=4"}));

  UniArr u;
  UniStrArray_SetValue(&u.a, u"k\u00f6y", -1, u"v", -1, 0);
  UniStrArray_SetValue(&u.a, u"k\u00f6y", -1, u"w", -1, 0);
  UniStrArray_SetValue(&u.a, u"z", -1, nullptr, -1, 0);
  EXPECT_EQ(u.list(), (U16s{u"k\u00f6y=w", u"z="}));
  UniStrArray_SetValue(&u.a, u"z", -1, u"", -1, 1);
  EXPECT_EQ(u.list(), (U16s{u"k\u00f6y=w"}));

  Utf8Arr t;
  Utf8StrArray_SetValue(&t.a, "n", -1, "\xed\x95\x9c", -1, 0);
  EXPECT_EQ(t.list(), (Strs{"n=\xed\x95\x9c"}));
  EXPECT_EQ(Utf8Str_CodePage(t.slot(0)), 65001);
}

// ---- join ------------------------------------------------------------------------

TEST(StrArrayJoin, SeparatorsEntriesAndCapacity) {
  UniArr u({u"a", u"", u"b"});
  UNISTR_* out = nullptr;
  UniStrArray_Join(&u.a, &out, u",");
  EXPECT_EQ(u16(UniStr_CStr(&out), UniStr_Length(&out)), u"a,,b");
  EXPECT_EQ(UniStr_Capacity(&out), 5);

  // An element without a record adds nothing, its separator still comes.
  UniArr gap({u"x", nullptr, u"y"});
  UniStr_Clear(&out);
  UniStrArray_Join(&gap.a, &out, u"--");
  EXPECT_EQ(u16(UniStr_CStr(&out), UniStr_Length(&out)), u"x----y");
  UniStr_Clear(&out);
  UniStrArray_Join(&gap.a, &out, nullptr);
  EXPECT_EQ(u16(UniStr_CStr(&out), UniStr_Length(&out)), u"xy");

  // An empty array leaves the output as it was.
  UniArr none;
  UniStr_AssignWide(&out, u"kept", -1);
  UniStrArray_Join(&none.a, &out, u",");
  EXPECT_EQ(u16(UniStr_CStr(&out), UniStr_Length(&out)), u"kept");
  UniStr_Release(&out);

  // The output may be one of the entries: it is appended to itself.
  UniArr self({u"a", u"b"});
  UniStrArray_Join(&self.a, self.slot(0), u",");
  EXPECT_EQ(self.list(), (U16s{u"aa,b", u"b"}));

  AnsiArr a({"p", "q"}, 0);
  ANSISTR_* ao = nullptr;
  AnsiStrArray_Join(&a.a, &ao, "; ");
  EXPECT_STREQ(AnsiStr_CStr(&ao), "p; q");
  AnsiStr_Release(&ao);
  Utf8Arr t({"\xc3\xa9", "b"}, 65001);
  UTF8STR_* to = nullptr;
  Utf8StrArray_Join(&t.a, &to, "\xef\xbb\xbf");  // raw bytes, mark and all
  EXPECT_STREQ(Utf8Str_CStr(&to), "\xc3\xa9\xef\xbb\xbf" "b");
  Utf8Str_Release(&to);
}

// ---- loading ------------------------------------------------------------------------

TEST_F(StrArrayFiles, LinesOfSmallFiles) {
  struct {
    std::string file;
    int32_t cp;
    U16s want;
  } cases[] = {
      {"a\r\nb", 65001, {u"a", u"b"}},
      {"a\nb\n", 65001, {u"a", u"b", u""}},
      {"", 65001, {}},
      {"\n", 65001, {u"", u""}},
      {"\r\r x \r\r\n\ry", -1, {u" x ", u"y"}},
      {"\xef\xbb\xbfmark\nz", -1, {u"mark", u"z"}},
      {"\xef\xbb\xbfmark", 0, {u"\u00ef\u00bb\u00bfmark"}},  // 0: the system's 1252, bytes kept
      {"caf\xe9", 1252, {u"caf\u00e9"}},
      {"caf\xe9", 0, {u"caf\u00e9"}},
      {"\xff\xfe" "a\0\r\0\n\0\xe9\0"s, -1, {u"a", u"\u00e9"}},
      {"a\0b\0"s, 1200, {u"ab"}},
      {"a\0b\0c"s, 1200, {u"ab"}},  // an odd last byte is ignored
      {"\xc7\xd1\xb1\xdb\n", 949, {u"\ud55c\uae00", u""}},
  };
  for (auto& c : cases) {
    spit(c_ / "t.txt", c.file);
    UniArr u({u"old"});
    UniStrArray_LoadFile(&u.a, u"C:\\t.txt", c.cp);
    EXPECT_EQ(Err_GetCode(), 0) << c.file;
    EXPECT_EQ(u.list(), c.want) << c.file;
    EXPECT_EQ(u.a.sorted, 0);
  }
}

TEST_F(StrArrayFiles, EachLoaderConvertsIntoItsKind) {
  spit(c_ / "k.txt", "\xef\xbb\xbf" "caf\xc3\xa9\r\n\xed\x95\x9c");
  Utf8Arr t;
  Utf8StrArray_LoadFile(&t.a, u"C:\\k.txt", -1);
  EXPECT_EQ(t.list(), (Strs{"caf\xc3\xa9", "\xed\x95\x9c"}));
  EXPECT_EQ(Utf8Str_CodePage(t.slot(0)), 65001);
  AnsiArr a;
  AnsiStrArray_LoadFile(&a.a, u"C:\\k.txt", 65001);  // into the system's 1252
  EXPECT_EQ(a.list(), (Strs{"caf\xe9", "?"}));
  EXPECT_EQ(AnsiStr_CodePage(reinterpret_cast<ANSISTR_**>(a.slot(0))), 0);

  spit(c_ / "k.txt", "\xb0\xa1\n1");  // 949 bytes: kept as they are, labelled 0
  AnsiStrArray_LoadFile(&a.a, u"C:\\k.txt", 949);
  EXPECT_EQ(a.list(), (Strs{"\xb0\xa1", "1"}));
  Utf8StrArray_LoadFile(&t.a, u"C:\\k.txt", 949);
  EXPECT_EQ(t.list(), (Strs{"\xea\xb0\x80", "1"}));

  spit(c_ / "k.txt", le16(u"\ufeffx\u00e9\r\ny"));
  AnsiStrArray_LoadFile(&a.a, u"C:\\k.txt", -1);
  EXPECT_EQ(a.list(), (Strs{"x\xe9", "y"}));
  Utf8StrArray_LoadFile(&t.a, u"C:\\k.txt", 1200);
  EXPECT_EQ(t.list(), (Strs{"x\xc3\xa9", "y"}));
}

TEST_F(StrArrayFiles, RefusedCodePagesAndMissingFiles) {
  spit(c_ / "be.txt", "\xfe\xff\0a\0\n\0b"s);
  UniArr u({u"old", u"older"});
  UniStrArray_LoadFile(&u.a, u"C:\\be.txt", -1);
  EXPECT_EQ(Err_GetCode(), 1);
  EXPECT_EQ(A(Err_GetMessage()), "The codepage 1201 is not supported.");
  EXPECT_TRUE(u.list().empty());
  for (int32_t cp : {12000, 12001, 1201}) {
    Utf8Arr t({"x"}, 65001);
    Utf8StrArray_LoadFile(&t.a, u"C:\\be.txt", cp);
    EXPECT_EQ(A(Err_GetMessage()), "The codepage " + std::to_string(cp) + " is not supported.");
    EXPECT_TRUE(t.list().empty());
  }
  AnsiArr a({"x"}, 0);
  AnsiStrArray_LoadFile(&a.a, u"C:\\missing.txt", 65001);
  EXPECT_EQ(Err_GetCode(), ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(a.list().empty());

  spit(c_ / "r.txt", "line");
  Platform_FileFault(PLATFORM_FOP_READ, ERROR_READ_FAULT, u"r.txt", 0, 1);
  UniStrArray_LoadFile(&u.a, u"C:\\r.txt", 65001);
  EXPECT_EQ(Err_GetCode(), ERROR_READ_FAULT);
  EXPECT_TRUE(u.list().empty());
}

// The real 64 KiB read: a line across it stays one entry, and a character
// across it is read whole, whichever of its bytes the read ends after.
TEST_F(StrArrayFiles, TheReadBoundaryInTheMiddleOfALine) {
  for (size_t lead : {65534u, 65535u}) {
    std::string first(lead, 'a');
    std::string file = first + "\xed\x95\x9c" "b\r\nnext";
    spit(c_ / "big.txt", file);
    std::u16string want = fromUtf8(first) + u"\ud55cb";

    set("VESSA_ACP", "1252");
    UniArr u;
    UniStrArray_LoadFile(&u.a, u"C:\\big.txt", 65001);
    EXPECT_EQ(u.list(), (U16s{want, u"next"})) << lead;
    Utf8Arr t;
    Utf8StrArray_LoadFile(&t.a, u"C:\\big.txt", 65001);
    EXPECT_EQ(t.list(), (Strs{first + "\xed\x95\x9c" "b", "next"})) << lead;

    set("VESSA_ACP", "949");
    AnsiArr a;
    AnsiStrArray_LoadFile(&a.a, u"C:\\big.txt", 65001);
    EXPECT_EQ(a.list(), (Strs{first + "\xc7\xd1" "b", "next"})) << lead;

    // A system code page of UTF-8 given as 0 (or as the OEM or the thread's
    // code page, which follow it) walks UTF-8 sequences too.
    set("VESSA_ACP", "65001");
    for (int32_t cp : {CP_ACP, CP_OEMCP, CP_THREAD_ACP}) {
      UniStrArray_LoadFile(&u.a, u"C:\\big.txt", cp);
      EXPECT_EQ(u.list(), (U16s{want, u"next"})) << lead << " code page " << cp;
      Utf8StrArray_LoadFile(&t.a, u"C:\\big.txt", cp);
      EXPECT_EQ(t.list(), (Strs{first + "\xed\x95\x9c" "b", "next"})) << lead << " code page " << cp;
    }
  }
}

// Every chunk size from tiny upwards must give the entries one read gives.
TEST_F(StrArrayFiles, EveryChunkBoundaryGivesTheSameEntries) {
  struct Case {
    const char* acp;
    int32_t cp;
    std::u16string text;
  } cases[] = {
      {"1252", 65001, u"h\u00e9llo w\u00f6rld\r\n\ud55c\uae00 \U0001f600 \u65e5\u672c\r\n\r\nend"},
      {"65001", 0, u"h\u00e9llo w\u00f6rld\r\n\ud55c\uae00 \U0001f600 \u65e5\u672c\r\n\r\nend"},
      {"1252", 1200, u"\U0001f600\U0001f600 ab\U0001f600\r\n\u00e9\U0001f600\n\n"},
      {"1252", 949, u"\ud55c\uae00 a \ud55c\uae00\ud55c \r\nxy\uae00\n"},
      {"949", 0, u"\ud55c\uae00 a \ud55c\uae00\ud55c \r\nxy\uae00\n"},
      {"1252", 936, u"\u4e2d\u6587a\u4e2d\n\u6587\u6587\u6587\u6587\u6587\u6587\u6587\u6587\u6587\u6587\n"},
      {"1252", 932, u"\uff76\uff85\u65e5\n\uff76\u672c\uff85\n\u65e5\uff76\n"},  // one-byte katakana
      {"1252", 54936, u"\U0001f600a\n\u00e9\U0001f600\n\U0001f600\U0001f600\n"},
      {"1252", 20932, u"\u4e02a\u65e5\n\u4e02\u4e02\n"},  // three-byte EUC-JP
      // Shift states: a line feed is written in the initial state, so a cut
      // after it starts the next read afresh.
      {"1252", 65000, u"h\u00e9llo\r\n\u65e5\u672c x\n\u00e9\n"},
      {"1252", 50220, u"\u65e5\u672c x\r\n\u65e5\nab\n"},
      {"1252", 50227, u"\u4e2d\u6587a\n\u4e2d\n\n"},
  };
  for (auto& c : cases) {
    set("VESSA_ACP", c.acp);
    UINT cp = c.cp == 0 ? GetACP() : (UINT)c.cp;
    std::string file = cp == 1200 ? le16(c.text) : toCp(c.text, cp);
    ASSERT_EQ(fromCp(file, cp == 1200 ? 65001 : cp).empty(), file.empty());
    spit(c_ / "c.txt", file);
    UniArr whole;
    UniStrArray_LoadFile(&whole.a, u"C:\\c.txt", c.cp);
    U16s want = whole.list();
    Utf8Arr wholeUtf8;
    Utf8StrArray_LoadFile(&wholeUtf8.a, u"C:\\c.txt", c.cp);
    Strs wantUtf8 = wholeUtf8.list();
    AnsiArr wholeAnsi;
    AnsiStrArray_LoadFile(&wholeAnsi.a, u"C:\\c.txt", c.cp);
    Strs wantAnsi = wholeAnsi.list();
    ASSERT_GE(want.size(), 2u) << c.cp;
    // Lines no longer than the chunk: the one-byte, three- and four-byte and
    // shift-state code pages cut at line ends only.
    int smallest = (c.cp == 932 || c.cp == 54936 || c.cp == 20932 || c.cp >= 50220) ? 16 : 4;
    for (int chunk = smallest; chunk <= 24; ++chunk) {
      vessa::strarray::g_chunkSize = chunk;
      UniArr u;
      UniStrArray_LoadFile(&u.a, u"C:\\c.txt", c.cp);
      EXPECT_EQ(Err_GetCode(), 0);
      EXPECT_EQ(u.list(), want) << "code page " << c.cp << " chunk " << chunk;
      Utf8Arr t;
      Utf8StrArray_LoadFile(&t.a, u"C:\\c.txt", c.cp);
      EXPECT_EQ(t.list(), wantUtf8) << "code page " << c.cp << " chunk " << chunk;
      AnsiArr a;
      AnsiStrArray_LoadFile(&a.a, u"C:\\c.txt", c.cp);
      EXPECT_EQ(a.list(), wantAnsi) << "code page " << c.cp << " chunk " << chunk;
    }
    vessa::strarray::g_chunkSize = 65536;
  }
}

// NULs and carriage returns next to a chunk boundary: a line is split at every
// line feed and trimmed of "\r" (and, by the trim rules, of NULs) only at its
// two real ends, so every chunk size gives the entries of one read. What lies
// inside a line stays, NULs included.
TEST_F(StrArrayFiles, NulsAndCarriageReturnsAtChunkBoundaries) {
  const std::u16string text = u"ab\r\0cd\r\n\0x\0\r\n\r\rz\0\0\nq\r\r\0\r\r\0w\n"s;
  const U16s want{u"ab\r\0cd"s, u"x", u"z", u"q\r\r\0\r\r\0w"s, u""};
  for (int32_t cp : {65001, 1200}) {
    spit(c_ / "n.txt", cp == 1200 ? le16(text) : toCp(text, 65001));
    for (int chunk : {4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 17, 65536}) {
      vessa::strarray::g_chunkSize = chunk;
      UniArr u;
      UniStrArray_LoadFile(&u.a, u"C:\\n.txt", cp);
      EXPECT_EQ(u.list(), want) << "code page " << cp << " chunk " << chunk;
      Utf8Arr t;
      Utf8StrArray_LoadFile(&t.a, u"C:\\n.txt", cp);
      ASSERT_EQ(t.list().size(), want.size()) << "code page " << cp << " chunk " << chunk;
      for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(fromUtf8(t.list()[i]), want[i]) << chunk;
      AnsiArr a;
      AnsiStrArray_LoadFile(&a.a, u"C:\\n.txt", cp);
      ASSERT_EQ(a.list().size(), want.size()) << "code page " << cp << " chunk " << chunk;
      for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(fromCp(a.list()[i], 1252), want[i]) << chunk;
    }
  }
}

// A chunk starts as a text of its own: a mark at its start is dropped, also
// where the read boundary falls inside a line. One read keeps it.
TEST_F(StrArrayFiles, TheMarkIsDroppedAtEveryChunkStart) {
  spit(c_ / "m.txt", "abcd\xef\xbb\xbf" "e\ny");
  vessa::strarray::g_chunkSize = 4;
  UniArr u;
  UniStrArray_LoadFile(&u.a, u"C:\\m.txt", 65001);
  EXPECT_EQ(u.list(), (U16s{u"abcde", u"y"}));
  Utf8Arr t;
  Utf8StrArray_LoadFile(&t.a, u"C:\\m.txt", 65001);
  EXPECT_EQ(t.list(), (Strs{"abcde", "y"}));
  AnsiArr a;
  AnsiStrArray_LoadFile(&a.a, u"C:\\m.txt", 65001);
  EXPECT_EQ(a.list(), (Strs{"abcde", "y"}));
  vessa::strarray::g_chunkSize = 65536;
  UniStrArray_LoadFile(&u.a, u"C:\\m.txt", 65001);
  EXPECT_EQ(u.list(), (U16s{u"abcd\ufeffe", u"y"}));
}

// Runs of plain bytes of every length between sequences of two, three and four
// bytes, so that every chunk size puts the boundary at every place in and
// around them: the entries of one read come out every time.
TEST_F(StrArrayFiles, PlainRunsAndSequencesAtEveryBoundary) {
  const char* seqs[] = {"\xc3\xa9", "\xed\x95\x9c", "\xf0\x9f\x98\x80"};
  std::string file;
  for (int run = 0; run < 20; ++run) {
    file += std::string((size_t)run, (char)('a' + run)) + seqs[run % 3];
    file += run % 4 == 3 ? "\r\n" : " ";
  }
  file += "\xc3\xa9" "end\n";
  // A long stretch with no plain byte at all, where the chunk ends far from one.
  for (int k = 0; k < 60; ++k) file += k % 7 == 6 ? seqs[2] : seqs[1];
  file += "\xc3\xa9x";
  spit(c_ / "r.txt", file);
  UniArr whole;
  UniStrArray_LoadFile(&whole.a, u"C:\\r.txt", 65001);
  ASSERT_EQ(whole.list().size(), 7u);
  EXPECT_EQ(whole.list()[0], u"\u00e9 b\ud55c cc\U0001f600 ddd\u00e9");
  AnsiArr wholeAnsi;
  AnsiStrArray_LoadFile(&wholeAnsi.a, u"C:\\r.txt", 65001);
  for (int chunk = 4; chunk <= 160; chunk += chunk < 40 ? 1 : 3) {
    vessa::strarray::g_chunkSize = chunk;
    UniArr u;
    UniStrArray_LoadFile(&u.a, u"C:\\r.txt", 65001);
    EXPECT_EQ(u.list(), whole.list()) << "chunk " << chunk;
    AnsiArr a;
    AnsiStrArray_LoadFile(&a.a, u"C:\\r.txt", 65001);
    EXPECT_EQ(a.list(), wholeAnsi.list()) << "chunk " << chunk;
  }
}

// Within one read the UTF-16 loader's lines are those of the chunk made into a
// string (marks, ill-formed bytes and NULs as the string conversion treats
// them), split at line feeds and trimmed of CR and NUL at both ends.
TEST_F(StrArrayFiles, OneReadGivesTheLinesOfTheConvertedText) {
  const std::string files[] = {
      "\xef\xbb\xbf\xef\xbb\xbf" "a\r\nb",
      "a\xc3\xc3\xa9\n\xe0\x80z\x80\xff\n\xf0\x9f\x98\n\0x\0\r\n"s,
      "\xf4\x90\x80\x80|\xed\xa0\x80|\xc0\xaf\r\r",
      "\xef\xbb\xbf",
      "\n",
  };
  for (const std::string& file : files) {
    spit(c_ / "o.txt", file);
    UNISTR_* text = nullptr;
    UniStr_InitUtf8(&text, file.data(), (int32_t)file.size());
    std::u16string all = u16(UniStr_CStr(&text), UniStr_Length(&text));
    UniStr_Release(&text);
    U16s want;
    for (size_t start = 0;;) {
      size_t lf = all.find(u'\n', start);
      std::u16string line = all.substr(start, lf == std::u16string::npos ? std::u16string::npos : lf - start);
      while (!line.empty() && (line.back() == u'\r' || line.back() == 0)) line.pop_back();
      while (!line.empty() && (line.front() == u'\r' || line.front() == 0)) line.erase(0, 1);
      want.push_back(line);
      if (lf == std::u16string::npos) break;
      start = lf + 1;
    }
    UniArr u;
    UniStrArray_LoadFile(&u.a, u"C:\\o.txt", 65001);
    EXPECT_EQ(Err_GetCode(), 0);
    EXPECT_EQ(u.list(), want) << testing::PrintToString(file);
  }
}

// A last chunk that is one unfinished sequence is converted as it is: cutting
// it back would read the same bytes again forever.
TEST_F(StrArrayFiles, UnfinishedSequencesAtTheEndOfTheFile) {
  for (std::string file : {"abcdef\xe3\x81"s, "\xe3\x81"s, "abc\xf0\x9f\x98"s}) {
    spit(c_ / "u.txt", file);
    for (int chunk : {4, 5, 65536}) {
      vessa::strarray::g_chunkSize = chunk;
      UniArr u;
      UniStrArray_LoadFile(&u.a, u"C:\\u.txt", 65001);
      ASSERT_EQ(u.list().size(), 1u);
      if (file[0] == 'a') {
        EXPECT_EQ(u.list()[0].substr(0, 3), u"abc");
      }
      AnsiArr a;
      AnsiStrArray_LoadFile(&a.a, u"C:\\u.txt", 65001);
      EXPECT_EQ(a.list().size(), 1u);
      UniStrArray_LoadFile(&u.a, u"C:\\u.txt", 949);
      EXPECT_EQ(u.list().size(), 1u);
    }
  }
  spit(c_ / "h.txt", le16(u"ab\xd83d"));  // a high surrogate with no partner
  vessa::strarray::g_chunkSize = 4;
  Utf8Arr t;
  Utf8StrArray_LoadFile(&t.a, u"C:\\h.txt", 1200);
  ASSERT_EQ(t.list().size(), 1u);
  EXPECT_EQ(t.list()[0].substr(0, 2), "ab");
}

// ---- saving ------------------------------------------------------------------------

TEST_F(StrArrayFiles, SavedBytesByCodePageAndMark) {
  UniArr u({u"a\u00e9", u"", nullptr, u"\ud55c"});
  struct {
    int32_t cp;
    uint8_t mark;
    const char16_t* sep;
    std::string want;
  } cases[] = {
      {65001, 1, u"\r\n", "\xef\xbb\xbf" "a\xc3\xa9\r\n\r\n\r\n\xed\x95\x9c"},
      {65001, 0, u"\ufeff|", "a\xc3\xa9||\x7c\xed\x95\x9c"},
      {1200, 1, u"\n", "\xff\xfe" + le16(u"a\u00e9\n\n\n\ud55c")},
      {1200, 0, nullptr, le16(u"a\u00e9\ud55c")},
      {1252, 1, u"\r\n", "a\xe9\r\n\r\n\r\n" + toCp(u"\ud55c", 1252)},
      {949, 0, u"\u00b7", toCp(u"a\u00e9\u00b7\u00b7\u00b7\ud55c", 949)},
  };
  for (auto& c : cases) {
    UniStrArray_SaveFile(&u.a, u"C:\\s.txt", c.cp, c.sep, c.mark);
    EXPECT_EQ(Err_GetCode(), 0);
    EXPECT_EQ(slurp(c_ / "s.txt"), c.want) << c.cp;
  }
  // An empty array leaves an empty file, mark or not.
  UniArr none;
  UniStrArray_SaveFile(&none.a, u"C:\\s.txt", 65001, u"\r\n", 1);
  EXPECT_EQ(Err_GetCode(), 0);
  EXPECT_EQ(slurp(c_ / "s.txt"), "");

  AnsiArr a({"caf\xe9", "\xb0\xa1"}, 1252);
  AnsiStr_SetCodePage(reinterpret_cast<ANSISTR_**>(a.slot(1)), 949);
  AnsiStrArray_SaveFile(&a.a, u"C:\\s.txt", 65001, u",", 0);  // each from its own code page
  EXPECT_EQ(slurp(c_ / "s.txt"), "caf\xc3\xa9,\xea\xb0\x80");
  AnsiStrArray_SaveFile(&a.a, u"C:\\s.txt", 1200, u",", 1);
  EXPECT_EQ(slurp(c_ / "s.txt"), "\xff\xfe" + le16(u"caf\u00e9,\uac00"));
  AnsiStrArray_SaveFile(&a.a, u"C:\\s.txt", 437, u",", 1);  // bytes as they are
  EXPECT_EQ(slurp(c_ / "s.txt"), "caf\xe9,\xb0\xa1");

  Utf8Arr t({"\xc3\xa9", "b"}, 65001);
  Utf8StrArray_SaveFile(&t.a, u"C:\\s.txt", 65001, u"\r\n", 0);
  EXPECT_EQ(slurp(c_ / "s.txt"), "\xc3\xa9\r\nb");
  Utf8StrArray_SaveFile(&t.a, u"C:\\s.txt", 1252, u"\r\n", 1);
  EXPECT_EQ(slurp(c_ / "s.txt"), "\xe9\r\nb");
  Utf8StrArray_SaveFile(&t.a, u"C:\\s.txt", 1200, nullptr, 0);
  EXPECT_EQ(slurp(c_ / "s.txt"), le16(u"\u00e9b"));
}

TEST_F(StrArrayFiles, SaveFailuresAreKept) {
  UniArr u({u"x"});
  UniStrArray_SaveFile(&u.a, u"C:\\no\\folder\\s.txt", 65001, nullptr, 0);
  EXPECT_EQ(Err_GetCode(), ERROR_PATH_NOT_FOUND);

  // Enough text for several writes: the first one fails, the rest would not.
  UniArr big;
  for (int i = 0; i < 3000; ++i) UniStrArray_SetValue(&big.a, std::u16string(u"key" + W(std::to_string(i))).c_str(), -1,
                                                      std::u16string(60, u'v').c_str(), -1, 0);
  Platform_FileFault(PLATFORM_FOP_WRITE, ERROR_DISK_FULL, u"full.txt", 0, 1);
  UniStrArray_SaveFile(&big.a, u"C:\\full.txt", 65001, u"\r\n", 0);
  EXPECT_EQ(Err_GetCode(), ERROR_DISK_FULL);
  Platform_FileFault(PLATFORM_FOP_WRITE, ERROR_DISK_FULL, u"full.txt", 1, 1);
  UniStrArray_SaveFile(&big.a, u"C:\\full.txt", 65001, u"\r\n", 0);
  EXPECT_EQ(Err_GetCode(), ERROR_DISK_FULL);
  UniStrArray_SaveFile(&big.a, u"C:\\full.txt", 65001, u"\r\n", 0);
  EXPECT_EQ(Err_GetCode(), 0);
  UniArr back;
  UniStrArray_LoadFile(&back.a, u"C:\\full.txt", 65001);
  EXPECT_EQ(back.list(), big.list());
}

// Saving and loading again gives the entries back, in every code page the
// system converts, for every kind of array.
TEST_F(StrArrayFiles, RoundTripsInEverySupportedCodePage) {
  const std::u16string candidates =
      u"\u00e9\u00df\u00fc\u00e6\u00f8\u00e5\u00e7\u00f1\u0416\u044f\u03b1\u03a9\u05d0\u0627\u0e01\u0107\u0142"
      u"\u0151\u011f\u0131\u20ac\u00a3\u00a5\u00b0\ud55c\uae00\u65e5\u672c\u4e2d\u6587\uff76\u3042\u30a2\u00c5";
  std::vector<UINT> pages{1200, 65001};
  for (UINT cp = 1; cp < 65536; ++cp)
    if (cp != 1200 && cp != 65001 && Platform_CodePageIconvName(cp)) pages.push_back(cp);
  ASSERT_GT(pages.size(), 50u);
  int tried = 0;
  for (UINT cp : pages) {
    // The characters this code page holds: each must come back from it alone.
    std::u16string held;
    auto roundTrips = [cp](const std::u16string& w) {
      return cp == 1200 || cp == 65001 || fromCp(toCp(w, cp), cp) == w;
    };
    if (!roundTrips(u"Az09 .,=\r\n")) continue;
    for (char16_t c : candidates)
      if (roundTrips(std::u16string(1, c))) held += c;
    U16s lines{u"plain ASCII line 123", held, u"", u"key=" + held + u" end", held + held};
    UniArr u;
    for (auto& l : lines) {
      int i = Array_Add(&u.a);
      UniStr_AssignWide(u.slot(i), l.c_str(), (int32_t)l.size());
    }
    ASSERT_EQ(u.list(), lines);
    UniStrArray_SaveFile(&u.a, u"C:\\rt.txt", (int32_t)cp, u"\r\n", 1);
    ASSERT_EQ(Err_GetCode(), 0) << cp;
    UniArr back;
    UniStrArray_LoadFile(&back.a, u"C:\\rt.txt", (int32_t)cp);
    EXPECT_EQ(Err_GetCode(), 0) << cp;
    EXPECT_EQ(back.list(), lines) << "code page " << cp;

    Utf8Arr t;
    for (auto& l : lines) {
      int i = Array_Add(&t.a);
      Utf8Str_AssignWide(t.slot(i), l.c_str(), (int32_t)l.size());
    }
    Strs utf8 = t.list();
    Utf8StrArray_SaveFile(&t.a, u"C:\\rt.txt", (int32_t)cp, u"\n", 0);
    // No terminator of a conversion may reach the file.
    if (cp != 1200) {
      EXPECT_EQ(slurp(c_ / "rt.txt").find('\0'), std::string::npos) << "code page " << cp;
    }
    Utf8Arr tBack;
    Utf8StrArray_LoadFile(&tBack.a, u"C:\\rt.txt", (int32_t)cp);
    EXPECT_EQ(tBack.list(), utf8) << "code page " << cp;
    ++tried;
  }
  EXPECT_GT(tried, 50);

  // The 8-bit kind keeps its bytes in any code page; through UTF-8 and UTF-16
  // it converts from and back into the system's.
  AnsiArr a({"caf\xe9 1", "", "\xe6\xf8\xe5"}, 0);
  for (int32_t cp : {1252, 65001, 1200, 949, 437}) {
    AnsiStrArray_SaveFile(&a.a, u"C:\\rt.txt", cp, u"\r\n", 1);
    AnsiArr back;
    AnsiStrArray_LoadFile(&back.a, u"C:\\rt.txt", cp == 1252 || cp == 949 || cp == 437 ? 0 : cp);
    EXPECT_EQ(back.list(), a.list()) << cp;
  }
}
