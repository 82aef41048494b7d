// Loading a whole file into a MemBuf and saving one.
#include "vessa/core/membuf_file.h"

#include "vessa/core/error_internal.h"
#include "vessa/core/file.h"

#include "platform/file.h"

extern "C" {

void MemBuf_LoadFile(MEMBUF_** handle, const char16_t* path) {
  void* file = VESSA_NO_FILE;
  File_OpenEx(&file, path, GENERIC_READ, OPEN_EXISTING, FILE_SHARE_READ, 0);
  MemBuf_SetLength(handle, 0);
  if (Err_GetCode() != 0) return;
  int64_t size = File_GetSize(&file);
  if (size > 0x7FFFFFFF) size = 0x7FFFFFFF;
  if (size > 0) {
    MemBuf_SetLength(handle, (int32_t)size);
    if (MemBuf_Length(handle) != (int32_t)size) {
      // No room for the file: the bytes must not go to the shared empty word.
      MemBuf_Clear(handle);
      vessa::err::lib(vessa::kMsgNoMemory);
    } else {
      // Only what arrived counts: a short or failed read must not pass the
      // rest of the block off as the file's bytes.
      int32_t got = File_Read(&file, MemBuf_GetBuffer(handle), (int32_t)size);
      MemBuf_SetLength(handle, Err_GetCode() == 0 ? got : 0);
    }
  }
  File_Close(&file);
}

void MemBuf_SaveFile(MEMBUF_* const* handle, const char16_t* path) {
  void* file = VESSA_NO_FILE;
  File_Open(&file, path, "w");
  if (Err_GetCode() != 0) return;
  int32_t n = MemBuf_Length(handle);
  if (n >= 1) File_Write(&file, MemBuf_Data(handle), n);
  File_Close(&file);
}

}  // extern "C"
