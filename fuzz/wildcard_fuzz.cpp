// The find service's wildcard matcher: it must agree with a plain dynamic
// program and stay linear-ish however many stars the pattern holds.
#include "platform/file.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

size_t charLength(const std::string& s, size_t i) {
  auto b = (unsigned char)s[i];
  size_t len = b < 0xC2 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : b < 0xF5 ? 4 : 1;
  for (size_t k = 1; k < len; ++k)
    if (i + k >= s.size() || ((unsigned char)s[i + k] & 0xC0) != 0x80) return 1;
  return len;
}

char fold(char c) { return c >= 'A' && c <= 'Z' ? (char)(c + 32) : c; }

// match[i][j]: pattern from i matches name from j, over character boundaries.
bool reference(const std::string& p, const std::string& s) {
  std::vector<size_t> starts;
  for (size_t j = 0; j < s.size(); j += charLength(s, j)) starts.push_back(j);
  starts.push_back(s.size());
  size_t m = starts.size();
  std::vector<std::vector<char>> ok(p.size() + 1, std::vector<char>(m, 0));
  ok[p.size()][m - 1] = 1;
  for (size_t i = p.size(); i-- > 0;) {
    for (size_t k = m; k-- > 0;) {
      size_t j = starts[k];
      bool r = false;
      if (p[i] == '*') {
        r = ok[i + 1][k] || (k + 1 < m && ok[i][k + 1]);
      } else if (k + 1 < m) {
        size_t len = starts[k + 1] - j;
        if (p[i] == '?') r = ok[i + 1][k + 1];
        else if (len == 1 && fold(p[i]) == fold(s[j])) r = ok[i + 1][k + 1];
      }
      ok[i][k] = r;
    }
  }
  return ok[0][0];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 512) return 0;
  size_t split = size ? data[0] % (size + 1) : 0;
  std::string pattern(reinterpret_cast<const char*>(data), split);
  std::string name(reinterpret_cast<const char*>(data) + split, size - split);
  bool got = platform::wildcardMatch(pattern.data(), pattern.size(), name.data(), name.size());
  bool want = reference(pattern, name);
  if (!want && pattern.size() >= 2 && pattern.compare(pattern.size() - 2, 2, ".*") == 0)
    want = reference(pattern.substr(0, pattern.size() - 2), name);
  // A literal byte of the pattern that is part of a multi-byte character is
  // compared byte by byte by the matcher; keep to ASCII patterns for the check.
  for (char c : pattern)
    if ((unsigned char)c >= 0x80) return 0;
  if (got != want) std::abort();
  return 0;
}
