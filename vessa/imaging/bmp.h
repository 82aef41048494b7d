/* Uncompressed BMP files: reading and writing bitmaps from and to any stream
 * or a file path, and reading a file's size, depth and resolution. Success and
 * failure are told by the error record. */
#ifndef VESSA_IMAGING_BMP_H
#define VESSA_IMAGING_BMP_H

#include "vessa/core/stream.h"
#include "vessa/imaging/bitmap.h"

VESSA_BEGIN_C

typedef struct ImageInfo {
  int32_t width;
  int32_t height; /* always positive */
  int32_t bitsPerPixel;
  int32_t dpiX;
  int32_t dpiY;
} ImageInfo;

VESSA_API void Bitmap_ReadBmpInfoStream(STREAM_* stream, ImageInfo* info);
VESSA_API void Bitmap_ReadBmpInfoFile(const char16_t* path, ImageInfo* info);
VESSA_API void Bitmap_LoadBmpFile(BITMAP_* bmp, const char16_t* path);
VESSA_API void Bitmap_LoadBmpStream(BITMAP_* bmp, STREAM_* stream);
VESSA_API void Bitmap_SaveBmpFile(const BITMAP_* bmp, const char16_t* path);
VESSA_API void Bitmap_SaveBmpStream(const BITMAP_* bmp, STREAM_* stream);

VESSA_END_C

#ifdef __cplusplus
static_assert(sizeof(ImageInfo) == 20 && offsetof(ImageInfo, dpiY) == 16, "ImageInfo layout");
#endif

#endif
