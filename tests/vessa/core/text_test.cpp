#include "vessa/core/text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// Every case runs against both exports; Api<T> maps the operation to its width.
template <typename T> struct Api;
#define VESSA_TEXT_API(P, C)                                          \
  template <> struct Api<C> {                                         \
    static constexpr auto Dup = P##_Dup;                              \
    static constexpr auto Free = P##_Free;                            \
    static constexpr auto Length = P##_Length;                        \
    static constexpr auto LengthN = P##_LengthN;                      \
    static constexpr auto Fill = P##_Fill;                            \
    static constexpr auto Append = P##_Append;                        \
    static constexpr auto Copy = P##_Copy;                            \
    static constexpr auto Compare = P##_Compare;                      \
    static constexpr auto CompareNoCase = P##_CompareNoCase;          \
    static constexpr auto Equals = P##_Equals;                        \
    static constexpr auto EqualsNoCase = P##_EqualsNoCase;            \
    static constexpr auto FindChar = P##_FindChar;                    \
    static constexpr auto FindCharNoCase = P##_FindCharNoCase;        \
    static constexpr auto FindCharReverse = P##_FindCharReverse;      \
    static constexpr auto FindCharReverseNoCase = P##_FindCharReverseNoCase; \
    static constexpr auto Find = P##_Find;                            \
    static constexpr auto FindNoCase = P##_FindNoCase;                \
    static constexpr auto FindReverse = P##_FindReverse;              \
    static constexpr auto FindReverseNoCase = P##_FindReverseNoCase;  \
    static constexpr auto ToLower = P##_ToLower;                      \
    static constexpr auto ToUpper = P##_ToUpper;                      \
    static constexpr auto Trim = P##_Trim;                            \
    static constexpr auto TrimLeft = P##_TrimLeft;                    \
    static constexpr auto TrimRight = P##_TrimRight;                  \
  };
VESSA_TEXT_API(CText, char)
VESSA_TEXT_API(WText, char16_t)

// Bytes of a narrow literal as units of either width (0xE9 stays 0xE9).
template <typename T> std::basic_string<T> S(const char* s, size_t n) {
  std::basic_string<T> r;
  for (size_t i = 0; i < n; ++i) r.push_back((T)(uint8_t)s[i]);
  return r;
}
template <typename T> std::basic_string<T> S(const char* s) { return S<T>(s, std::char_traits<char>::length(s)); }

// An exact-size heap copy without terminator, so that AddressSanitizer sees any
// read beyond the explicit length.
template <typename T> std::unique_ptr<T[]> Exact(const std::basic_string<T>& s) {
  std::unique_ptr<T[]> p(new T[s.size() ? s.size() : 1]);
  std::copy(s.begin(), s.end(), p.get());
  return p;
}

template <typename T> class TextTest : public ::testing::Test {
 protected:
  using A = Api<T>;
  static std::basic_string<T> s(const char* x) { return S<T>(x); }
  static std::basic_string<T> s(const char* x, size_t n) { return S<T>(x, n); }
};
using Units = ::testing::Types<char, char16_t>;
TYPED_TEST_SUITE(TextTest, Units);

TYPED_TEST(TextTest, LengthAndBoundedLength) {
  using A = typename TestFixture::A;
  auto t = this->s("hello");
  EXPECT_EQ(A::Length(t.c_str()), 5);
  EXPECT_EQ(A::Length(nullptr), 0);
  EXPECT_EQ(A::LengthN(t.c_str(), 3), 3);
  EXPECT_EQ(A::LengthN(t.c_str(), 99), 5);
  EXPECT_EQ(A::LengthN(t.c_str(), 0), 0);
  EXPECT_EQ(A::LengthN(t.c_str(), -4), 0);
  EXPECT_EQ(A::LengthN(nullptr, 9), 0);
  auto exact = Exact(this->s("abcd"));
  EXPECT_EQ(A::LengthN(exact.get(), 4), 4);
}

