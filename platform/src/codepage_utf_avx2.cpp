// The AVX2 form of the UTF-8 <-> UTF-16 converters, chosen at load when the
// processor has it (see codepage_utf.cpp). Compiled with -mavx2 (see
// platform/CMakeLists.txt); nothing here runs on other processors.
//
// Decoding takes 32 bytes a step and encoding 8 units (16 when all ASCII)
// through the vector unit while the text holds only well-formed one-, two-
// and three-byte characters. At a fault (a four-byte character, a surrogate,
// an ill-formed byte) a block still converts the characters before it and
// the exact scalar steps of codepage_utf_impl.h take the fault. Every load
// and store stays inside the input and the output room, so this form also
// runs under AddressSanitizer.
#include "codepage_internal.h"
#include "codepage_utf_impl.h"

#include <immintrin.h>

namespace platform::cp {
namespace {

using namespace utf;

struct Tables {
  // Shuffle that packs the 16-bit lanes whose mask bit is set to the front.
  alignas(16) uint8_t pack16[256][16];
  uint8_t bits[256];
  // Shuffle that packs four 32-bit lanes, each holding a character's UTF-8
  // bytes from its low byte up, to their 1..3 bytes each. The index holds a
  // bit per lane for "two bytes or more" (low nibble) and "three bytes"
  // (high nibble).
  alignas(16) uint8_t pack8[256][16];
  uint8_t pack8Len[256];
  // Shuffle that packs eight 16-bit lanes, each holding a character's one
  // or two UTF-8 bytes, to those bytes; the mask has a bit per two-byte lane.
  alignas(16) uint8_t pack2[256][16];
};

constexpr Tables makeTables() {
  Tables t{};
  for (unsigned m = 0; m < 256; ++m) {
    unsigned k = 0;
    for (unsigned i = 0; i < 8; ++i) {
      if (m & (1u << i)) {
        t.pack16[m][2 * k] = (uint8_t)(2 * i);
        t.pack16[m][2 * k + 1] = (uint8_t)(2 * i + 1);
        ++k;
      }
    }
    t.bits[m] = (uint8_t)k;
    for (unsigned j = 2 * k; j < 16; ++j) t.pack16[m][j] = 0x80;
    k = 0;
    for (unsigned i = 0; i < 4; ++i) {
      unsigned n = 1 + ((m >> i) & 1) + ((m >> (i + 4)) & 1);
      for (unsigned b = 0; b < n; ++b) t.pack8[m][k++] = (uint8_t)(4 * i + b);
    }
    t.pack8Len[m] = (uint8_t)k;
    for (unsigned j = k; j < 16; ++j) t.pack8[m][j] = 0x80;
    k = 0;
    for (unsigned i = 0; i < 8; ++i) {
      t.pack2[m][k++] = (uint8_t)(2 * i);
      if (m & (1u << i)) t.pack2[m][k++] = (uint8_t)(2 * i + 1);
    }
    for (unsigned j = k; j < 16; ++j) t.pack2[m][j] = 0x80;
  }
  return t;
}

constexpr Tables kTables = makeTables();

inline unsigned mask8(__m128i v) { return (unsigned)_mm_movemask_epi8(v); }
inline __m128i splat8(unsigned char c) { return _mm_set1_epi8((char)c); }

// The 16 bytes of v as 16-bit lanes, each as if it were the last byte of a
// character: its six bits, the byte before's six (a two-byte lead has five,
// and a zero sixth), and the four of a three-byte lead two before; ASCII
// lanes are themselves. prev1 and prev2 are v moved up by one and two bytes.
inline __m256i lastByteValues(__m128i v, __m128i prev1, __m128i prev2) {
  __m256i w = _mm256_cvtepu8_epi16(v);
  __m256i w1 = _mm256_cvtepu8_epi16(prev1);
  __m256i w2 = _mm256_cvtepu8_epi16(prev2);
  const __m256i low6 = _mm256_set1_epi16(0x3F);
  __m256i val = _mm256_or_si256(_mm256_and_si256(w, low6), _mm256_slli_epi16(_mm256_and_si256(w1, low6), 6));
  __m256i w1Cont = _mm256_cmpeq_epi16(_mm256_and_si256(w1, _mm256_set1_epi16(0xC0)), _mm256_set1_epi16(0x80));
  val = _mm256_or_si256(val, _mm256_and_si256(w1Cont, _mm256_slli_epi16(w2, 12)));
  __m256i ascii = _mm256_cmpgt_epi16(_mm256_set1_epi16(0x80), w);
  return _mm256_blendv_epi8(val, w, ascii);
}

// Stores the lanes of val whose bit is set in `ends` (16 bits) at d + o,
// writing up to 16 units there.
inline void packEnds(__m256i val, unsigned ends, char16_t* d, size_t& o) {
  unsigned lo = ends & 0xFF, hi = (ends >> 8) & 0xFF;
  __m128i a = _mm_shuffle_epi8(_mm256_castsi256_si128(val),
                               _mm_load_si128(reinterpret_cast<const __m128i*>(kTables.pack16[lo])));
  __m128i b = _mm_shuffle_epi8(_mm256_extracti128_si256(val, 1),
                               _mm_load_si128(reinterpret_cast<const __m128i*>(kTables.pack16[hi])));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d + o), a);
  o += kTables.bits[lo];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d + o), b);
  o += kTables.bits[hi];
}

