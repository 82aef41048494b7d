// The record machinery behind the three text handles, written once over the
// kind: UTF-16 (UniKind), UTF-8 (Utf8Kind) and 8-bit code-page text (AnsiKind).
// The kinds differ only in the unit, the code page a new record gets and which
// byte-order mark their text creators drop.
//
// Rules every operation here keeps:
// - a record another handle also holds is never changed: it is copied first;
// - growth is exact (new length + 1), never doubled;
// - an allocation that fails leaves the handle null and records nothing
//   (the exported set length and set capacity record "Not enough memory.");
// - sums of indexes, counts and lengths are formed in 64 bits, and a result
//   that cannot be a 32-bit capacity counts as an allocation failure.
#pragma once
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "vessa/core/array.h"
#include "vessa/core/error_internal.h"
#include "vessa/core/mem.h"
#include "vessa/core/mem_internal.h"
#include "vessa/core/number_ops_internal.h"
#include "vessa/core/prim_internal.h"
#include "vessa/core/strrec.h"
#include "vessa/core/text_ops_internal.h"

namespace vessa::str {

using Rec = StrHeader;

extern uint32_t g_empty8;
extern uint32_t g_empty16;

// The static empty texts (the 8-bit one also serves the byte buffer). A caller
// may have written through an earlier pointer, so the word is zeroed each time.
inline char* emptyText8() {
  __atomic_store_n(&g_empty8, 0u, __ATOMIC_RELAXED);
  return reinterpret_cast<char*>(&g_empty8);
}
inline char16_t* emptyText16() {
  __atomic_store_n(&g_empty16, 0u, __ATOMIC_RELAXED);
  return reinterpret_cast<char16_t*>(&g_empty16);
}
template <typename T> inline T* emptyText() {
  if constexpr (sizeof(T) == 1) return emptyText8();
  else return emptyText16();
}

struct UniKind {
  using Unit = char16_t;
  static constexpr uint16_t kCodePage = 1200;
};
struct Utf8Kind {
  using Unit = char;
  static constexpr uint16_t kCodePage = 65001;
};
struct AnsiKind {
  using Unit = char;
  static constexpr uint16_t kCodePage = 0;
};

// Code page of a record that replaces `old` (null when there was none): the
// 8-bit kind carries its page over, the Unicode kinds have a fixed one.
template <class K> inline uint16_t codePageFor(const Rec* old) {
  if constexpr (K::kCodePage == 0) return old ? old->codePage : 0;
  else return K::kCodePage;
}

template <class H> inline Rec** rec(H** h) { return reinterpret_cast<Rec**>(h); }
template <class H> inline Rec* const* rec(H* const* h) { return reinterpret_cast<Rec* const*>(h); }

template <typename T> inline T* text(Rec* r) { return reinterpret_cast<T*>(r + 1); }
template <typename T> inline const T* text(const Rec* r) { return reinterpret_cast<const T*>(r + 1); }

// The record's text, or the kind's empty text for a null handle.
template <typename T> inline const T* textOrEmpty(const Rec* r) { return r ? text<T>(r) : emptyText<T>(); }
inline int32_t lengthOf(const Rec* r) { return r ? r->length : 0; }

inline void release(Rec* r) {
  if (r && --r->refCount == 0) vessa::mem::release(r);
}
inline void replace(Rec** h, Rec* n) {
  Rec* old = *h;
  *h = n;
  release(old);
}

template <typename T> inline void copyUnits(T* dst, const T* src, int64_t n) {
  if (n > 0) Prim_MemCopy(dst, src, (uint32_t)(n * (int64_t)sizeof(T)));
}
template <typename T> inline void moveUnits(T* dst, const T* src, int64_t n) {
  if (n > 0) std::memmove(dst, src, (size_t)n * sizeof(T));
}
template <typename T> inline void fillSpaces(T* dst, int64_t n) {
  if (n <= 0) return;
  if constexpr (sizeof(T) == 1) {
    Prim_MemSet(dst, ' ', (uint32_t)n);
  } else {
    for (int64_t i = 0; i < n; ++i) dst[i] = u' ';
  }
}

// A new record: count 1, length 0, terminator; null when the capacity is not a
// positive 32-bit number, the block size does not fit the allocator's 32 bits,
// or the allocator has nothing.
template <typename T> Rec* allocRec(int64_t capacity, uint16_t codePage) {
  if (capacity < 1 || capacity > INT32_MAX) return nullptr;
  uint64_t bytes = sizeof(Rec) + (uint64_t)capacity * sizeof(T);
  if (bytes > UINT32_MAX) return nullptr;
  Rec* r = static_cast<Rec*>(Mem_Alloc((uint32_t)bytes));
  if (!r) return nullptr;
  r->refCount = 1;
  r->codePage = codePage;
  r->charSize = sizeof(T);
  r->capacity = (int32_t)capacity;
  r->length = 0;
  text<T>(r)[0] = 0;
  return r;
}

// A new record of `capacity` holding the first units of `src` that fit.
template <typename T> Rec* copyRec(const Rec* src, int64_t capacity, uint16_t codePage) {
  Rec* r = allocRec<T>(capacity, codePage);
  if (!r || !src) return r;
  int64_t n = src->length < capacity - 1 ? src->length : capacity - 1;
  copyUnits(text<T>(r), text<T>(src), n);
  text<T>(r)[n] = 0;
  r->length = (int32_t)n;
  return r;
}

// A new record holding n units (capacity n + 1).
template <typename T> Rec* newText(const T* t, int64_t n, uint16_t codePage) {
  Rec* r = allocRec<T>(n + 1, codePage);
  if (!r) return nullptr;
  copyUnits(text<T>(r), t, n);
  text<T>(r)[n] = 0;
  r->length = (int32_t)n;
  return r;
}

// Steps over the byte-order mark that the kind's own text creator drops.
template <class K> inline void dropMark(const typename K::Unit*& t, int64_t& n) {
  if constexpr (K::kCodePage == 1200) {
    if (n != 0 && t[0] == 0xFEFF) {
      ++t;
      if (n > 0) --n;
    }
  } else if constexpr (K::kCodePage == 65001) {
    if ((n < 0 || n >= 3) && (uint8_t)t[0] == 0xEF && (uint8_t)t[1] == 0xBB && (uint8_t)t[2] == 0xBF) {
      t += 3;
      if (n > 0) n -= 3;
    }
  }
}

// The kind's text creator: null for a null text, else a copy (capacity n + 1)
// of the text after its mark. A negative length measures up to the NUL.
template <class K> Rec* makeText(const typename K::Unit* t, int64_t n, uint16_t codePage) {
  if (!t) return nullptr;
  dropMark<K>(t, n);
  if (n < 0) n = Prim_Len(t);
  return newText(t, n, codePage);
}

// Copy-on-write: the handle ends up holding a record of its own (same code
// page, capacity length + 1 when it had to be copied), or null.
template <typename T> Rec* makeUnique(Rec** h) {
  Rec* r = *h;
  if (!r || r->refCount == 1) return r;
  Rec* n = copyRec<T>(r, (int64_t)r->length + 1, r->codePage);
  --r->refCount;  // the other holders keep it
  *h = n;
  return n;
}

template <class K> void setCapacity(Rec** h, int64_t c) {
  using T = typename K::Unit;
  Rec* r = *h;
  if (c <= 0) {
    release(r);
    *h = nullptr;
    return;
  }
  if (r && r->refCount == 1) {
    if (c == r->capacity) return;
    uint64_t bytes = sizeof(Rec) + (uint64_t)c * sizeof(T);
    Rec* n = c <= INT32_MAX && bytes <= UINT32_MAX ? static_cast<Rec*>(Mem_Realloc(r, (uint32_t)bytes)) : nullptr;
    if (!n) {
      // The reallocation keeps the old block on failure; it is this handle's
      // alone, so it goes with the text.
      vessa::mem::release(r);
      *h = nullptr;
      return;
    }
    n->capacity = (int32_t)c;
    if (c - 1 < n->length) {
      n->length = (int32_t)(c - 1);
      text<T>(n)[c - 1] = 0;
    }
    *h = n;
    return;
  }
  Rec* n = copyRec<T>(r, c, codePageFor<K>(r));
  replace(h, n);
}

template <class K> void setLength(Rec** h, int64_t n) {
  using T = typename K::Unit;
  if (n < 0) n = 0;
  Rec* r = *h;
  if (r && r->refCount == 1) {
    if (n + 1 > r->capacity) {
      setCapacity<K>(h, n + 1);
      r = *h;
      if (!r) return;
    }
  } else {
    Rec* nr = copyRec<T>(r, n + 1, codePageFor<K>(r));
    replace(h, nr);
    r = nr;
    if (!r) return;
  }
  T* t = text<T>(r);
  if (n > r->length) fillSpaces(t + r->length, n - r->length);
  r->length = (int32_t)n;
  t[n] = 0;
}

// The exported set capacity and set length: a caller that sizes a text itself
// asks for a length it means to fill, so a refused one is recorded (the handle
// is null, as for every failed growth). Success leaves the error record alone.
template <class K> void setCapacityRecorded(Rec** h, int64_t c) {
  setCapacity<K>(h, c);
  if (c > 0 && !*h) vessa::err::lib(vessa::kMsgNoMemory);
}
template <class K> void setLengthRecorded(Rec** h, int64_t n) {
  setLength<K>(h, n);
  if (!*h) vessa::err::lib(vessa::kMsgNoMemory);
}

// Makes the handle's record its own with room for `need` units (new length +
// 1), growing exactly; a null handle receives a new record of the kind.
template <class K> Rec* reserve(Rec** h, int64_t need) {
  using T = typename K::Unit;
  Rec* r = *h;
  if (r && r->refCount == 1) {
    if (r->capacity < need) setCapacity<K>(h, need);
    return *h;
  }
  if (need > INT32_MAX) {
    release(r);
    *h = nullptr;
    return nullptr;
  }
  int64_t have = r ? (int64_t)r->length + 1 : 1;
  Rec* n = copyRec<T>(r, need > have ? need : have, r ? r->codePage : codePageFor<K>(nullptr));
  replace(h, n);
  return n;
}

// Scratch units: on the stack when small, else from the library heap.
template <typename T> class Scratch {
 public:
  explicit Scratch(int64_t n) {
    if (n <= (int64_t)(sizeof(local_) / sizeof(T))) {
      data_ = local_;
    } else if (n <= INT32_MAX && (uint64_t)n * sizeof(T) <= UINT32_MAX) {
      data_ = static_cast<T*>(Mem_Alloc((uint32_t)(n * (int64_t)sizeof(T))));
    }
  }
  ~Scratch() {
    if (data_ && data_ != local_) Mem_Free(data_);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  T* get() const { return data_; }

 private:
  T* data_ = nullptr;
  T local_[256 / sizeof(T)];
};

inline bool insideRecord(const Rec* r, const void* p) {
  if (!r) return false;
  uintptr_t lo = (uintptr_t)r, hi = lo + sizeof(Rec) + (uintptr_t)r->capacity * r->charSize;
  return (uintptr_t)p >= lo && (uintptr_t)p < hi;
}

// Inserts n units (negative: up to the NUL) at index i. A negative index drops
// the first -i units of the text; an index past the end leaves a gap of spaces.
// A text lying inside the handle's own record is copied first, since growth
// may move or free the block it points into.
template <class K> void insertText(Rec** h, int64_t i, const typename K::Unit* src, int64_t n) {
  using T = typename K::Unit;
  if (!src) return;
  if (n < 0) n = Prim_Len(src);
  if (i < 0) {
    n += i;
    if (n < 1) return;
    src -= i;
    i = 0;
  }
  Rec* r = *h;
  int64_t L = lengthOf(r);
  int64_t N = (i > L ? i : L) + n;
  if (N + 1 > INT32_MAX) {  // cannot be held: as an allocation failure
    release(r);
    *h = nullptr;
    return;
  }
  Scratch<T> own(insideRecord(r, src) ? n : 0);
  if (insideRecord(r, src)) {
    if (!own.get()) return;
    copyUnits(own.get(), src, n);
    src = own.get();
  }
  r = reserve<K>(h, N + 1);
  if (!r) return;
  T* t = text<T>(r);
  if (i < L) moveUnits(t + i + n, t + i, L - i);
  else fillSpaces(t + L, i - L);
  copyUnits(t + i, src, n);
  t[N] = 0;
  r->length = (int32_t)N;
}

template <class K> inline void appendText(Rec** h, const typename K::Unit* src, int64_t n) {
  using T = typename K::Unit;
  Rec* r = *h;
  if (src && n < 0) n = Prim_Len(src);
  // The common case: an unshared record with room. Nothing is reallocated, so
  // a source inside the record stays valid (memmove for the overlap).
  if (r && src && n >= 0 && r->refCount == 1 && r->length + n < r->capacity) {
    T* end = text<T>(r) + r->length;
    std::memmove(end, src, (size_t)n * sizeof(T));
    end[n] = 0;
    r->length += (int32_t)n;
    return;
  }
  insertText<K>(h, lengthOf(r), src, n);
}

template <class K> void deleteRange(Rec** h, int64_t i, int64_t count) {
  using T = typename K::Unit;
  Rec* r = makeUnique<T>(h);
  if (!r) return;
  if (i < 0) {
    count += i;
    if (count < 1) return;
    i = 0;
  }
  int64_t L = r->length;
  if (count < 1 || i >= L) return;
  T* t = text<T>(r);
  if (i + count < L) {
    moveUnits(t + i, t + i + count, L - i - count);
    r->length = (int32_t)(L - count);
  } else {
    r->length = (int32_t)i;
  }
  t[r->length] = 0;
}

// Searches. -1 for a null handle or needle; the rules are the raw text ones.
template <bool NoCase, bool Reverse, typename T> int32_t findChar(const Rec* r, T c) {
  if (!r) return -1;
  const T* t = text<T>(r);
  const T* p = Reverse ? vessa::text::findCharReverse<NoCase>(t, r->length, c)
                       : vessa::text::findChar<NoCase>(t, r->length, c);
  return p ? (int32_t)(p - t) : -1;
}
template <bool NoCase, bool Reverse, typename T> int32_t find(const Rec* r, const T* needle, int32_t nlen) {
  if (!r || !needle) return -1;
  const T* t = text<T>(r);
  const T* p = Reverse ? vessa::text::findReverse<NoCase>(t, r->length, needle, nlen)
                       : vessa::text::find<NoCase>(t, r->length, needle, nlen);
  return p ? (int32_t)(p - t) : -1;
}
template <bool NoCase, bool Reverse, typename T> int32_t findRec(const Rec* r, const Rec* needle) {
  if (!needle) return -1;
  return find<NoCase, Reverse, T>(r, text<T>(needle), needle->length);
}

template <bool NoCase, typename T> int32_t compare(const Rec* a, const T* b, int32_t lb) {
  if (!b) lb = 0;
  return vessa::text::compare<NoCase>(textOrEmpty<T>(a), lengthOf(a), b ? b : emptyText<T>(), lb);
}
template <bool NoCase, typename T> int32_t equals(const Rec* a, const T* b, int32_t lb) {
  if (!b) lb = 0;
  return vessa::text::equals<NoCase>(textOrEmpty<T>(a), lengthOf(a), b ? b : emptyText<T>(), lb);
}

template <bool Upper, typename T> void changeCase(Rec** h) {
  Rec* r = makeUnique<T>(h);
  if (r) vessa::text::changeCase<Upper>(text<T>(r), r->length);
}

template <typename T> inline const T* defaultTrimSet() {
  if constexpr (sizeof(T) == 1) return " \t\r\n";
  else return u" \t\r\n";
}

enum class Side { Both, Left, Right };
template <Side S, typename T> void trim(Rec** h, const T* set) {
  if (!*h) return;
  if (!set) set = defaultTrimSet<T>();
  Rec* r = makeUnique<T>(h);
  if (!r) return;
  T* t = text<T>(r);
  int32_t n = S == Side::Both ? vessa::text::trim(t, r->length, set)
              : S == Side::Left ? vessa::text::trimLeft(t, r->length, set)
                                : vessa::text::trimRight(t, r->length, set);
  if (n >= 0) r->length = n;
}

// Numbers, in the exact capacities of their records.
template <class K, typename V> Rec* makeNumber(V value) {
  using T = typename K::Unit;
  T digits[vessa::num::kInt64TextMax];
  uint32_t n;
  int64_t capacity;
  if constexpr (sizeof(V) == 4) {
    capacity = 12;
    if constexpr (std::is_signed_v<V>) n = vessa::num::writeInt32<T>(digits, value, 0);
    else n = vessa::num::writeUInt32<T>(digits, value, 0);
  } else {
    capacity = 22;
    if constexpr (std::is_signed_v<V>) n = vessa::num::writeInt64<T>(digits, value, 0);
    else n = vessa::num::writeUInt64<T>(digits, value, 0);
  }
  Rec* r = allocRec<T>(capacity, codePageFor<K>(nullptr));
  if (!r) return nullptr;
  copyUnits(text<T>(r), digits, n);
  text<T>(r)[n] = 0;
  r->length = (int32_t)n;
  return r;
}
template <class K> Rec* makeDouble(double value) {
  using T = typename K::Unit;
  Rec* r = allocRec<T>(128, codePageFor<K>(nullptr));
  if (r) r->length = (int32_t)vessa::num::formatDoubleShort<T>(text<T>(r), 128, 0, value);
  return r;
}

template <typename V, typename T> V toNumber(const Rec* r, V (*parse)(const T*, int32_t, int32_t*),
                                             const char16_t* failure) {
  int32_t used = 0;
  V v = r ? parse(text<T>(r), r->length, &used) : V(0);
  if (used >= 1) vessa::err::clear();
  else vessa::err::lib(failure);
  return v;
}

// Unit access with the only error reporting of the record operations.
template <typename T> T getChar(const Rec* r, int32_t index) {
  if (r && index >= 0 && index < r->length) {
    vessa::err::clear();
    return text<T>(r)[index];
  }
  vessa::err::lib(vessa::kMsgIndexOutOfRange);
  return 0;
}
template <typename T> void setChar(Rec** h, int32_t index, T c) {
  Rec* r = *h;
  if (!r || index < 0 || index >= r->length) {
    vessa::err::lib(vessa::kMsgIndexOutOfRange);
    return;
  }
  r = makeUnique<T>(h);
  if (r) text<T>(r)[index] = c;
  vessa::err::clear();
}

template <typename T> T* getBuffer(Rec** h) {
  Rec* r = makeUnique<T>(h);
  return r ? text<T>(r) : emptyText<T>();
}

// Formatted output: measure, then format into a new record of exactly that
// size, which replaces the old one only afterwards (the arguments may point
// into the old text).
int32_t vprintfUnits(char* buffer, int32_t capacity, const char* format, va_list args);
int32_t vprintfUnits(char16_t* buffer, int32_t capacity, const char16_t* format, va_list args);
int32_t vscanfUnits(const char* text, int32_t length, const char* format, va_list args);
int32_t vscanfUnits(const char16_t* text, int32_t length, const char16_t* format, va_list args);

template <class K> void format(Rec** h, const typename K::Unit* fmt, va_list args) {
  using T = typename K::Unit;
  va_list measure;
  va_copy(measure, args);
  int64_t n = vprintfUnits((T*)nullptr, 0, fmt, measure);
  va_end(measure);
  Rec* r = allocRec<T>(n + 1, codePageFor<K>(*h));
  if (r) {
    va_list write;
    va_copy(write, args);
    vprintfUnits(text<T>(r), (int32_t)(n + 1), fmt, write);
    va_end(write);
    r->length = (int32_t)n;
    text<T>(r)[n] = 0;
  }
  replace(h, r);
}

template <typename T> int32_t scan(const Rec* r, const T* fmt, va_list args) {
  if (!r) return 0;
  va_list copy;
  va_copy(copy, args);
  int32_t n = vscanfUnits(text<T>(r), r->length, fmt, copy);
  va_end(copy);
  return n;
}

// Replaces the first or every occurrence of a pattern; the result replaces the
// handle's contents even when nothing matched.
template <class K> int32_t replaceAll(Rec** h, const typename K::Unit* pat, int32_t plen,
                                      const typename K::Unit* rep, int32_t rlen, uint32_t flags);

// Splits text at every whole separator into new elements of a string array.
// The search covers the whole length (a NUL inside does not end it); the trim
// set follows the raw trim rules, where a NUL inside the text is a member.
template <class K> int32_t split(const typename K::Unit* t, int32_t len, const typename K::Unit* sep,
                                 const typename K::Unit* trimSet, ARRAY_* array, uint32_t flags);

// Substring of the 16-bit and 8-bit kinds (the UTF-8 kind cuts at characters).
template <class K> void substring(Rec* const* src, Rec** dst, int64_t start, int64_t count) {
  using T = typename K::Unit;
  Rec* s = *src;
  if (s && start < 0) {
    count += start;
    start = count < 1 ? INT64_MAX : 0;
  }
  if (!s || start >= s->length) {
    setLength<K>(dst, 0);
    return;
  }
  int64_t L = s->length;
  int64_t n = count < 0 || start + count > L ? L - start : count;
  const T* t = text<T>(s) + start;
  dropMark<K>(t, n);
  replace(dst, newText(t, n, codePageFor<K>(s)));
}

// Conversions between encodings, measured first and converted second.
enum class Conv : uint8_t { MbToWide, Utf8ToWide, WideToMb, WideToUtf8, Utf8ToMb, MbToUtf8 };

// Units the text needs in the target encoding, without its NUL; steps over the
// byte-order mark that this conversion drops before measuring. -1 when the text
// cannot be converted at all (an unknown code page with a length of -1).
int32_t convMeasure(Conv c, const void*& text, int32_t& length, uint16_t codePage);
// Converts into buffer (capacity units, NUL included); the units written, 0 on failure.
int32_t convWrite(Conv c, const void* text, int32_t length, uint16_t codePage, void* buffer, int32_t capacity);

template <typename D> Rec* makeConverted(Conv c, const void* t, int32_t len, uint16_t srcCp, uint16_t recCp) {
  if (!t) return nullptr;
  int64_t n = convMeasure(c, t, len, srcCp);
  if (n < 0) return nullptr;
  Rec* r = allocRec<D>(n + 2, recCp);
  if (!r) return nullptr;
  int32_t w = convWrite(c, t, len, srcCp, text<D>(r), (int32_t)(n + 2));
  r->length = w;
  text<D>(r)[w] = 0;
  return r;
}

template <class K> void insertConverted(Rec** h, int64_t i, Conv c, const void* t, int32_t len, uint16_t srcCp) {
  using T = typename K::Unit;
  if (!t || len == 0) return;
  int64_t n = convMeasure(c, t, len, srcCp);
  if (n <= 0) return;
  Scratch<T> buf(n + 2);
  if (!buf.get()) return;
  int32_t w = convWrite(c, t, len, srcCp, buf.get(), (int32_t)(n + 2));
  if (w > 0) insertText<K>(h, i, buf.get(), w);
}

}  // namespace vessa::str
