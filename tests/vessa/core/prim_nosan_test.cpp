// The vector forms hold to the plain loops for every alignment and length,
// text ending anywhere in a block. Built without sanitizers: the vector scans
// read whole aligned blocks past the terminator by design.
#include "vessa/core/prim.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

using vessa::prim::Forms;
using vessa::prim::kScalar;

namespace {

// Each vector width the processor offers, held against the plain loops.
class PrimVectorForms : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    forms_ = GetParam() == 0 ? vessa::prim::sse2Forms() : vessa::prim::avx2Forms();
    if (!forms_) GTEST_SKIP() << "this processor lacks the width";
  }
  const Forms* forms_ = nullptr;
};
#define kVector (*forms_)

template <typename T> struct Buffers {
  alignas(16) T data[256];
  alignas(16) T other[256];
};

template <typename T> void fill(T* p, int n, unsigned seed) {
  static const char pool[] = "aAbBzZ_@[`{ \x7f";
  for (int i = 0; i < n; ++i) {
    seed = seed * 1103515245 + 12345;
    p[i] = (T)(unsigned char)pool[(seed >> 16) % (sizeof(pool) - 1)];
    if (sizeof(T) == 2 && ((seed >> 8) & 7) == 0) p[i] = (T)(0x100 + p[i]);  // units above 0xFF
  }
}

TEST_P(PrimVectorForms, EightBitScansAndCompares) {
  Buffers<char> b;
  for (int align = 0; align < 16; ++align) {
    for (int len = 0; len <= 64; ++len) {
      std::memset(b.data, 'q', sizeof b.data);
      char* t = b.data + align;
      fill(t, len, align * 131 + len);
      t[len] = 0;
      std::memcpy(b.other, b.data, sizeof b.data);
      char* o = b.other + align;
      if (len) o[len / 2] ^= 0x20;  // case flip (or not a letter at all)
      ASSERT_EQ(kVector.strLen(t), kScalar.strLen(t));
      for (uint32_t n : {0u, 1u, (uint32_t)len, (uint32_t)len + 1, (uint32_t)len / 2, 200u - 20}) {
        ASSERT_EQ(kVector.strNLen(t, n), kScalar.strNLen(t, n)) << align << " " << len << " " << n;
        for (char c : {'a', 'Z', '_', '\0', 'x'}) {
          ASSERT_EQ(kVector.strNChr(t, n, c), kScalar.strNChr(t, n, c));
          ASSERT_EQ(kVector.strNChrNoCase(t, n, c), kScalar.strNChrNoCase(t, n, c));
          uint32_t m = n <= (uint32_t)len ? n : (uint32_t)len;
          ASSERT_EQ(kVector.memRChr(t, m, c), kScalar.memRChr(t, m, c));
          ASSERT_EQ(kVector.memRChrNoCase(t, m, c), kScalar.memRChrNoCase(t, m, c));
        }
        uint32_t m = n <= (uint32_t)len ? n : (uint32_t)len;
        ASSERT_EQ(kVector.textCompare(t, o, m), kScalar.textCompare(t, o, m));
        ASSERT_EQ(kVector.textCompareNoCase(t, o, m), kScalar.textCompareNoCase(t, o, m));
        ASSERT_EQ(kVector.memCompare(t, o, m), kScalar.memCompare(t, o, m));
      }
      for (char c : {'a', 'Z', '_', '\0', 'x'}) {
        ASSERT_EQ(kVector.strChr(t, c), kScalar.strChr(t, c));
        ASSERT_EQ(kVector.strChrNoCase(t, c), kScalar.strChrNoCase(t, c));
      }
    }
  }
}

TEST_P(PrimVectorForms, SixteenBitScansAndComparesIncludingOddAddresses) {
  alignas(16) unsigned char raw[1024];
  alignas(16) unsigned char raw2[1024];
  for (int byteAlign = 0; byteAlign < 32; ++byteAlign) {  // odd addresses take the plain path
    for (int len = 0; len <= 64; ++len) {
      std::memset(raw, 0x71, sizeof raw);
      std::vector<char16_t> tmp(len + 1);
      fill(tmp.data(), len, byteAlign * 17 + len);
      tmp[len] = 0;
      std::memcpy(raw + byteAlign, tmp.data(), (len + 1) * 2);
      std::memcpy(raw2, raw, sizeof raw);
      auto* t = reinterpret_cast<const char16_t*>(raw + byteAlign);
      auto* o = reinterpret_cast<char16_t*>(raw2 + byteAlign);
      if (len) {
        char16_t u;
        std::memcpy(&u, &o[len / 2], 2);
        u ^= 0x20;
        std::memcpy(&o[len / 2], &u, 2);
      }
      ASSERT_EQ(kVector.wcsLen(t), kScalar.wcsLen(t));
      for (uint32_t n : {0u, 1u, (uint32_t)len, (uint32_t)len + 1, (uint32_t)len / 2, 300u}) {
        ASSERT_EQ(kVector.wcsNLen(t, n), kScalar.wcsNLen(t, n));
        uint32_t m = n <= (uint32_t)len ? n : (uint32_t)len;
        for (char16_t c : {u'a', u'Z', u'\u015a', u'\0', u'x'}) {
          ASSERT_EQ(kVector.wcsNChr(t, n, c), kScalar.wcsNChr(t, n, c));
          ASSERT_EQ(kVector.wcsNChrNoCase(t, n, c), kScalar.wcsNChrNoCase(t, n, c));
          ASSERT_EQ(kVector.wMemRChr(t, m, c), kScalar.wMemRChr(t, m, c));
          ASSERT_EQ(kVector.wMemRChrNoCase(t, m, c), kScalar.wMemRChrNoCase(t, m, c));
        }
        ASSERT_EQ(kVector.wTextCompare(t, o, m), kScalar.wTextCompare(t, o, m));
        ASSERT_EQ(kVector.wTextCompareNoCase(t, o, m), kScalar.wTextCompareNoCase(t, o, m));
      }
      for (char16_t c : {u'a', u'Z', u'\u015a', u'\0', u'x'}) {
        ASSERT_EQ(kVector.wcsChr(t, c), kScalar.wcsChr(t, c));
        ASSERT_EQ(kVector.wcsChrNoCase(t, c), kScalar.wcsChrNoCase(t, c));
      }
    }
  }
}

