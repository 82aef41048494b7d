// What every image codec shares: the path forms around a stream form (open,
// keep the first failure across the closing, delete a failed save's file),
// the decoders' bound on the pictures they create, reusing a caller's target,
// recording a codec library's 8-bit message, the thumbnail's final fit, and
// the row-band reduction of the reduced loads.
#pragma once
#include "vessa/core/error_internal.h"
#include "vessa/core/stream.h"
#include "vessa/core/unistr.h"
#include "vessa/imaging/bitmap.h"

#include <cstdint>

/* Averages the d x d blocks of a band of d
 * source rows (band row 0 = the top one) into destination row y, counted from
 * the top. table: the 256 colour-table entries of a 1-, 4- or 8-bit band. */
void Bitmap_ReduceRows(const BITMAP_* band, BITMAP_* destination, int32_t y, int32_t factor, int64_t divisor,
                       const RGBQUAD_* table);

namespace vessa::codecs {

// The most pixel memory a decoder creates for one picture: a damaged or
// hostile header must not make us try to allocate gigabytes.
inline constexpr int64_t kMaxPixelBytes = int64_t(1) << 30;

// True when a width x height picture of this depth stays within the bound;
// otherwise records kMsgTooLarge.
bool withinBound(int64_t width, int64_t height, int32_t bitsPerPixel);

// Makes the target a section of this size and depth, reusing it when it
// already is one; the resolution is set either way. False with the creation's
// failure in the record.
bool prepareTarget(BITMAP_* target, int32_t width, int32_t height, int32_t bitsPerPixel, int32_t dpiX,
                   int32_t dpiY);

// Savers read pixel memory directly: a record without a system bitmap or one
// without addressable pixels is refused with its message (false).
bool checkSource(const BITMAP_* source);

// Records a codec library's message (system ANSI code page) with code 1,
// converted into `capacity` UTF-16 units; text that does not fit is dropped.
void recordAnsi(const char* message, int32_t capacity);

// The row address of picture row y (rows are stored bottom-up).
inline uint8_t* rowAddress(const BITMAP_* b, int64_t y) {
  return static_cast<uint8_t*>(b->bits) + ((int64_t)b->height - 1 - y) * b->stride;
}

// Opens for shared reading of an existing file (the outcome in the record).
void openForReading(STREAM_* stream, const char16_t* path);
// Deletes a failed save's file; the record is restored by the caller.
void deleteFile(const char16_t* path);

// Holds the first failure of a path form while the stream is closed.
class KeptError {
 public:
  KeptError() = default;
  KeptError(const KeptError&) = delete;
  KeptError& operator=(const KeptError&) = delete;
  ~KeptError() { UniStr_Release(&message_); }
  // Keeps the record's failure, if there is one and none is kept yet.
  void keep() {
    if (held_ || Err_GetCode() == 0) return;
    Err_Capture(&code_, &message_);
    held_ = true;
  }
  bool held() const { return held_; }
  void restore() const {
    if (held_) Err_Set(code_, UniStr_CStr(&message_), UniStr_Length(&message_));
  }

 private:
  int32_t code_ = 0;
  UNISTR_* message_ = nullptr;
  bool held_ = false;
};

// Reading path form: body(stream) runs only when the file opened.
template <class Body>
void readPath(const char16_t* path, Body&& body) {
  FILE_STREAM_ file;
  FileStream_Init(&file.stream);
  err::clear();
  openForReading(&file.stream, path);
  if (Err_GetCode() == 0) body(&file.stream);
  KeptError kept;
  kept.keep();
  FileStream_Close(&file.stream);
  kept.restore();
  file.stream.procs.close(&file.stream);
}

// Writing path form: a failed save, or one whose final write-out failed,
// leaves no file; only a file this call opened is ever deleted.
template <class Body>
void writePath(const char16_t* path, Body&& body) {
  FILE_STREAM_ file;
  FileStream_Init(&file.stream);
  err::clear();
  FileStream_Open(&file.stream, path, "w");
  bool opened = Err_GetCode() == 0;
  if (opened) body(&file.stream);
  KeptError kept;
  kept.keep();
  FileStream_Close(&file.stream);
  kept.keep();
  if (opened && kept.held()) deleteFile(path);
  kept.restore();
  file.stream.procs.close(&file.stream);
}

// Bitmap_ReduceRows over any d rows: `top` is the first (top) row, `step` the
// distance in bytes from one row to the one below it.
void reduceRows(const uint8_t* top, int64_t step, int32_t sourceBpp, BITMAP_* destination, int32_t y,
                int32_t factor, int64_t divisor, const RGBQUAD_* table);

// A thumbnail's end: after a good decode the local picture is moved into the
// target when it already has the box's size, else fitted into the box; the
// local record is released either way and a failed decode leaves the target.
void finishThumbnail(BITMAP_* target, BITMAP_* local, int32_t width, int32_t height, ResizeMode mode,
                     int32_t smooth);

}  // namespace vessa::codecs