TYPED_TEST(TextTest, CopyCutsToCapacityAndAlwaysEndsWithNul) {
  using A = typename TestFixture::A;
  using T = TypeParam;
  T buf[8];
  auto src = this->s("abcdef");
  std::fill(buf, buf + 8, (T)'#');
  EXPECT_EQ(A::Copy(buf, 4, src.c_str(), -1), 3);
  EXPECT_EQ(std::basic_string<T>(buf), this->s("abc"));
  EXPECT_EQ(buf[4], (T)'#');
  EXPECT_EQ(A::Copy(buf, 1, src.c_str(), -1), 0);
  EXPECT_EQ(buf[0], (T)0);
  buf[0] = 'z';
  EXPECT_EQ(A::Copy(buf, 8, nullptr, -1), 0);
  EXPECT_EQ(buf[0], (T)0);
  buf[0] = 'z';
  EXPECT_EQ(A::Copy(buf, 0, src.c_str(), -1), 0);
  EXPECT_EQ(A::Copy(buf, -3, src.c_str(), -1), 0);
  EXPECT_EQ(buf[0], (T)'z');  // no capacity: nothing written, not even the NUL
  EXPECT_EQ(A::Copy(nullptr, 8, src.c_str(), -1), 0);
  // An explicit length copies NULs inside like any other character.
  auto inner = this->s("a\0b", 3);
  EXPECT_EQ(A::Copy(buf, 8, inner.c_str(), 3), 3);
  EXPECT_EQ(std::basic_string<T>(buf, 4), this->s("a\0b\0", 4));
}

TYPED_TEST(TextTest, AppendRules) {
  using A = typename TestFixture::A;
  using T = TypeParam;
  T buf[8];
  auto put = [&](const char* held) {
    std::fill(buf, buf + 8, (T)'#');
    A::Copy(buf, 8, this->s(held).c_str(), -1);
  };
  // No room at all: the capacity comes back and the buffer is untouched.
  put("abcdefg");
  EXPECT_EQ(A::Append(buf, 8, -1, this->s("x").c_str(), -1), 8);
  EXPECT_EQ(std::basic_string<T>(buf), this->s("abcdefg"));
  // Part room: what fits, the NUL at capacity - 1.
  put("abcde");
  EXPECT_EQ(A::Append(buf, 8, -1, this->s("xyz").c_str(), -1), 7);
  EXPECT_EQ(std::basic_string<T>(buf), this->s("abcdexy"));
  // Enough room.
  put("ab");
  EXPECT_EQ(A::Append(buf, 8, 2, this->s("cd").c_str(), 2), 4);
  EXPECT_EQ(std::basic_string<T>(buf), this->s("abcd"));
  // A null text leaves the length as it is.
  EXPECT_EQ(A::Append(buf, 8, -1, nullptr, 5), 4);
  EXPECT_EQ(A::Append(buf, 8, 3, nullptr, 5), 3);
  EXPECT_EQ(A::Append(nullptr, 8, 0, this->s("x").c_str(), -1), 0);
  EXPECT_EQ(A::Append(buf, 0, 0, this->s("x").c_str(), -1), 0);
  // A held text as long as the buffer (no NUL inside it) has no room either.
  std::fill(buf, buf + 8, (T)'q');
  EXPECT_EQ(A::Append(buf, 8, -1, this->s("x").c_str(), -1), 8);
}

TYPED_TEST(TextTest, AppendLengthSumsDoNotWrap) {
  using A = typename TestFixture::A;
  using T = TypeParam;
  T buf[8];
  A::Copy(buf, 8, this->s("abc").c_str(), -1);
  // 3 + INT32_MAX wraps to a negative 32-bit sum, which once "fitted" and
  // copied two billion characters; the sum is 64-bit, so this cuts at the end.
  auto src = this->s("wxyz0123");
  EXPECT_EQ(A::Append(buf, 8, 3, src.c_str(), INT32_MAX), 7);
  EXPECT_EQ(std::basic_string<T>(buf), this->s("abcwxyz"));
  EXPECT_EQ(A::Append(buf, 8, INT32_MAX, src.c_str(), 1), 8);
}

