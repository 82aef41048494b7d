// The buffered file stream. Small reads are served from a 1024-byte read-ahead
// block and small writes collect in the same block, so that a run of small
// accesses costs one system call per block; large transfers go straight to the
// system. Invariants: in mode 'R' the file pointer stands fill - readIndex
// bytes after the logical position, in mode 'W' fill bytes before it, in mode
// 0 at it.
#include "vessa/core/error_internal.h"
#include "vessa/core/file.h"
#include "vessa/core/mem.h"
#include "vessa/core/stream.h"
#include "vessa/core/stream_internal.h"

#include "platform/file.h"

#include <cstdint>
#include <cstring>

namespace {

constexpr int32_t kBlock = FILESTREAM_BUFFER_SIZE;
constexpr uint32_t kRead = 'R';
constexpr uint32_t kWrite = 'W';

inline FILE_STREAM_DATA_* fs(STREAM_* s) { return &reinterpret_cast<FILE_STREAM_*>(s)->data; }

// Copies n bytes like memmove (nothing when n < 1). Small pieces, the common case of a
// buffered stream, are copied in place without a call: every byte is loaded
// before any is stored, so overlapping ranges are still safe.
inline void copyBytes(uint8_t* to, const uint8_t* from, int32_t n) {
  if (n > 16) {
    std::memmove(to, from, (size_t)n);
  } else if (n >= 8) {
    uint64_t head, tail;
    std::memcpy(&head, from, 8);
    std::memcpy(&tail, from + n - 8, 8);
    std::memcpy(to, &head, 8);
    std::memcpy(to + n - 8, &tail, 8);
  } else if (n >= 4) {
    uint32_t head, tail;
    std::memcpy(&head, from, 4);
    std::memcpy(&tail, from + n - 4, 4);
    std::memcpy(to, &head, 4);
    std::memcpy(to + n - 4, &tail, 4);
  } else if (n > 0) {
    uint8_t first = from[0], middle = from[n / 2], last = from[n - 1];
    to[0] = first;
    to[n / 2] = middle;
    to[n - 1] = last;
  }
}

inline void resetMode(FILE_STREAM_DATA_* d) {
  d->mode = 0;
  d->readIndex = 0;
  d->fill = 0;
}

inline bool haveBuffer(FILE_STREAM_DATA_* d) {
  if (!d->buffer) d->buffer = static_cast<uint8_t*>(Mem_Alloc(kBlock));
  return d->buffer != nullptr;
}

// Writes the waiting bytes (their outcome recorded) and leaves mode 0.
void writeBack(FILE_STREAM_DATA_* d) {
  if (d->mode == kWrite && d->buffer && d->fill > 0) File_Write(&d->file, d->buffer, d->fill);
  resetMode(d);
}

// Gives unread read-ahead bytes back to the file and leaves mode 0.
void giveBack(FILE_STREAM_DATA_* d) {
  if (d->mode == kRead && d->fill != d->readIndex)
    d->position = File_Seek(&d->file, -(int64_t)(d->fill - d->readIndex), FILE_CURRENT);
  resetMode(d);
}

void flush(FILE_STREAM_DATA_* d) {
  if (d->mode == kWrite) writeBack(d);
  else if (d->mode == kRead) giveBack(d);
  else resetMode(d);
}

// Takes up to `count` read-ahead bytes into `out`.
int32_t takeAhead(FILE_STREAM_DATA_* d, uint8_t* out, int32_t count) {
  if (d->mode != kRead) return 0;
  int32_t n = d->fill - d->readIndex;
  if (n > count) n = count;
  if (n > 0) {
    copyBytes(out, d->buffer + d->readIndex, n);
    d->readIndex += n;
  }
  if (d->readIndex >= d->fill) resetMode(d);
  return n;
}

int64_t slotSize(STREAM_* s) { return FileStream_GetSize(s); }
int64_t slotPosition(STREAM_* s) { return FileStream_GetPosition(s); }
int64_t slotSeek(STREAM_* s, int64_t position) { return FileStream_Seek(s, position); }
int32_t slotRead(STREAM_* s, void* buffer, int32_t count) { return FileStream_Read(s, buffer, count); }
int32_t slotWrite(STREAM_* s, const void* buffer, int32_t count) { return FileStream_Write(s, buffer, count); }

// An open replaces the file: bytes still waiting belong to the old one (or to
// no file at all) and must never reach the new one.
void beginOpen(STREAM_* s) {
  FILE_STREAM_DATA_* d = fs(s);
  if (d->file != VESSA_NO_FILE) {
    flush(d);
    File_Close(&d->file);
  }
  resetMode(d);
  d->position = 0;
}

}  // namespace