// Decodes the 16 bytes at p when they hold only well-formed one-, two- and
// three-byte characters (a character cut by the block's end is left for the
// next step); p is at a character start. Returns false, having done nothing,
// for anything else. Writes up to 16 units at d + o.
template <bool Write>
inline bool decodeBlock(const uint8_t*& p, char16_t* d, size_t& o) {
  __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  unsigned high = mask8(v);
  if (high == 0) {
    if (Write) _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + o), _mm256_cvtepu8_epi16(v));
    o += 16;
    p += 16;
    return true;
  }
  // Signed byte compares: 0x80..0xBF are the lowest values, ASCII the highest.
  unsigned cont = mask8(_mm_cmplt_epi8(v, splat8(0xC0)));
  unsigned lead = high & ~cont;
  unsigned lead3up = mask8(_mm_cmpgt_epi8(v, splat8(0xDF))) & high;
  unsigned lead4up = mask8(_mm_cmpgt_epi8(v, splat8(0xEF))) & high;
  unsigned overlong2 = mask8(_mm_cmpeq_epi8(_mm_and_si128(v, splat8(0xFE)), splat8(0xC0)));
  // E0 needs A0..BF next (else overlong), ED needs 80..9F (else a surrogate).
  unsigned low = mask8(_mm_cmplt_epi8(v, splat8(0xA0)));  // 80..9F
  unsigned e0 = mask8(_mm_cmpeq_epi8(v, splat8(0xE0))) << 1;
  unsigned ed = mask8(_mm_cmpeq_epi8(v, splat8(0xED))) << 1;
  unsigned lead3 = lead3up & ~lead4up;
  // Each byte is a continuation exactly when a lead one before, or a
  // three-byte lead two before, asks for one.
  unsigned expect = ((lead << 1) | (lead3 << 2)) & 0xFFFF;
  if ((cont ^ expect) | lead4up | overlong2 | (e0 & low) | (ed & ~low & cont)) return false;
  unsigned k = (lead & 0x8000) ? 15 : (lead3 & 0x4000) ? 14 : 16;
  // A character ends where the next byte is no continuation.
  unsigned ends = ~(cont >> 1) & ((1u << k) - 1);
  if (Write) packEnds(lastByteValues(v, _mm_slli_si128(v, 1), _mm_slli_si128(v, 2)), ends, d, o);
  else o += (size_t)kTables.bits[ends & 0xFF] + kTables.bits[ends >> 8];
  p += k;
  return true;
}

