// The vector forms hold to the plain loops for every alignment and length,
// text ending anywhere in a block. Built without sanitizers: the vector scans
// read whole aligned blocks past the terminator by design.
#include "vessa/core/prim_internal.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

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
    forms_ = GetParam() == 0   ? vessa::prim::sse2Forms()
             : GetParam() == 1 ? vessa::prim::avx2Forms()
                               : vessa::prim::avx512Forms();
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

TEST_P(PrimVectorForms, SearchStopsAtEveryHitAndNulPosition) {
  // One hit or one NUL (or a NUL before a hit) at every position of a text
  // that runs through the single blocks, the groups of four and the tail.
  std::vector<char> buf(600 + 64);
  for (int align : {0, 1, 15, 16, 31, 33, 63}) {
    char* t = buf.data() + align;
    for (uint32_t n : {1u, 31u, 32u, 100u, 129u, 300u, 511u}) {
      for (uint32_t at = 0; at < n + 40 && at + align < 600; ++at) {
        for (int kind = 0; kind < 3; ++kind) {
          std::memset(buf.data(), 'q', buf.size());
          if (kind == 0) t[at] = 'Z';
          if (kind == 1) t[at] = 0;
          if (kind == 2) {
            t[at] = 0;
            if (at + 1 < 599) t[at + 1] = 'z';
          }
          for (char c : {'z', 'Z', '\0', 'q'}) {
            ASSERT_EQ(kVector.strNChr(t, n, c), kScalar.strNChr(t, n, c)) << align << " " << n << " " << at;
            ASSERT_EQ(kVector.strNChrNoCase(t, n, c), kScalar.strNChrNoCase(t, n, c)) << align << " " << n;
          }
        }
      }
    }
  }
}

TEST_P(PrimVectorForms, CaseInsensitiveCompareFoldsAsciiLettersOnly) {
  // Every pair of byte values, placed in each lane of a long compare.
  std::vector<char> a(80, 'k'), b(80, 'K');
  for (int x = 0; x < 256; ++x) {
    for (int y = 0; y < 256; ++y) {
      const uint32_t at = (uint32_t)(x * 7 + y) % 70;
      a[at] = (char)x;
      b[at] = (char)y;
      for (uint32_t n : {at + 1, 70u, 80u}) {
        ASSERT_EQ(kVector.textCompareNoCase(a.data(), b.data(), n), kScalar.textCompareNoCase(a.data(), b.data(), n))
            << x << " " << y;
      }
      a[at] = 'k';
      b[at] = 'K';
    }
  }
  // UTF-16 units that differ only in the case bit outside 'A'-'Z' stay different.
  std::vector<char16_t> w(40, u'm'), v(40, u'M');
  for (char16_t x : {u'A', u'a', u'Z', u'z', u'@', u'`', u'[', u'{', u'\u0141', u'\u0161', u'\u8041',
                     u'\u8061', u'\uff41', u'\uff61', u'\u0000', u'\u0020'}) {
    for (uint32_t at : {0u, 7u, 8u, 15u, 16u, 39u}) {
      w[at] = x;
      v[at] = (char16_t)(x ^ 0x20);
      ASSERT_EQ(kVector.wTextCompareNoCase(w.data(), v.data(), 40), kScalar.wTextCompareNoCase(w.data(), v.data(), 40))
          << (int)x << " " << at;
      w[at] = u'm';
      v[at] = u'M';
    }
  }
}

