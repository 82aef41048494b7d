// Utf8Str: the UTF-8 text handle. Byte-level operations that need no code page
// are the AnsiStr bodies under Utf8Str names (see the export table); this file
// holds what differs: the creators and conversions into UTF-8, the record
// operations that make UTF-8 records, and the character count and substrings
// that never split a character.
#include "vessa/core/utf8str.h"

#include "vessa/core/ansistr.h"
#include "vessa/core/str_ops_internal.h"
#include "vessa/core/unistr.h"

using namespace vessa::str;

namespace {
using K = Utf8Kind;
using T = char;

inline Rec* makeUtf8(const char* text, int32_t length) { return makeText<K>(text, length, K::kCodePage); }
inline Rec* makeMb(const char* text, int32_t length, uint16_t codePage) {
  return makeConverted<T>(Conv::MbToUtf8, text, length, codePage, K::kCodePage);
}
inline Rec* makeWide(const char16_t* text, int32_t length) {
  return makeConverted<T>(Conv::WideToUtf8, text, length, 65001, K::kCodePage);
}
inline Rec* makeAnsiStr(ANSISTR_* const* source) {
  const Rec* s = *rec(source);
  return s ? makeMb(text<char>(s), s->length, s->codePage) : nullptr;
}
inline Rec* makeUniStr(UNISTR_* const* source) {
  const Rec* s = *rec(source);
  return s ? makeWide(text<char16_t>(s), s->length) : nullptr;
}

inline void insertMb(Rec** h, int64_t index, const char* text, int32_t length, uint16_t codePage) {
  insertConverted<K>(h, index, Conv::MbToUtf8, text, length, codePage);
}
inline void insertWide(Rec** h, int64_t index, const char16_t* text, int32_t length) {
  insertConverted<K>(h, index, Conv::WideToUtf8, text, length, 65001);
}

using vessa::text::leadLength;

inline bool startsWithMark(const uint8_t* p, int64_t length) {
  return length >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF;
}

// Steps over one character at i when it lies wholly before the end and is not
// a NUL; false (i unchanged) otherwise.
inline bool stepChar(const uint8_t* p, int64_t end, int64_t& i) {
  if (i >= end || p[i] == 0) return false;
  int64_t k = leadLength(p[i]);
  if (i + k > end) return false;
  i += k;
  return true;
}

// The byte range [from, to) of whole characters that a substring takes.
void utf8Range(const Rec* s, int64_t start, int64_t count, bool inChars, int64_t& from, int64_t& to) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(text<char>(s));
  const int64_t L = s->length;
  const int64_t base = startsWithMark(p, L) ? 3 : 0;
  int64_t i = base;
  if (inChars) {
    for (int64_t c = 0; c < start && stepChar(p, L, i); ++c) {
    }
    from = i;
    for (int64_t c = 0; c < count && stepChar(p, L, i); ++c) {
    }
  } else {
    while (i - base < start && stepChar(p, L, i)) {
    }
    from = i;
    const int64_t budget = start + count > L ? L - start : count;
    while (i - from < budget && i < L && p[i] != 0) {
      int64_t k = leadLength(p[i]);
      if (i - from + k > budget || i + k > L) break;
      i += k;
    }
  }
  to = i;
}

void utf8Substring(UTF8STR_* const* source, UTF8STR_** target, int64_t start, int64_t count, bool inChars) {
  const Rec* s = *rec(source);
  if (s && start < 0) {
    count += start;
    start = 0;
  }
  if (!s || count < 1 || start >= s->length) {
    setLength<K>(rec(target), 0);
    return;
  }
  int64_t from, to;
  utf8Range(s, start, count, inChars, from, to);
  replace(rec(target), makeText<K>(text<char>(s) + from, to - from, K::kCodePage));
}
}  // namespace

