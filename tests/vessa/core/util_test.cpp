// Sort, binary search, the random generator, random text and the process queries.
#include "vessa/core/util.h"
#include "vessa/core/util_internal.h"

#include "vessa/core/array.h"
#include "vessa/core/error.h"
#include "vessa/core/unistr.h"

#include "platform/heap.h"

#include "support/file_io.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// ---- sort -------------------------------------------------------------------------

// An element with a sort key and an identity, padded to a chosen size so that
// the word and byte paths of the swap both run.
#pragma pack(push, 1)
template <size_t N> struct Item {
  int32_t key;
  int32_t id;
  uint8_t pad[N - 8];
};
template <> struct Item<8> {
  int32_t key;
  int32_t id;
};
#pragma pack(pop)
static_assert(sizeof(Item<9>) == 9 && sizeof(Item<23>) == 23, "odd element sizes");

int g_compares = 0;
template <size_t N> int32_t byKey(const void* a, const void* b) {
  ++g_compares;
  int32_t x = static_cast<const Item<N>*>(a)->key, y = static_cast<const Item<N>*>(b)->key;
  return x < y ? -1 : x > y;
}

// The partition scheme written out plainly, pending ranges taken in the order
// (i, high) pushed first, then (low, j): the order equal elements end up in is
// the scheme's, and callers rely on it.
template <typename E> void referenceSort(std::vector<E>& v, CompareProc cmp) {
  if (v.size() < 2) return;
  std::vector<std::pair<int64_t, int64_t>> stack{{0, (int64_t)v.size() - 1}};
  while (!stack.empty()) {
    auto [low, high] = stack.back();
    stack.pop_back();
    E pivot = v[(size_t)((low + high) / 2)];
    int64_t i = low, j = high;
    while (i <= j) {
      while (cmp(&v[(size_t)i], &pivot) < 0) ++i;
      while (cmp(&v[(size_t)j], &pivot) > 0) --j;
      if (i <= j) {
        if (i < j) std::swap(v[(size_t)i], v[(size_t)j]);
        ++i;
        --j;
      }
    }
    if (i < high) stack.push_back({i, high});
    if (low < j) stack.push_back({low, j});
  }
}

template <size_t N> void checkSortSize() {
  std::mt19937 rng(N);
  for (int n : {2, 3, 5, 17, 100, 1000}) {
    for (int keys : {3, 1000000}) {  // many equal keys, then nearly all distinct
      std::vector<Item<N>> v((size_t)n);
      for (int k = 0; k < n; ++k) {
        std::memset(&v[(size_t)k], 0xA5, sizeof(Item<N>));
        v[(size_t)k].key = (int32_t)(rng() % (uint32_t)keys);
        v[(size_t)k].id = k;
      }
      std::vector<Item<N>> want = v;
      referenceSort(want, byKey<N>);
      Util_Sort(v.data(), (uint32_t)n, (uint32_t)sizeof(Item<N>), byKey<N>);
      for (int k = 0; k < n; ++k) {
        int32_t gotKey = v[(size_t)k].key, wantKey = want[(size_t)k].key;
        int32_t gotId = v[(size_t)k].id, wantId = want[(size_t)k].id;
        ASSERT_EQ(gotKey, wantKey) << "size " << N << " n " << n << " at " << k;
        ASSERT_EQ(gotId, wantId) << "size " << N << " n " << n << " at " << k;
        ASSERT_EQ(0, std::memcmp(&v[(size_t)k], &want[(size_t)k], sizeof(Item<N>)));
      }
    }
  }
}

TEST(UtilSort, EveryElementSizeGivesTheSchemesOrder) {
  checkSortSize<8>();
  checkSortSize<9>();
  checkSortSize<12>();
  checkSortSize<16>();
  checkSortSize<23>();
  checkSortSize<64>();
}

// The range form sorts elements 0..last only, in the scheme's order (palette
// building relies on it), and leaves the rest of the block alone. Four-byte
// elements carry the key in their high half and an identity in the low one.
int32_t byHighHalf(const void* a, const void* b) {
  uint32_t x = *static_cast<const uint32_t*>(a) >> 16, y = *static_cast<const uint32_t*>(b) >> 16;
  return x < y ? -1 : x > y;
}

