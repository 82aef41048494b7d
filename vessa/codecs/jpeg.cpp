// JPEG over libjpeg-turbo: stream source and destination managers, the
// output format chosen per colour space (BGR straight
// from the decoder, grey with the grey palette, CMYK turned into BGR with
// alpha 255 in place), scaled decoding for thumbnails and the encoder.
// libjpeg leaves a failed call by a jump: every libjpeg call sequence runs in a
// function of its own under the jump point, with no C++ object alive in it.
#include "vessa/codecs/jpeg.h"
#include "vessa/codecs/jpeg_internal.h"

#include "vessa/codecs/frame_internal.h"
#include "vessa/imaging/grey.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include <jpeglib.h>
#include <jerror.h>

namespace {

using namespace vessa;
using codecs::rowAddress;

// libjpeg-turbo's fast Huffman decoder runs only while a few kilobytes of
// input wait in the buffer; 4,096 bytes would leave it on the slow path most
// of the time, so the decoder reads 64 KiB at a time. Output goes out in
// 4,096-byte pieces.
constexpr size_t kSourceBufferSize = 65536;
constexpr size_t kBufferSize = 4096;

// Every scan of a progressive file is a pass over the whole picture, and a scan
// takes a dozen bytes: a small file repeating scans would keep the decoder busy
// for minutes. Real encoders write at most a few dozen.
constexpr int kMaxScans = 500;

// The scans' work together: the blocks each scan covers, summed over the
// scans, stay within this many passes over the whole picture. libjpeg's
// standard progression costs about six passes and tuned ones about ten. This
// is what bounds an arithmetic-coded file, which no byte count can (below):
// repeating one refinement scan of a flat 16000 x 16000 grey picture costs a
// dozen bytes and a sixth of a second a copy, so 500 copies of it in a file of
// 6 KB would take minutes. Pictures within the free blocks below get as many
// passes as the free blocks would.
constexpr int64_t kMaxPasses = 16;

// Every 8 x 8 block of every component costs a whole file at least one bit
// with Huffman codes (a DC code; a progressive file's runs of empty bands can
// make the AC scans almost free), so no such file holds more than 8 blocks a
// byte. Pictures beyond twice that for the bytes the stream has left are
// refused before their memory is made: a header of a few hundred bytes could
// otherwise make the decoder take and clear most of a gigabyte. Arithmetic
// coding has no such floor: the scan of a flat picture takes five or six bytes
// whatever its size (measured from 64 x 64 to 16000 x 16000, sequential and
// progressive, grey and colour), so a genuine file of 127 bytes can hold a
// picture as large as the bound allows, and those files keep only the bound on
// the picture and the scan passes. The first 256K blocks (16 million samples)
// are always allowed, so that cut-short small pictures still load as far as
// they go.
constexpr int64_t kBlocksPerByte = 16;
constexpr int64_t kFreeBlocks = int64_t(1) << 18;

// The bytes from the stream's position to its end; -1 when it cannot tell (a
// failure it records ends the load at the first read).
int64_t bytesLeft(STREAM_* stream) {
  int64_t size = stream->procs.getSize(stream);
  int64_t at = stream->procs.getPosition(stream);
  return size >= 0 && at >= 0 && at <= size ? size - at : -1;
}

struct ErrorManager {
  jpeg_error_mgr pub;
  jmp_buf jump;
};

[[noreturn]] void Jpeg_ErrorExit(j_common_ptr cinfo) { longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1); }

// Warnings and trace output are not wanted.
void Jpeg_OutputMessage(j_common_ptr) {}

void setupErrors(ErrorManager* err) {
  jpeg_std_error(&err->pub);
  err->pub.error_exit = Jpeg_ErrorExit;
  err->pub.output_message = Jpeg_OutputMessage;
  err->pub.trace_level = 0;
}

// The progress record with the scans' work so far; libjpeg calls the monitor
// before each piece of input it takes, so a new scan is counted, and refused,
// before any of its data is decoded.
struct ScanBudget {
  jpeg_progress_mgr pub;
  int counted;     // the last scan whose blocks were added
  int64_t blocks;  // the blocks of the scans so far
  int64_t budget;  // the most blocks all scans may cover; 0 before the header
};

int64_t scanBlocks(j_decompress_ptr d) {
  int64_t blocks = 0;
  for (int i = 0; i < d->comps_in_scan && i < MAX_COMPS_IN_SCAN; ++i)
    if (d->cur_comp_info[i])
      blocks += (int64_t)d->cur_comp_info[i]->width_in_blocks * d->cur_comp_info[i]->height_in_blocks;
  return blocks;
}

