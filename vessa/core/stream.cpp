// What every stream kind shares: the scratch block, copying between streams and
// the whole-file save of the memory kinds.
#include "vessa/core/stream.h"
#include "vessa/core/stream_internal.h"

#include "vessa/core/error_internal.h"
#include "vessa/core/file.h"
#include "vessa/core/mem.h"

namespace {

constexpr int32_t kCopyBlock = 10 * 1024 * 1024;

}  // namespace

namespace vessa::stream {

// A single system write is asked for at most this much; larger contents go in
// several pieces rather than being cut at the 32-bit count.
int32_t g_savePiece = 1 << 30;

void saveBytes(const uint8_t* bytes, int64_t size, const char16_t* path) {
  void* file = VESSA_NO_FILE;
  File_Open(&file, path, "w");
  if (Err_GetCode() != 0) {
    File_Close(&file);
    return;
  }
  if (bytes) {
    // Each piece records its outcome; a failed one ends the save with its
    // error kept, so a short file is never reported as written.
    for (int64_t done = 0; done < size;) {
      int64_t most = g_savePiece > 0 ? g_savePiece : 1;
      int32_t piece = (int32_t)(size - done < most ? size - done : most);
      int32_t written = File_Write(&file, bytes + done, piece);
      if (Err_GetCode() != 0 || written <= 0) break;
      done += written;
    }
  }
  File_Close(&file);
}

}  // namespace vessa::stream

extern "C" {

void* Stream_ReserveScratch(STREAM_* stream, int32_t size) {
  if (size <= 0) {
    Mem_Free(stream->scratch);
    stream->scratch = nullptr;
    return nullptr;
  }
  void* block = Mem_Realloc(stream->scratch, (uint32_t)size);
  if (block) stream->scratch = block;
  return block;
}

int32_t Stream_Copy(STREAM_* source, STREAM_* target, int32_t count) {
  if (count == 0) return 0;
  if (count < 0) {
    source->procs.seek(source, 0);
    // A source of 2 GiB or more copies the most a 32-bit count can say, not
    // whatever its size's low 32 bits happen to be.
    int64_t size = source->procs.getSize(source);
    count = (int32_t)(size < 0 ? 0 : size > INT32_MAX ? INT32_MAX : size);
    if (count == 0) return 0;
  }
  int32_t blockSize = count < kCopyBlock ? count : kCopyBlock;
  uint8_t* block = static_cast<uint8_t*>(Mem_Alloc((uint32_t)blockSize));
  if (!block) return 0;
  int64_t total = 0;
  while (count > 0) {
    int32_t want = count < blockSize ? count : blockSize;
    int32_t got = source->procs.read(source, block, want);
    if (got <= 0) break;
    if (got > want) got = want;
    total += target->procs.write(target, block, got);
    count -= got;
  }
  Mem_Free(block);
  return (int32_t)(total > INT32_MAX ? INT32_MAX : total < INT32_MIN ? INT32_MIN : total);
}

int32_t Stream_CopyFrom(STREAM_* target, STREAM_* source, int32_t count) {
  return Stream_Copy(source, target, count);
}

}  // extern "C"
