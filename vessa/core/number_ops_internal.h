// The library's own number writers and readers, for code inside the library
// (the formatted output and input engines, the string handles, values, dates).
// Each operation exists for 8-bit and UTF-16 units with one algorithm; the
// templates are instantiated for char and char16_t in number.cpp.
//
// Writers: decimal digits come three at a time from a table of "000".."999";
// an optional separator goes between groups of three integer digits (0 = none).
// The separator is an 8-bit character; UTF-16 output widens it with sign
// extension, so only ASCII separators make sense there.
//
// Readers: plain decimal text, ASCII digits, signs and whitespace in both unit
// widths; no exponent, no hexadecimal, no infinity. They report the number of
// units used (leading whitespace and sign included) and 0 for a failed parse.
#pragma once
#include <cstdint>

namespace vessa::num {

// Room the writers need, in units, the NUL included.
constexpr uint32_t kUInt32TextMax = 14;  // 10 digits, 3 separators
constexpr uint32_t kInt32TextMax = 15;   // and a '-'
constexpr uint32_t kUInt64TextMax = 27;  // 20 digits, 6 separators
constexpr uint32_t kInt64TextMax = 28;   // and a '-'

// Working buffers of the double formatters: their text is cut to fit, NUL
// included (many requested decimals only add zeros, which are cut first).
constexpr uint32_t kDoubleText8 = 256;
constexpr uint32_t kDoubleText16 = 260;

// Decimal digits of a value, NUL-terminated; returns the units written (NUL not
// counted). dst must hold the matching k...TextMax units (kInt64TextMax fits all).
template <typename T> uint32_t writeUInt32(T* dst, uint32_t value, int32_t separator);
template <typename T> uint32_t writeUInt64(T* dst, uint64_t value, int32_t separator);
template <typename T> uint32_t writeInt32(T* dst, int32_t value, int32_t separator);
template <typename T> uint32_t writeInt64(T* dst, int64_t value, int32_t separator);

// Fixed-point text of a double: half-unit rounding at the last decimal, at most
// 15 computed decimals (more requested decimals are written as zeros), "NaN",
// "Inf" and "-Inf" for the special values. Writes at most room - 1 units and a
// NUL (nothing when room is 0); returns the units written.
template <typename T>
uint32_t formatDouble(T* dst, uint32_t room, uint32_t decimals, int32_t separator, double value);

// The short form: 5 decimals, trailing zeros of the fraction removed, one '0'
// kept after the point ("3.0", "2.5"). Same bounds and result as formatDouble.
template <typename T> uint32_t formatDoubleShort(T* dst, uint32_t room, int32_t separator, double value);

// Readers. length < 0 reads at most 1024 units (stopping at the NUL as at any
// other non-digit); nothing at or beyond the length is ever read. *used (may be
// null) receives the units used, 0 when the parse failed. On overflow the
// result is the value before the overflowing digit and *used is 0.
template <typename T> int32_t parseInt32(const T* text, int32_t length, int32_t* used);
template <typename T> uint32_t parseUInt32(const T* text, int32_t length, int32_t* used);
template <typename T> int64_t parseInt64(const T* text, int32_t length, int32_t* used);
template <typename T> uint64_t parseUInt64(const T* text, int32_t length, int32_t* used);
// At most 72 integer and 72 fraction digits (more fail with 0.0); the value is
// assembled from 9-digit groups, which is not the correctly rounded strtod result.
template <typename T> double parseDouble(const T* text, int32_t length, int32_t* used);

}  // namespace vessa::num

// The 8-bit writers under their library-wide names.
uint32_t Prim_UInt32ToDec(uint32_t value, char* dst, int32_t separator);
uint32_t Prim_UInt64ToDec(char* dst, int32_t separator, uint64_t value);
// dst must hold vessa::num::kDoubleText8 characters.
uint32_t Prim_FormatDouble(char* dst, uint32_t decimals, int32_t separator, double value);