void Jpeg_ProgressMonitor(j_common_ptr cinfo) {
  if (!cinfo->is_decompressor) return;
  auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
  auto* scans = reinterpret_cast<ScanBudget*>(cinfo->progress);
  bool over = d->input_scan_number > kMaxScans;
  if (!over && scans->budget > 0 && d->input_scan_number != scans->counted) {
    scans->counted = d->input_scan_number;
    scans->blocks += scanBlocks(d);
    over = scans->blocks > scans->budget;
  }
  if (over) {
    codecs::recordAnsi("Too many scans in the JPEG file.", 199);
    cinfo->err->error_exit(cinfo);
  }
}

// libjpeg's current message, unless the record already holds the failure
// (a stream or a bitmap records its own before the jump).
void recordFailure(j_common_ptr cinfo) {
  if (Err_GetCode() != 0) return;
  char text[JMSG_LENGTH_MAX] = {};
  cinfo->err->format_message(cinfo, text);
  codecs::recordAnsi(text, 199);
}

struct SourceManager {
  jpeg_source_mgr pub;
  STREAM_* stream;
  JOCTET* buffer;
  boolean startOfFile;
};

void Jpeg_InitSource(j_decompress_ptr cinfo) { reinterpret_cast<SourceManager*>(cinfo->src)->startOfFile = TRUE; }

boolean Jpeg_FillInputBuffer(j_decompress_ptr cinfo) {
  auto* src = reinterpret_cast<SourceManager*>(cinfo->src);
  int32_t n = src->stream->procs.read(src->stream, src->buffer, (int32_t)kSourceBufferSize);
  if (Err_GetCode() != 0) {
    cinfo->err->msg_code = JERR_FILE_READ;
    cinfo->err->error_exit(reinterpret_cast<j_common_ptr>(cinfo));
  }
  if (n <= 0) {
    if (src->startOfFile) ERREXIT(cinfo, JERR_INPUT_EMPTY);
    // A file cut short ends as if its end-of-image marker had been read.
    WARNMS(cinfo, JWRN_JPEG_EOF);
    src->buffer[0] = 0xFF;
    src->buffer[1] = JPEG_EOI;
    n = 2;
  }
  src->pub.next_input_byte = src->buffer;
  src->pub.bytes_in_buffer = (size_t)n;
  src->startOfFile = FALSE;
  return TRUE;
}

void Jpeg_SkipInputData(j_decompress_ptr cinfo, long count) {
  if (count <= 0) return;
  jpeg_source_mgr* src = cinfo->src;
  while (count > (long)src->bytes_in_buffer) {
    count -= (long)src->bytes_in_buffer;
    src->fill_input_buffer(cinfo);
  }
  src->next_input_byte += count;
  src->bytes_in_buffer -= (size_t)count;
}

void Jpeg_TermSource(j_decompress_ptr) {}

void Jpeg_SetStreamSource(j_decompress_ptr cinfo, STREAM_* stream) {
  if (!cinfo->src) {
    auto* src = static_cast<SourceManager*>(cinfo->mem->alloc_small(reinterpret_cast<j_common_ptr>(cinfo),
                                                                     JPOOL_PERMANENT, sizeof(SourceManager)));
    src->buffer = static_cast<JOCTET*>(
        cinfo->mem->alloc_large(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, kSourceBufferSize));
    cinfo->src = &src->pub;
  }
  auto* src = reinterpret_cast<SourceManager*>(cinfo->src);
  src->stream = stream;
  src->pub.init_source = Jpeg_InitSource;
  src->pub.fill_input_buffer = Jpeg_FillInputBuffer;
  src->pub.skip_input_data = Jpeg_SkipInputData;
  src->pub.resync_to_restart = jpeg_resync_to_restart;
  src->pub.term_source = Jpeg_TermSource;
  src->pub.bytes_in_buffer = 0;
  src->pub.next_input_byte = nullptr;
}

struct DestinationManager {
  jpeg_destination_mgr pub;
  STREAM_* stream;
  JOCTET* buffer;
};

void Jpeg_InitDestination(j_compress_ptr cinfo) {
  auto* dst = reinterpret_cast<DestinationManager*>(cinfo->dest);
  dst->buffer = static_cast<JOCTET*>(
      cinfo->mem->alloc_small(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE, kBufferSize));
  dst->pub.next_output_byte = dst->buffer;
  dst->pub.free_in_buffer = kBufferSize;
}