TEST(UtilSort, QuickSortRangeSortsUpToLastInTheSchemesOrderAndLeavesTheRest) {
  std::mt19937 rng(11);
  for (int32_t last : {0, 1, 2, 40, 498, 499}) {
    SCOPED_TRACE(last);
    std::vector<uint32_t> words(500);
    std::vector<Item<12>> items(500);
    for (uint32_t k = 0; k < 500; ++k) {
      words[k] = (rng() % 7) << 16 | k;
      items[k] = {(int32_t)(rng() % 7), (int32_t)k, {}};
    }
    std::vector<uint32_t> wantWords(words.begin(), words.begin() + last + 1);
    referenceSort(wantWords, byHighHalf);
    wantWords.insert(wantWords.end(), words.begin() + last + 1, words.end());
    std::vector<Item<12>> wantItems(items.begin(), items.begin() + last + 1);
    referenceSort(wantItems, byKey<12>);
    wantItems.insert(wantItems.end(), items.begin() + last + 1, items.end());

    Util_QuickSortRange(words.data(), last, 4, byHighHalf);
    Util_QuickSortRange(items.data(), last, (uint32_t)sizeof(Item<12>), byKey<12>);
    EXPECT_EQ(words, wantWords);
    for (size_t k = 0; k < items.size(); ++k) {
      ASSERT_EQ(items[k].key, wantItems[k].key) << k;
      ASSERT_EQ(items[k].id, wantItems[k].id) << k;
    }
  }
}

TEST(UtilSort, SizesOfOneTwoAndFourBytes) {
  std::mt19937 rng(7);
  std::vector<uint8_t> b(300);
  for (auto& x : b) x = (uint8_t)rng();
  auto want = b;
  std::sort(want.begin(), want.end());
  Util_Sort(b.data(), (uint32_t)b.size(), 1, [](const void* x, const void* y) -> int32_t {
    return *static_cast<const uint8_t*>(x) - *static_cast<const uint8_t*>(y);
  });
  EXPECT_EQ(b, want);

  std::vector<int16_t> h(300);
  for (auto& x : h) x = (int16_t)rng();
  auto wantH = h;
  std::sort(wantH.begin(), wantH.end());
  Util_Sort(h.data(), (uint32_t)h.size(), 2, [](const void* x, const void* y) -> int32_t {
    return *static_cast<const int16_t*>(x) - *static_cast<const int16_t*>(y);
  });
  EXPECT_EQ(h, wantH);

  std::vector<uint32_t> w(5000);
  for (auto& x : w) x = rng();
  auto wantW = w;
  std::sort(wantW.begin(), wantW.end());
  Util_Sort(w.data(), (uint32_t)w.size(), 4, [](const void* x, const void* y) -> int32_t {
    uint32_t a = *static_cast<const uint32_t*>(x), c = *static_cast<const uint32_t*>(y);
    return a < c ? -1 : a > c;
  });
  EXPECT_EQ(w, wantW);
}

TEST(UtilSort, CountsBelowTwoCompareNothing) {
  Item<8> one{5, 1};
  g_compares = 0;
  Util_Sort(&one, 1, sizeof one, byKey<8>);
  Util_Sort(&one, 0, sizeof one, byKey<8>);
  Util_Sort(nullptr, 0, sizeof one, byKey<8>);
  EXPECT_EQ(g_compares, 0);
  EXPECT_EQ(one.key, 5);
}

TEST(UtilSort, QuickSortRangeStopsAtTheLastIndex) {
  std::vector<int32_t> v{5, 4, 3, 2, 1, 0};
  Util_QuickSortRange(v.data(), 3, 4, [](const void* a, const void* b) -> int32_t {
    return *static_cast<const int32_t*>(a) - *static_cast<const int32_t*>(b);
  });
  EXPECT_EQ(v, (std::vector<int32_t>{2, 3, 4, 5, 1, 0}));
  Util_QuickSortRange(v.data(), 0, 4, nullptr);  // one element: nothing to do
  Util_QuickSortRange(v.data(), -1, 4, nullptr);
}

