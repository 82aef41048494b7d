/* The MD5 message digest over memory and streams, one-shot or accumulated in a
 * caller-held record. None of these touches the error record.
 *
 * Md5_Final does not reset the record: after it the record is of no further use
 * until Md5_Init. Stream forms: a negative length means the whole stream from
 * its start (at most INT32_MAX bytes); a length of 0 or more reads that many
 * bytes from the current position, or fewer when the stream ends first. */
#ifndef VESSA_NET_CRYPTO_MD5_H
#define VESSA_NET_CRYPTO_MD5_H

#include "vessa/core/stream.h"
#include "vessa/core/vessa.h"

VESSA_BEGIN_C

#define MD5_DIGEST_SIZE 16

typedef struct MD5_ {
  uint32_t bitCount[2]; /* message bits so far mod 2^64, low word first */
  uint32_t state[4];    /* A, B, C, D */
  uint8_t buffer[64];   /* the bytes of the incomplete block: (bits / 8) mod 64 of them */
} MD5_;

#ifdef __cplusplus
static_assert(offsetof(MD5_, bitCount) == 0, "MD5_ layout");
static_assert(offsetof(MD5_, state) == 8, "MD5_ layout");
static_assert(offsetof(MD5_, buffer) == 24, "MD5_ layout");
static_assert(sizeof(MD5_) == 88, "MD5_ layout");
#endif

VESSA_API void Md5_Init(MD5_* md5);
/* A length below 1 adds nothing. */
VESSA_API void Md5_Update(MD5_* md5, const void* data, int32_t length);
VESSA_API void Md5_UpdateStream(MD5_* md5, STREAM_* stream, int32_t length);
/* Writes the 16-byte digest; returns 16. */
VESSA_API int32_t Md5_Final(MD5_* md5, uint8_t* digest);
/* The digest of the bytes into 16 bytes; returns 16. */
VESSA_API int32_t Md5_Compute(const void* data, int32_t length, uint8_t* digest);
/* Same body as Md5_Compute, under its second ordinal. */
VESSA_API int32_t Md5_Compute2(const void* data, int32_t length, uint8_t* digest);

VESSA_END_C

#endif
