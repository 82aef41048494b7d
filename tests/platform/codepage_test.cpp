#include "platform/codepage.h"
#include "platform/errors.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using U16 = std::u16string;

// Sets environment variables for one test and puts them back afterwards.
class EnvPin {
 public:
  void set(const char* name, const char* value) {
    if (!saved_.count(name)) {
      const char* old = std::getenv(name);
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  }
  ~EnvPin() {
    for (auto& [k, v] : saved_) {
      if (v) setenv(k.c_str(), v->c_str(), 1);
      else unsetenv(k.c_str());
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

// Both passes of one conversion: the measured count must equal the written one.
// The input sits in a block of exactly its size, so that AddressSanitizer sees
// any read past it.
U16 toWide(UINT cp, const std::string& text, DWORD flags = 0, INT* error = nullptr) {
  std::unique_ptr<char[]> exact(new char[text.size() + !text.size()]);
  std::memcpy(exact.get(), text.data(), text.size());
  const char* in = exact.get();
  INT need = MultiByteToWideChar(cp, flags, in, (INT)text.size(), nullptr, 0);
  if (error) *error = need ? 0 : (INT)GetLastError();
  if (!need) return U16(u"<fail>");
  U16 out(need, u'\0');
  INT got = MultiByteToWideChar(cp, flags, in, (INT)text.size(), out.data(), need);
  EXPECT_EQ(got, need) << "measure and write disagree";
  return out;
}

std::string toMb(UINT cp, const U16& text, DWORD flags = 0, const char* dflt = nullptr, BOOL* used = nullptr,
                 INT* error = nullptr) {
  std::unique_ptr<char16_t[]> exact(new char16_t[text.size() + !text.size()]);
  std::memcpy(exact.get(), text.data(), text.size() * sizeof(char16_t));
  const char16_t* in = exact.get();
  INT need = WideCharToMultiByte(cp, flags, in, (INT)text.size(), nullptr, 0, dflt, used);
  if (error) *error = need ? 0 : (INT)GetLastError();
  if (!need) return "<fail>";
  std::string out(need, '\0');
  INT got = WideCharToMultiByte(cp, flags, in, (INT)text.size(), out.data(), need, dflt, used);
  EXPECT_EQ(got, need) << "measure and write disagree";
  return out;
}

// glibc's own answer, for valid text only.
U16 iconvToWide(const char* from, const std::string& in) {
  iconv_t cd = iconv_open("UTF-16LE", from);
  std::string out(in.size() * 4 + 8, '\0');
  char* ip = const_cast<char*>(in.data());
  char* op = out.data();
  size_t il = in.size(), ol = out.size();
  size_t r = iconv(cd, &ip, &il, &op, &ol);
  iconv_close(cd);
  EXPECT_NE(r, (size_t)-1);
  return U16(reinterpret_cast<const char16_t*>(out.data()), (out.size() - ol) / 2);
}

}  // namespace

TEST(CodePageUtf8, DecodesWellFormedAndReplacesEachMaximalBadSubpart) {
  struct Case {
    const char* label;
    std::string in;
    U16 out;
  } cases[] = {
      {"ascii", "Az~", u"Az~"},
      {"two bytes", "\xC3\xA9", u"\u00E9"},
      {"three bytes", "\xE2\x82\xAC", u"\u20AC"},
      {"hangul", "\xED\x95\x9C", u"\uD55C"},
      {"four bytes -> pair", "\xF0\x9F\x98\x80", u"\U0001F600"},
      {"embedded NUL kept", std::string("a\0b", 3), U16(u"a\0b", 3)},
      {"lone continuation", "\x80", u"\uFFFD"},
      {"overlong C0 80", "\xC0\x80", u"\uFFFD\uFFFD"},
      {"overlong E0 80 80", "\xE0\x80\x80", u"\uFFFD\uFFFD\uFFFD"},
      {"surrogate ED A0 80", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"cut at end", "\xE2\x82", u"\uFFFD"},
      {"cut before ascii", "\xE2\x82" "A", u"\uFFFD" "A"},
      {"cut four-byte", "\xF0\x9F\x98" "x", u"\uFFFD" "x"},
      {"five-byte form", "\xF8\x88\x80\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"FF", "a\xFF" "b", u"a\uFFFD" "b"},
      {"lead then lead", "\xC3\xC3\xA9", u"\uFFFD\u00E9"},
      // The vector step ending one byte before the end, on a lead byte.
      {"15 ascii, cut lead", "abcdefghijklmno\xE3", u"abcdefghijklmno\uFFFD"},
      {"15 ascii, two-byte", "abcdefghijklmno\xC3\xA9", u"abcdefghijklmno\u00E9"},
      {"31 ascii, cut lead", "abcdefghijklmnopqrstuvwxyz01234\xF0", u"abcdefghijklmnopqrstuvwxyz01234\uFFFD"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(toWide(CP_UTF8, c.in), c.out) << c.label;
    bool bad = c.out.find(u'\uFFFD') != U16::npos;
    INT err = 0;
    U16 strict = toWide(CP_UTF8, c.in, MB_ERR_INVALID_CHARS, &err);
    if (bad) {
      EXPECT_EQ(err, ERROR_NO_UNICODE_TRANSLATION) << c.label;
    } else {
      EXPECT_EQ(strict, c.out) << c.label;
    }
  }
}

TEST(CodePageUtf8, EncodesAndReplacesUnpairedSurrogates) {
  struct Case {
    const char* label;
    U16 in;
    std::string out;
    bool bad;
  } cases[] = {
      {"ascii", u"Hello", "Hello", false},
      {"latin", u"caf\u00E9", "caf\xC3\xA9", false},
      {"bmp", u"\u20AC\uD55C", "\xE2\x82\xAC\xED\x95\x9C", false},
      {"pair", u"\U0001F600", "\xF0\x9F\x98\x80", false},
      {"NUL", U16(u"a\0", 2), std::string("a\0", 2), false},
      {"lone high before ascii", u"\xD800" "A", "\xEF\xBF\xBD" "A", true},
      {"lone high at end", u"A\xD800", "A\xEF\xBF\xBD", true},
      {"lone low", u"\xDC00", "\xEF\xBF\xBD", true},
      {"high high low", u"\xD83D\xD83D\xDE00", "\xEF\xBF\xBD\xF0\x9F\x98\x80", true},
      // The vector step ending one unit before the end.
      {"7 ascii, then e-acute", u"abcdefg\u00E9", "abcdefg\xC3\xA9", false},
      {"7 ascii, then high", u"abcdefg\xD800", "abcdefg\xEF\xBF\xBD", true},
      {"15 ascii, then hangul", u"abcdefghijklmno\uD55C", "abcdefghijklmno\xED\x95\x9C", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(toMb(CP_UTF8, c.in), c.out) << c.label;
    INT err = 0;
    std::string strict = toMb(CP_UTF8, c.in, WC_ERR_INVALID_CHARS, nullptr, nullptr, &err);
    if (c.bad) {
      EXPECT_EQ(err, ERROR_NO_UNICODE_TRANSLATION) << c.label;
    } else {
      EXPECT_EQ(strict, c.out) << c.label;
    }
  }
}

// The vector steps take 16 bytes (8 units) at a time: non-ASCII characters at
// every offset around those steps, against glibc and back.
TEST(CodePageUtf8, VectorStepsAgreeWithIconvAtEveryOffset) {
  const char* pieces[] = {"a", "\xC3\xA9", "\xED\x95\x9C", "\xF0\x9F\x98\x80", " "};
  std::mt19937 rng(7);
  for (int round = 0; round < 400; ++round) {
    std::string s;
    size_t len = rng() % 70;
    for (size_t i = 0; i < len; ++i) s += rng() % 3 ? "x" : pieces[rng() % 5];
    if (s.empty()) continue;
    U16 wide = toWide(CP_UTF8, s);
    ASSERT_EQ(wide, iconvToWide("UTF-8", s)) << s;
    ASSERT_EQ(toMb(CP_UTF8, wide), s);
  }
}

// Plain reference decoder, straight from the Unicode table of well-formed
// sequences: the valid range of the second byte depends on the lead.
U16 referenceDecode(const std::string& s) {
  U16 out;
  size_t i = 0;
  while (i < s.size()) {
    uint8_t b = s[i];
    int n = 0;
    uint8_t lo = 0x80, hi = 0xBF;
    if (b < 0x80) n = 1;
    else if (b >= 0xC2 && b <= 0xDF) n = 2;
    else if (b >= 0xE0 && b <= 0xEF) n = 3, lo = b == 0xE0 ? 0xA0 : 0x80, hi = b == 0xED ? 0x9F : 0xBF;
    else if (b >= 0xF0 && b <= 0xF4) n = 4, lo = b == 0xF0 ? 0x90 : 0x80, hi = b == 0xF4 ? 0x8F : 0xBF;
    if (n == 1) {
      out += (char16_t)b;
      ++i;
      continue;
    }
    int got = 1;
    uint32_t cp = n == 2 ? b & 0x1F : n == 3 ? b & 0x0F : b & 0x07;
    for (; n && got < n && i + got < s.size(); ++got) {
      uint8_t c = s[i + got];
      if (got == 1 ? (c < lo || c > hi) : (c & 0xC0) != 0x80) break;
      cp = (cp << 6) | (c & 0x3F);
    }
    if (n && got == n) {
      if (cp >= 0x10000) {
        out += (char16_t)(0xD800 + ((cp - 0x10000) >> 10));
        out += (char16_t)(0xDC00 + (cp & 0x3FF));
      } else {
        out += (char16_t)cp;
      }
    } else {
      out += u'\uFFFD';
    }
    i += n ? got : 1;
  }
  return out;
}

TEST(CodePageUtf8, IllFormedInputAgreesWithAReferenceAtEveryRoom) {
  // Bytes drawn from the classes that matter to the decoder.
  const uint8_t classes[][2] = {{0x20, 0x7E}, {0x80, 0xBF}, {0xC0, 0xC1}, {0xC2, 0xDF}, {0xE0, 0xE0},
                                {0xE1, 0xEC}, {0xED, 0xED}, {0xEE, 0xEF}, {0xF0, 0xF0}, {0xF1, 0xF3},
                                {0xF4, 0xF4}, {0xF5, 0xFF}, {0x00, 0x00}, {0x80, 0x9F}, {0xA0, 0xBF}};
  std::mt19937 rng(11);
  for (int round = 0; round < 3000; ++round) {
    std::string s;
    size_t len = 1 + rng() % 48;
    bool asciiRun = rng() % 2;
    for (size_t i = 0; i < len; ++i) {
      if (asciiRun && rng() % 4) {
        s += (char)('a' + rng() % 26);
        continue;
      }
      const uint8_t* c = classes[rng() % (sizeof classes / sizeof classes[0])];
      s += (char)(c[0] + rng() % (c[1] - c[0] + 1));
    }
    U16 want = referenceDecode(s);
    ASSERT_EQ(toWide(CP_UTF8, s), want) << ::testing::PrintToString(s);
    // One unit short always fails; exactly enough always succeeds.
    std::vector<char16_t> buf(want.size() + 8, u'#');
    if (want.size() > 1) {
      ASSERT_EQ(MultiByteToWideChar(CP_UTF8, 0, s.data(), (INT)s.size(), buf.data(), (INT)want.size() - 1), 0);
      ASSERT_EQ(buf[want.size() - 1], u'#');
    }
    ASSERT_EQ(MultiByteToWideChar(CP_UTF8, 0, s.data(), (INT)s.size(), buf.data(), (INT)want.size()),
              (INT)want.size());

    // And the way back, surrogates and all, against a reference encoder.
    U16 w = want;
    for (size_t i = 0; i < w.size(); ++i)
      if (rng() % 8 == 0) w[i] = (char16_t)(0xD800 + rng() % 0x800);
    std::string ref;
    for (size_t i = 0; i < w.size(); ++i) {
      uint32_t u = w[i];
      if (u >= 0xD800 && u <= 0xDBFF && i + 1 < w.size() && w[i + 1] >= 0xDC00 && w[i + 1] <= 0xDFFF)
        u = 0x10000 + ((u - 0xD800) << 10) + (w[++i] - 0xDC00);
      else if (u >= 0xD800 && u <= 0xDFFF)
        u = 0xFFFD;
      if (u < 0x80) ref += (char)u;
      else if (u < 0x800) ref += (char)(0xC0 | (u >> 6)), ref += (char)(0x80 | (u & 0x3F));
      else if (u < 0x10000)
        ref += (char)(0xE0 | (u >> 12)), ref += (char)(0x80 | ((u >> 6) & 0x3F)), ref += (char)(0x80 | (u & 0x3F));
      else
        ref += (char)(0xF0 | (u >> 18)), ref += (char)(0x80 | ((u >> 12) & 0x3F)),
            ref += (char)(0x80 | ((u >> 6) & 0x3F)), ref += (char)(0x80 | (u & 0x3F));
    }
    ASSERT_EQ(toMb(CP_UTF8, w), ref);
    std::vector<char> mb(ref.size() + 8, '#');
    if (ref.size() > 1) {
      ASSERT_EQ(WideCharToMultiByte(CP_UTF8, 0, w.data(), (INT)w.size(), mb.data(), (INT)ref.size() - 1, nullptr,
                                    nullptr),
                0);
      ASSERT_EQ(mb[ref.size() - 1], '#');
    }
  }
}

TEST(CodePageUtf8, LongRunsOfLatinAndHangulWithStrayBytesAgreeWithAReference) {
  // Runs long enough for the widest vector steps, broken by ill-formed bytes,
  // encoded surrogates and four-byte characters at every position.
  const char* pieces[] = {"abc ", "\xC3\xA9", "\xC3\x9F", "\xEB\x9D\xBC", "\xED\x95\xA9", "\xED\x9F\xBF",
                          "\xE0\xA0\x80", "\xEF\xBF\xBF", "\xF0\x9F\x98\x80"};
  const char* strays[] = {"\x80", "\xC0\xAF", "\xE0\x9F\xBF", "\xED\xA0\x80", "\xF5", "\xE2\x82", "\xC3"};
  std::mt19937 rng(5);
  for (int round = 0; round < 600; ++round) {
    std::string s;
    size_t len = rng() % 200;
    while (s.size() < len) {
      if (rng() % 12 == 0) {
        s += strays[rng() % 7];
        continue;
      }
      const char* piece = pieces[rng() % 9];
      for (unsigned n = 1 + rng() % 8; n-- > 0;) s += piece;
    }
    U16 want = referenceDecode(s);
    if (want.empty()) continue;
    ASSERT_EQ(toWide(CP_UTF8, s), want) << ::testing::PrintToString(s);
    std::vector<char16_t> buf(want.size() + 8, u'#');
    if (want.size() > 1) {  // (a room of 0 would measure)
      ASSERT_EQ(MultiByteToWideChar(CP_UTF8, 0, s.data(), (INT)s.size(), buf.data(), (INT)want.size() - 1), 0);
      ASSERT_EQ(buf[want.size() - 1], u'#');
    }
    // The way back: a decoded text has no lone surrogates, so it re-encodes
    // to the input with each ill-formed part as EF BF BD.
    std::string back = toMb(CP_UTF8, want);
    ASSERT_EQ(toWide(CP_UTF8, back), want);
  }
}

TEST(CodePageUtf8, OutputThatDoesNotFitFailsWithoutWritingPastTheBuffer) {
  // Long enough for the vector steps, with multi-unit characters at the edges.
  std::string s = std::string(40, 'a') + "\xF0\x9F\x98\x80" + std::string(20, 'b') + "\xC3\xA9";
  INT need = MultiByteToWideChar(CP_UTF8, 0, s.data(), (INT)s.size(), nullptr, 0);
  ASSERT_EQ(need, 40 + 2 + 20 + 1);
  for (INT cap = 1; cap <= need + 2; ++cap) {
    std::vector<char16_t> buf(cap + 16, u'#');
    SetLastError(0);
    INT got = MultiByteToWideChar(CP_UTF8, 0, s.data(), (INT)s.size(), buf.data(), cap);
    if (cap >= need) {
      EXPECT_EQ(got, need);
    } else {
      EXPECT_EQ(got, 0) << cap;
      EXPECT_EQ(GetLastError(), (DWORD)ERROR_INSUFFICIENT_BUFFER);
    }
    for (size_t i = cap; i < buf.size(); ++i) ASSERT_EQ(buf[i], u'#') << "cap " << cap;
  }
  U16 w = toWide(CP_UTF8, s);
  INT needMb = WideCharToMultiByte(CP_UTF8, 0, w.data(), (INT)w.size(), nullptr, 0, nullptr, nullptr);
  ASSERT_EQ(needMb, (INT)s.size());
  for (INT cap = 1; cap <= needMb + 2; ++cap) {
    std::vector<char> buf(cap + 16, '#');
    INT got = WideCharToMultiByte(CP_UTF8, 0, w.data(), (INT)w.size(), buf.data(), cap, nullptr, nullptr);
    EXPECT_EQ(got, cap >= needMb ? needMb : 0) << cap;
    for (size_t i = cap; i < buf.size(); ++i) ASSERT_EQ(buf[i], '#') << "cap " << cap;
  }
}

TEST(CodePageCalls, ArgumentsAndCodePagesRefusedAsWindowsRefusesThem) {
  char16_t w[8];
  char m[8];
  BOOL used = FALSE;
  struct Case {
    const char* label;
    std::function<INT()> call;
    DWORD error;
  } cases[] = {
      {"null input", [&] { return MultiByteToWideChar(CP_UTF8, 0, nullptr, 3, w, 8); }, ERROR_INVALID_PARAMETER},
      {"length 0", [&] { return MultiByteToWideChar(CP_UTF8, 0, "abc", 0, w, 8); }, ERROR_INVALID_PARAMETER},
      {"null output with room", [&] { return MultiByteToWideChar(CP_UTF8, 0, "abc", 3, nullptr, 8); },
       ERROR_INVALID_PARAMETER},
      {"negative room", [&] { return MultiByteToWideChar(CP_UTF8, 0, "abc", 3, w, -1); }, ERROR_INVALID_PARAMETER},
      {"1200 in", [&] { return MultiByteToWideChar(1200, 0, "a\0", 2, w, 8); }, ERROR_INVALID_PARAMETER},
      {"1201 in", [&] { return MultiByteToWideChar(1201, 0, "\0a", 2, w, 8); }, ERROR_INVALID_PARAMETER},
      {"12000 in", [&] { return MultiByteToWideChar(12000, 0, "abcd", 4, w, 8); }, ERROR_INVALID_PARAMETER},
      {"12001 in", [&] { return MultiByteToWideChar(12001, 0, "abcd", 4, w, 8); }, ERROR_INVALID_PARAMETER},
      {"unknown in", [&] { return MultiByteToWideChar(12345, 0, "abc", 3, w, 8); }, ERROR_INVALID_PARAMETER},
      {"composite with precomposed", [&] { return MultiByteToWideChar(1252, MB_PRECOMPOSED | MB_COMPOSITE, "a", 1, w, 8); },
       ERROR_INVALID_FLAGS},
      {"unknown flag", [&] { return MultiByteToWideChar(1252, 0x100, "a", 1, w, 8); }, ERROR_INVALID_FLAGS},
      {"utf-8 takes no precomposed", [&] { return MultiByteToWideChar(CP_UTF8, MB_PRECOMPOSED, "a", 1, w, 8); },
       ERROR_INVALID_FLAGS},
      {"does not fit", [&] { return MultiByteToWideChar(1252, 0, "abc", 3, w, 2); }, ERROR_INSUFFICIENT_BUFFER},
      {"1200 out", [&] { return WideCharToMultiByte(1200, 0, u"a", 1, m, 8, nullptr, nullptr); }, ERROR_INVALID_PARAMETER},
      {"1201 out", [&] { return WideCharToMultiByte(1201, 0, u"a", 1, m, 8, nullptr, nullptr); }, ERROR_INVALID_PARAMETER},
      {"12000 out", [&] { return WideCharToMultiByte(12000, 0, u"a", 1, m, 8, nullptr, nullptr); }, ERROR_INVALID_PARAMETER},
      {"12001 out", [&] { return WideCharToMultiByte(12001, 0, u"a", 1, m, 8, nullptr, nullptr); }, ERROR_INVALID_PARAMETER},
      {"unknown out", [&] { return WideCharToMultiByte(12345, 0, u"a", 1, m, 8, nullptr, nullptr); }, ERROR_INVALID_PARAMETER},
      {"null wide", [&] { return WideCharToMultiByte(1252, 0, nullptr, 1, m, 8, nullptr, nullptr); }, ERROR_INVALID_PARAMETER},
      {"wide length 0", [&] { return WideCharToMultiByte(1252, 0, u"a", 0, m, 8, nullptr, nullptr); }, ERROR_INVALID_PARAMETER},
      {"same buffer", [&] { return WideCharToMultiByte(1252, 0, (LPCWSTR)m, 1, m, 8, nullptr, nullptr); },
       ERROR_INVALID_PARAMETER},
      {"utf-8 with default char", [&] { return WideCharToMultiByte(CP_UTF8, 0, u"a", 1, m, 8, "?", nullptr); },
       ERROR_INVALID_PARAMETER},
      {"utf-8 with used flag", [&] { return WideCharToMultiByte(CP_UTF8, 0, u"a", 1, m, 8, nullptr, &used); },
       ERROR_INVALID_PARAMETER},
      {"invalid-char flag off utf-8", [&] { return WideCharToMultiByte(1252, WC_ERR_INVALID_CHARS, u"a", 1, m, 8, nullptr, nullptr); },
       ERROR_INVALID_FLAGS},
      {"does not fit out", [&] { return WideCharToMultiByte(1252, 0, u"abc", 3, m, 2, nullptr, nullptr); },
       ERROR_INSUFFICIENT_BUFFER},
  };
  for (const Case& c : cases) {
    SetLastError(0);
    EXPECT_EQ(c.call(), 0) << c.label;
    EXPECT_EQ(GetLastError(), c.error) << c.label;
  }
}

TEST(CodePageCalls, RoomZeroMeasuresEvenWithABuffer) {
  char16_t w[2] = {u'#', u'#'};
  char m[2] = {'#', '#'};
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", 3, w, 0), 3);
  EXPECT_EQ(MultiByteToWideChar(949, 0, "\xC7\xD1", 2, w, 0), 1);
  EXPECT_EQ(MultiByteToWideChar(1252, 0, "abc", 3, w, 0), 3);
  EXPECT_EQ(w[0], u'#');
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"abc", 3, m, 0, nullptr, nullptr), 3);
  EXPECT_EQ(WideCharToMultiByte(949, 0, u"\uD55C", 1, m, 0, nullptr, nullptr), 2);
  EXPECT_EQ(m[0], '#');
}

TEST(CodePageCalls, NegativeLengthConvertsAndCountsTheNul) {
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", -1, nullptr, 0), 4);
  EXPECT_EQ(MultiByteToWideChar(949, 0, "\xC7\xD1", -1, nullptr, 0), 2);
  char16_t w[4] = {u'#', u'#', u'#', u'#'};
  EXPECT_EQ(MultiByteToWideChar(1252, 0, "ab", -1, w, 4), 3);
  EXPECT_EQ(U16(w, 3), U16(u"ab\0", 3));
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\u00E9", -1, nullptr, 0, nullptr, nullptr), 3);
  EXPECT_EQ(WideCharToMultiByte(1252, 0, u"\u00E9", -1, nullptr, 0, nullptr, nullptr), 2);
}

// Windows reads the five bytes glibc leaves out of CP1252 (and the like gaps
// of the other 125x pages) as the C1 controls, and writes them back.
TEST(CodePageSingleByte, Cp1252HasEveryByteAndRoundTrips) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += (char)b;
  U16 wide = toWide(1252, all);
  ASSERT_EQ(wide.size(), 256u);
  EXPECT_EQ(wide[0x80], u'\u20AC');
  for (int hole : {0x81, 0x8D, 0x8F, 0x90, 0x9D}) EXPECT_EQ(wide[hole], (char16_t)hole) << hole;
  EXPECT_EQ(wide[0x9F], u'\u0178');
  EXPECT_EQ(wide[0xE9], u'\u00E9');
  EXPECT_EQ(toMb(1252, wide), all);
  INT err = 0;
  EXPECT_EQ(toWide(1252, all, MB_ERR_INVALID_CHARS, &err), wide);

  U16 w1250 = toWide(1250, "\x81\x83\x88\x90\x98\x8A");
  EXPECT_EQ(w1250, U16(u"\u0081\u0083\u0088\u0090\u0098\u0160"));
  EXPECT_EQ(toMb(1250, w1250), "\x81\x83\x88\x90\x98\x8A");
}

TEST(CodePageSingleByte, UnmappableBecomesTheDefaultCharacter) {
  BOOL used = FALSE;
  EXPECT_EQ(toMb(1252, u"caf\u00E9", 0, nullptr, &used), "caf\xE9");
  EXPECT_FALSE(used);
  struct Case {
    const char* label;
    U16 in;
    const char* dflt;
    std::string out;
  } cases[] = {
      {"cjk", u"a\u4E00b", nullptr, "a?b"},
      {"pair is one character", u"\U0001F600", nullptr, "?"},
      {"lone surrogates", u"\xD800\xDC00x\xDC00", nullptr, "?x?"},
      {"own default", u"\u4E00", "*", "*"},
  };
  for (const Case& c : cases) {
    used = FALSE;
    EXPECT_EQ(toMb(1252, c.in, 0, c.dflt, &used), c.out) << c.label;
    EXPECT_TRUE(used) << c.label;
  }
  // EBCDIC has its own '?' (0x6F).
  EXPECT_EQ(toMb(37, u"\u4E00"), "\x6F");
  EXPECT_EQ(toWide(37, "\xC1\x81"), u"Aa");
  // A byte the page does not assign is U+FFFD, and invalid under the strict flag.
  EXPECT_EQ(toWide(20127, "a\x80"), u"a\uFFFD");
  INT err = 0;
  toWide(20127, "a\x80", MB_ERR_INVALID_CHARS, &err);
  EXPECT_EQ(err, ERROR_NO_UNICODE_TRANSLATION);
  // No composition: a base letter and a combining mark stay two characters.
  EXPECT_EQ(toWide(1258, "a\xEC"), u"a\u0301");
}

TEST(CodePageMultiByte, KoreanJapaneseChineseRoundTrip) {
  struct Case {
    UINT cp;
    std::string bytes;
    U16 text;
  } cases[] = {
      {949, "\xC7\xD1\xB1\xB9\xBE\xEE abc", u"\uD55C\uAD6D\uC5B4 abc"},
      {949, "\x81\x41", u"\uAC02"},  // beyond EUC-KR: the extended Hangul of 949
      {932, "\x93\xFA\x96\x7B\xB1", u"\u65E5\u672C\uFF71"},
      {936, "\xD6\xD0\xCE\xC4", u"\u4E2D\u6587"},
      {950, "\xA4\xA4\xA4\xE5", u"\u4E2D\u6587"},
      {54936, "\x90\x30\x81\x30", u"\U00010000"},
      {50220, "\x1B$BF|K\\\x1B(B", u"\u65E5\u672C"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(toWide(c.cp, c.bytes), c.text) << c.cp;
    EXPECT_EQ(toMb(c.cp, c.text), c.bytes) << c.cp;
  }
}

TEST(CodePageMultiByte, BadInputAndUnmappableCharacters) {
  EXPECT_EQ(toWide(949, "a\xC7"), u"a\uFFFD");   // lead byte cut off at the end
  EXPECT_EQ(toWide(949, "\xFF" "A"), u"\uFFFD" "A");
  INT err = 0;
  toWide(949, "\xFF", MB_ERR_INVALID_CHARS, &err);
  EXPECT_EQ(err, ERROR_NO_UNICODE_TRANSLATION);
  BOOL used = FALSE;
  EXPECT_EQ(toMb(949, u"a\u0E01b", 0, nullptr, &used), "a?b");
  EXPECT_TRUE(used);
  EXPECT_EQ(toMb(949, u"\xD800" "a"), "?a");
  // A stateful encoding shifts back to ASCII before the '?', at the end too.
  EXPECT_EQ(toWide(50220, toMb(50220, u"\u65E5\u20AC\u672C")), u"\u65E5?\u672C");
  EXPECT_EQ(toMb(50220, u"\u65E5\u20AC"), "\x1B$BF|\x1B(B?");
  EXPECT_EQ(toMb(50220, u"\u65E5\xD800"), "\x1B$BF|\x1B(B?");
  // Cut off after a lead byte: glibc takes the byte into its state and
  // reports it with nothing left to read.
  EXPECT_EQ(toWide(949, "\xFD\x89\x9A\xE8\xFD\xA2\xE8"), u"\uFFFD\uB3CA\u7464\uFFFD");
  EXPECT_EQ(toWide(932, "a\x93"), u"a\uFFFD");
}

// iconv wants room to go on even where the rest of the input gives nothing (an
// escape back to ASCII, a character glibc ignores): a buffer of exactly the
// measured size must still take the text.
TEST(CodePageMultiByte, ExactRoomWhenTheInputEndsWithoutOutput) {
  char16_t w[4];
  const char* jis = "ab\x1B(B";
  ASSERT_EQ(MultiByteToWideChar(50220, 0, jis, 5, nullptr, 0), 2);
  EXPECT_EQ(MultiByteToWideChar(50220, 0, jis, 5, w, 2), 2);
  EXPECT_EQ(MultiByteToWideChar(50220, 0, jis, 5, w, 1), 0);
  const char16_t tagged[] = {u'\u3042', 0xDB40, 0xDC08};  // a tag character glibc drops
  char m[4];
  INT need = WideCharToMultiByte(932, 0, tagged, 3, nullptr, 0, nullptr, nullptr);
  ASSERT_GT(need, 0);
  EXPECT_EQ(WideCharToMultiByte(932, 0, tagged, 3, m, need, nullptr, nullptr), need);
  EXPECT_EQ(WideCharToMultiByte(932, 0, tagged, 3, m, need - 1, nullptr, nullptr), 0);
}

// A NUL is a character of its own, written and read in the initial shift state:
// text converted together with its terminator ends in exactly one NUL byte,
// which is what every caller passing a length of -1 takes off again.
TEST(CodePageMultiByte, NulStandsAloneInStatefulCodePages) {
  using namespace std::string_literals;
  struct Case {
    UINT cp;
    U16 text;
    std::string bytes;
  } cases[] = {
      {65000, u"\u00E9\0"s, "+AOk-\0"s},
      {65000, u"a\0\u00E9\0b"s, "a\0+AOk-\0b"s},
      {50220, u"\u65E5\0"s, "\x1B$BF|\x1B(B\0"s},
      {50225, u"\uD55C\0"s, "\x1B$)C\x0EGQ\x0F\0"s},
      {50227, u"\u4E2D\0"s, "\x1B$)A\x0EVP\x0F\0"s},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(toMb(c.cp, c.text), c.bytes) << c.cp;
    EXPECT_EQ(toWide(c.cp, c.bytes), c.text) << c.cp;
    if (c.text.find(u'\0') + 1 != c.text.size()) continue;
    // The same through the terminator (a length of -1).
    char mb[32];
    ASSERT_EQ(WideCharToMultiByte(c.cp, 0, c.text.c_str(), -1, mb, sizeof mb, nullptr, nullptr), (INT)c.bytes.size())
        << c.cp;
    EXPECT_EQ(std::string(mb, c.bytes.size()), c.bytes) << c.cp;
    char16_t wide[8];
    ASSERT_EQ(MultiByteToWideChar(c.cp, 0, c.bytes.c_str(), -1, wide, 8), (INT)c.text.size()) << c.cp;
    EXPECT_EQ(U16(wide, c.text.size()), c.text) << c.cp;
  }
  // The byte 0 ends a base64 run as any other direct character does; nor does
  // it belong to a double-byte character whose lead it follows.
  EXPECT_EQ(toWide(65000, "+AOk\0x"s), u"\u00E9\0x"s);
  EXPECT_EQ(toWide(949, "\xC7\0a"s), u"\uFFFD\0a"s);
  INT err = -1;
  EXPECT_EQ(toWide(54936, "a\0\x81\x30\x81\x30"s, MB_ERR_INVALID_CHARS, &err), u"a\0\u0080"s);
  EXPECT_EQ(err, 0);
}

TEST(CodePageMultiByte, DoesNotFitFailsAtEveryCapacity) {
  std::string s = "\xC7\xD1\xB1\xB9\xBE\xEE abc";
  INT need = MultiByteToWideChar(949, 0, s.data(), (INT)s.size(), nullptr, 0);
  ASSERT_EQ(need, 7);
  for (INT cap = 1; cap <= need; ++cap) {
    std::vector<char16_t> buf(cap + 4, u'#');
    EXPECT_EQ(MultiByteToWideChar(949, 0, s.data(), (INT)s.size(), buf.data(), cap), cap == need ? need : 0);
    for (size_t i = cap; i < buf.size(); ++i) ASSERT_EQ(buf[i], u'#');
  }
  U16 w = toWide(949, s);
  for (INT cap = 1; cap <= (INT)s.size(); ++cap) {
    std::vector<char> buf(cap + 4, '#');
    EXPECT_EQ(WideCharToMultiByte(949, 0, w.data(), (INT)w.size(), buf.data(), cap, nullptr, nullptr),
              cap == (INT)s.size() ? cap : 0);
    for (size_t i = cap; i < buf.size(); ++i) ASSERT_EQ(buf[i], '#');
  }
}

// The NUL search runs a block at a time: a NUL anywhere, at the block edges and
// in runs, splits the text exactly where converting the pieces one by one does.
TEST(CodePageMultiByte, NulsAtEveryPositionSplitTheTextExactly) {
  using namespace std::string_literals;
  U16 base;
  for (int i = 0; i < 40; ++i) base += (i % 3) ? u'\uD55C' : (char16_t)(u'a' + i % 26);
  auto piecewise = [](const U16& w) {
    std::string bytes;
    size_t start = 0;
    for (;;) {
      size_t end = w.find(u'\0', start);
      U16 piece = w.substr(start, end == U16::npos ? U16::npos : end - start);
      if (!piece.empty()) bytes += toMb(949, piece);
      if (end == U16::npos) return bytes;
      bytes += '\0';
      start = end + 1;
    }
  };
  for (size_t first = 0; first < base.size(); ++first) {
    for (size_t gap : {0, 1, 7, 8, 9, 17}) {
      U16 w = base;
      w[first] = 0;
      if (first + gap < w.size()) w[first + gap] = 0;
      std::string bytes = piecewise(w);
      ASSERT_EQ(toMb(949, w), bytes) << first << " " << gap;
      ASSERT_EQ(toWide(949, bytes), w) << first << " " << gap;
      // Starting at every offset of the text too, so the blocks fall elsewhere.
      for (size_t off = 1; off < 9 && off < w.size(); ++off) {
        U16 tail = w.substr(off);
        ASSERT_EQ(toMb(949, tail), piecewise(tail)) << first << " " << gap << " " << off;
      }
    }
  }
}

// A measuring call keeps its result for the writing call that follows on the
// same text: the result must be exactly what writing alone gives, and only for
// the very same bytes, code page, default character and enough room.
TEST(CodePageMultiByte, MeasureThenWriteAgreesWithWritingAlone) {
  // Writing twice: the first write drops whatever a measure kept, the second is plain.
  auto plainWide = [](UINT cp, const std::string& in, INT cap, U16* out) {
    out->assign(cap, u'#');
    MultiByteToWideChar(cp, 0, in.data(), (INT)in.size(), out->data(), cap);
    return MultiByteToWideChar(cp, 0, in.data(), (INT)in.size(), out->data(), cap);
  };
  auto plainMb = [](UINT cp, const U16& in, INT cap, const char* dflt, BOOL* used, std::string* out) {
    out->assign(cap, '#');
    WideCharToMultiByte(cp, 0, in.data(), (INT)in.size(), out->data(), cap, dflt, used);
    if (used) *used = 2;
    return WideCharToMultiByte(cp, 0, in.data(), (INT)in.size(), out->data(), cap, dflt, used);
  };
  U16 alternating;  // escapes at every character: far more bytes than units
  for (int i = 0; i < 30; ++i) alternating += (i % 2) ? u'\u65E5' : u'a';
  U16 big(300 * 1024, u'\uD55C');  // more than a measure keeps
  big[1000] = u'\u0E01';
  struct Case {
    UINT cp;
    U16 text;
  } cases[] = {
      {949, u"\uD55C\uAD6D\uC5B4 abc \u0E01 \xD800"},
      {932, u"\u65E5\u672C\u20AC\uFF71"},
      {50220, alternating},
      {50225, u"\uD55C a \uD55C \u0E01"},
      {65000, u"\u00E9a\u00E9"},
      {949, big},
  };
  for (const Case& c : cases) {
    for (const char* dflt : {(const char*)nullptr, "x"}) {
      BOOL usedM = 2, usedW = 2, usedP = 2;
      const char* d = c.cp == 65000 ? nullptr : dflt;
      BOOL* u = c.cp == 65000 ? nullptr : &usedM;
      INT need = WideCharToMultiByte(c.cp, 0, c.text.data(), (INT)c.text.size(), nullptr, 0, d, u);
      ASSERT_GT(need, 0) << c.cp;
      std::string viaMeasure(need, '#');
      ASSERT_EQ(WideCharToMultiByte(c.cp, 0, c.text.data(), (INT)c.text.size(), viaMeasure.data(), need, d,
                                    c.cp == 65000 ? nullptr : &usedW),
                need)
          << c.cp;
      std::string plain;
      ASSERT_EQ(plainMb(c.cp, c.text, need, d, c.cp == 65000 ? nullptr : &usedP, &plain), need) << c.cp;
      EXPECT_EQ(viaMeasure, plain) << c.cp;
      if (c.cp != 65000) {
        EXPECT_EQ(usedM, usedP) << c.cp;
        EXPECT_EQ(usedW, usedP) << c.cp;
      }
      // Too little room after a measure fails as it does alone.
      std::string small(need - 1, '#');
      BOOL usedS = 2;
      WideCharToMultiByte(c.cp, 0, c.text.data(), (INT)c.text.size(), nullptr, 0, d, nullptr);
      SetLastError(0);
      EXPECT_EQ(WideCharToMultiByte(c.cp, 0, c.text.data(), (INT)c.text.size(), small.data(), need - 1, d,
                                    c.cp == 65000 ? nullptr : &usedS),
                0);
      EXPECT_EQ(GetLastError(), (DWORD)ERROR_INSUFFICIENT_BUFFER);
      std::string plainSmall;
      BOOL usedPS = 2;
      plainMb(c.cp, c.text, need - 1, d, c.cp == 65000 ? nullptr : &usedPS, &plainSmall);
      if (c.cp != 65000) {
        EXPECT_EQ(usedS, usedPS) << c.cp;
      }
      EXPECT_EQ(small, plainSmall) << c.cp;
      // And back.
      INT wneed = MultiByteToWideChar(c.cp, 0, plain.data(), (INT)plain.size(), nullptr, 0);
      ASSERT_GT(wneed, 0) << c.cp;
      U16 wide(wneed, u'#');
      ASSERT_EQ(MultiByteToWideChar(c.cp, 0, plain.data(), (INT)plain.size(), wide.data(), wneed), wneed);
      U16 wplain;
      ASSERT_EQ(plainWide(c.cp, plain, wneed, &wplain), wneed) << c.cp;
      EXPECT_EQ(wide, wplain) << c.cp;
    }
  }
  // Measured with one default, written with the page's own: not the kept result.
  const U16 thai = u"a\u0E01b";
  ASSERT_EQ(WideCharToMultiByte(949, 0, thai.data(), 3, nullptr, 0, "x", nullptr), 3);
  char out[4] = {};
  ASSERT_EQ(WideCharToMultiByte(949, 0, thai.data(), 3, out, 3, nullptr, nullptr), 3);
  EXPECT_EQ(std::string(out, 3), "a?b");
  // The text changed in its buffer between the two calls: the new text is written.
  std::string bytes = "\xC7\xD1\xB1\xB9";
  ASSERT_EQ(MultiByteToWideChar(949, 0, bytes.data(), 4, nullptr, 0), 2);
  bytes[2] = '\xFF';
  bytes[3] = 'A';
  char16_t w[4] = {};
  ASSERT_EQ(MultiByteToWideChar(949, 0, bytes.data(), 4, w, 4), 3);
  EXPECT_EQ(U16(w, 3), u"\uD55C\uFFFD" "A");
  // Measured on one page, written on another.
  ASSERT_EQ(MultiByteToWideChar(949, 0, "\x93\xFA", 2, nullptr, 0), 1);
  ASSERT_EQ(MultiByteToWideChar(932, 0, "\x93\xFA", 2, w, 4), 1);
  EXPECT_EQ(w[0], u'\u65E5');
}

// Every code page of the table opens and converts: a wrong iconv name would
// leave it unknown.
TEST(CodePageTable, EveryCodePageConverts) {
  const UINT pages[] = {37, 437, 500, 708, 737, 775, 850, 852, 855, 857, 858, 860, 861, 862, 863, 864, 865,
                        866, 869, 870, 874, 875, 932, 936, 949, 950, 1026, 1047, 1140, 1141, 1142, 1143, 1144,
                        1145, 1146, 1147, 1148, 1149, 1250, 1251, 1252, 1253, 1254, 1255, 1256, 1257, 1258, 1361,
                        10000, 10007, 10017, 10029, 10079, 20106, 20107, 20108, 20127, 20269, 20273, 20277, 20278,
                        20280, 20284, 20285, 20290, 20297, 20420, 20423, 20424, 20866, 20871, 20880, 20905, 20932,
                        20936, 20949, 21025, 21866, 28591, 28592, 28593, 28594, 28595, 28596, 28597, 28598, 28599,
                        28603, 28605, 38598, 50220, 50221, 50222, 50225, 50227, 51932, 51936, 51949, 54936, 65000,
                        65001};
  for (UINT cp : pages) {
    SetLastError(0);
    INT n = MultiByteToWideChar(cp, 0, "AZaz09", 6, nullptr, 0);
    EXPECT_GT(n, 0) << cp << " error " << GetLastError();
    EXPECT_GT(WideCharToMultiByte(cp, 0, u"AZaz09", 6, nullptr, 0, nullptr, nullptr), 0) << cp;
    if (cp != 65001) {
      EXPECT_NE(Platform_CodePageIconvName(cp), nullptr) << cp;
    }
  }
  EXPECT_STREQ(Platform_CodePageIconvName(949), "CP949");
  EXPECT_EQ(Platform_CodePageIconvName(65001), nullptr);
  EXPECT_EQ(Platform_CodePageIconvName(1200), nullptr);
}

TEST(CodePageAcp, VessaAcpIsReadOnEveryCallElseTheLocale) {
  EnvPin env;
  env.set("LC_ALL", "C.UTF-8");
  env.set("VESSA_ACP", "949");
  EXPECT_EQ(GetACP(), 949u);
  EXPECT_EQ(toWide(CP_ACP, "\xC7\xD1"), u"\uD55C");
  EXPECT_STREQ(Platform_CodePageIconvName(CP_ACP), "CP949");
  env.set("VESSA_ACP", "1252");
  EXPECT_EQ(GetACP(), 1252u);
  EXPECT_EQ(GetOEMCP(), 437u);
  EXPECT_EQ(toWide(CP_ACP, "\xC7\xD1"), u"\u00C7\u00D1");
  EXPECT_EQ(toWide(CP_THREAD_ACP, "\xE9"), u"\u00E9");
  // Values we do not convert are ignored: the locale decides.
  for (const char* bad : {"", "abc", "1200", "12345", "99999999999", "-1", "0"}) {
    env.set("VESSA_ACP", bad);
    EXPECT_EQ(GetACP(), 65001u) << bad;
  }
  env.set("VESSA_ACP", nullptr);
  EXPECT_EQ(GetACP(), 65001u);
  EXPECT_EQ(toWide(CP_ACP, "\xC3\xA9"), u"\u00E9");
  env.set("LC_ALL", "C");
  EXPECT_EQ(GetACP(), 1252u);
  env.set("LC_ALL", "POSIX");
  EXPECT_EQ(GetACP(), 1252u);
  env.set("LC_ALL", "xx_NO.SUCH-LOCALE");
  EXPECT_EQ(GetACP(), 1252u);
}

TEST(CodePageThreads, ConcurrentFirstUseAndPerThreadDescriptors) {
  std::vector<std::thread> ts;
  std::atomic<int> failures{0};
  for (int t = 0; t < 8; ++t)
    ts.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        UINT cp = (t % 2) ? 1253 : 949;
        const char* in = (t % 2) ? "\xE1\xE2" : "\xC7\xD1";
        const char16_t* want = (t % 2) ? u"\u03B1\u03B2" : u"\uD55C";
        char16_t out[4] = {};
        INT n = MultiByteToWideChar(cp, 0, in, 2, out, 4);
        if (U16(out, n) != want) ++failures;
      }
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(failures.load(), 0);
}

TEST(IsTextUnicode, DeterministicAndCautious) {
  auto bytes = [](const U16& s) { return std::string(reinterpret_cast<const char*>(s.data()), s.size() * 2); };
  struct Case {
    const char* label;
    std::string data;
    BOOL unicode;
  } cases[] = {
      {"empty", "", FALSE},
      {"one byte", "A", FALSE},
      {"odd length", std::string("A\0B", 3), FALSE},
      {"ascii 8-bit", "Hello, world", FALSE},
      {"utf-8 korean", "\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4 ab", FALSE},
      {"cp949 korean", "\xC7\xD1\xB1\xB9\xBE\xEE", FALSE},
      {"ascii as utf-16le", bytes(u"Hello"), TRUE},
      {"one character", bytes(u"A"), TRUE},
      {"korean with a space", bytes(u"\uD55C\uAD6D\uC5B4 \uD14D\uC2A4\uD2B8"), TRUE},
      {"korean without ascii", bytes(u"\uD55C\uAD6D\uC5B4"), FALSE},
      {"signature", "\xFF\xFE" "A", FALSE},  // odd: the mark alone does not save it
      {"signature even", std::string("\xFF\xFE\x41\x00", 4), TRUE},
      {"signature alone", "\xFF\xFE", TRUE},
      {"reverse signature", std::string("\xFE\xFF\x00\x41", 4), FALSE},
      {"big-endian text", std::string("\0H\0i\0 \0y\0o", 10), FALSE},
      {"terminator kept", bytes(U16(u"AB\0\0", 4)), TRUE},
      {"NUL inside", bytes(U16(u"A\0B", 3)), FALSE},
      {"binary controls", bytes(u"\x01\x02\x03"), FALSE},
      {"lone surrogate", bytes(u"A\xD800" "B"), FALSE},
      {"noncharacter", bytes(u"A\xFFFF"), FALSE},
      {"pair", bytes(u"A\U0001F600"), TRUE},
      {"all zero", std::string(8, '\0'), FALSE},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsTextUnicode(c.data.data(), (INT)c.data.size(), nullptr), c.unicode) << c.label;
    EXPECT_EQ(IsTextUnicode(c.data.data(), (INT)c.data.size(), nullptr), c.unicode) << "again: " << c.label;
  }
  EXPECT_FALSE(IsTextUnicode(nullptr, 4, nullptr));
  INT flags = ~0;
  EXPECT_FALSE(IsTextUnicode("A\0B", 3, &flags));
  EXPECT_EQ(flags, IS_TEXT_UNICODE_ODD_LENGTH);
  flags = IS_TEXT_UNICODE_SIGNATURE;
  EXPECT_TRUE(IsTextUnicode("\xFF\xFE\x41\x00", 4, &flags));
  EXPECT_EQ(flags, IS_TEXT_UNICODE_SIGNATURE);
  U16 hello = u"Hi there";
  flags = ~0;
  EXPECT_TRUE(IsTextUnicode(hello.data(), (INT)hello.size() * 2, &flags));
  EXPECT_EQ(flags & (IS_TEXT_UNICODE_ASCII16 | IS_TEXT_UNICODE_CONTROLS | IS_TEXT_UNICODE_STATISTICS),
            IS_TEXT_UNICODE_ASCII16 | IS_TEXT_UNICODE_CONTROLS | IS_TEXT_UNICODE_STATISTICS);
}
