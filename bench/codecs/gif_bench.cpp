// GIF decoding of a full-HD frame with a transparent colour (so both sides
// expand indices into 32-bit pixels) against giflib's own DGifSlurp over
// memory followed by a plain palette expansion loop.
// glibc's heap is kept warm for every side (vessa_bench::WarmPeerHeaps): freed
// memory stays in the process, as in a long-running program, so the ratios
// are the steady-state ones rather than page faults of the peer's.
#include "bench_ratio.h"
#include "codec_bench_data.h"

#include "vessa/codecs/gif.h"
#include "vessa/core/stream.h"
#include "vessa/imaging/palette_internal.h"

#include <cstring>
#include <vector>

#include <gif_lib.h>

namespace {

constexpr int kW = 1920, kH = 1080, kTransparent = 7;

int writeToVector(GifFileType* gif, const GifByteType* data, int count) {
  auto* v = static_cast<std::vector<uint8_t>*>(gif->UserData);
  v->insert(v->end(), data, data + count);
  return count;
}

// A 256-colour frame of soft gradients with some noise, written by giflib.
const std::vector<uint8_t>& encoded() {
  static std::vector<uint8_t> file = [] {
    std::vector<uint8_t> out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, writeToVector, &error);
    GifColorType colours[256];
    for (int i = 0; i < 256; ++i) colours[i] = {(uint8_t)i, (uint8_t)(255 - i), (uint8_t)(i * 7)};
    ColorMapObject* map = GifMakeMapObject(256, colours);
    EGifSetGifVersion(gif, true);
    EGifPutScreenDesc(gif, kW, kH, 8, 0, map);
    GraphicsControlBlock gcb{DISPOSAL_UNSPECIFIED, false, 0, kTransparent};
    GifByteType ext[4];
    EGifGCBToExtension(&gcb, ext);
    EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, ext);
    EGifPutImageDesc(gif, 0, 0, kW, kH, false, nullptr);
    std::vector<GifPixelType> row(kW);
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW; ++x) {
        uint32_t noise = (uint32_t)(x * 2654435761u ^ y * 40503u) >> 30;
        row[x] = (GifPixelType)((x / 8 + y / 8 + noise) & 255);
      }
      EGifPutLine(gif, row.data(), kW);
    }
    EGifCloseFile(gif, &error);
    GifFreeMapObject(map);
    return out;
  }();
  return file;
}

struct Reader {
  const std::vector<uint8_t>* data;
  size_t at;
};

int readFromMemory(GifFileType* gif, GifByteType* out, int count) {
  auto* r = static_cast<Reader*>(gif->UserData);
  size_t n = r->data->size() - r->at;
  if ((size_t)count < n) n = (size_t)count;
  std::memcpy(out, r->data->data() + r->at, n);
  r->at += n;
  return (int)n;
}

void Decode_vessa(benchmark::State& s) {
  loadEachIteration(s, encoded(), "decode failed", [](STREAM_* in, BITMAP_* b) {
    Gif_LoadFrameStream(b, in, 0, nullptr);
    return Err_GetCode() == 0 && b->bitsPerPixel == 32;
  });
}

void Decode_giflib(benchmark::State& s) {
  const std::vector<uint8_t>& file = encoded();
  std::vector<uint32_t> pixels((size_t)kW * kH);
  for (auto _ : s) {
    Reader r{&file, 0};
    int error = 0;
    GifFileType* gif = DGifOpen(&r, readFromMemory, &error);
    if (!gif || DGifSlurp(gif) != GIF_OK) {
      s.SkipWithError("decode failed");
      break;
    }
    GraphicsControlBlock gcb;
    DGifSavedExtensionToGCB(gif, 0, &gcb);
    const SavedImage& image = gif->SavedImages[0];
    const ColorMapObject* map = image.ImageDesc.ColorMap ? image.ImageDesc.ColorMap : gif->SColorMap;
    uint32_t table[256] = {};
    for (int i = 0; i < map->ColorCount; ++i)
      table[i] = 0xFF000000u | (uint32_t)map->Colors[i].Red << 16 | (uint32_t)map->Colors[i].Green << 8 |
                 map->Colors[i].Blue;
    if (gcb.TransparentColor >= 0) table[gcb.TransparentColor] = 0;
    const int w = image.ImageDesc.Width, h = image.ImageDesc.Height;
    for (int y = 0; y < h; ++y) {
      const GifByteType* in = image.RasterBits + (size_t)y * w;
      uint32_t* out = pixels.data() + (size_t)(h - 1 - y) * w;
      for (int x = 0; x < w; ++x) out[x] = table[in[x]];
    }
    DGifCloseFile(gif, &error);
    benchmark::DoNotOptimize(pixels.data());
  }
}

}  // namespace

BENCHMARK(Decode_vessa)->Name("Decode/vessa")->Unit(benchmark::kMillisecond);
BENCHMARK(Decode_giflib)->Name("Decode/giflib")->Unit(benchmark::kMillisecond);

VESSA_BENCH_MAIN_WARM_HEAPS()
