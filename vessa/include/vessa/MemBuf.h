// vessa::MemBuf: one reference-counted byte buffer handle of the library.
#pragma once
#include "vessa/core/membuf.h"

namespace vessa {

class MemBuf {
 public:
  MemBuf() { MemBuf_Init(&handle_); }
  MemBuf(const MemBuf&) = delete;
  MemBuf& operator=(const MemBuf&) = delete;
  ~MemBuf() { MemBuf_Release(&handle_); }

  // An unshared copy of the other buffer's bytes.
  void AssignCopy(const MemBuf& source) { MemBuf_AssignCopy(&handle_, &source.handle_); }
  void SetLength(int32_t length) { MemBuf_SetLength(&handle_, length); }
  int32_t Length() const { return MemBuf_Length(&handle_); }
  // Writable bytes (made private first); the shared empty area when empty.
  uint8_t* GetBuffer() { return MemBuf_GetBuffer(&handle_); }
  // Failures leave the buffer empty (load) or unchanged (save), with the error record set.
  void LoadFile(const char16_t* path) { MemBuf_LoadFile(&handle_, path); }
  void SaveFile(const char16_t* path) const { MemBuf_SaveFile(&handle_, path); }

  MEMBUF_** Handle() { return &handle_; }
  MEMBUF_* const* Handle() const { return &handle_; }

 private:
  MEMBUF_* handle_;
};

}  // namespace vessa
