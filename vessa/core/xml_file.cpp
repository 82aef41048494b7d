// XML documents loaded from streams, files and byte buffers, and saved to them
// in the code page an encoding name gives.
#include "vessa/core/xml.h"

#include "vessa/core/charset.h"
#include "vessa/core/convert.h"
#include "vessa/core/error_internal.h"
#include "vessa/core/file.h"
#include "vessa/core/unistr.h"
#include "vessa/core/xml_internal.h"

#include "platform/file.h"

using namespace vessa::xml;

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "UTF-16 is written in memory order as little-endian");

namespace {

constexpr int32_t kMaxPiece = 1 << 30;

// Bytes on the library heap, freed at scope end.
struct Block {
  void* p = nullptr;
  ~Block() { Mem_Free(p); }
};

int32_t parseBytes(XMLDOC_* doc, const void* bytes, int32_t count) {
  return Xml_DocParse(doc, count > 0 ? bytes : "", count > 0 ? count : 0);
}

// A whole document converted for saving: the bytes to write, or a failure
// already in the error record.
class Encoded {
 public:
  // Checks the name and that the code page can be written; nothing else.
  bool prepare(UTF8STR_* const* encoding) {
    const char* name = encoding ? textOf(*encoding) : "";
    int32_t length = encoding ? lengthOf(*encoding) : 0;
    codePage_ = Charset_CodePageFromName(name, length);
    // A page the system cannot convert to would write nothing at all.
    if (codePage_ == 0 || (codePage_ != 65001 && codePage_ != 1200 &&
                           CText_Utf8ToMb("<?xml ", 6, (uint32_t)codePage_, nullptr, 0) <= 0)) {
      recordEncodingError(name, length);
      return false;
    }
    return true;
  }

  // Writes the document as UTF-8 and converts it to the code page.
  bool build(XMLDOC_* doc, UTF8STR_* const* encoding, UTF8STR_* const* indent, UTF8STR_* const* eol) {
    share(doc->decl.encoding, *encoding);
    writeDoc(text_, doc, indent, eol);
    if (text_.failed()) return outOfMemory();

    const char* t = text_.bytes();
    const int32_t n = (int32_t)text_.size();
    if (codePage_ == 65001) {
      bytes_ = t;
      size_ = n;
      return true;
    }
    if (codePage_ == 1200) {
      int32_t units = CText_Utf8ToWide(t, n, nullptr, 0);
      if (units <= 0 || (int64_t)units * 2 > INT32_MAX) return unconvertible(encoding);
      converted_.p = Mem_Alloc((uint32_t)(units + 1) * 2u);
      if (!converted_.p) return outOfMemory();
      CText_Utf8ToWide(t, n, static_cast<char16_t*>(converted_.p), units + 1);
      size_ = units * 2;
    } else {
      int32_t count = CText_Utf8ToMb(t, n, (uint32_t)codePage_, nullptr, 0);
      if (count <= 0) return unconvertible(encoding);
      converted_.p = Mem_Alloc((uint32_t)count + 1u);
      if (!converted_.p) return outOfMemory();
      if (CText_Utf8ToMb(t, n, (uint32_t)codePage_, static_cast<char*>(converted_.p), count + 1) != count)
        return unconvertible(encoding);
      size_ = count;
    }
    bytes_ = static_cast<const char*>(converted_.p);
    return true;
  }

  const char* bytes() const { return bytes_; }
  int32_t size() const { return size_; }

 private:
  static bool outOfMemory() {
    vessa::err::lib(vessa::kMsgNoMemory);
    return false;
  }
  static bool unconvertible(UTF8STR_* const* encoding) {
    recordEncodingError(textOf(*encoding), lengthOf(*encoding));
    return false;
  }

  int32_t codePage_ = 0;
  Out text_;
  Block converted_;
  const char* bytes_ = "";
  int32_t size_ = 0;
};

// Writes through the stream's own operation; stops at the first failure the
// stream records (or a write that takes nothing).
void writeStream(STREAM_* stream, const char* bytes, int32_t size) {
  for (int32_t at = 0; at < size;) {
    int32_t piece = size - at < kMaxPiece ? size - at : kMaxPiece;
    int32_t wrote = stream->procs.write(stream, bytes + at, piece);
    if (Err_GetCode() != 0 || wrote <= 0) return;
    at += wrote;
  }
}

}  // namespace

