// Number writers and readers over 8-bit and UTF-16 units, and their exports.
#include "vessa/core/number.h"

#include <climits>
#include <cmath>
#include <type_traits>

#include "vessa/core/number_ops_internal.h"

namespace vessa::num {
namespace {

struct Digits3 {
  char d[1000][3];
};

constexpr Digits3 makeDigits3() {
  Digits3 t{};
  for (int i = 0; i < 1000; ++i) {
    t.d[i][0] = char('0' + i / 100);
    t.d[i][1] = char('0' + i / 10 % 10);
    t.d[i][2] = char('0' + i % 10);
  }
  return t;
}

constexpr Digits3 kDigits3 = makeDigits3();

// Exact powers of ten up to 10^15, and the half units 0.5 x 10^-d that round
// the last written decimal half away from zero.
constexpr double kPow10[16] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                               1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
constexpr double kHalf[16] = {0.5,  0.05,  0.005,  5e-4,  5e-5,  5e-6,  5e-7,  5e-8,
                              5e-9, 5e-10, 5e-11, 5e-12, 5e-13, 5e-14, 5e-15, 5e-16};
constexpr uint64_t kPow10U[16] = {1ull,           10ull,           100ull,           1000ull,
                                  10000ull,       100000ull,       1000000ull,       10000000ull,
                                  100000000ull,   1000000000ull,   10000000000ull,   100000000000ull,
                                  1000000000000ull, 10000000000000ull, 100000000000000ull,
                                  1000000000000000ull};
constexpr double kTwo63 = 9223372036854775808.0;
// A huge integer part stops growing once the text reaches this many characters.
constexpr uint32_t kHugeTextStop = 100;
// Parsers given a negative length read at most this many units.
constexpr uint32_t kParseMax = 1024;

// The formatters' characters are 8-bit; UTF-16 output widens them with sign
// extension, as the separator's documentation says.
template <typename T> inline T widen(char c) {
  if constexpr (sizeof(T) == 1) return (T)c; else return (T)(int16_t)(signed char)c;
}

template <typename T> inline uint32_t unit(T c) {
  if constexpr (sizeof(T) == 1) return (uint8_t)c; else return (uint16_t)c;
}

inline bool isSpace(uint32_t c) { return c == ' ' || (c >= 9 && c <= 13); }

// g[m - 1] is the leading group, written without its leading zeros.
template <typename T> uint32_t emitGroups(T* dst, const uint32_t* g, int m, char sep) {
  T* p = dst;
  const char* s = kDigits3.d[g[m - 1]];
  if (g[m - 1] >= 100) *p++ = (T)s[0];
  if (g[m - 1] >= 10) *p++ = (T)s[1];
  *p++ = (T)s[2];
  for (int i = m - 2; i >= 0; --i) {
    if (sep) *p++ = widen<T>(sep);
    s = kDigits3.d[g[i]];
    p[0] = (T)s[0];
    p[1] = (T)s[1];
    p[2] = (T)s[2];
    p += 3;
  }
  *p = 0;
  return (uint32_t)(p - dst);
}

inline int splitGroups(uint32_t v, uint32_t* g, int m) {
  do {
    g[m++] = v % 1000;
    v /= 1000;
  } while (v);
  return m;
}

inline void splitNine(uint32_t v, uint32_t* g) {
  g[0] = v % 1000;
  g[1] = v / 1000 % 1000;
  g[2] = v / 1000000;
}

// Writes exactly `count` digits of v (v < 10^count), leading zeros kept.
template <typename T> void writeFixed(T* dst, uint64_t v, uint32_t count) {
  char tmp[kUInt64TextMax];
  uint32_t n = writeUInt64(tmp, v, 0);
  uint32_t pad = count - n, i = 0;
  for (; i < pad; ++i) dst[i] = (T)'0';
  for (uint32_t j = 0; j < n; ++j) dst[i + j] = (T)tmp[j];
}

// Collects output bounded by room - 1 units.
template <typename T> struct Out {
  T* p;
  uint32_t n, limit;
  void put(char c) {
    if (n < limit) p[n++] = widen<T>(c);
  }
  void put(const char* s, uint32_t len) {
    for (uint32_t i = 0; i < len && n < limit; ++i) p[n++] = widen<T>(s[i]);
  }
};

template <typename V, typename T> V parseInteger(const T* text, int32_t length, int32_t* used) {
  if (used) *used = 0;
  if (!text) return 0;
  const uint32_t n = length < 0 ? kParseMax : (uint32_t)length;
  uint32_t i = 0;
  // Bounded by the length: HTTP heads and value decoding hand in unterminated buffers.
  while (i < n && isSpace(unit(text[i]))) ++i;
  bool negative = false;
  if (i < n) {
    uint32_t c = unit(text[i]);
    if (c == '-') {
      negative = true;
      ++i;
    } else if (c == '+') {
      ++i;
    }
  }
  // Negative numbers accumulate downward, so the most negative value parses;
  // for unsigned types only zeros stay in range ("-0" parses, "-1" does not).
  const uint32_t first = i;
  V v = 0;
  if constexpr (sizeof(V) < 8) {
    // 32-bit results accumulate in 64 bits: one range test per digit.
    const int64_t lo = std::is_signed_v<V> ? (int64_t)INT32_MIN : 0;
    const int64_t hi = std::is_signed_v<V> ? (int64_t)INT32_MAX : (int64_t)UINT32_MAX;
    int64_t w = 0;
    for (; i < n; ++i) {
      uint32_t d = unit(text[i]) - '0';
      if (d > 9) break;
      int64_t next = negative ? w * 10 - d : w * 10 + d;
      if (next < lo || next > hi) return (V)w;
      w = next;
    }
    v = (V)w;
  } else if (!negative) {
    for (; i < n; ++i) {
      uint32_t d = unit(text[i]) - '0';
      if (d > 9) break;
      V t;
      if (__builtin_mul_overflow(v, (V)10, &t) || __builtin_add_overflow(t, (V)d, &t)) return v;
      v = t;
    }
  } else {
    for (; i < n; ++i) {
      uint32_t d = unit(text[i]) - '0';
      if (d > 9) break;
      V t;
      if (__builtin_mul_overflow(v, (V)10, &t) || __builtin_sub_overflow(t, (V)d, &t)) return v;
      v = t;
    }
  }
  if (i == first) return 0;
  if (used) *used = (int32_t)i;
  return v;
}

// Up to eight 9-digit groups from the left; returns false when there are more.
template <typename T> bool readGroups(const T* text, uint32_t& i, uint32_t n, uint32_t* g, int& count,
                                      uint32_t& lastLen) {
  count = 0;
  lastLen = 0;
  uint32_t cur = 0, curLen = 0;
  for (; i < n; ++i) {
    uint32_t d = unit(text[i]) - '0';
    if (d > 9) break;
    if (curLen == 9) {
      if (count == 8) return false;
      g[count++] = cur;
      cur = 0;
      curLen = 0;
    }
    cur = cur * 10 + d;
    ++curLen;
  }
  if (curLen) {
    if (count == 8) return false;
    g[count++] = cur;
    lastLen = curLen;
  }
  return true;
}

template <typename T> double parseReal(const T* text, int32_t length, int32_t* used) {
  if (used) *used = 0;
  if (!text) return 0.0;
  const uint32_t n = length < 0 ? kParseMax : (uint32_t)length;
  uint32_t i = 0;
  while (i < n && isSpace(unit(text[i]))) ++i;
  bool negative = false;
  if (i < n) {
    uint32_t c = unit(text[i]);
    if (c == '-') {
      negative = true;
      ++i;
    } else if (c == '+') {
      ++i;
    }
  }
  uint32_t g[8], lastLen;
  int groups;
  if (!readGroups(text, i, n, g, groups, lastLen)) return 0.0;
  bool anyDigit = groups > 0;
  double v = 0.0;
  if (groups) {
    // Each earlier group times ten to the number of digits after it, added
    // from the second-last group back to the first.
    v = (double)g[groups - 1];
    for (int j = groups - 2; j >= 0; --j) {
      double p = (double)g[j];
      for (int k = groups - 2 - j; k > 0; --k) p *= 1e9;
      p *= kPow10[lastLen];
      v += p;
    }
  }
  if (i < n && unit(text[i]) == '.') {
    ++i;
    if (!readGroups(text, i, n, g, groups, lastLen)) return 0.0;
    if (groups) {
      anyDigit = true;
      g[groups - 1] *= (uint32_t)kPow10U[9 - lastLen];
      for (int j = 0; j < groups; ++j) {
        double p = (double)g[j];
        for (int k = 0; k <= j; ++k) p *= 1e-9;
        v += p;
      }
    }
  }
  if (!anyDigit) return 0.0;
  if (used) *used = (int32_t)i;
  return negative ? -v : v;
}

}  // namespace

template <typename T> uint32_t writeUInt32(T* dst, uint32_t value, int32_t separator) {
  uint32_t g[4];
  int m = splitGroups(value, g, 0);
  return emitGroups(dst, g, m, (char)separator);
}

template <typename T> uint32_t writeUInt64(T* dst, uint64_t value, int32_t separator) {
  if (value <= 0xFFFFFFFFu) return writeUInt32(dst, (uint32_t)value, separator);
  uint32_t g[7];
  int m = 3;
  splitNine((uint32_t)(value % 1000000000u), g);
  uint64_t q = value / 1000000000u;
  if (q >= 1000000000u) {
    splitNine((uint32_t)(q % 1000000000u), g + 3);
    g[6] = (uint32_t)(q / 1000000000u);
    m = 7;
  } else {
    m = splitGroups((uint32_t)q, g, m);
  }
  return emitGroups(dst, g, m, (char)separator);
}

template <typename T> uint32_t writeInt32(T* dst, int32_t value, int32_t separator) {
  if (value >= 0) return writeUInt32(dst, (uint32_t)value, separator);
  dst[0] = (T)'-';
  return 1 + writeUInt32(dst + 1, 0u - (uint32_t)value, separator);
}

template <typename T> uint32_t writeInt64(T* dst, int64_t value, int32_t separator) {
  if (value >= 0) return writeUInt64(dst, (uint64_t)value, separator);
  dst[0] = (T)'-';
  return 1 + writeUInt64(dst + 1, 0ull - (uint64_t)value, separator);
}

template <typename T>
uint32_t formatDouble(T* dst, uint32_t room, uint32_t decimals, int32_t separator, double value) {
  if (!room) return 0;
  Out<T> out{dst, 0, room - 1};
  const char sep = (char)separator;
  if (std::isnan(value)) {
    out.put("NaN", 3);
    dst[out.n] = 0;
    return out.n;
  }
  const bool negative = value < 0.0;
  double magnitude = negative ? -value : value;
  if (negative) out.put('-');
  if (std::isinf(magnitude)) {
    // Scaling never brings infinity into range: a bounded text of its own.
    out.put("Inf", 3);
    dst[out.n] = 0;
    return out.n;
  }
  const uint32_t d = decimals < 15 ? decimals : 15;
  double r = magnitude + kHalf[d];
  // Integer digits, without separators; a huge value gives at most ~115.
  char digits[128];
  uint32_t count;
  uint64_t whole;
  if (r <= kTwo63) {
    whole = (uint64_t)r;
    count = writeUInt64(digits, whole, 0);
  } else {
    uint32_t k = 0;
    while (r > kTwo63) {
      r *= 0.1;
      ++k;
    }
    whole = (uint64_t)r;
    count = writeUInt64(digits, whole, 0);
    while (k) {
      uint32_t c = k < 15 ? k : 15;
      r = (r - (double)whole) * kPow10[c];
      whole = (uint64_t)r;
      if (whole >= kPow10U[c]) whole = kPow10U[c] - 1;
      writeFixed(digits + count, whole, c);
      count += c;
      k -= c;
      if (count + (negative ? 1 : 0) >= kHugeTextStop) {
        // So long a number ends with its integer digits.
        out.put(digits, count);
        dst[out.n] = 0;
        return out.n;
      }
    }
  }
  if (sep && count > 3) {
    uint32_t head = count % 3 ? count % 3 : 3;
    out.put(digits, head);
    for (uint32_t i = head; i < count; i += 3) {
      out.put(sep);
      out.put(digits + i, 3);
    }
  } else {
    out.put(digits, count);
  }
  if (d) {
    out.put('.');
    uint64_t fraction = (uint64_t)((r - (double)whole) * kPow10[d]);
    if (fraction >= kPow10U[d]) fraction = kPow10U[d] - 1;
    char fixed[16];
    writeFixed(fixed, fraction, d);
    out.put(fixed, d);
    // Decimals beyond the computed ones are zeros, cut where the buffer ends.
    for (uint32_t z = d; z < decimals && out.n < out.limit; ++z) out.put('0');
  }
  dst[out.n] = 0;
  return out.n;
}

template <typename T> uint32_t formatDoubleShort(T* dst, uint32_t room, int32_t separator, double value) {
  uint32_t n = formatDouble(dst, room, 5, separator, value);
  uint32_t dot = n;
  for (uint32_t i = 0; i < n; ++i) {
    if (dst[i] == (T)'.') {
      dot = i;
      break;
    }
  }
  if (dot == n) return n;
  while (n > dot + 1 && dst[n - 1] == (T)'0') --n;
  if (n == dot + 1 && n + 1 < room) dst[n++] = (T)'0';
  dst[n] = 0;
  return n;
}

template <typename T> int32_t parseInt32(const T* text, int32_t length, int32_t* used) {
  return parseInteger<int32_t>(text, length, used);
}
template <typename T> uint32_t parseUInt32(const T* text, int32_t length, int32_t* used) {
  return parseInteger<uint32_t>(text, length, used);
}
template <typename T> int64_t parseInt64(const T* text, int32_t length, int32_t* used) {
  return parseInteger<int64_t>(text, length, used);
}
template <typename T> uint64_t parseUInt64(const T* text, int32_t length, int32_t* used) {
  return parseInteger<uint64_t>(text, length, used);
}

template <typename T> double parseDouble(const T* text, int32_t length, int32_t* used) {
  return parseReal(text, length, used);
}

#define VESSA_NUM_INSTANTIATE(T)                                                     \
  template uint32_t writeUInt32<T>(T*, uint32_t, int32_t);                           \
  template uint32_t writeUInt64<T>(T*, uint64_t, int32_t);                           \
  template uint32_t writeInt32<T>(T*, int32_t, int32_t);                             \
  template uint32_t writeInt64<T>(T*, int64_t, int32_t);                             \
  template uint32_t formatDouble<T>(T*, uint32_t, uint32_t, int32_t, double);        \
  template uint32_t formatDoubleShort<T>(T*, uint32_t, int32_t, double);             \
  template int32_t parseInt32<T>(const T*, int32_t, int32_t*);                       \
  template uint32_t parseUInt32<T>(const T*, int32_t, int32_t*);                     \
  template int64_t parseInt64<T>(const T*, int32_t, int32_t*);                       \
  template uint64_t parseUInt64<T>(const T*, int32_t, int32_t*);                     \
  template double parseDouble<T>(const T*, int32_t, int32_t*);

VESSA_NUM_INSTANTIATE(char)
VESSA_NUM_INSTANTIATE(char16_t)

}  // namespace vessa::num

