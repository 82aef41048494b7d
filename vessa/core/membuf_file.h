/* Whole-file load and save of a MemBuf. Both report only through the error
 * record: the system's error for an open, read or write that fails, code 1
 * "Not enough memory." when a file's bytes find no room. A failed load leaves
 * the buffer empty; a short read keeps only the bytes that arrived. */
#ifndef VESSA_CORE_MEMBUF_FILE_H
#define VESSA_CORE_MEMBUF_FILE_H

#include "vessa/core/membuf.h"

VESSA_BEGIN_C

VESSA_API void MemBuf_LoadFile(MEMBUF_** handle, const char16_t* path);
VESSA_API void MemBuf_SaveFile(MEMBUF_* const* handle, const char16_t* path);

VESSA_END_C

#endif
