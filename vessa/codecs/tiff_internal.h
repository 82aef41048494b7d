// What the TIFF files share: libtiff bound to a stream with this thread's
// error record as its error handler, and the page readers that both the
// one-shot loads and the handle use.
#pragma once
#include "vessa/codecs/tiff.h"

#include <tiffio.h>

#include <cstdint>

namespace vessa::codecs::tiff {

// Opens libtiff over the stream ("r" or "w"); null when the open failed, with
// libtiff's message in the record.
TIFF* open(STREAM_* stream, const char* mode);
// libtiff's cleanup and our close procedure, which leaves the stream open.
void close(TIFF* tif);
// Records a message as libtiff's own errors are recorded.
void recordMessage(const char* message);
// The number of pages, counted in 32 bits (0 with the failure recorded).
int32_t pageCount(TIFF* tif);

// The page readers: each selects the page, reads its tags and writes the
// description when one is given. True when the record holds no failure.
// False once a page's directory failed to read, until a page reads again:
// libtiff then holds a half-made directory (no strips may be counted for its
// rows) that a row read must not be let loose on.
bool pageReadable(TIFF* tif);
// Row reads through the handle go on from where libtiff's codec stands, and a
// codec may hold on to a buffer of the read before (WebP decodes a whole strip
// into the buffer it is given and keeps it while the strip lasts). After a
// page was read whole, or a row read failed, the rows are marked stale; the
// next row read (or row size) reads the page's directory afresh first, which
// ends the codec's state. False, with the failure recorded, when it cannot.
void staleRows(TIFF* tif);
bool freshRows(TIFF* tif);
bool readPageInfo(TIFF* tif, int32_t page, TIFFFILE_* record, TiffPageInfo* info);
// False, with the failure recorded, when the current page is compressed with
// LZMA and a block of its data declares a dictionary beyond what its strip or
// tile could use (and beyond any encoder preset's).
bool lzmaWithinPage(TIFF* tif);
// The pixel readers refuse, before making any picture, a page that decodes to
// far more than the file could hold in its compression.
bool readPageBitmap(TIFF* tif, BITMAP_* bitmap, int32_t page, TIFFFILE_* record);
bool readPageReduced(TIFF* tif, BITMAP_* bitmap, int32_t page, TIFFFILE_* record, uint32_t limit);

}  // namespace vessa::codecs::tiff
