// The codec frame: bounds, target reuse, messages, path-form helpers and the
// row-band reduction shared by the reduced loads.
#include "vessa/codecs/frame_internal.h"

#include "vessa/core/convert.h"
#include "vessa/core/fileinfo.h"

#include "platform/codepage.h"
#include "platform/file.h"

namespace vessa::codecs {

bool withinBound(int64_t width, int64_t height, int32_t bitsPerPixel) {
  // The creation refuses these itself (no depth has more than 64 bits).
  if (width < 1 || height < 1 || bitsPerPixel < 1 || bitsPerPixel > 64) return true;
  // Each side is bounded before it enters a product, so no product can wrap.
  if (width > kMaxPixelBytes || height > kMaxPixelBytes) {
    err::lib(kMsgTooLarge);
    return false;
  }
  int64_t stride = ((width * bitsPerPixel + 31) >> 5) * 4;
  if (stride > kMaxPixelBytes || stride * height > kMaxPixelBytes) {
    err::lib(kMsgTooLarge);
    return false;
  }
  return true;
}

bool prepareTarget(BITMAP_* target, int32_t width, int32_t height, int32_t bitsPerPixel, int32_t dpiX,
                   int32_t dpiY) {
  if (target->bitmap && target->kind == BitmapKindDib && target->bits && target->width == width &&
      target->height == height && target->bitsPerPixel == bitsPerPixel) {
    target->dpiX = dpiX;
    target->dpiY = dpiY;
    return true;
  }
  if (!withinBound(width, height, bitsPerPixel < 0 ? -bitsPerPixel : bitsPerPixel)) return false;
  Bitmap_CreateDib(target, width, height, bitsPerPixel, dpiX, dpiY);
  return target->bitmap != nullptr;
}

bool checkSource(const BITMAP_* source) {
  if (!source->bitmap) {
    err::lib(kMsgInvalidBitmap);
    return false;
  }
  if (source->kind != BitmapKindDib || !source->bits) {
    err::lib(kMsgNoDdb);
    return false;
  }
  return true;
}

void recordAnsi(const char* message, int32_t capacity) {
  char16_t text[256];
  if (capacity > 256) capacity = 256;
  text[0] = 0;
  if (message) CText_MbToWide(CP_ACP, message, -1, text, capacity);
  Err_Set(err::kLibrary, text, -1);
}

void openForReading(STREAM_* stream, const char16_t* path) {
  FileStream_OpenEx(stream, path, GENERIC_READ, OPEN_EXISTING, FILE_SHARE_READ, 0);
}

void deleteFile(const char16_t* path) { File_Delete(path); }

void finishThumbnail(BITMAP_* target, BITMAP_* local, int32_t width, int32_t height, ResizeMode mode,
                     int32_t smooth) {
  if (Err_GetCode() == 0 && local->bitmap) {
    if (local->width == width && local->height == height) Bitmap_MoveAssign(target, local);
    else Bitmap_FitResize(local, target, width, height, mode, smooth);
  }
  Bitmap_Release(local);
}

}  // namespace vessa::codecs

namespace {

using vessa::codecs::rowAddress;

// Sums the d x d block of each destination pixel per channel, then divides.
// `pixel(row, x, sums)` adds source pixel x of one row to the sums.
template <int Channels, class Pixel>
void reduceWith(const uint8_t* top, int64_t step, int32_t factor, uint64_t divisor, uint8_t* out, int32_t outWidth,
                Pixel&& pixel) {
  for (int32_t x = 0; x < outWidth; ++x) {
    uint64_t sums[4] = {0, 0, 0, 0};
    int64_t x0 = (int64_t)x * factor;
    for (int32_t r = 0; r < factor; ++r) {
      const uint8_t* row = top + r * step;
      for (int64_t i = x0; i < x0 + factor; ++i) pixel(row, i, sums);
    }
    for (int c = 0; c < Channels; ++c) out[c] = (uint8_t)(sums[c] / divisor);
    out += Channels;
  }
}

inline void addEntry(const RGBQUAD_& q, uint64_t* sums) {
  sums[0] += q.blue;
  sums[1] += q.green;
  sums[2] += q.red;
}

}  // namespace

