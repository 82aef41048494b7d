// The string record and the handle operations every kind shares: layout,
// sharing with copy-on-write, exact growth, set length / set capacity, unit
// access and what an allocation failure leaves behind.
#include "vessa/core/ansistr.h"
#include "vessa/core/error.h"
#include "vessa/core/membuf.h"
#include "vessa/core/mem.h"
#include "vessa/core/strrec.h"
#include "vessa/core/unistr.h"
#include "vessa/core/utf8str.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>

namespace {

const StrHeader* head(const void* record) { return static_cast<const StrHeader*>(record); }
std::u16string text(UNISTR_* h) { return std::u16string(UniStr_CStr(&h), (size_t)UniStr_Length(&h)); }
std::string text(ANSISTR_* h) { return std::string(AnsiStr_CStr(&h), (size_t)AnsiStr_Length(&h)); }
std::string text(UTF8STR_* h) { return std::string(Utf8Str_CStr(&h), (size_t)Utf8Str_Length(&h)); }

UNISTR_* uni(const char16_t* s) {
  UNISTR_* h;
  UniStr_InitWide(&h, s, -1);
  return h;
}

TEST(StrRecord, LayoutOfANewRecord) {
  UNISTR_* u = uni(u"abc");
  const StrHeader* r = head(u);
  EXPECT_EQ(r->refCount, 1u);
  EXPECT_EQ(r->codePage, 1200);
  EXPECT_EQ(r->charSize, 2);
  EXPECT_EQ(r->capacity, 4);  // a copy of n units gets n + 1
  EXPECT_EQ(r->length, 3);
  EXPECT_EQ(UniStr_CStr(&u), reinterpret_cast<const char16_t*>(reinterpret_cast<const char*>(u) + 16));
  EXPECT_EQ(UniStr_CStr(&u)[3], 0);

  ANSISTR_* a;
  AnsiStr_InitMb(&a, "xy", -1, 949);
  EXPECT_EQ(head(a)->codePage, 949);
  EXPECT_EQ(head(a)->charSize, 1);
  EXPECT_EQ(head(a)->capacity, 3);
  UTF8STR_* s;
  Utf8Str_InitUtf8(&s, "xy", 2);
  EXPECT_EQ(head(s)->codePage, 65001);
  UniStr_Release(&u);
  AnsiStr_Release(&a);
  Utf8Str_Release(&s);
}

TEST(StrRecord, NullHandlesReadAsEmpty) {
  UNISTR_* u = nullptr;
  UTF8STR_* s = nullptr;
  ANSISTR_* a = nullptr;
  EXPECT_EQ(UniStr_Length(&u), 0);
  EXPECT_EQ(UniStr_Capacity(&u), 0);
  EXPECT_TRUE(UniStr_IsEmpty(&u));
  EXPECT_TRUE(UniStr_IsNull(&u));
  EXPECT_EQ(UniStr_CodePage(&u), 1200);
  EXPECT_EQ(UniStr_CharSize(&u), 2);
  EXPECT_EQ(Utf8Str_CodePage(&s), 65001);
  EXPECT_EQ(Utf8Str_CharSize(&s), 1);
  EXPECT_EQ(AnsiStr_CodePage(&a), 0);
  EXPECT_EQ(AnsiStr_CharSize(&a), 1);
  ASSERT_NE(UniStr_CStr(&u), nullptr);
  EXPECT_EQ(UniStr_CStr(&u)[0], 0);
  ASSERT_NE(AnsiStr_CStr(&a), nullptr);
  EXPECT_EQ(AnsiStr_CStr(&a)[0], 0);

  // The writable text of a null handle is the shared empty word: a caller that
  // scribbles on it does not change what the next caller sees.
  char16_t* w = UniStr_GetBuffer(&u);
  ASSERT_NE(w, nullptr);
  w[0] = u'x';
  EXPECT_EQ(UniStr_CStr(&u)[0], 0);
  char* b = Utf8Str_GetBuffer(&s);
  b[0] = 'x';
  EXPECT_EQ(AnsiStr_CStr(&a)[0], 0);
  EXPECT_EQ(u, nullptr);
  UniStr_Clear(&u);  // clearing a null handle is harmless
}

TEST(StrRecord, InitShareMoveAssignSwap) {
  UNISTR_* a = uni(u"one");
  UNISTR_* b = reinterpret_cast<UNISTR_*>(0x1);  // uninitialised: must not be released
  EXPECT_EQ(UniStr_Init(&b), &b);
  EXPECT_EQ(b, nullptr);

  UniStr_InitCopy(&b, &a);
  EXPECT_EQ(a, b);
  EXPECT_EQ(head(a)->refCount, 2u);
  UniStr_InitCopy(&a, &a);  // same variable: unchanged
  EXPECT_EQ(head(a)->refCount, 2u);
  UniStr_Assign(&a, &b);  // already the same record: the count stays
  EXPECT_EQ(head(a)->refCount, 2u);

  UNISTR_* c;
  UniStr_InitMove(&c, &b);
  EXPECT_EQ(b, nullptr);
  EXPECT_EQ(c, a);
  EXPECT_EQ(head(a)->refCount, 2u);
  UniStr_InitMove(&c, &c);
  EXPECT_EQ(c, a);

  UNISTR_* d = uni(u"two");
  UniStr_Assign(&d, &a);  // releases "two", shares "one"
  EXPECT_EQ(head(a)->refCount, 3u);
  EXPECT_EQ(text(d), u"one");
  UniStr_Assign(&d, &b);  // assigning null releases and empties
  EXPECT_EQ(d, nullptr);
  EXPECT_EQ(head(a)->refCount, 2u);

  UNISTR_* e = uni(u"three");
  UniStr_Swap(&c, &e);
  EXPECT_EQ(text(c), u"three");
  EXPECT_EQ(text(e), u"one");
  EXPECT_EQ(head(a)->refCount, 2u);

  UniStr_Release(&a);
  EXPECT_EQ(head(e)->refCount, 1u);  // the record outlives one holder
  EXPECT_EQ(text(e), u"one");
  UniStr_Release(&e);
  UniStr_Clear(&c);
  EXPECT_EQ(c, nullptr);
}

// Every changing operation on a shared record leaves the other holder's text
// and length exactly as they were, even when the record had room to spare.
TEST(StrRecord, CopyOnWriteForEveryChangingOperation) {
  struct Case {
    const char* name;
    void (*change)(UNISTR_**);
  } cases[] = {
      {"AppendWide", [](UNISTR_** h) { UniStr_AppendWide(h, u"!", -1); }},
      {"AppendChar", [](UNISTR_** h) { UniStr_AppendChar(h, u'!'); }},
      {"InsertWide", [](UNISTR_** h) { UniStr_InsertWide(h, 1, u"__", -1); }},
      {"Delete", [](UNISTR_** h) { UniStr_Delete(h, 0, 2); }},
      {"SetChar", [](UNISTR_** h) { UniStr_SetChar(h, 0, u'Z'); }},
      {"SetLength", [](UNISTR_** h) { UniStr_SetLength(h, 2); }},
      {"SetLengthLonger", [](UNISTR_** h) { UniStr_SetLength(h, 9); }},
      {"SetCapacity", [](UNISTR_** h) { UniStr_SetCapacity(h, 3); }},
      {"ToUpper", [](UNISTR_** h) { UniStr_ToUpper(h); }},
      {"Trim", [](UNISTR_** h) { UniStr_Trim(h, u"ae"); }},
      {"Replace", [](UNISTR_** h) { UniStr_ReplaceText(h, u"b", u"XX", 1); }},
      {"GetBuffer", [](UNISTR_** h) { UniStr_GetBuffer(h)[0] = u'Q'; }},
      {"AppendSelf", [](UNISTR_** h) { UniStr_AppendUniStr(h, h); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UNISTR_* a = uni(u"abcde");
    UniStr_SetCapacity(&a, 64);  // spare room must not tempt an in-place change
    UNISTR_* b;
    UniStr_InitCopy(&b, &a);
    c.change(&b);
    EXPECT_EQ(text(a), u"abcde");
    EXPECT_EQ(UniStr_Length(&a), 5);
    EXPECT_EQ(head(a)->refCount, 1u);
    EXPECT_NE(a, b);
    EXPECT_NE(text(b), u"abcde");
    UniStr_Release(&a);
    UniStr_Release(&b);
  }
}

TEST(StrRecord, AnsiCopyOnWriteKeepsOtherHoldersCodePage) {
  ANSISTR_* a;
  AnsiStr_InitMb(&a, "abc", -1, 949);
  ANSISTR_* b;
  AnsiStr_InitCopy(&b, &a);
  AnsiStr_SetCodePage(&b, 1252);
  EXPECT_EQ(AnsiStr_CodePage(&a), 949);
  EXPECT_EQ(AnsiStr_CodePage(&b), 1252);
  EXPECT_EQ(text(b), "abc");
  AnsiStr_Release(&a);
  AnsiStr_Release(&b);

  ANSISTR_* n = nullptr;
  AnsiStr_SetCodePage(&n, 949);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(AnsiStr_Capacity(&n), 1);
  EXPECT_EQ(AnsiStr_Length(&n), 0);
  EXPECT_EQ(AnsiStr_CodePage(&n), 949);
  AnsiStr_Release(&n);
}

TEST(StrRecord, SetLengthPadsCutsAndAlwaysGivesARecord) {
  UNISTR_* h = uni(u"abc");
  UniStr_SetLength(&h, 5);
  EXPECT_EQ(text(h), u"abc  ");
  EXPECT_EQ(UniStr_Capacity(&h), 6);
  UniStr_SetLength(&h, 2);
  EXPECT_EQ(text(h), u"ab");
  EXPECT_EQ(UniStr_Capacity(&h), 6);  // an unshared record only grows
  UniStr_SetLength(&h, -4);           // negative counts as 0
  EXPECT_EQ(text(h), u"");
  UniStr_Release(&h);

  UNISTR_* n = nullptr;
  UniStr_SetLength(&n, 0);
  ASSERT_NE(n, nullptr);
  EXPECT_TRUE(UniStr_IsEmpty(&n));
  EXPECT_FALSE(UniStr_IsNull(&n));
  EXPECT_EQ(UniStr_Capacity(&n), 1);
  UniStr_Release(&n);

  // A shared record gets a new one of exactly n + 1, keeping the 8-bit page.
  ANSISTR_* a;
  AnsiStr_InitMb(&a, "abcdef", -1, 949);
  ANSISTR_* b;
  AnsiStr_InitCopy(&b, &a);
  AnsiStr_SetLength(&b, 8);
  EXPECT_EQ(text(b), "abcdef  ");
  EXPECT_EQ(AnsiStr_Capacity(&b), 9);
  EXPECT_EQ(AnsiStr_CodePage(&b), 949);
  EXPECT_EQ(text(a), "abcdef");
  AnsiStr_Release(&a);
  AnsiStr_Release(&b);
}

TEST(StrRecord, SetCapacityIsExactAndCuts) {
  UNISTR_* h = uni(u"abcdef");
  UniStr_SetCapacity(&h, 3);
  EXPECT_EQ(text(h), u"ab");
  EXPECT_EQ(UniStr_Capacity(&h), 3);
  UniStr_SetCapacity(&h, 100);
  EXPECT_EQ(UniStr_Capacity(&h), 100);
  EXPECT_EQ(text(h), u"ab");
  UniStr_SetCapacity(&h, 0);
  EXPECT_EQ(h, nullptr);

  UTF8STR_* s = nullptr;
  Utf8Str_SetCapacity(&s, 10);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(Utf8Str_CodePage(&s), 65001);
  EXPECT_EQ(Utf8Str_Length(&s), 0);
  Utf8Str_SetCapacity(&s, -1);
  EXPECT_EQ(s, nullptr);

  ANSISTR_* a = nullptr;
  AnsiStr_SetCapacity(&a, 4);
  EXPECT_EQ(AnsiStr_CodePage(&a), 0);
  AnsiStr_Release(&a);
}

TEST(StrRecord, GrowthIsExact) {
  UNISTR_* h = nullptr;
  for (int i = 1; i <= 20; ++i) {
    UniStr_AppendChar(&h, u'a');
    EXPECT_EQ(UniStr_Capacity(&h), i + 1);
  }
  UniStr_SetCapacity(&h, 50);
  UniStr_AppendWide(&h, u"bcd", -1);
  EXPECT_EQ(UniStr_Capacity(&h), 50);  // room enough: no reallocation
  UniStr_Release(&h);
}

TEST(StrRecord, UnitAccessRecordsOutOfRange) {
  UNISTR_* h = uni(u"ab");
  struct {
    int32_t index;
    char16_t unit;
    int32_t code;
  } cases[] = {{-1, 0, 1}, {0, u'a', 0}, {1, u'b', 0}, {2, 0, 1}, {INT32_MAX, 0, 1}};
  for (auto& c : cases) {
    Err_Set(77, u"stale", -1);
    EXPECT_EQ(UniStr_GetChar(&h, c.index), c.unit) << c.index;
    EXPECT_EQ(Err_GetCode(), c.code) << c.index;
    if (c.code) {
      EXPECT_EQ(std::u16string(Err_GetMessage()), u"String index out of range.");
    }
  }
  UNISTR_* n = nullptr;
  EXPECT_EQ(UniStr_GetChar(&n, 0), 0);
  EXPECT_EQ(Err_GetCode(), 1);

  UNISTR_* shared;
  UniStr_InitCopy(&shared, &h);
  UniStr_SetChar(&h, 1, u'X');
  EXPECT_EQ(Err_GetCode(), 0);
  EXPECT_EQ(text(h), u"aX");
  EXPECT_EQ(text(shared), u"ab");
  UniStr_SetChar(&h, 2, u'Y');
  EXPECT_EQ(Err_GetCode(), 1);
  EXPECT_EQ(text(h), u"aX");

  UTF8STR_* s;
  Utf8Str_InitUtf8(&s, "hi", -1);
  EXPECT_EQ(Utf8Str_GetChar(&s, 1), 'i');
  Utf8Str_SetChar(&s, 0, 'H');
  EXPECT_EQ(text(s), "Hi");
  Utf8Str_Release(&s);
  UniStr_Release(&h);
  UniStr_Release(&shared);
}

TEST(StrRecord, GetBufferUnsharesWithExactCapacity) {
  UNISTR_* a = uni(u"abc");
  UniStr_SetCapacity(&a, 40);
  UNISTR_* b;
  UniStr_InitCopy(&b, &a);
  char16_t* w = UniStr_GetBuffer(&b);
  EXPECT_EQ(UniStr_Capacity(&b), 4);  // length + 1
  w[1] = u'Z';
  EXPECT_EQ(text(b), u"aZc");
  EXPECT_EQ(text(a), u"abc");
  EXPECT_EQ(UniStr_GetBuffer(&b), w);  // unshared now: no further copy
  UniStr_Release(&a);
  UniStr_Release(&b);
}

TEST(StrRecord, ByteBufferNamesShareTheBodies) {
  MEMBUF_* m;
  MemBuf_Init(&m);
  EXPECT_EQ(m, nullptr);
  EXPECT_EQ(MemBuf_Length(&m), 0);
  EXPECT_TRUE(MemBuf_IsEmpty(&m));
  MemBuf_InitBytes(&m, "abcd", 4);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(MemBuf_Length(&m), 4);  // the word at offset 8
  EXPECT_FALSE(MemBuf_IsEmpty(&m));
  MEMBUF_* n;
  MemBuf_InitCopy(&n, &m);
  EXPECT_EQ(n, m);
  EXPECT_EQ(m->refCount, 2u);
  MEMBUF_* o = nullptr;
  MemBuf_Assign(&o, &n);
  EXPECT_EQ(m->refCount, 3u);
  MemBuf_Clear(&o);
  EXPECT_EQ(o, nullptr);
  MEMBUF_* p;
  MemBuf_InitMove(&p, &n);
  EXPECT_EQ(n, nullptr);
  MemBuf_Release(&p);
  EXPECT_EQ(m->refCount, 1u);
  MemBuf_Release(&m);
}

// Set length and set capacity report a refused record; the other operations
// leave only the null handle.
void expectNoMemoryRecorded(const char* what) {
  EXPECT_EQ(Err_GetCode(), 1) << what;
  EXPECT_EQ(std::u16string(Err_GetMessage()), u"Not enough memory.") << what;
}

TEST(StrRecord, LengthsThatCannotBeHeldActAsAllocationFailures) {
  // A UTF-16 record of INT32_MAX units does not fit the allocator's 32-bit sizes.
  UNISTR_* h = uni(u"abc");
  Err_Set(0, nullptr, 0);
  UniStr_SetLength(&h, INT32_MAX);
  EXPECT_EQ(h, nullptr);
  expectNoMemoryRecorded("set length, own record");
  Err_Set(0, nullptr, 0);
  UniStr_SetLength(&h, INT32_MAX - 1);
  EXPECT_EQ(h, nullptr);
  expectNoMemoryRecorded("set length, null handle");
  h = uni(u"abc");
  Err_Set(0, nullptr, 0);
  UniStr_SetCapacity(&h, INT32_MAX);
  EXPECT_EQ(h, nullptr);
  expectNoMemoryRecorded("set capacity");
  h = uni(u"abc");
  UniStr_InsertWide(&h, INT32_MAX, u"x", 1);  // max(i, L) + n wraps in 32 bits
  EXPECT_EQ(h, nullptr);
  h = uni(u"abc");
  UniStr_InsertWide(&h, 1, u"x", 1);
  EXPECT_EQ(text(h), u"axbc");
  UniStr_Release(&h);
}

// Allocation failures, with an allocator hook that can be told to fail. The
// hooks are fixed when the heap is made, so each scenario runs in its own process.
bool g_failing = false;
int32_t failAlloc(uint32_t, int32_t, void** out) {
  if (!g_failing) return 0;
  *out = nullptr;
  return 1;
}
int32_t failRealloc(void*, uint32_t, int32_t, void** out) { return failAlloc(0, 0, out); }

#define IN_FRESH_PROCESS(body)                                                                              \
  EXPECT_EXIT(                                                                                              \
      {                                                                                                     \
        Mem_SetHooks(failAlloc, nullptr, failRealloc, nullptr, nullptr);                                    \
        Mem_Free(Mem_Alloc(1)); /* makes the heap with the hooks on */                                      \
        body;                                                                                               \
        std::exit(::testing::Test::HasFailure() ? 1 : 0);                                                   \
      },                                                                                                    \
      ::testing::ExitedWithCode(0), "")

TEST(StrRecordFailure, FailedAllocationsLeaveTheHandleNull) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  IN_FRESH_PROCESS({
    // Growth of an unshared record: the failed reallocation gives the old
    // block back to the heap (a leak check would catch it) and empties the handle.
    UNISTR_* h = uni(u"abc");
    g_failing = true;
    UniStr_AppendWide(&h, u"def", -1);
    EXPECT_EQ(h, nullptr);

    // Unsharing: the other holder keeps its text.
    g_failing = false;
    UNISTR_* a = uni(u"abc");
    UNISTR_* b;
    UniStr_InitCopy(&b, &a);
    g_failing = true;
    UniStr_SetChar(&b, 0, u'x');
    EXPECT_EQ(b, nullptr);
    EXPECT_EQ(text(a), u"abc");
    EXPECT_EQ(head(a)->refCount, 1u);

    // Creators and replacements.
    UNISTR_* c = reinterpret_cast<UNISTR_*>(0x1);
    UniStr_InitWide(&c, u"abc", -1);
    EXPECT_EQ(c, nullptr);
    UniStr_AssignWide(&a, u"xyz", -1);
    EXPECT_EQ(a, nullptr);
    g_failing = false;
  });
}

// Every kind's set length and set capacity, on a null handle, a record of its
// own (reallocated) and a shared one (replaced): a refused record leaves the
// handle null with "Not enough memory." recorded, and another holder keeps its
// text. Set capacity 0 is a release, never a failure.
void refuseSetLengthAndSetCapacity() {
  using Op = void (*)(void**, int32_t);
  struct Kind {
    const char* name;
    void (*make)(void**);
    Op setLength, setCapacity;
    int32_t (*length)(void* const*);
    void (*release)(void**);
  };
  const Kind kinds[] = {
      {"UniStr", [](void** h) { UniStr_InitWide(reinterpret_cast<UNISTR_**>(h), u"abc", -1); },
       [](void** h, int32_t n) { UniStr_SetLength(reinterpret_cast<UNISTR_**>(h), n); },
       [](void** h, int32_t n) { UniStr_SetCapacity(reinterpret_cast<UNISTR_**>(h), n); },
       [](void* const* h) { return UniStr_Length(reinterpret_cast<UNISTR_* const*>(h)); },
       [](void** h) { UniStr_Release(reinterpret_cast<UNISTR_**>(h)); }},
      {"Utf8Str", [](void** h) { Utf8Str_InitUtf8(reinterpret_cast<UTF8STR_**>(h), "abc", -1); },
       [](void** h, int32_t n) { Utf8Str_SetLength(reinterpret_cast<UTF8STR_**>(h), n); },
       [](void** h, int32_t n) { Utf8Str_SetCapacity(reinterpret_cast<UTF8STR_**>(h), n); },
       [](void* const* h) { return Utf8Str_Length(reinterpret_cast<UTF8STR_* const*>(h)); },
       [](void** h) { Utf8Str_Release(reinterpret_cast<UTF8STR_**>(h)); }},
      {"AnsiStr", [](void** h) { AnsiStr_InitMb(reinterpret_cast<ANSISTR_**>(h), "abc", -1, 949); },
       [](void** h, int32_t n) { AnsiStr_SetLength(reinterpret_cast<ANSISTR_**>(h), n); },
       [](void** h, int32_t n) { AnsiStr_SetCapacity(reinterpret_cast<ANSISTR_**>(h), n); },
       [](void* const* h) { return AnsiStr_Length(reinterpret_cast<ANSISTR_* const*>(h)); },
       [](void** h) { AnsiStr_Release(reinterpret_cast<ANSISTR_**>(h)); }},
  };
  enum Start { kNull, kOwn, kShared };
  for (const Kind& k : kinds) {
    for (bool capacity : {false, true}) {
      for (Start start : {kNull, kOwn, kShared}) {
        std::string what = std::string(k.name) + (capacity ? " set capacity" : " set length") +
                           (start == kNull ? ", null" : start == kOwn ? ", own" : ", shared");
        void* h = nullptr;
        void* other = nullptr;
        if (start != kNull) k.make(&h);
        if (start == kShared) {
          other = h;  // a second holder, as the kinds' InitCopy makes one
          ++static_cast<StrHeader*>(h)->refCount;
        }
        Err_Set(0, nullptr, 0);
        g_failing = true;
        (capacity ? k.setCapacity : k.setLength)(&h, 100);
        g_failing = false;
        EXPECT_EQ(h, nullptr) << what;
        expectNoMemoryRecorded(what.c_str());
        if (other) {
          EXPECT_EQ(k.length(&other), 3) << what;
          EXPECT_EQ(head(other)->refCount, 1u) << what;
          k.release(&other);
        }
      }
    }
    // Giving the record back is not a failure.
    void* h = nullptr;
    k.make(&h);
    Err_Set(0, nullptr, 0);
    g_failing = true;
    k.setCapacity(&h, 0);
    g_failing = false;
    EXPECT_EQ(h, nullptr) << k.name;
    EXPECT_EQ(Err_GetCode(), 0) << k.name;
  }
}

TEST(StrRecordFailure, RefusedSetLengthAndSetCapacityAreRecorded) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  IN_FRESH_PROCESS(refuseSetLengthAndSetCapacity());
}

}  // namespace
