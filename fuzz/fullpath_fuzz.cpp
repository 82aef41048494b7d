// Full paths of outside text: never a "." or ".." part left, never above the
// root of the drive or share the text names, never a doubled separator.
#include "platform/file.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 4096) return 0;
  std::u16string in;
  for (size_t i = 0; i + 1 < size; i += 2) {
    char16_t c = (char16_t)(data[i] | data[i + 1] << 8);
    if (!c) break;
    in += c;
  }
  // Keep to absolute drive paths: relative ones depend on the current folder.
  in = u"C:\\" + in;
  DWORD need = GetFullPathNameW(in.c_str(), 0, nullptr, nullptr);
  if (!need) return 0;
  std::vector<char16_t> buf(need);
  DWORD n = GetFullPathNameW(in.c_str(), need, buf.data(), nullptr);
  if (n + 1 != need) std::abort();
  std::u16string out(buf.data(), n);
  if (out.compare(0, 3, u"C:\\") != 0) std::abort();
  if (out.find(u'/') != std::u16string::npos) std::abort();
  size_t i = 3;
  while (i < out.size()) {
    size_t j = out.find(u'\\', i);
    if (j == std::u16string::npos) j = out.size();
    std::u16string part = out.substr(i, j - i);
    if (part.empty() || part == u"." || part == u"..") std::abort();
    i = j + 1;
  }
  return 0;
}
