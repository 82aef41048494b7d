// What the bitmap fuzz targets read their arguments from: the input a byte at a
// time (zeros once it runs out, so a target never lacks an argument), and the
// depths a section may have.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

struct Input {
  const uint8_t* p;
  size_t n;
  uint8_t byte() {
    if (!n) return 0;
    --n;
    return *p++;
  }
  // Mostly small values around the pictures, sometimes any 32-bit value.
  int32_t value() {
    uint8_t k = byte();
    if (k < 200) return (int32_t)(int8_t)byte();
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= (uint32_t)byte() << (8 * i);
    return (int32_t)v;
  }
  // Mostly tame reals, sometimes any bit pattern (infinities and NaNs included).
  double real() {
    uint8_t k = byte();
    if (k < 240) return k / 40.0;
    double d;
    uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) bits |= (uint64_t)byte() << (8 * i);
    std::memcpy(&d, &bits, 8);
    return d;
  }
};

const int kDepths[] = {1, 4, 8, 16, 24, 32, -8};

}  // namespace
