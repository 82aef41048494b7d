// Spans of raw pixel values over the platform's per-depth policies
// (platform/pixels.h), and how a raster turns them into colours and back.
#pragma once
#include "gdi_internal.h"

#include <cstring>

namespace platform::gdi {

using pixels::expand555;
using pixels::maskOf;
using pixels::pack555;
using pixels::Raw;
using pixels::withDepth;

template <int Bpp, class Fn>
inline void forSpan(const uint8_t* row, int64_t x, int64_t n, Fn&& fn) {
  for (int64_t i = 0; i < n; ++i) fn(i, Raw<Bpp>::get(row, x + i));
}

// Raw values of n pixels from (x, y).
inline void fetchRaw(const Raster& r, int64_t y, int64_t x, int64_t n, uint32_t* out) {
  const uint8_t* row = r.row((int32_t)y);
  withDepth(r.bpp, [&]<int B>() {
    if constexpr (B == 32) {
      std::memcpy(out, row + 4 * x, (size_t)n * 4);
    } else {
      for (int64_t i = 0; i < n; ++i) out[i] = Raw<B>::get(row, x + i);
    }
  });
}

inline void storeRaw(const Raster& r, int64_t y, int64_t x, int64_t n, const uint32_t* in) {
  uint8_t* row = r.row((int32_t)y);
  withDepth(r.bpp, [&]<int B>() {
    if constexpr (B == 32) {
      std::memcpy(row + 4 * x, in, (size_t)n * 4);
    } else {
      for (int64_t i = 0; i < n; ++i) Raw<B>::set(row, x + i, in[i]);
    }
  });
}

// How one raster turns raw values into 0xAARRGGBB colours and back. Palette
// targets search the nearest entry once per colour (a small direct-mapped cache
// in front of the search); a monochrome DDB follows its DC's two colours.
class ColorMap {
 public:
  // textColor/bkColor: the colours of the DC that owns the raster (mono rasters).
  ColorMap(const Raster& r, COLORREF textColor, COLORREF bkColor);
  uint32_t toColor(uint32_t raw) const {
    switch (bpp_) {
      case 24: return raw;
      case 32: return raw;
      case 16: return expand555(raw);
      default: return lut_[raw & 0xFF];
    }
  }
  uint32_t toRaw(uint32_t color) {
    switch (bpp_) {
      case 32: return color;
      case 24: return color & 0xFFFFFF;
      case 16: return pack555(color);
      default: return nearest(color);
    }
  }
  void toColors(const uint32_t* raw, int64_t n, uint32_t* out) const {
    if (bpp_ >= 24) {
      if (raw != out) std::memcpy(out, raw, (size_t)n * 4);
      if (bpp_ == 24)
        for (int64_t i = 0; i < n; ++i) out[i] &= 0xFFFFFF;
      return;
    }
    for (int64_t i = 0; i < n; ++i) out[i] = toColor(raw[i]);
  }
  void toRaws(const uint32_t* colors, int64_t n, uint32_t* out) {
    if (bpp_ == 32) {
      if (colors != out) std::memcpy(out, colors, (size_t)n * 4);
      return;
    }
    for (int64_t i = 0; i < n; ++i) out[i] = toRaw(colors[i]);
  }

 private:
  uint32_t nearest(uint32_t color);
  int bpp_;
  bool mono_;
  uint32_t monoBk_ = 0;
  const RGBQUAD* palette_ = nullptr;
  int paletteSize_ = 0;
  uint32_t lut_[256] = {};
  static constexpr int kCache = 1024;
  uint32_t cacheKey_[kCache];
  uint8_t cacheVal_[kCache];
};

}  // namespace platform::gdi
