/* Bitmaps: the caller-held BITMAP_ record over a system bitmap (device-dependent,
 * or a device-independent section with addressable pixels), its life cycle,
 * pixel access and fills, tone operations, drawing onto device contexts and the
 * copy with conversion between pixel formats. Handles (system bitmap, device
 * context, file, mapping) cross this interface as opaque pointers. */
#ifndef VESSA_IMAGING_BITMAP_H
#define VESSA_IMAGING_BITMAP_H

#include "vessa/core/vessa.h"

VESSA_BEGIN_C

typedef uint32_t BitmapKind;
#define BitmapKindDdb 0u
#define BitmapKindDib 1u

typedef int32_t StretchMode;
#define StretchModeColorOnColor 0
#define StretchModeHalftone 1

/* One palette entry in the system's order: blue, green, red, a reserved 0. */
typedef struct RGBQUAD_ {
  uint8_t blue;
  uint8_t green;
  uint8_t red;
  uint8_t reserved;
} RGBQUAD_;

typedef struct BITMAP_ {
  BitmapKind kind;
  void* bitmap; /* HBITMAP; null: empty */
  int32_t bitsPerPixel;
  int32_t width;
  int32_t height;
  int32_t stride;
  void* bits; /* bottom row first */
  int32_t dpiX;
  int32_t dpiY;
  uint8_t greyPalette;
  uint8_t fileBacked;
  void* tempFile; /* INVALID_HANDLE_VALUE when none */
  void* mapping;
} BITMAP_;

typedef struct BitmapRect {
  int32_t x;
  int32_t y;
  int32_t width;
  int32_t height;
} BitmapRect;

/* Device-context drawing. */
VESSA_API int32_t Bitmap_BitBltHBitmap(void* bitmap, void* dc, int32_t x, int32_t y, int32_t width,
                                       int32_t height, int32_t sx, int32_t sy, uint32_t rop);
VESSA_API int32_t Bitmap_StretchBltHBitmap(void* bitmap, void* dc, int32_t x, int32_t y, int32_t width,
                                           int32_t height, int32_t sx, int32_t sy, int32_t sw, int32_t sh,
                                           uint32_t rop, StretchMode mode);
VESSA_API int32_t Bitmap_AlphaBlendHBitmap(void* bitmap, void* dc, int32_t x, int32_t y, int32_t width,
                                           int32_t height, int32_t sx, int32_t sy, int32_t sw, int32_t sh,
                                           int32_t alpha, int32_t perPixel);
VESSA_API void Bitmap_CopyFromDC(BITMAP_* bmp, int32_t x, int32_t y, int32_t width, int32_t height, void* dc,
                                 int32_t sx, int32_t sy);
VESSA_API int32_t Bitmap_DrawToDC(BITMAP_* bmp, void* dc, int32_t x, int32_t y);
VESSA_API int32_t Bitmap_StretchToDC(BITMAP_* bmp, void* dc, int32_t x, int32_t y, int32_t width,
                                     int32_t height, int32_t sx, int32_t sy, int32_t sw, int32_t sh,
                                     uint32_t rop, StretchMode mode);

/* Nearest palette colour: bgr points at blue, green, red bytes. */
VESSA_API int32_t Bitmap_NearestPaletteIndex(const RGBQUAD_* palette, int32_t first, int32_t count,
                                             const uint8_t* bgr);

/* Record and life cycle. */
VESSA_API void Bitmap_Init(BITMAP_* bmp, BitmapKind kind);
VESSA_API void Bitmap_InitCopy(BITMAP_* bmp, const BITMAP_* source);
VESSA_API void Bitmap_InitMove(BITMAP_* bmp, BITMAP_* source);
VESSA_API void Bitmap_Destroy(BITMAP_* bmp);
VESSA_API int32_t Bitmap_CreateDdb(BITMAP_* bmp, int32_t width, int32_t height);
VESSA_API int32_t Bitmap_CreateDib(BITMAP_* bmp, int32_t width, int32_t height, int32_t bitsPerPixel,
                                   int32_t dpiX, int32_t dpiY);
