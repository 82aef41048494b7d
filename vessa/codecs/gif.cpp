// GIF over giflib: the file's blocks are gathered from the stream first (so
// that the pictures a file promises can be weighed before giflib allocates
// them, and giflib then reads from memory), frames become 8-bit or 32-bit
// bitmaps as stored, and the saver reduces true colour by popularity.
#include "vessa/codecs/gif.h"

#include "vessa/codecs/frame_internal.h"
#include "vessa/core/mem.h"
#include "vessa/imaging/grey.h"
#include "vessa/imaging/palette.h"
#include "vessa/imaging/palette_internal.h"

#include <gif_lib.h>

#include <algorithm>
#include <climits>
#include <cstring>

namespace {

using namespace vessa;
using codecs::rowAddress;

constexpr const char16_t* kMsgOpen = u"Gif open error.";
constexpr const char16_t* kMsgClose = u"Gif close error.";
constexpr const char16_t* kMsgNoMap = u"Gif Image does not have a colormap.";

const char16_t* Gif_ErrorText(int code) {
  switch (code) {
    case 1: case 101: return u"Failed to open given file";
    case 2: return u"Failed to write to given file";
    case 3: return u"Screen descriptor has already been set";
    case 4: return u"Image descriptor is still active";
    case 5: case 106: return u"Neither global nor local color map";
    case 6: case 108: return u"Number of pixels bigger than width * height";
    case 7: case 109: return u"Failed to allocate required memory";
    case 8: return u"Write failed (disk full?)";
    case 9: case 110: return u"Failed to close given file";
    case 10: return u"Given file was not opened for write";
    case 102: return u"Failed to read from given file";
    case 103: return u"Data is not in GIF format";
    case 104: return u"No screen descriptor detected";
    case 105: return u"No Image Descriptor detected";
    case 107: return u"Wrong record type detected";
    case 111: return u"Given file was not opened for read";
    case 112: return u"Image is defective, decoding aborted";
    case 113: return u"Image EOF detected before image complete";
    default: return u"";
  }
}

void recordGif(int code) { err::lib(Gif_ErrorText(code)); }

// The bytes of one GIF, from its signature to its trailer, as giflib will ask
// for them; `pixels` sums the frames' areas, which giflib holds all at once.
class GifBytes {
 public:
  ~GifBytes() { Mem_Free(data_); }
  const uint8_t* data() const { return data_; }
  uint32_t size() const { return size_; }
  uint64_t pixels() const { return pixels_; }
  bool failed() const { return failed_; }

  // Reads block by block until the trailer, an unknown block or the end of
  // the stream; whatever was read is kept so that giflib reports the fault.
  void gather(STREAM_* stream) {
    stream_ = stream;
    if (!take(13)) return;
    uint8_t flags = data_[10];
    if ((flags & 0x80) && !take(3u << ((flags & 7) + 1))) return;
    for (;;) {
      if (!take(1)) return;
      uint8_t kind = data_[size_ - 1];
      if (kind == 0x21) {
        if (!take(1) || !subBlocks()) return;
      } else if (kind == 0x2C) {
        if (!take(9)) return;
        const uint8_t* d = data_ + size_ - 9;
        pixels_ += (uint64_t)(d[4] | d[5] << 8) * (uint64_t)(d[6] | d[7] << 8);
        if ((d[8] & 0x80) && !take(3u << ((d[8] & 7) + 1))) return;
        if (!take(1) || !subBlocks()) return;
      } else {
        return;  // the trailer, or a record giflib will refuse
      }
    }
  }

 private:
  // Data sub-blocks up to the empty one; each read also takes the next length.
  bool subBlocks() {
    if (!take(1)) return false;
    for (uint32_t n = data_[size_ - 1]; n != 0; n = data_[size_ - 1])
      if (!take(n + 1)) return false;
    return true;
  }

