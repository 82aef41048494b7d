// CRC-32: eight constant tables (slicing by 8), and the carry-less multiply
// folding form of crc32_clmul.cpp for long runs where the processor has it.
#include "vessa/net/crypto/crc32.h"
#include "vessa/net/crypto/crc32_internal.h"

#include "vessa/net/crypto/stream_feed_internal.h"

#include "platform/cpu_forms.h"

#include <cstring>

namespace {

constexpr uint32_t kPoly = 0xEDB88320u;

struct Tables {
  uint32_t t[8][256];
  constexpr Tables() : t() {
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = c & 1 ? (c >> 1) ^ kPoly : c >> 1;
      t[0][n] = c;
    }
    // Table k: the byte's contribution followed by k more zero bytes.
    for (int k = 1; k < 8; ++k)
      for (uint32_t n = 0; n < 256; ++n) t[k][n] = (t[k - 1][n] >> 8) ^ t[0][t[k - 1][n] & 0xFF];
  }
};
constexpr Tables kTables;

// Below this length the folding's set-up and final reduction cost more than
// they save.
constexpr size_t kClmulMin = 256;

// The 512-bit form pays off only on runs long enough to fill its registers.
constexpr size_t kClmul512Min = 1024;

// The folding the processor allows: the 512-bit form takes the long runs and
// leaves the shorter ones to the 128-bit form.
using platform::VectorWidth;
const VectorWidth g_fold = platform::chooseWidth(PLATFORM_CPU_PCLMUL | PLATFORM_CPU_SSE41, PLATFORM_CPU_VPCLMUL);

}  // namespace

uint32_t Crc32_TableUpdate(uint32_t state, const uint8_t* p, size_t n) {
  const auto& t = kTables.t;
  while (n >= 8) {
    uint32_t w0, w1;
    std::memcpy(&w0, p, 4);  // little-endian words, as the processor reads them
    std::memcpy(&w1, p + 4, 4);
    uint32_t x = w0 ^ state;
    state = t[7][x & 0xFF] ^ t[6][(x >> 8) & 0xFF] ^ t[5][(x >> 16) & 0xFF] ^ t[4][x >> 24] ^
            t[3][w1 & 0xFF] ^ t[2][(w1 >> 8) & 0xFF] ^ t[1][(w1 >> 16) & 0xFF] ^ t[0][w1 >> 24];
    p += 8;
    n -= 8;
  }
  while (n--) state = (state >> 8) ^ t[0][(state ^ *p++) & 0xFF];
  return state;
}

int Crc32_HasClmul(void) { return g_fold != VectorWidth::none; }

int Crc32_HasClmul512(void) { return g_fold == VectorWidth::w512; }

uint32_t Crc32_FastUpdate(uint32_t state, const uint8_t* p, size_t n) {
  if (g_fold == VectorWidth::w512 && n >= kClmul512Min) {
    size_t whole = n & ~(size_t)15;
    state = Crc32_Clmul512Update(state, p, whole);
    p += whole;
    n -= whole;
  } else if (g_fold != VectorWidth::none && n >= kClmulMin) {
    size_t whole = n & ~(size_t)15;
    state = Crc32_ClmulUpdate(state, p, whole);
    p += whole;
    n -= whole;
  }
  return Crc32_TableUpdate(state, p, n);
}

void Crc32_Init(CRC32_* crc) {
  if (crc) crc->state = 0xFFFFFFFFu;
}

uint32_t Crc32_Update(CRC32_* crc, const void* data, int32_t length) {
  if (!crc) return 0;
  if (data && length > 0) crc->state = Crc32_FastUpdate(crc->state, (const uint8_t*)data, (size_t)length);
  return crc->state;
}

uint32_t Crc32_UpdateStream(CRC32_* crc, STREAM_* stream, int32_t length) {
  if (!crc) return 0;
  uint32_t state = crc->state;
  vessa::crypto::feedStream(stream, length, [&](const uint8_t* p, int32_t n) { state = Crc32_FastUpdate(state, p, (size_t)n); });
  crc->state = state;
  return state;
}

uint32_t Crc32_Final(const CRC32_* crc) { return crc ? crc->state ^ 0xFFFFFFFFu : 0; }

uint32_t Crc32_Compute(const void* data, int32_t length) {
  if (!data || length < 1) return 0;
  return Crc32_FastUpdate(0xFFFFFFFFu, (const uint8_t*)data, (size_t)length) ^ 0xFFFFFFFFu;
}

uint32_t Crc32_ComputeStream(STREAM_* stream, int32_t length) {
  uint32_t state = 0xFFFFFFFFu;
  vessa::crypto::feedStream(stream, length, [&](const uint8_t* p, int32_t n) { state = Crc32_FastUpdate(state, p, (size_t)n); });
  return state ^ 0xFFFFFFFFu;
}
