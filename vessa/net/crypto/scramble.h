/* Two light, keyless XOR scrambles of byte ranges, addressed by the range's
 * offset inside a longer stream so that any piece of a stream can be scrambled
 * or unscrambled on its own. Each is its own inverse: the Encrypt and Decrypt
 * names of a pair are one body. No allocation, no alignment needed, no result,
 * the error record is not touched. In the copy forms the destination may be
 * the source itself.
 *
 * The table scramble (the FTP data channel's scrambled mode) XORs byte i with
 * the library's fixed 1,024-byte key table at (position + i) mod 1024; the
 * client and server of one build share that table. The word scramble XORs
 * with the keystream W(n) = n * 1103515245 + 0x5A3C71E9 (mod 2^32), byte P
 * of the stream being byte P mod 4 of W(P / 4), least significant first. */
#ifndef VESSA_NET_CRYPTO_SCRAMBLE_H
#define VESSA_NET_CRYPTO_SCRAMBLE_H

#include "vessa/core/vessa.h"

VESSA_BEGIN_C

#define SCRAMBLE_TABLE_SIZE 1024

VESSA_API void Scramble_TableEncrypt(void* buffer, uint32_t length, uint32_t position);
VESSA_API void Scramble_TableDecrypt(void* buffer, uint32_t length, uint32_t position);
VESSA_API void Scramble_TableEncryptCopy(const void* source, void* destination, uint32_t length, uint32_t position);
VESSA_API void Scramble_TableDecryptCopy(const void* source, void* destination, uint32_t length, uint32_t position);
VESSA_API void Scramble_WordEncrypt(void* buffer, uint32_t length, uint32_t position);
VESSA_API void Scramble_WordDecrypt(void* buffer, uint32_t length, uint32_t position);
VESSA_API void Scramble_WordEncryptCopy(const void* source, void* destination, uint32_t length, uint32_t position);
VESSA_API void Scramble_WordDecryptCopy(const void* source, void* destination, uint32_t length, uint32_t position);

VESSA_END_C

#endif
