// JPEG decoding (full size and 1/8), and encoding, of a full-HD photograph-like
// picture against plain libjpeg-turbo loops over memory with the same settings
// and the same pixel format: what the library's layer adds is what shows.
// glibc's heap is kept warm for every side (vessa_bench::WarmPeerHeaps): freed
// memory stays in the process, as in a long-running program, so the ratios
// are the steady-state ones rather than page faults of the peer's.
#include "bench_ratio.h"
#include "codec_bench_data.h"

#include "vessa/codecs/jpeg.h"
#include "vessa/codecs/jpeg_internal.h"
#include "vessa/core/stream.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include <jpeglib.h>

namespace {

constexpr int kW = 1920, kH = 1080;

// Smooth gradients with some texture, the kind of content cameras give.
std::vector<uint8_t> picture() {
  std::vector<uint8_t> bgr((size_t)kW * kH * 3);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      uint8_t* p = &bgr[((size_t)y * kW + x) * 3];
      uint32_t noise = (uint32_t)(x * 2654435761u ^ y * 40503u) >> 28;
      p[0] = (uint8_t)(x * 255 / kW + noise);
      p[1] = (uint8_t)(y * 255 / kH + noise);
      p[2] = (uint8_t)((x + y) * 127 / (kW + kH) + 64 + noise);
    }
  return bgr;
}

struct Bitmap {
  BITMAP_ b;
  Bitmap() {
    Bitmap_Init(&b, BitmapKindDib);
    Bitmap_CreateDib(&b, kW, kH, 24, 0, 0);
    std::vector<uint8_t> px = picture();
    for (int y = 0; y < kH; ++y) std::memcpy(Bitmap_ScanLine(&b, y), &px[(size_t)y * kW * 3], (size_t)kW * 3);
  }
  ~Bitmap() { Bitmap_Destroy(&b); }
};

// The picture as a JPEG at quality 90, made by libjpeg itself.
const std::vector<uint8_t>& encoded() {
  static std::vector<uint8_t> file = [] {
    std::vector<uint8_t> px = picture();
    jpeg_compress_struct c;
    jpeg_error_mgr e;
    c.err = jpeg_std_error(&e);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = kW;
    c.image_height = kH;
    c.input_components = 3;
    c.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 90, TRUE);
    jpeg_start_compress(&c, TRUE);
    for (int y = 0; y < kH; ++y) {
      JSAMPROW row = &px[(size_t)y * kW * 3];
      jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::vector<uint8_t> v(out, out + size);
    free(out);
    return v;
  }();
  return file;
}

void Decode_vessa(benchmark::State& s) {
  int limit = (int)s.range(0);
  loadEachIteration(s, encoded(), "decode failed", [limit](STREAM_* in, BITMAP_* b) {
    Jpeg_Decode(b, in, limit, nullptr);
    return Err_GetCode() == 0;
  });
}

void Decode_libjpeg(benchmark::State& s) {
  const std::vector<uint8_t>& file = encoded();
  int denominator = s.range(0) ? 8 : 1;
  std::vector<uint8_t> pixels((size_t)kW * kH * 3 + 64);
  for (auto _ : s) {
    jpeg_decompress_struct d;
    jpeg_error_mgr e;
    d.err = jpeg_std_error(&e);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, file.data(), (unsigned long)file.size());
    jpeg_read_header(&d, TRUE);
    d.dct_method = JDCT_FLOAT;
    d.dither_mode = JDITHER_ORDERED;
    d.out_color_space = JCS_EXT_BGR;
    d.scale_num = 1;
    d.scale_denom = (unsigned)denominator;
    jpeg_start_decompress(&d);
    size_t stride = ((size_t)d.output_width * 3 + 3) & ~(size_t)3;
    // Bottom-up rows, as a bitmap stores them.
    for (JDIMENSION y = 0; y < d.output_height; ++y) {
      JSAMPROW row = pixels.data() + (d.output_height - 1 - y) * stride;
      jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
  }
}

void Encode_vessa(benchmark::State& s) {
  Bitmap b;
  saveEachIteration(s, "encode failed", [&b](STREAM_* out) {
    Jpeg_SaveStream(&b.b, out, 90);
    return Err_GetCode() == 0;
  });
}

struct VectorDestination {
  jpeg_destination_mgr pub;
  std::vector<uint8_t>* out;
  uint8_t buffer[4096];
};

void Encode_libjpeg(benchmark::State& s) {
  Bitmap b;
  std::vector<uint8_t> out;
  out.reserve(encoded().size() * 2);
  for (auto _ : s) {
    out.clear();
    jpeg_compress_struct c;
    jpeg_error_mgr e;
    c.err = jpeg_std_error(&e);
    jpeg_create_compress(&c);
    VectorDestination dst;
    dst.out = &out;
    dst.pub.init_destination = [](j_compress_ptr c) {
      auto* d = reinterpret_cast<VectorDestination*>(c->dest);
      d->pub.next_output_byte = d->buffer;
      d->pub.free_in_buffer = sizeof d->buffer;
    };
    dst.pub.empty_output_buffer = [](j_compress_ptr c) -> boolean {
      auto* d = reinterpret_cast<VectorDestination*>(c->dest);
      d->out->insert(d->out->end(), d->buffer, d->buffer + sizeof d->buffer);
      d->pub.next_output_byte = d->buffer;
      d->pub.free_in_buffer = sizeof d->buffer;
      return TRUE;
    };
    dst.pub.term_destination = [](j_compress_ptr c) {
      auto* d = reinterpret_cast<VectorDestination*>(c->dest);
      d->out->insert(d->out->end(), d->buffer, d->buffer + (sizeof d->buffer - d->pub.free_in_buffer));
    };
    c.dest = &dst.pub;
    c.image_width = kW;
    c.image_height = kH;
    c.input_components = 3;
    c.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 90, TRUE);
    c.dct_method = JDCT_IFAST;
    jpeg_start_compress(&c, TRUE);
    for (int y = 0; y < kH; ++y) {
      JSAMPROW row = Bitmap_ScanLine(&b.b, y);
      jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
  }
}

}  // namespace

BENCHMARK(Decode_vessa)->Name("Decode/vessa")->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(Decode_libjpeg)->Name("Decode/libjpeg")->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(Decode_vessa)->Name("Decode1of8/vessa")->Arg(135)->Unit(benchmark::kMillisecond);
BENCHMARK(Decode_libjpeg)->Name("Decode1of8/libjpeg")->Arg(135)->Unit(benchmark::kMillisecond);
BENCHMARK(Encode_vessa)->Name("Encode/vessa")->Unit(benchmark::kMillisecond);
BENCHMARK(Encode_libjpeg)->Name("Encode/libjpeg")->Unit(benchmark::kMillisecond);

VESSA_BENCH_MAIN_WARM_HEAPS()