namespace vessa::codecs {

void reduceRows(const uint8_t* top, int64_t step, int32_t sourceBpp, BITMAP_* destination, int32_t y,
                int32_t factor, int64_t divisor, const RGBQUAD_* table) {
  if (factor < 1 || divisor < 1) return;
  uint8_t* out = rowAddress(destination, y);
  int32_t w = destination->width;
  uint64_t div = (uint64_t)divisor;
  switch (sourceBpp) {
    case 1:
      if (factor % 8 == 0) {
        // Whole bytes: a byte with c set bits adds c times entry 1 and 8 - c times entry 0.
        int32_t bytes = factor / 8;
        for (int32_t x = 0; x < w; ++x) {
          uint64_t ones = 0;
          for (int32_t r = 0; r < factor; ++r) {
            const uint8_t* row = top + r * step + (int64_t)x * bytes;
            for (int32_t i = 0; i < bytes; ++i) ones += (uint64_t)__builtin_popcount(row[i]);
          }
          uint64_t zeros = (uint64_t)factor * factor - ones;
          out[0] = (uint8_t)((ones * table[1].blue + zeros * table[0].blue) / div);
          out[1] = (uint8_t)((ones * table[1].green + zeros * table[0].green) / div);
          out[2] = (uint8_t)((ones * table[1].red + zeros * table[0].red) / div);
          out += 3;
        }
      } else {
        reduceWith<3>(top, step, factor, div, out, w, [&](const uint8_t* row, int64_t i, uint64_t* s) {
          addEntry(table[(row[i >> 3] >> (7 - (i & 7))) & 1], s);
        });
      }
      break;
    case 4:
      reduceWith<3>(top, step, factor, div, out, w, [&](const uint8_t* row, int64_t i, uint64_t* s) {
        addEntry(table[(row[i >> 1] >> ((i & 1) ? 0 : 4)) & 15], s);
      });
      break;
    case 8:
      reduceWith<3>(top, step, factor, div, out, w,
                    [&](const uint8_t* row, int64_t i, uint64_t* s) { addEntry(table[row[i]], s); });
      break;
    case 16:
      // 5-bit fields scaled to 8 bits: each sum is multiplied by 8 before the division.
      reduceWith<3>(top, step, factor, div, out, w, [&](const uint8_t* row, int64_t i, uint64_t* s) {
        uint32_t v = (uint32_t)row[2 * i] | (uint32_t)row[2 * i + 1] << 8;
        s[0] += (v & 31) * 8;
        s[1] += ((v >> 5) & 31) * 8;
        s[2] += ((v >> 10) & 31) * 8;
      });
      break;
    case 24:
      reduceWith<3>(top, step, factor, div, out, w, [&](const uint8_t* row, int64_t i, uint64_t* s) {
        const uint8_t* p = row + 3 * i;
        s[0] += p[0];
        s[1] += p[1];
        s[2] += p[2];
      });
      break;
    case 32:
      reduceWith<4>(top, step, factor, div, out, w, [&](const uint8_t* row, int64_t i, uint64_t* s) {
        const uint8_t* p = row + 4 * i;
        s[0] += p[0];
        s[1] += p[1];
        s[2] += p[2];
        s[3] += p[3];
      });
      break;
    default:
      break;  // any other depth leaves the row unwritten
  }
}

}  // namespace vessa::codecs

void Bitmap_ReduceRows(const BITMAP_* band, BITMAP_* destination, int32_t y, int32_t factor, int64_t divisor,
                       const RGBQUAD_* table) {
  vessa::codecs::reduceRows(rowAddress(band, 0), -(int64_t)band->stride, band->bitsPerPixel, destination, y,
                            factor, divisor, table);
}
