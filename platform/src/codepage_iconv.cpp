// Every code page but UTF-8 goes through glibc's iconv, always to or from
// "UTF-16LE" (plain "UTF-16" would add a byte-order mark).
//
// Single-byte code pages are read once into a pair of tables and then converted
// without iconv: one byte is one unit, so a table is both faster and closer to
// Windows, which never composes characters (glibc's CP1255 and CP1258 would).
// Windows maps the unassigned 0x80-0x9F bytes of the 125x pages to the C1
// controls U+0080-U+009F and back; glibc rejects them (CP1252's 0x81, 0x8D,
// 0x8F, 0x90, 0x9D), so the tables fill those holes the Windows way.
//
// Multi-byte and stateful code pages run through iconv on each call, with the
// descriptors kept open per thread; a measuring call keeps its result for the
// writing call that follows it on the same text (see Memo).
//
// A NUL is a character of its own in every code page, written and read in the
// initial shift state: the text on either side of it is converted as a text of
// its own (shifted back at its end) and the NUL goes across as one zero unit.
// So a text converted together with its terminator gives the text's bytes and
// one NUL, which is what the callers that pass a length of -1 count on. iconv
// would not: its UTF-7 writes U+0000 inside a base64 run and refuses the byte 0,
// and its ISO-2022-CN writes a second shift-in after a NUL, past the byte that
// those callers take for the end.
#include "codepage_internal.h"