  bool take(uint32_t count) {
    if (failed_) return false;
    if ((uint64_t)size_ + count > capacity_) {
      uint64_t want = capacity_ ? (uint64_t)capacity_ * 2 : 4096;
      while (want < (uint64_t)size_ + count) want *= 2;
      if (want > INT32_MAX) {
        failed_ = true;
        return false;
      }
      auto* grown = static_cast<uint8_t*>(Mem_Realloc(data_, (uint32_t)want));
      if (!grown) {
        failed_ = true;
        return false;
      }
      data_ = grown;
      capacity_ = (uint32_t)want;
    }
    int32_t got = stream_->procs.read(stream_, data_ + size_, (int32_t)count);
    if (got > 0) size_ += (uint32_t)got;
    return got == (int32_t)count;
  }

  STREAM_* stream_ = nullptr;
  uint8_t* data_ = nullptr;
  uint32_t size_ = 0, capacity_ = 0;
  uint64_t pixels_ = 0;
  bool failed_ = false;
};

struct Reader {
  const uint8_t* data;
  uint32_t size, position;
};

int Gif_MemoryRead(GifFileType* gif, GifByteType* buffer, int count) {
  if (!gif || count <= 0) return 0;
  auto* r = static_cast<Reader*>(gif->UserData);
  uint32_t n = r->size - r->position;
  if ((uint32_t)count < n) n = (uint32_t)count;
  std::memcpy(buffer, r->data + r->position, n);
  r->position += n;
  return (int)n;
}

int Gif_StreamWrite(GifFileType* gif, const GifByteType* buffer, int count) {
  if (!gif) return 0;
  auto* stream = static_cast<STREAM_*>(gif->UserData);
  return stream->procs.write(stream, buffer, count);
}

// A decoder over the whole file, slurped; closed at scope end.
class Decoder {
 public:
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;
  explicit Decoder(STREAM_* stream) {
    bytes_.gather(stream);
    if (bytes_.failed()) {
      err::lib(kMsgNoMemory);
      return;
    }
    if (bytes_.pixels() > (uint64_t)codecs::kMaxPixelBytes) {
      err::lib(kMsgTooLarge);
      return;
    }
    reader_ = {bytes_.data(), bytes_.size(), 0};
    int error = 0;
    gif_ = DGifOpen(&reader_, Gif_MemoryRead, &error);
    if (!gif_) {
      err::lib(kMsgOpen);
      return;
    }
    if (DGifSlurp(gif_) != GIF_OK) {
      // giflib refuses a frame with a side of 0 (or whose sides overflow its
      // int) without setting a code: the file is not a GIF we can read.
      recordGif(gif_->Error ? gif_->Error : D_GIF_ERR_NOT_GIF_FILE);
      return;
    }
    ready_ = true;
  }
  ~Decoder() {
    int error = 0;
    if (gif_ && DGifCloseFile(gif_, &error) != GIF_OK) err::lib(kMsgClose);
  }
  bool ready() const { return ready_; }
  GifFileType* operator->() const { return gif_; }