TEST_P(PrimVectorForms, LongTextThroughTheBlockGroups) {
  std::vector<char> buf(4096 + 64);
  std::vector<char16_t> wbuf(2048 + 64);
  for (int align = 0; align < 64; align += 7) {
    for (int len : {100, 127, 128, 129, 255, 256, 300, 511, 1000, 2000}) {
      char* t = buf.data() + align;
      std::memset(buf.data(), 'q', buf.size());
      t[len] = 0;
      ASSERT_EQ(kVector.strLen(t), (uint32_t)len);
      for (uint32_t n : {(uint32_t)len / 3, (uint32_t)len - 1, (uint32_t)len, (uint32_t)len + 100}) {
        ASSERT_EQ(kVector.strNLen(t, n), kScalar.strNLen(t, n));
        for (int hitAt : {-1, 5, len / 2, len - 1}) {
          if (hitAt >= 0) t[hitAt] = 'Z';
          ASSERT_EQ(kVector.strNChr(t, n, 'z'), kScalar.strNChr(t, n, 'z'));
          ASSERT_EQ(kVector.strNChrNoCase(t, n, 'z'), kScalar.strNChrNoCase(t, n, 'z'));
          ASSERT_EQ(kVector.strChrNoCase(t, 'z'), kScalar.strChrNoCase(t, 'z'));
          ASSERT_EQ(kVector.textCompare(t, buf.data() + 64, n < (uint32_t)len ? n : len),
                    kScalar.textCompare(t, buf.data() + 64, n < (uint32_t)len ? n : len));
          if (hitAt >= 0) t[hitAt] = 'q';
        }
      }
      if (align % 2 == 0 && len < 2000) {
        char16_t* w = wbuf.data() + align / 2;
        for (auto& u : wbuf) u = u'q';
        w[len] = 0;
        ASSERT_EQ(kVector.wcsLen(w), (uint32_t)len);
        w[len / 2] = u'Z';
        ASSERT_EQ(kVector.wcsNChrNoCase(w, len + 5, u'z'), kScalar.wcsNChrNoCase(w, len + 5, u'z'));
      }
    }
  }
}

TEST_P(PrimVectorForms, CopyAndFillEveryAlignment) {
  alignas(16) unsigned char src[256], a[256], b[256];
  for (int i = 0; i < 256; ++i) src[i] = (unsigned char)(i * 13 + 1);
  for (int da = 0; da < 16; ++da)
    for (int sa = 0; sa < 16; ++sa)
      for (uint32_t n = 0; n <= 150; n += (n < 70 ? 1 : 7)) {
        std::memset(a, 0, sizeof a);
        std::memset(b, 0, sizeof b);
        kVector.memCopy(a + da, src + sa, n);
        kScalar.memCopy(b + da, src + sa, n);
        ASSERT_EQ(std::memcmp(a, b, sizeof a), 0) << da << " " << sa << " " << n;
        kVector.memSet(a + sa, (uint8_t)n, n);
        kScalar.memSet(b + sa, (uint8_t)n, n);
        ASSERT_EQ(std::memcmp(a, b, sizeof a), 0);
      }
}

TEST_P(PrimVectorForms, ScanStopsWithinTheTerminatorsPage) {
  // Text that ends on the last byte of a page followed by an unmapped page.
  long page = sysconf(_SC_PAGESIZE);
  char* m = static_cast<char*>(aligned_alloc(page, page * 2));
  ASSERT_NE(m, nullptr);
  std::memset(m, 'a', page);
  m[page - 1] = 0;
  EXPECT_EQ(kVector.strLen(m + 3), (uint32_t)page - 4);
  EXPECT_EQ(kVector.strChr(m + 3, 'z'), nullptr);
  free(m);
}

INSTANTIATE_TEST_SUITE_P(Widths, PrimVectorForms, ::testing::Values(0, 1),
                         [](const auto& info) { return info.param == 0 ? "Sse2" : "Avx2"; });

TEST(PrimPlainLoops, SpecifiedResults) {
  EXPECT_EQ(kScalar.strNLen("abc", 0), 0u);
  EXPECT_EQ(kScalar.strNLen("abc", 10), 3u);
  const char* abc = "abc";
  EXPECT_EQ(kScalar.strChr(abc, 0), abc + 3);
  EXPECT_EQ(kScalar.strNChr("ab", 5, 'z'), nullptr);
  const char bytes[] = {0x61, 0x00, 0x61};
  EXPECT_EQ(kScalar.memRChr(bytes, 3, 'a'), bytes + 2);
  EXPECT_EQ(kScalar.textCompareNoCase("abc", "ABD", 3), -1);
  EXPECT_EQ(kScalar.textCompareNoCase("_", "a", 1), 30);
  const unsigned char x[] = {0x01}, y[] = {0xFF};
  EXPECT_EQ(kScalar.memCompare(x, y, 1), -254);
  EXPECT_EQ(vessa::prim::sse2Forms()->memCompare(x, y, 1), -254);
}

}  // namespace
