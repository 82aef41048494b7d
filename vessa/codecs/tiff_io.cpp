// libtiff over the library's streams. The client data is the stream, tagged
// in its low bit when the handle writes: only a writer may make the seek
// procedure extend the stream with zeros.
#include "tiff_internal.h"

#include "vessa/codecs/frame_internal.h"
#include "vessa/core/convert.h"

#include "platform/codepage.h"

#include <climits>
#include <cstdarg>
#include <cstdio>

namespace {

using namespace vessa;

inline STREAM_* streamOf(thandle_t h) { return reinterpret_cast<STREAM_*>((uintptr_t)h & ~(uintptr_t)1); }
inline bool writing(thandle_t h) { return ((uintptr_t)h & 1) != 0; }

// Moves the bytes in pieces a stream procedure takes, until all are done or a
// piece comes up short; an error before any byte moved is passed on.
template <typename Move>
tmsize_t transfer(thandle_t h, void* buffer, tmsize_t count, Move move) {
  STREAM_* s = streamOf(h);
  tmsize_t done = 0;
  while (done < count) {
    int32_t part = count - done > INT32_MAX ? INT32_MAX : (int32_t)(count - done);
    int32_t moved = move(s, static_cast<uint8_t*>(buffer) + done, part);
    if (moved <= 0) return done ? done : moved;
    done += moved;
    if (moved < part) break;
  }
  return done;
}

tmsize_t Tiff_ReadProc(thandle_t h, void* buffer, tmsize_t count) {
  return transfer(h, buffer, count, [](STREAM_* s, uint8_t* at, int32_t n) { return s->procs.read(s, at, n); });
}

tmsize_t Tiff_WriteProc(thandle_t h, void* buffer, tmsize_t count) {
  return transfer(h, buffer, count, [](STREAM_* s, uint8_t* at, int32_t n) { return s->procs.write(s, at, n); });
}

toff_t Tiff_SeekProc(thandle_t h, toff_t offset, int whence) {
  STREAM_* s = streamOf(h);
  int64_t size = s->procs.getSize(s);
  int64_t target = (int64_t)offset;
  if (whence == SEEK_CUR) target += s->procs.getPosition(s);
  else if (whence == SEEK_END) target += size;
  if (target < 0) return (toff_t)-1;
  if (target > size && writing(h)) {
    // A writer may place data past the end: the gap is filled with zeros, a
    // chunk at a time so that no gap size asks for a block of its own.
    static const uint8_t kZeros[65536] = {};
    if (s->procs.seek(s, size) != size) return (toff_t)-1;
    for (int64_t left = target - size; left > 0;) {
      int32_t part = left > (int64_t)sizeof kZeros ? (int32_t)sizeof kZeros : (int32_t)left;
      if (s->procs.write(s, kZeros, part) != part) return (toff_t)-1;
      left -= part;
    }
  }
  return (toff_t)s->procs.seek(s, target);
}

toff_t Tiff_SizeProc(thandle_t h) {
  STREAM_* s = streamOf(h);
  return (toff_t)s->procs.getSize(s);
}

// Closing a TIFF never closes its stream: the caller owns it.
int Tiff_CloseProc(thandle_t) { return 0; }
int Tiff_MapProc(thandle_t, void**, toff_t*) { return 0; }
void Tiff_UnmapProc(thandle_t, void*, toff_t) {}

int Tiff_ErrorHandler(TIFF*, void*, const char*, const char* format, va_list arguments) {
  char text[512];
  text[0] = 0;
  if (format) vsnprintf(text, sizeof text, format, arguments);
  codecs::tiff::recordMessage(text);
  return 1;
}

// Warnings are dropped: the page is read all the same.
int Tiff_WarningHandler(TIFF*, void*, const char*, const char*, va_list) { return 1; }

}  // namespace

namespace vessa::codecs::tiff {

void recordMessage(const char* message) {
  char16_t text[512];
  int32_t n = message && *message ? CText_MbToWide(CP_ACP, message, -1, text, 512) : 0;
  if (n > 0) Err_Set(err::kLibrary, text, -1);
  else Err_Set(err::kLibrary, nullptr, 0);
}

TIFF* open(STREAM_* stream, const char* mode) {
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (!options) {
    err::lib(kMsgNoMemory);
    return nullptr;
  }
  // A hostile directory must not make libtiff take more than a picture may.
  TIFFOpenOptionsSetMaxSingleMemAlloc(options, (tmsize_t)kMaxPixelBytes);
  TIFFOpenOptionsSetErrorHandlerExtR(options, Tiff_ErrorHandler, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(options, Tiff_WarningHandler, nullptr);
  bool writer = mode && (mode[0] == 'w' || mode[0] == 'a');
  auto handle = reinterpret_cast<thandle_t>((uintptr_t)stream | (writer ? 1 : 0));
  TIFF* tif = TIFFClientOpenExt("", mode ? mode : "r", handle, Tiff_ReadProc, Tiff_WriteProc, Tiff_SeekProc,
                                Tiff_CloseProc, Tiff_SizeProc, Tiff_MapProc, Tiff_UnmapProc, options);
  TIFFOpenOptionsFree(options);
  if (!tif && Err_GetCode() == 0) err::lib(u"Cannot open TIFF.");
  return tif;
}

void close(TIFF* tif) {
  if (tif) TIFFClose(tif);
}

int32_t pageCount(TIFF* tif) {
  tdir_t n = TIFFNumberOfDirectories(tif);
  return n > (tdir_t)INT32_MAX ? INT32_MAX : (int32_t)n;
}

}  // namespace vessa::codecs::tiff
