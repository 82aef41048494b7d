// The longer text algorithms shared by the three handle kinds: replacement and
// splitting, instantiated once per kind.
#include "vessa/core/str_ops_internal.h"

#include "vessa/core/format.h"
#include "vessa/core/scan.h"

namespace vessa::str {

int32_t vprintfUnits(char* buffer, int32_t capacity, const char* format, va_list args) {
  return CText_VPrintf(buffer, capacity, format, args);
}
int32_t vprintfUnits(char16_t* buffer, int32_t capacity, const char16_t* format, va_list args) {
  return WText_VPrintf(buffer, capacity, format, args);
}
int32_t vscanfUnits(const char* text, int32_t length, const char* format, va_list args) {
  return CText_VScanf(text, length, format, args);
}
int32_t vscanfUnits(const char16_t* text, int32_t length, const char16_t* format, va_list args) {
  return WText_VScanf(text, length, format, args);
}

namespace {

// The result of a replacement under construction. It grows by doubling while
// it is built and ends with the capacity that exact growth from the target's
// capacity would have given, so callers see no difference.
template <typename T> class Builder {
 public:
  Builder(int64_t capacity, uint16_t codePage) : rec_(allocRec<T>(capacity, codePage)) {}
  ~Builder() { release(rec_); }
  bool ok() const { return rec_ != nullptr; }

  void put(const T* p, int64_t n) {
    if (!rec_ || n <= 0) return;
    int64_t need = (int64_t)rec_->length + n + 1;
    if (need > rec_->capacity && !grow(need)) return;
    copyUnits(text<T>(rec_) + rec_->length, p, n);
    rec_->length += (int32_t)n;
  }

  // Hands the record over with its terminator and the capacity max(length + 1, floor).
  Rec* finish(int64_t floor) {
    if (!rec_) return nullptr;
    text<T>(rec_)[rec_->length] = 0;
    int64_t exactCapacity = (int64_t)rec_->length + 1 > floor ? (int64_t)rec_->length + 1 : floor;
    if (exactCapacity != rec_->capacity) {
      if (void* p = Mem_Realloc(rec_, (uint32_t)(sizeof(Rec) + exactCapacity * (int64_t)sizeof(T)))) {
        rec_ = static_cast<Rec*>(p);
        rec_->capacity = (int32_t)exactCapacity;
      }
    }
    Rec* r = rec_;
    rec_ = nullptr;
    return r;
  }

 private:
  bool grow(int64_t need) {
    if (need > INT32_MAX) return fail();
    int64_t c = (int64_t)rec_->capacity * 2;
    if (c < need) c = need;
    if (c > INT32_MAX) c = INT32_MAX;
    uint64_t bytes = sizeof(Rec) + (uint64_t)c * sizeof(T);
    if (bytes > UINT32_MAX) {
      c = need;
      bytes = sizeof(Rec) + (uint64_t)c * sizeof(T);
      if (bytes > UINT32_MAX) return fail();
    }
    void* p = Mem_Realloc(rec_, (uint32_t)bytes);
    if (!p) return fail();
    rec_ = static_cast<Rec*>(p);
    rec_->capacity = (int32_t)c;
    return true;
  }
  bool fail() {
    vessa::mem::release(rec_);
    rec_ = nullptr;
    return false;
  }

  Rec* rec_;
};

// The first unit c (not NUL) among n units, NULs included. The vector search
// of the raw text functions stops at a NUL; it is started again past each one.
template <typename T> const T* findUnit(const T* p, int64_t n, T c) {
  while (n > 0) {
    uint32_t span = n < (int64_t)UINT32_MAX ? (uint32_t)n : UINT32_MAX;
    if (const T* f = Prim_NChr(p, span, c)) return f;
    uint32_t z = Prim_NLen(p, span);  // the NUL that ended the search, or the span
    p += z + (z < span);
    n -= z + (z < span);
  }
  return nullptr;
}

// The first whole separator among the m units. Unlike the raw text search it
// does not stop at a NUL: a part ends only at a separator or at the end, so a
// text with j separators always gives j + 1 parts, whatever bytes it holds.
template <typename T> const T* findSeparator(const T* q, int64_t m, const T* sep, int32_t k) {
  const T* end = q + m;
  for (const T* p = q; end - p >= k;) {
    p = findUnit(p, end - p, sep[0]);
    if (!p || end - p < k) return nullptr;
    if (k == 1 || std::memcmp(p + 1, sep + 1, (size_t)(k - 1) * sizeof(T)) == 0) return p;
    ++p;
  }
  return nullptr;
}

}  // namespace

template <class K>
int32_t replaceAll(Rec** h, const typename K::Unit* pat, int32_t plen, const typename K::Unit* rep, int32_t rlen,
                   uint32_t flags) {
  using T = typename K::Unit;
  Rec* r = *h;
  if (!r || !pat) return 0;
  if (plen < 0) plen = (int32_t)Prim_Len(pat);
  if (plen == 0) return 0;
  if (!rep) rlen = 0;
  else if (rlen < 0) rlen = (int32_t)Prim_Len(rep);

  // Nothing of the target changes until the result is complete, so the pattern
  // and the replacement may lie in its own text.
  Builder<T> out(r->capacity, codePageFor<K>(r));
  const T* q = text<T>(r);
  int32_t m = r->length;
  int32_t count = 0;
  while (out.ok()) {
    const T* f = (flags & 2) ? vessa::text::find<true>(q, m, pat, plen) : vessa::text::find<false>(q, m, pat, plen);
    if (!f) break;
    out.put(q, f - q);
    out.put(rep, rlen);
    ++count;
    m -= (int32_t)(f - q) + plen;
    q = f + plen;
    if (!(flags & 1)) break;
  }
  if (m > 0) out.put(q, m);
  // Exact growth from the target's capacity would end at the larger of the two.
  Rec* result = out.finish(r->capacity);
  replace(h, result);
  return count;
}

template <class K>
int32_t split(const typename K::Unit* t, int32_t len, const typename K::Unit* sep, const typename K::Unit* trimSet,
              ARRAY_* array, uint32_t flags) {
  using T = typename K::Unit;
  if (!t || !sep || !sep[0] || !array) return 0;
  int64_t m = len < 0 ? (int64_t)Prim_Len(t) : len;
  const int32_t k = (int32_t)Prim_Len(sep);
  const T* q = t;
  int32_t count = 0;
  while (m >= 0) {
    const T* f = findSeparator(q, m, sep, k);
    int64_t partLen = f ? f - q : m;
    Rec* part = makeText<K>(q, partLen, codePageFor<K>(nullptr));
    if (!part) break;
    if (trimSet && trimSet[0]) trim<Side::Both>(&part, trimSet);
    if (flags & 1) trim<Side::Both>(&part, defaultTrimSet<T>());
    if (!part) break;
    if ((flags & 2) && part->length == 0) {
      release(part);
    } else {
      // The array's create callback makes the element holding a null handle;
      // when it cannot, the split ends with what it has added so far.
      int32_t before = array->count;
      if (before == INT32_MAX) {
        release(part);
        break;
      }
      Array_SetCount(array, before + 1);
      if (array->count != before + 1 || !array->items || !array->items[before]) {
        release(part);
        break;
      }
      replace(static_cast<Rec**>(array->items[before]), part);
      ++count;
    }
    q += partLen + k;
    m -= partLen + k;
  }
  return count;
}

#define VESSA_STR_INSTANTIATE(K)                                                                               \
  template int32_t replaceAll<K>(Rec**, const K::Unit*, int32_t, const K::Unit*, int32_t, uint32_t);         \
  template int32_t split<K>(const K::Unit*, int32_t, const K::Unit*, const K::Unit*, ARRAY_*, uint32_t);
VESSA_STR_INSTANTIATE(UniKind)
VESSA_STR_INSTANTIATE(Utf8Kind)
VESSA_STR_INSTANTIATE(AnsiKind)

}  // namespace vessa::str
