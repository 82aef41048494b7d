// Encoding detection and charset name lookup over arbitrary bytes, each in a
// heap block of exactly its size.
#include "vessa/core/charset.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::unique_ptr<uint8_t[]> bytes(new uint8_t[size ? size : 1]);
  std::memcpy(bytes.get(), data, size);
  int32_t cp = Charset_Detect(bytes.get(), (int32_t)size);
  if (cp != 0 && cp != 1200 && cp != 1201 && cp != 12000 && cp != 12001 && cp != 65001) std::abort();

  const char* name = reinterpret_cast<const char*>(bytes.get());
  int32_t byLength = Charset_CodePageFromName(name, (int32_t)size);
  std::unique_ptr<char[]> terminated(new char[size + 1]);
  std::memcpy(terminated.get(), data, size);
  terminated[size] = 0;
  int32_t byNul = Charset_CodePageFromName(terminated.get(), -1);
  // Without a NUL inside, both forms read the same name.
  if (!std::memchr(data, 0, size) && byLength != byNul) std::abort();
  if (const char* canonical = Charset_NameFromCodePage((uint16_t)byLength)) {
    if (byLength > 0 && byLength <= 65535 && Charset_CodePageFromName(canonical, -1) == 0) std::abort();
  }
  return 0;
}
