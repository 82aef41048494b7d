// The TIFFFILE_ record: its life cycle, the open and close, and the page
// reads through an open handle.
#include "tiff_internal.h"

#include "vessa/codecs/frame_internal.h"

#include <climits>
#include <cstring>

namespace {

using namespace vessa;


inline TIFF* handleOf(const TIFFFILE_* file) { return static_cast<TIFF*>(file->tiff); }

// The handle must be open and the page one of its pages.
bool checkPage(TIFFFILE_* file, int32_t page) {
  if (!file || !file->tiff) {
    err::lib(kMsgTiffNotOpen);
    return false;
  }
  if (page < 0 || page >= file->pageCount) {
    err::lib(kMsgInvalidPage);
    return false;
  }
  return true;
}

// The handle must be open and its current page one that read whole: a row
// read must not be let loose on a half-made directory.
bool checkCurrentPage(TIFFFILE_* file) {
  if (!file || !file->tiff) {
    err::lib(kMsgTiffNotOpen);
    return false;
  }
  if (!codecs::tiff::pageReadable(handleOf(file))) {
    err::lib(kMsgInvalidPage);
    return false;
  }
  return true;
}

}  // namespace

extern "C" {

void Tiff_Init(TIFFFILE_* file) {
  if (file) std::memset(file, 0, sizeof *file);
}

void Tiff_InitMove(TIFFFILE_* file, TIFFFILE_* source) {
  if (!file) return;
  std::memset(file, 0, sizeof *file);
  if (!source || source == file) return;
  *file = *source;
  std::memset(source, 0, sizeof *source);
}

uint8_t Tiff_Open(TIFFFILE_* file, STREAM_* stream, const char* mode) {
  err::clear();
  // A handle still open in the record would otherwise be lost with its memory.
  Tiff_Close(file);
  file->pageCount = 0;
  TIFF* tif = codecs::tiff::open(stream, mode);
  file->tiff = tif;
  if (!tif || Err_GetCode() != 0) return 0;
  if (mode && mode[0] == 'r') {
    file->pageCount = codecs::tiff::pageCount(tif);
    if (Err_GetCode() != 0) return 0;
  }
  return 1;
}

void Tiff_Close(TIFFFILE_* file) {
  if (!file || !file->tiff) return;
  codecs::tiff::close(handleOf(file));
  file->tiff = nullptr;
}

uint8_t Tiff_GetPageInfo(TIFFFILE_* file, int32_t page, TiffPageInfo* info) {
  err::clear();
  if (!checkPage(file, page)) return 0;
  return codecs::tiff::readPageInfo(handleOf(file), page, file, info) ? 1 : 0;
}

uint8_t Tiff_ReadPage(TIFFFILE_* file, int32_t page, BITMAP_* bitmap) {
  err::clear();
  if (!checkPage(file, page)) return 0;
  return codecs::tiff::readPageBitmap(handleOf(file), bitmap, page, file) ? 1 : 0;
}

uint8_t Tiff_ReadPageThumbnail(TIFFFILE_* file, int32_t page, BITMAP_* bitmap, int32_t width, int32_t height,
                               int32_t mode, int32_t smooth) {
  err::clear();
  if (!checkPage(file, page)) return 0;
  BITMAP_ work;
  Bitmap_Init(&work, BitmapKindDib);
  codecs::tiff::readPageReduced(handleOf(file), &work, page, file, (uint32_t)(width > height ? width : height));
  codecs::finishThumbnail(bitmap, &work, width, height, mode, smooth);
  return Err_GetCode() == 0 ? 1 : 0;
}

uint8_t Tiff_ReadScanline(TIFFFILE_* file, int32_t row, void* buffer) {
  if (!checkCurrentPage(file) || !codecs::tiff::freshRows(handleOf(file)) ||
      !codecs::tiff::lzmaWithinPage(handleOf(file)))
    return 0;
  if (TIFFReadScanline(handleOf(file), buffer, (uint32_t)row, 0) != -1) return 1;
  codecs::tiff::staleRows(handleOf(file));
  return 0;
}

int32_t Tiff_ScanlineSize(TIFFFILE_* file) {
  if (!checkCurrentPage(file) || !codecs::tiff::freshRows(handleOf(file))) return 0;
  uint64_t size = TIFFScanlineSize64(handleOf(file));
  if (size > (uint64_t)INT32_MAX) {
    codecs::tiff::recordMessage("Integer arithmetic overflow");
    return 0;
  }
  return (int32_t)size;
}

}  // extern "C"
