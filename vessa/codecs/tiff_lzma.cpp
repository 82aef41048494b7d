// The memory an LZMA page's decoder may reserve. Each strip or tile of such a
// page is an xz stream, and libtiff hands it to liblzma with no memory limit:
// the decoder reserves the dictionary every block header declares (up to
// 4 GiB) before it decodes a byte of that block. A dictionary larger than the
// strile it decodes into serves no purpose, so a page whose blocks declare
// more than their strile holds, and more than any preset of the xz encoder
// uses, is refused before libtiff decodes any of it.
#include "tiff_internal.h"

#include "vessa/codecs/frame_internal.h"
#include "vessa/core/mem.h"

#include <zlib.h>

#include <cstring>

namespace {

using namespace vessa;

// The largest dictionary a preset of the xz encoder declares (levels 8 and 9),
// whatever the size of its data: genuine pages of any size may ask for it.
constexpr uint64_t kPresetDictionary = uint64_t(64) << 20;
// A block header is at most 1,024 bytes and starts 4-aligned in its stream,
// the first one after the 12-byte stream header.
constexpr uint64_t kMaxHeader = 1024;
constexpr uint64_t kFirstBlock = 12;
constexpr uint64_t kChunk = 64 * 1024;
constexpr const char* kCheckedPage = "vessa.lzmapage";

// An xz multibyte integer (7 bits a byte, at most 9 bytes) at `at`, below `end`.
bool multibyte(const uint8_t* h, size_t end, size_t& at, uint64_t& value) {
  value = 0;
  for (int i = 0; i < 9 && at < end; ++i) {
    const uint8_t b = h[at++];
    value |= (uint64_t)(b & 0x7F) << (7 * i);
    if (!(b & 0x80)) return true;
  }
  return false;
}

// The largest LZMA2 dictionary that a block header starting at `h` declares,
// or 0 when the bytes there cannot be one (or declare none). The decoder only
// acts on a header whose CRC matches, so any 4-aligned place in the stream
// where the decoder could find a block header is judged here by its bytes.
uint64_t declaredDictionary(const uint8_t* h, size_t available) {
  if (available < 8 || h[0] == 0) return 0;  // 0 begins the stream's index
  const size_t size = ((size_t)h[0] + 1) * 4;
  const uint8_t flags = h[1];
  if (size > available || (flags & 0x3C)) return 0;
  const size_t end = size - 4;
  size_t at = 2;
  uint64_t value = 0;
  if ((flags & 0x40) && !multibyte(h, end, at, value)) return 0;
  if ((flags & 0x80) && !multibyte(h, end, at, value)) return 0;
  uint64_t largest = 0;
  for (int filter = 0; filter <= (flags & 3); ++filter) {
    uint64_t id = 0, length = 0;
    if (!multibyte(h, end, at, id) || !multibyte(h, end, at, length) || length > end - at) return 0;
    if (id == 0x21 && length == 1 && h[at] <= 40) {
      const uint8_t code = h[at];
      const uint64_t dictionary = code == 40 ? UINT32_MAX : (uint64_t)(2 | (code & 1)) << (code / 2 + 11);
      if (dictionary > largest) largest = dictionary;
    }
    at += (size_t)length;
  }
  if (largest == 0) return 0;
  const uint32_t stored = (uint32_t)h[end] | (uint32_t)h[end + 1] << 8 | (uint32_t)h[end + 2] << 16 |
                          (uint32_t)h[end + 3] << 24;
  return crc32(0, h, (uInt)end) == stored ? largest : 0;
}

// False when a block header in the strile's bytes declares a dictionary
// beyond `limit`. The bytes are read in chunks through the file's own
// procedures, so no strile size asks for a block of its own.
bool strileWithin(TIFF* tif, uint32_t strile, uint64_t limit, bool reversed, uint8_t* window) {
  const uint64_t start = TIFFGetStrileOffset(tif, strile);
  uint64_t count = TIFFGetStrileByteCount(tif, strile);
  TIFFReadWriteProc read = TIFFGetReadProc(tif);
  TIFFSeekProc seek = TIFFGetSeekProc(tif);
  const thandle_t client = TIFFClientdata(tif);
  uint64_t base = 0, have = 0, next = kFirstBlock;  // window[0] is the strile's byte `base`
  while (next + 8 <= count) {
    if (base + have < count && have < kChunk + kMaxHeader) {
      const uint64_t want = (count - base - have < kChunk ? count - base - have : kChunk);
      const uint64_t room = kChunk + kMaxHeader - have;
      const tmsize_t part = (tmsize_t)(want < room ? want : room);
      if (seek(client, (toff_t)(start + base + have), SEEK_SET) != (toff_t)(start + base + have)) return true;
      const tmsize_t got = read(client, window + have, part);
      if (got <= 0) return true;  // past the file's end: the decoder reports it
      if (reversed) TIFFReverseBits(window + have, got);
      have += (uint64_t)got;
      if (got < part) count = base + have;
    }
    // Every place whose longest header lies wholly in the window, or the
    // places up to the strile's end once the window holds it.
    const bool whole = base + have >= count;
    for (; next + 8 <= base + have && (whole || next + kMaxHeader <= base + have); next += 4)
      if (declaredDictionary(window + (next - base), (size_t)(base + have - next)) > limit) return false;
    if (whole) break;
    const uint64_t drop = next - base;
    std::memmove(window, window + drop, (size_t)(have - drop));
    base += drop;
    have -= drop;
  }
  return true;
}

}  // namespace

namespace vessa::codecs::tiff {

bool lzmaWithinPage(TIFF* tif) {
  uint16_t compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  if (compression != COMPRESSION_LZMA) return true;
  // A page once checked is not read again for every row a caller asks for.
  const auto page = reinterpret_cast<void*>((uintptr_t)TIFFCurrentDirectory(tif) + 1);
  if (TIFFGetClientInfo(tif, kCheckedPage) == page) return true;
  const bool tiles = TIFFIsTiled(tif) != 0;
  const uint64_t strile = tiles ? TIFFTileSize64(tif) : TIFFStripSize64(tif);
  const uint32_t count = tiles ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
  const uint64_t limit = strile > kPresetDictionary ? strile : kPresetDictionary;
  // libtiff reverses the bits of a strile before decoding it when the page's
  // fill order is the reversed one.
  uint16_t fillOrder = FILLORDER_MSB2LSB;
  TIFFGetFieldDefaulted(tif, TIFFTAG_FILLORDER, &fillOrder);
  auto* window = static_cast<uint8_t*>(Mem_Alloc((uint32_t)(kChunk + kMaxHeader)));
  if (!window) {
    err::lib(kMsgNoMemory);
    return false;
  }
  bool within = true;
  uint64_t lastStart = 0, lastCount = 0;
  for (uint32_t s = 0; within && s < count; ++s) {
    // Striles that name the bytes just checked are not read again.
    const uint64_t start = TIFFGetStrileOffset(tif, s), bytes = TIFFGetStrileByteCount(tif, s);
    if (s > 0 && start == lastStart && bytes == lastCount) continue;
    within = strileWithin(tif, s, limit, fillOrder == FILLORDER_LSB2MSB, window);
    lastStart = start;
    lastCount = bytes;
  }
  Mem_Free(window);
  if (!within) {
    err::lib(u"The TIFF page's LZMA data asks for more memory than the page holds.");
    return false;
  }
  TIFFSetClientInfo(tif, page, kCheckedPage);
  return true;
}

}  // namespace vessa::codecs::tiff