#include <emmintrin.h>
#include <iconv.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace platform::cp {
namespace {

const iconv_t kNoCd = (iconv_t)-1;

inline bool isHigh(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
inline bool isLow(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// ---- descriptors, per thread --------------------------------------------------

struct Cd {
  uint32_t codePage = 0;
  iconv_t toWide = kNoCd, fromWide = kNoCd;
  bool triedTo = false, triedFrom = false;
};

class CdCache {
 public:
  ~CdCache() {
    for (Cd& c : slots_) drop(c);
  }
  iconv_t get(const Page& page, bool toWide) {
    Cd* c = nullptr;
    for (Cd& s : slots_)
      if (s.codePage == page.codePage) c = &s;
    if (!c) {
      c = &slots_[next_++ % kSlots];
      drop(*c);
      c->codePage = page.codePage;
    }
    if (toWide) {
      if (!c->triedTo) c->toWide = iconv_open("UTF-16LE", page.iconvName), c->triedTo = true;
      return c->toWide;
    }
    if (!c->triedFrom) c->fromWide = iconv_open(page.iconvName, "UTF-16LE"), c->triedFrom = true;
    return c->fromWide;
  }

 private:
  static constexpr unsigned kSlots = 4;
  static void drop(Cd& c) {
    if (c.toWide != kNoCd) iconv_close(c.toWide);
    if (c.fromWide != kNoCd) iconv_close(c.fromWide);
    c = Cd();
  }
  Cd slots_[kSlots];
  unsigned next_ = 0;
};

thread_local CdCache t_cds;

// ---- single-byte tables, built once per process ---------------------------------

struct SbTable {
  char16_t toWide[256];
  bool hole[256];  // no character: read as U+FFFD
  bool anyHole;
  uint16_t fromWide[65536];  // the byte, or kUnmapped
};
constexpr uint16_t kUnmapped = 0xFFFF;

enum : uint8_t { kUnknown, kTable, kByStream, kUnavailable };
constexpr size_t kMaxPages = 160;
std::atomic<SbTable*> g_tables[kMaxPages];
std::atomic<uint8_t> g_state[kMaxPages];
std::mutex g_build;

uint8_t buildTable(const Page& page, size_t index) {
  iconv_t cd = iconv_open("UTF-16LE", page.iconvName);
  if (cd == kNoCd) return kUnavailable;
  SbTable* t = static_cast<SbTable*>(std::malloc(sizeof(SbTable)));
  if (!t) {
    iconv_close(cd);
    return kUnknown;  // try again on a later call
  }
  uint8_t state = kTable;
  t->anyHole = false;
  for (int b = 0; b < 256 && state == kTable; ++b) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char in = (char)b;
    char16_t out[4];
    char* ip = &in;
    char* op = reinterpret_cast<char*>(out);
    size_t inLeft = 1, outLeft = sizeof out;
    size_t r = iconv(cd, &ip, &inLeft, &op, &outLeft);
    if (r == (size_t)-1) {
      if (errno != EILSEQ) state = kByStream;  // a lead or shift byte: not single-byte
      t->toWide[b] = 0xFFFD;
      t->hole[b] = true;
      continue;
    }
    iconv(cd, nullptr, nullptr, &op, &outLeft);
    size_t units = (sizeof out - outLeft) / 2;
    if (units != 1) {
      state = kByStream;
      break;
    }
    t->toWide[b] = out[0];
    t->hole[b] = false;
  }
  iconv_close(cd);
  if (state != kTable) {
    std::free(t);
    return state;
  }
  bool c1Holes = page.codePage >= 1250 && page.codePage <= 1258;
  for (int b = 0; b < 256; ++b) {
    if (!t->hole[b]) continue;
    if (c1Holes && b >= 0x80 && b <= 0x9F) {
      t->toWide[b] = (char16_t)b;
      t->hole[b] = false;
    } else {
      t->anyHole = true;
    }
  }
  for (size_t u = 0; u < 65536; ++u) t->fromWide[u] = kUnmapped;
  for (int b = 255; b >= 0; --b)  // the lowest byte wins where two bytes share a character
    if (!t->hole[b]) t->fromWide[t->toWide[b]] = (uint16_t)b;
  g_tables[index].store(t, std::memory_order_release);
  return kTable;
}

// The table of a single-byte page, or null with `state` telling why not.
const SbTable* table(const Page& page, uint8_t* state) {
  size_t count;
  size_t index = (size_t)(&page - pages(&count));
  if (index >= kMaxPages) {
    *state = kByStream;
    return nullptr;
  }
  uint8_t s = g_state[index].load(std::memory_order_acquire);
  if (s == kUnknown) {
    std::lock_guard<std::mutex> lock(g_build);
    s = g_state[index].load(std::memory_order_acquire);
    if (s == kUnknown) {
      s = buildTable(page, index);
      g_state[index].store(s, std::memory_order_release);
    }
  }
  *state = s;
  return s == kTable ? g_tables[index].load(std::memory_order_acquire) : nullptr;
}

// ---- conversions ----------------------------------------------------------------

int64_t sbToWide(const SbTable& t, const uint8_t* src, size_t n, char16_t* dst, size_t cap,
                 bool* invalid) {
  if (t.anyHole)
    for (size_t i = 0; i < n; ++i)
      if (t.hole[src[i]]) {
        *invalid = true;
        break;
      }
  if (!dst) return (int64_t)n;
  if (n > cap) return -1;
  for (size_t i = 0; i < n; ++i) dst[i] = t.toWide[src[i]];
  return (int64_t)n;
}

int64_t sbFromWide(const SbTable& t, const char16_t* src, size_t n, char* dst, size_t cap,
                   const char* defaultChar, bool* usedDefault) {
  char dflt = defaultChar ? *defaultChar
                          : (t.fromWide[u'?'] != kUnmapped ? (char)t.fromWide[u'?'] : '?');
  size_t o = 0;
  for (size_t i = 0; i < n; ++i) {
    char16_t u = src[i];
    uint16_t b = t.fromWide[u];
    if (b == kUnmapped || isHigh(u) || isLow(u)) {
      // A surrogate pair is one character and gets one default byte.
      if (isHigh(u) && i + 1 < n && isLow(src[i + 1])) ++i;
      *usedDefault = true;
      b = (uint8_t)dflt;
    }
    if (dst) {
      if (o >= cap) return -1;
      dst[o] = (char)b;
    }
    ++o;
  }
  return (int64_t)o;
}

// Where iconv output goes: straight into the caller's buffer when writing, or
// into a scratch area when measuring. The scratch is large because glibc
// converts again from the last step's start each time the output fills. A
// full buffer is not yet a failure: iconv refuses to go on without room even
// where the rest of the input gives no output (shift sequences, characters it
// ignores), so the rest is measured and the write fails only when it needs
// more room, exactly as the measuring pass counts.
struct Output {
  char* dst;
  size_t cap;
  size_t used = 0;
  char scratch[8192];

  Output(char* d, size_t c) : dst(d), cap(c) {}
  bool put(const char* bytes, size_t k) {
    if (dst) {
      if (cap - used < k) return false;
      std::memcpy(dst + used, bytes, k);
    }
    used += k;
    return true;
  }
  void spill() { dst = nullptr; }
  bool fits() const { return used <= cap; }
};

// Runs iconv over the whole input and calls `onBad` at input it cannot take
// (which must step past it and put a replacement), and `atEnd` once all input
// is in, before the shift back to the initial state. False: the output is full.
template <typename Bad, typename End>
bool runIconv(iconv_t cd, const char* src, size_t bytes, Output& out, Bad onBad, End atEnd) {
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char* in = const_cast<char*>(src);
  size_t inLeft = bytes;
  bool flushing = false;
  for (;;) {
    char* o = out.dst ? out.dst + out.used : out.scratch;
    size_t room = out.dst ? out.cap - out.used : sizeof out.scratch;
    size_t left = room;
    size_t r = flushing ? iconv(cd, nullptr, nullptr, &o, &left) : iconv(cd, &in, &inLeft, &o, &left);
    int err = errno;
    out.used += room - left;
    if (r != (size_t)-1) {
      if (flushing) return true;
      if (!atEnd()) return false;
      flushing = true;
      continue;
    }
    if (err == E2BIG) {
      out.spill();
      continue;
    }
    if (flushing) return true;
    if (!onBad(in, inLeft, err)) return false;
  }
}

// Calls `run(text, count)` for each stretch of the n units between NULs and
// puts a zero unit of `zeroSize` bytes for each NUL. Empty stretches are not
// run: some converters write a header at every start (ISO-2022-KR's
// designation), which must not follow the terminator. False: a call failed or
// the output is full.
// The first zero unit at or after `from`, or n. These scans run over every
// text before iconv sees it, so they go a block at a time.
size_t findZero(const uint8_t* src, size_t from, size_t n) {
  const void* z = std::memchr(src + from, 0, n - from);
  return z ? (size_t)(static_cast<const uint8_t*>(z) - src) : n;
}

size_t findZero(const char16_t* src, size_t from, size_t n) {
  size_t i = from;
  const __m128i zero = _mm_setzero_si128();
  for (; n - i >= 8; i += 8) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    unsigned mask = (unsigned)_mm_movemask_epi8(_mm_cmpeq_epi16(v, zero));
    if (mask) return i + (size_t)__builtin_ctz(mask) / 2;
  }
  while (i < n && src[i] != 0) ++i;
  return i;
}

template <typename U, typename Run> bool byStretches(const U* src, size_t n, Output& out, size_t zeroSize, Run run) {
  static const char kZeros[4] = {};
  size_t start = 0;
  for (;;) {
    size_t end = findZero(src, start, n);
    if (end > start && !run(src + start, end - start)) return false;
    if (end == n) return true;
    if (!out.put(kZeros, zeroSize)) return false;
    start = end + 1;
  }
}

int64_t streamToWide(iconv_t cd, const uint8_t* src, size_t n, char16_t* dst, size_t cap, bool* invalid);
int64_t streamFromWide(iconv_t cd, const char16_t* src, size_t n, char* dst, size_t cap, const char* defaultChar,
                       bool* usedDefault);

// How a conversion is keyed besides its page and input: the direction and,
// towards a code page, the default byte (0..255) or the page's own '?'.
constexpr int kFromWideOwnDefault = 256;
constexpr int kToWide = 257;

// Callers nearly always measure a text and then write that same text into a
// buffer of the measured size, and iconv is the cost of both calls. So a
// measuring call converts into a buffer of its own and keeps the result with a
// copy of the input; the thread's next writing call, if it is for the same
// bytes, page and default and has the room, copies the kept result instead of
// converting again. The result depends on nothing else, so the copy is exactly
// what a second conversion would give. Every writing call drops what was kept,
// so nothing stays held past the measure-then-write pair.
class Memo {
 public:
  ~Memo() { drop(); }

