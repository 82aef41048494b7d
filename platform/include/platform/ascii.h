// ASCII case and hexadecimal digits, written once for every text unit (char,
// char16_t, or an int holding a byte). Only the 26 Latin letters change case:
// no locale or code page takes part, so a protocol word, a file pattern or a
// key compares the same way everywhere.
#pragma once

namespace platform::ascii {

template <typename T> constexpr T lower(T c) { return c >= T('A') && c <= T('Z') ? T(c + 32) : c; }
template <typename T> constexpr T upper(T c) { return c >= T('a') && c <= T('z') ? T(c - 32) : c; }

// The value of a hexadecimal digit of either case, -1 for any other unit.
template <typename T> constexpr int hexValue(T c) {
  return c >= T('0') && c <= T('9')   ? int(c - T('0'))
         : c >= T('a') && c <= T('f') ? int(c - T('a')) + 10
         : c >= T('A') && c <= T('F') ? int(c - T('A')) + 10
                                      : -1;
}

// The value of a lower-case hexadecimal digit, -1 for any other unit: for
// names the system writes itself, where an upper-case form is not one of ours.
template <typename T> constexpr int lowerHexValue(T c) {
  return c >= T('A') && c <= T('F') ? -1 : hexValue(c);
}

}  // namespace platform::ascii