TEST_P(PrimVectorForms, SearchWithALengthReadsNothingPastTheRangesPage) {
  // The range's last byte is the last of a page whose successor is unmapped,
  // with no NUL in the range: the groups of blocks must stay inside the page.
  const long page = sysconf(_SC_PAGESIZE);
  // Ranges up to two pages long also cross the page boundary inside them.
  char* m = static_cast<char*>(mmap(nullptr, page * 3, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(m, MAP_FAILED);
  ASSERT_EQ(mprotect(m + 2 * page, page, PROT_NONE), 0);
  std::memset(m, 'a', 2 * page);
  char* const pageEnd = m + 2 * page;
  for (uint32_t len = 0; len <= 2 * (uint32_t)page; len += (len < 400 || len > page - 300 ? 1 : 97)) {
    const char* t = pageEnd - len;
    ASSERT_EQ(kVector.strNChr(t, len, 'z'), nullptr) << len;
    ASSERT_EQ(kVector.strNChrNoCase(t, len, 'Z'), nullptr) << len;
    ASSERT_EQ(kVector.strNChr(t, len, 'a'), len ? t : nullptr) << len;
    if (len >= 2) {  // the last byte found through every group and block
      pageEnd[-1] = 'z';
      ASSERT_EQ(kVector.strNChr(t, len, 'z'), pageEnd - 1) << len;
      ASSERT_EQ(kVector.strNChrNoCase(t, len, 'Z'), pageEnd - 1) << len;
      // A NUL as the page's last byte ends a search whose length runs on
      // into the unmapped page.
      pageEnd[-1] = 0;
      ASSERT_EQ(kVector.strNChr(t, len + 5000, 'z'), nullptr) << len;
      ASSERT_EQ(kVector.strNChrNoCase(t, len + 5000, 'z'), nullptr) << len;
      ASSERT_EQ(kVector.strNChr(t, len + 5000, '\0'), pageEnd - 1) << len;
      pageEnd[-1] = 'a';
    }
  }
  munmap(m, page * 3);
}

TEST_P(PrimVectorForms, SearchFromEveryStartInAPageBetweenUnmappedPages) {
  // One readable page between two unmapped ones, its last byte a NUL: a
  // search from any byte of the page, with a length running far past it,
  // must read neither neighbour (the first block, the groups of blocks and
  // the single blocks at the page's end) and still find every answer.
  const long page = sysconf(_SC_PAGESIZE);
  char* m = static_cast<char*>(mmap(nullptr, page * 3, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(m, MAP_FAILED);
  ASSERT_EQ(mprotect(m, page, PROT_NONE), 0);
  ASSERT_EQ(mprotect(m + 2 * page, page, PROT_NONE), 0);
  char* const text = m + page;
  std::memset(text, 'q', page);
  text[page - 1] = 0;
  for (long start = 0; start < page; ++start) {
    const char* t = text + start;
    const uint32_t left = (uint32_t)(page - start);
    for (uint32_t n : {left - 1, left, left + 70, 100000u}) {
      for (char c : {'z', 'q', '\0'}) {
        ASSERT_EQ(kVector.strNChr(t, n, c), kScalar.strNChr(t, n, c)) << start << " " << n;
        ASSERT_EQ(kVector.strNChrNoCase(t, n, c), kScalar.strNChrNoCase(t, n, c)) << start << " " << n;
      }
    }
  }
  // A hit at every distance from a start near the page's head.
  for (long start : {0L, 1L, 63L, 64L, 100L}) {
    for (long at = start; at < page - 1; at += (at - start < 600 ? 1 : 61)) {
      text[at] = 'Z';
      ASSERT_EQ(kVector.strNChr(text + start, 100000u, 'Z'), text + at) << start << " " << at;
      ASSERT_EQ(kVector.strNChrNoCase(text + start, 100000u, 'z'), text + at) << start << " " << at;
      ASSERT_EQ(kVector.strNChr(text + start, (uint32_t)(at - start), 'Z'), nullptr) << start << " " << at;
      text[at] = 'q';
    }
  }
  munmap(m, page * 3);
}

INSTANTIATE_TEST_SUITE_P(Widths, PrimVectorForms, ::testing::Values(0, 1, 2), [](const auto& info) {
  return info.param == 0 ? "Sse2" : info.param == 1 ? "Avx2" : "Avx512";
});

// The entry points answer short compares and searches themselves, without the
// table: they must agree with the plain loops at every size, alignment and
// position of the first difference.
TEST(PrimEntryPoints, ShortComparesMatchThePlainLoops) {
  alignas(32) unsigned char a[128], b[128];
  for (int i = 0; i < 128; ++i) a[i] = b[i] = (unsigned char)(i * 37 + 5);
  for (uint32_t align = 0; align < 16; ++align) {
    for (uint32_t n = 0; n <= 40; ++n) {
      const char* pa = (const char*)a + align;
      const char* pb = (const char*)b + 64 + (align * 3) % 16;
      std::memcpy((char*)pb, pa, n);
      ASSERT_EQ(Prim_MemCompare(pa, pb, n), 0);
      ASSERT_EQ(Prim_TextCompare(pa, pb, n), 0);
      for (uint32_t at = 0; at < n; ++at) {
        for (unsigned char flip : {0x01, 0x80, 0xFF}) {
          char* q = (char*)pb + at;
          *q = (char)(*q ^ flip);
          ASSERT_EQ(Prim_MemCompare(pa, pb, n), kScalar.memCompare(pa, pb, n)) << align << " " << n << " " << at;
          ASSERT_EQ(Prim_TextCompare(pa, pb, n), kScalar.textCompare(pa, pb, n));
          ASSERT_EQ(Prim_TextCompare(pb, pa, n), kScalar.textCompare(pb, pa, n));
          if (at + 1 < n) {  // a second, later difference must not win
            q[1] = (char)(q[1] ^ 0x40);
            ASSERT_EQ(Prim_MemCompare(pa, pb, n), kScalar.memCompare(pa, pb, n));
            q[1] = (char)(q[1] ^ 0x40);
          }
          *q = (char)(*q ^ flip);
        }
      }
    }
  }
}

TEST(PrimEntryPoints, ShortSearchesMatchThePlainLoopsUpToAnUnmappedPage) {
  // The text's last byte is the last of a page whose successor is unmapped:
  // the short search must read nothing past it and still find every answer.
  const long page = sysconf(_SC_PAGESIZE);
  char* m = static_cast<char*>(mmap(nullptr, page * 2, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(m, MAP_FAILED);
  ASSERT_EQ(mprotect(m + page, page, PROT_NONE), 0);
  for (uint32_t len = 0; len <= 20; ++len) {
    for (uint32_t hit = 0; hit <= len; ++hit) {
      char* t = m + page - len;
      std::memset(t, 'a', len);
      if (hit < len) t[hit] = 'z';
      for (uint32_t n = 0; n <= len; ++n) {
        for (char c : {'z', 'a', '\0'}) {
          ASSERT_EQ(Prim_StrNChr(t, n, c), kScalar.strNChr(t, n, c)) << len << " " << hit << " " << n;
        }
      }
      // And a NUL inside ends the search, with or without a hit after it.
      if (len >= 2 && hit + 1 < len) {
        t[hit + 1] = 0;
        for (uint32_t n : {len / 2, len}) {
          ASSERT_EQ(Prim_StrNChr(t, n, 'z'), kScalar.strNChr(t, n, 'z'));
          ASSERT_EQ(Prim_StrNChr(t + hit + 1, len - hit - 1, 'z'), nullptr);
          ASSERT_EQ(Prim_StrNChr(t, n, '\0'), kScalar.strNChr(t, n, '\0'));
        }
      }
    }
  }
  // Every alignment in a readable block, the searched byte in every place.
  alignas(64) char blk[64];
  for (uint32_t align = 0; align < 32; ++align) {
    for (uint32_t n = 0; n <= 17; ++n) {
      for (uint32_t at = 0; at < 20; ++at) {
        std::memset(blk, 'b', sizeof blk);
        blk[align + at] = 'y';
        if (at == 19) blk[align + 5] = 0;
        ASSERT_EQ(Prim_StrNChr(blk + align, n, 'y'), kScalar.strNChr(blk + align, n, 'y')) << align << " " << n;
      }
    }
  }
  munmap(m, page * 2);
}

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