  // `conv(dst, cap, flag)` converts the whole input as the plain path would.
  template <typename Out, typename Conv>
  int64_t convert(const Page& page, int how, const void* src, size_t inBytes, Out* dst, size_t cap, bool* flag,
                  Conv conv) {
    if (dst) {
      bool hit = in_ && page_ == &page && how_ == how && inBytes_ == inBytes && (size_t)count_ <= cap &&
                 std::memcmp(in_, src, inBytes) == 0;
      int64_t count = count_;
      if (hit) {
        std::memcpy(dst, out_, (size_t)count * sizeof(Out));
        if (flag_) *flag = true;
      }
      drop();
      return hit ? count : conv(dst, cap, flag);
    }
    drop();
    // Room for one output unit per input byte and a little more covers every
    // page we convert but the stateful ones at their worst, which measure the
    // plain way after all.
    size_t room = inBytes + 8;
    if (inBytes > kMaxKept) return conv(static_cast<Out*>(nullptr), 0, flag);
    in_ = static_cast<char*>(std::malloc(inBytes ? inBytes : 1));
    out_ = std::malloc(room * sizeof(Out));
    bool f = false;
    int64_t count = in_ && out_ ? conv(static_cast<Out*>(out_), room, &f) : -1;
    if (count < 0) {
      drop();
      return conv(static_cast<Out*>(nullptr), 0, flag);
    }
    std::memcpy(in_, src, inBytes);
    page_ = &page;
    how_ = how;
    inBytes_ = inBytes;
    count_ = count;
    flag_ = f;
    if (f) *flag = true;
    return count;
  }