// The same over the 32 bytes at p; writes up to 32 units at d + o. At a
// fault it returns false with *fault the fault's offset in the block, having
// decoded the characters that end before the last character start below the
// fault (p is left at that start).
template <bool Write>
inline bool decodeBlock32(const uint8_t*& p, char16_t* d, size_t& o, unsigned* fault) {
  __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  uint32_t high = (uint32_t)_mm256_movemask_epi8(v);
  if (high == 0) {
    if (Write) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + o), _mm256_cvtepu8_epi16(_mm256_castsi256_si128(v)));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + o + 16),
                          _mm256_cvtepu8_epi16(_mm256_extracti128_si256(v, 1)));
    }
    o += 32;
    p += 32;
    return true;
  }
  auto mask = [](__m256i x) { return (uint32_t)_mm256_movemask_epi8(x); };
  auto splat = [](unsigned char c) { return _mm256_set1_epi8((char)c); };
  uint32_t cont = mask(_mm256_cmpgt_epi8(splat(0xC0), v));
  uint32_t lead = high & ~cont;
  uint32_t lead3 = mask(_mm256_cmpgt_epi8(v, splat(0xDF))) & high;
  uint32_t bad = (mask(_mm256_cmpgt_epi8(v, splat(0xEF))) & high) |
                 mask(_mm256_cmpeq_epi8(_mm256_and_si256(v, splat(0xFE)), splat(0xC0)));
  uint32_t low = mask(_mm256_cmpgt_epi8(splat(0xA0), v)) & cont;  // 80..9F
  uint32_t e0 = mask(_mm256_cmpeq_epi8(v, splat(0xE0))) << 1;
  uint32_t ed = mask(_mm256_cmpeq_epi8(v, splat(0xED))) << 1;
  uint32_t expect = (lead << 1) | (lead3 << 2);
  uint32_t faults = (cont ^ expect) | bad | (e0 & low) | (ed & cont & ~low);
  unsigned k = (lead & 0x80000000u) ? 31 : (lead3 & 0x40000000u) ? 30 : 32;
  if (faults) {
    // Everything below the first fault is well formed; keep the characters
    // that start before the last character start below it (that last one
    // may be the one the fault cuts short).
    *fault = (unsigned)__builtin_ctz(faults);
    uint32_t starts = ~cont & ((1u << *fault) - 1);
    k = starts ? 31 - (unsigned)__builtin_clz(starts) : 0;
    if (k == 0) return false;
  }
  uint32_t ends = (uint32_t)(~(cont >> 1) & ((uint64_t(1) << k) - 1));
  if (Write) {
    __m256i prev = _mm256_permute2x128_si256(v, v, 0x08);  // zero, then the low half
    __m256i prev1 = _mm256_alignr_epi8(v, prev, 15);
    __m256i prev2 = _mm256_alignr_epi8(v, prev, 14);
    packEnds(lastByteValues(_mm256_castsi256_si128(v), _mm256_castsi256_si128(prev1), _mm256_castsi256_si128(prev2)),
             ends & 0xFFFF, d, o);
    packEnds(lastByteValues(_mm256_extracti128_si256(v, 1), _mm256_extracti128_si256(prev1, 1),
                            _mm256_extracti128_si256(prev2, 1)),
             ends >> 16, d, o);
  } else {
    o += (size_t)kTables.bits[ends & 0xFF] + kTables.bits[(ends >> 8) & 0xFF] + kTables.bits[(ends >> 16) & 0xFF] +
         kTables.bits[ends >> 24];
  }
  p += k;
  return !faults;
}

