// libtiff over the library's streams. A handle that writes has the stream
// itself as its client data, tagged in its low bit: only a writer may make
// the seek procedure extend the stream with zeros. A handle that reads has a
// reader of ours in front of the stream (see Reader).
#include "tiff_internal.h"

#include "vessa/codecs/frame_internal.h"
#include "vessa/core/convert.h"
#include "vessa/core/mem.h"

#include "platform/codepage.h"

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

using namespace vessa;

// libtiff reads a file in small pieces, each after a seek of its own: a
// page's directory is a seek and a read of its entry count, another of its
// entries and one more for each value stored apart, and counting the pages
// visits every directory. Over a file stream each seek asks the system for
// the size and the position, so opening a file of many pages made tens of
// system calls a page. A reader keeps its own position and the stream's size
// (a stream read through a TIFF does not change), and serves the small reads
// from a window of the stream it read in one go; reads as long as the window
// go to the stream directly.
constexpr int32_t kWindow = 32 * 1024;

struct Reader {
  STREAM_* stream;
  int64_t size;
  int64_t position;
  int64_t windowStart;  // stream offset of window[0]
  int32_t windowFill;   // bytes of the window that hold the stream's bytes
  uint8_t window[kWindow];
};

inline bool writing(thandle_t h) { return ((uintptr_t)h & 1) != 0; }
inline STREAM_* writerStream(thandle_t h) { return reinterpret_cast<STREAM_*>((uintptr_t)h & ~(uintptr_t)1); }
inline Reader* readerOf(thandle_t h) { return static_cast<Reader*>(h); }

// Moves the bytes in pieces a stream procedure takes, until all are done or a
// piece comes up short; an error before any byte moved is passed on.
template <typename Move>
tmsize_t transfer(STREAM_* s, uint8_t* buffer, tmsize_t count, Move move) {
  tmsize_t done = 0;
  while (done < count) {
    int32_t part = count - done > INT32_MAX ? INT32_MAX : (int32_t)(count - done);
    int32_t moved = move(s, buffer + done, part);
    if (moved <= 0) return done ? done : moved;
    done += moved;
    if (moved < part) break;
  }
  return done;
}

tmsize_t readStream(STREAM_* s, int64_t at, uint8_t* buffer, tmsize_t count) {
  if (s->procs.seek(s, at) != at) return -1;
  return transfer(s, buffer, count, [](STREAM_* st, uint8_t* to, int32_t n) { return st->procs.read(st, to, n); });
}

// A read past the end or one the stream fails gives the bytes read so far,
// never -1: libtiff takes a negative count for a short read and clears the
// rest of its buffer from one byte before it.
tmsize_t readerRead(Reader* r, uint8_t* out, tmsize_t count) {
  tmsize_t done = 0;
  while (done < count) {
    const int64_t at = r->position;
    const int64_t inWindow = r->windowStart + r->windowFill - at;
    if (at >= r->windowStart && inWindow > 0) {
      const tmsize_t n = count - done < inWindow ? count - done : (tmsize_t)inWindow;
      std::memcpy(out + done, r->window + (at - r->windowStart), (size_t)n);
      done += n;
      r->position += n;
      continue;
    }
    if (r->size >= 0 && at >= r->size) break;
    if (count - done >= kWindow) {
      const tmsize_t got = readStream(r->stream, at, out + done, count - done);
      if (got <= 0) break;
      done += got;
      r->position += got;
      break;  // a short answer is the end of the stream
    }
    r->windowFill = 0;
    const tmsize_t got = readStream(r->stream, at, r->window, kWindow);
    if (got <= 0) break;
    r->windowStart = at;
    r->windowFill = (int32_t)got;
  }
  return done;
}

tmsize_t Tiff_ReadProc(thandle_t h, void* buffer, tmsize_t count) {
  if (count <= 0) return 0;
  if (writing(h)) {
    return transfer(writerStream(h), static_cast<uint8_t*>(buffer), count,
                    [](STREAM_* s, uint8_t* at, int32_t n) { return s->procs.read(s, at, n); });
  }
  return readerRead(readerOf(h), static_cast<uint8_t*>(buffer), count);
}

tmsize_t Tiff_WriteProc(thandle_t h, void* buffer, tmsize_t count) {
  if (!writing(h)) return -1;  // a handle opened to read never writes
  return transfer(writerStream(h), static_cast<uint8_t*>(buffer), count,
                  [](STREAM_* s, uint8_t* at, int32_t n) { return s->procs.write(s, at, n); });
}

toff_t Tiff_SeekProc(thandle_t h, toff_t offset, int whence) {
  if (!writing(h)) {
    Reader* r = readerOf(h);
    int64_t target = (int64_t)offset;
    if (whence == SEEK_CUR) target += r->position;
    else if (whence == SEEK_END) target += r->size;
    if (target < 0) return (toff_t)-1;
    r->position = target;  // a read past the end gives no bytes
    return (toff_t)target;
  }
  STREAM_* s = writerStream(h);
  int64_t size = s->procs.getSize(s);
  int64_t target = (int64_t)offset;
  if (whence == SEEK_CUR) target += s->procs.getPosition(s);
  else if (whence == SEEK_END) target += size;
  if (target < 0) return (toff_t)-1;
  if (target > size) {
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
  if (!writing(h)) return (toff_t)readerOf(h)->size;
  STREAM_* s = writerStream(h);
  return (toff_t)s->procs.getSize(s);
}

// Closing a TIFF never closes its stream: the caller owns it. A reader goes
// with its window (the stream stands after the last bytes it read).
int Tiff_CloseProc(thandle_t h) {
  if (!writing(h)) Mem_Free(readerOf(h));
  return 0;
}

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
  Reader* reader = nullptr;
  if (!writer) {
    reader = static_cast<Reader*>(Mem_Alloc(sizeof(Reader)));
    if (!reader) {
      TIFFOpenOptionsFree(options);
      err::lib(kMsgNoMemory);
      return nullptr;
    }
    // libtiff's offsets count from the stream's start, as they always did.
    reader->stream = stream;
    reader->size = stream->procs.getSize(stream);
    reader->position = stream->procs.getPosition(stream);
    reader->windowStart = 0;
    reader->windowFill = 0;
  }
  auto handle = writer ? reinterpret_cast<thandle_t>((uintptr_t)stream | 1) : static_cast<thandle_t>(reader);
  TIFF* tif = TIFFClientOpenExt("", mode ? mode : "r", handle, Tiff_ReadProc, Tiff_WriteProc, Tiff_SeekProc,
                                Tiff_CloseProc, Tiff_SizeProc, Tiff_MapProc, Tiff_UnmapProc, options);
  TIFFOpenOptionsFree(options);
  if (!tif) {
    // A failed open does not call the close procedure.
    if (reader) Tiff_CloseProc(static_cast<thandle_t>(reader));
    if (Err_GetCode() == 0) err::lib(u"Cannot open TIFF.");
  }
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
