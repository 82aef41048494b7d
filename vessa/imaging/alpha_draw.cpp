// The exported alpha draws: argument checks, the box pre-shrink of very large
// smooth reductions, and the choice between a plain copy, a stretch copy and
// the same-size, nearest or averaging alpha draw. Drawing onto a device goes
// through a temporary 24-bpp section of just the pixels the draw touches.
#include "vessa/imaging/alpha_draw.h"

#include "stretch_internal.h"

#include "vessa/core/error_internal.h"
#include "vessa/imaging/grey.h"

namespace {

using namespace vessa;
using namespace vessa::imaging;

struct Rect64 {
  int64_t x = 0, y = 0, w = 0, h = 0;
  bool empty() const { return w < 1 || h < 1; }
};

Rect64 of(const BitmapRect& r) { return {r.x, r.y, r.width, r.height}; }

// A same-size rectangle (target at dx, dy; source at sx, sy) cut to the source
// bitmap and to a target of limitW x limitH.
struct Pair {
  int64_t dx, dy, w, h, sx, sy;
  bool empty() const { return w < 1 || h < 1; }
};

void clipAxis(int64_t& d, int64_t& s, int64_t& n, int64_t sourceSize, int64_t limit) {
  if (s < 0) {
    d -= s;
    n += s;
    s = 0;
  }
  if (d < 0) {
    s -= d;
    n += d;
    d = 0;
  }
  if (s + n > sourceSize) n = sourceSize - s;
  if (d + n > limit) n = limit - d;
}

Pair clipSame(Pair p, const BITMAP_* src, int64_t limitW, int64_t limitH) {
  clipAxis(p.dx, p.sx, p.w, src->width, limitW);
  clipAxis(p.dy, p.sy, p.h, src->height, limitH);
  return p;
}

// Then against a clip: its part left of or above 0 is cut off, its near edge
// moves the rectangle (and the source position) in, its far edge (at most the
// limit) ends it.
void clipToClip(int64_t& d, int64_t& s, int64_t& n, int64_t c, int64_t cn, int64_t limit) {
  if (c < 0) {
    cn += c;
    c = 0;
  }
  if (c > d) {
    s += c - d;
    n -= c - d;
    d = c;
  }
  int64_t far = c + cn < limit ? c + cn : limit;
  if (far < d + n) n = far - d;
}

Pair clipSameWithClip(Pair p, const BITMAP_* src, const Rect64& clip, int64_t limitW, int64_t limitH) {
  p = clipSame(p, src, limitW, limitH);
  clipToClip(p.dx, p.sx, p.w, clip.x, clip.w, limitW);
  clipToClip(p.dy, p.sy, p.h, clip.y, clip.h, limitH);
  return p;
}

bool plainCopy(int32_t opacity, const BITMAP_* src) { return opacity == 255 && src->bitsPerPixel <= 24; }

BitmapRect narrow(const Rect64& r) {
  auto n = [](int64_t v) { return (int32_t)(v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : v); };
  return {n(r.x), n(r.y), n(r.w), n(r.h)};
}

// Runs `draw` with the source reduced by the box pre-shrink of a smooth
// reduction by more than 100, the source rectangle divided alike. False when
// no pre-shrink applies. A shrink that fails leaves an empty source, which is
// reported as such.
template <class Draw>
bool withPreShrink(const BITMAP_* src, const Rect64& d, const Rect64& s, bool smooth, Draw&& draw) {
  if (!smooth || reductionRatio(d.w, d.h, s.w, s.h) <= 100) return false;
  int64_t f = preShrinkFactor(src, d.w, d.h, s.w, s.h);
  if (!f) return false;  // the averaging takes the whole reduction in wide sums
  BITMAP_ shrunk;
  Bitmap_Init(&shrunk, BitmapKindDib);
  Bitmap_Shrink(const_cast<BITMAP_*>(src), &shrunk, (int32_t)f);
  if (shrunk.bitmap) draw(&shrunk, Rect64{s.x / f, s.y / f, s.w / f, s.h / f});
  else err::lib(kMsgInvalidBitmap);
  Bitmap_Destroy(&shrunk);
  return true;
}

// Equal sizes need no scaling: the clipped pair is copied, or blended when the
// opacity or the source's alpha asks for it.
void drawSameSize(BITMAP_* dst, const Pair& p, BITMAP_* src, int32_t opacity) {
  if (p.empty()) return;
  if (plainCopy(opacity, src))
    Bitmap_CopyRect(dst, (int32_t)p.dx, (int32_t)p.dy, (int32_t)p.w, (int32_t)p.h, src, (int32_t)p.sx,
                    (int32_t)p.sy);
  else alphaSameSize(dst, p.dx, p.dy, p.w, p.h, src, p.sx, p.sy, opacity);
}

void alphaDraw(BITMAP_* dst, const Rect64& d, BITMAP_* src, const Rect64& s, int32_t opacity, bool smooth) {
  if (d.empty() || s.empty()) return;
  if (withPreShrink(src, d, s, smooth, [&](BITMAP_* shrunk, const Rect64& s2) {
        alphaDraw(dst, d, shrunk, s2, opacity, smooth);
      }))
    return;
  if (s.w == d.w && s.h == d.h) {
    drawSameSize(dst, clipSame({d.x, d.y, d.w, d.h, s.x, s.y}, src, dst->width, dst->height), src, opacity);
    return;
  }
  const int64_t ratio = reductionRatio(d.w, d.h, s.w, s.h);
  if (plainCopy(opacity, src)) stretchCopy(dst, d.x, d.y, d.w, d.h, src, s.x, s.y, s.w, s.h, smooth);
  else if (smooth) alphaFiltered(dst, d.x, d.y, d.w, d.h, src, s.x, s.y, s.w, s.h, opacity, ratio, nullptr);
  else alphaNearest(dst, d.x, d.y, d.w, d.h, src, s.x, s.y, s.w, s.h, opacity, nullptr);
}

void alphaDrawRects(BITMAP_* dst, const Rect64& d, const Rect64& c, BITMAP_* src, const Rect64& s, int32_t opacity,
                    bool smooth) {
  if (d.empty() || s.empty()) return;
  if (withPreShrink(src, d, s, smooth, [&](BITMAP_* shrunk, const Rect64& s2) {
        alphaDrawRects(dst, d, c, shrunk, s2, opacity, smooth);
      }))
    return;
  if (s.w == d.w && s.h == d.h) {
    drawSameSize(dst, clipSameWithClip({d.x, d.y, d.w, d.h, s.x, s.y}, src, c, dst->width, dst->height), src,
                 opacity);
    return;
  }
  const int64_t ratio = reductionRatio(d.w, d.h, s.w, s.h);
  const BitmapRect clip = narrow(c);
  if (plainCopy(opacity, src)) {
    if (smooth) stretchFiltered(dst, d.x, d.y, d.w, d.h, src, s.x, s.y, s.w, s.h, ratio, &clip);
    else stretchNearest(dst, d.x, d.y, d.w, d.h, src, s.x, s.y, s.w, s.h, &clip);
  } else if (smooth) {
    alphaFiltered(dst, d.x, d.y, d.w, d.h, src, s.x, s.y, s.w, s.h, opacity, ratio, &clip);
  } else {
    alphaNearest(dst, d.x, d.y, d.w, d.h, src, s.x, s.y, s.w, s.h, opacity, &clip);
  }
}

// The device pixels a stretched draw writes: the walk of the stretched draws
// with limitW x limitH in place of the target bitmap's size.
Rect64 drawnRect(const Rect64& d, int64_t limitW, int64_t limitH, const BITMAP_* src, const Rect64& s,
                 const Rect64& c) {
  const BitmapRect clip = narrow(c);
  Area area = drawArea(&clip, d.x, d.y, d.w, d.h, limitW, limitH);
  if (area.empty()) return {};
  Span1 cols = walkAxis(d.x, d.w, s.x, s.w, src->width, area.x0, area.x1);
  Span1 rows = walkAxis(d.y, d.h, s.y, s.h, src->height, area.y0, area.y1);
  if (cols.empty() || rows.empty()) return {};
  return {d.x + cols.first, d.y + rows.first, cols.end - cols.first, rows.end - rows.first};
}

// A 24-bpp section standing for the device pixels of `r`, filled from the
// device when the draw blends with what is there.
bool deviceSection(BITMAP_* temp, void* dc, const Rect64& r, bool readDevice) {
  if (r.w > INT32_MAX || r.h > INT32_MAX || !Bitmap_CreateDib(temp, (int32_t)r.w, (int32_t)r.h, 24, 0, 0))
    return false;
  if (readDevice) {
    void* tdc = Bitmap_GetDC(temp);
    if (!tdc) return false;
    BitBlt((HDC)tdc, 0, 0, (int)r.w, (int)r.h, (HDC)dc, (int)r.x, (int)r.y, SRCCOPY);
    Bitmap_ReleaseDC(temp, tdc);
  }
  return true;
}

void alphaDrawToDc(void* dc, const Rect64& d, const Rect64& c, int64_t limitW, int64_t limitH, BITMAP_* src,
                   const Rect64& s, int32_t opacity, bool smooth) {
  if (d.empty() || s.empty()) return;
  if (withPreShrink(src, d, s, smooth, [&](BITMAP_* shrunk, const Rect64& s2) {
        alphaDrawToDc(dc, d, c, limitW, limitH, shrunk, s2, opacity, smooth);
      }))
    return;
  const bool blend = opacity < 255 || src->bitsPerPixel == 32;
  BITMAP_ temp;
  Bitmap_Init(&temp, BitmapKindDib);
  Rect64 at;
  if (s.w == d.w && s.h == d.h) {
    Pair p = clipSameWithClip({d.x, d.y, d.w, d.h, s.x, s.y}, src, c, limitW, limitH);
    if (p.empty()) return;
    at = {p.dx, p.dy, p.w, p.h};
    if (!deviceSection(&temp, dc, at, blend)) {
      Bitmap_Destroy(&temp);
      return;
    }
    if (blend) alphaSameSize(&temp, 0, 0, p.w, p.h, src, p.sx, p.sy, opacity);
    else Bitmap_CopyRect(&temp, 0, 0, (int32_t)p.w, (int32_t)p.h, src, (int32_t)p.sx, (int32_t)p.sy);
  } else {
    at = drawnRect(d, limitW, limitH, src, s, c);
    if (at.empty()) return;
    if (!deviceSection(&temp, dc, at, blend)) {
      Bitmap_Destroy(&temp);
      return;
    }
    const int64_t ratio = reductionRatio(d.w, d.h, s.w, s.h);
    const int64_t tx = d.x - at.x, ty = d.y - at.y;
    const BitmapRect clip{0, 0, (int32_t)at.w, (int32_t)at.h};
    if (blend && smooth) alphaFiltered(&temp, tx, ty, d.w, d.h, src, s.x, s.y, s.w, s.h, opacity, ratio, &clip);
    else if (blend) alphaNearest(&temp, tx, ty, d.w, d.h, src, s.x, s.y, s.w, s.h, opacity, &clip);
    else if (smooth) stretchFiltered(&temp, tx, ty, d.w, d.h, src, s.x, s.y, s.w, s.h, ratio, &clip);
    else stretchNearest(&temp, tx, ty, d.w, d.h, src, s.x, s.y, s.w, s.h, &clip);
  }
  Bitmap_BitBltHBitmap(temp.bitmap, dc, (int32_t)at.x, (int32_t)at.y, (int32_t)at.w, (int32_t)at.h, 0, 0, SRCCOPY);
  Bitmap_Destroy(&temp);
}

// Alpha-weighted colours, as the system's blending of per-pixel alpha expects.
void premultiply(BITMAP_* b) {
  for (int64_t y = 0; y < b->height; ++y) {
    uint8_t* p = row(b, y);
    for (int64_t x = 0; x < b->width; ++x, p += 4) {
      uint32_t m = p[3] ? p[3] + 1u : 0u;
      for (int k = 0; k < 3; ++k) p[k] = (uint8_t)((p[k] * m) >> 8);
    }
  }
}

void alphaBlendToDc(void* dc, const Rect64& d, BITMAP_* src, const Rect64& s, int32_t opacity, bool perPixel) {
  if (d.empty() || s.empty()) return;
  int64_t k = s.w / d.w < s.h / d.h ? s.w / d.w : s.h / d.h;
  BITMAP_ temp;
  Bitmap_Init(&temp, BitmapKindDib);
  // A device-dependent source is left to the system's stretching: the box
  // shrink and the resize read section pixels only.
  if (k >= 2 && isSection(src)) {
    if (src->bitsPerPixel == 32) Bitmap_Shrink(src, &temp, (int32_t)k);
    else Bitmap_Resize(src, &temp, (int32_t)(src->width / k), (int32_t)(src->height / k), 32, 1);
    if (temp.bitmap) alphaBlendToDc(dc, d, &temp, {s.x / k, s.y / k, s.w / k, s.h / k}, opacity, perPixel);
    else err::lib(kMsgInvalidBitmap);
    Bitmap_Destroy(&temp);
    return;
  }
  if (src->bitsPerPixel != 32) {
    Bitmap_ConvertDepth(src, &temp, 32);
    if (temp.bitmap) alphaBlendToDc(dc, d, &temp, s, opacity, false);
    else err::lib(kMsgInvalidBitmap);
    Bitmap_Destroy(&temp);
    return;
  }
  const bool flag = perPixel && isSection(src);
  void* bitmap = src->bitmap;
  if (flag) {
    Bitmap_Assign(&temp, src);
    if (!temp.bitmap || !temp.bits) {
      Bitmap_Destroy(&temp);
      return;
    }
    premultiply(&temp);
    bitmap = temp.bitmap;
  }
  Bitmap_AlphaBlendHBitmap(bitmap, dc, (int32_t)d.x, (int32_t)d.y, (int32_t)d.w, (int32_t)d.h, (int32_t)s.x,
                           (int32_t)s.y, (int32_t)s.w, (int32_t)s.h, opacity, flag ? 1 : 0);
  Bitmap_Destroy(&temp);
}

bool checkSections(const BITMAP_* a, const BITMAP_* b) {
  if (!isSection(a) || !isSection(b)) {
    err::lib(kMsgNoDdb);
    return false;
  }
  if (!a->bitmap || !b->bitmap) {
    err::lib(kMsgInvalidBitmap);
    return false;
  }
  return true;
}

}  // namespace

