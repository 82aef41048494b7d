// Library-internal parts of AES shared by the table-driven implementation
// (aes.cpp) and the one on the processor's AES instructions (aes_ni.cpp).
#pragma once

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

namespace vessa::aes {

// One expanded key. The table-driven path keeps round-key words as FIPS-197
// numbers (first key byte in the top bits); the instruction path keeps each
// round key as its 16 bytes in order. info[0] = rounds * 16 (160, 192 or 224),
// info[2] = the position inside the current counter block (CTR only).
struct Key {
  alignas(16) uint32_t rk[60];
  uint8_t info[4];
  bool ni;
  int rounds() const { return info[0] / 16; }
};

// Calls f.template operator()<R>() with the round count R (10, 12 or 14) as a
// compile-time constant, so that the bulk loops are built once per key size.
template <class F> inline void withRounds(int rounds, F&& f) {
  if (rounds == 10) f.template operator()<10>();
  else if (rounds == 12) f.template operator()<12>();
  else f.template operator()<14>();
}

// The processor flag: -1 not probed, 1 AES instructions found, 0 not (also
// where VESSA_CPU_DISABLE turns "aes" off).
int32_t flag();

// Key setup for the path the flag picks (or the one asked for). False only for
// a null key with a positive length.
bool setEncryptKey(Key* key, const void* bytes, int32_t length, bool ni);
bool setDecryptKey(Key* key, const void* bytes, int32_t length, bool ni);

void encryptBlock(const Key& key, const uint8_t in[16], uint8_t out[16]);
void decryptBlock(const Key& key, const uint8_t in[16], uint8_t out[16]);

// The instruction path (aes_ni.cpp, built with the AES instructions enabled).
void niDecryptSchedule(Key* key);  // from the encryption schedule, in place
void niEncryptBlock(const Key& key, const uint8_t in[16], uint8_t out[16]);
void niDecryptBlock(const Key& key, const uint8_t in[16], uint8_t out[16]);
void niCbcEncrypt(const Key& key, const uint8_t* in, uint8_t* out, size_t blocks, uint8_t chain[16]);
void niCbcDecrypt(const Key& key, const uint8_t* in, uint8_t* out, size_t blocks, uint8_t chain[16]);
// XORs whole blocks with E(counter), E(counter + 1), ...; the counter ends
// past the last block used.
void niCtrBlocks(const Key& key, const uint8_t* in, uint8_t* out, size_t blocks, uint8_t counter[16]);

// The 512-bit forms of the bulk modes (aes_vaes.cpp), used by the instruction
// path where the processor and the system support them (probed once, in
// aes.cpp, which is built for every processor): they do whole steps of sixteen
// blocks and return how many blocks they did.
bool vaesUsable();
size_t vaesCbcDecrypt(const Key& key, const uint8_t* in, uint8_t* out, size_t blocks, __m128i& chain);
size_t vaesCtrBlocks(const Key& key, const uint8_t* in, uint8_t* out, size_t blocks, __m128i prefix, uint32_t& count);

}  // namespace vessa::aes

extern "C" {

// The one body of Aes_CtrEncrypt and Aes_CtrDecrypt (the export table gives it
// both names), as documented beside them.
int32_t Aes_Ctr(const void* input, void* output, int32_t length, const void* key, int32_t keyLength,
                void* counter, int64_t position);

}  // extern "C"
