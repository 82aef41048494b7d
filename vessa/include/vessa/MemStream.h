// vessa::Stream: calls through a library stream record's operation table.
// vessa::MemStream: one library memory stream, closed through its own table.
#pragma once
#include "vessa/core/stream.h"

namespace vessa {

class Stream {
 public:
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  int64_t Size() { return stream_->procs.getSize(stream_); }
  int64_t Position() { return stream_->procs.getPosition(stream_); }
  int64_t Seek(int64_t position) { return stream_->procs.seek(stream_, position); }
  int32_t Read(void* buffer, int32_t count) { return stream_->procs.read(stream_, buffer, count); }
  int32_t Write(const void* buffer, int32_t count) { return stream_->procs.write(stream_, buffer, count); }

  STREAM_* Record() { return stream_; }

 protected:
  explicit Stream(STREAM_* stream) : stream_(stream) {}
  ~Stream() = default;

 private:
  STREAM_* stream_;
};

class MemStream : public Stream {
 public:
  MemStream() : Stream(&memory_.stream) { MemStream_Init(&memory_.stream); }
  ~MemStream() { memory_.stream.procs.close(&memory_.stream); }

  // The whole file; a missing file leaves the stream empty with the error record set.
  void LoadFile(const char16_t* path) { MemStream_LoadFile(&memory_.stream, path); }
  void* Data() { return MemStream_Data(&memory_.stream); }

 private:
  MEM_STREAM_ memory_;
};

}  // namespace vessa
