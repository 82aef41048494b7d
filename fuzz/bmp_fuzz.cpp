// BMP reading from memory and buffered file streams into both record kinds,
// with and without a file-backed section; an accepted file saved and read
// again gives the same picture.
#include "vessa/core/error.h"
#include "vessa/core/stream.h"
#include "vessa/imaging/bmp.h"

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

[[noreturn]] void fail() { std::abort(); }

// A file for the buffered stream, one per process, removed at exit.
struct Scratch {
  std::string path = "/tmp/vessa-bmpfuzz-" + std::to_string(getpid()) + ".bmp";
  std::u16string wide{path.begin(), path.end()};
  ~Scratch() { unlink(path.c_str()); }
};
const std::u16string& scratchPath() {
  static Scratch scratch;
  return scratch.wide;
}

void same(const BITMAP_* a, const BITMAP_* b) {
  if (a->width != b->width || a->height != b->height || a->bitsPerPixel != b->bitsPerPixel ||
      a->greyPalette != b->greyPalette)
    fail();
  // Resolutions survive the trip through pixels per metre when they are sane.
  auto sane = [](int32_t dpi) { return dpi >= 0 && dpi <= 100000; };
  if ((sane(a->dpiX) && a->dpiX != b->dpiX) || (sane(a->dpiY) && a->dpiY != b->dpiY)) fail();
  if (a->kind == BitmapKindDib) {
    // Rows compared over their pixels, not the padding.
    int64_t used = ((int64_t)a->width * a->bitsPerPixel + 7) / 8;
    for (int32_t y = 0; y < a->height; ++y) {
      const uint8_t* ra = Bitmap_ScanLine(a, y);
      const uint8_t* rb = Bitmap_ScanLine(b, y);
      if (std::memcmp(ra, rb, (size_t)(used - 1))) fail();
      int rest = (int)((int64_t)a->width * a->bitsPerPixel % 8);
      uint8_t mask = rest ? (uint8_t)(0xFF << (8 - rest)) : 0xFF;
      if ((ra[used - 1] ^ rb[used - 1]) & mask) fail();
    }
    if (a->bitsPerPixel <= 8) {
      RGBQUAD_ pa[256], pb[256];
      Bitmap_GetColorTable(a, pa, 0, 0);
      Bitmap_GetColorTable(b, pb, 0, 0);
      if (std::memcmp(pa, pb, sizeof(RGBQUAD_) << a->bitsPerPixel)) fail();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  const uint8_t* file = data + 1;
  const size_t fileSize = size - 1;
  BITMAP_ bmp;
  Bitmap_Init(&bmp, mode & 1 ? BitmapKindDdb : BitmapKindDib);
  bmp.fileBacked = (mode >> 1) & 1;
  ImageInfo info;
  switch ((mode >> 2) % 3) {
    case 0: {
      BUF_STREAM_ s;
      BufStream_Init(&s.stream, file, (int64_t)fileSize);
      Bitmap_ReadBmpInfoStream(&s.stream, &info);
      if (s.stream.procs.getPosition(&s.stream) != 0) fail();
      Bitmap_LoadBmpStream(&bmp, &s.stream);
      s.stream.procs.close(&s.stream);
      break;
    }
    case 1: {
      MEM_STREAM_ m;
      STREAM_* s = MemStream_Init(&m.stream);
      s->procs.write(s, file, (int32_t)fileSize);
      s->procs.seek(s, 0);
      Bitmap_LoadBmpStream(&bmp, s);
      s->procs.close(s);
      break;
    }
    default: {
      FILE_STREAM_ f;
      FileStream_Init(&f.stream);
      FileStream_Open(&f.stream, scratchPath().c_str(), "w");
      f.stream.procs.write(&f.stream, file, (int32_t)fileSize);
      f.stream.procs.close(&f.stream);
      Bitmap_LoadBmpFile(&bmp, scratchPath().c_str());
      break;
    }
  }
  const bool accepted = Err_GetCode() == 0;
  if (accepted != (bmp.bitmap != nullptr)) fail();
  if (accepted && bmp.kind == BitmapKindDib) {
    MEM_STREAM_ m;
    STREAM_* s = MemStream_Init(&m.stream);
    Bitmap_SaveBmpStream(&bmp, s);
    if (Err_GetCode() != 0) fail();
    s->procs.seek(s, 0);
    BITMAP_ again;
    Bitmap_Init(&again, BitmapKindDib);
    Bitmap_LoadBmpStream(&again, s);
    if (Err_GetCode() != 0) fail();
    same(&bmp, &again);
    Bitmap_Destroy(&again);
    s->procs.close(s);
  }
  Bitmap_Destroy(&bmp);
  return 0;
}