TYPED_TEST(TextTest, FillRules) {
  using A = typename TestFixture::A;
  using T = TypeParam;
  T buf[6];
  std::fill(buf, buf + 6, (T)'#');
  A::Fill(buf, 5, (T)'x', 10);
  EXPECT_EQ(std::basic_string<T>(buf), this->s("xxxx"));
  EXPECT_EQ(buf[5], (T)'#');
  std::fill(buf, buf + 6, (T)'#');
  A::Fill(buf, 5, (T)'x', -1);
  EXPECT_EQ(buf[0], (T)'#');  // a negative count writes nothing at all
  A::Fill(buf, 5, (T)'x', 0);
  EXPECT_EQ(buf[0], (T)0);
  buf[0] = '#';
  A::Fill(buf, 0, (T)'x', 3);
  EXPECT_EQ(buf[0], (T)'#');
  A::Fill(nullptr, 5, (T)'x', 3);
  A::Fill(buf, 6, (T)0xE9, 2);
  EXPECT_EQ(std::basic_string<T>(buf), this->s("\xE9\xE9"));
}

TYPED_TEST(TextTest, DupSizesAndCuts) {
  using A = typename TestFixture::A;
  using T = TypeParam;
  EXPECT_EQ(A::Dup(0, nullptr, -1), nullptr);
  T* empty = A::Dup(10, nullptr, -1);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty[0], (T)0);
  empty[9] = 'z';  // the block holds the requested 10 units
  A::Free(empty);
  auto hello = this->s("hello");
  struct Case { int32_t cap, len; const char* want; } cases[] = {
      {3, -1, "he"}, {0, -1, "hello"}, {0, 2, "he"}, {9, 4, "hell"}, {1, -1, ""}, {0, 0, ""}};
  for (const Case& c : cases) {
    T* d = A::Dup(c.cap, hello.c_str(), c.len);
    ASSERT_NE(d, nullptr) << c.cap << " " << c.len;
    EXPECT_EQ(std::basic_string<T>(d), this->s(c.want)) << c.cap << " " << c.len;
    A::Free(d);
  }
  // An exact-length source is copied without looking for its NUL.
  auto exact = Exact(this->s("abc"));
  T* d = A::Dup(0, exact.get(), 3);
  EXPECT_EQ(std::basic_string<T>(d), this->s("abc"));
  A::Free(d);
}

