// What the imaging sources share beyond the exported interface: the internal
// operations of the record, clipping and the tone tables.
#pragma once
#include "vessa/imaging/bitmap.h"

#include "platform/gdi.h"
#include "platform/pixels.h"

#include <cstdint>

// Refreshes width, height, depth, stride and bits from the system bitmap.
bool Bitmap_FetchInfo(BITMAP_* bmp);
// Creates the section of a record whose stride and height are set, from a
// prepared header followed by its palette.
bool Bitmap_CreateSection(BITMAP_* bmp, const BITMAPINFO* info);
// The default palette of a depth of 8 or less (2^bpp entries).
void Bitmap_DefaultPalette(int32_t bpp, bool grey, RGBQUAD_* out);
// The header (and whole palette at 8 bpp or less) that describes a section to
// the system. `storage` must hold a header and 256 entries.
BITMAPINFO* Bitmap_BuildBitmapInfo(const BITMAP_* bmp, void* storage);

namespace vessa::imaging {

inline bool isSection(const BITMAP_* b) { return b->kind == BitmapKindDib; }

using platform::pixels::imageBytes;

inline uint8_t* row(const BITMAP_* b, int64_t y) {
  return static_cast<uint8_t*>(b->bits) + ((int64_t)b->height - 1 - y) * b->stride;
}

// A rectangle clipped to a W x H bitmap, in 64 bits so that x + width cannot wrap.
struct Span {
  int64_t x = 0, y = 0, w = 0, h = 0;
  bool empty() const { return w < 1 || h < 1; }
};
Span clipRect(const BitmapRect* rect, int32_t width, int32_t height);

// 256-entry tables of the tone operations (also used by the 1-bit conversions).
void gammaTable(double gamma, uint8_t table[256]);

// Entry colour as 0x00RRGGBB.
inline uint32_t entryColor(const RGBQUAD_& q) {
  return ((uint32_t)q.red << 16) | ((uint32_t)q.green << 8) | q.blue;
}

// The 1 MiB nearest-colour cache of one converting operation: cell
// (R >> 2) << 12 | (G >> 2) << 6 | (B >> 2), searched on the colour with the two
// low bits of each channel cleared. Without memory it searches every time.
class NearestCache {
 public:
  NearestCache(const RGBQUAD_* palette, int32_t count);
  ~NearestCache();
  NearestCache(const NearestCache&) = delete;
  NearestCache& operator=(const NearestCache&) = delete;
  uint32_t index(uint32_t rgb) {  // rgb: 0x00RRGGBB
    uint32_t cell = ((rgb >> 6) & 0x3F000) | ((rgb >> 4) & 0xFC0) | ((rgb >> 2) & 0x3F);
    if (cells_) {
      uint32_t v = cells_[cell];
      if (v != 0xFFFFFFFFu) return v;
      return cells_[cell] = search(rgb & 0xFCFCFC);
    }
    return search(rgb & 0xFCFCFC);
  }

 private:
  uint32_t search(uint32_t rgb) const;
  const RGBQUAD_* palette_;
  int32_t count_;
  uint32_t* cells_;
};

}  // namespace vessa::imaging
