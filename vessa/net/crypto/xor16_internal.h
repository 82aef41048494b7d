// Sixteen bytes XORed as two 64-bit words: the step the cipher modes and the
// table scramble share. Any of the three may overlap another exactly (in place).
#pragma once

#include <cstdint>
#include <cstring>

namespace vessa::crypto {

inline void xor16(uint8_t* dst, const uint8_t* a, const uint8_t* b) {
  uint64_t x[2], y[2];
  std::memcpy(x, a, 16);
  std::memcpy(y, b, 16);
  x[0] ^= y[0];
  x[1] ^= y[1];
  std::memcpy(dst, x, 16);
}

}  // namespace vessa::crypto
