// The formatted output engine: every case runs through the 8-bit and the UTF-16
// engine, measuring and writing, and through every too-small capacity.
#include "vessa/core/format.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

namespace {

template <typename T> std::basic_string<T> widen(const char* s) {
  std::basic_string<T> out;
  for (; *s; ++s) out.push_back((T)(unsigned char)*s);
  return out;
}

template <typename T> std::string narrow(const T* s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out.push_back(s[i] < 0x100 ? (char)s[i] : '?');
  return out;
}

int32_t printfT(char* b, int32_t cap, const char* f, auto... a) { return CText_Printf(b, cap, f, a...); }
int32_t printfT(char16_t* b, int32_t cap, const char16_t* f, auto... a) {
  return WText_Printf(b, cap, f, a...);
}

// Runs one format over one engine: narrow text arguments become the engine's
// unit, the result is checked for measure == write and returned narrowed.
template <typename T> struct Runner {
  std::deque<std::basic_string<T>> texts;
  std::basic_string<T> out;  // full output of the last call
  int32_t length = -1;
  // Every too-small capacity is tried as well: a call of its own per capacity.
  std::function<int32_t(T*, int32_t)> call;

  template <typename A> auto pass(A a) {
    if constexpr (std::is_same_v<A, const char*>) {
      if (!a) return (const T*)nullptr;
      texts.push_back(widen<T>(a));
      return (const T*)texts.back().c_str();
    } else {
      return a;
    }
  }

  template <typename... A> std::string operator()(const char* format, A... args) {
    texts.push_back(widen<T>(format));
    const T* f = texts.back().c_str();
    call = [this, f, args...](T* b, int32_t cap) { return printfT(b, cap, f, pass(args)...); };
    length = call(nullptr, 0);
    std::vector<T> buf((size_t)length + 8, T(0x7E));
    int32_t written = call(buf.data(), length + 1);
    EXPECT_EQ(written, length) << format;
    EXPECT_EQ(buf[(size_t)length], T(0)) << format;
    EXPECT_EQ(buf[(size_t)length + 1], T(0x7E)) << format;
    out.assign(buf.data(), (size_t)length);
    return narrow(buf.data(), (size_t)length);
  }

  // Every capacity below the full size: a prefix and a NUL, nothing beyond.
  void checkCapacities(int line) {
    for (int32_t cap = 0; cap <= length; ++cap) {
      std::vector<T> buf((size_t)length + 4, T(0x7E));
      EXPECT_EQ(call(buf.data(), cap), length) << "line " << line << " cap " << cap;
      size_t kept = cap > 0 ? (size_t)cap - 1 : 0;
      EXPECT_EQ(std::basic_string<T>(buf.data(), kept), out.substr(0, kept)) << "line " << line;
      if (cap > 0) {
        EXPECT_EQ(buf[kept], T(0)) << "line " << line << " cap " << cap;
      }
      for (size_t i = cap > 0 ? kept + 1 : 0; i < buf.size(); ++i)
        ASSERT_EQ(buf[i], T(0x7E)) << "line " << line << " cap " << cap << " wrote at " << i;
    }
  }
};

struct Case {
  int line;
  const char* expected;
  std::string (*narrowRun)(Runner<char>&);
  std::string (*wideRun)(Runner<char16_t>&);
};

#define FMT(expected, ...)                                                       \
  Case {                                                                         \
    __LINE__, expected, [](Runner<char>& r) { return r(__VA_ARGS__); },          \
        [](Runner<char16_t>& r) { return r(__VA_ARGS__); }                       \
  }

const char* const kNull = nullptr;

const Case kCases[] = {
    // plain text and "%%"
    FMT("", ""),
    FMT("plain text", "plain text"),
    FMT("100%", "100%%"),
    // widths are exact; '0' beats '-'; sign placement
    FMT("42|   42|42   |-0042", "%d|%5d|%-5d|%05d", 42, 42, 42, -42),
    FMT("00042", "%-05d", 42),
    FMT("+0042|  +42|+42  ", "%+05d|%+5d|%-+5d", 42, 42, 42),
    FMT("-12|   -12|-12   |-0000012", "%3d|%6d|%-6d|%08d", -12, -12, -12, -12),
    FMT("+5 -5  5 +5", "%+d %+d % d %+ d", 5, -5, 5, 5),
    FMT("   42", "% 5d", 42),
    // too long for the width: the field is cut, the sign dropped on the right
    FMT("345|123|-12|llo", "%3d|%-3d|%-3d|%3s", 12345, 12345, -12345, "hello"),
    FMT("12|345|+12", "%2d|%+3d|%-+3d", -12, 12345, 12345),
    FMT("345|-1234|-0012|+1234", "%3d|%-5d|%05d|%-+5d", -12345, -12345, -12, 12345),
    FMT("he|ll", "%-2s|%2s", "hello", "hell"),
    // separators
    FMT("1,234,567|-1,234|999|1,000", "%,d|%,d|%,d|%,u", 1234567, -1234, 999, 1000u),
    FMT("-2,147,483,648|-2147483648", "%,d|%d", INT32_MIN, INT32_MIN),
    FMT("  1,234|001,234", "%,7d|%,07d", 1234, 1234),
    // 64-bit and the size letters
    FMT("-9223372036854775808|18,446,744,073,709,551,615", "%lld|%,llu", INT64_MIN, UINT64_MAX),
    FMT("4294967295|-1|7", "%u|%ld|%lu", 4294967295u, -1, 7u),
    // bases: no prefix, no leading zeros, '+' and ' ' dropped, '0' kept
    FMT("ff FF 101", "%x %X %b", 255u, 255u, 5u),
    FMT("0|0|0", "%x|%b|%X", 0u, 0u, 0u),
    FMT("000000ff|ff      |    ff|ff", "%08x|%-8x|%+6x|% x", 255u, 255u, 255u, 255u),
    FMT("100000000|ffffffffffffffff", "%llx|%llx", 0x100000000ull, UINT64_MAX),
    FMT("1111111111111111111111111111111111111111111111111111111111111111", "%llb", UINT64_MAX),
    FMT("ef|AB", "%2x|%-2X", 0xcdefu, 0xab12u),
    // c, s and S honour only '-'
    FMT("ok|    x|x    |    x", "%c%c|%5c|%-5c|%05c", 'o', 'k', 'x', 'x', 'x'),
    FMT("abc|   ab|ab   |   ab", "%s|%5s|%-5s|%+05s", "abc", "ab", "ab", "ab"),
    FMT("|     |x", "%s|%5s|x", kNull, kNull),
    FMT("abc|  abc|abcdef|", "%S|%5S|%S|%S", "abcdef", 3, "abcdef", 3, "abcdef", -1, "abcdef", 0),
    FMT("[]|[   ]", "[%S]|[%3S]", kNull, 3, kNull, 5),
    // '*' arguments follow the value: width, then precision
    FMT("    42", "%*d", 42, 6),
    FMT("42    |42|", "%-*d|%*d|", 42, 6, 42, -5),
    FMT("   abc|x", "%*S|%c", "abcdef", 3, 6, 'x'),
    FMT("  3.142|7", "%*.*f|%d", 3.14159, 7, 3, 7),
    FMT("5|7", "%.*d|%d", 5, 9, 7),
    // only 'f' uses a precision
    FMT("5|abcdef", "%.3d|%.2s", 5, "abcdef"),
    FMT("3.0|3.14|2.5|3|0.0", "%f|%.2f|%f|%.0f|%f", 3.0, 3.14159, 2.5, 3.0, 0.000001),
    FMT("3.0", "%.f", 3.0),
    FMT("1,234,567.89|1,234.5", "%,.2f|%,f", 1234567.891, 1234.5),
    FMT("   -3.50|-0003.50|-3.50   |+3.5|  3.5", "%8.2f|%08.2f|%-8.2f|%+f|% 5.1f", -3.5, -3.5, -3.5,
        3.5, 3.5),
    FMT("10.00|-2|NaN", "%.2f|%.0f|%.2f", 9.9999, -1.5, std::nan("")),
    FMT("1.5|1.5", "%lf|%llf", 1.5, 1.5),
    // anything else after '%' is plain text and takes no argument
    FMT("q7", "%q%d", 7),
    FMT("q|%|w|abc", "%-5q|%5%|%*w|abc%", 0),
    FMT("ld|hd", "%llld|%hd", 3, 4),
    FMT("3|4", "%.x|%d", 3u, 4),  // a bare '.' leaves the precision unset
};

TEST(Format, CaseTable) {
  for (const Case& c : kCases) {
    Runner<char> n;
    EXPECT_EQ(c.narrowRun(n), c.expected) << "8-bit, line " << c.line;
    EXPECT_EQ(n.length, (int32_t)strlen(c.expected)) << "line " << c.line;
    n.checkCapacities(c.line);
    Runner<char16_t> w;
    EXPECT_EQ(c.wideRun(w), c.expected) << "UTF-16, line " << c.line;
    w.checkCapacities(c.line);
  }
}

TEST(Format, MeasuresWithoutWritingAndCutsAtCapacity) {
  EXPECT_EQ(CText_Printf(nullptr, 0, "%s-%d", "ab", 123), 6);
  EXPECT_EQ(CText_Printf(nullptr, 100, "%s-%d", "ab", 123), 6);
  char buf[8] = "zzzzzzz";
  EXPECT_EQ(CText_Printf(buf, 4, "%s-%d", "ab", 123), 6);
  EXPECT_STREQ(buf, "ab-");
  EXPECT_EQ(buf[4], 'z');
  char16_t wbuf[8] = u"zzzzzzz";
  EXPECT_EQ(WText_Printf(wbuf, 4, u"%s-%d", u"ab", 123), 6);
  EXPECT_EQ(std::u16string(wbuf), u"ab-");
}

TEST(Format, NullFormatAndEmptyFormat) {
  char buf[4] = "zzz";
  EXPECT_EQ(CText_Printf(buf, 4, nullptr), 0);
  EXPECT_EQ(buf[0], 'z');  // a null format writes nothing, not even the NUL
  EXPECT_EQ(CText_Printf(buf, 4, ""), 0);
  EXPECT_EQ(buf[0], 0);
  EXPECT_EQ(buf[1], 'z');
  char16_t wbuf[4] = u"zzz";
  EXPECT_EQ(WText_Printf(wbuf, 4, nullptr), 0);
  EXPECT_EQ(wbuf[0], u'z');
  EXPECT_EQ(WText_Printf(wbuf, 0, u"abc"), 3);
  EXPECT_EQ(wbuf[0], u'z');
  EXPECT_EQ(WText_Printf(wbuf, -7, u"abc"), 3);
  EXPECT_EQ(wbuf[0], u'z');
}

TEST(Format, CharacterTakesTheEnginesLowBits) {
  char buf[4];
  EXPECT_EQ(CText_Printf(buf, 4, "%c", 0x141), 1);
  EXPECT_STREQ(buf, "A");
  char16_t buf16[16];
  EXPECT_EQ(WText_Printf(buf16, 16, u"%c", 0x10141), 1);
  EXPECT_EQ(buf16[0], u'\u0141');
}

TEST(Format, WideCharacters) {
  char16_t buf[16];
  EXPECT_EQ(WText_Printf(buf, 16, u"%c|%s|%3S", 0x1AC00, u"한글", u"가나다라", 2), 8);
  EXPECT_EQ(std::u16string(buf), u"가|한글| 가나");
}

// Output longer than 32 bits can count saturates, and padding costs nothing
// beyond the buffer: a huge width returns at once.
TEST(Format, HugeWidthsSaturateTheLength) {
  EXPECT_EQ(CText_Printf(nullptr, 0, "%*d", 1, INT32_MAX), INT32_MAX);
  EXPECT_EQ(CText_Printf(nullptr, 0, "%*d%*d", 1, INT32_MAX, 1, INT32_MAX), INT32_MAX);
  EXPECT_EQ(CText_Printf(nullptr, 0, "%*d%*dab", 1, INT32_MAX - 1, 1, 3), INT32_MAX);
  EXPECT_EQ(CText_Printf(nullptr, 0, "%*dab", 1, INT32_MAX - 4), INT32_MAX - 2);
  EXPECT_EQ(CText_Printf(nullptr, 0, "%99999999999999999999d", 1), INT32_MAX);

  char buf[8];
  EXPECT_EQ(CText_Printf(buf, 8, "%-*d|%*s", 1, INT32_MAX, "x", INT32_MAX), INT32_MAX);
  EXPECT_STREQ(buf, "1      ");
  char16_t wbuf[8];
  EXPECT_EQ(WText_Printf(wbuf, 8, u"%0*d", 5, 2000000000), 2000000000);
  EXPECT_EQ(std::u16string(wbuf), u"0000000");
}

// A negative 'S' length reads up to the NUL, however far that is.
TEST(Format, CountedTextWithNegativeLengthReadsToTheNul) {
  std::string text = "short";
  EXPECT_EQ(CText_Printf(nullptr, 0, "%S", text.c_str(), -1), 5);
  EXPECT_EQ(CText_Printf(nullptr, 0, "%S", text.c_str(), INT32_MIN), 5);
  char16_t buf[8];
  EXPECT_EQ(WText_Printf(buf, 8, u"%S!", u"wide", -2), 5);
  EXPECT_EQ(std::u16string(buf), u"wide!");
}

// The string handles measure and then write with one list.
int32_t measureThenWrite(std::string& out, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int32_t n = CText_VPrintf(nullptr, 0, format, args);
  out.assign((size_t)n + 1, '~');
  int32_t m = CText_VPrintf(out.data(), n + 1, format, args);
  va_end(args);
  out.resize((size_t)n);
  return m;
}

TEST(Format, VFormsLeaveTheCallersListUntouched) {
  std::string out;
  EXPECT_EQ(measureThenWrite(out, "%s %,d %S %*x %.2f", "abc", 12345, "xyz", 2, 255u, 4, 1.25), 23);
  EXPECT_EQ(out, "abc 12,345 xy   ff 1.25");
}

}  // namespace

namespace {

// An 'f' field holds at most 127 characters, however many decimals are asked.
TEST(Format, FixedPointFieldIsBoundedByItsBuffer) {
  std::string expected = "1." + std::string(125, '0');
  char buf[200];
  EXPECT_EQ(CText_Printf(buf, 200, "%.200f", 1.0), 127);
  EXPECT_EQ(std::string(buf), expected);
  EXPECT_EQ(CText_Printf(nullptr, 0, "%.99999999999f|", 1.0), 128);
  char16_t wbuf[200];
  EXPECT_EQ(WText_Printf(wbuf, 200, u"%*.*f", 1.0, 0, 500), 127);
  EXPECT_EQ(narrow(wbuf, 127), expected);
}

}  // namespace
