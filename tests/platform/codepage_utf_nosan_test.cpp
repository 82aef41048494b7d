// The AVX2 form of the UTF-8 <-> UTF-16 converters holds to the SSE2 form
// (the reference) for valid and ill-formed text at every offset and every
// length up to 200, measuring and writing, with room to spare, exact room and
// too little. Input and output end against an unreadable page, so a load or
// store past either end faults here even without AddressSanitizer.
#include "platform/src/codepage_internal.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace cp = platform::cp;

namespace {

// A block of bytes that ends where an inaccessible page begins.
class GuardedBlock {
 public:
  explicit GuardedBlock(size_t bytes) {
    page_ = (size_t)sysconf(_SC_PAGESIZE);
    usable_ = (bytes + page_ - 1) / page_ * page_;
    base_ = static_cast<uint8_t*>(
        mmap(nullptr, usable_ + page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    if (base_ != MAP_FAILED) mprotect(base_ + usable_, page_, PROT_NONE);
  }
  ~GuardedBlock() {
    if (base_ != MAP_FAILED) munmap(base_, usable_ + page_);
  }
  bool ok() const { return base_ != MAP_FAILED; }
  // `bytes` bytes that end at the guard page.
  template <typename T> T* tail(size_t count) {
    return reinterpret_cast<T*>(base_ + usable_ - count * sizeof(T));
  }

 private:
  size_t page_ = 0, usable_ = 0;
  uint8_t* base_ = static_cast<uint8_t*>(MAP_FAILED);
};

class UtfForms : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!cp::utfAvx2Available()) GTEST_SKIP() << "this processor lacks AVX2";
  }
};

// Text made of the pieces each form treats differently: ASCII runs, two- and
// three-byte characters (Hangul among them, with ED leads), four-byte ones,
// and every kind of ill-formed byte.
std::string randomUtf8(std::mt19937& rng, size_t len, bool valid) {
  static const char* const good[] = {"a", "Z", " ", "\xC3\xA9", "\xC2\x80", "\xDF\xBF", "\xE0\xA0\x80",
                                     "\xEA\xB0\x80", "\xED\x9F\xBF", "\xED\x95\x9C", "\xEF\xBF\xBF",
                                     "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xF4\x8F\xBF\xBF"};
  // An empty entry stands for a NUL byte.
  static const char* const bad[] = {"\x80", "\xBF", "\xC0\x80", "\xC1\xBF", "\xE0\x80\x80", "\xE0\x9F\xBF",
                                    "\xED\xA0\x80", "\xED\xBF\xBF", "\xF0\x80\x80\x80", "\xF4\x90\x80\x80",
                                    "\xF5", "\xFF", "\xC3", "\xE2\x82", "\xF0\x9F\x98", ""};
  std::string s;
  while (s.size() < len) {
    unsigned r = rng() % 16;
    if (r < 5) {
      s += (char)('a' + rng() % 26);
    } else if (!valid && r == 15) {
      const char* b = bad[rng() % (sizeof bad / sizeof bad[0])];
      s += *b ? std::string(b) : std::string(1, '\0');
    } else {
      // Runs of one kind, as real text has.
      const char* g = good[rng() % (sizeof good / sizeof good[0])];
      for (unsigned n = rng() % 6; n-- > 0;) s += g;
    }
  }
  s.resize(len);  // may cut a character: that is ill-formed input too
  return s;
}

std::u16string randomUtf16(std::mt19937& rng, size_t len, bool valid) {
  std::u16string s;
  while (s.size() < len) {
    unsigned r = rng() % 16;
    char16_t run[2] = {};
    size_t runLen = 1;
    if (r < 5) run[0] = (char16_t)(0x20 + rng() % 0x5F);
    else if (r < 8) run[0] = (char16_t)(0x80 + rng() % 0x780);
    else if (r < 12) run[0] = (char16_t)(0xAC00 + rng() % 0x2BA4);
    else if (r < 13) run[0] = (char16_t)(0xE000 + rng() % 0x2000);
    else if (r < 14 || valid)
      run[0] = (char16_t)(0xD800 + rng() % 0x400), run[1] = (char16_t)(0xDC00 + rng() % 0x400), runLen = 2;
    else
      run[0] = (char16_t)(0xD800 + rng() % 0x800);  // a lone surrogate, high or low
    for (unsigned n = 1 + rng() % 6; n-- > 0;) s.append(run, runLen);
  }
  s.resize(len);  // may cut a pair: a lone high surrogate at the end
  return s;
}