void writeOut(j_compress_ptr cinfo, size_t count) {
  auto* dst = reinterpret_cast<DestinationManager*>(cinfo->dest);
  int32_t n = dst->stream->procs.write(dst->stream, dst->buffer, (int32_t)count);
  if (n != (int32_t)count || Err_GetCode() != 0) {
    cinfo->err->msg_code = JERR_FILE_WRITE;
    cinfo->err->error_exit(reinterpret_cast<j_common_ptr>(cinfo));
  }
}

boolean Jpeg_EmptyOutputBuffer(j_compress_ptr cinfo) {
  auto* dst = reinterpret_cast<DestinationManager*>(cinfo->dest);
  writeOut(cinfo, kBufferSize);
  dst->pub.next_output_byte = dst->buffer;
  dst->pub.free_in_buffer = kBufferSize;
  return TRUE;
}

void Jpeg_TermDestination(j_compress_ptr cinfo) {
  auto* dst = reinterpret_cast<DestinationManager*>(cinfo->dest);
  size_t used = kBufferSize - dst->pub.free_in_buffer;
  if (used > 0) writeOut(cinfo, used);
}

void setStreamDestination(j_compress_ptr cinfo, STREAM_* stream) {
  auto* dst = static_cast<DestinationManager*>(cinfo->mem->alloc_small(reinterpret_cast<j_common_ptr>(cinfo),
                                                                       JPOOL_PERMANENT, sizeof(DestinationManager)));
  dst->stream = stream;
  dst->buffer = nullptr;
  dst->pub.init_destination = Jpeg_InitDestination;
  dst->pub.empty_output_buffer = Jpeg_EmptyOutputBuffer;
  dst->pub.term_destination = Jpeg_TermDestination;
  cinfo->dest = &dst->pub;
}

void fillInfo(j_decompress_ptr cinfo, JpegInfo* info) {
  info->width = (int32_t)cinfo->image_width;
  info->height = (int32_t)cinfo->image_height;
  info->bitsPerPixel = cinfo->num_components * 8;
  info->colorSpace = (int32_t)cinfo->jpeg_color_space;
}

// How a body ended: well, by libjpeg's refusal (its message is recorded), or
// with its own failure already in the record.
enum class Outcome { Done, LibFailure, OwnFailure };

struct DecodeJob {
  jpeg_decompress_struct cinfo;
  ErrorManager err;
  ScanBudget progress;
  BITMAP_* target;
  STREAM_* stream;
  int32_t limit;
  JpegInfo* info;
};

__attribute__((noinline)) Outcome decodeBody(DecodeJob* j) {
  j_decompress_ptr cinfo = &j->cinfo;
  jpeg_create_decompress(cinfo);
  // libjpeg's own buffers (a progressive file's coefficients) stay within the
  // same bound as the picture.
  cinfo->mem->max_memory_to_use = codecs::kMaxPixelBytes;
  j->progress.pub.progress_monitor = Jpeg_ProgressMonitor;
  cinfo->progress = &j->progress.pub;
  const int64_t available = bytesLeft(j->stream);
  Jpeg_SetStreamSource(cinfo, j->stream);
  if (jpeg_read_header(cinfo, TRUE) != JPEG_HEADER_OK) return Outcome::LibFailure;
  if (j->info) fillInfo(cinfo, j->info);
  cinfo->quantize_colors = FALSE;
  cinfo->two_pass_quantize = FALSE;
  cinfo->dither_mode = JDITHER_ORDERED;
  cinfo->dct_method = JDCT_FLOAT;
  int32_t bpp = 32;
  bool cmyk = false;
  switch (cinfo->out_color_space) {
    case JCS_GRAYSCALE:
      bpp = 8;
      break;
    case JCS_RGB:
      cinfo->out_color_space = JCS_EXT_BGR;
      bpp = 24;
      break;
    case JCS_CMYK:
      cmyk = true;
      break;
    default:
      // Components as they come, packed into 4-byte pixels: more would not fit.
      if (cinfo->num_components > 4) {
        err::lib(u"Unsupported JPEG color space.");
        return Outcome::OwnFailure;
      }
      break;
  }
  cinfo->scale_num = 1;
  cinfo->scale_denom = 1;
  if (j->limit > 0) {
    uint32_t limit = (uint32_t)j->limit;
    for (uint32_t d : {8u, 4u, 2u, 1u}) {
      if (cinfo->image_width / d >= limit && cinfo->image_height / d >= limit) {
        cinfo->scale_denom = d;
        break;
      }
    }
  }
  jpeg_calc_output_dimensions(cinfo);
  int32_t width = (int32_t)cinfo->output_width, height = (int32_t)cinfo->output_height;
  if (!codecs::withinBound(width, height, bpp)) return Outcome::OwnFailure;
  // Blocks per side are at most 8,192 and components at most 10: no wrap.
  int64_t blocks = 0;
  for (int ci = 0; ci < cinfo->num_components; ++ci)
    blocks += (int64_t)cinfo->comp_info[ci].width_in_blocks * cinfo->comp_info[ci].height_in_blocks;
  if (!cinfo->arith_code && available >= 0 && blocks > kFreeBlocks && blocks / kBlocksPerByte > available) {
    err::lib(u"The JPEG file is too short for its picture size.");
    return Outcome::OwnFailure;
  }
  j->progress.budget = kMaxPasses * (blocks > kFreeBlocks ? blocks : kFreeBlocks);
  if (!jpeg_start_decompress(cinfo)) return Outcome::LibFailure;
  if (bpp == 8) {
    Bitmap_CreateDib(j->target, width, height, -8, 0, 0);
    if (!j->target->bitmap) return Outcome::OwnFailure;
  } else if (!codecs::prepareTarget(j->target, width, height, bpp, 0, 0)) {
    return Outcome::OwnFailure;
  }
  for (int32_t y = 0; y < height; ++y) {
    JSAMPROW row = rowAddress(j->target, y);
    if (jpeg_read_scanlines(cinfo, &row, 1) != 1) return Outcome::LibFailure;
    if (cmyk) {
      for (int32_t x = 0; x < width; ++x, row += 4) {
        uint32_t c0 = row[0], c1 = row[1], c2 = row[2], k = row[3];
        row[0] = (uint8_t)(c2 * k / 255);
        row[1] = (uint8_t)(c1 * k / 255);
        row[2] = (uint8_t)(c0 * k / 255);
        row[3] = 255;
      }
    }
  }
  jpeg_finish_decompress(cinfo);
  return Outcome::Done;
}