TYPED_TEST(TextTest, CompareOrders) {
  using A = typename TestFixture::A;
  struct Case { const char* a; int32_t la; const char* b; int32_t lb; int sign; bool noCase; };
  const Case cases[] = {
      {"abc", -1, "abd", -1, -1, false},
      {"abc", -1, "abc", -1, 0, false},
      {"abd", -1, "abc", -1, 1, false},
      {"abc", -2, "abd", 2, 0, false},   // bounded by lb
      {"ab", -2, "abd", 3, -1, false},
      {"abc", -2, "ab", -1, 0, false},   // -2 with a measured lb
      {"ab", 2, "ab\xE9", 3, -1, false}, // 0xE9 is 233, not negative
      {"\xE9", -1, "a", -1, 1, false},
      {"a_", -1, "A_", -1, 0, true},
      {"_", -1, "a", -1, 1, true},       // 'a' folds to 0x41, below '_'
      {"\xE9", -1, "\xC9", -1, 1, true}, // only ASCII letters fold
      {"", -1, "", -1, 0, false},
      {nullptr, -1, "", -1, 0, false},
      {nullptr, 3, "a", -1, -1, false},
  };
  for (const Case& c : cases) {
    auto a = c.a ? this->s(c.a) : std::basic_string<TypeParam>();
    auto b = this->s(c.b);
    const TypeParam* pa = c.a ? a.c_str() : nullptr;
    int32_t r = c.noCase ? A::CompareNoCase(pa, c.la, b.c_str(), c.lb) : A::Compare(pa, c.la, b.c_str(), c.lb);
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << (c.a ? c.a : "(null)") << " vs " << c.b;
  }
  // A proper prefix gives the next character of the longer text, unsigned and
  // not case-folded, as the order's magnitude.
  EXPECT_EQ(A::Compare(this->s("ab").c_str(), -1, this->s("abc").c_str(), -1), -'c');
  EXPECT_EQ(A::Compare(this->s("abc").c_str(), -1, this->s("ab").c_str(), -1), 'c');
  EXPECT_EQ(A::CompareNoCase(this->s("AB").c_str(), -1, this->s("abc").c_str(), -1), -'c');
  EXPECT_EQ(A::Compare(this->s("ab").c_str(), 2, this->s("ab\xE9").c_str(), 3), -0xE9);
  EXPECT_EQ(A::Compare(this->s("abc").c_str(), -1, this->s("abd").c_str(), -1), 'c' - 'd');
}

TYPED_TEST(TextTest, EqualsUsesTheSameLengthRules) {
  using A = typename TestFixture::A;
  auto ab = this->s("ab"), abNul = this->s("ab\0", 3);
  EXPECT_EQ(A::Equals(ab.c_str(), -1, abNul.c_str(), 3), 0);
  EXPECT_EQ(A::Equals(ab.c_str(), -1, abNul.c_str(), 2), 1);
  EXPECT_EQ(A::Equals(ab.c_str(), -2, this->s("abcd").c_str(), 2), 1);
  EXPECT_EQ(A::Equals(ab.c_str(), -1, this->s("AB").c_str(), -1), 0);
  EXPECT_EQ(A::EqualsNoCase(this->s("HeLLo").c_str(), -1, this->s("hello").c_str(), -1), 1);
  EXPECT_EQ(A::EqualsNoCase(this->s("\xE9").c_str(), -1, this->s("\xC9").c_str(), -1), 0);
  EXPECT_EQ(A::EqualsNoCase(this->s("[").c_str(), -1, this->s("{").c_str(), -1), 0);
}

TYPED_TEST(TextTest, CharacterSearch) {
  using A = typename TestFixture::A;
  using T = TypeParam;
  auto t = this->s("ab\0c", 4);
  const T* p = t.c_str();
  EXPECT_EQ(A::FindChar(p, 4, (T)'c'), nullptr);  // an explicit length stops at a NUL
  EXPECT_EQ(A::FindCharReverse(p, 4, (T)'c'), p + 3);  // the reverse scan does not
  EXPECT_EQ(A::FindChar(p, 4, (T)0), p + 2);
  EXPECT_EQ(A::FindChar(p, -1, (T)0), p + 2);
  EXPECT_EQ(A::FindChar(p, 1, (T)'b'), nullptr);
  EXPECT_EQ(A::FindChar(p, 0, (T)'a'), nullptr);
  EXPECT_EQ(A::FindChar(nullptr, 4, (T)'a'), nullptr);
  EXPECT_EQ(A::FindCharReverse(nullptr, 4, (T)'a'), nullptr);
  auto u = this->s("xAyaz");
  EXPECT_EQ(A::FindCharNoCase(u.c_str(), -1, (T)'a'), u.c_str() + 1);
  EXPECT_EQ(A::FindCharNoCase(u.c_str(), 5, (T)'Z'), u.c_str() + 4);
  EXPECT_EQ(A::FindCharReverseNoCase(u.c_str(), -1, (T)'A'), u.c_str() + 3);
  EXPECT_EQ(A::FindCharReverse(u.c_str(), -1, (T)'A'), u.c_str() + 1);
  EXPECT_EQ(A::FindCharReverse(u.c_str(), 3, (T)'z'), nullptr);
  auto e = this->s("\xC9\xE9");
  EXPECT_EQ(A::FindCharNoCase(e.c_str(), -1, (T)0xE9), e.c_str() + 1);
  auto exact = Exact(this->s("abcabc"));
  EXPECT_EQ(A::FindChar(exact.get(), 6, (T)'z'), nullptr);
  EXPECT_EQ(A::FindCharReverse(exact.get(), 6, (T)'a'), exact.get() + 3);
}

