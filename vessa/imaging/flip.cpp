// Lossless rearrangements of a section in its own format: upside down, left to
// right, and a cut-out rectangle.
#include "geometry_internal.h"

#include "vessa/core/error_internal.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

using namespace vessa;
using namespace vessa::imaging;

bool checkFlip(const BITMAP_* src) {
  if (src->kind != BitmapKindDib) {
    err::lib(kMsgNoDdb);
    return false;
  }
  if (!src->bitmap || !src->bits) {
    err::lib(kMsgInvalidBitmap);
    return false;
  }
  err::clear();
  return true;
}

// A destination of the source's size and depth with a copy of its palette.
bool prepareCopy(BITMAP_* dst, const BITMAP_* src, int32_t w, int32_t h) {
  if (!prepareTarget(dst, src, w, h, src->bitsPerPixel)) return false;
  if (src->bitsPerPixel <= 8) Bitmap_CopyColorTable(dst, src);
  return true;
}

constexpr std::array<uint8_t, 256> makeReversed(int bpp) {
  std::array<uint8_t, 256> t{};
  for (int v = 0; v < 256; ++v) {
    if (bpp == 4) {
      t[v] = (uint8_t)((v << 4) | (v >> 4));
    } else {
      uint8_t r = 0;
      for (int b = 0; b < 8; ++b)
        if (v & (1 << b)) r |= (uint8_t)(0x80 >> b);
      t[v] = r;
    }
  }
  return t;
}
constexpr std::array<uint8_t, 256> kNibblesSwapped = makeReversed(4);
constexpr std::array<uint8_t, 256> kBitsReversed = makeReversed(1);

// A packed row reversed: whole bytes in reverse order with their pixels
// reversed inside, then the row shifted left over the padding pixels that the
// reversal brought to its start. `out` may be `in`.
void mirrorPacked(uint8_t* out, const uint8_t* in, int64_t width, int32_t bpp) {
  const int64_t n = (width * bpp + 7) / 8;
  const auto& t = bpp == 4 ? kNibblesSwapped : kBitsReversed;
  if (out == in) {
    std::reverse(out, out + n);
    for (int64_t i = 0; i < n; ++i) out[i] = t[out[i]];
  } else {
    for (int64_t i = 0; i < n; ++i) out[i] = t[in[n - 1 - i]];
  }
  int shift = (int)((n * 8 - width * bpp) & 7);
  if (!shift) return;
  for (int64_t i = 0; i < n; ++i) {
    uint8_t next = i + 1 < n ? out[i + 1] : 0;
    out[i] = (uint8_t)((out[i] << shift) | (next >> (8 - shift)));
  }
}

template <int B>
void mirrorBytes(uint8_t* out, const uint8_t* in, int64_t width) {
  if (out == in) {
    for (int64_t i = 0, j = width - 1; i < j; ++i, --j) {
      uint8_t t[B];
      std::memcpy(t, out + i * B, B);
      std::memcpy(out + i * B, out + j * B, B);
      std::memcpy(out + j * B, t, B);
    }
  } else {
    for (int64_t i = 0; i < width; ++i) std::memcpy(out + i * B, in + (width - 1 - i) * B, B);
  }
}

void mirrorRow(uint8_t* out, const uint8_t* in, int64_t width, int32_t bpp) {
  switch (bpp) {
    case 32: mirrorBytes<4>(out, in, width); break;
    case 24: mirrorBytes<3>(out, in, width); break;
    case 16: mirrorBytes<2>(out, in, width); break;
    case 8: mirrorBytes<1>(out, in, width); break;
    default: mirrorPacked(out, in, width, bpp); break;
  }
}

}  // namespace

extern "C" {

void Bitmap_FlipVertical(BITMAP_* source, BITMAP_* destination) {
  if (!checkFlip(source)) return;
  const int64_t h = source->height, stride = source->stride;
  if (!destination || destination == source) {
    // Swapping pairs of rows needs no memory beyond the picture itself.
    for (int64_t y = 0; y < h / 2; ++y) std::swap_ranges(row(source, y), row(source, y) + stride, row(source, h - 1 - y));
    return;
  }
  if (!prepareCopy(destination, source, source->width, source->height)) return;
  for (int64_t y = 0; y < h; ++y) std::memcpy(row(destination, y), row(source, h - 1 - y), (size_t)stride);
}

void Bitmap_Mirror(BITMAP_* source, BITMAP_* destination) {
  if (!checkFlip(source)) return;
  BITMAP_* dst = destination ? destination : source;
  if (dst != source && !prepareCopy(dst, source, source->width, source->height)) return;
  for (int64_t y = 0; y < source->height; ++y) mirrorRow(row(dst, y), row(source, y), source->width, source->bitsPerPixel);
}

void Bitmap_Crop(BITMAP_* source, BITMAP_* destination, int32_t x, int32_t y, int32_t width, int32_t height) {
  if (!source->bitmap) {
    err::lib(kMsgInvalidBitmap);
    return;
  }
  err::clear();
  BitmapRect want{x, y, width, height};
  Span r = clipRect(&want, source->width, source->height);
  if (r.empty()) {
    emptyResult(source, destination);
    return;
  }
  Target target(source, destination);
  BITMAP_* dst = target.get();
  if (!prepareCopy(dst, source, (int32_t)r.w, (int32_t)r.h)) return;
  Bitmap_CopyRect(dst, 0, 0, (int32_t)r.w, (int32_t)r.h, source, (int32_t)r.x, (int32_t)r.y);
}

}  // extern "C"
