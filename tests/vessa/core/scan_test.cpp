// The formatted input engine: every case runs through the 8-bit and the UTF-16
// engine over an exact-size copy of its text (no NUL after the counted length).
#include "vessa/core/scan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

namespace {

template <typename T> std::basic_string<T> widen(const char* s, size_t n) {
  std::basic_string<T> out;
  for (size_t i = 0; i < n; ++i) out.push_back((T)(unsigned char)s[i]);
  return out;
}

int32_t scanT(const char* t, int32_t len, const char* f, auto... a) { return CText_Scanf(t, len, f, a...); }
int32_t scanT(const char16_t* t, int32_t len, const char16_t* f, auto... a) {
  return WText_Scanf(t, len, f, a...);
}

constexpr int32_t kUnset32 = 0x5A5A5A5A;
constexpr int64_t kUnset64 = 0x5A5A5A5A5A5A5A5A;
constexpr size_t kTextUnits = 300;

// Destinations handed out in argument order, pre-filled so that an unwritten
// one shows as "-"; after the scan they are rendered as "count|v1|v2|...".
template <typename T> struct Slots {
  std::deque<int64_t> ints;   // also holds the 32-bit ones in their low half
  std::deque<double> doubles;
  std::deque<std::vector<T>> texts;
  std::vector<std::function<std::string()>> render;

  int32_t* i() {
    ints.push_back(0);
    auto* p = reinterpret_cast<int32_t*>(&ints.back());
    *p = kUnset32;
    render.push_back([p] { return *p == kUnset32 ? std::string("-") : std::to_string(*p); });
    return p;
  }
  uint32_t* u() { return reinterpret_cast<uint32_t*>(i()); }
  int64_t* ll() {
    ints.push_back(kUnset64);
    int64_t* p = &ints.back();
    render.push_back([p] { return *p == kUnset64 ? std::string("-") : std::to_string(*p); });
    return p;
  }
  uint64_t* ull() {
    ints.push_back(kUnset64);
    auto* p = reinterpret_cast<uint64_t*>(&ints.back());
    render.push_back([p] { return *p == (uint64_t)kUnset64 ? std::string("-") : std::to_string(*p); });
    return p;
  }
  double* d() {
    doubles.push_back(-777.0);
    double* p = &doubles.back();
    render.push_back([p] {
      if (*p == -777.0) return std::string("-");
      char b[64];
      std::snprintf(b, sizeof b, "%g", *p);
      return std::string(b);
    });
    return p;
  }
  // Text destinations: 's' renders up to its NUL, 'c' up to the first
  // untouched unit (it writes no NUL of its own; a NUL it copies shows as \0).
  T* s() { return text(true); }
  T* c() { return text(false); }
  T* text(bool nul) {
    texts.emplace_back(kTextUnits, T('~'));
    T* p = texts.back().data();
    p[kTextUnits - 1] = 0;
    render.push_back([p, nul] {
      if (p[0] == T('~')) return std::string("-");
      std::string out;
      for (size_t k = 0; k < kTextUnits && (nul ? p[k] != 0 : p[k] != T('~')); ++k) {
        if (p[k] == 0) out += "\\0";
        else out.push_back(p[k] < 0x100 ? (char)p[k] : '?');
      }
      return out;
    });
    return p;
  }

  std::basic_string<T> textStore, formatStore;
  std::vector<T> exact;
  const T* textArg = nullptr;
  int32_t lengthArg = 0;
  const T* formatArg = nullptr;

  // The destinations come as a braced tuple, which makes them (and so their
  // rendering order) left to right.
  template <typename... A> std::string operator()(std::tuple<A...> destinations) {
    int32_t n = std::apply([this](auto... d) { return scanT(textArg, lengthArg, formatArg, d...); },
                           destinations);
    std::string out = std::to_string(n);
    for (auto& r : render) out += "|" + r();
    return out;
  }
};

struct Case {
  int line;
  const char* text;  // null: a null text
  int32_t textUnits;  // units of the text (may hold NULs); -1: its strlen
  int32_t length;     // passed to the scan
  const char* format;
  const char* expected;
  std::string (*narrowRun)(Slots<char>&);
  std::string (*wideRun)(Slots<char16_t>&);
};

#define SCAN(text, length, format, expected, ...)                          \
  Case {                                                                     \
    __LINE__, text, -1, length, format, expected,                            \
        [](Slots<char>& r) { return r(std::tuple{__VA_ARGS__}); },                       \
        [](Slots<char16_t>& r) { return r(std::tuple{__VA_ARGS__}); }                    \
  }
#define SCAN_UNITS(text, units, length, format, expected, ...)             \
  Case {                                                                     \
    __LINE__, text, units, length, format, expected,                         \
        [](Slots<char>& r) { return r(std::tuple{__VA_ARGS__}); },                       \
        [](Slots<char16_t>& r) { return r(std::tuple{__VA_ARGS__}); }                    \
  }

const Case kCases[] = {
    SCAN("Sun, 06 Nov 1994 08:49:37", -1, "%s %d %s %d %d:%d:%d", "7|Sun,|6|Nov|1994|8|49|37", r.s(), r.i(),
         r.s(), r.i(), r.i(), r.i(), r.i()),
    SCAN("193,168,0,1,19,136", -1, "%d,%d,%d,%d,%d,%d", "6|193|168|0|1|19|136", r.i(), r.i(), r.i(), r.i(),
         r.i(), r.i()),
    // literal characters must match; the scan stops at the first that does not
    SCAN("12,34", -1, "%d,%d", "2|12|34", r.i(), r.i()),
    SCAN("12;34", -1, "%d,%d", "1|12|-", r.i(), r.i()),
    SCAN("abc", -1, "%d", "0|-", r.i()),
    SCAN("x=5", -1, "x=%d", "1|5", r.i()),
    SCAN("y=5", -1, "x=%d", "0|-", r.i()),
    // integers by the number readers' rules; out of range uses no character
    SCAN(" +42x", -1, "%d%s", "2|42|x", r.i(), r.s()),
    SCAN("-2147483648 2147483648", -1, "%d %d", "1|-2147483648|-", r.i(), r.i()),
    SCAN("4294967296", -1, "%u", "0|-", r.u()),
    SCAN("-0 -5", -1, "%u %u", "1|0|-", r.u(), r.u()),
    SCAN("4294967295", -1, "%lu", "1|-1", r.i()),  // 'l' is 32-bit; rendered signed
    SCAN("-9223372036854775808 18446744073709551615", -1, "%lld %llu", "2|-9223372036854775808|18446744073709551615",
         r.ll(), r.ull()),
    SCAN("0x10", -1, "%i%s", "2|0|x10", r.i(), r.s()),  // 'i' is decimal: no base detection
    // hexadecimal: no whitespace, sign or prefix; wraps instead of failing
    SCAN("ff 10", -1, "%x %x", "2|255|16", r.i(), r.i()),
    SCAN("0x1f", -1, "%x", "1|0", r.i()),
    SCAN(" ff", -1, "%x", "0|-", r.i()),
    SCAN("DeadBeef", -1, "%X", "1|-559038737", r.i()),
    SCAN("123456789", -1, "%x", "1|591751049", r.i()),  // 0x23456789: the low 32 bits
    SCAN("fffffffffffffffff", -1, "%llx", "1|18446744073709551615", r.ull()),
    // doubles: no exponent; 'f' stores a double with or without 'l'
    SCAN(" -12.5e3", -1, "%f%s", "2|-12.5|e3", r.d(), r.s()),
    SCAN("1.5 .25 7.", -1, "%lf %f %f", "3|1.5|0.25|7", r.d(), r.d(), r.d()),
    SCAN(". 1", -1, "%f", "0|-", r.d()),
    // s and c read whitespace as it comes; d, i, u and f skip it themselves
    SCAN("  word", -1, "%s", "0|-", r.s()),
    SCAN("  word", -1, " %s", "1|word", r.s()),
    SCAN("  42", -1, "%d", "1|42", r.i()),
    SCAN("a b", -1, "%c%c%c", "3|a| |b", r.c(), r.c(), r.c()),
    SCAN("a \t\r\n b", -1, "%c %c", "2|a|b", r.c(), r.c()),
    // widths are exact field sizes
    SCAN("abcdef", -1, "%2s%c", "2|ab|c", r.s(), r.c()),
    SCAN("abcdef", -1, "%3c%s", "2|abc|def", r.c(), r.s()),
    SCAN("1234", -1, "%2d%2d", "2|12|34", r.i(), r.i()),
    SCAN("1 234", -1, "%3d%d", "2|1|34", r.i(), r.i()),
    SCAN("a b c", -1, "%4s%s", "2|a b |c", r.s(), r.s()),
    SCAN("abc", -1, "%5s", "1|abc", r.s()),
    SCAN("12", -1, "%5d%d", "1|12|-", r.i(), r.i()),  // the advance stops at the end
    SCAN("123", -1, "%0d", "1|123", r.i()),             // width 0 is no width
    SCAN("12345", 3, "%d", "1|123", r.i()),
    // suppression converts and skips without storing or counting
    SCAN("5 6", -1, "%*d %d", "1|6", r.i()),
    SCAN("ab cd", -1, "%*s %s", "1|cd", r.s()),
    SCAN("x5", -1, "%*c%d", "1|5", r.i()),
    // there is no "%%"; unknown conversions end the scan
    SCAN("100%", -1, "%d%%", "1|100", r.i()),
    SCAN("5q", -1, "%d%q", "1|5", r.i()),
    SCAN("5", -1, "%S", "0|-", r.s()),
    // the end of the text, format or field
    SCAN("", -1, "%d", "0|-", r.i()),
    SCAN("12  ", -1, "%d %d", "1|12|-", r.i(), r.i()),
    SCAN("12 34", -1, "", "0|-", r.i()),
    SCAN("ab", -1, "abc%d", "0|-", r.i()),
    SCAN(nullptr, -1, "%d", "0|-", r.i()),
    SCAN_UNITS("ab\0cd", 5, 5, "%s", "1|ab", r.s()),
    SCAN_UNITS("ab\0cd", 5, 5, "%5c", "1|ab\\0cd", r.c()),
    SCAN_UNITS("12\0", 3, 3, "%d%c", "2|12|\\0", r.i(), r.c()),
};

template <typename T> std::string runCase(const Case& c, std::string (*run)(Slots<T>&)) {
  Slots<T> slots;
  slots.formatStore = widen<T>(c.format, std::strlen(c.format));
  slots.formatArg = slots.formatStore.c_str();
  slots.lengthArg = c.length;
  if (c.text) {
    size_t units = c.textUnits >= 0 ? (size_t)c.textUnits : std::strlen(c.text);
    // A counted text gets exactly its units, so that a read past them is caught.
    size_t size = c.length >= 0 ? (size_t)c.length : units + 1;
    std::basic_string<T> wide = widen<T>(c.text, units);
    slots.exact.assign(size, T(0));
    for (size_t k = 0; k < size && k < units; ++k) slots.exact[k] = wide[k];
    slots.textArg = slots.exact.data();
  }
  return run(slots);
}

TEST(Scan, CaseTable) {
  for (const Case& c : kCases) {
    EXPECT_EQ(runCase(c, c.narrowRun), c.expected) << "8-bit, line " << c.line;
    EXPECT_EQ(runCase(c, c.wideRun), c.expected) << "UTF-16, line " << c.line;
  }
}

TEST(Scan, NullFormatReadsNothing) {
  int32_t v = kUnset32;
  EXPECT_EQ(CText_Scanf("5", -1, nullptr, &v), 0);
  EXPECT_EQ(WText_Scanf(u"5", -1, nullptr, &v), 0);
  EXPECT_EQ(v, kUnset32);
}

// A word without a width is stored cut to 255 characters, but the scan moves
// past all of it.
TEST(Scan, LongWordIsCutTo255) {
  std::string text(300, 'w');
  text += " 17";
  std::vector<char> word(400, '~');
  int32_t n = 0;
  EXPECT_EQ(CText_Scanf(text.c_str(), -1, "%s %d", word.data(), &n), 2);
  EXPECT_EQ(std::string(word.data()), std::string(255, 'w'));
  EXPECT_EQ(word[256], '~');
  EXPECT_EQ(n, 17);

  std::u16string wtext(300, u'w');
  std::vector<char16_t> wword(400, u'~');
  EXPECT_EQ(WText_Scanf(wtext.c_str(), -1, u"%s", wword.data()), 1);
  EXPECT_EQ(std::u16string(wword.data()), std::u16string(255, u'w'));
}

TEST(Scan, WideTextKeepsItsUnits) {
  char16_t a[256], b[256], c = 0;
  EXPECT_EQ(WText_Scanf(u"가나 다라마", -1, u"%s %2s%c", a, b, &c), 3);
  EXPECT_EQ(std::u16string(a), u"가나");
  EXPECT_EQ(std::u16string(b), u"다라");
  EXPECT_EQ(c, u'마');
}

TEST(Scan, VFormReadsTheArgumentList) {
  auto scan = [](const char* text, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int32_t n = CText_VScanf(text, -1, format, args);
    va_end(args);
    return n;
  };
  int32_t h = 0, m = 0;
  char name[256];
  EXPECT_EQ(scan("at 08:49", "%s %d:%d", name, &h, &m), 3);
  EXPECT_STREQ(name, "at");
  EXPECT_EQ(h * 100 + m, 849);
}

}  // namespace
