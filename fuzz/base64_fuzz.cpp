// Base64 decoding of arbitrary text into buffers of exactly the capacity given
// (so that any write past it is caught), and encoding round trips with any line
// length.
#include "vessa/net/crypto/base64.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t mode = data[0], param = data[1];
  data += 2;
  size -= 2;
  std::vector<char> text(data, data + size);  // exact size: no terminator to lean on
  const int32_t n = (int32_t)size;

  int32_t bound = Base64_Decode(text.data(), n, nullptr, 0);
  // Capacities from zero to the bound, chosen by the parameter byte.
  int32_t capacity = mode & 1 ? bound : (int32_t)((int64_t)bound * param / 255);
  uint8_t* out = capacity ? static_cast<uint8_t*>(std::malloc((size_t)capacity)) : nullptr;
  uint8_t dummy;
  int32_t got = Base64_Decode(text.data(), n, out ? out : &dummy, capacity);
  if (got > capacity || got < -2 || got > bound) std::abort();
  if (mode & 1 && got == -1) std::abort();  // the bound always suffices
  std::free(out);

  // Encoding the bytes and decoding them again gives them back.
  int32_t line = (int32_t)(int8_t)param;
  int32_t encSize = Base64_Encode(data, n, nullptr, 0, line);
  if (encSize < 0) std::abort();
  std::vector<char> enc((size_t)encSize + 1);
  if (Base64_Encode(data, n, enc.data(), encSize, line) != encSize) std::abort();
  if (encSize && Base64_Encode(data, n, enc.data(), encSize - 1, line) != -1) std::abort();
  std::vector<uint8_t> back((size_t)n + 1);
  if (Base64_Decode(enc.data(), encSize, back.data(), n) != n) std::abort();
  if (n && std::memcmp(back.data(), data, size) != 0) std::abort();
  return 0;
}