extern "C" {

void Bitmap_AlphaDraw(BITMAP_* target, int32_t dx, int32_t dy, int32_t dw, int32_t dh, BITMAP_* source, int32_t sx,
                      int32_t sy, int32_t sw, int32_t sh, int32_t opacity, int32_t smooth) {
  if (!checkSections(target, source)) return;
  if (target->bitsPerPixel < 24) {
    err::lib(kMsgTrueColour);
    return;
  }
  if (opacity < 1) return;
  if (opacity > 255) opacity = 255;
  err::clear();
  alphaDraw(target, {dx, dy, dw, dh}, source, {sx, sy, sw, sh}, opacity, smooth != 0);
}

void Bitmap_AlphaBlendToDC(void* dc, int32_t dx, int32_t dy, int32_t dw, int32_t dh, BITMAP_* source, int32_t sx,
                           int32_t sy, int32_t sw, int32_t sh, int32_t opacity, int32_t perPixelAlpha) {
  if (!source->bitmap) {
    err::lib(kMsgInvalidBitmap);
    return;
  }
  opacity = opacity < 0 ? 0 : opacity > 255 ? 255 : opacity;
  err::clear();
  alphaBlendToDc(dc, {dx, dy, dw, dh}, source, {sx, sy, sw, sh}, opacity, perPixelAlpha != 0);
}

void Bitmap_AlphaDrawRects(BITMAP_* target, const BitmapRect* targetRect, const BitmapRect* clip, BITMAP_* source,
                           const BitmapRect* sourceRect, int32_t opacity, int32_t smooth) {
  if (!checkSections(target, source)) return;
  if (opacity < 1) return;
  if (opacity > 255) opacity = 255;
  if (opacity != 255 && target->bitsPerPixel < 24) {
    err::lib(kMsgTrueColour);
    return;
  }
  err::clear();
  Rect64 d = targetRect ? of(*targetRect) : Rect64{0, 0, target->width, target->height};
  Rect64 c = clip ? of(*clip) : d;
  Rect64 s = sourceRect ? of(*sourceRect) : Rect64{0, 0, source->width, source->height};
  alphaDrawRects(target, d, c, source, s, opacity, smooth != 0);
}

void Bitmap_AlphaDrawToDC(void* dc, const BitmapRect* targetRect, const BitmapRect* clip, BITMAP_* source,
                          const BitmapRect* sourceRect, int32_t opacity, int32_t smooth) {
  if (!isSection(source)) {
    err::lib(kMsgNoDdb);
    return;
  }
  if (!source->bitmap) {
    err::lib(kMsgInvalidBitmap);
    return;
  }
  if (opacity < 1) return;
  if (opacity > 255) opacity = 255;
  err::clear();
  int64_t limitW, limitH;
  if (clip) {
    limitW = (int64_t)clip->x + clip->width;
    limitH = (int64_t)clip->y + clip->height;
  } else if (targetRect) {
    limitW = (int64_t)targetRect->x + targetRect->width;
    limitH = (int64_t)targetRect->y + targetRect->height;
  } else {
    limitW = GetDeviceCaps((HDC)dc, HORZRES);
    limitH = GetDeviceCaps((HDC)dc, VERTRES);
  }
  // Far corners beyond the coordinate range are cut to it: the walk's products
  // stay within 64 bits.
  if (limitW > INT32_MAX) limitW = INT32_MAX;
  if (limitH > INT32_MAX) limitH = INT32_MAX;
  Rect64 d = targetRect ? of(*targetRect) : Rect64{0, 0, limitW, limitH};
  Rect64 c = clip ? of(*clip) : d;
  Rect64 s = sourceRect ? of(*sourceRect) : Rect64{0, 0, source->width, source->height};
  alphaDrawToDc(dc, d, c, limitW, limitH, source, s, opacity, smooth != 0);
}

}  // extern "C"