extern "C" {

void Utf8Str_InitMb(UTF8STR_** h, const char* text, int32_t length, uint16_t codePage) {
  *rec(h) = makeMb(text, length, codePage);
}
void Utf8Str_InitWide(UTF8STR_** h, const char16_t* text, int32_t length) { *rec(h) = makeWide(text, length); }
void Utf8Str_InitUtf8(UTF8STR_** h, const char* text, int32_t length) { *rec(h) = makeUtf8(text, length); }
void Utf8Str_InitAnsiStr(UTF8STR_** h, ANSISTR_* const* source) { *rec(h) = makeAnsiStr(source); }
void Utf8Str_InitUniStr(UTF8STR_** h, UNISTR_* const* source) { *rec(h) = makeUniStr(source); }
void Utf8Str_InitInt32(UTF8STR_** h, int32_t value) { *rec(h) = makeNumber<K>(value); }
void Utf8Str_InitUInt32(UTF8STR_** h, uint32_t value) { *rec(h) = makeNumber<K>(value); }
void Utf8Str_InitInt64(UTF8STR_** h, int64_t value) { *rec(h) = makeNumber<K>(value); }
void Utf8Str_InitUInt64(UTF8STR_** h, uint64_t value) { *rec(h) = makeNumber<K>(value); }
void Utf8Str_InitDouble(UTF8STR_** h, double value) { *rec(h) = makeDouble<K>(value); }

void Utf8Str_AssignMb(UTF8STR_** h, const char* text, int32_t length, uint16_t codePage) {
  replace(rec(h), makeMb(text, length, codePage));
}
void Utf8Str_AssignWide(UTF8STR_** h, const char16_t* text, int32_t length) {
  replace(rec(h), makeWide(text, length));
}
void Utf8Str_AssignUtf8(UTF8STR_** h, const char* text, int32_t length) {
  replace(rec(h), makeUtf8(text, length));
}
void Utf8Str_AssignAnsiStr(UTF8STR_** h, ANSISTR_* const* source) { replace(rec(h), makeAnsiStr(source)); }
void Utf8Str_AssignUniStr(UTF8STR_** h, UNISTR_* const* source) { replace(rec(h), makeUniStr(source)); }
void Utf8Str_AssignInt32(UTF8STR_** h, int32_t value) { replace(rec(h), makeNumber<K>(value)); }
void Utf8Str_AssignUInt32(UTF8STR_** h, uint32_t value) { replace(rec(h), makeNumber<K>(value)); }
void Utf8Str_AssignInt64(UTF8STR_** h, int64_t value) { replace(rec(h), makeNumber<K>(value)); }
void Utf8Str_AssignUInt64(UTF8STR_** h, uint64_t value) { replace(rec(h), makeNumber<K>(value)); }
void Utf8Str_AssignDouble(UTF8STR_** h, double value) { replace(rec(h), makeDouble<K>(value)); }
void Utf8Str_AssignCopy(UTF8STR_** h, UTF8STR_* const* source) {
  if ((void*)h == (void*)source) return;
  const Rec* s = *rec(source);
  replace(rec(h), s ? makeUtf8(text<T>(s), s->length) : nullptr);
}

uint16_t Utf8Str_CodePage(UTF8STR_* const* h) {
  const Rec* r = *rec(h);
  return r ? r->codePage : K::kCodePage;
}
void Utf8Str_SetLength(UTF8STR_** h, int32_t length) { setLengthRecorded<K>(rec(h), length); }
void Utf8Str_SetCapacity(UTF8STR_** h, int32_t capacity) { setCapacityRecorded<K>(rec(h), capacity); }
char* Utf8Str_GetBuffer(UTF8STR_** h) { return getBuffer<T>(rec(h)); }

int32_t Utf8Str_CharCount(UTF8STR_* const* h) {
  const Rec* r = *rec(h);
  if (!r) return 0;
  const uint8_t* p = reinterpret_cast<const uint8_t*>(text<char>(r));
  const int64_t L = r->length;
  int64_t i = startsWithMark(p, L) ? 3 : 0;
  int64_t count = 0;
  for (;;) {
    // Runs of plain ASCII (no NUL, no byte with the top bit) go eight at a time.
    while (i + 8 <= L) {
      uint64_t w;
      std::memcpy(&w, p + i, 8);
      if ((w & 0x8080808080808080ull) || ((w - 0x0101010101010101ull) & ~w & 0x8080808080808080ull)) break;
      i += 8;
      count += 8;
    }
    if (!stepChar(p, L, i)) break;
    ++count;
  }
  return (int32_t)count;
}

void Utf8Str_AppendChar(UTF8STR_** h, char unit) { appendText<K>(rec(h), &unit, 1); }
void Utf8Str_AppendMb(UTF8STR_** h, const char* text, int32_t length, uint16_t codePage) {
  insertMb(rec(h), lengthOf(*rec(h)), text, length, codePage);
}
void Utf8Str_AppendWide(UTF8STR_** h, const char16_t* text, int32_t length) {
  insertWide(rec(h), lengthOf(*rec(h)), text, length);
}
void Utf8Str_AppendText(UTF8STR_** h, const char* text, int32_t length) { appendText<K>(rec(h), text, length); }
void Utf8Str_AppendAnsiStr(UTF8STR_** h, ANSISTR_* const* source) {
  if (const Rec* s = *rec(source)) insertMb(rec(h), lengthOf(*rec(h)), text<char>(s), s->length, s->codePage);
}
void Utf8Str_AppendUniStr(UTF8STR_** h, UNISTR_* const* source) {
  if (const Rec* s = *rec(source)) insertWide(rec(h), lengthOf(*rec(h)), text<char16_t>(s), s->length);
}
void Utf8Str_AppendUtf8Str(UTF8STR_** h, UTF8STR_* const* source) {
  if (const Rec* s = *rec(source)) appendText<K>(rec(h), text<T>(s), s->length);
}
void Utf8Str_InsertMb(UTF8STR_** h, int32_t index, const char* text, int32_t length, uint16_t codePage) {
  insertMb(rec(h), index, text, length, codePage);
}
void Utf8Str_InsertWide(UTF8STR_** h, int32_t index, const char16_t* text, int32_t length) {
  insertWide(rec(h), index, text, length);
}
void Utf8Str_InsertText(UTF8STR_** h, int32_t index, const char* text, int32_t length) {
  insertText<K>(rec(h), index, text, length);
}
void Utf8Str_InsertAnsiStr(UTF8STR_** h, int32_t index, ANSISTR_* const* source) {
  if (const Rec* s = *rec(source)) insertMb(rec(h), index, text<char>(s), s->length, s->codePage);
}
void Utf8Str_InsertUniStr(UTF8STR_** h, int32_t index, UNISTR_* const* source) {
  if (const Rec* s = *rec(source)) insertWide(rec(h), index, text<char16_t>(s), s->length);
}
void Utf8Str_InsertUtf8Str(UTF8STR_** h, int32_t index, UTF8STR_* const* source) {
  if (const Rec* s = *rec(source)) insertText<K>(rec(h), index, text<T>(s), s->length);
}
void Utf8Str_Delete(UTF8STR_** h, int32_t index, int32_t count) { deleteRange<K>(rec(h), index, count); }

int32_t Utf8Str_Equals(UTF8STR_* const* h, UTF8STR_* const* other) {
  const Rec* o = *rec(other);
  return equals<false, T>(*rec(h), textOrEmpty<T>(o), lengthOf(o));
}
int32_t Utf8Str_FindText(UTF8STR_* const* h, const char* t, int32_t n) { return find<false, false>(*rec(h), t, n); }

void Utf8Str_ToUpper(UTF8STR_** h) { changeCase<true, T>(rec(h)); }
void Utf8Str_ToLower(UTF8STR_** h) { changeCase<false, T>(rec(h)); }
void Utf8Str_Trim(UTF8STR_** h, const char* set) { trim<Side::Both>(rec(h), set); }
void Utf8Str_TrimLeft(UTF8STR_** h, const char* set) { trim<Side::Left>(rec(h), set); }
void Utf8Str_TrimRight(UTF8STR_** h, const char* set) { trim<Side::Right>(rec(h), set); }

void Utf8Str_Format(UTF8STR_** h, const char* fmt, va_list args) { format<K>(rec(h), fmt, args); }

int32_t Utf8Str_Replace(UTF8STR_** h, UTF8STR_* const* pattern, UTF8STR_* const* replacement, uint32_t flags) {
  const Rec* p = *rec(pattern);
  const Rec* r = *rec(replacement);
  if (!p) return 0;
  return replaceAll<K>(rec(h), text<T>(p), p->length, r ? text<T>(r) : nullptr, lengthOf(r), flags);
}
int32_t Utf8Str_ReplaceText(UTF8STR_** h, const char* pattern, const char* replacement, uint32_t flags) {
  return replaceAll<K>(rec(h), pattern, -1, replacement, -1, flags);
}

void Utf8Str_Substring(UTF8STR_* const* source, UTF8STR_** target, int32_t start, int32_t count) {
  utf8Substring(source, target, start, count, false);
}
void Utf8Str_SubstringChars(UTF8STR_* const* source, UTF8STR_** target, int32_t start, int32_t count) {
  utf8Substring(source, target, start, count, true);
}

int32_t Utf8Str_Split(UTF8STR_* const* h, const char* separator, const char* trimSet, ARRAY_* array,
                      uint32_t flags) {
  const Rec* r = *rec(h);
  return r ? split<K>(text<T>(r), r->length, separator, trimSet, array, flags) : 0;
}
int32_t Utf8Str_SplitText(const char* text, int32_t length, const char* separator, const char* trimSet,
                          ARRAY_* array, uint32_t flags) {
  return split<K>(text, length, separator, trimSet, array, flags);
}

}  // extern "C"
