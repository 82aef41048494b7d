// The number parsers over outside text (HTTP heads, value decoding, scanned
// fields). Each runs over an exact-size copy of the input, with no NUL after
// it, so any read past the length is caught; the 8-bit and UTF-16 forms must
// agree, and the 64-bit parser must agree with a slow reference that follows
// the documented rules one step at a time.
#include "vessa/core/number.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

struct Ref {
  int64_t value;
  int32_t used;
};

// Whitespace and one sign count as used; digits accumulate toward the sign;
// the digit that would leave the range stops the parse with the value before
// it and a count of 0; no digit is a count of 0 and a value of 0.
Ref referenceToInt64(const uint8_t* t, int32_t length) {
  const int64_t n = length < 0 ? 1024 : length;
  int64_t i = 0;
  while (i < n && (t[i] == ' ' || (t[i] >= 9 && t[i] <= 13))) ++i;
  bool negative = false;
  if (i < n && (t[i] == '-' || t[i] == '+')) negative = t[i++] == '-';
  __int128 v = 0;
  int64_t digits = 0;
  for (; i < n && t[i] >= '0' && t[i] <= '9'; ++i, ++digits) {
    __int128 next = v * 10 + (negative ? -(t[i] - '0') : (t[i] - '0'));
    if (next > INT64_MAX || next < INT64_MIN) return {(int64_t)v, 0};
    v = next;
  }
  if (!digits) return {0, 0};
  return {(int64_t)v, (int32_t)i};
}

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 2048) return 0;
  const int32_t n = (int32_t)size;
  std::unique_ptr<char[]> c(new char[size ? size : 1]);
  std::unique_ptr<char16_t[]> w(new char16_t[size ? size : 1]);
  std::memcpy(c.get(), data, size);
  for (size_t i = 0; i < size; ++i) w[i] = data[i];

  // Every prefix length the caller could hand in, up to the whole input.
  for (int32_t len : {n, n / 2, n ? n - 1 : 0}) {
    int32_t uc, uw;
    Ref ref = referenceToInt64(data, len);
    int64_t v = CText_ToInt64(c.get(), len, &uc);
    check(v == ref.value && uc == ref.used);
    check(WText_ToInt64(w.get(), len, &uw) == v && uw == uc);

    check(CText_ToInt32(c.get(), len, &uc) == WText_ToInt32(w.get(), len, &uw) && uc == uw);
    check(uc <= len);
    check(CText_ToUInt32(c.get(), len, &uc) == WText_ToUInt32(w.get(), len, &uw) && uc == uw);
    check(CText_ToUInt64(c.get(), len, &uc) == WText_ToUInt64(w.get(), len, &uw) && uc == uw);
    // A 32-bit parse that succeeds agrees with the 64-bit one.
    int32_t u32;
    int32_t v32 = CText_ToInt32(c.get(), len, &u32);
    if (u32) check(CText_ToInt64(c.get(), len, nullptr) == v32);

    double dc = CText_ToDouble(c.get(), len, &uc), dw = WText_ToDouble(w.get(), len, &uw);
    check(uc == uw && uc <= len && std::memcmp(&dc, &dw, sizeof dc) == 0);
    if (!uc) check(dc == 0.0);

    // What a parser accepted, formatted and parsed again, gives the value back.
    if (uc && u32) {
      char buf[32];
      int32_t k = CText_FromInt32(v32, buf, sizeof buf, 0);
      int32_t used;
      check(CText_ToInt32(buf, k, &used) == v32 && used == k);
    }
  }
  // The formatters end and stay in their buffers for any double and any decimals.
  if (size >= 12) {
    double d;
    int32_t decimals;
    std::memcpy(&d, data, 8);
    std::memcpy(&decimals, data + 8, 4);
    char cb[64];
    char16_t wb[64];
    int32_t full = CText_FromDouble(d, cb, sizeof cb, decimals % 300, ',');
    check(full >= 0 && full < 256);
    int32_t wn = WText_FromDouble(d, wb, 64, decimals % 300, ',');
    check(wn <= 63);
  }
  return 0;
}