 private:
  static constexpr size_t kMaxKept = 256 * 1024;
  void drop() {
    std::free(in_);
    std::free(out_);
    in_ = nullptr;
    out_ = nullptr;
    page_ = nullptr;
  }
  const Page* page_ = nullptr;
  int how_ = 0;
  size_t inBytes_ = 0;
  char* in_ = nullptr;
  void* out_ = nullptr;
  int64_t count_ = 0;
  bool flag_ = false;
};

thread_local Memo t_memo;

}  // namespace

int64_t mbToUtf16(const Page& page, const uint8_t* src, size_t n, char16_t* dst, size_t cap,
                  bool* invalid, bool* ok) {
  *ok = true;
  if (page.kind == Kind::kSingleByte) {
    uint8_t state;
    if (const SbTable* t = table(page, &state)) return sbToWide(*t, src, n, dst, cap, invalid);
    if (state == kUnavailable) {
      *ok = false;
      return 0;
    }
  }
  iconv_t cd = t_cds.get(page, true);
  if (cd == kNoCd) {
    *ok = false;
    return 0;
  }
  return t_memo.convert(page, kToWide, src, n, dst, cap, invalid,
                        [&](char16_t* d, size_t c, bool* bad) { return streamToWide(cd, src, n, d, c, bad); });
}

