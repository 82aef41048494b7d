// The formatted input engine over outside text: the fixed formats the library
// reads dates, values, FTP addresses and chunk sizes with. The text is an
// exact-size copy (no NUL after it), so any read past its length is caught;
// the 8-bit and the UTF-16 engine must agree on every field.
#include "vessa/core/scan.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

template <typename T> struct Fields {
  T words[2][256];
  int32_t ints[6];
  uint32_t u;
  uint64_t ull;
  int64_t ll;
  double d;
  T chars[8];

  Fields() { std::memset((void*)this, 0, sizeof *this); }
};

template <typename T> int32_t scanAll(const T* text, int32_t length, int which, Fields<T>& f) {
  auto fmt = [](const char* s) {
    static thread_local T buf[64];
    size_t i = 0;
    for (; s[i]; ++i) buf[i] = (T)s[i];
    buf[i] = 0;
    return (const T*)buf;
  };
  auto scan = [&](const char* format, auto... args) {
    if constexpr (sizeof(T) == 1) return CText_Scanf(text, length, fmt(format), args...);
    else return WText_Scanf(text, length, fmt(format), args...);
  };
  switch (which) {
    case 0: return scan("%s %d %s %d %d:%d:%d", f.words[0], &f.ints[0], f.words[1], &f.ints[1], &f.ints[2],
                        &f.ints[3], &f.ints[4]);
    case 1: return scan("%d,%d,%d,%d,%d,%d", &f.ints[0], &f.ints[1], &f.ints[2], &f.ints[3], &f.ints[4], &f.ints[5]);
    case 2: return scan("%u", &f.u);
    case 3: return scan("%llu", &f.ull);
    case 4: return scan("%x", &f.u);
    case 5: return scan("%lld %f", &f.ll, &f.d);
    default: return scan("%3c%2s %*d %5s", f.chars, f.words[0], f.words[1]);
  }
}

template <typename T> bool sameFields(const Fields<char>& a, const Fields<T>& b) {
  for (int w = 0; w < 2; ++w)
    for (int i = 0; i < 256; ++i)
      if ((T)(unsigned char)a.words[w][i] != b.words[w][i]) return false;
  for (int i = 0; i < 8; ++i)
    if ((T)(unsigned char)a.chars[i] != b.chars[i]) return false;
  return std::memcmp(a.ints, b.ints, sizeof a.ints) == 0 && a.u == b.u && a.ull == b.ull && a.ll == b.ll &&
         std::memcmp(&a.d, &b.d, sizeof a.d) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  int which = data[0] % 7;
  bool counted = data[0] & 0x80;
  ++data;
  --size;
  // A counted text has no NUL after it; the other form reads to its NUL.
  std::vector<char> narrow(data, data + size);
  std::vector<char16_t> wide(data, data + size);
  if (!counted) {
    narrow.push_back(0);
    wide.push_back(0);
  }
  int32_t length = counted ? (int32_t)size : -1;
  if (!counted) {
    // Both engines must see the same text: a NUL inside ends both.
    size_t n = std::strlen(narrow.data());
    narrow.resize(n + 1);
    wide.resize(n + 1);
    wide[n] = 0;
  }

  Fields<char> a;
  Fields<char16_t> b;
  int32_t na = scanAll(narrow.data(), length, which, a);
  int32_t nb = scanAll(wide.data(), length, which, b);
  if (na != nb || !sameFields(a, b)) std::abort();
  return 0;
}
