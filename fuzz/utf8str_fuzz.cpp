// Character count and the two substrings of Utf8Str over arbitrary bytes,
// against a plain restatement of the lead-byte rule. The record holds exactly
// the input, so a read past the text is a read past the block.
#include "vessa/core/strrec.h"
#include "vessa/core/utf8str.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "model mismatch: %s\n", what);
  std::abort();
}

int64_t lead(uint8_t b) {
  return b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : b < 0xF8 ? 4 : b < 0xFC ? 5 : 6;
}

struct Text {
  const std::string& s;
  int64_t base;
  explicit Text(const std::string& t)
      : s(t), base(t.size() >= 3 && (uint8_t)t[0] == 0xEF && (uint8_t)t[1] == 0xBB && (uint8_t)t[2] == 0xBF ? 3 : 0) {}
  int64_t size() const { return (int64_t)s.size(); }
  // Length of the whole character at i, or 0 at a NUL, the end or a cut one.
  int64_t charAt(int64_t i) const {
    if (i >= size() || s[(size_t)i] == 0) return 0;
    int64_t k = lead((uint8_t)s[(size_t)i]);
    return i + k <= size() ? k : 0;
  }
};

int32_t modelCount(const std::string& s) {
  Text t(s);
  int32_t n = 0;
  for (int64_t i = t.base, k; (k = t.charAt(i)); i += k) ++n;
  return n;
}

std::string dropMark(const std::string& s) {
  return s.size() >= 3 && (uint8_t)s[0] == 0xEF && (uint8_t)s[1] == 0xBB && (uint8_t)s[2] == 0xBF ? s.substr(3) : s;
}

std::string modelSub(const std::string& s, int64_t start, int64_t count, bool chars) {
  if (start < 0) {
    count += start;
    start = 0;
  }
  if (count < 1 || start >= (int64_t)s.size()) return "";
  Text t(s);
  int64_t i = t.base, k;
  if (chars) {
    for (int64_t c = 0; c < start && (k = t.charAt(i)); ++c) i += k;
    int64_t from = i;
    for (int64_t c = 0; c < count && (k = t.charAt(i)); ++c) i += k;
    return dropMark(s.substr((size_t)from, (size_t)(i - from)));
  }
  while (i - t.base < start && (k = t.charAt(i))) i += k;
  int64_t from = i;
  int64_t budget = start + count > t.size() ? t.size() - start : count;
  while ((k = t.charAt(i)) && i - from + k <= budget) i += k;
  return dropMark(s.substr((size_t)from, (size_t)(i - from)));
}

int32_t pick(const uint8_t*& p, size_t& n) {
  static const int32_t extremes[] = {INT32_MIN, -1, 0, INT32_MAX, INT32_MAX - 1, 1};
  if (!n) return 0;
  uint8_t b = *p++;
  --n;
  return b >= 250 ? extremes[b - 250] : (int32_t)(b % 40) - 8;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint8_t* p = data;
  size_t n = size;
  int32_t start = pick(p, n), count = pick(p, n);
  std::string bytes(reinterpret_cast<const char*>(p), n);

  UTF8STR_* h = nullptr;
  Utf8Str_SetCapacity(&h, (int32_t)bytes.size() + 1);  // nothing to spare behind the text
  Utf8Str_AppendText(&h, bytes.data(), (int32_t)bytes.size());
  if (!h || Utf8Str_Length(&h) != (int32_t)bytes.size()) fail("setup");

  if (Utf8Str_CharCount(&h) != modelCount(bytes)) fail("char count");
  for (int chars = 0; chars < 2; ++chars) {
    UTF8STR_* out = nullptr;
    if (chars) Utf8Str_SubstringChars(&h, &out, start, count);
    else Utf8Str_Substring(&h, &out, start, count);
    std::string got(Utf8Str_CStr(&out), (size_t)Utf8Str_Length(&out));
    if (!out || got != modelSub(bytes, start, count, chars)) fail(chars ? "substring chars" : "substring");
    if (Utf8Str_CodePage(&out) != 65001) fail("code page");
    Utf8Str_Release(&out);
  }
  // Into the source's own handle.
  UTF8STR_* self;
  Utf8Str_InitCopy(&self, &h);
  Utf8Str_Substring(&self, &self, start, count);
  std::string got(Utf8Str_CStr(&self), (size_t)Utf8Str_Length(&self));
  if (got != modelSub(bytes, start, count, false)) fail("substring into itself");
  Utf8Str_Release(&self);
  Utf8Str_Release(&h);
  return 0;
}