uint32_t Prim_UInt32ToDec(uint32_t value, char* dst, int32_t separator) {
  return vessa::num::writeUInt32(dst, value, separator);
}

uint32_t Prim_UInt64ToDec(char* dst, int32_t separator, uint64_t value) {
  return vessa::num::writeUInt64(dst, value, separator);
}

uint32_t Prim_FormatDouble(char* dst, uint32_t decimals, int32_t separator, double value) {
  return vessa::num::formatDouble(dst, vessa::num::kDoubleText8, decimals, separator, value);
}

namespace {

using namespace vessa::num;

// The bounded copy of the formatters' text; returns the units written, or -1
// when the buffer takes nothing.
template <typename T> int32_t copyOut(T* buffer, int32_t capacity, const T* text, uint32_t length) {
  if (!buffer || capacity < 1) return -1;
  uint32_t n = length < (uint32_t)capacity - 1 ? length : (uint32_t)capacity - 1;
  for (uint32_t i = 0; i < n; ++i) buffer[i] = text[i];
  buffer[n] = 0;
  return (int32_t)n;
}

inline int32_t narrowResult(int32_t written, uint32_t full) { return written < 0 ? (int32_t)full : written; }

template <typename T> uint32_t fromDouble(T* local, uint32_t room, double value, int32_t decimals,
                                          int32_t separator) {
  return decimals < 0 ? formatDoubleShort(local, room, separator, value)
                      : formatDouble(local, room, (uint32_t)decimals, separator, value);
}

}  // namespace

