/* Piece arrays: a long byte sequence held as an ARRAY_ of MemBuf pieces whose
 * bytes, taken in index order, form the sequence, so that a large file or
 * message needs no single contiguous block.
 *
 * Each element is a heap block holding one MemBuf handle variable; the
 * array's create callback makes it with a null handle and its destroy
 * callback releases the handle and frees the block. A null element or a null
 * handle is an empty piece. Offsets are signed 32-bit positions in the
 * sequence; a negative offset shortens the count by as much and starts at 0.
 * Concat, TotalSize, Read and Write never touch the error record; LoadFile
 * and SaveFile report only through it. */
#ifndef VESSA_CORE_MEMBUFARRAY_H
#define VESSA_CORE_MEMBUFARRAY_H

#include "vessa/core/array.h"
#include "vessa/core/membuf.h"
#include "vessa/core/vessa.h"

VESSA_BEGIN_C

/* Joins the pieces into *out, sized to exactly the total first. An array
 * without pieces leaves *out as it is. */
VESSA_API void MemBufArray_Concat(const ARRAY_* array, MEMBUF_** out);
/* The total length of the pieces; a sum beyond 32 bits gives UINT32_MAX. */
VESSA_API uint32_t MemBufArray_TotalSize(const ARRAY_* array);
/* Copies up to count bytes from the offset and returns how many; a null
 * buffer only counts them. */
VESSA_API int32_t MemBufArray_Read(const ARRAY_* array, int32_t offset, void* buffer, int32_t count);
/* Overwrites from the offset across pieces (a shared piece is copied first)
 * and appends what is left as one new piece; an offset at or past the end
 * appends all the bytes as one piece, leaving no gap. Returns the offset plus
 * the bytes written (less than the count only when memory ran out). */
VESSA_API int32_t MemBufArray_Write(ARRAY_* array, int32_t offset, const void* bytes, int32_t count);
/* Appends the file behind the existing pieces, in pieces of the given size
 * (0 or less: the whole file, at most 1 GiB a piece). A read that fails or
 * comes up short ends the load keeping what arrived; no empty piece is added. */
VESSA_API void MemBufArray_LoadFile(ARRAY_* array, const char16_t* path, int32_t pieceSize);
/* Writes the pieces in order into a new or emptied file; the first failure
 * ends the writing and stays in the error record. */
VESSA_API void MemBufArray_SaveFile(const ARRAY_* array, const char16_t* path);

VESSA_END_C

#endif
