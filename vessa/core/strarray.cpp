// String arrays: name=value entries, joining, and text files in any supported
// encoding. Written once over the three string kinds.
#include "vessa/core/strarray.h"
#include "vessa/core/strarray_internal.h"

#include "vessa/core/ansistr.h"
#include "vessa/core/ansistr_internal.h"
#include "vessa/core/charset.h"
#include "vessa/core/convert.h"
#include "vessa/core/error_internal.h"
#include "vessa/core/file.h"
#include "vessa/core/str_ops_internal.h"
#include "vessa/core/unistr.h"
#include "vessa/core/unistr_internal.h"
#include "vessa/core/utf8str.h"

#include "platform/codepage.h"
#include "platform/file.h"

using namespace vessa::str;

namespace vessa::strarray {
int32_t g_chunkSize = 65536;
}

namespace {

// ---- entries -----------------------------------------------------------------------

// The record an element holds, or null for an element without one.
inline Rec* entry(const ARRAY_* a, int32_t i) {
  Rec** slot = static_cast<Rec**>(a->items[i]);
  return slot ? *slot : nullptr;
}
inline Rec** slotOf(const ARRAY_* a, int32_t i) { return static_cast<Rec**>(a->items[i]); }

template <typename T> int32_t indexOfName(const ARRAY_* a, const T* name, int32_t length) {
  if (!a) return -1;
  if (!name) length = 0;
  else if (length < 0) length = (int32_t)Prim_Len(name);
  // The key is name + "=": the name's units, then the '=' right after them.
  for (int32_t i = 0; i < a->count; ++i) {
    const Rec* r = entry(a, i);
    if (!r || r->length <= length) continue;
    const T* t = text<T>(r);
    if (t[length] == (T)'=' && (length == 0 || std::memcmp(t, name, (size_t)length * sizeof(T)) == 0)) return i;
  }
  return -1;
}

template <typename T> const T* getValue(const ARRAY_* a, const T* name, int32_t length) {
  if (name && length < 0) length = (int32_t)Prim_Len(name);
  int32_t i = indexOfName(a, name, length);
  if (i < 0) return emptyText<T>();
  return text<T>(entry(a, i)) + (name ? length : 0) + 1;
}

template <class K>
void setValue(ARRAY_* a, const typename K::Unit* name, int32_t nameLength, const typename K::Unit* value,
              int32_t valueLength, uint8_t deleteEmpty) {
  using T = typename K::Unit;
  if (!a) return;
  if (!name) nameLength = 0;
  else if (nameLength < 0) nameLength = (int32_t)Prim_Len(name);
  if (!value) valueLength = 0;
  else if (valueLength < 0) valueLength = (int32_t)Prim_Len(value);
  int32_t i = indexOfName(a, name, nameLength);
  if (deleteEmpty && valueLength == 0) {
    if (i >= 0) {
      Array_Delete(a, i);
      return;
    }
  }
  // The new text is complete before the old one goes, so name and value may
  // lie in the entry they replace. Without memory the array stays as it was.
  Rec* r = allocRec<T>((int64_t)nameLength + valueLength + 2, K::kCodePage);
  if (!r) return;
  T* t = text<T>(r);
  copyUnits(t, name, nameLength);
  t[nameLength] = (T)'=';
  copyUnits(t + nameLength + 1, value, valueLength);
  r->length = nameLength + valueLength + 1;
  t[r->length] = 0;
  if (i >= 0 && slotOf(a, i)) {
    replace(slotOf(a, i), r);
    return;
  }
  int32_t before = a->count;
  if (before < INT32_MAX) Array_SetCount(a, before + 1);
  if (a->count != before + 1 || !slotOf(a, before)) {
    release(r);
    return;
  }
  replace(slotOf(a, before), r);
}

// The separator appended as the kind's raw text, the entries by the kind's own
// string append (which copes with the output being one of the entries).
template <class K> void appendEntry(Rec** out, Rec* const* source);
template <> void appendEntry<UniKind>(Rec** out, Rec* const* s) {
  UniStr_AppendUniStr(reinterpret_cast<UNISTR_**>(out), reinterpret_cast<UNISTR_* const*>(s));
}
template <> void appendEntry<AnsiKind>(Rec** out, Rec* const* s) {
  AnsiStr_AppendAnsiStr(reinterpret_cast<ANSISTR_**>(out), reinterpret_cast<ANSISTR_* const*>(s));
}
template <> void appendEntry<Utf8Kind>(Rec** out, Rec* const* s) {
  Utf8Str_AppendUtf8Str(reinterpret_cast<UTF8STR_**>(out), reinterpret_cast<UTF8STR_* const*>(s));
}

template <class K> void join(const ARRAY_* a, Rec** out, const typename K::Unit* separator) {
  if (!a || !out || a->count == 0) return;
  int64_t sepLength = separator ? Prim_Len(separator) : 0;
  int64_t total = (int64_t)(a->count - 1) * sepLength + 1;
  for (int32_t i = 0; i < a->count; ++i) total += lengthOf(entry(a, i));
  if (total > INT32_MAX) {
    // Cannot be held: as every string operation whose memory fails.
    release(*out);
    *out = nullptr;
    return;
  }
  setCapacity<K>(out, total);
  for (int32_t i = 0; i < a->count; ++i) {
    if (i > 0 && sepLength > 0) appendText<K>(out, separator, sepLength);
    if (Rec** slot = slotOf(a, i)) appendEntry<K>(out, slot);
  }
}

// A growable conversion buffer.
class Scratchpad {
 public:
  ~Scratchpad() { Mem_Free(p_); }
  template <typename T> T* reserve(int64_t units) {
    int64_t bytes = units * (int64_t)sizeof(T);
    if (bytes > size_) {
      if (bytes > UINT32_MAX) return nullptr;
      void* n = Mem_Realloc(p_, (uint32_t)bytes);
      if (!n) return nullptr;
      p_ = n;
      size_ = bytes;
    }
    return static_cast<T*>(p_);
  }

