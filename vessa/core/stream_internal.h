// What the stream kinds share with each other and with the multipart reader:
// the file stream's close operation and the whole-file save.
#pragma once
#include "vessa/core/stream.h"

extern "C" {

// The file stream's close operation.
void FileStream_SlotClose(STREAM_* stream);

}  // extern "C"

namespace vessa::stream {

// Creates or empties the file and writes all `size` bytes in pieces, stopping
// at the first failure; the outcome is in the error record.
void saveBytes(const uint8_t* bytes, int64_t size, const char16_t* path);
// The most one system write is asked for while saving (2^30). Tests make it
// small so that contents of many pieces stay small.
extern int32_t g_savePiece;

}  // namespace vessa::stream
