// Raw pixels of device-independent rows, one policy per depth: each reads and
// writes the stored value of pixel x (a palette index, a 5-5-5 word, B-G-R or
// B-G-R-A bytes as a little-endian number). A written value keeps only the
// bits the depth stores. Span loops are written once over these and
// instantiated per depth; the library's colour view builds on them.
#pragma once
#include <cstdint>
#include <cstring>

namespace platform::pixels {

template <int Bpp>
struct Raw;

template <>
struct Raw<1> {
  static constexpr uint32_t kMask = 1;
  static uint32_t get(const uint8_t* row, int64_t x) { return (row[x >> 3] >> (7 - (x & 7))) & 1; }
  static void set(uint8_t* row, int64_t x, uint32_t v) {
    uint8_t bit = (uint8_t)(0x80 >> (x & 7));
    if (v & 1) row[x >> 3] |= bit;
    else row[x >> 3] &= (uint8_t)~bit;
  }
};

template <>
struct Raw<4> {
  static constexpr uint32_t kMask = 15;
  static uint32_t get(const uint8_t* row, int64_t x) {
    uint8_t b = row[x >> 1];
    return (x & 1) ? (b & 15u) : (uint32_t)(b >> 4);
  }
  static void set(uint8_t* row, int64_t x, uint32_t v) {
    uint8_t& b = row[x >> 1];
    if (x & 1) b = (uint8_t)((b & 0xF0) | (v & 15));
    else b = (uint8_t)((b & 0x0F) | ((v & 15) << 4));
  }
};

template <>
struct Raw<8> {
  static constexpr uint32_t kMask = 0xFF;
  static uint32_t get(const uint8_t* row, int64_t x) { return row[x]; }
  static void set(uint8_t* row, int64_t x, uint32_t v) { row[x] = (uint8_t)v; }
};

// The top bit of a 5-5-5 word is not a colour bit: it is written as 0.
template <>
struct Raw<16> {
  static constexpr uint32_t kMask = 0x7FFF;
  static uint32_t get(const uint8_t* row, int64_t x) {
    const uint8_t* p = row + 2 * x;
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8);
  }
  static void set(uint8_t* row, int64_t x, uint32_t v) {
    uint8_t* p = row + 2 * x;
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)((v >> 8) & 0x7F);
  }
};

template <>
struct Raw<24> {
  static constexpr uint32_t kMask = 0xFFFFFF;
  static uint32_t get(const uint8_t* row, int64_t x) {
    const uint8_t* p = row + 3 * x;
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16);
  }
  static void set(uint8_t* row, int64_t x, uint32_t v) {
    uint8_t* p = row + 3 * x;
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)(v >> 16);
  }
};

template <>
struct Raw<32> {
  static constexpr uint32_t kMask = 0xFFFFFFFF;
  static uint32_t get(const uint8_t* row, int64_t x) {
    uint32_t v;
    std::memcpy(&v, row + 4 * x, 4);
    return v;
  }
  static void set(uint8_t* row, int64_t x, uint32_t v) { std::memcpy(row + 4 * x, &v, 4); }
};

// The bits a depth stores; 32 bits for any depth but the six.
inline uint32_t maskOf(int bpp) {
  switch (bpp) {
    case 1: return Raw<1>::kMask;
    case 4: return Raw<4>::kMask;
    case 8: return Raw<8>::kMask;
    case 16: return Raw<16>::kMask;
    case 24: return Raw<24>::kMask;
    default: return Raw<32>::kMask;
  }
}

// 5-5-5 words and 0x00RRGGBB colours: a 5-bit channel widens as value x 8 and
// an 8-bit channel narrows by >> 3.
inline uint32_t expand555(uint32_t v) {
  return ((v & 0x1F) << 3) | (((v >> 5) & 0x1F) << 11) | (((v >> 10) & 0x1F) << 19);
}
inline uint32_t pack555(uint32_t c) {
  return ((c >> 3) & 0x1F) | (((c >> 11) & 0x1F) << 5) | (((c >> 19) & 0x1F) << 10);
}

// The palette entry nearest to a 0x00RRGGBB colour among entries [first, end):
// least squared distance over blue, green and red, an exact match ending the
// search and a tie keeping the lower index; `first` when the range is empty.
// Entries are four bytes in the system's order (blue, green, red, and one
// that is not read), as in either layer's palette records.
inline int64_t nearestEntry(const void* palette, int64_t first, int64_t end, uint32_t rgb) {
  const auto* q = static_cast<const uint8_t*>(palette);
  const int b = (int)(rgb & 0xFF), g = (int)((rgb >> 8) & 0xFF), r = (int)((rgb >> 16) & 0xFF);
  int64_t best = first;
  int bestDistance = 3 * 255 * 255 + 1;  // farther than any entry
  for (int64_t i = first; i < end; ++i) {
    const uint8_t* e = q + 4 * i;
    const int db = b - e[0], dg = g - e[1], dr = r - e[2];
    const int d = db * db + dg * dg + dr * dr;
    if (d == 0) return i;
    if (d < bestDistance) {
      bestDistance = d;
      best = i;
    }
  }
  return best;
}

// Calls fn.template operator()<Bpp>() for one of the six depths; false for any other.
template <class Fn>
inline bool withDepth(int32_t bpp, Fn&& fn) {
  switch (bpp) {
    case 1: fn.template operator()<1>(); return true;
    case 4: fn.template operator()<4>(); return true;
    case 8: fn.template operator()<8>(); return true;
    case 16: fn.template operator()<16>(); return true;
    case 24: fn.template operator()<24>(); return true;
    case 32: fn.template operator()<32>(); return true;
    default: return false;
  }
}

// The pixel bytes of `rows` rows of `stride` bytes when they stay within
// `limit`; false otherwise. Widths and heights from a file or a caller can make
// a product past 64 bits, so it is checked as it is made, never afterwards.
inline bool imageBytes(int64_t stride, int64_t rows, int64_t limit, int64_t& bytes) {
  int64_t product = 0;
  if (stride < 0 || rows < 0 || __builtin_mul_overflow(stride, rows, &product) || product > limit) return false;
  bytes = product;
  return true;
}

}  // namespace platform::pixels