VESSA_API void Bitmap_SetKind(BITMAP_* bmp, BitmapKind kind);
VESSA_API void Bitmap_Release(BITMAP_* bmp);
VESSA_API void* Bitmap_GetDC(BITMAP_* bmp);
VESSA_API void Bitmap_ReleaseDC(BITMAP_* bmp, void* dc);
VESSA_API uint8_t* Bitmap_ScanLine(const BITMAP_* bmp, int32_t y);
VESSA_API int32_t Bitmap_PaletteSize(const BITMAP_* bmp);
VESSA_API void Bitmap_GetColorTable(const BITMAP_* bmp, RGBQUAD_* entries, int32_t first, int32_t count);
VESSA_API void Bitmap_SetColorTable(BITMAP_* bmp, const RGBQUAD_* entries, int32_t first, int32_t count);
VESSA_API void Bitmap_CopyColorTable(BITMAP_* target, const BITMAP_* source);
VESSA_API void Bitmap_Assign(BITMAP_* target, const BITMAP_* source);
VESSA_API void Bitmap_FromHBitmap(BITMAP_* bmp, void* bitmap);
VESSA_API void Bitmap_AssignWithKind(BITMAP_* target, const BITMAP_* source);
VESSA_API void Bitmap_MoveAssign(BITMAP_* target, BITMAP_* source);

/* Copy with conversion. */
VESSA_API void Bitmap_CopyRect(BITMAP_* target, int32_t x, int32_t y, int32_t width, int32_t height,
                               const BITMAP_* source, int32_t sx, int32_t sy);

/* Tone operations; destination null: in place. */
VESSA_API void Bitmap_Gamma(BITMAP_* source, BITMAP_* destination, double gamma);
VESSA_API void Bitmap_Multiply(BITMAP_* source, BITMAP_* destination, double factor);
VESSA_API void Bitmap_Brightness(BITMAP_* source, BITMAP_* destination, int32_t percent);

/* Pixel access and fill; rect null: the whole bitmap. */
VESSA_API void Bitmap_FillRectPixel(BITMAP_* bmp, const uint8_t* pixel, const BitmapRect* rect);
VESSA_API void Bitmap_FillRect(BITMAP_* bmp, uint32_t color, const BitmapRect* rect);
VESSA_API void Bitmap_SetAlphaRect(BITMAP_* bmp, int32_t alpha, const BitmapRect* rect);
VESSA_API uint32_t Bitmap_GetPixel(const BITMAP_* bmp, int32_t x, int32_t y);
VESSA_API void Bitmap_SetPixel(BITMAP_* bmp, int32_t x, int32_t y, uint32_t color);

/* Geometry; destination null (or the source itself): in place. */
typedef int32_t ResizeMode;
#define ResizeFill 0
#define ResizeFit 1
#define ResizeStretch 2

VESSA_API void Bitmap_Shrink(BITMAP_* source, BITMAP_* destination, int32_t factor);
VESSA_API void Bitmap_Resize(BITMAP_* source, BITMAP_* destination, int32_t width, int32_t height,
                             int32_t bitsPerPixel, int32_t smooth);
VESSA_API void Bitmap_FitResize(BITMAP_* source, BITMAP_* destination, int32_t width, int32_t height,
                                ResizeMode mode, int32_t smooth);
VESSA_API void Bitmap_FlipVertical(BITMAP_* source, BITMAP_* destination);
VESSA_API void Bitmap_Mirror(BITMAP_* source, BITMAP_* destination);
VESSA_API void Bitmap_Crop(BITMAP_* source, BITMAP_* destination, int32_t x, int32_t y, int32_t width,
                           int32_t height);
/* background: blue, green, red, alpha bytes or null; corners: 8 values (x, y of the
 * source's top-left, bottom-left, top-right, bottom-right corner) or null. */
VESSA_API void Bitmap_Rotate(BITMAP_* source, BITMAP_* destination, int32_t degrees, int32_t smooth,
                             const uint8_t* background, int32_t* corners);

VESSA_END_C

#ifdef __cplusplus
static_assert(sizeof(RGBQUAD_) == 4, "RGBQUAD_ layout");
static_assert(offsetof(BITMAP_, bitmap) == 8 && offsetof(BITMAP_, bitsPerPixel) == 16 &&
                  offsetof(BITMAP_, stride) == 28 && offsetof(BITMAP_, bits) == 32 &&
                  offsetof(BITMAP_, dpiX) == 40 && offsetof(BITMAP_, greyPalette) == 48 &&
                  offsetof(BITMAP_, fileBacked) == 49 && offsetof(BITMAP_, tempFile) == 56 &&
                  offsetof(BITMAP_, mapping) == 64 && sizeof(BITMAP_) == 72,
              "BITMAP_ layout");
static_assert(sizeof(BitmapRect) == 16, "BitmapRect layout");
#endif

#endif
