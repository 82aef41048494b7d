/* GIF files into and out of bitmaps over giflib: one frame at a time, every
 * frame through a callback, a thumbnail of the first frame, and a saver that
 * writes one frame (true-colour pictures reduced to 256 colours first), each
 * over a stream at its current position or over a file. The outcome is the
 * calling thread's error code; the stream forms only add failures to it. */
#ifndef VESSA_CODECS_GIF_H
#define VESSA_CODECS_GIF_H

#include "vessa/core/stream.h"
#include "vessa/imaging/bitmap.h"

VESSA_BEGIN_C

typedef struct GifFrameInfo {
  int32_t frameCount;
  int32_t width; /* of this frame, not of the logical screen */
  int32_t height;
  int32_t left; /* position on the logical screen */
  int32_t top;
  int32_t delay;    /* milliseconds; 0 without a graphics control block */
  int32_t disposal; /* 0 unspecified, 1 leave, 2 restore background, 3 restore previous */
} GifFrameInfo;

#ifdef __cplusplus
static_assert(sizeof(GifFrameInfo) == 28 && offsetof(GifFrameInfo, delay) == 20, "GifFrameInfo layout");
#endif

/* Called once per frame in file order; the bitmap and the info belong to the
 * enumeration and are valid during the call only. 0 ends the enumeration. */
typedef int32_t (*GifFrameProc)(int32_t index, BITMAP_* bitmap, GifFrameInfo* info, void* user);

/* A frame with a transparent colour becomes a 32-bit bitmap (transparent
 * pixels all zero), any other an 8-bit bitmap with the frame's colour map.
 * A null target fills only the info. A negative index reads frame 0. */
VESSA_API void Gif_LoadFrameStream(BITMAP_* target, STREAM_* stream, int32_t index, GifFrameInfo* info);
VESSA_API void Gif_LoadFrameFile(BITMAP_* target, const char16_t* path, int32_t index, GifFrameInfo* info);
VESSA_API void Gif_EnumFramesStream(STREAM_* stream, GifFrameProc proc, void* user);
VESSA_API void Gif_EnumFramesFile(const char16_t* path, GifFrameProc proc, void* user);
VESSA_API void Gif_ThumbnailStream(BITMAP_* target, STREAM_* stream, GifFrameInfo* info, int32_t width,
                                   int32_t height, ResizeMode mode, int32_t smooth);
VESSA_API void Gif_ThumbnailFile(BITMAP_* target, const char16_t* path, GifFrameInfo* info, int32_t width,
                                 int32_t height, ResizeMode mode, int32_t smooth);
/* transparency: for 1-, 4- and 8-bit sources a palette index 0..255 written
 * as the transparent colour (anything else: none); for 32-bit sources the
 * background colour 0x00BBGGRR that partly transparent pixels are blended
 * over; ignored for 16 and 24 bits. */
VESSA_API void Gif_SaveStream(const BITMAP_* source, STREAM_* stream, int32_t transparency);
VESSA_API void Gif_SaveFile(const BITMAP_* source, const char16_t* path, int32_t transparency);

VESSA_END_C

#endif
