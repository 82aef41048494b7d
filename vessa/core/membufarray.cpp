// Piece arrays: reading, overwriting, joining, loading and saving a byte
// sequence kept as an array of MemBuf pieces.
#include "vessa/core/membufarray.h"

#include "vessa/core/error_internal.h"
#include "vessa/core/file.h"

#include "platform/file.h"

#include <cstring>

namespace {

constexpr int64_t kAutoPieceMax = 1073741824;  // 1 GiB

inline MEMBUF_** handleAt(const ARRAY_* array, int32_t index) {
  return static_cast<MEMBUF_**>(array->items[index]);
}

inline int32_t pieceLength(MEMBUF_* const* handle) { return handle && *handle ? (*handle)->length : 0; }

int64_t totalOf(const ARRAY_* array) {
  int64_t total = 0;
  for (int32_t i = 0; i < array->count; ++i) total += pieceLength(handleAt(array, i));
  return total;
}

inline int32_t clampOffset(int64_t offset) { return offset > INT32_MAX ? INT32_MAX : (int32_t)offset; }

// The piece holding `offset` and the position where it starts; the count when
// the offset lies at or past the end.
int32_t pieceAt(const ARRAY_* array, int64_t offset, int64_t* start) {
  int64_t at = 0;
  int32_t i = 0;
  for (; i < array->count; ++i) {
    int64_t length = pieceLength(handleAt(array, i));
    if (offset < at + length) break;
    at += length;
  }
  *start = at;
  return i;
}

// The piece's bytes, made its own first. A shared piece is copied aside and
// swapped in only once the copy exists, so that no memory leaves the piece as
// it was rather than empty; null then.
uint8_t* writableBytes(MEMBUF_** handle) {
  MEMBUF_* rec = *handle;
  if (rec->refCount != 1) {
    MEMBUF_* copy = nullptr;
    MemBuf_InitBytes(&copy, MemBuf_Data(handle), rec->length);
    if (!copy) return nullptr;
    MemBuf_Clear(handle);
    *handle = copy;
  }
  return MemBuf_GetBuffer(handle);
}

// Appends one element and hands it the record; false (array as it was) when
// the element cannot be made.
bool appendPiece(ARRAY_* array, MEMBUF_* piece) {
  int32_t old = array->count;
  if (old == INT32_MAX) return false;
  Array_SetCount(array, old + 1);
  if (array->count != old + 1) return false;
  MEMBUF_** handle = handleAt(array, old);
  if (!handle) {
    Array_SetCount(array, old);
    return false;
  }
  MemBuf_Clear(handle);
  *handle = piece;
  return true;
}

bool appendBytes(ARRAY_* array, const uint8_t* bytes, int32_t count) {
  MEMBUF_* piece = nullptr;
  MemBuf_InitBytes(&piece, bytes, count);
  if (!piece) return false;
  if (appendPiece(array, piece)) return true;
  MemBuf_Clear(&piece);
  return false;
}

// Walks the bytes [from, from + wanted) piece by piece, as far as the pieces
// go: visit(piece, skip, n) takes n bytes at offset skip of the piece, `done`
// counting the bytes before them; a visit that returns false stops the walk
// and makes it return false.
template <typename Visit>
bool walkPieces(const ARRAY_* array, int64_t from, int64_t wanted, int64_t& done, Visit visit) {
  int64_t start;
  int32_t i = pieceAt(array, from, &start);
  int64_t skip = from - start;
  for (; i < array->count && done < wanted; ++i) {
    MEMBUF_** piece = handleAt(array, i);
    int64_t length = pieceLength(piece);
    if (length <= skip) {
      skip -= length;
      continue;
    }
    int64_t n = length - skip < wanted - done ? length - skip : wanted - done;
    if (!visit(piece, skip, n)) return false;
    done += n;
    skip = 0;
  }
  return true;
}

}  // namespace