 private:
  void* p_ = nullptr;
  int64_t size_ = 0;
};

// ---- loading -----------------------------------------------------------------------

enum : int32_t { kUtf16 = 1200, kUtf8 = 65001 };

// Bytes of a UTF-8 sequence by its lead byte, as the loader walks a chunk.
inline int32_t utf8Length(uint8_t b) {
  if (b < 0xC2) return 1;
  if (b < 0xE0) return 2;
  if (b < 0xF0) return 3;
  if (b < 0xF5) return 4;
  return 1;
}

// Whether a byte starts a sequence of two bytes or more in that walk.
inline bool startsLongerSequence(uint8_t b) { return b >= 0xC2 && b < 0xF5; }

// The bytes of the chunk to use now; the rest is read again with the next
// chunk. A cut that would leave nothing is not made: the next read would bring
// the same bytes and cut them again forever.
int32_t cutUtf8(const uint8_t* b, int32_t n) {
  if (n <= 1) return n;
  // The walk need not start at the chunk's start. A sequence is at most four
  // bytes long, so the walk from the start lands on every position p whose
  // three bytes before it start no longer sequence: it reaches p - 3 .. p by a
  // step from before them and goes on by single bytes. The walk from the last
  // such position near the end is the same walk from there on.
  int32_t i = 0;
  for (int32_t p = n, stop = n > 67 ? n - 64 : 3; p >= stop; --p) {
    if (!startsLongerSequence(b[p - 1]) && !startsLongerSequence(b[p - 2]) && !startsLongerSequence(b[p - 3])) {
      i = p;
      break;
    }
  }
  while (i < n) {
    // Bytes below 0x80 are sequences of one byte each: a run of them is
    // stepped over at once, up to the next byte that may start a longer one.
    if (n - i >= 8) {
      uint64_t w;
      std::memcpy(&w, b + i, 8);
      uint64_t high = w & 0x8080808080808080ull;
      if (high == 0) {
        i += 8;
        continue;
      }
      i += __builtin_ctzll(high) >> 3;
    }
    int32_t k = utf8Length(b[i]);
    if (i + k > n) return i > 0 ? i : n;
    i += k;
  }
  return n;
}
int32_t cutDoubleByte(const uint8_t* b, int32_t n) {
  if (n <= 1) return n;
  int32_t i = 0;
  while (i < n) i += b[i] >= 0x80 ? 2 : 1;
  return i > n ? n - 1 : n;
}
// UTF-16: whole units, and a high surrogate at the end waits for its partner.
int32_t cutUtf16(const uint8_t* b, int32_t n) {
  int32_t used = n & ~1;
  if (used >= 4) {
    uint16_t lastUnit = (uint16_t)(b[used - 2] | b[used - 1] << 8);
    if (lastUnit >= 0xD800 && lastUnit <= 0xDBFF) used -= 2;
  }
  return used > 0 ? used : n;
}

// Turns a chunk into the kind's text (the handle's old record released). The
// byte-order mark is dropped at the start of every chunk by the creators.
template <class K> void chunkText(Rec** h, const uint8_t* b, int32_t n, int32_t codePage);
template <> void chunkText<UniKind>(Rec** h, const uint8_t* b, int32_t n, int32_t cp) {
  UNISTR_** u = reinterpret_cast<UNISTR_**>(h);
  const char* c = reinterpret_cast<const char*>(b);
  if (cp == kUtf16) UniStr_AssignWide(u, reinterpret_cast<const char16_t*>(b), n / 2);
  else if (cp == kUtf8) UniStr_AssignUtf8(u, c, n);
  else UniStr_AssignMb(u, c, n, (uint16_t)cp);
}
template <> void chunkText<Utf8Kind>(Rec** h, const uint8_t* b, int32_t n, int32_t cp) {
  UTF8STR_** u = reinterpret_cast<UTF8STR_**>(h);
  const char* c = reinterpret_cast<const char*>(b);
  if (cp == kUtf16) Utf8Str_AssignWide(u, reinterpret_cast<const char16_t*>(b), n / 2);
  else if (cp == kUtf8) Utf8Str_AssignUtf8(u, c, n);
  else Utf8Str_AssignMb(u, c, n, (uint16_t)cp);
}
template <> void chunkText<AnsiKind>(Rec** h, const uint8_t* b, int32_t n, int32_t cp) {
  ANSISTR_** u = reinterpret_cast<ANSISTR_**>(h);
  const char* c = reinterpret_cast<const char*>(b);
  // The entries carry code page 0 whatever the file was read with.
  if (cp == kUtf16) AnsiStr_AssignWideInline(u, reinterpret_cast<const char16_t*>(b), n / 2, 0);
  else if (cp == kUtf8) AnsiStr_AssignUtf8(u, c, n, 0);
  else AnsiStr_AssignMbInline(u, c, n, 0);
}

// The UTF-16 loader's UTF-8 chunk converted straight into a buffer kept for
// the whole load, in one pass: every byte gives at most one unit, so the room
// is known without measuring, and no new block is taken for every chunk. The
// text is what UniStr_AssignUtf8 makes of the chunk, which drops a mark before
// measuring and the converter another before converting. False when there is
// no room (the caller then takes the string road).
template <class K>
bool chunkUnits(Scratchpad& pad, const uint8_t* b, int32_t n, int32_t cp, const typename K::Unit*& units,
                int32_t& length) {
  if constexpr (!std::is_same_v<K, UniKind>) {
    return false;
  } else {
    if (cp != kUtf8) return false;
    if (n >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) {
      b += 3;
      n -= 3;
    }
    char16_t* out = pad.reserve<char16_t>((int64_t)n + 2);
    if (!out) return false;
    int32_t got = CText_Utf8ToWide(reinterpret_cast<const char*>(b), n, out, n + 2);
    units = out;
    length = got > 0 ? got : 0;
    return true;
  }
}

// Other code pages: the chunk ends after its last byte 0x0A when it has one.
// In every code page the loaders meet that byte is a character of its own
// (the line feed, save in EBCDIC) and never part of a longer one, so the cut
// falls between characters whatever their widths (the one-byte katakana of
// 932, the three-byte characters of EUC-JP, the four-byte ones of GB18030),
// and at a line end, where shift states are back at their start. Only a line
// longer than the chunk falls back to the walk by lead bytes.
int32_t cutOtherPage(const uint8_t* b, int32_t n) {
  if (n <= 1) return n;
  for (int32_t i = n - 1; i >= 0; --i)
    if (b[i] == '\n') return i + 1;
  return cutDoubleByte(b, n);
}

// How many bytes of the chunk to convert now (the rest is read again).
template <class K> int32_t usableBytes(const uint8_t* b, int32_t n, int32_t cp, bool lastChunk) {
  if (lastChunk) return n;
  if (cp == kUtf16) return cutUtf16(b, n);
  if (cp == kUtf8) return std::is_same_v<K, Utf8Kind> ? n : cutUtf8(b, n);
  if (std::is_same_v<K, AnsiKind>) return n;  // bytes as they are: any cut joins again
  // A code page that stands for one of the system's (0 and 3 for the ANSI one,
  // 1 for the OEM one) walks UTF-8 sequences when that one is UTF-8.
  uint32_t effective = cp == CP_ACP || cp == CP_THREAD_ACP ? GetACP() : cp == CP_OEMCP ? GetOEMCP() : (uint32_t)cp;
  if (effective == kUtf8) return cutUtf8(b, n);
  return cutOtherPage(b, n);
}

// A chunk's lines, untrimmed: its last one may go on in the next chunk.
template <class K> int32_t splitLines(const typename K::Unit* t, int32_t length, ARRAY_* a) {
  using T = typename K::Unit;
  static const T kLf[] = {'\n', 0};
  return split<K>(t, length, kLf, nullptr, a, 0);
}

// Carriage returns come off a line only once it is whole: trimming the pieces
// on either side of a chunk boundary would also strip what lies inside the line
// there, and the entries would depend on where the reads happened to end.
template <class K> void trimLine(ARRAY_* a, int32_t i) {
  using T = typename K::Unit;
  static const T kCr[] = {'\r', 0};
  if (Rec** slot = slotOf(a, i)) trim<Side::Both>(slot, kCr);
}

// A block from the library heap, freed at scope end.
struct Block {
  uint8_t* p;
  explicit Block(int32_t size) : p(static_cast<uint8_t*>(Mem_Alloc((uint32_t)size))) {}
  ~Block() { Mem_Free(p); }
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;
};

struct OpenFile {
  void* h = VESSA_NO_FILE;
  ~OpenFile() { File_Close(&h); }
};

template <class K> void loadFile(ARRAY_* a, const char16_t* path, int32_t codePage) {
  if (!a) return;
  int32_t chunk = vessa::strarray::g_chunkSize < 4 ? 4 : vessa::strarray::g_chunkSize;
  Block buffer(chunk);
  Array_Clear(a);
  OpenFile file;
  File_OpenEx(&file.h, path, GENERIC_READ, OPEN_EXISTING, FILE_SHARE_READ, 0);
  if (Err_GetCode() != 0) return;
  int64_t remaining = File_GetSize(&file.h);
  if (!buffer.p) return;
  Rec* chunkString = nullptr;
  Scratchpad pad;
  bool first = true;
  int32_t trimmed = 0;  // entries before this one are whole lines, trimmed
  while (remaining > 0) {
    int32_t want = remaining < chunk ? (int32_t)remaining : chunk;
    int32_t got = File_Read(&file.h, buffer.p, want);
    if (Err_GetCode() != 0 || got <= 0) break;
    if (first) {
      if (codePage == -1) codePage = Charset_Detect(buffer.p, got);
      if (codePage == 1201 || codePage == 12000 || codePage == 12001) {
        UNISTR_* message = nullptr;
        UniStr_FormatVarArgs(&message, u"The codepage %d is not supported.", codePage);
        Err_Set(vessa::err::kLibrary, UniStr_CStr(&message), UniStr_Length(&message));
        UniStr_Release(&message);
        break;
      }
    }
    // Nothing further can complete a sequence cut at the end of the last chunk
    // (or of a read that found the file shorter than its size said).
    bool lastChunk = got >= remaining || got < want;
    int32_t used = usableBytes<K>(buffer.p, got, codePage, lastChunk);
    if (used < got) File_Seek(&file.h, -(int64_t)(got - used), FILE_CURRENT);
    int32_t before = a->count;
    const typename K::Unit* units = nullptr;
    int32_t unitCount = 0;
    if (chunkUnits<K>(pad, buffer.p, used, codePage, units, unitCount)) {
      splitLines<K>(units, unitCount, a);
    } else {
      chunkText<K>(&chunkString, buffer.p, used, codePage);
      splitLines<K>(textOrEmpty<typename K::Unit>(chunkString), lengthOf(chunkString), a);
    }
    // A line cut by the chunk boundary becomes one entry again.
    if (before > 0 && a->count > before) {
      if (Rec** previous = slotOf(a, before - 1)) {
        if (Rec** next = slotOf(a, before)) appendEntry<K>(previous, next);
      }
      Array_Delete(a, before);
    }
    // Every entry but the last has met its line feed.
    for (; trimmed + 1 < a->count; ++trimmed) trimLine<K>(a, trimmed);
    remaining -= used;
    if (first && remaining > 0 && used > 0) {
      // Room for the whole file's lines at the rate of the first chunk, so that
      // a large file does not grow the array a step at a time. Only a modest
      // guess is made: a growth that fails would cost the lines read so far.
      first = false;
      int64_t guess = (int64_t)a->count * (remaining / used + 1) * 9 / 8 + 16;
      if (guess > a->capacity && guess <= (1 << 22)) Array_SetCapacity(a, (int32_t)guess);
    }
  }
  for (; trimmed < a->count; ++trimmed) trimLine<K>(a, trimmed);
  release(chunkString);
}

// ---- saving ------------------------------------------------------------------------

// Collects the file's pieces and writes them in large blocks. The first failed
// write ends the save with its error kept: later pieces must neither close up
// the gap nor clear the failure.
class Writer {
 public:
  explicit Writer(void** file) : file_(file), block_(kSize) {}
  ~Writer() { flush(); }
  bool failed() const { return failed_; }
  void put(const void* bytes, int64_t n) {
    if (failed_ || n <= 0) return;
    const uint8_t* b = static_cast<const uint8_t*>(bytes);
    if (!block_.p) {
      writeOut(b, n);
      return;
    }
    while (n > 0 && !failed_) {
      int64_t room = kSize - fill_;
      int64_t k = n < room ? n : room;
      Prim_MemCopy(block_.p + fill_, b, (uint32_t)k);
      fill_ += (int32_t)k;
      b += k;
      n -= k;
      if (fill_ == kSize) flush();
    }
  }
  void flush() {
    if (fill_ > 0 && !failed_) writeOut(block_.p, fill_);
    fill_ = 0;
  }

