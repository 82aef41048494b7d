/* PNG files into and out of bitmaps: a load (or, with a null target, a header
 * read), a reduced load for thumbnails and a save, each over a stream at its
 * current position or over a file. The outcome is the calling thread's error
 * code; the stream forms only add failures to the record. */
#ifndef VESSA_CODECS_PNG_H
#define VESSA_CODECS_PNG_H

#include "vessa/core/stream.h"
#include "vessa/imaging/bitmap.h"

VESSA_BEGIN_C

/* Taken from the file's header, before any conversion. */
typedef struct PngInfo {
  int32_t colorType; /* 0 grey, 2 RGB, 3 palette, 4 grey + alpha, 6 RGB + alpha */
  int32_t width;
  int32_t height;
  int32_t bitsPerPixel; /* channels x bit depth */
  int32_t bitDepth;
  int32_t channels;
  int32_t xPixelsPerMeter; /* 0 without a pHYs chunk in metres */
  int32_t yPixelsPerMeter;
} PngInfo;

#ifdef __cplusplus
static_assert(sizeof(PngInfo) == 32 && offsetof(PngInfo, bitsPerPixel) == 12 &&
                  offsetof(PngInfo, xPixelsPerMeter) == 24,
              "PngInfo layout");
#endif

VESSA_API void Png_LoadStream(BITMAP_* target, STREAM_* stream, PngInfo* info);
VESSA_API void Png_LoadFile(BITMAP_* target, const char16_t* path, PngInfo* info);
/* Decodes at the largest whole reduction that keeps both sides above
 * max(width, height), then fits the result into the box. */
VESSA_API void Png_ThumbnailStream(BITMAP_* target, STREAM_* stream, PngInfo* info, int32_t width, int32_t height,
                                   ResizeMode mode, int32_t smooth);
VESSA_API void Png_ThumbnailFile(BITMAP_* target, const char16_t* path, PngInfo* info, int32_t width,
                                 int32_t height, ResizeMode mode, int32_t smooth);
VESSA_API void Png_SaveStream(const BITMAP_* source, STREAM_* stream);
VESSA_API void Png_SaveFile(const BITMAP_* source, const char16_t* path);

VESSA_END_C

#endif
