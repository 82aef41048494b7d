// Colour table by popularity: count the colours of a region, order them by
// count, and while there are too many, merge each colour into a more frequent
// one close to it with a tolerance that widens pass by pass.
#include "vessa/imaging/palette.h"
#include "vessa/imaging/palette_internal.h"

#include "colour_internal.h"

#include "vessa/core/mem.h"
#include "vessa/core/util.h"
#include "vessa/core/util_internal.h"

#include <cmath>
#include <cstring>

namespace {

using namespace vessa;
using namespace vessa::imaging;

constexpr uint32_t kKeys = 1u << 18;
constexpr uint32_t kCountCap = 0x80807F;  // keeps c1*v1 + c2*v2 of a merge below 2^32

// Heap blocks of one call, freed at scope end.
struct Block {
  void* p = nullptr;
  ~Block() { Mem_Free(p); }
  template <class T>
  T* zeroed(uint64_t n) {
    p = n * sizeof(T) <= UINT32_MAX ? Mem_AllocZero((uint32_t)(n * sizeof(T))) : nullptr;
    return static_cast<T*>(p);
  }
  template <class T>
  T* raw(uint64_t n) {
    p = n * sizeof(T) <= UINT32_MAX ? Mem_Alloc((uint32_t)(n * sizeof(T))) : nullptr;
    return static_cast<T*>(p);
  }
};

// The 18-bit key of a colour 0x..RRGGBB: the six high bits of each channel.
inline uint32_t keyOf(uint32_t c) {
  return ((c >> 6) & 0x3F000) | ((c >> 4) & 0xFC0) | ((c >> 2) & 0x3F);
}

// Counts the region's pixels into one counter per key (colour formats) or per
// index (palette formats).
template <int B>
void countRegion(const BITMAP_* src, const Span& r, uint32_t* counters) {
  for (int64_t y = r.y; y < r.y + r.h; ++y) {
    const uint8_t* p = row(src, y);
    for (int64_t x = r.x; x < r.x + r.w; ++x) {
      uint32_t v = Px<B>::get(p, x);
      uint32_t& c = counters[Px<B>::kIndexed ? v : keyOf(v)];
      if (c != UINT32_MAX) ++c;
    }
  }
}

inline uint32_t distance2(const ColorCount& a, const ColorCount& b) {
  int32_t dr = (int32_t)a.red - b.red, dg = (int32_t)a.green - b.green, db = (int32_t)a.blue - b.blue;
  return (uint32_t)(dr * dr + dg * dg + db * db);
}

void sortByCount(ColorCount* list, int64_t n) {
  Util_QuickSortRange(list, (int32_t)(n - 1), sizeof(ColorCount), Bitmap_CompareColorCount);
}

// The merge passes. In pass k every live entry i, from the least frequent up,
// absorbs the nearest-indexed more frequent live entry j < i whose squared
// distance is at most s (i + 1) / m, s = (2 + k) tolerance. Searching every j
// below every i would cost m^2 per pass; instead the entries of the pass are
// put into a grid of cubes whose side is at least the largest search radius,
// so each search looks at the 27 cubes around the entry at most. Each cube
// lists its entries by falling index, which makes the first hit in a cube the
// wanted one there; entries at or above i and dead ones are dropped from the
// front of a list as the pass goes down, since they can no longer be found.
class Merger {
 public:
  bool init(int64_t n) { return (heads_ = headBlock_.raw<int32_t>(kKeys)) && (next_ = nextBlock_.raw<int32_t>(n)); }

  // Returns the number of live entries left.
  int64_t run(ColorCount* list, int64_t n, int64_t want, int64_t tolerance) {
    for (int64_t k = 0; n > want; ++k) {
      const int64_t s = (2 + k) * tolerance, m = n;
      build(list, m, s);
      for (int64_t i = m - 1; i >= 0; --i) {
        if (list[i].count == 0) continue;
        int64_t j = find(list, i, s * (i + 1) / m);
        if (j < 0) continue;
        absorb(list[i], list[j]);
        if (--n <= want) break;
      }
      if (n != m && m > 1) sortByCount(list, m);
    }
    return n;
  }

 private:
  void build(const ColorCount* list, int64_t m, int64_t s) {
    shift_ = 2;
    while (shift_ < 8 && ((int64_t)1 << (2 * shift_)) < s) ++shift_;
    side_ = 256 >> shift_;
    std::memset(heads_, 0xFF, sizeof(int32_t) * (size_t)side_ * side_ * side_);
    for (int64_t i = 0; i < m; ++i) {
      int32_t& head = heads_[cell(list[i].red >> shift_, list[i].green >> shift_, list[i].blue >> shift_)];
      next_[i] = head;
      head = (int32_t)i;
    }
  }

  int32_t cell(int32_t r, int32_t g, int32_t b) const { return (r * side_ + g) * side_ + b; }

