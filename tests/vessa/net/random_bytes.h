// Reproducible pseudo-random bytes for the byte-coding suites, in whichever
// container the suite compares (a string by default, or a byte vector).
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>

template <class Bytes = std::string>
Bytes randomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n, 0);
  for (auto& x : b) x = (typename Bytes::value_type)rng();
  return b;
}