  GraphicsControlBlock control(int index) const {
    GraphicsControlBlock gcb{DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
    if (DGifSavedExtensionToGCB(gif_, index, &gcb) != GIF_OK)
      gcb = {DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
    return gcb;
  }

  GifFrameInfo info(int index, const GraphicsControlBlock& gcb) const {
    const GifImageDesc& d = gif_->SavedImages[index].ImageDesc;
    return {gif_->ImageCount, d.Width, d.Height, d.Left, d.Top, gcb.DelayTime * 10, gcb.DisposalMode};
  }

  const ColorMapObject* colourMap(int index) const {
    const ColorMapObject* map = gif_->SavedImages[index].ImageDesc.ColorMap;
    return map ? map : gif_->SColorMap;
  }

 private:
  GifBytes bytes_;
  Reader reader_{};
  GifFileType* gif_ = nullptr;
  bool ready_ = false;
};

// Reuses a section of this shape with its pixels cleared, else makes one.
bool Gif_PrepareBitmap(BITMAP_* target, int32_t width, int32_t height, int32_t bitsPerPixel) {
  if (target->bitmap && target->kind == BitmapKindDib && target->bits && target->width == width &&
      target->height == height && target->bitsPerPixel == bitsPerPixel) {
    std::memset(target->bits, 0, (size_t)target->stride * (size_t)height);
    return true;
  }
  if (!codecs::withinBound(width, height, bitsPerPixel)) return false;
  Bitmap_CreateDib(target, width, height, bitsPerPixel, 0, 0);
  return target->bitmap != nullptr;
}

// A frame as stored: 32 bits when it names a transparent index (an index
// beyond the map gives opaque black rather than a read past the map), else
// its indices under the map's colours.
bool fillFrame(BITMAP_* target, const SavedImage& image, const ColorMapObject* map, int transparent) {
  const int32_t w = image.ImageDesc.Width, h = image.ImageDesc.Height;
  const GifByteType* raster = image.RasterBits;
  const int count = map->ColorCount < 0 ? 0 : map->ColorCount > 256 ? 256 : map->ColorCount;
  if (transparent >= 0) {
    if (!Gif_PrepareBitmap(target, w, h, 32)) return false;
    uint32_t colours[256];
    for (int i = 0; i < 256; ++i) {
      colours[i] = 0xFF000000u;
      if (i < count) {
        const GifColorType& c = map->Colors[i];
        colours[i] |= (uint32_t)c.Red << 16 | (uint32_t)c.Green << 8 | c.Blue;
      }
    }
    if (transparent < 256) colours[transparent] = 0;
    for (int32_t y = 0; y < h; ++y) {
      auto* out = reinterpret_cast<uint32_t*>(rowAddress(target, y));
      const GifByteType* in = raster + (size_t)y * (size_t)w;
      for (int32_t x = 0; x < w; ++x) out[x] = colours[in[x]];
    }
    return true;
  }
  if (!Gif_PrepareBitmap(target, w, h, 8)) return false;
  RGBQUAD_ entries[256];
  for (int i = 0; i < count; ++i) entries[i] = {map->Colors[i].Blue, map->Colors[i].Green, map->Colors[i].Red, 0};
  if (count > 0) Bitmap_SetColorTable(target, entries, 0, count);
  const size_t bytes = (size_t)(w < target->stride ? w : target->stride);
  for (int32_t y = 0; y < h; ++y) std::memcpy(rowAddress(target, y), raster + (size_t)y * (size_t)w, bytes);
  return true;
}

void loadFrame(BITMAP_* target, STREAM_* stream, int32_t index, GifFrameInfo* info) {
  if (index < 0) index = 0;
  Decoder gif(stream);
  if (!gif.ready()) return;
  if (index >= gif->ImageCount) {
    err::lib(kMsgInvalidPage);
    return;
  }
  GraphicsControlBlock gcb = gif.control(index);
  if (info) *info = gif.info(index, gcb);
  if (!target) return;
  const ColorMapObject* map = gif.colourMap(index);
  if (!map) {
    err::lib(kMsgNoMap);
    return;
  }
  fillFrame(target, gif->SavedImages[index], map, gcb.TransparentColor);
}

// ---- saving ----------------------------------------------------------------

// Heap blocks of one save, freed at scope end.
struct Block {
  void* p = nullptr;
  ~Block() { Mem_Free(p); }
  template <class T>
  T* get(uint64_t n, bool zero) {
    if (n * sizeof(T) > UINT32_MAX) return nullptr;
    p = zero ? Mem_AllocZero((uint32_t)(n * sizeof(T))) : Mem_Alloc((uint32_t)(n * sizeof(T)));
    return static_cast<T*>(p);
  }
};

constexpr uint32_t kKeys = 1u << 18;

// The colour a 32-bit pixel shows over the background: B, G, R.
inline void blended(const uint8_t* p, const uint8_t* background, uint8_t* out) {
  uint32_t a = p[3];
  if (a == 255) {
    out[0] = p[0], out[1] = p[1], out[2] = p[2];
    return;
  }
  for (int c = 0; c < 3; ++c) out[c] = (uint8_t)((p[c] * a + (255 - a) * background[c]) / 255);
}

inline uint32_t keyOf(const uint8_t* bgr) {
  return (uint32_t)(bgr[2] >> 2) << 12 | (uint32_t)(bgr[1] >> 2) << 6 | (uint32_t)(bgr[0] >> 2);
}

inline int32_t distance(const RGBQUAD_& e, const uint8_t* bgr) {
  int db = bgr[0] - e.blue, dg = bgr[1] - e.green, dr = bgr[2] - e.red;
  return db * db + dg * dg + dr * dr;
}

// The nearest table entry, the transparent slot left out of the search.
int32_t nearestOpaque(const RGBQUAD_* table, int32_t transparent, const uint8_t* bgr) {
  if (transparent < 0) return Bitmap_NearestPaletteIndex(table, 0, 256, bgr);
  int32_t best = -1;
  if (transparent > 0) best = Bitmap_NearestPaletteIndex(table, 0, transparent, bgr);
  if (transparent < 255) {
    int32_t above = Bitmap_NearestPaletteIndex(table, transparent + 1, 255 - transparent, bgr);
    if (best < 0 || distance(table[above], bgr) < distance(table[best], bgr)) best = above;
  }
  return best;
}

// The colours of a picture quantised to 18-bit keys: counted, listed in
// ascending key order, then a lookup slot per key for the mapping, which looks
// up exactly the keys counted (the same blended colour, its low two bits
// dropped). A picture of many pixels indexes a table of every key, each key in
// use marked by a bit, so that the table is never cleared or walked whole; a
// small one sorts its keys instead, which spares it the table's megabyte.
class KeyCounts {
 public:
  bool init(int64_t pixels) {
    small_ = pixels <= kSmallPicture;
    if (small_) {
      keys_ = keyBlock_.get<uint32_t>(pixels ? pixels : 1, false);
      slots_ = slotBlock_.get<uint32_t>(pixels ? pixels : 1, false);
      return keys_ && slots_;
    }
    slots_ = slotBlock_.get<uint32_t>(kKeys, false);
    used_ = keyBlock_.get<uint64_t>(kKeys / 64, true);
    return slots_ && used_;
  }

  void count(uint32_t key) {
    if (small_) {
      keys_[size_++] = key;
      return;
    }
    const uint64_t bit = uint64_t(1) << (key & 63);
    uint32_t& n = slots_[key];
    if (!(used_[key >> 6] & bit)) {
      used_[key >> 6] |= bit;
      n = 1;
    } else if (n != UINT32_MAX) {
      ++n;
    }
  }

  // The candidates in ascending key order, or null with no memory; every
  // key's slot then reads "not looked up yet".
  ColorCount* list(Block& block, int64_t& n) {
    n = 0;
    if (small_) {
      std::sort(keys_, keys_ + size_);
      for (int64_t i = 0; i < size_; ++i) {
        if (n > 0 && keys_[n - 1] == keys_[i]) {
          ++slots_[n - 1];
        } else {
          keys_[n] = keys_[i];
          slots_[n++] = 1;
        }
      }
      size_ = n;
    } else {
      for (uint32_t i = 0; i < kKeys / 64; ++i) n += __builtin_popcountll(used_[i]);
    }
    auto* out = block.get<ColorCount>(n ? n : 1, false);
    if (!out) return nullptr;
    int64_t at = 0;
    auto add = [&](uint32_t k, uint32_t& slot) {
      out[at++] = {(uint8_t)((k & 0x3F) << 2), (uint8_t)(((k >> 6) & 0x3F) << 2), (uint8_t)((k >> 12) << 2), 0, slot};
      slot = UINT32_MAX;
    };
    if (small_) {
      for (int64_t i = 0; i < n; ++i) add(keys_[i], slots_[i]);
    } else {
      for (uint32_t i = 0; i < kKeys / 64; ++i)
        for (uint64_t bits = used_[i]; bits; bits &= bits - 1) {
          const uint32_t k = i * 64 + (uint32_t)__builtin_ctzll(bits);
          add(k, slots_[k]);
        }
    }
    return out;
  }

  // The lookup slot of a key that was counted.
  uint32_t& slot(uint32_t key) {
    if (!small_) return slots_[key];
    return slots_[std::lower_bound(keys_, keys_ + size_, key) - keys_];
  }

 private:
  static constexpr int64_t kSmallPicture = 4096;
  Block keyBlock_, slotBlock_;
  bool small_ = true;
  uint32_t* keys_ = nullptr;   // small: the keys met, then the distinct ones
  uint32_t* slots_ = nullptr;  // small: a count, then a slot, per distinct key; else one per key
  uint64_t* used_ = nullptr;   // large: a bit per key in use
  int64_t size_ = 0;
};

// Reduces a 32-bit source into `target` (an 8-bit section of its size):
// histogram, palette by popularity, then every pixel mapped. Returns the
// transparent index (-1: none), or -2 with the failure recorded.
int32_t reduceColours(const BITMAP_* source, BITMAP_* target, uint32_t background) {
  const uint8_t bg[3] = {(uint8_t)(background >> 16), (uint8_t)(background >> 8), (uint8_t)background};
  const int32_t w = source->width, h = source->height;
  KeyCounts keys;
  Block listBlock;
  if (!keys.init((int64_t)w * h)) {
    err::lib(kMsgNoMemory);
    return -2;
  }
  bool transparentPixels = false;
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* p = rowAddress(source, y);
    for (int32_t x = 0; x < w; ++x, p += 4) {
      if (p[3] == 0) {
        transparentPixels = true;
        continue;
      }
      uint8_t c[3];
      blended(p, bg, c);
      keys.count(keyOf(c));
    }
  }
  int64_t n = 0;
  ColorCount* list = keys.list(listBlock, n);
  if (!list) {
    err::lib(kMsgNoMemory);
    return -2;
  }

  const int64_t limit = transparentPixels ? 255 : 256;
  int64_t kept = Bitmap_MergeColorCounts(list, n, limit, 128);
  if (kept < 0) {
    err::lib(kMsgNoMemory);
    return -2;
  }
  RGBQUAD_ entries[256];
  for (int64_t i = 0; i < kept; ++i) entries[i] = {list[i].blue, list[i].green, list[i].red, 0};
  int32_t transparent = -1;
  if (transparentPixels) {
    transparent = (int32_t)kept;
    entries[kept] = {bg[0], bg[1], bg[2], 0};
    Bitmap_SetColorTable(target, entries, 0, (int32_t)kept + 1);
  } else if (kept > 0) {
    Bitmap_SetColorTable(target, entries, 0, (int32_t)kept);
  }

  RGBQUAD_ table[256];
  Bitmap_GetColorTable(target, table, 0, 256);
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* p = rowAddress(source, y);
    uint8_t* out = rowAddress(target, y);
    for (int32_t x = 0; x < w; ++x, p += 4) {
      if (p[3] == 0) {
        out[x] = (uint8_t)transparent;
        continue;
      }
      uint8_t c[3];
      blended(p, bg, c);
      c[0] &= 0xFC, c[1] &= 0xFC, c[2] &= 0xFC;
      uint32_t& slot = keys.slot(keyOf(c));
      if (slot == UINT32_MAX) slot = (uint32_t)nearestOpaque(table, transparent, c);
      out[x] = (uint8_t)slot;
    }
  }
  return transparent;
}

// The encoder's steps after the picture is 8-bit; false at the first failing
// giflib call, with its message recorded.
bool encode(GifFileType* gif, const BITMAP_* picture, int32_t transparent) {
  RGBQUAD_ table[256];
  std::memset(table, 0, sizeof table);
  Bitmap_GetColorTable(picture, table, 0, 256);
  GifColorType colours[256];
  for (int i = 0; i < 256; ++i) colours[i] = {table[i].red, table[i].green, table[i].blue};
  ColorMapObject* map = GifMakeMapObject(256, colours);
  if (!map) {
    err::lib(Gif_ErrorText(E_GIF_ERR_NOT_ENOUGH_MEM));
    return false;
  }
  bool ok = EGifPutScreenDesc(gif, picture->width, picture->height, 8, 0, map) == GIF_OK;
  if (ok && transparent >= 0) {
    GraphicsControlBlock gcb{DISPOSAL_UNSPECIFIED, false, 0, transparent};
    GifByteType extension[4];
    EGifGCBToExtension(&gcb, extension);
    ok = EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, extension) == GIF_OK;
  }
  if (ok) ok = EGifPutImageDesc(gif, 0, 0, picture->width, picture->height, false, map) == GIF_OK;
  // The stream reports a failed write through the record only (a buffered
  // write still counts its bytes): that stops the rows as well.
  for (int32_t y = 0; ok && y < picture->height && Err_GetCode() == 0; ++y)
    ok = EGifPutLine(gif, rowAddress(picture, y), picture->width) == GIF_OK;
  if (!ok) recordGif(gif->Error);
  GifFreeMapObject(map);
  return ok;
}

}  // namespace