TYPED_TEST(TextTest, SubstringSearchEdges) {
  using A = typename TestFixture::A;
  using T = TypeParam;
  auto t = this->s("aXbXc");
  const T* p = t.c_str();
  auto n = [&](const char* x) { return this->s(x); };
  EXPECT_EQ(A::Find(p, 5, n("Xc").c_str(), 2), p + 3);
  EXPECT_EQ(A::Find(p, 2, n("Xb").c_str(), 2), nullptr);  // the match would run past the length
  EXPECT_EQ(A::Find(p, 3, n("Xb").c_str(), 2), p + 1);
  EXPECT_EQ(A::Find(p, -1, n("").c_str(), 0), p);
  EXPECT_EQ(A::Find(p, 0, n("").c_str(), 0), p);
  EXPECT_EQ(A::Find(p, 0, n("a").c_str(), 1), nullptr);
  EXPECT_EQ(A::FindReverse(p, 5, n("").c_str(), 0), p + 5);
  EXPECT_EQ(A::FindReverse(p, -1, n("X").c_str(), -1), p + 3);
  EXPECT_EQ(A::FindReverse(p, 3, n("X").c_str(), -1), p + 1);
  EXPECT_EQ(A::FindReverse(p, 1, n("aX").c_str(), -1), nullptr);
  EXPECT_EQ(A::Find(nullptr, 5, n("a").c_str(), 1), nullptr);
  EXPECT_EQ(A::Find(p, 5, nullptr, 1), nullptr);
  EXPECT_EQ(A::FindReverse(nullptr, 5, n("a").c_str(), 1), nullptr);
  EXPECT_EQ(A::Find(p, -1, n("aXbXcd").c_str(), -1), nullptr);
  EXPECT_EQ(A::FindNoCase(p, -1, n("xC").c_str(), -1), p + 3);
  EXPECT_EQ(A::FindReverseNoCase(p, -1, n("xB").c_str(), -1), p + 1);
  // An explicit text with a NUL inside: the forward search stops there.
  auto z = this->s("ab\0ab", 5);
  EXPECT_EQ(A::Find(z.c_str(), 5, n("ab").c_str(), 2), z.c_str());
  EXPECT_EQ(A::Find(z.c_str() + 1, 4, n("ab").c_str(), 2), nullptr);
  EXPECT_EQ(A::FindReverse(z.c_str(), 5, n("ab").c_str(), 2), z.c_str() + 3);
  // Exact-size buffers: nothing beyond the length is read.
  auto exact = Exact(this->s("xxabx"));
  EXPECT_EQ(A::Find(exact.get(), 5, n("abx").c_str(), 3), exact.get() + 2);
  EXPECT_EQ(A::Find(exact.get(), 5, n("bxy").c_str(), 3), nullptr);
  EXPECT_EQ(A::FindReverse(exact.get(), 5, n("xa").c_str(), 2), exact.get() + 1);
}

