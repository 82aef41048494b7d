// Pixel formats as policies: each depth reads and writes one raw pixel value
// (a palette index, a 5-5-5 word, B-G-R or B-G-R-A bytes as a little-endian
// number). Span loops are written once over these and dispatched per span.
#pragma once
#include "gdi_internal.h"

#include <cstring>

namespace platform::gdi {

template <int Bpp>
struct Fmt;

template <>
struct Fmt<1> {
  static constexpr uint32_t kMask = 1;
  static uint32_t get(const uint8_t* row, int64_t x) { return (row[x >> 3] >> (7 - (x & 7))) & 1; }
  static void set(uint8_t* row, int64_t x, uint32_t v) {
    uint8_t bit = (uint8_t)(0x80 >> (x & 7));
    if (v & 1) row[x >> 3] |= bit;
    else row[x >> 3] &= (uint8_t)~bit;
  }
};

template <>
struct Fmt<4> {
  static constexpr uint32_t kMask = 15;
  static uint32_t get(const uint8_t* row, int64_t x) {
    uint8_t b = row[x >> 1];
    return (x & 1) ? (b & 15) : (b >> 4);
  }
  static void set(uint8_t* row, int64_t x, uint32_t v) {
    uint8_t& b = row[x >> 1];
    if (x & 1) b = (uint8_t)((b & 0xF0) | (v & 15));
    else b = (uint8_t)((b & 0x0F) | ((v & 15) << 4));
  }
};

template <>
struct Fmt<8> {
  static constexpr uint32_t kMask = 0xFF;
  static uint32_t get(const uint8_t* row, int64_t x) { return row[x]; }
  static void set(uint8_t* row, int64_t x, uint32_t v) { row[x] = (uint8_t)v; }
};

template <>
struct Fmt<16> {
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
struct Fmt<24> {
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
struct Fmt<32> {
  static constexpr uint32_t kMask = 0xFFFFFFFF;
  static uint32_t get(const uint8_t* row, int64_t x) {
    uint32_t v;
    std::memcpy(&v, row + 4 * x, 4);
    return v;
  }
  static void set(uint8_t* row, int64_t x, uint32_t v) { std::memcpy(row + 4 * x, &v, 4); }
};

inline uint32_t maskOf(int bpp) {
  switch (bpp) {
    case 1: return 1;
    case 4: return 15;
    case 8: return 0xFF;
    case 16: return 0x7FFF;
    case 24: return 0xFFFFFF;
    default: return 0xFFFFFFFF;
  }
}

// 5-5-5 words and 0xAARRGGBB colours: a 5-bit channel widens as value x 8.
inline uint32_t expand555(uint32_t v) {
  return ((v & 0x1F) << 3) | (((v >> 5) & 0x1F) << 11) | (((v >> 10) & 0x1F) << 19);
}
inline uint32_t pack555(uint32_t c) {
  return ((c >> 3) & 0x1F) | (((c >> 11) & 0x1F) << 5) | (((c >> 19) & 0x1F) << 10);
}

template <int Bpp, class Fn>
inline void forSpan(const uint8_t* row, int64_t x, int64_t n, Fn&& fn) {
  for (int64_t i = 0; i < n; ++i) fn(i, Fmt<Bpp>::get(row, x + i));
}

// Calls fn.template operator()<Bpp>() with the raster's depth as a constant.
template <class Fn>
inline auto withDepth(int bpp, Fn&& fn) {
  switch (bpp) {
    case 1: return fn.template operator()<1>();
    case 4: return fn.template operator()<4>();
    case 8: return fn.template operator()<8>();
    case 16: return fn.template operator()<16>();
    case 24: return fn.template operator()<24>();
    default: return fn.template operator()<32>();
  }
}

// Raw values of n pixels from (x, y).
inline void fetchRaw(const Raster& r, int64_t y, int64_t x, int64_t n, uint32_t* out) {
  const uint8_t* row = r.row((int32_t)y);
  withDepth(r.bpp, [&]<int B>() {
    if constexpr (B == 32) {
      std::memcpy(out, row + 4 * x, (size_t)n * 4);
    } else {
      for (int64_t i = 0; i < n; ++i) out[i] = Fmt<B>::get(row, x + i);
    }
  });
}

inline void storeRaw(const Raster& r, int64_t y, int64_t x, int64_t n, const uint32_t* in) {
  uint8_t* row = r.row((int32_t)y);
  withDepth(r.bpp, [&]<int B>() {
    if constexpr (B == 32) {
      std::memcpy(row + 4 * x, in, (size_t)n * 4);
    } else {
      for (int64_t i = 0; i < n; ++i) Fmt<B>::set(row, x + i, in[i]);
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
