/* CRC-32 of IEEE 802.3 and zlib (reflected polynomial 0xEDB88320, initial value
 * and final XOR 0xFFFFFFFF) over memory and streams, one-shot or accumulated in
 * a caller-held record. None of these touches the error record.
 *
 * Stream forms: a negative length means the whole stream from its start (the
 * stream is set to position 0; at most INT32_MAX bytes); a length of 0 or more
 * reads that many bytes from the current position, or fewer when the stream
 * ends first. */
#ifndef VESSA_NET_CRYPTO_CRC32_H
#define VESSA_NET_CRYPTO_CRC32_H

#include "vessa/core/stream.h"
#include "vessa/core/vessa.h"

VESSA_BEGIN_C

/* The running register before the final XOR (0xFFFFFFFF after init). */
typedef struct CRC32_ {
  uint32_t state;
} CRC32_;

#ifdef __cplusplus
static_assert(offsetof(CRC32_, state) == 0 && sizeof(CRC32_) == 4, "CRC32_ layout");
#endif

VESSA_API void Crc32_Init(CRC32_* crc);
/* Same body as Crc32_Init, under its second ordinal. */
VESSA_API void Crc32_Init2(CRC32_* crc);
/* A length below 1 adds nothing. Returns the new state (not yet final). */
VESSA_API uint32_t Crc32_Update(CRC32_* crc, const void* data, int32_t length);
/* Returns the new state (not yet final). */
VESSA_API uint32_t Crc32_UpdateStream(CRC32_* crc, STREAM_* stream, int32_t length);
/* The checksum so far; the record is not changed, so accumulation can go on. */
VESSA_API uint32_t Crc32_Final(const CRC32_* crc);
/* 0 for a length below 1. */
VESSA_API uint32_t Crc32_Compute(const void* data, int32_t length);
/* 0 when no byte was read. */
VESSA_API uint32_t Crc32_ComputeStream(STREAM_* stream, int32_t length);

VESSA_END_C

#endif