Outcome guardedDecode(DecodeJob* j) {
  if (setjmp(j->err.jump)) return Outcome::LibFailure;
  return decodeBody(j);
}

struct InfoJob {
  jpeg_decompress_struct cinfo;
  ErrorManager err;
  STREAM_* stream;
  JpegInfo* info;
};

__attribute__((noinline)) Outcome infoBody(InfoJob* j) {
  jpeg_create_decompress(&j->cinfo);
  Jpeg_SetStreamSource(&j->cinfo, j->stream);
  if (jpeg_read_header(&j->cinfo, TRUE) != JPEG_HEADER_OK) return Outcome::LibFailure;
  if (j->info) fillInfo(&j->cinfo, j->info);
  return Outcome::Done;
}

Outcome guardedInfo(InfoJob* j) {
  if (setjmp(j->err.jump)) return Outcome::LibFailure;
  return infoBody(j);
}

struct EncodeJob {
  jpeg_compress_struct cinfo;
  ErrorManager err;
  const BITMAP_* source;
  STREAM_* stream;
  int32_t quality;
};

__attribute__((noinline)) Outcome encodeBody(EncodeJob* j) {
  j_compress_ptr cinfo = &j->cinfo;
  const BITMAP_* b = j->source;
  jpeg_create_compress(cinfo);
  setStreamDestination(cinfo, j->stream);
  cinfo->image_width = (JDIMENSION)b->width;
  cinfo->image_height = (JDIMENSION)b->height;
  if (b->bitsPerPixel == 8) {
    cinfo->input_components = 1;
    cinfo->in_color_space = JCS_GRAYSCALE;
  } else if (b->bitsPerPixel == 24) {
    cinfo->input_components = 3;
    cinfo->in_color_space = JCS_EXT_BGR;
  } else {
    cinfo->input_components = 4;
    cinfo->in_color_space = JCS_EXT_BGRA;  // the fourth byte is not encoded
  }
  jpeg_set_defaults(cinfo);
  jpeg_default_colorspace(cinfo);
  int32_t quality = j->quality < 1 ? 1 : j->quality > 100 ? 100 : j->quality;
  jpeg_set_quality(cinfo, quality, TRUE);
  cinfo->dct_method = quality < 96 ? JDCT_IFAST : JDCT_ISLOW;
  jpeg_start_compress(cinfo, TRUE);
  for (int32_t y = 0; y < b->height; ++y) {
    JSAMPROW row = rowAddress(b, y);
    if (jpeg_write_scanlines(cinfo, &row, 1) == 0) return Outcome::LibFailure;
  }
  jpeg_finish_compress(cinfo);
  return Outcome::Done;
}

Outcome guardedEncode(EncodeJob* j) {
  if (setjmp(j->err.jump)) return Outcome::LibFailure;
  return encodeBody(j);
}

