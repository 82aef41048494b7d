// ASCII case and hexadecimal digits, written once for every text unit (char,
// char16_t, or an int holding a byte). Only the 26 Latin letters change case:
// no locale or code page takes part, so a protocol word, a file pattern or a
// key compares the same way everywhere.
#pragma once
#include <type_traits>

namespace platform::ascii {

template <typename T> constexpr T lower(T c) { return c >= T('A') && c <= T('Z') ? T(c + 32) : c; }
template <typename T> constexpr T upper(T c) { return c >= T('a') && c <= T('z') ? T(c - 32) : c; }

namespace detail {
struct HexDigits {
  signed char value[128];
  constexpr HexDigits() : value() {
    for (int c = 0; c < 128; ++c)
      value[c] = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
  }
};
inline constexpr HexDigits kHexDigits{};
}  // namespace detail

// The value of a hexadecimal digit of either case, -1 for any other unit. One
// look-up: percent-decoding and chunk sizes run it for every digit.
template <typename T> constexpr int hexValue(T c) {
  auto u = (std::make_unsigned_t<T>)c;
  return u < 128 ? detail::kHexDigits.value[u] : -1;
}

// The value of a lower-case hexadecimal digit, -1 for any other unit: for
// names the system writes itself, where an upper-case form is not one of ours.
template <typename T> constexpr int lowerHexValue(T c) {
  return c >= T('A') && c <= T('F') ? -1 : hexValue(c);
}

}  // namespace platform::ascii
