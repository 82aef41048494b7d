// The six pixel formats of sections as the library sees them, built on the
// platform's raw policies (platform/pixels.h). Index formats (1, 4, 8 bpp)
// read and write palette indices; colour formats (16, 24, 32 bpp) read and
// write 0xAARRGGBB colours, a 16-bpp 5-bit channel widening as value x 8 and
// an 8-bit channel narrowing by >> 3. Loops over pixels are written once over
// these and instantiated per pair.
#pragma once
#include "platform/pixels.h"

#include <cstdint>

namespace vessa::imaging {

using platform::pixels::expand555;
using platform::pixels::pack555;
using platform::pixels::withDepth;

template <int Bpp>
struct Px;

// A 1-bit pixel is set by any index but 0.
template <>
struct Px<1> {
  static constexpr bool kIndexed = true;
  static uint32_t get(const uint8_t* row, int64_t x) { return platform::pixels::Raw<1>::get(row, x); }
  static void set(uint8_t* row, int64_t x, uint32_t index) { platform::pixels::Raw<1>::set(row, x, index != 0); }
};

template <>
struct Px<4> : platform::pixels::Raw<4> {
  static constexpr bool kIndexed = true;
};

template <>
struct Px<8> : platform::pixels::Raw<8> {
  static constexpr bool kIndexed = true;
};

// Alpha reads as 255 below 32 bpp: only 32-bpp pixels carry their own.
template <>
struct Px<16> {
  static constexpr bool kIndexed = false;
  static uint32_t get(const uint8_t* row, int64_t x) {
    return 0xFF000000u | expand555(platform::pixels::Raw<16>::get(row, x));
  }
  static void set(uint8_t* row, int64_t x, uint32_t c) { platform::pixels::Raw<16>::set(row, x, pack555(c)); }
};

template <>
struct Px<24> {
  static constexpr bool kIndexed = false;
  static uint32_t get(const uint8_t* row, int64_t x) { return 0xFF000000u | platform::pixels::Raw<24>::get(row, x); }
  static void set(uint8_t* row, int64_t x, uint32_t c) { platform::pixels::Raw<24>::set(row, x, c); }
};

template <>
struct Px<32> : platform::pixels::Raw<32> {
  static constexpr bool kIndexed = false;
};

}  // namespace vessa::imaging
