// Base64 over caller buffers. Sizes are worked out in 64 bits so that a large
// input fails through the result instead of wrapping.
#include "vessa/net/crypto/base64.h"

#include <climits>
#include <cstring>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr uint8_t kSkip = 0x40, kPad = 0x41, kBad = 0xFF;

struct Tables {
  uint8_t dec[256];
  uint16_t enc12[4096];  // two alphabet characters for a 12-bit value, first in the low byte
  constexpr Tables() : dec(), enc12() {
    for (int b = 0; b < 256; ++b) dec[b] = kBad;
    for (int v = 0; v < 64; ++v) dec[(uint8_t)kAlphabet[v]] = (uint8_t)v;
    for (const char* s = "\t\n\v\f\r "; *s; ++s) dec[(uint8_t)*s] = kSkip;
    dec[(uint8_t)'='] = kPad;
    for (int v = 0; v < 4096; ++v) enc12[v] = (uint16_t)((uint8_t)kAlphabet[v >> 6] | (uint8_t)kAlphabet[v & 63] << 8);
  }
};
constexpr Tables kT;

// The text without line breaks: 4 characters for every 3 bytes and for the
// last 1 or 2 (padded with '=').
void encodePlain(const uint8_t* in, size_t n, char* out) {
  for (; n >= 3; n -= 3, in += 3, out += 4) {
    uint32_t v = (uint32_t)in[0] << 16 | (uint32_t)in[1] << 8 | in[2];
    uint16_t hi = kT.enc12[v >> 12], lo = kT.enc12[v & 0xFFF];
    std::memcpy(out, &hi, 2);  // low byte first: the processor is little-endian
    std::memcpy(out + 2, &lo, 2);
  }
  if (n == 1) {
    out[0] = kAlphabet[in[0] >> 2];
    out[1] = kAlphabet[(in[0] & 3) << 4];
    out[2] = out[3] = '=';
  } else if (n == 2) {
    out[0] = kAlphabet[in[0] >> 2];
    out[1] = kAlphabet[(in[0] & 3) << 4 | in[1] >> 4];
    out[2] = kAlphabet[(in[1] & 15) << 2];
    out[3] = '=';
  }
}

}  // namespace

int32_t Base64_Encode(const void* input, int32_t length, char* output, int32_t capacity, int32_t lineLength) {
  if (length < 0) return -1;
  int64_t chars = 4 * (((int64_t)length + 2) / 3);
  int64_t breaks = lineLength >= 4 ? chars / lineLength : 0;
  int64_t size = chars + 2 * breaks;
  if (size > INT32_MAX) return -1;
  if (!output) return (int32_t)size;
  if (capacity < size) return -1;
  if (length > 0 && !input) return -1;
  if (!breaks) {
    encodePlain((const uint8_t*)input, (size_t)length, output);
    return (int32_t)size;
  }
  // Encode into the tail of the output, then move each line forward to its
  // place and put its line break after it. A line never lands beyond the text
  // still to be moved, since the gap in front of it is two bytes per break.
  char* text = output + 2 * breaks;
  encodePlain((const uint8_t*)input, (size_t)length, text);
  char* to = output;
  for (int64_t k = 0; k < breaks; ++k) {
    std::memmove(to, text + k * lineLength, (size_t)lineLength);
    to += lineLength;
    *to++ = '\r';
    *to++ = '\n';
  }
  int64_t rest = chars - breaks * lineLength;
  if (rest) std::memmove(to, text + breaks * lineLength, (size_t)rest);
  return (int32_t)size;
}

int32_t Base64_Decode(const char* input, int32_t length, void* output, int32_t capacity) {
  if (length < 1) return 0;
  if (!output) return (int32_t)(((int64_t)length + 3) / 4 * 3);
  if (!input) return -2;
  const uint8_t* in = (const uint8_t*)input;
  uint8_t* out = (uint8_t*)output;
  const size_t n = (size_t)length;
  size_t i = 0;
  int64_t count = 0;
  for (;;) {
    // Groups of four alphabet characters in a row, the common case.
    while (n - i >= 4) {
      uint32_t a = kT.dec[in[i]], b = kT.dec[in[i + 1]], c = kT.dec[in[i + 2]], d = kT.dec[in[i + 3]];
      if ((a | b | c | d) & 0xC0) break;
      if (count + 3 > capacity) return -1;
      uint32_t v = a << 18 | b << 12 | c << 6 | d;
      out[count] = (uint8_t)(v >> 16);
      out[count + 1] = (uint8_t)(v >> 8);
      out[count + 2] = (uint8_t)v;
      count += 3;
      i += 4;
    }
    // One group with white space, padding, an invalid byte or the end in it.
    uint32_t v[4];
    int k = 0;
    while (k < 4 && i < n) {
      uint8_t c = kT.dec[in[i]];
      if (c == kSkip) {
        ++i;
        continue;
      }
      if (c == kPad) break;
      if (c == kBad) return -2;
      v[k++] = c;
      ++i;
    }
    if (k == 4) {
      if (count + 3 > capacity) return -1;
      out[count] = (uint8_t)(v[0] << 2 | v[1] >> 4);
      out[count + 1] = (uint8_t)(v[1] << 4 | v[2] >> 2);
      out[count + 2] = (uint8_t)(v[2] << 6 | v[3]);
      count += 3;
      continue;
    }
    // The data ends here: by the end of the input or by '='.
    if (k == 0) return (int32_t)count;
    if (k == 1) return -2;
    int extra = k - 1;
    if (count + extra > capacity) return -1;
    out[count] = (uint8_t)(v[0] << 2 | v[1] >> 4);
    if (k == 3) out[count + 1] = (uint8_t)(v[1] << 4 | v[2] >> 2);
    return (int32_t)(count + extra);
  }
}
