#include "vessa/core/number.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>

#include "vessa/core/number_ops_internal.h"

namespace {

template <typename T> struct Api;
#define VESSA_NUMBER_API(P, C)                            \
  template <> struct Api<C> {                             \
    static constexpr auto ToInt32 = P##_ToInt32;          \
    static constexpr auto ToUInt32 = P##_ToUInt32;        \
    static constexpr auto ToInt64 = P##_ToInt64;          \
    static constexpr auto ToUInt64 = P##_ToUInt64;        \
    static constexpr auto ToDouble = P##_ToDouble;        \
    static constexpr auto FromInt32 = P##_FromInt32;      \
    static constexpr auto FromUInt32 = P##_FromUInt32;    \
    static constexpr auto FromInt64 = P##_FromInt64;      \
    static constexpr auto FromUInt64 = P##_FromUInt64;    \
    static constexpr auto FromDouble = P##_FromDouble;    \
  };
VESSA_NUMBER_API(CText, char)
VESSA_NUMBER_API(WText, char16_t)

template <typename T> std::basic_string<T> S(const std::string& s) {
  std::basic_string<T> r;
  for (char c : s) r.push_back((T)(uint8_t)c);
  return r;
}
template <typename T> std::string Narrow(const std::basic_string<T>& s) {
  std::string r;
  for (T c : s) r.push_back((char)c);
  return r;
}

// An exact-size heap copy without terminator: AddressSanitizer sees any read
// beyond the length the parser was given.
template <typename T> std::unique_ptr<T[]> Exact(const std::string& s) {
  std::unique_ptr<T[]> p(new T[s.size() ? s.size() : 1]);
  for (size_t i = 0; i < s.size(); ++i) p[i] = (T)(uint8_t)s[i];
  return p;
}

template <typename T> class NumberTest : public ::testing::Test {
 protected:
  using A = Api<T>;
  // Formats into a roomy buffer and returns the text.
  template <typename F, typename... Args> static std::string Fmt(F f, Args... args) {
    T buf[300];
    std::fill(buf, buf + 300, (T)'#');
    int32_t n = f(args..., buf, 300);
    std::basic_string<T> s(buf);
    EXPECT_EQ((size_t)n, s.size());
    return Narrow(s);
  }
};
using Units = ::testing::Types<char, char16_t>;
TYPED_TEST_SUITE(NumberTest, Units);

template <typename V, typename T, typename F> void ExpectParse(F f, const char* text, int32_t len, V value,
                                                              int32_t used) {
  auto t = S<T>(text);
  int32_t got = -7;
  V v = f(t.c_str(), len, &got);
  EXPECT_EQ(v, value) << "'" << text << "' len " << len;
  EXPECT_EQ(got, used) << "'" << text << "' len " << len;
  EXPECT_EQ(f(t.c_str(), len, nullptr), value);  // the count pointer is optional
}

TYPED_TEST(NumberTest, ParseInt32) {
  using T = TypeParam;
  auto f = TestFixture::A::ToInt32;
  struct Case { const char* text; int32_t len; int32_t value; int32_t used; } cases[] = {
      {" +42x", -1, 42, 4},
      {"-", -1, 0, 0},
      {"2147483648", -1, 214748364, 0},  // the value before the overflowing digit, failed
      {"2147483647", -1, INT32_MAX, 10},
      {"-2147483648", -1, INT32_MIN, 11},
      {"-2147483649", -1, -214748364, 0},
      {"12345", 3, 123, 3},
      {"\t\n\v\f\r 7", -1, 7, 7},
      {"", -1, 0, 0},
      {"   ", -1, 0, 0},
      {"+-1", -1, 0, 0},
      {"--1", -1, 0, 0},
      {"1 2", -1, 1, 1},
      {"0x10", -1, 0, 1},
      {"007", -1, 7, 3},
      {"-0", -1, 0, 2},
      {"42", 0, 0, 0},
      {"  42", 2, 0, 0},  // whitespace stops at the length
      {"  -", 3, 0, 0},
      {"\xB9", -1, 0, 0},
  };
  for (const auto& c : cases) ExpectParse<int32_t, T>(f, c.text, c.len, c.value, c.used);
  int32_t used = 5;
  EXPECT_EQ(f(nullptr, -1, &used), 0);
  EXPECT_EQ(used, 0);
}

TYPED_TEST(NumberTest, ParseUnsignedAndWide) {
  using T = TypeParam;
  using A = typename TestFixture::A;
  struct C32 { const char* text; uint32_t value; int32_t used; } u32[] = {
      {"-0", 0, 2}, {"-000", 0, 4}, {"-1", 0, 0}, {"-01", 0, 0}, {"4294967295", UINT32_MAX, 10},
      {"9999999999", 999999999, 0}, {"4294967296", 429496729, 0}, {"+5", 5, 2},
  };
  for (const auto& c : u32) ExpectParse<uint32_t, T>(A::ToUInt32, c.text, -1, c.value, c.used);
  struct C64 { const char* text; int64_t value; int32_t used; } i64[] = {
      {"9223372036854775807", INT64_MAX, 19},
      {"-9223372036854775808", INT64_MIN, 20},
      {"9223372036854775808", 922337203685477580, 0},
      {"-9223372036854775809", -922337203685477580, 0},
      {" -12", -12, 4},
  };
  for (const auto& c : i64) ExpectParse<int64_t, T>(A::ToInt64, c.text, -1, c.value, c.used);
  struct CU64 { const char* text; uint64_t value; int32_t used; } u64[] = {
      {"18446744073709551615", UINT64_MAX, 20},
      {"18446744073709551616", 1844674407370955161ull, 0},
      {"-0", 0, 2},
      {"-5", 0, 0},
  };
  for (const auto& c : u64) ExpectParse<uint64_t, T>(A::ToUInt64, c.text, -1, c.value, c.used);
}

TYPED_TEST(NumberTest, ParsersNeverReadBeyondTheLength) {
  using T = TypeParam;
  using A = typename TestFixture::A;
  // Unterminated buffers as HTTP heads and value decoding hand them in: the
  // whitespace skip and the sign stop at the length like the digits do.
  for (const char* s : {"   ", "  -", "+", " 12", "\t", "-0", "1.", " .", "9.5"}) {
    auto p = Exact<T>(s);
    int32_t n = (int32_t)std::strlen(s), used;
    A::ToInt32(p.get(), n, &used);
    A::ToUInt32(p.get(), n, &used);
    A::ToInt64(p.get(), n, &used);
    A::ToUInt64(p.get(), n, &used);
    A::ToDouble(p.get(), n, &used);
  }
  auto p = Exact<T>(" 12");
  int32_t used;
  EXPECT_EQ(A::ToInt32(p.get(), 3, &used), 12);
  EXPECT_EQ(used, 3);
  // A negative length reads at most 1024 characters.
  std::string longText(1029, '0');
  longText += "1";
  auto t = S<T>(longText);
  EXPECT_EQ(A::ToInt64(t.c_str(), -1, &used), 0);
  EXPECT_EQ(used, 1024);
  EXPECT_EQ(A::ToDouble(t.c_str(), -1, &used), 0.0);
  EXPECT_EQ(used, 0);  // 1024 digits are more than the 72 a double takes
}

TYPED_TEST(NumberTest, ParseDouble) {
  using T = TypeParam;
  auto f = TestFixture::A::ToDouble;
  // Expected values follow the group arithmetic, not the correctly rounded one.
  const double g1 = 123456789.0, g2 = 12.0;
  struct Case { std::string text; int32_t len; double value; int32_t used; } cases[] = {
      {" -12.5e3", -1, -12.5, 6},
      {".", -1, 0.0, 0},
      {".5", -1, 0.5, 2},
      {"5.", -1, 5.0, 2},
      {"-.5", -1, -0.5, 3},
      {"+3", -1, 3.0, 2},
      {"-", -1, 0.0, 0},
      {"1e5", -1, 1.0, 1},
      {"inf", -1, 0.0, 0},
      {"NaN", -1, 0.0, 0},
      {"12.75", 2, 12.0, 2},   // the '.' lies at the length
      {"12.75", 4, 12.0 + 700000000.0 * 1e-9, 4},
      {"123456789012.5", -1, g2 + g1 * 1e3 + 500000000.0 * 1e-9, 14},
      {"0.123456789123456789", -1, 123456789.0 * 1e-9 + 123456789.0 * 1e-9 * 1e-9, 20},
      {"1234567890123456789", -1, 9.0 + 12345678.0 * 1e1 + 123456789.0 * 1e9 * 1e1, 19},
      {std::string(72, '1'), -1, 0.0, 72},
      {std::string(73, '1'), -1, 0.0, 0},
      {"0." + std::string(72, '0'), -1, 0.0, 74},
      {"0." + std::string(73, '0'), -1, 0.0, 0},
  };
  // The 72-digit case: its value by the same rule, from the first group on.
  double ones = 111111111.0;
  for (int j = 6; j >= 0; --j) {
    double p = 111111111.0;
    for (int k = 6 - j; k > 0; --k) p *= 1e9;
    ones += p * 1e9;
  }
  cases[15].value = ones;
  for (const auto& c : cases) {
    auto t = S<T>(c.text);
    int32_t used = -7;
    double v = f(t.c_str(), c.len, &used);
    EXPECT_EQ(v, c.value) << c.text;
    EXPECT_EQ(used, c.used) << c.text;
  }
  // The sign is applied last, so "-0" is a negative zero.
  auto mz = S<T>("-0");
  EXPECT_TRUE(std::signbit(f(mz.c_str(), -1, nullptr)));
  int32_t used = 3;
  EXPECT_EQ(f(nullptr, -1, &used), 0.0);
  EXPECT_EQ(used, 0);
}

TYPED_TEST(NumberTest, FormatIntegers) {
  using T = TypeParam;
  using A = typename TestFixture::A;
  EXPECT_EQ(this->Fmt([](int32_t v, int32_t sep, T* b, int32_t c) { return A::FromInt32(v, b, c, sep); },
                      INT32_MIN, ','),
            "-2,147,483,648");
  EXPECT_EQ(this->Fmt([](uint64_t v, int32_t sep, T* b, int32_t c) { return A::FromUInt64(v, b, c, sep); },
                      UINT64_MAX, ','),
            "18,446,744,073,709,551,615");
  EXPECT_EQ(this->Fmt([](int64_t v, int32_t sep, T* b, int32_t c) { return A::FromInt64(v, b, c, sep); },
                      INT64_MIN, 0),
            "-9223372036854775808");
  // Every width against std::to_string with a reference grouping, over values
  // around every power of ten.
  auto group = [](const std::string& d) {
    size_t start = d[0] == '-' ? 1 : 0;
    std::string out = d.substr(0, start);
    for (size_t i = start; i < d.size(); ++i) {
      if (i > start && (d.size() - i) % 3 == 0) out += ',';
      out += d[i];
    }
    return out;
  };
  std::mt19937_64 rng(3);
  for (int digits = 1; digits <= 20; ++digits) {
    uint64_t p = 1;
    for (int i = 1; i < digits; ++i) p *= 10;
    for (uint64_t v : {p, p - 1, p + 1, p * 5 + 17, p + rng() % p}) {
      for (int sep : {0, (int)','}) {
        auto want = [&](std::string d) { return sep ? group(d) : d; };
        T buf[40];
        int32_t n = A::FromUInt64(v, buf, 40, sep);
        EXPECT_EQ(Narrow(std::basic_string<T>(buf)), want(std::to_string(v)));
        EXPECT_EQ(n, (int32_t)want(std::to_string(v)).size());
        int64_t s = -(int64_t)(v >> 1);
        A::FromInt64(s, buf, 40, sep);
        EXPECT_EQ(Narrow(std::basic_string<T>(buf)), want(std::to_string(s)));
        A::FromUInt32((uint32_t)v, buf, 40, sep);
        EXPECT_EQ(Narrow(std::basic_string<T>(buf)), want(std::to_string((uint32_t)v)));
        A::FromInt32((int32_t)v, buf, 40, sep);
        EXPECT_EQ(Narrow(std::basic_string<T>(buf)), want(std::to_string((int32_t)v)));
      }
    }
  }
}

TEST(NumberResults, EightBitGivesFullLengthUtf16GivesWritten) {
  char c[16];
  char16_t w[16];
  std::memset(c, '#', sizeof c);
  EXPECT_EQ(CText_FromInt32(INT32_MIN, c, 5, ','), 14);
  EXPECT_STREQ(c, "-2,1");
  EXPECT_EQ(WText_FromInt32(INT32_MIN, w, 5, ','), 4);
  EXPECT_EQ(std::u16string(w), u"-2,1");
  // Nothing written: both give the full length and leave the buffer alone.
  c[0] = '#';
  EXPECT_EQ(CText_FromInt32(-5, nullptr, 10, 0), 2);
  EXPECT_EQ(CText_FromInt32(-5, c, 0, 0), 2);
  EXPECT_EQ(c[0], '#');
  EXPECT_EQ(WText_FromInt32(-5, nullptr, 10, 0), 2);
  EXPECT_EQ(WText_FromUInt64(12345, w, 0, 0), 5);
  EXPECT_EQ(WText_FromUInt64(12345, w, 1, 0), 0);
  EXPECT_EQ(w[0], 0);
  EXPECT_EQ(CText_FromDouble(1.25, c, 3, 2, 0), 4);
  EXPECT_STREQ(c, "1.");
  EXPECT_EQ(WText_FromDouble(1.25, w, 3, 2, 0), 2);
  EXPECT_EQ(WText_FromDouble(1.25, nullptr, 3, 2, 0), 4);
  // The separator is an 8-bit character; the UTF-16 forms sign-extend it.
  EXPECT_EQ(WText_FromUInt32(1000, w, 16, 0xB7), 5);
  EXPECT_EQ(w[1], (char16_t)0xFFB7);
  EXPECT_EQ(CText_FromUInt32(1000, c, 16, 0xB7), 5);
  EXPECT_EQ((uint8_t)c[1], 0xB7);
  // A separator whose low byte is 0 means none, never a NUL inside the text.
  EXPECT_EQ(CText_FromUInt32(1000, c, 16, 0x100), 4);
  EXPECT_STREQ(c, "1000");
}

TYPED_TEST(NumberTest, FormatDouble) {
  using T = TypeParam;
  using A = typename TestFixture::A;
  auto fmt = [this](double v, int32_t decimals, int32_t sep = 0) {
    return this->Fmt([](double v, int32_t d, int32_t s, T* b, int32_t c) { return A::FromDouble(v, b, c, d, s); },
                     v, decimals, sep);
  };
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  struct Case { double v; int32_t d; int32_t sep; const char* want; } cases[] = {
      {0.5, 0, 0, "1"},
      {-1.5, 0, 0, "-2"},
      {9.9999, 2, 0, "10.00"},
      {1234567.891, 2, ',', "1,234,567.89"},
      {0.001, 2, 0, "0.00"},
      {-0.0, 2, 0, "0.00"},
      {-0.001, 2, 0, "-0.00"},
      {123.0, 2, ',', "123.00"},
      {1234.0, 0, ',', "1,234"},
      {0.1, 15, 0, "0.100000000000000"},
      {nan, 2, 0, "NaN"},
      {-nan, 2, 0, "NaN"},
      {inf, 2, ',', "Inf"},
      {-inf, 0, 0, "-Inf"},
      {inf, -1, 0, "Inf"},
      {9223372036854775807.0, 0, 0, "9223372036854775808"},
      {1e20, 2, 0, "100000000000000000000.00"},
      {1e20, 0, ',', "100,000,000,000,000,000,000"},
      // The short form: 5 decimals, trailing zeros cut, one kept.
      {2.5, -1, 0, "2.5"},
      {3.0, -1, 0, "3.0"},
      {3.0, 0, 0, "3"},
      {0.000001, -1, 0, "0.0"},
      {1234.5, -1, ',', "1,234.5"},
      {-2.000004, -1, 0, "-2.0"},
      {62.0, -1, 0, "62.0"},
      {0.123456, -1, 0, "0.12346"},
  };
  for (const auto& c : cases) EXPECT_EQ(fmt(c.v, c.d, c.sep), c.want) << c.v << " d=" << c.d;
  EXPECT_EQ(fmt(1.0, 20), "1." + std::string(20, '0'));
}

TYPED_TEST(NumberTest, FormatDoubleStaysInsideItsBuffer) {
  using T = TypeParam;
  using A = typename TestFixture::A;
  // Zeros beyond 15 decimals once ran past the 256/260-unit working buffer;
  // they are cut where it ends.
  const int32_t room = sizeof(T) == 1 ? 256 : 260;
  for (int32_t decimals : {240, 400, 100000, INT32_MAX}) {
    T buf[600];
    int32_t n = A::FromDouble(-1.0, buf, 600, decimals, 0);
    std::string s = Narrow(std::basic_string<T>(buf));
    EXPECT_EQ(s.size(), std::min<size_t>((size_t)decimals + 3, (size_t)room - 1)) << decimals;
    EXPECT_EQ((size_t)n, s.size());
    EXPECT_EQ(s.substr(0, 18), "-1.000000000000000");
    EXPECT_EQ(s.find_first_not_of('0', 3), std::string::npos);
  }
  // Huge magnitudes end with their integer digits once the text reaches 100
  // characters; the largest double ends too.
  for (double v : {1e120, 1e150, -1e300, std::numeric_limits<double>::max()}) {
    T buf[300];
    int32_t n = A::FromDouble(v, buf, 300, 3, ',');
    std::string s = Narrow(std::basic_string<T>(buf));
    EXPECT_GE(n, 100) << v;
    EXPECT_LE(n, 116) << v;
    EXPECT_EQ(s.find_first_of(".,"), std::string::npos) << s;
    EXPECT_EQ(s.find_first_not_of("0123456789", v < 0 ? 1 : 0), std::string::npos) << s;
  }
  // Below 100 characters a huge value keeps its separators and fraction.
  T buf[300];
  A::FromDouble(1e40, buf, 300, 2, ',');
  std::string s = Narrow(std::basic_string<T>(buf));
  // Scaling by 0.1 is inexact, so the digit count may be 40 or 41.
  size_t dot = s.find('.');
  ASSERT_NE(dot, std::string::npos) << s;
  EXPECT_EQ(s.size(), dot + 3) << s;
  EXPECT_GE(dot, 40u + 13u) << s;
  for (size_t i = 0; i < dot; ++i) EXPECT_EQ(s[i] == ',', (dot - i) % 4 == 0) << s;
}

TEST(NumberInternal, WritersUnderTheirLibraryNames) {
  char buf[vessa::num::kDoubleText8];
  EXPECT_EQ(Prim_UInt32ToDec(1234567, buf, '.'), 9u);
  EXPECT_STREQ(buf, "1.234.567");
  EXPECT_EQ(Prim_UInt32ToDec(0, buf, ','), 1u);
  EXPECT_STREQ(buf, "0");
  EXPECT_EQ(Prim_UInt64ToDec(buf, 0, 10000000000ull), 11u);
  EXPECT_STREQ(buf, "10000000000");
  EXPECT_EQ(Prim_FormatDouble(buf, 3, ',', -1234.5678), 10u);
  EXPECT_STREQ(buf, "-1,234.568");
  // The room-bounded template writes at most room - 1 units and a NUL.
  char16_t w[6];
  EXPECT_EQ(vessa::num::formatDouble(w, 6, 3, 0, 3.14159), 5u);
  EXPECT_EQ(std::u16string(w), u"3.142");
  EXPECT_EQ(vessa::num::formatDoubleShort(w, 6, 0, 3.0), 3u);
  EXPECT_EQ(std::u16string(w), u"3.0");
  EXPECT_EQ(vessa::num::formatDouble(w, 0, 3, 0, 3.14159), 0u);
}

}  // namespace