// Comparisons that are not an order must not walk the scans off the block,
// and every element must stay in the array exactly once.
TEST(UtilSort, InconsistentComparisonsStayInsideTheBlock) {
  static std::mt19937 rng(3);
  CompareProc liars[] = {
      [](const void*, const void*) -> int32_t { return -1; },
      [](const void*, const void*) -> int32_t { return 1; },
      [](const void*, const void*) -> int32_t { return (int32_t)(rng() % 3) - 1; },
      // The classic overflowing a - b.
      [](const void* a, const void* b) -> int32_t {
        return (int32_t)((uint32_t)*static_cast<const int32_t*>(a) - (uint32_t)*static_cast<const int32_t*>(b));
      },
  };
  for (CompareProc cmp : liars) {
    for (int n : {2, 3, 10, 257}) {
      std::vector<int32_t> v((size_t)n);
      for (int k = 0; k < n; ++k) v[(size_t)k] = k % 2 ? INT32_MIN + k : INT32_MAX - k;
      auto before = v;
      Util_Sort(v.data(), (uint32_t)n, 4, cmp);
      std::sort(v.begin(), v.end());
      std::sort(before.begin(), before.end());
      EXPECT_EQ(v, before);
    }
  }
}

TEST(UtilSort, NoMemoryLeavesTheElementsAsTheyWere) {
  std::vector<int32_t> v{3, 1, 2};
  Platform_HeapFailNext(1000);
  Util_Sort(v.data(), 3, 4, [](const void* a, const void* b) -> int32_t {
    return *static_cast<const int32_t*>(a) - *static_cast<const int32_t*>(b);
  });
  Platform_HeapFailNext(0);
  EXPECT_EQ(v, (std::vector<int32_t>{3, 1, 2}));
}

// ---- binary search --------------------------------------------------------------------

int32_t cmpInt(const void* a, const void* b) {
  int32_t x = *static_cast<const int32_t*>(a), y = *static_cast<const int32_t*>(b);
  return x < y ? -1 : x > y;
}

TEST(UtilBinarySearch, FindsEveryElementAndNothingElse) {
  const int32_t v[] = {2, 4, 6, 8, 10, 12, 14};
  for (uint32_t n = 0; n <= 7; ++n) {
    for (int32_t key = 0; key <= 16; ++key) {
      void* got = Util_BinarySearch(&key, v, n, 4, cmpInt);
      bool present = key % 2 == 0 && key >= 2 && key <= (int32_t)n * 2;
      if (present) {
        ASSERT_NE(got, nullptr) << "n " << n << " key " << key;
        EXPECT_EQ(*static_cast<int32_t*>(got), key);
      } else {
        EXPECT_EQ(got, nullptr) << "n " << n << " key " << key;
      }
    }
  }
}

TEST(UtilBinarySearch, AnyOfSeveralEqualElements) {
  const int32_t v[] = {1, 5, 5, 5, 5, 9};
  int32_t key = 5;
  auto* got = static_cast<const int32_t*>(Util_BinarySearch(&key, v, 6, 4, cmpInt));
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(*got, 5);
  EXPECT_GE(got, v + 1);
  EXPECT_LE(got, v + 4);
}

// ---- random numbers --------------------------------------------------------------------

// WELL1024a as its authors publish it, over a plain array, to check the
// library's generator against.
struct Well {
  uint32_t s[32];
  unsigned i = 0;
  uint32_t next() {
    auto V = [&](unsigned k) -> uint32_t& { return s[(i + k) & 31]; };
    uint32_t z0 = V(31);
    uint32_t z1 = V(0) ^ (V(3) ^ (V(3) >> 8));
    uint32_t z2 = (V(24) ^ (V(24) << 19)) ^ (V(10) ^ (V(10) << 14));
    V(0) = z1 ^ z2;
    V(31) = (z0 ^ (z0 << 11)) ^ (z1 ^ (z1 << 7)) ^ (z2 ^ (z2 << 13));
    i = (i + 31) & 31;
    return s[i];
  }
};