// Encodes the 8 units at p when none is a surrogate. Otherwise encodes the
// units before the first surrogate, leaves p at it and returns false.
// Writes up to 28 bytes at d + o.
template <bool Write>
inline bool encodeBlock(const char16_t*& p, char* d, size_t& o) {
  __m128i u = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i zero = _mm_setzero_si128();
  __m128i ascii = _mm_cmpeq_epi16(_mm_and_si128(u, _mm_set1_epi16((short)0xFF80)), zero);
  __m128i below800 = _mm_cmpeq_epi16(_mm_and_si128(u, _mm_set1_epi16((short)0xF800)), zero);
  unsigned m = ~mask8(_mm_packs_epi16(ascii, below800)) & 0xFFFF;  // low byte: two+ bytes; high: three
  if (m == 0) {
    if (Write) _mm_storel_epi64(reinterpret_cast<__m128i*>(d + o), _mm_packus_epi16(u, u));
    o += 8;
    p += 8;
    return true;
  }
  if ((m & 0xFF00) == 0) {
    // One and two bytes only: each 16-bit lane holds its character's bytes.
    if (Write) {
      __m128i two = _mm_or_si128(_mm_or_si128(_mm_srli_epi16(u, 6), _mm_set1_epi16(0xC0)),
                                 _mm_slli_epi16(_mm_or_si128(_mm_and_si128(u, _mm_set1_epi16(0x3F)),
                                                             _mm_set1_epi16(0x80)), 8));
      __m128i lanes = _mm_blendv_epi8(two, u, ascii);
      lanes = _mm_shuffle_epi8(lanes, _mm_load_si128(reinterpret_cast<const __m128i*>(kTables.pack2[m])));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + o), lanes);
    }
    o += 8 + kTables.bits[m];
    p += 8;
    return true;
  }
  __m128i sur = _mm_cmpeq_epi16(_mm_and_si128(u, _mm_set1_epi16((short)0xF800)), _mm_set1_epi16((short)0xD800));
  unsigned surs = mask8(_mm_packs_epi16(sur, zero));
  // The units before the first surrogate are still encoded: the packed
  // bytes keep the units' order, so theirs are a prefix of the output.
  unsigned take = surs ? (unsigned)__builtin_ctz(surs) : 8;
  if (take == 0) return false;
  unsigned lo = (m & 0x0F) | ((m >> 4) & 0xF0), hi = ((m >> 4) & 0x0F) | ((m >> 8) & 0xF0);
  if (Write) {
    __m256i x = _mm256_cvtepu16_epi32(u);
    const __m256i low6 = _mm256_set1_epi32(0x3F);
    __m256i last = _mm256_or_si256(_mm256_and_si256(x, low6), _mm256_set1_epi32(0x80));
    __m256i x6 = _mm256_srli_epi32(x, 6);
    __m256i mid = _mm256_or_si256(_mm256_and_si256(x6, low6), _mm256_set1_epi32(0x80));
    __m256i two = _mm256_or_si256(_mm256_or_si256(x6, _mm256_set1_epi32(0xC0)), _mm256_slli_epi32(last, 8));
    __m256i three = _mm256_or_si256(
        _mm256_or_si256(_mm256_srli_epi32(x, 12), _mm256_set1_epi32(0xE0)),
        _mm256_or_si256(_mm256_slli_epi32(mid, 8), _mm256_slli_epi32(last, 16)));
    __m256i lanes = _mm256_blendv_epi8(x, two, _mm256_cmpgt_epi32(x, _mm256_set1_epi32(0x7F)));
    lanes = _mm256_blendv_epi8(lanes, three, _mm256_cmpgt_epi32(x, _mm256_set1_epi32(0x7FF)));
    __m256i shuf = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(kTables.pack8[lo]))),
        _mm_load_si128(reinterpret_cast<const __m128i*>(kTables.pack8[hi])), 1);
    lanes = _mm256_shuffle_epi8(lanes, shuf);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + o), _mm256_castsi256_si128(lanes));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + o + kTables.pack8Len[lo]), _mm256_extracti128_si256(lanes, 1));
  }
  if (take == 8) {
    o += (size_t)kTables.pack8Len[lo] + kTables.pack8Len[hi];
  } else {
    unsigned below = (1u << take) - 1;
    o += take + kTables.bits[m & below] + kTables.bits[(m >> 8) & below];
  }
  p += take;
  return take == 8;
}

