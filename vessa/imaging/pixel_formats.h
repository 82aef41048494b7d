// The six pixel formats of sections as policies. Index formats (1, 4, 8 bpp)
// read and write palette indices; colour formats (16, 24, 32 bpp) read and
// write 0xAARRGGBB colours, a 16-bpp 5-bit channel widening as value x 8 and
// an 8-bit channel narrowing by >> 3. Loops over pixels are written once over
// these and instantiated per pair.
#pragma once
#include <cstdint>
#include <cstring>

namespace vessa::imaging {

template <int Bpp>
struct Px;

template <>
struct Px<1> {
  static constexpr bool kIndexed = true;
  static uint32_t get(const uint8_t* row, int64_t x) { return (row[x >> 3] >> (7 - (x & 7))) & 1; }
  static void set(uint8_t* row, int64_t x, uint32_t index) {
    uint8_t bit = (uint8_t)(0x80 >> (x & 7));
    if (index) row[x >> 3] |= bit;
    else row[x >> 3] &= (uint8_t)~bit;
  }
};

template <>
struct Px<4> {
  static constexpr bool kIndexed = true;
  static uint32_t get(const uint8_t* row, int64_t x) {
    uint8_t b = row[x >> 1];
    return (x & 1) ? (b & 15u) : (uint32_t)(b >> 4);
  }
  static void set(uint8_t* row, int64_t x, uint32_t index) {
    uint8_t& b = row[x >> 1];
    if (x & 1) b = (uint8_t)((b & 0xF0) | (index & 15));
    else b = (uint8_t)((b & 0x0F) | ((index & 15) << 4));
  }
};

template <>
struct Px<8> {
  static constexpr bool kIndexed = true;
  static uint32_t get(const uint8_t* row, int64_t x) { return row[x]; }
  static void set(uint8_t* row, int64_t x, uint32_t index) { row[x] = (uint8_t)index; }
};

inline uint32_t pack555(uint32_t c) {
  return ((c >> 3) & 0x1F) | (((c >> 11) & 0x1F) << 5) | (((c >> 19) & 0x1F) << 10);
}
inline uint32_t expand555(uint32_t v) {
  return ((v & 0x1F) << 3) | (((v >> 5) & 0x1F) << 11) | (((v >> 10) & 0x1F) << 19);
}

template <>
struct Px<16> {
  static constexpr bool kIndexed = false;
  // Alpha reads as 255: only 32-bpp pixels carry their own.
  static uint32_t get(const uint8_t* row, int64_t x) {
    const uint8_t* p = row + 2 * x;
    return 0xFF000000u | expand555((uint32_t)p[0] | ((uint32_t)p[1] << 8));
  }
  static void set(uint8_t* row, int64_t x, uint32_t c) {
    uint32_t v = pack555(c);
    uint8_t* p = row + 2 * x;
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
  }
};

template <>
struct Px<24> {
  static constexpr bool kIndexed = false;
  static uint32_t get(const uint8_t* row, int64_t x) {
    const uint8_t* p = row + 3 * x;
    return 0xFF000000u | (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16);
  }
  static void set(uint8_t* row, int64_t x, uint32_t c) {
    uint8_t* p = row + 3 * x;
    p[0] = (uint8_t)c;
    p[1] = (uint8_t)(c >> 8);
    p[2] = (uint8_t)(c >> 16);
  }
};

template <>
struct Px<32> {
  static constexpr bool kIndexed = false;
  static uint32_t get(const uint8_t* row, int64_t x) {
    uint32_t v;
    std::memcpy(&v, row + 4 * x, 4);
    return v;
  }
  static void set(uint8_t* row, int64_t x, uint32_t c) { std::memcpy(row + 4 * x, &c, 4); }
};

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

}  // namespace vessa::imaging
