// Black and white by serpentine error diffusion or by ordered dithering.
#include "vessa/imaging/mono.h"

#include "colour_internal.h"

#include "vessa/core/mem.h"

#include <array>

namespace {

using namespace vessa;
using namespace vessa::imaging;

// Recursive Bayer index matrix of side N: B_2N = [4B, 4B + 2; 4B + 3, 4B + 1].
template <int N>
constexpr std::array<std::array<int, N>, N> bayer() {
  std::array<std::array<int, N>, N> m{};
  if constexpr (N == 1) {
    m[0][0] = 0;
  } else {
    constexpr int H = N / 2;
    auto half = bayer<H>();
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < H; ++x) {
        int v = 4 * half[y][x];
        m[y][x] = v;
        m[y][x + H] = v + 2;
        m[y + H][x] = v + 3;
        m[y + H][x + H] = v + 1;
      }
  }
  return m;
}

// Thresholds 1..255: 1 + 254 B / (N^2 - 1) rounded to the nearest whole
// number (no value falls halfway: 508 B is even, N^2 - 1 odd).
template <int N>
constexpr std::array<std::array<uint8_t, N>, N> thresholds() {
  auto b = bayer<N>();
  std::array<std::array<uint8_t, N>, N> m{};
  constexpr int d = N * N - 1;
  for (int y = 0; y < N; ++y)
    for (int x = 0; x < N; ++x) m[y][x] = (uint8_t)(1 + (2 * 254 * b[y][x] + d) / (2 * d));
  return m;
}

constexpr auto kM4 = thresholds<4>();
constexpr auto kM8 = thresholds<8>();
constexpr auto kM16 = thresholds<16>();
static_assert(kM4[0][1] == 136 && kM4[3][0] == 255 && kM8[7][7] == 86);
static_assert(kM16[0][1] == 128 && kM16[15][3] == 96);

// Error shares e x k / 16 truncated toward zero, for e = -127..127.
struct Shares {
  int16_t s7[255], s5[255], s3[255], s1[255];
  constexpr Shares() : s7(), s5(), s3(), s1() {
    for (int e = -127; e <= 127; ++e) {
      s7[e + 127] = (int16_t)(e * 7 / 16);
      s5[e + 127] = (int16_t)(e * 5 / 16);
      s3[e + 127] = (int16_t)(e * 3 / 16);
      s1[e + 127] = (int16_t)(e * 1 / 16);
    }
  }
};
constexpr Shares kShares;

// The four shares of a pixel of value v (error v, or v - 255 when it turns
// white), looked up by v itself: the diffusion's chain from one pixel to the
// next is then one load, one add and one clamp.
struct SharesByValue {
  int16_t s7[256], s5[256], s3[256], s1[256];
  constexpr SharesByValue() : s7(), s5(), s3(), s1() {
    for (int v = 0; v < 256; ++v) {
      int i = (v >= 128 ? v - 255 : v) + 127;
      s7[v] = kShares.s7[i];
      s5[v] = kShares.s5[i];
      s3[v] = kShares.s3[i];
      s1[v] = kShares.s1[i];
    }
  }
};
constexpr SharesByValue kByValue;

