// Shared records for the short texts a parse or a decoding meets again and
// again (element and attribute names, map keys, short values): one parse hands
// out one record per distinct text instead of a new record each time. A
// record is copied before anyone changes it, so the sharing is invisible to
// callers. Written once for every reader that interns names.
#pragma once

#include "vessa/core/str_ops_internal.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace vessa::str {

inline uint64_t load64(const char* p) {
  uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}
inline uint32_t load32(const char* p) {
  uint32_t w;
  std::memcpy(&w, p, 4);
  return w;
}

// Whether n bytes match, both sides holding at least n: names are short, and
// a call to memcmp cost more than the comparison itself.
inline bool sameBytes(const char* a, const char* b, int32_t n) {
  if (n > 16) return std::memcmp(a, b, (size_t)n) == 0;
  if (n >= 8) return ((load64(a) ^ load64(b)) | (load64(a + n - 8) ^ load64(b + n - 8))) == 0;
  if (n >= 4) return ((load32(a) ^ load32(b)) | (load32(a + n - 4) ^ load32(b + n - 4))) == 0;
  for (int32_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return false;
  return true;
}

// A new UTF-8 record holding exactly the bytes (null when memory is short).
struct ExactText {
  static Rec* make(const char* p, int32_t n) { return newText<char>(p, n, 65001); }
};

// Texts longer than `Longest` bytes are always made afresh; `Slots` (a power
// of two) records are remembered, the latest of each hash slot. `Make` makes
// a record of the bytes: a reader whose texts are made another way (a
// byte-order mark dropped, say) keeps its own making. A record that does not
// hold the very bytes asked for is never found again, only remade. With a
// `Trial` count, a reader whose texts do not repeat (a map of distinct keys)
// stops looking once misses outnumber that count plus eight per hit: the
// slots would only cost it.
template <int32_t Longest, uint32_t Slots, class Make = ExactText, uint32_t Trial = 0>
class [[gnu::visibility("hidden")]] NameCache {
  static_assert(std::has_single_bit(Slots), "the slot count is a power of two");

 public:
  NameCache() = default;
  NameCache(const NameCache&) = delete;
  NameCache& operator=(const NameCache&) = delete;
  ~NameCache() {
    for (Rec* r : slots_) release(r);
  }

  // A UTF-8 record holding these bytes, with a reference for the caller; null
  // when no memory could be had.
  UTF8STR_* get(const char* p, int32_t n) {
    if (n > Longest || idle_) return fresh(p, n);
    uint64_t h = hashOf(p, n);
    uint32_t i = (uint32_t)(h >> kShift) & (Slots - 1);
    Rec*& slot = slots_[i];
    // The tag (other bits of the hash, never 0) stands beside the slot: a
    // miss is told without reading the record, cold by then in a large input.
    uint32_t tag = (uint32_t)h | 1;
    if (tags_[i] == tag && slot && slot->length == n && sameBytes(text<char>(slot), p, n)) {
      ++slot->refCount;
      ++hits_;
      return reinterpret_cast<UTF8STR_*>(slot);
    }
    return miss(p, n, i, tag);
  }

 private:
  static constexpr int kShift = 64 - std::countr_zero(Slots);

  // A text not found at its slot: made, and put there in place of the last.
  [[gnu::noinline]] UTF8STR_* miss(const char* p, int32_t n, uint32_t i, uint32_t tag) {
    Rec*& slot = slots_[i];
    if (Trial && ++misses_ > Trial + 8 * hits_) idle_ = true;
    Rec* r = Make::make(p, n);
    if (!r) return nullptr;
    replace(&slot, r);
    tags_[i] = tag;
    ++r->refCount;
    return reinterpret_cast<UTF8STR_*>(r);
  }

  static UTF8STR_* fresh(const char* p, int32_t n) { return reinterpret_cast<UTF8STR_*>(Make::make(p, n)); }

  // Eight bytes at a time, the last word overlapping the one before it: names
  // are short, and a byte loop cost as much as the rest of the lookup.
  static uint64_t hashOf(const char* p, int32_t n) {
    uint64_t h = (uint64_t)n * 0x9E3779B97F4A7C15ull;
    if (n >= 8) {
      for (int32_t i = 0; i + 8 < n; i += 8) h = (h ^ load64(p + i)) * 0xFF51AFD7ED558CCDull;
      h = (h ^ load64(p + n - 8)) * 0xFF51AFD7ED558CCDull;
    } else if (n >= 4) {
      h = (h ^ (load32(p) | (uint64_t)load32(p + n - 4) << 32)) * 0xFF51AFD7ED558CCDull;
    } else if (n > 0) {
      uint64_t w = (uint8_t)p[0] | (uint64_t)(uint8_t)p[n / 2] << 8 | (uint64_t)(uint8_t)p[n - 1] << 16;
      h = (h ^ w) * 0xFF51AFD7ED558CCDull;
    }
    return h;
  }

  Rec* slots_[Slots] = {};
  uint32_t tags_[Slots] = {};
  uint32_t hits_ = 0, misses_ = 0;
  bool idle_ = false;
};

}  // namespace vessa::str