 private:
  static constexpr int32_t kSize = 65536;
  void writeOut(const uint8_t* b, int64_t n) {
    while (n > 0) {
      int32_t piece = (int32_t)(n < (1 << 30) ? n : (1 << 30));
      int32_t w = File_Write(file_, b, piece);
      if (Err_GetCode() != 0 || w <= 0) {
        failed_ = true;
        return;
      }
      b += w;
      n -= w;
    }
  }
  void** file_;
  Block block_;
  int32_t fill_ = 0;
  bool failed_ = false;
};

// Converts with one of the raw-text converters: measured first, written second.
template <typename D, typename F> void putConverted(Writer& w, Scratchpad& pad, F convert) {
  int32_t n = convert(nullptr, 0);
  if (n <= 0) return;
  D* out = pad.reserve<D>((int64_t)n + 1);
  if (!out) {
    vessa::err::lib(vessa::kMsgNoMemory);
    return;
  }
  int32_t k = convert(out, n + 1);
  if (k > 0) w.put(out, (int64_t)k * sizeof(D));
}

// An entry's text in the file's encoding.
template <class K> void putEntry(Writer& w, Scratchpad& pad, const Rec* r, int32_t cp);
template <> void putEntry<UniKind>(Writer& w, Scratchpad& pad, const Rec* r, int32_t cp) {
  const char16_t* t = text<char16_t>(r);
  int32_t n = r->length;
  if (cp == kUtf16) w.put(t, (int64_t)n * 2);
  else if (cp == kUtf8) putConverted<char>(w, pad, [&](char* b, int32_t c) { return WText_ToUtf8(t, n, b, c); });
  else putConverted<char>(w, pad, [&](char* b, int32_t c) { return WText_ToMb(t, n, (uint32_t)cp, b, c); });
}
template <> void putEntry<Utf8Kind>(Writer& w, Scratchpad& pad, const Rec* r, int32_t cp) {
  const char* t = text<char>(r);
  int32_t n = r->length;
  if (cp == kUtf8) w.put(t, n);
  else if (cp == kUtf16)
    putConverted<char16_t>(w, pad, [&](char16_t* b, int32_t c) { return CText_Utf8ToWide(t, n, b, c); });
  else putConverted<char>(w, pad, [&](char* b, int32_t c) { return CText_Utf8ToMb(t, n, (uint32_t)cp, b, c); });
}
template <> void putEntry<AnsiKind>(Writer& w, Scratchpad& pad, const Rec* r, int32_t cp) {
  const char* t = text<char>(r);
  int32_t n = r->length;
  uint32_t own = r->codePage;
  if (cp == kUtf8)
    putConverted<char>(w, pad, [&](char* b, int32_t c) { return CText_MbToUtf8(own, t, n, b, c); });
  else if (cp == kUtf16)
    putConverted<char16_t>(w, pad, [&](char16_t* b, int32_t c) { return CText_MbToWide(own, t, n, b, c); });
  else w.put(t, n);
}

template <class K>
void saveFile(const ARRAY_* a, const char16_t* path, int32_t cp, const char16_t* separator, uint8_t mark) {
  OpenFile file;
  File_Open(&file.h, path, "w");
  if (Err_GetCode() != 0 || !a || a->count == 0) return;

  // The separator in the file's encoding (its mark dropped).
  Rec* sep = nullptr;
  const void* sepBytes = nullptr;
  int64_t sepSize = 0;
  if (separator) {
    if (cp == kUtf8) {
      UTF8STR_* s = nullptr;
      Utf8Str_InitWide(&s, separator, -1);
      sep = *rec(&s);
    } else if (cp == kUtf16) {
      UNISTR_* s = nullptr;
      UniStr_InitWide(&s, separator, -1);
      sep = *rec(&s);
    } else {
      ANSISTR_* s = nullptr;
      AnsiStr_AssignWideInline(&s, separator, -1, (uint16_t)cp);
      sep = *rec(&s);
    }
    if (sep) {
      sepBytes = text<char>(sep);
      sepSize = (int64_t)sep->length * sep->charSize;
    }
  }

  Writer w(&file.h);
  Scratchpad pad;
  if (mark && cp == kUtf8) w.put("\xEF\xBB\xBF", 3);
  else if (mark && cp == kUtf16) w.put("\xFF\xFE", 2);
  for (int32_t i = 0; i < a->count && !w.failed(); ++i) {
    if (i > 0) w.put(sepBytes, sepSize);
    const Rec* r = entry(a, i);
    if (r && r->length > 0) putEntry<K>(w, pad, r, cp);
  }
  w.flush();
  release(sep);
}

}  // namespace

