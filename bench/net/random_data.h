// Reproducible pseudo-random input for the byte-coding benchmarks, in whichever
// container the routine takes (a byte vector by default, or a string).
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

template <class Bytes = std::vector<uint8_t>>
Bytes randomData(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n, 0);
  for (auto& x : b) x = (typename Bytes::value_type)rng();
  return b;
}
