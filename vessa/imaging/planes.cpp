// Colour planes: one channel of a rectangle into an 8-bpp grey picture, and
// back into one channel of a 24- or 32-bpp picture.
#include "vessa/imaging/planes.h"

#include "colour_internal.h"

#include "vessa/imaging/grey.h"

#include <string>

namespace {

using namespace vessa;
using namespace vessa::imaging;

// Channel shift in a 0xAARRGGBB colour, and byte offset in a pixel.
enum Channel { Blue = 0, Green = 1, Red = 2, Alpha = 3 };

void setRamp(BITMAP_* plane) {
  RGBQUAD_ ramp[256];
  for (int i = 0; i < 256; ++i) ramp[i] = {(uint8_t)i, (uint8_t)i, (uint8_t)i, 0};
  Bitmap_SetColorTable(plane, ramp, 0, 256);
}

// The channel of each pixel of the rectangle. Palette formats read their
// table's colour, and formats without alpha read it as 255.
template <int B>
void fillPlane(BITMAP_* plane, const BITMAP_* src, const Span& r, Channel c) {
  uint32_t colours[256] = {};
  if constexpr (Px<B>::kIndexed) {
    RGBQUAD_ table[256] = {};
    Bitmap_GetColorTable(src, table, 0, 1 << B);
    for (int i = 0; i < (1 << B); ++i) colours[i] = 0xFF000000u | entryColor(table[i]);
  }
  const int shift = 8 * c;
  for (int64_t j = 0; j < r.h; ++j) {
    const uint8_t* s = row(src, r.y + j);
    uint8_t* d = row(plane, j);
    for (int64_t i = 0; i < r.w; ++i) {
      uint32_t v = Px<B>::get(s, r.x + i);
      if constexpr (Px<B>::kIndexed) v = colours[v];
      d[i] = (uint8_t)(v >> shift);
    }
  }
}

void getPlane(BITMAP_* source, BITMAP_* plane, const BitmapRect* rect, Channel c) {
  if (!checkKindThenHandle(source)) return;
  err::clear();
  Span r = clipRect(rect, source->width, source->height);
  if (r.empty()) {
    Bitmap_Release(plane);
    return;
  }
  // A plane that is the source is built aside and then takes its place.
  BITMAP_ temp;
  Bitmap_Init(&temp, BitmapKindDib);
  BITMAP_* out = plane == source ? &temp : plane;
  if (out->kind == BitmapKindDib && out->bitmap && out->bitsPerPixel == 8 && out->width == r.w &&
      out->height == r.h) {
    out->dpiX = source->dpiX;
    out->dpiY = source->dpiY;
    setRamp(out);
  } else {
    if (!Bitmap_CreateDib(out, (int32_t)r.w, (int32_t)r.h, c == Alpha ? -8 : 8, source->dpiX, source->dpiY))
      return;
    if (c != Alpha) setRamp(out);
  }
  withDepth(source->bitsPerPixel, [&]<int B>() { fillPlane<B>(out, source, r, c); });
  if (out == &temp) Bitmap_MoveAssign(source, &temp);
}

void setPlane(BITMAP_* target, BITMAP_* plane, const BitmapRect* rect, Channel c) {
  if (!checkKindThenHandle(target)) return;
  if (plane->bitsPerPixel != 8) {
    err::lib(kMsg8Only);
    return;
  }
  err::clear();
  if (!plane->bits) return;
  // A target that is its own plane changes depth below: work from a copy.
  BITMAP_ copy;
  Bitmap_Init(&copy, BitmapKindDib);
  if (plane == target) {
    Bitmap_Assign(&copy, plane);
    if (!copy.bitmap) return;
    plane = &copy;
  }
  const int32_t need = c == Alpha ? 32 : 24;
  if (c == Alpha ? target->bitsPerPixel != 32 : target->bitsPerPixel < 24) {
    Bitmap_ConvertDepth(target, nullptr, need);
    // A failed conversion leaves the target as it was, with the reason recorded.
    if (target->bitsPerPixel < need) {
      Bitmap_Release(&copy);
      return;
    }
  }
  Span r = clipRect(rect, target->width, target->height);
  if (r.w > plane->width) r.w = plane->width;
  if (r.h > plane->height) r.h = plane->height;
  if (!r.empty()) {
    RGBQUAD_ table[256];
    Bitmap_GetColorTable(plane, table, 0, 256);
    const int bytes = target->bitsPerPixel / 8;
    for (int64_t j = 0; j < r.h; ++j) {
      const uint8_t* s = row(plane, j);
      uint8_t* d = row(target, r.y + j) + r.x * bytes + c;
      for (int64_t i = 0; i < r.w; ++i) {
        const RGBQUAD_& e = table[s[i]];
        d[i * bytes] = c == Red ? e.red : c == Green ? e.green : e.blue;
      }
    }
  }
  Bitmap_Release(&copy);
}

// Runs every call and reports the first failure rather than the last call's outcome.
class FirstFailure {
 public:
  template <class Fn>
  void run(Fn&& fn) {
    fn();
    if (code_ == 0 && Err_GetCode() != 0) {
      code_ = Err_GetCode();
      message_ = Err_GetMessage();
    }
  }
  ~FirstFailure() {
    if (code_ != 0) Err_Set(code_, message_.c_str(), (int32_t)message_.size());
  }