extern "C" {

int32_t AnsiStrArray_IndexOfName(const ARRAY_* a, const char* name, int32_t length) {
  return indexOfName(a, name, length);
}
int32_t UniStrArray_IndexOfName(const ARRAY_* a, const char16_t* name, int32_t length) {
  return indexOfName(a, name, length);
}
const char* AnsiStrArray_GetValue(const ARRAY_* a, const char* name, int32_t length) {
  return getValue(a, name, length);
}
const char16_t* UniStrArray_GetValue(const ARRAY_* a, const char16_t* name, int32_t length) {
  return getValue(a, name, length);
}

void AnsiStrArray_SetValue(ARRAY_* a, const char* name, int32_t nameLength, const char* value, int32_t valueLength,
                           uint8_t deleteEmpty) {
  setValue<AnsiKind>(a, name, nameLength, value, valueLength, deleteEmpty);
}
void UniStrArray_SetValue(ARRAY_* a, const char16_t* name, int32_t nameLength, const char16_t* value,
                          int32_t valueLength, uint8_t deleteEmpty) {
  setValue<UniKind>(a, name, nameLength, value, valueLength, deleteEmpty);
}
void Utf8StrArray_SetValue(ARRAY_* a, const char* name, int32_t nameLength, const char* value, int32_t valueLength,
                           uint8_t deleteEmpty) {
  setValue<Utf8Kind>(a, name, nameLength, value, valueLength, deleteEmpty);
}

void AnsiStrArray_Join(const ARRAY_* a, ANSISTR_** out, const char* separator) {
  join<AnsiKind>(a, rec(out), separator);
}
void UniStrArray_Join(const ARRAY_* a, UNISTR_** out, const char16_t* separator) {
  join<UniKind>(a, rec(out), separator);
}
void Utf8StrArray_Join(const ARRAY_* a, UTF8STR_** out, const char* separator) {
  join<Utf8Kind>(a, rec(out), separator);
}

void AnsiStrArray_LoadFile(ARRAY_* a, const char16_t* path, int32_t codePage) {
  loadFile<AnsiKind>(a, path, codePage);
}
void UniStrArray_LoadFile(ARRAY_* a, const char16_t* path, int32_t codePage) {
  loadFile<UniKind>(a, path, codePage);
}
void Utf8StrArray_LoadFile(ARRAY_* a, const char16_t* path, int32_t codePage) {
  loadFile<Utf8Kind>(a, path, codePage);
}

void AnsiStrArray_SaveFile(const ARRAY_* a, const char16_t* path, int32_t codePage, const char16_t* separator,
                           uint8_t byteOrderMark) {
  saveFile<AnsiKind>(a, path, codePage, separator, byteOrderMark);
}
void UniStrArray_SaveFile(const ARRAY_* a, const char16_t* path, int32_t codePage, const char16_t* separator,
                          uint8_t byteOrderMark) {
  saveFile<UniKind>(a, path, codePage, separator, byteOrderMark);
}
void Utf8StrArray_SaveFile(const ARRAY_* a, const char16_t* path, int32_t codePage, const char16_t* separator,
                           uint8_t byteOrderMark) {
  saveFile<Utf8Kind>(a, path, codePage, separator, byteOrderMark);
}

}  // extern "C"