TEST(UtilRandom, MatchesThePublishedGenerator) {
  for (uint32_t seed : {5u, 1u, 0xDEADBEEFu}) {
    RandomState st;
    Util_RandomSeed(&st, seed);
    EXPECT_EQ(st.index, 0u);
    Well w;
    std::fill(std::begin(w.s), std::end(w.s), seed);
    for (int k = 0; k < 2000; ++k) ASSERT_EQ(Util_Random(&st), w.next()) << "seed " << seed << " draw " << k;
  }
}

TEST(UtilRandom, SameSeedSameSequence) {
  RandomState a, b;
  Util_RandomSeed(&a, 5);
  Util_RandomSeed(&b, 5);
  uint32_t first = Util_Random(&a);
  EXPECT_EQ(first, Util_Random(&b));
  for (int k = 0; k < 100; ++k) EXPECT_EQ(Util_Random(&a), Util_Random(&b));
  RandomState c;
  Util_RandomSeed(&c, 5);
  EXPECT_EQ(Util_Random(&c), first);
}

TEST(UtilRandom, ClockSeedFillsEveryWordByTheCongruentialStep) {
  RandomState st;
  std::memset(&st, 0, sizeof st);
  Util_RandomSeed(&st, 0);
  EXPECT_EQ(st.index, 0u);
  // Each word is one step of x * 1103515245 + 12345 past the one before.
  for (int k = 1; k < 32; ++k) EXPECT_EQ(st.state[k], st.state[k - 1] * 1103515245u + 12345u);
}

TEST(UtilRandom, DoublesStayBelowOne) {
  RandomState st;
  Util_RandomSeed(&st, 77);
  double lo = 1, hi = 0;
  for (int k = 0; k < 200000; ++k) {
    double d = Util_RandomDouble(&st);
    ASSERT_GE(d, 0.0);
    ASSERT_LT(d, 1.0);
    lo = std::min(lo, d);
    hi = std::max(hi, d);
  }
  EXPECT_LT(lo, 0.001);
  EXPECT_GT(hi, 0.999);
}

TEST(UtilRandom, DefaultStateSeedsItselfAndServesSeveralThreads) {
  std::vector<std::thread> threads;
  std::vector<std::vector<uint32_t>> got(4);
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&got, t] {
      for (int k = 0; k < 5000; ++k) got[(size_t)t].push_back(Util_Random(nullptr));
    });
  for (auto& th : threads) th.join();
  std::set<uint32_t> distinct;
  for (auto& g : got) distinct.insert(g.begin(), g.end());
  EXPECT_GT(distinct.size(), 19000u);  // a generator stuck at zero would give one value
  double d = Util_RandomDouble(nullptr);
  EXPECT_GE(d, 0.0);
  EXPECT_LT(d, 1.0);
}

TEST(UtilRandom, SeedingTheDefaultStateRepeatsItsSequence) {
  Util_RandomSeed(nullptr, 42);
  uint32_t a = Util_Random(nullptr), b = Util_Random(nullptr);
  Util_RandomSeed(nullptr, 42);
  EXPECT_EQ(Util_Random(nullptr), a);
  EXPECT_EQ(Util_Random(nullptr), b);
}

// ---- random text --------------------------------------------------------------------