extern "C" {

int32_t Xml_DocLoadStream(XMLDOC_* doc, STREAM_* stream, int32_t count) {
  vessa::err::clear();
  if (count < 0) {
    int64_t size = stream->procs.getSize(stream);
    count = size > INT32_MAX ? INT32_MAX : size < 0 ? 0 : (int32_t)size;
    stream->procs.seek(stream, 0);
  }
  Xml_DocClear(doc);
  Block buffer;
  if (count > 0 && !(buffer.p = Mem_Alloc((uint32_t)count))) {
    vessa::err::lib(vessa::kMsgNoMemory);
    return -1;
  }
  int32_t got = count > 0 ? stream->procs.read(stream, buffer.p, count) : 0;
  if (Err_GetCode() != 0) return -1;
  return parseBytes(doc, buffer.p, got);
}

int32_t Xml_DocLoadFile(XMLDOC_* doc, const char16_t* path) {
  vessa::err::clear();
  Xml_DocClear(doc);
  void* file = VESSA_NO_FILE;
  File_OpenEx(&file, path, GENERIC_READ, OPEN_EXISTING, FILE_SHARE_READ, 0);
  if (Err_GetCode() != 0) return -1;
  int64_t size = File_GetSize(&file);
  int32_t count = size > INT32_MAX ? INT32_MAX : size < 0 ? 0 : (int32_t)size;
  Block buffer;
  int32_t got = 0;
  if (Err_GetCode() == 0 && count > 0) {
    if ((buffer.p = Mem_Alloc((uint32_t)count)) != nullptr) got = File_Read(&file, buffer.p, count);
    else vessa::err::lib(vessa::kMsgNoMemory);
  }
  File_Close(&file);
  if (Err_GetCode() != 0) return -1;
  return parseBytes(doc, buffer.p, got);
}

int32_t Xml_DocParseMemBuf(XMLDOC_* doc, MEMBUF_* const* buffer, int32_t offset, int32_t length) {
  Xml_DocClear(doc);
  const int32_t size = MemBuf_Length(buffer);
  if (offset < 0) offset = 0;
  if (offset > size) offset = size;
  if (length < 0 || length > size - offset) length = size - offset;
  const uint8_t* data = MemBuf_Data(buffer);
  return parseBytes(doc, data ? data + offset : nullptr, length);
}

void Xml_DocSaveStream(XMLDOC_* doc, STREAM_* stream, UTF8STR_* const* encoding, UTF8STR_* const* indent,
                       UTF8STR_* const* eol) {
  vessa::err::clear();
  Encoded out;
  if (!out.prepare(encoding) || !out.build(doc, encoding, indent, eol)) return;
  writeStream(stream, out.bytes(), out.size());
}

void Xml_DocSaveFile(XMLDOC_* doc, const char16_t* path, UTF8STR_* const* encoding, UTF8STR_* const* indent,
                     UTF8STR_* const* eol) {
  vessa::err::clear();
  // Everything that can fail before a byte is written is settled before the
  // file is emptied, so a bad encoding name leaves the old file whole.
  Encoded out;
  if (!out.prepare(encoding) || !out.build(doc, encoding, indent, eol)) return;
  FILE_STREAM_ file;
  FileStream_Init(&file.stream);
  FileStream_Open(&file.stream, path, "w");
  if (Err_GetCode() == 0) {
    writeStream(&file.stream, out.bytes(), out.size());
    // The first failure stands: a later write or the flush succeeding must not
    // report a cut-off file as saved.
    if (Err_GetCode() == 0) FileStream_Flush(&file.stream);
  }
  file.stream.procs.close(&file.stream);
}

void Xml_DocSaveMemBuf(XMLDOC_* doc, MEMBUF_** buffer, UTF8STR_* const* encoding, UTF8STR_* const* indent,
                       UTF8STR_* const* eol) {
  vessa::err::clear();
  Encoded out;
  if (!out.prepare(encoding) || !out.build(doc, encoding, indent, eol)) return;
  const int32_t before = MemBuf_Length(buffer);
  if ((int64_t)before + out.size() > INT32_MAX) {
    vessa::err::lib(vessa::kMsgNoMemory);
    return;
  }
  MemBuf_AppendBytes(buffer, out.bytes(), out.size());
  if (MemBuf_Length(buffer) != before + out.size()) vessa::err::lib(vessa::kMsgNoMemory);
}

}  // extern "C"
