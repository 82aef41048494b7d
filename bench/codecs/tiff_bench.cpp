// Multi-page TIFF: four 24-bit LZW pages (horizontal differencing) read and
// written through the handle, against plain libtiff scanline loops over the
// same memory that produce and consume the same blue-green-red rows.
// glibc's heap is kept warm for every side (vessa_bench::WarmPeerHeaps): freed
// memory stays in the process, as in a long-running program, so the ratios
// are the steady-state ones rather than page faults of the peer's.
#include "bench_ratio.h"
#include "codec_bench_data.h"

#include "vessa/codecs/tiff.h"
#include "vessa/core/stream.h"

#include <cstring>
#include <utility>
#include <vector>

#include <tiffio.h>

namespace {

constexpr int kW = 1600, kH = 1200, kPages = 4;

struct Pages {
  BITMAP_ b[kPages];
  Pages() {
    for (int p = 0; p < kPages; ++p) {
      Bitmap_Init(&b[p], BitmapKindDib);
      Bitmap_CreateDib(&b[p], kW, kH, 24, 300, 300);
      for (int y = 0; y < kH; ++y) {
        uint8_t* px = Bitmap_ScanLine(&b[p], y);
        for (int x = 0; x < kW; ++x, px += 3) {
          uint32_t noise = (uint32_t)(x * 2654435761u ^ y * 40503u ^ p * 977u) >> 29;
          px[0] = (uint8_t)(x * 255 / kW + noise);
          px[1] = (uint8_t)(y * 255 / kH + p * 30);
          px[2] = (uint8_t)((x / 64 + y / 64 + p) % 2 ? 200 : 40);
        }
      }
    }
  }
  ~Pages() {
    for (auto& b : this->b) Bitmap_Destroy(&b);
  }
};

const Pages& pages() {
  static Pages p;
  return p;
}

// A growable memory file for libtiff's client procedures.
struct MemFile {
  std::vector<uint8_t> data;
  uint64_t at = 0;
};

tmsize_t memRead(thandle_t h, void* buf, tmsize_t n) {
  auto* f = static_cast<MemFile*>(h);
  uint64_t left = f->at < f->data.size() ? f->data.size() - f->at : 0;
  if ((uint64_t)n > left) n = (tmsize_t)left;
  std::memcpy(buf, f->data.data() + f->at, (size_t)n);
  f->at += (uint64_t)n;
  return n;
}
tmsize_t memWrite(thandle_t h, void* buf, tmsize_t n) {
  auto* f = static_cast<MemFile*>(h);
  if (f->at + (uint64_t)n > f->data.size()) f->data.resize(f->at + (uint64_t)n);
  std::memcpy(f->data.data() + f->at, buf, (size_t)n);
  f->at += (uint64_t)n;
  return n;
}
toff_t memSeek(thandle_t h, toff_t off, int whence) {
  auto* f = static_cast<MemFile*>(h);
  f->at = whence == SEEK_SET ? off : whence == SEEK_CUR ? f->at + off : f->data.size() + off;
  return f->at;
}
int memClose(thandle_t) { return 0; }
toff_t memSize(thandle_t h) { return static_cast<MemFile*>(h)->data.size(); }
int memMap(thandle_t, void**, toff_t*) { return 0; }
void memUnmap(thandle_t, void*, toff_t) {}

TIFF* openMem(MemFile* f, const char* mode) {
  return TIFFClientOpen("", mode, f, memRead, memWrite, memSeek, memClose, memSize, memMap, memUnmap);
}

void plainWrite(MemFile* f) {
  TIFF* tif = openMem(f, "w");
  std::vector<uint8_t> row((size_t)kW * 3);
  for (int p = 0; p < kPages; ++p) {
    const BITMAP_* b = &pages().b[p];
    TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
    TIFFSetField(tif, TIFFTAG_PAGENUMBER, p + 1, p + 1);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kW);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kH);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, 300.0);
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, 300.0);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    for (int y = 0; y < kH; ++y) {
      const uint8_t* in = Bitmap_ScanLine(b, y);
      for (int x = 0; x < kW; ++x) row[3 * x] = in[3 * x + 2], row[3 * x + 1] = in[3 * x + 1], row[3 * x + 2] = in[3 * x];
      TIFFWriteScanline(tif, row.data(), (uint32_t)y, 0);
    }
    TIFFWriteDirectory(tif);
  }
  TIFFClose(tif);
}

const std::vector<uint8_t>& encoded() {
  static std::vector<uint8_t> file = [] {
    MemFile f;
    plainWrite(&f);
    return f.data;
  }();
  return file;
}

void Read_vessa(benchmark::State& s) {
  loadEachIteration(s, encoded(), "read failed", [](STREAM_* in, BITMAP_* b) {
    TIFFFILE_ t;
    Tiff_Init(&t);
    bool ok = Tiff_Open(&t, in, "r");
    for (int p = 0; ok && p < t.pageCount; ++p) ok = Tiff_ReadPage(&t, p, b);
    Tiff_Close(&t);
    return ok;
  });
}

void Read_libtiff(benchmark::State& s) {
  MemFile f;
  f.data = encoded();
  BITMAP_ b;
  Bitmap_Init(&b, BitmapKindDib);
  Bitmap_CreateDib(&b, kW, kH, 24, 0, 0);
  for (auto _ : s) {
    f.at = 0;
    TIFF* tif = openMem(&f, "r");
    do {
      for (int y = 0; y < kH; ++y) {
        uint8_t* row = Bitmap_ScanLine(&b, y);
        TIFFReadScanline(tif, row, (uint32_t)y, 0);
        for (int x = 0; x < kW; ++x) std::swap(row[3 * x], row[3 * x + 2]);
      }
    } while (TIFFReadDirectory(tif));
    TIFFClose(tif);
  }
  Bitmap_Destroy(&b);
}

void Write_vessa(benchmark::State& s) {
  MEM_STREAM_ out;
  MemStream_Init(&out.stream);
  for (auto _ : s) {
    out.data.size = 0;  // the same memory again, as the peer reuses its vector
    out.data.position = 0;
    TIFFFILE_ t;
    Tiff_Init(&t);
    bool ok = Tiff_Open(&t, &out.stream, "w");
    for (int p = 0; ok && p < kPages; ++p) ok = Tiff_WritePage(&t, &pages().b[p], COMPRESSION_LZW, 1);
    Tiff_Close(&t);
    if (!ok) {
      s.SkipWithError("write failed");
      break;
    }
  }
  out.stream.procs.close(&out.stream);
}

void Write_libtiff(benchmark::State& s) {
  MemFile f;
  f.data.reserve(encoded().size() * 2);
  for (auto _ : s) {
    f.data.clear();
    f.at = 0;
    plainWrite(&f);
  }
}

}  // namespace

BENCHMARK(Read_vessa)->Name("Read/vessa")->Unit(benchmark::kMillisecond);
BENCHMARK(Read_libtiff)->Name("Read/libtiff")->Unit(benchmark::kMillisecond);
BENCHMARK(Write_vessa)->Name("Write/vessa")->Unit(benchmark::kMillisecond);
BENCHMARK(Write_libtiff)->Name("Write/libtiff")->Unit(benchmark::kMillisecond);

VESSA_BENCH_MAIN_WARM_HEAPS()