int64_t utf16ToMb(const Page& page, const char16_t* src, size_t n, char* dst, size_t cap,
                  const char* defaultChar, bool* usedDefault, bool* ok) {
  *ok = true;
  if (page.kind == Kind::kSingleByte) {
    uint8_t state;
    if (const SbTable* t = table(page, &state))
      return sbFromWide(*t, src, n, dst, cap, defaultChar, usedDefault);
    if (state == kUnavailable) {
      *ok = false;
      return 0;
    }
  }
  iconv_t cd = t_cds.get(page, false);
  if (cd == kNoCd) {
    *ok = false;
    return 0;
  }
  int how = defaultChar ? (uint8_t)*defaultChar : kFromWideOwnDefault;
  return t_memo.convert(page, how, src, n * sizeof(char16_t), dst, cap, usedDefault,
                        [&](char* d, size_t c, bool* used) {
                          return streamFromWide(cd, src, n, d, c, defaultChar, used);
                        });
}

namespace {

int64_t streamToWide(iconv_t cd, const uint8_t* src, size_t n, char16_t* dst, size_t cap, bool* invalid) {
  Output out(reinterpret_cast<char*>(dst), cap * sizeof(char16_t));
  auto onBad = [&](char*& in, size_t& inLeft, int err) {
    *invalid = true;
    // An undecodable byte is skipped alone; a sequence cut off at the end of
    // the input is one bad character.
    if (err == EILSEQ && inLeft > 0) {
      ++in;
      --inLeft;
    } else {
      // Cut off at the end. Some converters have already taken the bytes into
      // their state (glibc's CP949 then reports EILSEQ with nothing left) and
      // would report them again; UTF-16 output has no state worth keeping.
      in += inLeft;
      inLeft = 0;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    const char16_t fffd = 0xFFFD;
    return out.put(reinterpret_cast<const char*>(&fffd), sizeof fffd);
  };
  // The byte 0 is never part of a longer character in any code page we convert.
  bool done = byStretches(src, n, out, sizeof(char16_t), [&](const uint8_t* s, size_t k) {
    return runIconv(cd, reinterpret_cast<const char*>(s), k, out, onBad, [] { return true; });
  });
  return done && (!dst || out.fits()) ? (int64_t)(out.used / sizeof(char16_t)) : -1;
}

int64_t streamFromWide(iconv_t cd, const char16_t* src, size_t n, char* dst, size_t cap, const char* defaultChar,
                       bool* usedDefault) {
  Output out(dst, cap);
  auto putDefault = [&] {
    *usedDefault = true;
    if (defaultChar) return out.put(defaultChar, 1);
    // The code page's own '?', converted through the same descriptor so that
    // a stateful encoding shifts back first.
    char16_t q = u'?';
    char* qin = reinterpret_cast<char*>(&q);
    size_t qLeft = sizeof q;
    char buf[16];
    char* o = buf;
    size_t oLeft = sizeof buf;
    if (iconv(cd, &qin, &qLeft, &o, &oLeft) == (size_t)-1 || o == buf) return out.put("?", 1);
    return out.put(buf, (size_t)(o - buf));
  };
  auto onBad = [&](char*& in, size_t& inLeft, int err) {
    const char16_t* u = reinterpret_cast<const char16_t*>(in);
    size_t left = inLeft / 2;
    size_t step = (left >= 2 && isHigh(u[0]) && isLow(u[1])) ? 4 : 2;
    // Input cut off at the end (or taken into iconv's state already):
    // drop it from the state, which would report it again.
    bool cut = err != EILSEQ || inLeft == 0;
    if (cut || step > inLeft) step = inLeft;
    in += step;
    inLeft -= step;
    if (cut) iconv(cd, nullptr, nullptr, nullptr, nullptr);
    return putDefault();
  };
  bool done = byStretches(src, n, out, 1, [&](const char16_t* s, size_t k) {
    // A high surrogate at the very end would wait in iconv's state for its
    // other half: it is left out and replaced once the rest is in.
    bool cutPair = k > 0 && isHigh(s[k - 1]);
    return runIconv(cd, reinterpret_cast<const char*>(s), (k - cutPair) * sizeof(char16_t), out, onBad,
                    [&] { return !cutPair || putDefault(); });
  });
  return done && (!dst || out.fits()) ? (int64_t)out.used : -1;
}

}  // namespace

}  // namespace platform::cp