TEST_F(UtfForms, DecodeAgreesAtEveryOffsetLengthAndRoom) {
  GuardedBlock in(4096), out(4096);
  ASSERT_TRUE(in.ok() && out.ok());
  std::mt19937 rng(1234);
  for (int round = 0; round < 24; ++round) {
    std::string text = randomUtf8(rng, 232, round % 3 != 0);
    for (size_t off = 0; off < 32; ++off) {
      for (size_t len = 0; len <= 200; ++len) {
        uint8_t* src = in.tail<uint8_t>(len);
        std::memcpy(src, text.data() + off, len);
        bool badRef = false, badVec = false;
        int64_t need = cp::utf8ToUtf16Sse2(src, len, nullptr, 0, &badRef);
        ASSERT_EQ(cp::utf8ToUtf16Avx2(src, len, nullptr, 0, &badVec), need) << round << ' ' << off << ' ' << len;
        ASSERT_EQ(badVec, badRef);
        std::vector<char16_t> want((size_t)need + 1);
        badRef = false;
        ASSERT_EQ(cp::utf8ToUtf16Sse2(src, len, want.data(), want.size(), &badRef), need);
        // Exact room, one unit short, and room to spare, each ending at the guard.
        for (int64_t cap : {need, need - 1, need + 17}) {
          if (cap < 0) continue;
          char16_t* dst = out.tail<char16_t>((size_t)cap);
          badVec = false;
          int64_t got = cp::utf8ToUtf16Avx2(src, len, dst, (size_t)cap, &badVec);
          if (cap < need) {
            ASSERT_EQ(got, -1) << round << ' ' << off << ' ' << len;
            ASSERT_EQ(cp::utf8ToUtf16Sse2(src, len, dst, (size_t)cap, &badRef), -1);
            continue;
          }
          ASSERT_EQ(got, need) << round << ' ' << off << ' ' << len;
          ASSERT_EQ(badVec, badRef);
          ASSERT_EQ(std::memcmp(dst, want.data(), (size_t)need * 2), 0) << round << ' ' << off << ' ' << len;
        }
      }
    }
  }
}

TEST_F(UtfForms, EncodeAgreesAtEveryOffsetLengthAndRoom) {
  GuardedBlock in(4096), out(4096);
  ASSERT_TRUE(in.ok() && out.ok());
  std::mt19937 rng(4321);
  for (int round = 0; round < 24; ++round) {
    std::u16string text = randomUtf16(rng, 232, round % 3 != 0);
    for (size_t off = 0; off < 32; ++off) {
      for (size_t len = 0; len <= 200; ++len) {
        char16_t* src = in.tail<char16_t>(len);
        std::memcpy(src, text.data() + off, len * 2);
        bool badRef = false, badVec = false;
        int64_t need = cp::utf16ToUtf8Sse2(src, len, nullptr, 0, &badRef);
        ASSERT_EQ(cp::utf16ToUtf8Avx2(src, len, nullptr, 0, &badVec), need) << round << ' ' << off << ' ' << len;
        ASSERT_EQ(badVec, badRef);
        std::vector<char> want((size_t)need + 1);
        badRef = false;
        ASSERT_EQ(cp::utf16ToUtf8Sse2(src, len, want.data(), want.size(), &badRef), need);
        for (int64_t cap : {need, need - 1, need + 17}) {
          if (cap < 0) continue;
          char* dst = out.tail<char>((size_t)cap);
          badVec = false;
          int64_t got = cp::utf16ToUtf8Avx2(src, len, dst, (size_t)cap, &badVec);
          if (cap < need) {
            ASSERT_EQ(got, -1) << round << ' ' << off << ' ' << len;
            ASSERT_EQ(cp::utf16ToUtf8Sse2(src, len, dst, (size_t)cap, &badRef), -1);
            continue;
          }
          ASSERT_EQ(got, need) << round << ' ' << off << ' ' << len;
          ASSERT_EQ(badVec, badRef);
          ASSERT_EQ(std::memcmp(dst, want.data(), (size_t)need), 0) << round << ' ' << off << ' ' << len;
        }
      }
    }
  }
}

// Fixed cases that sit at a block's edges: a lone surrogate, an ill-formed
// byte and a four-byte character in the 8th/9th unit or 15th/16th byte.
TEST_F(UtfForms, BlockEdgesGiveTheReplacementCharacter) {
  for (size_t at = 0; at < 40; ++at) {
    std::u16string w(48, u'\uD55C');
    w[at] = 0xD800;
    std::vector<char> out(w.size() * 3);
    bool bad = false;
    int64_t n = cp::utf16ToUtf8Avx2(w.data(), w.size(), out.data(), out.size(), &bad);
    ASSERT_EQ(n, (int64_t)w.size() * 3);
    EXPECT_TRUE(bad);
    EXPECT_EQ(std::string(out.data() + at * 3, 3), "\xEF\xBF\xBD") << at;

    std::string s(48, 'x');
    s.replace(at, 3, "\xED\xA0\x80");  // an encoded surrogate: three U+FFFD
    std::vector<char16_t> wide(s.size());
    bad = false;
    n = cp::utf8ToUtf16Avx2(reinterpret_cast<const uint8_t*>(s.data()), s.size(), wide.data(), wide.size(), &bad);
    ASSERT_EQ(n, (int64_t)s.size());
    EXPECT_TRUE(bad);
    EXPECT_EQ(std::u16string(wide.data() + at, 3), u"\uFFFD\uFFFD\uFFFD") << at;
  }
}

}  // namespace