// Against a plain reference on random texts over a small alphabet, so that
// near-matches, overlaps and matches at both ends all occur.
TYPED_TEST(TextTest, SubstringSearchMatchesReference) {
  using A = typename TestFixture::A;
  using T = TypeParam;
  using Str = std::basic_string<T>;
  std::mt19937 rng(7);
  auto fold = [](T c) { return (c >= 'a' && c <= 'z') ? (T)(c - 32) : c; };
  auto randomText = [&](size_t maxLen) {
    static const char kAlpha[] = "abAB\xE9";
    Str r(rng() % (maxLen + 1), (T)0);
    for (T& c : r) c = (T)(uint8_t)kAlpha[rng() % 5];
    return r;
  };
  for (int iter = 0; iter < 4000; ++iter) {
    Str text = randomText(40), needle = randomText(4);
    if (needle.empty()) continue;
    for (int noCase = 0; noCase < 2; ++noCase) {
      Str ft = text, fn = needle;
      if (noCase) {
        std::transform(ft.begin(), ft.end(), ft.begin(), fold);
        std::transform(fn.begin(), fn.end(), fn.begin(), fold);
      }
      size_t first = ft.find(fn), last = ft.rfind(fn);
      const T* want = first == Str::npos ? nullptr : text.c_str() + first;
      const T* wantLast = last == Str::npos ? nullptr : text.c_str() + last;
      auto exact = Exact(text);
      auto off = [&](const T* got, const T* base) { return got ? got - base : -1; };
      int32_t len = (int32_t)text.size(), nl = (int32_t)needle.size();
      auto find = noCase ? A::FindNoCase : A::Find;
      auto findRev = noCase ? A::FindReverseNoCase : A::FindReverse;
      ASSERT_EQ(find(text.c_str(), -1, needle.c_str(), -1), want);
      ASSERT_EQ(off(find(exact.get(), len, needle.c_str(), nl), exact.get()), off(want, text.c_str()));
      ASSERT_EQ(findRev(text.c_str(), -1, needle.c_str(), -1), wantLast);
      ASSERT_EQ(off(findRev(exact.get(), len, needle.c_str(), nl), exact.get()), off(wantLast, text.c_str()));
    }
  }
}

// Explicit lengths with NULs inside: the forward search takes candidates only
// up to the first NUL (or at NULs, for a needle starting with NUL); the
// reference is the rule written out one character at a time.
TYPED_TEST(TextTest, SubstringSearchStopsAtNulLikeTheRule) {
  using A = typename TestFixture::A;
  using T = TypeParam;
  using Str = std::basic_string<T>;
  std::mt19937 rng(9);
  auto fold = [](T c) { return (c >= 'a' && c <= 'z') ? (T)(c - 32) : c; };
  auto reference = [&](const Str& t, const Str& n, bool noCase) -> long {
    auto same = [&](T x, T y) { return noCase ? fold(x) == fold(y) : x == y; };
    size_t len = t.size(), nl = n.size();
    for (size_t pos = 0;;) {
      size_t i = pos;
      while (i < len && !same(t[i], n[0]) && t[i] != 0) ++i;
      if (i == len || !same(t[i], n[0])) return -1;  // the end, or a NUL that is not the needle's start
      if (i + nl > len) return -1;
      size_t j = 1;
      while (j < nl && same(t[i + j], n[j])) ++j;
      if (j == nl) return (long)i;
      pos = i + 1;
    }
  };
  auto randomText = [&](size_t minLen, size_t maxLen, bool nuls) {
    static const char kAlpha[] = "abAB\0";
    Str r(minLen + rng() % (maxLen - minLen + 1), (T)0);
    for (T& c : r) c = (T)(uint8_t)kAlpha[rng() % (nuls && rng() % 8 == 0 ? 5 : 4)];
    return r;
  };
  for (int iter = 0; iter < 6000; ++iter) {
    Str text = randomText(0, 90, iter % 3 != 0), needle = randomText(1, 5, iter % 7 == 0);
    auto exact = Exact(text);
    for (int noCase = 0; noCase < 2; ++noCase) {
      auto find = noCase ? A::FindNoCase : A::Find;
      const T* got = find(exact.get(), (int32_t)text.size(), needle.c_str(), (int32_t)needle.size());
      ASSERT_EQ(got ? got - exact.get() : -1, reference(text, needle, noCase)) << iter;
    }
  }
}

