// The marker walk over arbitrary bytes, and the Exif parser over arbitrary
// TIFF data wrapped in an APP1 segment of an otherwise sound file. A walk that
// records no failure puts the stream back where it started.
#include "vessa/codecs/exif.h"
#include "vessa/core/error.h"
#include "vessa/core/stream.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

void walk(const uint8_t* data, size_t size) {
  BUF_STREAM_ s;
  BufStream_Init(&s.stream, data, (int64_t)size);
  ExifInfo info;
  Err_Set(0, nullptr, 0);
  Exif_ReadStream(&s.stream, &info);
  if (Err_GetCode() == 0 && s.stream.procs.getPosition(&s.stream) != 0) std::abort();
  s.stream.procs.close(&s.stream);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  walk(data, size);
  if (size <= 65000) {
    size_t length = size + 8;
    std::vector<uint8_t> file = {0xFF, 0xD8, 0xFF, 0xE1, (uint8_t)(length >> 8), (uint8_t)length,
                                 'E',  'x',  'i',  'f',  0,    0};
    file.insert(file.end(), data, data + size);
    const uint8_t tail[] = {0xFF, 0xDA, 0, 2, 0xFF, 0xD9};
    file.insert(file.end(), tail, tail + sizeof tail);
    walk(file.data(), file.size());
  }
  return 0;
}