extern "C" {

int32_t CText_ToInt32(const char* text, int32_t length, int32_t* used) {
  return parseInteger<int32_t>(text, length, used);
}
uint32_t CText_ToUInt32(const char* text, int32_t length, int32_t* used) {
  return parseInteger<uint32_t>(text, length, used);
}
int64_t CText_ToInt64(const char* text, int32_t length, int32_t* used) {
  return parseInteger<int64_t>(text, length, used);
}
uint64_t CText_ToUInt64(const char* text, int32_t length, int32_t* used) {
  return parseInteger<uint64_t>(text, length, used);
}
double CText_ToDouble(const char* text, int32_t length, int32_t* used) { return parseReal(text, length, used); }

int32_t WText_ToInt32(const char16_t* text, int32_t length, int32_t* used) {
  return parseInteger<int32_t>(text, length, used);
}
uint32_t WText_ToUInt32(const char16_t* text, int32_t length, int32_t* used) {
  return parseInteger<uint32_t>(text, length, used);
}
int64_t WText_ToInt64(const char16_t* text, int32_t length, int32_t* used) {
  return parseInteger<int64_t>(text, length, used);
}
uint64_t WText_ToUInt64(const char16_t* text, int32_t length, int32_t* used) {
  return parseInteger<uint64_t>(text, length, used);
}
double WText_ToDouble(const char16_t* text, int32_t length, int32_t* used) {
  return parseReal(text, length, used);
}

int32_t CText_FromInt32(int32_t value, char* buffer, int32_t capacity, int32_t separator) {
  char local[kInt32TextMax];
  uint32_t n = writeInt32(local, value, separator);
  copyOut(buffer, capacity, local, n);
  return (int32_t)n;
}
int32_t CText_FromUInt32(uint32_t value, char* buffer, int32_t capacity, int32_t separator) {
  char local[kUInt32TextMax];
  uint32_t n = writeUInt32(local, value, separator);
  copyOut(buffer, capacity, local, n);
  return (int32_t)n;
}
int32_t CText_FromInt64(int64_t value, char* buffer, int32_t capacity, int32_t separator) {
  char local[kInt64TextMax];
  uint32_t n = writeInt64(local, value, separator);
  copyOut(buffer, capacity, local, n);
  return (int32_t)n;
}
int32_t CText_FromUInt64(uint64_t value, char* buffer, int32_t capacity, int32_t separator) {
  char local[kUInt64TextMax];
  uint32_t n = writeUInt64(local, value, separator);
  copyOut(buffer, capacity, local, n);
  return (int32_t)n;
}
int32_t CText_FromDouble(double value, char* buffer, int32_t capacity, int32_t decimals, int32_t separator) {
  char local[kDoubleText8];
  uint32_t n = fromDouble(local, kDoubleText8, value, decimals, separator);
  copyOut(buffer, capacity, local, n);
  return (int32_t)n;
}

int32_t WText_FromInt32(int32_t value, char16_t* buffer, int32_t capacity, int32_t separator) {
  char16_t local[kInt32TextMax];
  uint32_t n = writeInt32(local, value, separator);
  return narrowResult(copyOut(buffer, capacity, local, n), n);
}
int32_t WText_FromUInt32(uint32_t value, char16_t* buffer, int32_t capacity, int32_t separator) {
  char16_t local[kUInt32TextMax];
  uint32_t n = writeUInt32(local, value, separator);
  return narrowResult(copyOut(buffer, capacity, local, n), n);
}
int32_t WText_FromInt64(int64_t value, char16_t* buffer, int32_t capacity, int32_t separator) {
  char16_t local[kInt64TextMax];
  uint32_t n = writeInt64(local, value, separator);
  return narrowResult(copyOut(buffer, capacity, local, n), n);
}
int32_t WText_FromUInt64(uint64_t value, char16_t* buffer, int32_t capacity, int32_t separator) {
  char16_t local[kUInt64TextMax];
  uint32_t n = writeUInt64(local, value, separator);
  return narrowResult(copyOut(buffer, capacity, local, n), n);
}
int32_t WText_FromDouble(double value, char16_t* buffer, int32_t capacity, int32_t decimals,
                         int32_t separator) {
  char16_t local[kDoubleText16];
  uint32_t n = fromDouble(local, kDoubleText16, value, decimals, separator);
  return narrowResult(copyOut(buffer, capacity, local, n), n);
}

}  // extern "C"
