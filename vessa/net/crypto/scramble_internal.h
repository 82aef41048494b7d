// The four bodies of the scrambles, which the export table gives their
// Encrypt and Decrypt names (so they keep C linkage); the FTP data channel
// and the tests call them directly.
#pragma once
#include "vessa/net/crypto/scramble.h"

extern "C" {

void Scramble_TableXor(void* buffer, uint32_t length, uint32_t position);
void Scramble_TableXorCopy(const void* source, void* destination, uint32_t length, uint32_t position);
void Scramble_WordXor(void* buffer, uint32_t length, uint32_t position);
void Scramble_WordXorCopy(const void* source, void* destination, uint32_t length, uint32_t position);

}  // extern "C"