TYPED_TEST(TextTest, CaseChangesAreAsciiOnly) {
  using A = typename TestFixture::A;
  using T = TypeParam;
  // Every 8-bit value at every alignment and length, against the rule applied
  // one character at a time (the 8-bit forms work eight bytes per step).
  std::basic_string<T> all;
  for (int i = 1; i < 256; ++i) all.push_back((T)i);
  if constexpr (sizeof(T) == 2) {
    for (uint32_t u : {0x100u, 0x141u, 0x161u, 0xFF21u, 0xFF41u, 0xFFFFu}) all.push_back((T)u);
  }
  for (int upper = 0; upper < 2; ++upper) {
    for (size_t start = 0; start < 9; ++start) {
      std::basic_string<T> got = all.substr(start), want = got;
      for (T& c : want) {
        if (upper && c >= 'a' && c <= 'z') c = (T)(c - 32);
        if (!upper && c >= 'A' && c <= 'Z') c = (T)(c + 32);
      }
      (upper ? A::ToUpper : A::ToLower)(got.data(), -1);
      ASSERT_EQ(got, want) << "start " << start;
    }
  }
  // An explicit length changes NULs-inside text and stops at the length.
  auto t = this->s("ab\0cd", 5);
  A::ToUpper(t.data(), 4);
  EXPECT_EQ(t, this->s("AB\0Cd", 5));
  A::ToLower(t.data(), -1);
  EXPECT_EQ(t, this->s("ab\0Cd", 5));
  A::ToUpper(nullptr, 3);
}

TYPED_TEST(TextTest, Trimming) {
  using A = typename TestFixture::A;
  using T = TypeParam;
  auto sp = this->s(" ");
  struct Case { const char* in; int which; const char* out; int32_t len; };  // 0 both, 1 left, 2 right
  const Case cases[] = {
      {"ab  ", 2, "ab", 2}, {"   ", 0, "", 0}, {"  ab", 1, "ab", 2}, {"  ab  ", 0, "ab", 2},
      {"  ab  ", 1, "ab  ", 4}, {"  ab  ", 2, "  ab", 4}, {"", 0, "", 0}, {"ab", 0, "ab", 2},
  };
  for (const Case& c : cases) {
    auto t = this->s(c.in);
    auto f = c.which == 0 ? A::Trim : c.which == 1 ? A::TrimLeft : A::TrimRight;
    EXPECT_EQ(f(t.data(), -1, sp.c_str()), c.len) << c.in;
    EXPECT_EQ(std::basic_string<T>(t.c_str()), this->s(c.out)) << c.in;
  }
  auto t = this->s("  ab");
  EXPECT_EQ(A::Trim(t.data(), -1, nullptr), -1);
  EXPECT_EQ(A::TrimLeft(nullptr, -1, sp.c_str()), -1);
  EXPECT_EQ(A::TrimRight(t.data(), -1, nullptr), -1);
  EXPECT_EQ(t, this->s("  ab"));
  // Several members; the NUL ends at the new length even when nothing was cut.
  auto set = this->s("xy");
  auto u = this->s("xyaxbyyQ");
  EXPECT_EQ(A::Trim(u.data(), 7, set.c_str()), 3);
  EXPECT_EQ(u, this->s("axb\0b\0yQ", 8));
  auto v = this->s("abcQ");
  EXPECT_EQ(A::TrimRight(v.data(), 3, set.c_str()), 3);
  EXPECT_EQ(v, this->s("abc\0", 4));
  // A NUL inside an explicit text is a member of every set.
  auto w = this->s("\0ab\0", 4);
  EXPECT_EQ(A::Trim(w.data(), 4, set.c_str()), 2);
  EXPECT_EQ(std::basic_string<T>(w.c_str()), this->s("ab"));
}

}  // namespace