inline int clamp255(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

// One row of greys, through the gamma table when there is one.
template <int B>
void greyRow(const BITMAP_* src, int64_t y, const GreyReader<B>& grey, const uint8_t* gamma, uint8_t* out) {
  const uint8_t* p = row(src, y);
  const int64_t w = src->width;
  if constexpr (B == 24 || B == 32) {
    greyBytes(p, B, w, out);
    if (gamma)
      for (int64_t x = 0; x < w; ++x) out[x] = gamma[out[x]];
  } else if (gamma) {
    for (int64_t x = 0; x < w; ++x) out[x] = gamma[grey(p, x)];
  } else {
    for (int64_t x = 0; x < w; ++x) out[x] = (uint8_t)grey(p, x);
  }
}

// One row of the diffusion in direction Step (+1 left to right, -1 right to
// left). The rows have a spare byte at each end, so the shares that fall off
// the row land there and are dropped without a test per pixel. The row below
// is updated through two registers: each of its pixels receives S1 from the
// pixel before, S5 from the one above and S3 from the one after, each sum
// clamped in that order, and is stored once complete. Bits are gathered in a
// byte and stored as each byte is complete.
template <int Step, bool Last>
void diffuseRow(uint8_t* cur, uint8_t* below, int64_t w, uint8_t* out) {
  int64_t x = Step > 0 ? 0 : w - 1;
  int v = cur[x];
  int done = 0;                   // the pixel below the previous one, all its shares in but S3
  int pending = Last ? 0 : below[x];  // the pixel below this one, S1 in
  uint32_t acc = 0;
  for (int64_t k = 0; k < w; ++k, x += Step) {
    const bool white = v >= 128;
    if constexpr (!Last) {
      below[x - Step] = (uint8_t)clamp255(done + kByValue.s3[v]);
      done = clamp255(pending + kByValue.s5[v]);
      pending = clamp255(below[x + Step] + kByValue.s1[v]);
    }
    const int next = clamp255(cur[x + Step] + kByValue.s7[v]);
    if constexpr (Step > 0) {
      acc = (acc << 1) | (uint32_t)white;
      if ((x & 7) == 7) {
        out[x >> 3] = (uint8_t)acc;
        acc = 0;
      }
    } else {
      acc |= (uint32_t)white << (7 - (x & 7));
      if ((x & 7) == 0) {
        out[x >> 3] = (uint8_t)acc;
        acc = 0;
      }
    }
    v = next;
  }
  if constexpr (!Last) below[x - Step] = (uint8_t)done;
  if (Step > 0 && (w & 7)) out[w >> 3] = (uint8_t)(acc << (8 - (w & 7)));
}

// `cur` and `below` hold w + 2 bytes: the row sits from index 1.
template <int B>
void floydSteinberg(BITMAP_* dst, const BITMAP_* src, const uint8_t* indexGrey, const uint8_t* gamma,
                    uint8_t* cur, uint8_t* below) {
  const GreyReader<B> grey{indexGrey};
  const int64_t w = src->width, h = src->height;
  greyRow<B>(src, 0, grey, gamma, cur + 1);
  for (int64_t y = 0; y < h; ++y) {
    const bool last = y == h - 1;
    if (!last) greyRow<B>(src, y + 1, grey, gamma, below + 1);
    uint8_t* out = row(dst, y);
    if (y % 2 == 0) {
      if (last) diffuseRow<-1, true>(cur + 1, below + 1, w, out);
      else diffuseRow<-1, false>(cur + 1, below + 1, w, out);
    } else {
      if (last) diffuseRow<1, true>(cur + 1, below + 1, w, out);
      else diffuseRow<1, false>(cur + 1, below + 1, w, out);
    }
    std::swap(cur, below);
  }
}

template <int B, int N>
void ordered(BITMAP_* dst, const BITMAP_* src, const uint8_t* indexGrey, const uint8_t* gamma,
             const std::array<std::array<uint8_t, N>, N>& m) {
  const GreyReader<B> grey{indexGrey};
  const int64_t w = src->width;
  for (int64_t y = 0; y < src->height; ++y) {
    const uint8_t* s = row(src, y);
    uint8_t* d = row(dst, y);
    const auto& mr = m[y % N];
    uint32_t acc = 0;
    for (int64_t x = 0; x < w; ++x) {
      uint32_t g = grey(s, x);
      if (gamma) g = gamma[g];
      acc = (acc << 1) | (uint32_t)(g + mr[x % N] > 255);
      if ((x & 7) == 7) {
        d[x >> 3] = (uint8_t)acc;
        acc = 0;
      }
    }
    if (w & 7) d[w >> 3] = (uint8_t)(acc << (8 - (w & 7)));
  }
}

// Row buffers of the diffusion, from the library heap for one call.
struct Rows {
  uint8_t* cur = nullptr;
  uint8_t* below = nullptr;
  ~Rows() {
    Mem_Free(cur);
    Mem_Free(below);
  }
  bool alloc(int32_t w) {
    cur = static_cast<uint8_t*>(Mem_AllocZero((uint32_t)w + 2));
    below = static_cast<uint8_t*>(Mem_AllocZero((uint32_t)w + 2));
    if (cur && below) return true;
    err::lib(kMsgNoMemory);
    return false;
  }
};

void toMonochrome(BITMAP_* source, BITMAP_* destination, DitherMethod method, const double* gamma,
                  int32_t invert) {
  Rows rows;
  uint8_t indexGrey[256], table[256];
  toOneBit(
      source, destination, invert,
      [&] { return method != DitherFloydSteinberg || rows.alloc(source->width); },
      [&](BITMAP_* dst) {
        if (gamma) gammaTable(*gamma, table);
        const uint8_t* g = gamma ? table : nullptr;
        if (source->bitsPerPixel <= 8) indexGreys(source, indexGrey);
        withDepth(source->bitsPerPixel, [&]<int B>() {
          switch (method) {
            case DitherFloydSteinberg: floydSteinberg<B>(dst, source, indexGrey, g, rows.cur, rows.below); break;
            case DitherOrdered4x4: ordered<B, 4>(dst, source, indexGrey, g, kM4); break;
            case DitherOrdered8x8: ordered<B, 8>(dst, source, indexGrey, g, kM8); break;
            case DitherOrdered16x16: ordered<B, 16>(dst, source, indexGrey, g, kM16); break;
            default: break;
          }
        });
      });
}

}  // namespace

extern "C" {

void Bitmap_ToMonochrome(BITMAP_* source, BITMAP_* destination, DitherMethod method, int32_t invert) {
  toMonochrome(source, destination, method, nullptr, invert);
}

void Bitmap_ToMonochromeGamma(BITMAP_* source, BITMAP_* destination, DitherMethod method, double gamma,
                              int32_t invert) {
  toMonochrome(source, destination, method, &gamma, invert);
}

}  // extern "C"
