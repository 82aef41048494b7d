// The CRC-32 forms behind the exported operations, held against each other by
// the tests and the benchmark.
#pragma once
#include "vessa/net/crypto/crc32.h"

extern "C" {

// The register advanced over the bytes, by the table form (eight tables,
// 8 bytes a step) and by the fastest form the processor allows (carry-less
// multiply folding where available); both give the same value.
uint32_t Crc32_TableUpdate(uint32_t state, const uint8_t* data, size_t length);
uint32_t Crc32_FastUpdate(uint32_t state, const uint8_t* data, size_t length);
// The folding form over whole 16-byte blocks, at least 64 bytes; only where
// the processor has carry-less multiply and SSE4.1.
uint32_t Crc32_ClmulUpdate(uint32_t state, const uint8_t* data, size_t length);
int Crc32_HasClmul(void);
// The same on 512-bit carry-less multiplies, over whole 16-byte blocks, at
// least 256 bytes; only where Crc32_HasClmul512 says so.
uint32_t Crc32_Clmul512Update(uint32_t state, const uint8_t* data, size_t length);
int Crc32_HasClmul512(void);

}  // extern "C"