bool alnum(int c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

TEST(UtilRandomText, LengthsAndAlphabet) {
  char b[64];
  std::memset(b, 'x', sizeof b);
  Util_RandomText(b, 0);
  EXPECT_EQ(b[0], 0);
  EXPECT_EQ(b[1], 'x');
  std::memset(b, 'x', sizeof b);
  Util_RandomText(b, -5);  // nothing asked for: the NUL only
  EXPECT_EQ(b[0], 0);
  EXPECT_EQ(b[1], 'x');
  std::memset(b, 'x', sizeof b);
  Util_RandomText(b, 10);
  for (int k = 0; k < 10; ++k) EXPECT_TRUE(alnum(b[k])) << k;
  EXPECT_EQ(b[10], 0);
  EXPECT_EQ(b[11], 'x');
  Util_RandomText(nullptr, 10);

  char16_t w[64];
  std::fill(std::begin(w), std::end(w), u'x');
  Util_RandomTextWide(w, 31);
  for (int k = 0; k < 31; ++k) EXPECT_TRUE(w[k] < 128 && alnum(w[k])) << k;
  EXPECT_EQ(w[31], 0);
  EXPECT_EQ(w[32], u'x');
  Util_RandomTextWide(w, 0);
  EXPECT_EQ(w[0], 0);
}

TEST(UtilRandomText, UsesTheWholeAlphabet) {
  std::set<char> seen;
  char b[1001];
  for (int r = 0; r < 5; ++r) {
    Util_RandomText(b, 1000);
    seen.insert(b, b + 1000);
  }
  EXPECT_EQ(seen.size(), 62u);
}

// ---- process queries ---------------------------------------------------------------------

void* newSlot() { return new (std::nothrow) UNISTR_*(nullptr); }
void freeSlot(void* e) {
  auto* slot = static_cast<UNISTR_**>(e);
  UniStr_Release(slot);
  delete slot;
}
std::u16string str(UNISTR_* const* h) {
  const char16_t* t = UniStr_CStr(h);
  return std::u16string(t, (size_t)UniStr_Length(h));
}
std::u16string widen(const std::string& s) {
  std::u16string out;
  for (unsigned char c : s) out += (char16_t)c;  // ASCII arguments only
  return out;
}

TEST(UtilProcess, CommandLineArgsReplaceTheOldEntries) {
  ARRAY_ a;
  Array_Init(&a, newSlot, freeSlot);
  Array_SetCount(&a, 7);
  UniStr_AssignWide(static_cast<UNISTR_**>(a.items[0]), u"old", -1);
  a.sorted = 1;
  Util_CommandLineArgs(&a);

  std::string all = support::readFile("/proc/self/cmdline");
  std::vector<std::u16string> want;
  for (size_t p = 0; p < all.size();) {
    size_t e = all.find('\0', p);
    if (e == std::string::npos) e = all.size();
    want.push_back(widen(all.substr(p, e - p)));
    p = e + 1;
  }
  ASSERT_EQ(a.count, (int32_t)want.size());
  EXPECT_EQ(a.sorted, 0);
  for (int32_t i = 1; i < a.count; ++i) EXPECT_EQ(str(static_cast<UNISTR_**>(a.items[i])), want[(size_t)i]);
  EXPECT_NE(str(static_cast<UNISTR_**>(a.items[0])).find(u"util_test"), std::u16string::npos);
  Array_Destroy(&a);
}

TEST(UtilProcess, ModulePathIsTheProgramsFullPath) {
  const char* old = getenv("VESSA_EXE_PATH");
  std::string saved = old ? old : "";

  setenv("VESSA_EXE_PATH", "C:\\Programs\\x\\..\\Stikora\\stikora.exe", 1);
  UNISTR_* h = nullptr;
  UniStr_AssignWide(&h, u"previous text", -1);
  Util_ModulePath(&h);
  EXPECT_EQ(str(&h), u"C:\\Programs\\Stikora\\stikora.exe");

  // Longer than the classic 260 units: never cut.
  std::string deep = "C:\\";
  for (int k = 0; k < 40; ++k) deep += "folder" + std::to_string(k) + "\\";
  deep += "p.exe";
  setenv("VESSA_EXE_PATH", deep.c_str(), 1);
  Util_ModulePath(&h);
  EXPECT_EQ(str(&h), widen(deep));

  if (old) setenv("VESSA_EXE_PATH", saved.c_str(), 1);
  else unsetenv("VESSA_EXE_PATH");
  Util_ModulePath(&h);
  std::u16string real = str(&h);
  EXPECT_NE(real.find(u"util_test"), std::u16string::npos);
  EXPECT_EQ(real.find(u'/'), std::u16string::npos);
  UniStr_Release(&h);
}

}  // namespace