extern "C" {

void MemBufArray_Concat(const ARRAY_* array, MEMBUF_** out) {
  if (array->count == 0) return;
  int64_t total = totalOf(array);
  if (total > INT32_MAX) return;  // no one buffer holds it
  MemBuf_SetCapacity(out, (int32_t)total);
  for (int32_t i = 0; i < array->count; ++i) {
    if (MEMBUF_** piece = handleAt(array, i)) MemBuf_AppendMemBuf(out, piece);
  }
}

uint32_t MemBufArray_TotalSize(const ARRAY_* array) {
  int64_t total = totalOf(array);
  return total > UINT32_MAX ? UINT32_MAX : (uint32_t)total;
}

int32_t MemBufArray_Read(const ARRAY_* array, int32_t offset, void* buffer, int32_t count) {
  int64_t from = offset, wanted = count;
  if (from < 0) {
    wanted += from;
    from = 0;
  }
  if (wanted <= 0) return 0;
  auto* out = static_cast<uint8_t*>(buffer);
  int64_t done = 0;
  walkPieces(array, from, wanted, done, [&](MEMBUF_** piece, int64_t skip, int64_t n) {
    if (out) std::memcpy(out + done, MemBuf_Data(piece) + skip, (size_t)n);
    return true;
  });
  return (int32_t)done;
}

int32_t MemBufArray_Write(ARRAY_* array, int32_t offset, const void* bytes, int32_t count) {
  int64_t at = offset, wanted = count;
  if (at < 0) {
    wanted += at;
    at = 0;
  }
  if (wanted <= 0 || !bytes) return clampOffset(at);
  auto* src = static_cast<const uint8_t*>(bytes);
  int64_t done = 0;
  bool whole = walkPieces(array, at, wanted, done, [&](MEMBUF_** piece, int64_t skip, int64_t n) {
    uint8_t* dst = writableBytes(piece);
    if (!dst) return false;
    std::memcpy(dst + skip, src + done, (size_t)n);
    return true;
  });
  if (!whole) return clampOffset(at + done);
  if (done < wanted) {
    if (!appendBytes(array, src + done, (int32_t)(wanted - done))) return clampOffset(at + done);
    done = wanted;
  }
  return clampOffset(at + done);
}

void MemBufArray_LoadFile(ARRAY_* array, const char16_t* path, int32_t pieceSize) {
  void* file = VESSA_NO_FILE;
  File_OpenEx(&file, path, GENERIC_READ, OPEN_EXISTING, FILE_SHARE_READ, 0);
  if (Err_GetCode() != 0) return;
  int64_t remaining = File_GetSize(&file);
  int64_t piece = pieceSize;
  if (piece <= 0) piece = remaining < kAutoPieceMax ? remaining : kAutoPieceMax;
  while (remaining > 0) {
    int32_t wanted = (int32_t)(piece < remaining ? piece : remaining);
    MEMBUF_* bytes = nullptr;
    MemBuf_SetLength(&bytes, wanted);
    if (MemBuf_Length(&bytes) != wanted) {
      MemBuf_Clear(&bytes);
      vessa::err::lib(vessa::kMsgNoMemory);
      break;
    }
    int32_t got = File_Read(&file, MemBuf_GetBuffer(&bytes), wanted);
    // Only what arrived becomes a piece: a failed or short read must not pass
    // the rest of the block off as the file's bytes, and nothing adds no piece.
    if (Err_GetCode() != 0 || got <= 0) {
      MemBuf_Clear(&bytes);
      break;
    }
    MemBuf_SetLength(&bytes, got);
    if (!appendPiece(array, bytes)) {
      MemBuf_Clear(&bytes);
      vessa::err::lib(vessa::kMsgNoMemory);
      break;
    }
    remaining -= got;
  }
  File_Close(&file);
}

void MemBufArray_SaveFile(const ARRAY_* array, const char16_t* path) {
  void* file = VESSA_NO_FILE;
  File_Open(&file, path, "w");
  if (Err_GetCode() != 0) return;
  for (int32_t i = 0; i < array->count; ++i) {
    MEMBUF_** piece = handleAt(array, i);
    int32_t length = pieceLength(piece);
    if (length == 0) continue;
    File_Write(&file, MemBuf_Data(piece), length);
    // The first failure stands: a later piece's success must not report a
    // file with a hole in it as written.
    if (Err_GetCode() != 0) break;
  }
  File_Close(&file);
}

}  // extern "C"