 private:
  int32_t code_ = 0;
  std::u16string message_;
};

}  // namespace

extern "C" {

void Bitmap_GetRedPlane(BITMAP_* source, BITMAP_* plane, const BitmapRect* rect) { getPlane(source, plane, rect, Red); }
void Bitmap_SetRedPlane(BITMAP_* target, BITMAP_* plane, const BitmapRect* rect) { setPlane(target, plane, rect, Red); }
void Bitmap_GetGreenPlane(BITMAP_* source, BITMAP_* plane, const BitmapRect* rect) {
  getPlane(source, plane, rect, Green);
}
void Bitmap_SetGreenPlane(BITMAP_* target, BITMAP_* plane, const BitmapRect* rect) {
  setPlane(target, plane, rect, Green);
}
void Bitmap_GetBluePlane(BITMAP_* source, BITMAP_* plane, const BitmapRect* rect) {
  getPlane(source, plane, rect, Blue);
}
void Bitmap_SetBluePlane(BITMAP_* target, BITMAP_* plane, const BitmapRect* rect) {
  setPlane(target, plane, rect, Blue);
}
void Bitmap_GetAlphaPlane(BITMAP_* source, BITMAP_* plane, const BitmapRect* rect) {
  getPlane(source, plane, rect, Alpha);
}
void Bitmap_SetAlphaPlane(BITMAP_* target, BITMAP_* plane, const BitmapRect* rect) {
  setPlane(target, plane, rect, Alpha);
}

void Bitmap_SplitPlanes(BITMAP_* source, BITMAP_* red, BITMAP_* green, BITMAP_* blue, BITMAP_* alpha,
                        const BitmapRect* rect) {
  FirstFailure f;
  if (red) f.run([&] { getPlane(source, red, rect, Red); });
  if (green) f.run([&] { getPlane(source, green, rect, Green); });
  if (blue) f.run([&] { getPlane(source, blue, rect, Blue); });
  if (alpha) f.run([&] { getPlane(source, alpha, rect, Alpha); });
}

void Bitmap_MergePlanes(BITMAP_* target, BITMAP_* red, BITMAP_* green, BITMAP_* blue, BITMAP_* alpha,
                        const BitmapRect* rect) {
  FirstFailure f;
  if (alpha) f.run([&] { setPlane(target, alpha, rect, Alpha); });
  if (red) f.run([&] { setPlane(target, red, rect, Red); });
  if (green) f.run([&] { setPlane(target, green, rect, Green); });
  if (blue) f.run([&] { setPlane(target, blue, rect, Blue); });
}

}  // extern "C"