const char* const kColourSpaceNames[16] = {"unknown",  "Gray",     "RGB",      "YCbCr",    "CMYK",    "YCbCrK",
                                           "Ext.RGB",  "Ext.RGBX", "Ext.BGR",  "Ext.BGRX", "Ext.XBGR", "Ext.XRGB",
                                           "Ext.RGBA", "Ext.BGRA", "Ext.ABGR", "Ext.ARGB"};

}  // namespace

void Jpeg_Decode(BITMAP_* target, STREAM_* stream, int32_t limit, JpegInfo* info) {
  DecodeJob j;
  std::memset(&j, 0, sizeof j);
  setupErrors(&j.err);
  j.cinfo.err = &j.err.pub;
  j.target = target;
  j.stream = stream;
  j.limit = limit;
  j.info = info;
  if (guardedDecode(&j) == Outcome::LibFailure) recordFailure(reinterpret_cast<j_common_ptr>(&j.cinfo));
  jpeg_destroy_decompress(&j.cinfo);
}

extern "C" {

void Jpeg_LoadStream(BITMAP_* target, STREAM_* stream, JpegInfo* info) { Jpeg_Decode(target, stream, 0, info); }

void Jpeg_LoadFile(BITMAP_* target, const char16_t* path, JpegInfo* info) {
  codecs::readPath(path, [&](STREAM_* s) { Jpeg_LoadStream(target, s, info); });
}

void Jpeg_SaveStream(const BITMAP_* source, STREAM_* stream, int32_t quality) {
  if (!source->bitmap) {
    err::lib(kMsgInvalidBitmap);
    return;
  }
  int32_t bpp = source->bitsPerPixel;
  if (bpp < 24 && !(bpp == 8 && source->greyPalette)) {
    // Converted first; a failed conversion leaves no bitmap, which the
    // repeated call reports.
    BITMAP_ temporary;
    Bitmap_Init(&temporary, BitmapKindDib);
    Bitmap_ConvertDepth(const_cast<BITMAP_*>(source), &temporary, 24);
    Jpeg_SaveStream(&temporary, stream, quality);
    Bitmap_Destroy(&temporary);
    return;
  }
  if (!codecs::checkSource(source)) return;
  EncodeJob j;
  std::memset(&j, 0, sizeof j);
  setupErrors(&j.err);
  j.cinfo.err = &j.err.pub;
  j.source = source;
  j.stream = stream;
  j.quality = quality;
  if (guardedEncode(&j) == Outcome::LibFailure) recordFailure(reinterpret_cast<j_common_ptr>(&j.cinfo));
  jpeg_destroy_compress(&j.cinfo);
}

void Jpeg_SaveFile(const BITMAP_* source, const char16_t* path, int32_t quality) {
  codecs::writePath(path, [&](STREAM_* s) { Jpeg_SaveStream(source, s, quality); });
}

void Jpeg_ReadInfoStream(STREAM_* stream, JpegInfo* info) {
  int64_t position = stream->procs.getPosition(stream);
  InfoJob j;
  std::memset(&j, 0, sizeof j);
  setupErrors(&j.err);
  j.cinfo.err = &j.err.pub;
  j.stream = stream;
  j.info = info;
  if (guardedInfo(&j) == Outcome::LibFailure) recordFailure(reinterpret_cast<j_common_ptr>(&j.cinfo));
  jpeg_destroy_decompress(&j.cinfo);
  stream->procs.seek(stream, position);
}

void Jpeg_ReadInfoFile(const char16_t* path, JpegInfo* info) {
  codecs::readPath(path, [&](STREAM_* s) { Jpeg_ReadInfoStream(s, info); });
}

const char* Jpeg_ColorSpaceName(int32_t code) { return kColourSpaceNames[(uint32_t)code > 15 ? 0 : code]; }

void Jpeg_ThumbnailStream(BITMAP_* target, STREAM_* stream, int32_t width, int32_t height, ResizeMode mode,
                          int32_t smooth) {
  BITMAP_ local;
  Bitmap_Init(&local, BitmapKindDib);
  Jpeg_Decode(&local, stream, width > height ? width : height, nullptr);
  codecs::finishThumbnail(target, &local, width, height, mode, smooth);
}

void Jpeg_ThumbnailFile(BITMAP_* target, const char16_t* path, int32_t width, int32_t height, ResizeMode mode,
                        int32_t smooth) {
  codecs::readPath(path, [&](STREAM_* s) { Jpeg_ThumbnailStream(target, s, width, height, mode, smooth); });
}

}  // extern "C"
