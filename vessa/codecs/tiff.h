/* TIFF files over libtiff: one-shot loads, thumbnails and a one-page save, and
 * a caller-held handle on a TIFF over a stream that reads any page by index
 * (as information, a bitmap, a thumbnail or row by row) or writes pages one
 * after the other, whole bitmaps or bands of rows. The outcome is the calling
 * thread's error code; where a function returns true or false, that too. */
#ifndef VESSA_CODECS_TIFF_H
#define VESSA_CODECS_TIFF_H

#include "vessa/core/stream.h"
#include "vessa/imaging/bitmap.h"

VESSA_BEGIN_C

/* A file and the last page read from it (or, when writing, the page being
 * written). width, height and the resolutions are as displayed: swapped for
 * the orientations that turn the page by a quarter. */
typedef struct TIFFFILE_ {
  int32_t pageCount; /* reading: pages in the file; writing: pages begun */
  int32_t width;
  int32_t height;
  int32_t bitsPerPixel; /* bits per sample x samples per pixel, as stored */
  int32_t bitsPerSample;
  int32_t samplesPerPixel;
  int32_t dpiX;
  int32_t dpiY;
  int32_t photometric;
  int32_t compression;
  void* tiff; /* the open libtiff handle, null when closed */
  int32_t rowCounter; /* rows written to the current page */
  uint8_t invert;     /* the current 1-bit page is written with its bits inverted */
} TIFFFILE_;

/* One page as stored (never turned by its orientation). */
typedef struct TiffPageInfo {
  uint32_t width;
  uint32_t height;
  int32_t bitsPerPixel;
  int32_t bitsPerSample;
  int32_t samplesPerPixel;
  int32_t dpiX;
  int32_t dpiY;
  int32_t photometric;
  int32_t compression;
  int32_t orientation; /* 1 when absent */
  uint8_t tiled;
  uint32_t tileWidth;
  uint32_t tileLength;
  int32_t paletteSize; /* entries of the page's colour table, 0 above 8 bits per pixel */
  RGBQUAD_ palette[256]; /* entries the page defines; the rest are left as they were */
} TiffPageInfo;

#ifdef __cplusplus
static_assert(offsetof(TIFFFILE_, compression) == 36 && offsetof(TIFFFILE_, tiff) == 40 &&
                  offsetof(TIFFFILE_, rowCounter) == 48 && offsetof(TIFFFILE_, invert) == 52 &&
                  sizeof(TIFFFILE_) == 56,
              "TIFFFILE_ layout");
static_assert(offsetof(TiffPageInfo, orientation) == 36 && offsetof(TiffPageInfo, tiled) == 40 &&
                  offsetof(TiffPageInfo, tileWidth) == 44 && offsetof(TiffPageInfo, paletteSize) == 52 &&
                  offsetof(TiffPageInfo, palette) == 56 && sizeof(TiffPageInfo) == 1080,
              "TiffPageInfo layout");
#endif

/* A constant name of a compression code; unknown codes give "Unknown". */
VESSA_API const char* Tiff_CompressionName(uint32_t code);

/* One-shot reads of page `page`; a null bitmap fills only the description.
 * A bitmap of the page's shape is reused. A page refused before its pixels
 * are read leaves the bitmap as it was; one whose pixels fail to read leaves
 * it empty (as Tiff_ReadPage does), never half read. */
VESSA_API void Tiff_LoadPageStream(BITMAP_* bitmap, STREAM_* stream, int32_t page, TIFFFILE_* description);
VESSA_API void Tiff_LoadPageFile(BITMAP_* bitmap, const char16_t* path, int32_t page, TIFFFILE_* description);
VESSA_API void Tiff_ThumbnailStream(BITMAP_* bitmap, STREAM_* stream, int32_t page, TIFFFILE_* description,
                                    int32_t width, int32_t height, ResizeMode mode, int32_t smooth);
VESSA_API void Tiff_ThumbnailFile(BITMAP_* bitmap, const char16_t* path, int32_t page, TIFFFILE_* description,
                                  int32_t width, int32_t height, ResizeMode mode, int32_t smooth);

/* The handle. The stream belongs to the caller and must outlive the open handle. */
VESSA_API void Tiff_Init(TIFFFILE_* file);
VESSA_API void Tiff_InitMove(TIFFFILE_* file, TIFFFILE_* source);
VESSA_API void Tiff_Destroy(TIFFFILE_* file);
/* mode: "r" or "w" (libtiff's mode letters). */
VESSA_API uint8_t Tiff_Open(TIFFFILE_* file, STREAM_* stream, const char* mode);
VESSA_API void Tiff_Close(TIFFFILE_* file);
VESSA_API uint8_t Tiff_GetPageInfo(TIFFFILE_* file, int32_t page, TiffPageInfo* info);
VESSA_API uint8_t Tiff_ReadPage(TIFFFILE_* file, int32_t page, BITMAP_* bitmap);
VESSA_API uint8_t Tiff_ReadPageThumbnail(TIFFFILE_* file, int32_t page, BITMAP_* bitmap, int32_t width,
                                         int32_t height, ResizeMode mode, int32_t smooth);
/* A row of the page last selected, as stored; buffer: Tiff_ScanlineSize bytes. */
VESSA_API uint8_t Tiff_ReadScanline(TIFFFILE_* file, int32_t row, void* buffer);

/* Writing: per page either Tiff_WritePage, or Tiff_BeginPage, rows and
 * Tiff_EndPage. compression: a TIFF compression code; orientation: the
 * Orientation tag written. */
VESSA_API uint8_t Tiff_WritePage(TIFFFILE_* file, const BITMAP_* bitmap, int32_t compression, int32_t orientation);
/* table: the colour table of a 1-, 4- or 8-bit page (2^depth entries). */
VESSA_API uint8_t Tiff_BeginPage(TIFFFILE_* file, int32_t width, int32_t height, int32_t depth,
                                 const RGBQUAD_* table, int32_t dpiX, int32_t dpiY, int32_t compression,
                                 int32_t orientation);
/* A row already in the file's form (red, green, blue order). */
VESSA_API uint8_t Tiff_WriteScanline(TIFFFILE_* file, const void* row);
/* The bitmap's rows from its top, below the rows already written. */
VESSA_API uint8_t Tiff_WriteRows(TIFFFILE_* file, const BITMAP_* bitmap);
VESSA_API uint8_t Tiff_EndPage(TIFFFILE_* file);
VESSA_API int32_t Tiff_ScanlineSize(TIFFFILE_* file);

VESSA_API void Tiff_SaveStream(const BITMAP_* bitmap, STREAM_* stream, int32_t compression, int32_t orientation);
VESSA_API void Tiff_SaveFile(const BITMAP_* bitmap, const char16_t* path, int32_t compression, int32_t orientation);

VESSA_END_C

#endif
