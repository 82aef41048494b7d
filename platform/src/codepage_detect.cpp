// IsTextUnicode: our own test, deterministic and deliberately cautious, since
// a wrong "yes" turns 8-bit text into nonsense. 8-bit text (ASCII, UTF-8, the
// ANSI code pages) has no zero bytes, so a buffer without any is never taken
// for UTF-16 unless it begins with FF FE; UTF-16LE text that has any character
// below U+0100 (a space, a digit, a line end) shows zero high bytes.
#include "platform/codepage.h"

#include <cstdint>

namespace {

inline bool isHigh(uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
inline bool isLow(uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }
inline bool isSpaceOrLineEnd(uint32_t c) { return c == 0x09 || c == 0x0A || c == 0x0D || c == 0x20; }
// Control characters that text does not carry.
inline bool isBinaryControl(uint32_t c) {
  return (c >= 0x01 && c <= 0x08) || (c >= 0x0E && c <= 0x1F) || c == 0x7F;
}

}  // namespace

extern "C" PLATFORM_API BOOL IsTextUnicode(const void* buffer, INT size, INT* result) {
  const INT asked = result ? *result : ~0;
  auto report = [&](int found, BOOL answer) {
    if (result) *result = found & asked;
    return answer;
  };
  if (!buffer || size < 2) return report(0, FALSE);
  if (size & 1) return report(IS_TEXT_UNICODE_ODD_LENGTH, FALSE);

  const uint8_t* b = static_cast<const uint8_t*>(buffer);
  const size_t units = (size_t)size / 2;
  auto unit = [&](size_t i) { return (uint32_t)b[2 * i] | ((uint32_t)b[2 * i + 1] << 8); };

  uint32_t first = unit(0);
  if (first == 0xFEFF) return report(IS_TEXT_UNICODE_SIGNATURE, TRUE);
  if (first == 0xFFFE) return report(IS_TEXT_UNICODE_REVERSE_SIGNATURE, FALSE);

  // A run of zero units at the end is a terminator, not content.
  size_t end = units;
  while (end > 0 && unit(end - 1) == 0) --end;

  size_t zeroHigh = 0, zeroLow = 0, controls = 0, reverseControls = 0;
  bool illegal = false, binary = false, nullBytes = end < units;
  for (size_t i = 0; i < end; ++i) {
    uint32_t u = unit(i), lo = u & 0xFF, hi = u >> 8;
    if (u == 0) {
      binary = true;  // a NUL inside the text
      continue;
    }
    if (u == 0xFFFF || u == 0xFFFE) illegal = true;
    if (isHigh(u)) {
      if (i + 1 < end && isLow(unit(i + 1))) ++i;
      else illegal = true;
      continue;
    }
    if (isLow(u)) illegal = true;
    if (hi == 0) {
      nullBytes = true;
      ++zeroHigh;
      if (isSpaceOrLineEnd(lo)) ++controls;
      if (isBinaryControl(lo)) binary = true;
    } else if (lo == 0) {
      nullBytes = true;
      ++zeroLow;
      if (isSpaceOrLineEnd(hi)) ++reverseControls;
    }
  }

  int found = 0;
  if (nullBytes) found |= IS_TEXT_UNICODE_NULL_BYTES;
  if (illegal) found |= IS_TEXT_UNICODE_ILLEGAL_CHARS;
  if (controls) found |= IS_TEXT_UNICODE_CONTROLS;
  if (reverseControls) found |= IS_TEXT_UNICODE_REVERSE_CONTROLS;
  if (end > 0 && zeroHigh == end) found |= IS_TEXT_UNICODE_ASCII16;
  if (end > 0 && zeroLow == end) found |= IS_TEXT_UNICODE_REVERSE_ASCII16;
  if (zeroLow && !zeroHigh) found |= IS_TEXT_UNICODE_REVERSE_STATISTICS;

  bool unicode = !illegal && !binary && !reverseControls && zeroHigh > 0;
  if (unicode) found |= IS_TEXT_UNICODE_STATISTICS;
  return report(found, unicode ? TRUE : FALSE);
}
