/* JPEG files into and out of bitmaps over libjpeg-turbo: a full or reduced
 * decode, a header read that leaves the stream where it was, thumbnails and a
 * baseline encoder, each over a stream or a file. The outcome is the calling
 * thread's error code; the stream forms only add failures to the record. */
#ifndef VESSA_CODECS_JPEG_H
#define VESSA_CODECS_JPEG_H

#include "vessa/core/stream.h"
#include "vessa/imaging/bitmap.h"

VESSA_BEGIN_C

typedef struct JpegInfo {
  int32_t width;
  int32_t height;
  int32_t bitsPerPixel; /* components x 8 */
  int32_t colorSpace;   /* libjpeg's code: 0 unknown, 1 grey, 2 RGB, 3 YCbCr, 4 CMYK, 5 YCCK */
} JpegInfo;

#ifdef __cplusplus
static_assert(sizeof(JpegInfo) == 16 && offsetof(JpegInfo, colorSpace) == 12, "JpegInfo layout");
#endif

VESSA_API void Jpeg_LoadStream(BITMAP_* target, STREAM_* stream, JpegInfo* info);
VESSA_API void Jpeg_LoadFile(BITMAP_* target, const char16_t* path, JpegInfo* info);
/* quality is clamped to 1..100. */
VESSA_API void Jpeg_SaveStream(const BITMAP_* source, STREAM_* stream, int32_t quality);
VESSA_API void Jpeg_SaveFile(const BITMAP_* source, const char16_t* path, int32_t quality);
VESSA_API void Jpeg_ReadInfoStream(STREAM_* stream, JpegInfo* info);
VESSA_API void Jpeg_ReadInfoFile(const char16_t* path, JpegInfo* info);
/* A constant name; codes outside 0..15 give "unknown". */
VESSA_API const char* Jpeg_ColorSpaceName(int32_t code);
/* Decodes at 1/8, 1/4 or 1/2 size while the result still covers max(width,
 * height), then fits it into the box. */
VESSA_API void Jpeg_ThumbnailStream(BITMAP_* target, STREAM_* stream, int32_t width, int32_t height,
                                    ResizeMode mode, int32_t smooth);
VESSA_API void Jpeg_ThumbnailFile(BITMAP_* target, const char16_t* path, int32_t width, int32_t height,
                                  ResizeMode mode, int32_t smooth);

VESSA_END_C

#endif
