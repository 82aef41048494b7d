// URL decoding of arbitrary bytes (no terminator, any stray '%'), and encoding
// round trips at every level and for paths.
#include "vessa/core/utf8str.h"
#include "vessa/net/url.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

struct Text {
  UTF8STR_* h = nullptr;
  ~Text() { Utf8Str_Release(&h); }
  const char* data() const { return Utf8Str_CStr(&h); }
  int32_t size() const { return Utf8Str_Length(&h); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int32_t level = (int32_t)(int8_t)data[0];
  std::vector<char> in(data + 1, data + size);  // exact size: no terminator to lean on
  const int32_t n = (int32_t)in.size();

  Text decoded;
  Url_Decode(in.data(), n, &decoded.h);
  if (decoded.size() > n) std::abort();

  Text enc;
  Url_Encode(in.data(), n, &enc.h, level);
  Text back;
  Url_Decode(enc.data(), enc.size(), &back.h);
  // '+' is copied as it is only where the level keeps it; a level that copies
  // '+' or '%' cannot be undone, so compare only where both are escaped.
  if (level < 255 && (back.size() != n || (n && std::memcmp(back.data(), in.data(), (size_t)n) != 0))) std::abort();

  Text path;
  Url_EncodePath(in.data(), n, &path.h);
  Url_Decode(path.data(), path.size(), &back.h);
  bool hasPlus = std::memchr(in.data(), '+', in.size()) != nullptr;
  if (!hasPlus && (back.size() != n || (n && std::memcmp(back.data(), in.data(), (size_t)n) != 0))) std::abort();
  return 0;
}
