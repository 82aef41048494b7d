/* Streams: caller-held records that begin with a table of six operations, so
 * that code reading or writing bytes works the same over a buffered file
 * (FileStream), growable memory (MemStream) or a caller's read-only bytes
 * (BufStream). The table's close operation is the record's destructor; after
 * it the record must be initialised again before any use.
 *
 * Error record: no operation clears it on entry; operations that only move
 * bytes in memory record nothing; calls to the system record their outcome. */
#ifndef VESSA_CORE_STREAM_H
#define VESSA_CORE_STREAM_H

#include "vessa/core/vessa.h"

VESSA_BEGIN_C

typedef struct STREAM_ STREAM_;

typedef int64_t (*StreamGetSizeProc)(STREAM_* stream);
typedef int64_t (*StreamGetPositionProc)(STREAM_* stream);
/* Absolute position; returns the new position. */
typedef int64_t (*StreamSeekProc)(STREAM_* stream, int64_t position);
/* Returns the bytes delivered, 0 at the end. */
typedef int32_t (*StreamReadProc)(STREAM_* stream, void* buffer, int32_t count);
typedef int32_t (*StreamWriteProc)(STREAM_* stream, const void* buffer, int32_t count);
typedef void (*StreamCloseProc)(STREAM_* stream);

typedef struct StreamProcs {
  StreamGetSizeProc getSize;
  StreamGetPositionProc getPosition;
  StreamSeekProc seek;
  StreamReadProc read;
  StreamWriteProc write;
  StreamCloseProc close;
} StreamProcs;

/* The head of every stream record. */
struct STREAM_ {
  StreamProcs procs;
  void* scratch; /* Stream_ReserveScratch's block, or null */
};

/* The file stream's own fields and its whole record. Buffer modes: 0 none,
 * 'R' read-ahead bytes wait in the buffer, 'W' written bytes wait in it. */
#define FILESTREAM_BUFFER_SIZE 1024
typedef struct FILE_STREAM_DATA_ {
  void* file;        /* -1 when no file is open */
  int64_t position;  /* where the next read or write takes effect */
  uint32_t mode;     /* 0, 'R' or 'W' */
  int32_t readIndex; /* mode 'R': next unread byte of the buffer */
  int32_t fill;      /* mode 'R': bytes in the buffer; mode 'W': bytes waiting */
  uint8_t* buffer;   /* 1024 bytes, made on first need, kept until closed */
} FILE_STREAM_DATA_;
typedef struct FILE_STREAM_ {
  STREAM_ stream;
  FILE_STREAM_DATA_ data;
} FILE_STREAM_;

/* The memory stream's fields, read directly by its owner:
 * 0 <= position <= size <= capacity. */
typedef struct MEM_STREAM_DATA_ {
  int64_t capacity;
  int64_t size;
  int64_t position;
  uint8_t* buffer; /* owned; null while nothing was ever written */
} MEM_STREAM_DATA_;
typedef struct MEM_STREAM_ {
  STREAM_ stream;
  MEM_STREAM_DATA_ data;
} MEM_STREAM_;

/* The read-only stream over a caller's bytes (not owned). */
typedef struct BUF_STREAM_DATA_ {
  int64_t size;
  int64_t position;
  const uint8_t* buffer;
} BUF_STREAM_DATA_;
typedef struct BUF_STREAM_ {
  STREAM_ stream;
  BUF_STREAM_DATA_ data;
} BUF_STREAM_;

#ifdef __cplusplus
static_assert(sizeof(StreamProcs) == 48, "six operation pointers");
static_assert(offsetof(STREAM_, procs) == 0 && offsetof(STREAM_, scratch) == 48, "STREAM_ layout");
static_assert(sizeof(STREAM_) == 56, "STREAM_ layout");
static_assert(offsetof(FILE_STREAM_DATA_, file) == 0 && offsetof(FILE_STREAM_DATA_, position) == 8 &&
                  offsetof(FILE_STREAM_DATA_, mode) == 16 && offsetof(FILE_STREAM_DATA_, readIndex) == 20 &&
                  offsetof(FILE_STREAM_DATA_, fill) == 24 && offsetof(FILE_STREAM_DATA_, buffer) == 32 &&
                  sizeof(FILE_STREAM_DATA_) == 40,
              "FILE_STREAM_DATA_ layout");