extern "C" {

void FileStream_SlotClose(STREAM_* s) {
  FILE_STREAM_DATA_* d = fs(s);
  writeBack(d);
  File_Close(&d->file);
  Mem_Free(d->buffer);
  d->buffer = nullptr;
  Mem_Free(s->scratch);
  s->scratch = nullptr;
}

void FileStream_Init(STREAM_* s) {
  s->procs = {slotSize, slotPosition, slotSeek, slotRead, slotWrite, FileStream_SlotClose};
  s->scratch = nullptr;
  FILE_STREAM_DATA_* d = fs(s);
  d->file = VESSA_NO_FILE;
  d->position = 0;
  resetMode(d);
  d->buffer = nullptr;
}

void FileStream_InitMove(STREAM_* target, STREAM_* source) {
  if (target == source) return;
  target->procs = source->procs;
  target->scratch = source->scratch;
  *fs(target) = *fs(source);
  source->scratch = nullptr;
  FILE_STREAM_DATA_* d = fs(source);
  d->file = VESSA_NO_FILE;
  d->position = 0;
  resetMode(d);
  d->buffer = nullptr;
}

void FileStream_Open(STREAM_* s, const char16_t* path, const char* mode) {
  beginOpen(s);
  File_Open(&fs(s)->file, path, mode);
}

void FileStream_OpenEx(STREAM_* s, const char16_t* path, uint32_t access, uint32_t disposition, uint32_t share,
                       uint32_t attributes) {
  beginOpen(s);
  File_OpenEx(&fs(s)->file, path, access, disposition, share, attributes);
}

uint32_t FileStream_CreateTemp(STREAM_* s, const char16_t* folder, const char16_t* prefix, uint32_t first,
                               uint32_t share, uint32_t attributes) {
  beginOpen(s);
  return File_CreateTemp(&fs(s)->file, folder, prefix, first, share, attributes);
}

int32_t FileStream_Close(STREAM_* s) {
  FILE_STREAM_DATA_* d = fs(s);
  flush(d);
  int32_t result = File_Close(&d->file);
  d->position = 0;
  return result;
}

int32_t FileStream_Read(STREAM_* s, void* buffer, int32_t count) {
  if (count < 1 || !buffer) return 0;
  FILE_STREAM_DATA_* d = fs(s);
  uint8_t* out = static_cast<uint8_t*>(buffer);
  // The common small read: the read-ahead holds more than is asked, so the
  // bytes are copied and the mode stays 'R' (taking the last one leaves it).
  if (d->mode == kRead && count < d->fill - d->readIndex) {
    copyBytes(out, d->buffer + d->readIndex, count);
    d->readIndex += count;
    d->position += count;
    return count;
  }
  if (d->mode == kWrite) writeBack(d);
  int32_t n = takeAhead(d, out, count);
  int32_t rest = count - n, m = 0;
  if (rest > 0) {
    if (rest < kBlock) {
      // One refill per call: a short answer here means the end of the file.
      if (haveBuffer(d)) {
        d->mode = kRead;
        d->readIndex = 0;
        d->fill = File_Read(&d->file, d->buffer, kBlock);
        m = takeAhead(d, out + n, rest);
      } else {
        m = File_Read(&d->file, out + n, rest);
      }
    } else {
      m = File_Read(&d->file, out + n, rest);
    }
  }
  d->position += n + m;
  return n + m;
}

int32_t FileStream_Write(STREAM_* s, const void* buffer, int32_t count) {
  if (count < 1 || !buffer) return 0;
  FILE_STREAM_DATA_* d = fs(s);
  const uint8_t* in = static_cast<const uint8_t*>(buffer);
  // The common small write: it fits in the waiting block without filling it,
  // so nothing goes to the system yet.
  if (d->mode == kWrite && count < kBlock - d->fill) {
    copyBytes(d->buffer + d->fill, in, count);
    d->fill += count;
    d->position += count;
    return count;
  }
  int32_t n = 0;
  if (d->mode == kRead) {
    giveBack(d);
  } else if (d->mode == kWrite) {
    n = kBlock - d->fill;
    if (n > count) n = count;
    copyBytes(d->buffer + d->fill, in, n);
    d->fill += n;
    if (d->fill >= kBlock) writeBack(d);
  }
  int32_t rest = count - n, m = 0;
  if (rest > 0) {
    if (rest < kBlock && haveBuffer(d)) {
      // Counted as written now; a failure to write them out later shows in the
      // error record of the call that flushes them.
      copyBytes(d->buffer, in + n, rest);
      d->mode = kWrite;
      d->readIndex = 0;
      d->fill = rest;
      m = rest;
    } else {
      m = File_Write(&d->file, in + n, rest);
    }
  }
  d->position += n + m;
  return n + m;
}

int64_t FileStream_GetSize(STREAM_* s) {
  FILE_STREAM_DATA_* d = fs(s);
  flush(d);
  return File_GetSize(&d->file);
}

int64_t FileStream_GetPosition(STREAM_* s) { return fs(s)->position; }

int64_t FileStream_Seek(STREAM_* s, int64_t position) {
  FILE_STREAM_DATA_* d = fs(s);
  flush(d);
  d->position = File_Seek(&d->file, position, FILE_BEGIN);
  return d->position;
}

int32_t FileStream_Truncate(STREAM_* s) {
  FILE_STREAM_DATA_* d = fs(s);
  flush(d);
  d->position = File_Seek(&d->file, d->position, FILE_BEGIN);
  if (Err_GetCode() != 0) return 0;
  return File_SetEnd(&d->file);
}

void FileStream_Flush(STREAM_* s) { flush(fs(s)); }

}  // extern "C"
