// The JPEG marker walk and the Exif reader: segments are read up to the start
// of scan, each acted on by its marker; the Exif segment's TIFF structure is
// parsed with every offset checked against the segment, so damaged data is
// skipped and never read beyond.
#include "vessa/codecs/exif.h"

#include "vessa/codecs/frame_internal.h"
#include "vessa/core/mem.h"

#include <cfloat>
#include <cmath>
#include <cstring>

namespace {

using namespace vessa;

// ITU-T T.81 Annex K tables K.1 (luminance) and K.2 (chrominance) in the
// zigzag order in which a DQT segment stores them.
constexpr uint8_t kNaturalOrder[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                       12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                       35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                       58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
constexpr uint8_t kLuminance[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                                    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                                    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                                    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
constexpr uint8_t kChrominance[64] = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
                                      24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
                                      99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                                      99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

constexpr int kFormatSize[13] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};

struct Segment {
  uint8_t* data;
  int32_t marker;
  uint32_t length;
};

// The state of one Exif segment's parse. Offsets are relative to the TIFF
// header (`base`), and `length` bytes follow it.
struct ExifParse {
  ExifInfo* info;
  const uint8_t* base;
  uint8_t* mutableBase;
  uint32_t length;
  bool motorola;
  int32_t largestDimension;
  int32_t orientationCount;
  double focalPlaneXResolution;
  double focalPlaneUnit;
};

uint32_t get16(const uint8_t* p, bool motorola) {
  return motorola ? (uint32_t)(p[0] << 8 | p[1]) : (uint32_t)(p[1] << 8 | p[0]);
}

int32_t get32(const uint8_t* p, bool motorola) {
  uint32_t v = motorola ? ((uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3])
                        : ((uint32_t)p[3] << 24 | (uint32_t)p[2] << 16 | (uint32_t)p[1] << 8 | p[0]);
  return (int32_t)v;
}

// The first value of an entry as a number; `available` bytes can be read.
double convertFormat(const uint8_t* p, int format, bool motorola, uint64_t available) {
  if (format < 1 || format > 12 || (uint64_t)kFormatSize[format] > available) return 0;
  switch (format) {
    case 1: return p[0];
    case 6: return (int8_t)p[0];
    case 3: return get16(p, motorola);
    case 8: return (int16_t)get16(p, motorola);
    case 4: return (uint32_t)get32(p, motorola);
    case 9: return get32(p, motorola);
    case 5: {
      uint32_t n = (uint32_t)get32(p, motorola), d = (uint32_t)get32(p + 4, motorola);
      return d == 0 ? 0 : (double)n / d;
    }
    case 10: {
      int32_t n = get32(p, motorola), d = get32(p + 4, motorola);
      return d == 0 ? 0 : (double)n / d;
    }
    case 11: {
      float f;
      std::memcpy(&f, p, 4);
      return f;
    }
    case 12: {
      double d;
      std::memcpy(&d, p, 8);
      return d;
    }
    default: return 0;
  }
}

// A value as (int): truncated toward zero, held to the 32-bit range (NaN: 0).
int32_t toInt(double v) {
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return (int32_t)v;
}

// A value as (float), out-of-range values as infinities.
float toFloat(double v) {
  if (v > FLT_MAX) return INFINITY;
  if (v < -FLT_MAX) return -INFINITY;
  return (float)v;
}

// A value as (unsigned): truncated, then taken modulo 2^32.
uint32_t toUnsigned(double v) {
  if (!(v == v) || v >= 9.2e18 || v <= -9.2e18) return 0;
  return (uint32_t)(int64_t)v;
}

// Copies at most `count` bytes that lie inside the data, then a NUL.
void copyText(char* out, const uint8_t* value, uint64_t count, uint64_t available) {
  if (count > available) count = available;
  std::memcpy(out, value, (size_t)count);
  out[count] = 0;
}

// One 12-byte entry, its value found and checked. False: the entry is skipped.
struct Entry {
  uint32_t tag;
  int format;
  uint64_t bytes;
  uint32_t position;  // of the value, relative to the base
};

bool readEntry(ExifParse* x, uint64_t at, Entry* e) {
  const uint8_t* p = x->base + at;
  e->tag = get16(p, x->motorola);
  e->format = (int)get16(p + 2, x->motorola);
  uint32_t components = (uint32_t)get32(p + 4, x->motorola);
  if (e->format >= 13 || components > 65536) return false;
  e->bytes = (uint64_t)components * kFormatSize[e->format];
  if (e->bytes > 4) {
    uint32_t offset = (uint32_t)get32(p + 8, x->motorola);
    if ((uint64_t)offset + e->bytes > x->length) return false;
    if (offset > x->info->largestExifOffset) x->info->largestExifOffset = offset;
    e->position = offset;
  } else {
    e->position = (uint32_t)(at + 8);
  }
  return true;
}

void processCanonMakerNote(ExifParse* x, uint32_t start) {
  bool saved = x->motorola;
  x->motorola = false;  // the maker note is in Intel order whatever the segment's
  ExifInfo* info = x->info;
  if ((uint64_t)start + 2 <= x->length) {
    uint32_t n = get16(x->base + start, false);
    if (n != 0 && (uint64_t)start + 2 + 12ull * n <= x->length) {
      for (uint32_t i = 0; i < n; ++i) {
        Entry e;
        if (!readEntry(x, (uint64_t)start + 2 + 12ull * i, &e)) continue;
        const uint8_t* v = x->base + e.position;
        uint64_t components = e.format ? e.bytes / kFormatSize[e.format] : 0;
        if (e.tag == 1 && components > 16 && e.bytes >= 34) {
          uint32_t code = get16(v + 32, false);
          if (code >= 16 && code <= 24) info->isoEquivalent = 50 << (code - 16);
        } else if (e.tag == 4 && e.format == 3) {
          if (components >= 8) {
            switch (get16(v + 14, false)) {
              case 1:
              case 2: info->lightSource = 1; break;
              case 3: info->lightSource = 3; break;
              case 4: info->lightSource = 2; break;
              case 5: info->lightSource = 4; break;
              default: break;
            }
          }
          if (components >= 20 && info->subjectDistance <= 0) {
            uint32_t cm = get16(v + 38, false);
            info->subjectDistance = cm == 65535 ? -1.0f : (float)(cm / 100.0);
          }
        }
      }
    }
  }
  x->motorola = saved;
}

void processDateTime(ExifParse* x, const Entry& e, bool always) {
  ExifInfo* info = x->info;
  const uint8_t* v = x->base + e.position;
  uint64_t available = x->length - e.position;
  if (always || !(info->dateTime[0] >= '0' && info->dateTime[0] <= '9')) {
    std::memset(info->dateTime, 0, sizeof info->dateTime);
    copyText(info->dateTime, v, 19, available);
  }
  if (info->dateTimeCount < 10) info->dateTimeOffsets[info->dateTimeCount++] = (int32_t)e.position;
}

void processUserComment(ExifParse* x, const Entry& e) {
  ExifInfo* info = x->info;
  uint8_t* v = x->mutableBase + e.position;
  uint64_t available = x->length - e.position;
  uint64_t bytes = e.bytes < available ? e.bytes : available;
  for (uint64_t i = bytes; i > 0 && v[i - 1] == ' '; --i) v[i - 1] = 0;
  uint64_t usable = bytes < 1999 ? bytes : 1999;
  if (usable > 5 && std::memcmp(v, "ASCII", 5) == 0) {
    for (uint64_t a = 5; a < 10 && a < usable; ++a) {
      if (v[a] != 0 && v[a] != ' ') {
        std::memcpy(info->comment, v + a, (size_t)(usable - a));
        info->comment[usable - a] = 0;
        return;
      }
    }
    return;
  }
  std::memcpy(info->comment, v, (size_t)usable);
  info->comment[usable] = 0;
}

void processDir(ExifParse* x, uint32_t start, int level) {
  if (level > 4) return;
  ExifInfo* info = x->info;
  uint64_t length = x->length;
  if ((uint64_t)start + 2 > length) return;
  uint32_t n = get16(x->base + start, x->motorola);
  uint64_t end = (uint64_t)start + 2 + 12ull * n;
  if (end + 4 > length && end + 2 != length && end != length) return;
  uint32_t thumbnailOffset = 0, thumbnailSize = 0;
  for (uint32_t i = 0; i < n; ++i) {
    Entry e;
    if (!readEntry(x, (uint64_t)start + 2 + 12ull * i, &e)) continue;
    const uint8_t* v = x->base + e.position;
    uint64_t available = length - e.position;
    double value = convertFormat(v, e.format, x->motorola, available);
    switch (e.tag) {
      case 0x010F: copyText(info->cameraMake, v, e.bytes < 31 ? e.bytes : 31, available); break;
      case 0x0110: copyText(info->cameraModel, v, e.bytes < 39 ? e.bytes : 39, available); break;
      case 0x0112:
        if (x->orientationCount < 2) {
          if (x->orientationCount == 0) info->orientation = toInt(value);
          ++x->orientationCount;
          if (info->orientation < 0 || info->orientation > 8) info->orientation = 0;
        }
        break;
      case 0x011A:
        if (level == 0) {
          info->xResolution = toFloat(value);
          if (info->yResolution == 0) info->yResolution = info->xResolution;
        }
        break;
      case 0x011B:
        if (level == 0) {
          info->yResolution = toFloat(value);
          if (info->xResolution == 0) info->xResolution = info->yResolution;
        }
        break;
      case 0x0128:
        if (level == 0) info->resolutionUnit = toInt(value);
        break;
      case 0x0132:
      case 0x9004: processDateTime(x, e, false); break;
      case 0x9003: processDateTime(x, e, true); break;
      case 0x0201: thumbnailOffset = toUnsigned(value); break;
      case 0x0202:
        thumbnailSize = toUnsigned(value);
        info->thumbnailSizeOffset = (int32_t)e.position;
        break;
      case 0x829A: info->exposureTime = toFloat(value); break;
      case 0x829D: info->aperture = toFloat(value); break;
      case 0x8822: info->exposureProgram = toInt(value); break;
      case 0x8827: info->isoEquivalent = toInt(value); break;
      case 0x9201:
        if (info->exposureTime == 0) info->exposureTime = toFloat(1 / std::exp(value * std::log(2.0)));
        break;
      case 0x9202:
      case 0x9205:
        if (info->aperture == 0) info->aperture = toFloat(std::exp(value * std::log(2.0) * 0.5));
        break;
      case 0x9204: info->exposureBias = toFloat(value); break;
      case 0x9206: info->subjectDistance = toFloat(value); break;
      case 0x9207: info->meteringMode = toInt(value); break;
      case 0x9208: info->lightSource = toInt(value); break;
      case 0x9209: info->flash = toInt(value); break;
      case 0x920A: info->focalLength = toFloat(value); break;
      case 0x927C:
        if (std::strstr(info->cameraMake, "Canon")) processCanonMakerNote(x, e.position);
        break;
      case 0x9286:
        if (info->comment[0] == 0) processUserComment(x, e);
        break;
      case 0x9C9C:
        if (info->comment[0] == 0 && e.bytes > 1) {
          uint64_t count = e.bytes < 2000 ? e.bytes : 2000;
          if (count > available) count = available;
          std::memcpy(info->comment, v, (size_t)count);
          info->commentWidth = (int32_t)(count / 2);
        }
        break;
      case 0xA002:
      case 0xA003:
        if (toInt(value) > x->largestDimension) x->largestDimension = toInt(value);
        break;
      case 0xA20E: x->focalPlaneXResolution = value; break;
      case 0xA210:
        switch (toInt(value)) {
          case 1:
          case 2: x->focalPlaneUnit = 25.4; break;
          case 3: x->focalPlaneUnit = 10; break;
          case 4: x->focalPlaneUnit = 1; break;
          case 5: x->focalPlaneUnit = 0.001; break;
          default: break;
        }
        break;
      case 0xA215:
        if (info->isoEquivalent == 0) info->isoEquivalent = toInt(value);
        break;
      case 0xA402: info->exposureMode = toInt(value); break;
      case 0xA403: info->whiteBalance = toInt(value); break;
      case 0xA404: info->digitalZoomRatio = toFloat(value); break;
      case 0xA405: info->focalLength35mm = (int32_t)toUnsigned(value); break;
      case 0xA40C: info->distanceRange = toInt(value); break;
      default: break;
    }
  }
  if (end + 4 <= length) {
    uint32_t link = (uint32_t)get32(x->base + end, x->motorola);
    if (link != 0 && link < length) {
      processDir(x, link, level + 1);
      if (link > info->largestExifOffset) info->largestExifOffset = link;
    }
  }
  if (thumbnailOffset != 0) {
    info->thumbnailAtEnd = 0;
    if (thumbnailOffset <= length) {
      if (thumbnailSize > length - thumbnailOffset) thumbnailSize = (uint32_t)(length - thumbnailOffset);
      info->thumbnailOffset = thumbnailOffset;
      info->thumbnailSize = thumbnailSize;
    }
  }
}

// False (with the failure recorded) only for a segment that is not Exif.
bool processHeader(ExifInfo* info, uint8_t* data, uint32_t length) {
  ExifParse x{};
  x.info = info;
  if (length < 8 || std::memcmp(data + 2, "Exif\0\0", 6) != 0) {
    err::lib(u"Incorrect Exif header");
    return false;
  }
  // The TIFF header (byte order, 42, first offset) needs bytes 8 to 15.
  if (length < 16) return true;
  if (data[8] == 'I' && data[9] == 'I') x.motorola = false;
  else if (data[8] == 'M' && data[9] == 'M') x.motorola = true;
  else return true;
  if (get16(data + 10, x.motorola) != 42) return true;
  uint32_t first = (uint32_t)get32(data + 12, x.motorola);
  if (first < 8 || (first > 16 && (length < 16 || first > length - 16))) return true;
  x.base = data + 8;
  x.mutableBase = data + 8;
  x.length = length - 8;
  processDir(&x, first, 0);
  info->thumbnailAtEnd = info->thumbnailOffset >= info->largestExifOffset;
  if (x.focalPlaneXResolution != 0 && x.largestDimension != 0) {
    info->ccdWidth = toFloat(x.largestDimension * x.focalPlaneUnit / x.focalPlaneXResolution);
    if (info->ccdWidth != 0 && info->focalLength != 0 && info->focalLength35mm == 0)
      info->focalLength35mm = toInt(info->focalLength / info->ccdWidth * 36 + 0.5);
  }
  return true;
}

void processComment(ExifInfo* info, const uint8_t* data, uint32_t length) {
  uint32_t end = length < 2000 ? length : 2000;  // bytes 2 to 1,999 at most
  int32_t n = 0;
  for (uint32_t i = 2; i < end; ++i) {
    uint8_t c = data[i];
    if (c == '\r' && i + 1 < end && data[i + 1] == '\n') continue;
    info->comment[n++] = (c >= 32 || c == '\n' || c == '\t') ? (char)c : '?';
  }
  info->comment[n] = 0;
  info->commentWidth = 0;
}

void processQuality(ExifInfo* info, const uint8_t* data, uint32_t length) {
  double sum = 0;
  bool allOnes = true;
  const uint8_t* reference = nullptr;
  uint8_t luminance[64], chrominance[64];
  for (int i = 0; i < 64; ++i) {
    luminance[i] = kLuminance[kNaturalOrder[i]];
    chrominance[i] = kChrominance[kNaturalOrder[i]];
  }
  uint32_t at = 2;
  while (at < length) {
    uint8_t c = data[at++];
    int table = c & 15;
    bool wide = (c >> 4) != 0;
    if (table == 0) reference = luminance;
    else if (table == 1) reference = chrominance;
    for (int i = 0; i < 64; ++i) {
      uint32_t v;
      if (wide) {
        if (at + 2 > length) break;
        v = (uint32_t)data[at] << 8 | data[at + 1];
        at += 2;
      } else {
        if (at + 1 > length) break;
        v = data[at++];
      }
      if (reference) {
        sum += 100.0 * v / reference[i];
        if (v != 1) allOnes = false;
      }
    }
    if (reference) {
      sum /= 64;
      double quality = allOnes ? 100 : sum <= 100 ? (200 - sum) / 2 : 5000 / sum;
      if (table == 0) info->qualityEstimate = (int32_t)(quality + 0.5);
    }
  }
}

// One byte of the stream, 0 when none could be read.
bool readByte(STREAM_* stream, uint8_t* value, bool* got) {
  *value = 0;
  *got = stream->procs.read(stream, value, 1) == 1;
  return Err_GetCode() == 0;
}

struct SectionList {
  Segment* items = nullptr;
  int32_t count = 0;
  int32_t room = 0;
};

// Reads the segments; false when the walk ended with a failure.
bool walk(STREAM_* stream, ExifInfo* info, SectionList* list) {
  uint8_t a, b;
  bool got;
  if (!readByte(stream, &a, &got) || !readByte(stream, &b, &got)) return false;
  if (a != 0xFF || b != 0xD8) return true;
  info->jfifDensityUnit = 1;
  bool commentTaken = false;
  for (;;) {
    if (list->count == list->room) {
      int32_t room = list->room ? list->room + list->room / 2 : 5;
      // A file of a few hundred megabytes of empty segments would take the
      // list's size past 32 bits, where a wrapped size would make it smaller.
      const uint64_t bytes = (uint64_t)room * sizeof(Segment);
      auto* grown = bytes <= UINT32_MAX ? static_cast<Segment*>(Mem_Realloc(list->items, (uint32_t)bytes)) : nullptr;
      if (!grown) {
        err::lib(u"could not allocate data for entire image");
        return false;
      }
      list->items = grown;
      list->room = room;
    }
    // The marker: the first byte other than 0xFF that follows a 0xFF.
    uint8_t previous = 0, marker = 0;
    for (;;) {
      uint8_t c;
      if (!readByte(stream, &c, &got)) return false;
      if (!got) {
        err::lib(kMsgPrematureEnd);
        return false;
      }
      if (previous == 0xFF && c != 0xFF) {
        marker = c;
        break;
      }
      previous = c;
    }
    uint8_t high, low;
    if (!readByte(stream, &high, &got) || !readByte(stream, &low, &got)) return false;
    uint32_t length = (uint32_t)high << 8 | low;
    if (length < 2) {
      err::lib(u"invalid marker");
      return false;
    }
    auto* data = static_cast<uint8_t*>(Mem_Alloc(length));
    if (!data) {
      err::lib(u"Could not allocate memory");
      return false;
    }
    data[0] = high;
    data[1] = low;
    int32_t n = length > 2 ? stream->procs.read(stream, data + 2, (int32_t)(length - 2)) : 0;
    if (Err_GetCode() != 0) {
      Mem_Free(data);
      return false;
    }
    if (n != (int32_t)(length - 2)) {
      Mem_Free(data);
      err::lib(kMsgPrematureEnd);
      return false;
    }
    list->items[list->count++] = {data, marker, length};
    switch (marker) {
      case 0xDA: return true;
      case 0xD9: err::lib(u"No image in jpeg!"); return false;
      case 0xDB: processQuality(info, data, length); break;
      case 0xFE:
        if (!commentTaken) processComment(info, data, length);
        commentTaken = true;
        break;
      case 0xE0:
        if (length >= 16) {
          info->jfifPresent = 1;
          info->jfifDensityUnit = data[9];
          info->jfifXDensity = (uint16_t)(data[10] << 8 | data[11]);
          info->jfifYDensity = (uint16_t)(data[12] << 8 | data[13]);
        }
        break;
      case 0xE1:
        if (length >= 6 && std::memcmp(data + 2, "Exif", 4) == 0 && !processHeader(info, data, length)) return false;
        break;
      default:
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC && length >= 8) {
          info->height = (uint32_t)(data[3] << 8 | data[4]);
          info->width = (uint32_t)(data[5] << 8 | data[6]);
          info->isColor = data[7] == 3;
          info->process = marker;
        }
        break;
    }
  }
}

}  // namespace

extern "C" {

void Exif_ReadStream(STREAM_* stream, ExifInfo* info) {
  int64_t position = stream->procs.getPosition(stream);
  std::memset(info, 0, sizeof *info);
  SectionList list;
  bool ok = walk(stream, info, &list);
  for (int32_t i = 0; i < list.count; ++i) Mem_Free(list.items[i].data);
  Mem_Free(list.items);
  if (ok && Err_GetCode() == 0) stream->procs.seek(stream, position);
}

void Exif_ReadFile(const char16_t* path, ExifInfo* info) {
  FILE_STREAM_ file;
  FileStream_Init(&file.stream);
  err::clear();
  codecs::openForReading(&file.stream, path);
  if (Err_GetCode() == 0) Exif_ReadStream(&file.stream, info);
  file.stream.procs.close(&file.stream);
}

}  // extern "C"
