// PNG load and save of a full-HD picture against a plain libpng read or write
// loop over memory with the same transformations and compression settings.
// glibc's heap is kept warm for every side (vessa_bench::WarmPeerHeaps): freed
// memory stays in the process, as in a long-running program, so the ratios
// are the steady-state ones rather than page faults of the peer's.
#include "bench_ratio.h"
#include "codec_bench_data.h"

#include "vessa/codecs/png.h"
#include "vessa/core/stream.h"

#include <cstring>
#include <vector>

#include <png.h>

namespace {

constexpr int kW = 1920, kH = 1080;

struct Bitmap {
  BITMAP_ b;
  Bitmap() {
    Bitmap_Init(&b, BitmapKindDib);
    Bitmap_CreateDib(&b, kW, kH, 24, 0, 0);
    for (int y = 0; y < kH; ++y) {
      uint8_t* p = Bitmap_ScanLine(&b, y);
      for (int x = 0; x < kW; ++x, p += 3) {
        uint32_t noise = (uint32_t)(x * 2654435761u ^ y * 40503u) >> 29;
        p[0] = (uint8_t)(x * 255 / kW + noise);
        p[1] = (uint8_t)(y * 255 / kH);
        p[2] = (uint8_t)((x / 64 + y / 64) % 2 ? 200 : 40);
      }
    }
  }
  ~Bitmap() { Bitmap_Destroy(&b); }
};

struct Reader {
  const std::vector<uint8_t>* data;
  size_t at;
};

void readFromMemory(png_structp png, png_bytep out, size_t count) {
  auto* r = static_cast<Reader*>(png_get_io_ptr(png));
  if (r->at + count > r->data->size()) png_error(png, "Read error.");
  std::memcpy(out, r->data->data() + r->at, count);
  r->at += count;
}

void writeToMemory(png_structp png, png_bytep in, size_t count) {
  auto* v = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  v->insert(v->end(), in, in + count);
}

void noFlush(png_structp) {}

// The picture written by libpng itself with default settings.
void plainSave(const BITMAP_* b, std::vector<uint8_t>* out) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return;
  }
  png_set_write_fn(png, out, writeToMemory, noFlush);
  png_set_IHDR(png, info, kW, kH, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_set_bgr(png);
  for (int y = 0; y < kH; ++y) png_write_row(png, Bitmap_ScanLine(b, y));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
}

const std::vector<uint8_t>& encoded() {
  static std::vector<uint8_t> file = [] {
    Bitmap b;
    std::vector<uint8_t> v;
    plainSave(&b.b, &v);
    return v;
  }();
  return file;
}

void Load_vessa(benchmark::State& s) {
  loadEachIteration(s, encoded(), "load failed", [](STREAM_* in, BITMAP_* b) {
    Png_LoadStream(b, in, nullptr);
    return Err_GetCode() == 0;
  });
}

void Load_libpng(benchmark::State& s) {
  const std::vector<uint8_t>& file = encoded();
  Bitmap b;
  std::vector<png_bytep> rows(kH);
  for (int y = 0; y < kH; ++y) rows[y] = Bitmap_ScanLine(&b.b, y);
  for (auto _ : s) {
    Reader r{&file, 0};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
      png_destroy_read_struct(&png, &info, nullptr);
      s.SkipWithError("load failed");
      break;
    }
    png_set_read_fn(png, &r, readFromMemory);
    png_read_info(png, info);
    png_set_bgr(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
  }
}

void Save_vessa(benchmark::State& s) {
  Bitmap b;
  saveEachIteration(s, "save failed", [&b](STREAM_* out) {
    Png_SaveStream(&b.b, out);
    return Err_GetCode() == 0;
  });
}

void Save_libpng(benchmark::State& s) {
  Bitmap b;
  std::vector<uint8_t> out;
  out.reserve(encoded().size() * 2);
  for (auto _ : s) {
    out.clear();
    plainSave(&b.b, &out);
  }
}

}  // namespace

BENCHMARK(Load_vessa)->Name("Load/vessa")->Unit(benchmark::kMillisecond);
BENCHMARK(Load_libpng)->Name("Load/libpng")->Unit(benchmark::kMillisecond);
BENCHMARK(Save_vessa)->Name("Save/vessa")->Unit(benchmark::kMillisecond);
BENCHMARK(Save_libpng)->Name("Save/libpng")->Unit(benchmark::kMillisecond);

VESSA_BENCH_MAIN_WARM_HEAPS()