// The SSE2 steps for a stretch, out of line and on local copies: inlined
// into the loop below they ran a tenth slower.
template <bool Write>
__attribute__((noinline)) void sse2Decode(const uint8_t*& p, const uint8_t* stop, char16_t* d, size_t& o,
                                          bool* invalid) {
  const uint8_t* q = p;
  size_t n = o;
  Sse2::decodeStretch<Write>(q, stop, d, n, invalid);
  p = q;
  o = n;
}

struct Avx2 {
  // Where the block steps meet a fault (ill-formed bytes, four-byte
  // characters, surrogates) they decode up to it, and the exact scalar step
  // takes the fault. When faults come close together the blocks would keep
  // turning back, so the SSE2 steps take the next stretch of text instead, a
  // longer one each time this repeats, until a block gets through whole.

  template <bool Write>
  static void decodeStretch(const uint8_t*& p, const uint8_t* stop, char16_t* d, size_t& o, bool* invalid) {
    // Bytes up to stop + 3 are readable and have a unit of room each, so a
    // block of 32 (16) fits while it starts 29 (13) or more bytes before stop.
    size_t backoff = 64;
    const uint8_t* clean = p;  // no fault met since here
    while (p < stop) {
      if (stop - p >= 29) {
        const uint8_t* block = p;
        unsigned fault = 0;
        if (decodeBlock32<Write>(p, d, o, &fault)) {
          backoff = 64;
          continue;
        }
        const uint8_t* faultAt = block + fault;
        if (faultAt - clean >= 32) {
          while (p <= faultAt && p < stop) decodeOneFast<Write>(p, stop, d, o, invalid);
        } else {
          sse2Decode<Write>(p, stop - p > (ptrdiff_t)backoff ? p + backoff : stop, d, o, invalid);
          if (backoff < 4096) backoff *= 2;
        }
        clean = p;
        continue;
      }
      // The last few blocks of the stretch.
      if (stop - p >= 13 && decodeBlock<Write>(p, d, o)) continue;
      decodeOneFast<Write>(p, stop, d, o, invalid);
    }
  }

  template <bool Write>
  static void encodeStretch(const char16_t*& p, const char16_t* stop, const char16_t* e, char* d, size_t& o,
                            bool* invalid) {
    // Units up to stop have three bytes of room each (and one more), so a
    // block's 28 bytes fit while it starts 9 or more units before stop.
    size_t backoff = 32;
    const char16_t* clean = p;  // no surrogate met since here
    while (p < stop) {
      // ASCII runs sixteen units a step.
      while (stop - p >= 16) {
        __m256i u = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        if (!_mm256_testz_si256(u, _mm256_set1_epi16((short)0xFF80))) break;
        if (Write)
          _mm_storeu_si128(reinterpret_cast<__m128i*>(d + o),
                           _mm_packus_epi16(_mm256_castsi256_si128(u), _mm256_extracti128_si256(u, 1)));
        o += 16;
        p += 16;
      }
      if (p >= stop) break;
      if (stop - p >= 9) {
        if (encodeBlock<Write>(p, d, o)) {
          backoff = 32;
          continue;
        }
        if (p - clean >= 8) {
          do encodeOneFast<Write>(p, e, d, o, invalid);
          while (p < stop && (*p & 0xF800) == 0xD800);
        } else {
          Sse2::encodeStretch<Write>(p, stop - p > (ptrdiff_t)backoff ? p + backoff : stop, e, d, o, invalid);
          if (backoff < 2048) backoff *= 2;
        }
        clean = p;
        continue;
      }
      encodeOneFast<Write>(p, e, d, o, invalid);
    }
  }
};

}  // namespace

int64_t utf8ToUtf16Avx2(const uint8_t* src, size_t n, char16_t* dst, size_t cap, bool* invalid) {
  return decodeInto<Avx2>(src, n, dst, cap, invalid);
}

int64_t utf16ToUtf8Avx2(const char16_t* src, size_t n, char* dst, size_t cap, bool* invalid) {
  return encodeInto<Avx2>(src, n, dst, cap, invalid);
}

}  // namespace platform::cp
