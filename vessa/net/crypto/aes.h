/* AES (128-, 192- and 256-bit keys) in CBC mode, a self-contained mode with a
 * random first block, and CTR mode addressed by byte position. Every call takes
 * the raw key bytes and expands them itself; nothing survives a call. None of
 * these touches the error record.
 *
 * Keys: up to 16 bytes give AES-128, 17 to 24 AES-192, more AES-256; a shorter
 * key is padded to its size with bytes 0x12, a longer one cut to 32 bytes. A
 * null key with a positive length fails.
 *
 * The processor's AES instructions are used only once Aes_HasAesNi has been
 * called in the process and found them; until then, and without them, a
 * table-driven implementation runs. Both give the same bytes. */
#ifndef VESSA_NET_CRYPTO_AES_H
#define VESSA_NET_CRYPTO_AES_H

#include "vessa/core/vessa.h"

VESSA_BEGIN_C

#define AES_BLOCK_SIZE 16

/* Probes the processor on the first call; later calls answer from the
 * process-wide flag. */
VESSA_API int32_t Aes_HasAesNi(void);

/* Puts an encrypted random block in front of the data; needs no padding, any
 * length works. The capacity must be at least length + 32 although length + 16
 * bytes are written. Returns length + 16, or 0 on failure (capacity, a result
 * that would not fit 32 bits, a negative length, no random bytes). Input and
 * output must not overlap. */
VESSA_API int32_t Aes_EncryptRandomIv(const void* input, int32_t length, void* output, int32_t capacity,
                                      const void* key, int32_t keyLength);
/* The inverse: returns length - 16, or 0 when the capacity is below the input
 * length or the input is shorter than one block. */
VESSA_API int32_t Aes_DecryptRandomIv(const void* input, int32_t length, void* output, int32_t capacity,
                                      const void* key, int32_t keyLength);

/* CBC without padding: the length must be a multiple of 16 (0 included). A
 * null iv means the library's built-in one; the caller's iv is not changed.
 * Input and output may be the same buffer. */
VESSA_API int32_t Aes_CbcEncrypt(const void* input, void* output, int32_t length, const void* key,
                                 int32_t keyLength, const void* iv);
VESSA_API int32_t Aes_CbcDecrypt(const void* input, void* output, int32_t length, const void* key,
                                 int32_t keyLength, const void* iv);

/* CTR: byte k is XORed with byte (position + k) mod 16 of the encrypted counter
 * block whose last four bytes (big-endian, wrapping without a carry into byte
 * 11) count 16-byte blocks from position / 16. A null counter means the first
 * 12 key bytes as passed (padded with 0x12) and four zero bytes. A negative
 * position keeps the counter block's own count and starts at its first byte.
 * A counter passed in receives the block of the byte that would come next.
 * Encrypt and decrypt are one operation. Input and output may be the same. */
VESSA_API int32_t Aes_CtrEncrypt(const void* input, void* output, int32_t length, const void* key,
                                 int32_t keyLength, void* counter, int64_t position);
VESSA_API int32_t Aes_CtrDecrypt(const void* input, void* output, int32_t length, const void* key,
                                 int32_t keyLength, void* counter, int64_t position);

VESSA_END_C

#endif
