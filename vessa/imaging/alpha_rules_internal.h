// How one source colour is composited onto one 24- or 32-bpp destination pixel
// by every alpha draw: a constant opacity, and for 32-bpp sources the pixel's
// own alpha. Whole-number arithmetic with truncating shifts and divisions.
#pragma once
#include <array>
#include <cstdint>

namespace vessa::imaging {

// floor(16384 / n): multiplying by it and shifting by 14 divides by n.
inline constexpr std::array<uint32_t, 256> kReciprocal = [] {
  std::array<uint32_t, 256> t{};
  for (uint32_t n = 1; n < 256; ++n) t[n] = 16384 / n;
  return t;
}();

inline uint32_t channel(uint32_t c, int k) { return (c >> (8 * k)) & 0xFF; }

// A 24-bpp destination and a source without alpha.
inline void blendOpacity24(uint8_t* p, uint32_t c, uint32_t opacity) {
  for (int k = 0; k < 3; ++k) p[k] = (uint8_t)((channel(c, k) * (opacity + 1) + p[k] * (255 - opacity)) >> 8);
}

// A 24-bpp destination and a source alpha sa (0 leaves the pixel).
inline void blendAlpha24(uint8_t* p, uint32_t c, uint32_t sa, uint32_t opacity) {
  if (!sa) return;
  uint32_t a = ((sa + 1) * (opacity + 1)) >> 8;
  for (int k = 0; k < 3; ++k) p[k] = (uint8_t)((channel(c, k) * a + p[k] * (256 - a)) >> 8);
}

// A 32-bpp destination at effective opacity a (0..255): the destination's own
// alpha weighs its colour, the new alpha divides through the reciprocal table.
inline void blendReciprocal(uint8_t* p, uint32_t c, uint32_t a) {
  const uint32_t t = (256 - a) * p[3];
  const uint32_t na = (t >> 8) + a;
  if (!na) {
    p[3] = 0;
    return;
  }
  const uint32_t r = kReciprocal[na];
  for (int k = 0; k < 3; ++k) {
    uint32_t v = ((((p[k] * t) >> 8) + channel(c, k) * a) * r) >> 14;
    p[k] = (uint8_t)(v > 255 ? 255 : v);
  }
  p[3] = (uint8_t)na;
}

// Same-size draw of a 32-bpp source onto a 32-bpp destination.
inline void blendAlphaReciprocal(uint8_t* p, uint32_t c, uint32_t sa, uint32_t opacity) {
  if (!sa) return;
  uint32_t a = ((opacity + 1) * sa) >> 8;
  if (a == 255) {
    for (int k = 0; k < 3; ++k) p[k] = (uint8_t)channel(c, k);
    p[3] = 255;
    return;
  }
  blendReciprocal(p, c, a);
}

// Stretched draws of a 32-bpp source onto a 32-bpp destination: true divisions.
inline void blendAlphaDivision(uint8_t* p, uint32_t c, uint32_t sa, uint32_t opacity) {
  if (!sa) return;
  const uint32_t a = sa * opacity / 255;
  if (a == 255) {
    for (int k = 0; k < 3; ++k) p[k] = (uint8_t)channel(c, k);
    p[3] = 255;
    return;
  }
  const uint32_t t = p[3] * (255 - a);
  const uint32_t na = (t + 127) / 255 + a;
  if (!na) {
    p[3] = 0;
    return;
  }
  for (int k = 0; k < 3; ++k) {
    uint32_t v = (p[k] * t / 255 + channel(c, k) * a) / na;
    p[k] = (uint8_t)(v > 255 ? 255 : v);
  }
  p[3] = (uint8_t)na;
}

// Colour c (0xAARRGGBB; the alpha byte counts for 32-bpp sources only) of a
// source of S bits per pixel onto destination pixel p of D bits per pixel.
template <int S, int D, bool Division>
inline void composite(uint8_t* p, uint32_t c, uint32_t opacity) {
  if constexpr (D == 24) {
    if constexpr (S == 32) blendAlpha24(p, c, c >> 24, opacity);
    else blendOpacity24(p, c, opacity);
  } else {
    if constexpr (S != 32) blendReciprocal(p, c, opacity);
    else if constexpr (Division) blendAlphaDivision(p, c, c >> 24, opacity);
    else blendAlphaReciprocal(p, c, c >> 24, opacity);
  }
}

}  // namespace vessa::imaging
