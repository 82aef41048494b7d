// BMP load and save of a 24-bpp 6000 x 4000 picture against plain read and
// write of the same bytes from and to a file.
// glibc's heap is kept warm for every side (vessa_bench::WarmPeerHeaps): freed
// memory stays in the process, as in a long-running program, so the ratios
// are the steady-state ones rather than page faults of the peer's.
#include "bench_ratio.h"
#include "support/temp_folder.h"

#include "vessa/core/error.h"
#include "vessa/imaging/bmp.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int kW = 6000, kH = 4000;

struct Files {
  support::TempFolder dir{"vessa-bmpbench"};
  std::string in = dir.at("in.bmp"), out = dir.at("out.bmp");
  std::u16string inW = dir.wide("in.bmp"), outW = dir.wide("out.bmp");
  int64_t size = 0;
  Files() {
    BITMAP_ b;
    Bitmap_Init(&b, BitmapKindDib);
    Bitmap_CreateDib(&b, kW, kH, 24, 300, 300);
    auto* p = static_cast<uint8_t*>(b.bits);
    for (int64_t i = 0; i < (int64_t)b.stride * kH; ++i) p[i] = (uint8_t)(i * 131 + (i >> 9));
    Bitmap_SaveBmpFile(&b, inW.c_str());
    size = 54 + (int64_t)b.stride * kH;
    Bitmap_Destroy(&b);
  }
};

Files& files() {
  static Files f;
  return f;
}

void Load_vessa(benchmark::State& s) {
  files();
  BITMAP_ b;
  Bitmap_Init(&b, BitmapKindDib);
  for (auto _ : s) {
    Bitmap_LoadBmpFile(&b, files().inW.c_str());
    if (Err_GetCode() != 0) s.SkipWithError("load failed");
  }
  Bitmap_Destroy(&b);
}

void Load_read(benchmark::State& s) {
  files();
  for (auto _ : s) {
    // A fresh buffer per load, as a loader makes its picture.
    std::vector<uint8_t>* buffer = new std::vector<uint8_t>();
    buffer->resize((size_t)files().size);
    int fd = open(files().in.c_str(), O_RDONLY);
    for (int64_t done = 0; done < files().size;) {
      ssize_t n = read(fd, buffer->data() + done, (size_t)(files().size - done));
      if (n <= 0) break;
      done += n;
    }
    close(fd);
    benchmark::DoNotOptimize(buffer->data());
    delete buffer;
  }
}

void Save_vessa(benchmark::State& s) {
  BITMAP_ b;
  Bitmap_Init(&b, BitmapKindDib);
  Bitmap_LoadBmpFile(&b, files().inW.c_str());
  for (auto _ : s) Bitmap_SaveBmpFile(&b, files().outW.c_str());
  Bitmap_Destroy(&b);
}

void Save_write(benchmark::State& s) {
  std::vector<uint8_t> buffer((size_t)files().size, 7);
  for (auto _ : s) {
    int fd = open(files().out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    for (int64_t done = 0; done < files().size;) {
      ssize_t n = write(fd, buffer.data() + done, (size_t)(files().size - done));
      if (n <= 0) break;
      done += n;
    }
    close(fd);
  }
}

BENCHMARK(Load_vessa)->Name("LoadBmp24/vessa")->MinTime(2)->Unit(benchmark::kMillisecond);
BENCHMARK(Load_read)->Name("LoadBmp24/read")->MinTime(2)->Unit(benchmark::kMillisecond);
BENCHMARK(Save_vessa)->Name("SaveBmp24/vessa")->Unit(benchmark::kMillisecond);
BENCHMARK(Save_write)->Name("SaveBmp24/write")->Unit(benchmark::kMillisecond);

}  // namespace

VESSA_BENCH_MAIN_WARM_HEAPS()
