// The vector forms of the same-size draw of a 32-bpp source onto a 32-bpp
// target (the reciprocal rule). Each blends the leading pixels of a row in
// whole steps and returns how many it did; the caller finishes the row pixel
// by pixel. Both stay reachable so that tests can hold each against the rule
// whatever the processor picks.
#pragma once
#include <cstdint>

namespace vessa::imaging {

using Over32Row = int64_t (*)(uint8_t* d, const uint8_t* s, int64_t n, uint32_t opacity);

// Null where the processor lacks the instructions.
Over32Row over32Avx2Form();
Over32Row over32Avx512Form();

// The kernels, each in a file built for its instructions: reach them only
// through the forms above (over24Avx2Row where over32Avx2Form is not null).
int64_t over32Avx2Row(uint8_t* d, const uint8_t* s, int64_t n, uint32_t opacity);
int64_t over32Avx512Row(uint8_t* d, const uint8_t* s, int64_t n, uint32_t opacity);
// Eight 32-bpp source pixels a step onto 24-bpp pixels; the last step leaves
// 8 bytes' room after the row's destination bytes it writes.
int64_t over24Avx2Row(uint8_t* d, const uint8_t* s, int64_t n, uint32_t opacity);

}  // namespace vessa::imaging