extern "C" {

void Gif_LoadFrameStream(BITMAP_* target, STREAM_* stream, int32_t index, GifFrameInfo* info) {
  loadFrame(target, stream, index, info);
}

void Gif_LoadFrameFile(BITMAP_* target, const char16_t* path, int32_t index, GifFrameInfo* info) {
  codecs::readPath(path, [&](STREAM_* s) { Gif_LoadFrameStream(target, s, index, info); });
}

void Gif_EnumFramesStream(STREAM_* stream, GifFrameProc proc, void* user) {
  BITMAP_ frame;
  Bitmap_Init(&frame, BitmapKindDib);
  {
    Decoder gif(stream);
    for (int i = 0; gif.ready() && i < gif->ImageCount; ++i) {
      GraphicsControlBlock gcb = gif.control(i);
      GifFrameInfo info = gif.info(i, gcb);
      const ColorMapObject* map = gif.colourMap(i);
      if (!map) {
        err::lib(kMsgNoMap);
        break;
      }
      if (!fillFrame(&frame, gif->SavedImages[i], map, gcb.TransparentColor)) break;
      if (!proc || proc(i, &frame, &info, user) == 0) break;
    }
  }
  Bitmap_Destroy(&frame);
}

void Gif_EnumFramesFile(const char16_t* path, GifFrameProc proc, void* user) {
  codecs::readPath(path, [&](STREAM_* s) { Gif_EnumFramesStream(s, proc, user); });
}

void Gif_ThumbnailStream(BITMAP_* target, STREAM_* stream, GifFrameInfo* info, int32_t width, int32_t height,
                         int32_t mode, int32_t smooth) {
  BITMAP_ local;
  Bitmap_Init(&local, BitmapKindDib);
  Gif_LoadFrameStream(&local, stream, 0, info);
  // A frame is always fitted, even one that already has the box's size.
  if (Err_GetCode() == 0 && local.bitmap) Bitmap_FitResize(&local, target, width, height, mode, smooth);
  Bitmap_Release(&local);
}

void Gif_ThumbnailFile(BITMAP_* target, const char16_t* path, GifFrameInfo* info, int32_t width, int32_t height,
                       int32_t mode, int32_t smooth) {
  codecs::readPath(path, [&](STREAM_* s) { Gif_ThumbnailStream(target, s, info, width, height, mode, smooth); });
}

void Gif_SaveStream(const BITMAP_* source, STREAM_* stream, int32_t transparency) {
  if (!codecs::checkSource(source)) return;
  const int32_t bpp = source->bitsPerPixel;
  int error = 0;
  GifFileType* gif = EGifOpen(stream, Gif_StreamWrite, &error);
  if (!gif) {
    err::lib(kMsgOpen);
    return;
  }
  EGifSetGifVersion(gif, true);
  int32_t transparent = bpp <= 8 && (uint32_t)transparency <= 255 ? transparency : -1;
  BITMAP_ temporary;
  Bitmap_Init(&temporary, BitmapKindDib);
  const BITMAP_* picture = source;
  if (bpp == 32) {
    if (Bitmap_CreateDib(&temporary, source->width, source->height, 8, source->dpiX, source->dpiY)) {
      int32_t t = reduceColours(source, &temporary, (uint32_t)transparency);
      if (t >= -1) transparent = t;
    }
    picture = &temporary;
  } else if (bpp != 8) {
    Bitmap_ConvertDepth(const_cast<BITMAP_*>(source), &temporary, 8);
    picture = &temporary;
  }
  if (Err_GetCode() == 0 && picture->bitmap) encode(gif, picture, transparent);
  if (EGifCloseFile(gif, &error) != GIF_OK) err::lib(kMsgClose);
  Bitmap_Destroy(&temporary);
}

void Gif_SaveFile(const BITMAP_* source, const char16_t* path, int32_t transparency) {
  codecs::writePath(path, [&](STREAM_* s) { Gif_SaveStream(source, s, transparency); });
}

}  // extern "C"