static_assert(offsetof(MEM_STREAM_DATA_, capacity) == 0 && offsetof(MEM_STREAM_DATA_, size) == 8 &&
                  offsetof(MEM_STREAM_DATA_, position) == 16 && offsetof(MEM_STREAM_DATA_, buffer) == 24 &&
                  sizeof(MEM_STREAM_DATA_) == 32,
              "MEM_STREAM_DATA_ layout");
static_assert(offsetof(BUF_STREAM_DATA_, size) == 0 && offsetof(BUF_STREAM_DATA_, position) == 8 &&
                  offsetof(BUF_STREAM_DATA_, buffer) == 16 && sizeof(BUF_STREAM_DATA_) == 24,
              "BUF_STREAM_DATA_ layout");
static_assert(offsetof(FILE_STREAM_, data) == 56 && sizeof(FILE_STREAM_) == 96, "FILE_STREAM_ layout");
static_assert(offsetof(MEM_STREAM_, data) == 56 && sizeof(MEM_STREAM_) == 88, "MEM_STREAM_ layout");
static_assert(offsetof(BUF_STREAM_, data) == 56 && sizeof(BUF_STREAM_) == 80, "BUF_STREAM_ layout");
#endif

/* Generic. ReserveScratch: size above 0 reallocates the stream's scratch block
 * to exactly size bytes (contents kept up to the smaller size) and returns it,
 * or null when the memory cannot be had (the old block stays); size 0 or less
 * frees it. Copy moves count bytes (negative: the whole source from its start)
 * and returns the sum of the target's write results. */
VESSA_API void* Stream_ReserveScratch(STREAM_* stream, int32_t size);
VESSA_API int32_t Stream_Copy(STREAM_* source, STREAM_* target, int32_t count);
VESSA_API int32_t Stream_CopyFrom(STREAM_* target, STREAM_* source, int32_t count);

/* File stream (record FILE_STREAM_). Reads below 1024 bytes are served from a
 * read-ahead block, writes below 1024 bytes collect in it; the size query,
 * seek, truncation, open and close write them out first. */
VESSA_API void FileStream_Init(STREAM_* stream);
VESSA_API void FileStream_InitMove(STREAM_* target, STREAM_* source);
VESSA_API void FileStream_Open(STREAM_* stream, const char16_t* path, const char* mode);
VESSA_API void FileStream_OpenEx(STREAM_* stream, const char16_t* path, uint32_t access, uint32_t disposition,
                                 uint32_t share, uint32_t attributes);
VESSA_API uint32_t FileStream_CreateTemp(STREAM_* stream, const char16_t* folder, const char16_t* prefix,
                                         uint32_t first, uint32_t share, uint32_t attributes);
/* Keeps the buffers; -1 when no file was open, else the system's close result. */
VESSA_API int32_t FileStream_Close(STREAM_* stream);
VESSA_API int32_t FileStream_Read(STREAM_* stream, void* buffer, int32_t count);
VESSA_API int32_t FileStream_Write(STREAM_* stream, const void* buffer, int32_t count);
VESSA_API int64_t FileStream_GetSize(STREAM_* stream);
VESSA_API int64_t FileStream_GetPosition(STREAM_* stream);
VESSA_API int64_t FileStream_Seek(STREAM_* stream, int64_t position);
/* Ends the file at the position: true, or false with the system's error. */
VESSA_API int32_t FileStream_Truncate(STREAM_* stream);
VESSA_API void FileStream_Flush(STREAM_* stream);

/* Memory stream (record MEM_STREAM_). Init returns the stream. */
VESSA_API STREAM_* MemStream_Init(STREAM_* stream);
VESSA_API void MemStream_InitMove(STREAM_* target, STREAM_* source);
VESSA_API void* MemStream_Data(STREAM_* stream);
VESSA_API void MemStream_Clear(STREAM_* stream);
VESSA_API void MemStream_LoadFile(STREAM_* stream, const char16_t* path);
VESSA_API void MemStream_SaveFile(STREAM_* stream, const char16_t* path);

/* Buffer stream (record BUF_STREAM_): read-only; every write fails with code 1.
 * InitMove does not test for the same record: moving one onto itself empties it. */
VESSA_API void BufStream_Init(STREAM_* stream, const void* buffer, int64_t size);
VESSA_API void BufStream_InitMove(STREAM_* target, STREAM_* source);
VESSA_API void BufStream_SaveFile(STREAM_* stream, const char16_t* path);

VESSA_END_C

#endif