  int64_t find(const ColorCount* list, int64_t i, int64_t limit) {
    const ColorCount& e = list[i];
    int32_t radius = (int32_t)std::sqrt((double)limit);
    while ((int64_t)(radius + 1) * (radius + 1) <= limit) ++radius;
    if (radius > 255) radius = 255;
    auto lo = [&](int32_t v) { return (v - radius < 0 ? 0 : v - radius) >> shift_; };
    auto hi = [&](int32_t v) { return (v + radius > 255 ? 255 : v + radius) >> shift_; };
    int64_t best = -1;
    for (int32_t r = lo(e.red); r <= hi(e.red); ++r)
      for (int32_t g = lo(e.green); g <= hi(e.green); ++g)
        for (int32_t b = lo(e.blue); b <= hi(e.blue); ++b) {
          int32_t& head = heads_[cell(r, g, b)];
          while (head >= 0 && (head >= i || list[head].count == 0)) head = next_[head];
          for (int32_t q = head; q > best; q = next_[q]) {
            if (list[q].count != 0 && distance2(e, list[q]) <= (uint64_t)limit) {
              best = q;
              break;
            }
          }
        }
    return best;
  }

  static void absorb(ColorCount& into, ColorCount& from) {
    uint64_t ci = into.count, cj = from.count, sum = ci + cj;
    into.red = (uint8_t)((cj * from.red + ci * into.red) / sum);
    into.green = (uint8_t)((cj * from.green + ci * into.green) / sum);
    into.blue = (uint8_t)((cj * from.blue + ci * into.blue) / sum);
    into.count = (uint32_t)(sum < kCountCap ? sum : kCountCap);
    from.count = 0;
  }

  Block headBlock_, nextBlock_;
  int32_t* heads_ = nullptr;
  int32_t* next_ = nullptr;
  int32_t shift_ = 2, side_ = 64;
};

}  // namespace

extern "C" {

int32_t Bitmap_CompareColorCount(const void* a, const void* b) {
  uint32_t ca = static_cast<const ColorCount*>(a)->count, cb = static_cast<const ColorCount*>(b)->count;
  return cb > ca ? 1 : cb < ca ? -1 : 0;
}

int32_t Bitmap_MakePalette(const BITMAP_* source, RGBQUAD_* out, int32_t count, int32_t x, int32_t y,
                           int32_t width, int32_t height, int32_t tolerance) {
  // No table can be made for no entries, and only a section's pixels can be read.
  if (!source || !out || count < 1 || source->kind != BitmapKindDib || !source->bitmap || !source->bits)
    return 0;
  const int32_t bpp = source->bitsPerPixel;
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return 0;
  Span r;
  r.x = x < 0 ? 0 : x;
  r.y = y < 0 ? 0 : y;
  r.w = width < 1 ? source->width : width;
  r.h = height < 1 ? source->height : height;
  if (r.x + r.w > source->width) r.w = source->width - r.x;
  if (r.y + r.h > source->height) r.h = source->height - r.y;
  if (r.empty()) return 0;
  if (tolerance < 1) tolerance = 128;
  if (tolerance > 255) tolerance = 255;

  Block listBlock;
  ColorCount* list = nullptr;
  int64_t n = 0;
  if (bpp == 1) {
    RGBQUAD_ table[2];
    Bitmap_GetColorTable(source, table, 0, 2);
    if (!(list = listBlock.zeroed<ColorCount>(2))) return 0;
    for (int i = 0; i < 2; ++i) list[i] = {table[i].blue, table[i].green, table[i].red, 0, 1};
    n = 2;
  } else {
    const bool indexed = bpp <= 8;
    const uint32_t keys = indexed ? 1u << bpp : kKeys;
    Block counterBlock;
    auto* counters = counterBlock.zeroed<uint32_t>(keys);
    if (!counters) return 0;
    withDepth(bpp, [&]<int B>() { countRegion<B>(source, r, counters); });
    RGBQUAD_ table[256];
    if (indexed) Bitmap_GetColorTable(source, table, 0, (int32_t)keys);
    for (uint32_t k = 0; k < keys; ++k) n += counters[k] != 0;
    if (!(list = listBlock.zeroed<ColorCount>(n))) return 0;
    int64_t at = 0;
    for (uint32_t k = 0; k < keys; ++k) {
      if (!counters[k]) continue;
      ColorCount& e = list[at++];
      if (indexed) {
        e.blue = table[k].blue;
        e.green = table[k].green;
        e.red = table[k].red;
      } else {
        e.red = (uint8_t)((k >> 12) << 2);
        e.green = (uint8_t)(((k >> 6) & 0x3F) << 2);
        e.blue = (uint8_t)((k & 0x3F) << 2);
      }
      e.count = counters[k];
    }
  }
  if (n >= 2) sortByCount(list, n);
  for (int64_t i = 0; i < n; ++i)
    if (list[i].count > kCountCap) list[i].count = kCountCap;

  if (n > count) {
    Merger merger;
    if (!merger.init(n)) return 0;
    n = merger.run(list, n, count, tolerance);
  }
  int64_t written = n < count ? n : count;
  for (int64_t i = 0; i < written; ++i) out[i] = {list[i].blue, list[i].green, list[i].red, 0};
  return (int32_t)written;
}

int64_t Bitmap_MergeColorCounts(ColorCount* list, int64_t n, int64_t count, int32_t tolerance) {
  if (n >= 2) sortByCount(list, n);
  for (int64_t i = 0; i < n; ++i)
    if (list[i].count > kCountCap) list[i].count = kCountCap;
  if (n > count) {
    Merger merger;
    if (!merger.init(n)) return -1;
    n = merger.run(list, n, count, tolerance);
  }
  return n < count ? n : count;
}

}  // extern "C"
