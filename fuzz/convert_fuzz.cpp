// Every text conversion over input of exact size: the measured count equals
// the written one, nothing is read or written outside the buffers (each buffer
// is its own heap block of exactly the size asked), and text that is valid in
// its encoding comes back unchanged.
#include "vessa/core/convert.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

const uint32_t kPages[] = {0, 65001, 949, 932, 1252};

template <typename T>
std::unique_ptr<T[]> exact(size_t n) {
  return std::unique_ptr<T[]>(new T[n]);
}

void check(bool ok) {
  if (!ok) std::abort();
}

// Measures, then writes into a block of exactly the size the rules need.
template <typename Out, typename Call>
int32_t measureThenWrite(Call call, bool negative, bool viaWide) {
  int32_t n = call(nullptr, 0);
  if (n < 0) return n;
  int32_t cap = n + 1 + (negative && !viaWide ? 1 : 0);
  auto buf = exact<Out>(cap);
  int32_t got = call(buf.get(), cap);
  check(got == n);
  check(buf[n] == 0);
  // One unit less never fits.
  if (cap > 1) {
    auto small = exact<Out>(cap - 1);
    int32_t r = call(small.get(), cap - 1);
    check(r == (negative || viaWide ? -1 : 0) && small[0] == 0);
  }
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("VESSA_ACP", "1252", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint32_t cp = kPages[data[0] % 5];
  const bool negative = data[0] & 0x80;
  ++data;
  --size;
  // The input in a block of its own; the NUL-terminated form copies it.
  auto bytes = exact<char>(size ? size : 1);
  std::memcpy(bytes.get(), data, size);
  std::string text(reinterpret_cast<const char*>(data), size);
  const char* in = negative ? text.c_str() : bytes.get();
  const int32_t len = negative ? -1 : (int32_t)size;
  size_t units = size / 2;
  auto wideIn = exact<char16_t>(units ? units : 1);
  std::memcpy(wideIn.get(), data, units * 2);
  std::u16string wideText(wideIn.get(), units);
  const char16_t* win = negative ? wideText.c_str() : wideIn.get();
  const int32_t wlen = negative ? -1 : (int32_t)units;

  int32_t toWide = measureThenWrite<char16_t>(
      [&](char16_t* b, int32_t c) { return CText_MbToWide(cp, in, len, b, c); }, negative, false);
  measureThenWrite<char>([&](char* b, int32_t c) { return CText_MbToUtf8(cp, in, len, b, c); }, negative, true);
  measureThenWrite<char>([&](char* b, int32_t c) { return WText_ToMb(win, wlen, cp, b, c); }, negative, false);
  measureThenWrite<char>([&](char* b, int32_t c) { return WText_ToUtf8(win, wlen, b, c); }, negative, false);
  measureThenWrite<char>([&](char* b, int32_t c) { return CText_Utf8ToMb(in, len, cp, b, c); }, negative, true);
  int32_t fromUtf8 = measureThenWrite<char16_t>(
      [&](char16_t* b, int32_t c) { return CText_Utf8ToWide(in, len, b, c); }, negative, false);

  // Round trips of text valid in its encoding: every 1252 byte string, and
  // UTF-8 that decodes without replacement characters.
  size_t textLen = negative ? std::strlen(text.c_str()) : size;
  if ((cp == 1252 || cp == 0) && toWide > 0) {
    auto w = exact<char16_t>(toWide + 1);
    CText_MbToWide(cp, in, (int32_t)textLen, w.get(), toWide + 1);
    auto back = exact<char>(textLen + 1);
    check(WText_ToMb(w.get(), toWide, cp, back.get(), (int32_t)textLen + 1) == (int32_t)textLen ||
          w[0] == 0xFEFF);
    check(w[0] == 0xFEFF || std::memcmp(back.get(), in, textLen) == 0);
  }
  if (fromUtf8 > 0) {
    auto w = exact<char16_t>(fromUtf8 + 1);
    CText_Utf8ToWide(in, (int32_t)textLen, w.get(), fromUtf8 + 1);
    bool clean = w[0] != 0xFEFF;
    for (int32_t i = 0; i < fromUtf8; ++i) clean &= w[i] != 0xFFFD;
    if (clean) {
      const char* body = in;
      size_t bodyLen = textLen;
      if (bodyLen >= 3 && std::memcmp(body, "\xEF\xBB\xBF", 3) == 0) body += 3, bodyLen -= 3;
      auto back = exact<char>(bodyLen + 1);
      check(WText_ToUtf8(w.get(), fromUtf8, back.get(), (int32_t)bodyLen + 1) == (int32_t)bodyLen);
      check(std::memcmp(back.get(), body, bodyLen) == 0);
    }
  }

  // Counting and slicing by lead bytes.
  int32_t first = size > 0 ? data[0] % 16 : 0, count = size > 1 ? data[1] % 32 : 5;
  CText_Utf8CharCount(in, len);
  int32_t slice = CText_Utf8Mid(in, len, first, count, nullptr, 1);
  auto out = exact<char>(slice + 1);
  check(CText_Utf8Mid(in, len, first, count, out.get(), slice + 1) == slice && out[slice] == 0);
  slice = CText_Utf8MidBytes(in, len, first, count, nullptr, 1);
  check(slice <= count);
  auto out2 = exact<char>(slice + 1);
  check(CText_Utf8MidBytes(in, len, first, count, out2.get(), slice + 1) == slice && out2[slice] == 0);
  return 0;
}
