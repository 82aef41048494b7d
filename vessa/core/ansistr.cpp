// AnsiStr: the 8-bit code-page text handle. Most of these bodies read and copy
// bytes without regard to a code page, and Utf8Str exports many of them under
// its own names (see the export table).
#include "vessa/core/ansistr.h"
#include "vessa/core/ansistr_internal.h"

#include "vessa/core/format.h"
#include "vessa/core/str_ops_internal.h"
#include "vessa/core/unistr.h"
#include "vessa/core/utf8str.h"

using namespace vessa::str;

namespace {
using K = AnsiKind;
using T = char;

inline Rec* makeMb(const char* text, int32_t length, uint16_t codePage) {
  return makeText<K>(text, length, codePage);
}
inline Rec* makeWide(const char16_t* text, int32_t length, uint16_t codePage) {
  return makeConverted<T>(Conv::WideToMb, text, length, codePage, codePage);
}
inline Rec* makeUtf8(const char* text, int32_t length, uint16_t codePage) {
  return makeConverted<T>(Conv::Utf8ToMb, text, length, codePage, codePage);
}
inline Rec* makeUniStr(UNISTR_* const* source, uint16_t codePage) {
  const Rec* s = *rec(source);
  return s ? makeWide(text<char16_t>(s), s->length, codePage) : nullptr;
}
inline Rec* makeUtf8Str(UTF8STR_* const* source, uint16_t codePage) {
  const Rec* s = *rec(source);
  return s ? makeUtf8(text<char>(s), s->length, codePage) : nullptr;
}

// Text of another encoding enters an 8-bit record in the system ANSI code page,
// whatever page the record is labelled with.
inline void insertWide(Rec** h, int64_t index, const char16_t* text, int32_t length) {
  insertConverted<K>(h, index, Conv::WideToMb, text, length, 0);
}
inline void insertUtf8(Rec** h, int64_t index, const char* text, int32_t length) {
  insertConverted<K>(h, index, Conv::Utf8ToMb, text, length, 0);
}
}  // namespace

extern "C" {

void AnsiStr_InitMb(ANSISTR_** h, const char* text, int32_t length, uint16_t codePage) {
  *rec(h) = makeMb(text, length, codePage);
}
void AnsiStr_InitWide(ANSISTR_** h, const char16_t* text, int32_t length, uint16_t codePage) {
  *rec(h) = makeWide(text, length, codePage);
}
void AnsiStr_InitUtf8(ANSISTR_** h, const char* text, int32_t length, uint16_t codePage) {
  *rec(h) = makeUtf8(text, length, codePage);
}
void AnsiStr_InitUniStr(ANSISTR_** h, UNISTR_* const* source, uint16_t codePage) {
  *rec(h) = makeUniStr(source, codePage);
}
void AnsiStr_InitUtf8Str(ANSISTR_** h, UTF8STR_* const* source, uint16_t codePage) {
  *rec(h) = makeUtf8Str(source, codePage);
}
void AnsiStr_InitInt32(ANSISTR_** h, int32_t value) { *rec(h) = makeNumber<K>(value); }
void AnsiStr_InitUInt32(ANSISTR_** h, uint32_t value) { *rec(h) = makeNumber<K>(value); }
void AnsiStr_InitInt64(ANSISTR_** h, int64_t value) { *rec(h) = makeNumber<K>(value); }
void AnsiStr_InitUInt64(ANSISTR_** h, uint64_t value) { *rec(h) = makeNumber<K>(value); }
void AnsiStr_InitDouble(ANSISTR_** h, double value) { *rec(h) = makeDouble<K>(value); }

void AnsiStr_AssignWideInline(ANSISTR_** h, const char16_t* text, int32_t length, uint16_t codePage) {
  replace(rec(h), makeWide(text, length, codePage));
}
void AnsiStr_AssignMbInline(ANSISTR_** h, const char* text, int32_t length, uint16_t codePage) {
  replace(rec(h), makeMb(text, length, codePage));
}
void AnsiStr_AssignMb(ANSISTR_** h, const char* text, int32_t length, uint16_t codePage) {
  AnsiStr_AssignMbInline(h, text, length, codePage);
}
void AnsiStr_AssignWide(ANSISTR_** h, const char16_t* text, int32_t length, uint16_t codePage) {
  AnsiStr_AssignWideInline(h, text, length, codePage);
}
void AnsiStr_AssignUtf8(ANSISTR_** h, const char* text, int32_t length, uint16_t codePage) {
  replace(rec(h), makeUtf8(text, length, codePage));
}
void AnsiStr_AssignUniStr(ANSISTR_** h, UNISTR_* const* source, uint16_t codePage) {
  replace(rec(h), makeUniStr(source, codePage));
}
void AnsiStr_AssignUtf8Str(ANSISTR_** h, UTF8STR_* const* source, uint16_t codePage) {
  replace(rec(h), makeUtf8Str(source, codePage));
}
void AnsiStr_AssignInt32(ANSISTR_** h, int32_t value) { replace(rec(h), makeNumber<K>(value)); }
void AnsiStr_AssignUInt32(ANSISTR_** h, uint32_t value) { replace(rec(h), makeNumber<K>(value)); }
void AnsiStr_AssignInt64(ANSISTR_** h, int64_t value) { replace(rec(h), makeNumber<K>(value)); }
void AnsiStr_AssignUInt64(ANSISTR_** h, uint64_t value) { replace(rec(h), makeNumber<K>(value)); }
void AnsiStr_AssignDouble(ANSISTR_** h, double value) { replace(rec(h), makeDouble<K>(value)); }
void AnsiStr_AssignCopy(ANSISTR_** h, ANSISTR_* const* source) {
  if ((void*)h == (void*)source) return;
  const Rec* s = *rec(source);
  replace(rec(h), s ? newText(text<T>(s), s->length, s->codePage) : nullptr);
}

int32_t AnsiStr_ToInt32(ANSISTR_* const* h) {
  return toNumber<int32_t, T>(*rec(h), vessa::num::parseInt32<T>, vessa::kMsgInvalidInteger);
}
int64_t AnsiStr_ToInt64(ANSISTR_* const* h) {
  return toNumber<int64_t, T>(*rec(h), vessa::num::parseInt64<T>, vessa::kMsgInvalidInteger);
}
double AnsiStr_ToDouble(ANSISTR_* const* h) {
  return toNumber<double, T>(*rec(h), vessa::num::parseDouble<T>, vessa::kMsgInvalidFloat);
}

uint16_t AnsiStr_CodePage(ANSISTR_* const* h) {
  const Rec* r = *rec(h);
  return r ? r->codePage : 0;
}
void AnsiStr_SetCodePage(ANSISTR_** h, uint16_t codePage) {
  Rec** hh = rec(h);
  if (!*hh) {
    *hh = allocRec<T>(1, codePage);
    return;
  }
  if (Rec* r = makeUnique<T>(hh)) r->codePage = codePage;
}
uint16_t AnsiStr_CharSize(ANSISTR_* const* h) {
  const Rec* r = *rec(h);
  return r ? r->charSize : 1;
}
void AnsiStr_SetLength(ANSISTR_** h, int32_t length) { setLengthRecorded<K>(rec(h), length); }
void AnsiStr_SetCapacity(ANSISTR_** h, int32_t capacity) { setCapacityRecorded<K>(rec(h), capacity); }
char* AnsiStr_GetBuffer(ANSISTR_** h) { return getBuffer<T>(rec(h)); }
const char* AnsiStr_CStr(ANSISTR_* const* h) { return textOrEmpty<T>(*rec(h)); }
char AnsiStr_GetChar(ANSISTR_* const* h, int32_t index) { return getChar<T>(*rec(h), index); }
void AnsiStr_SetChar(ANSISTR_** h, int32_t index, char unit) { setChar<T>(rec(h), index, unit); }

void AnsiStr_AppendChar(ANSISTR_** h, char unit) { appendText<K>(rec(h), &unit, 1); }
void AnsiStr_AppendText(ANSISTR_** h, const char* text, int32_t length) { appendText<K>(rec(h), text, length); }
void AnsiStr_AppendWide(ANSISTR_** h, const char16_t* text, int32_t length) {
  insertWide(rec(h), lengthOf(*rec(h)), text, length);
}
void AnsiStr_AppendUtf8(ANSISTR_** h, const char* text, int32_t length) {
  insertUtf8(rec(h), lengthOf(*rec(h)), text, length);
}
void AnsiStr_AppendAnsiStr(ANSISTR_** h, ANSISTR_* const* source) {
  if (const Rec* s = *rec(source)) appendText<K>(rec(h), text<T>(s), s->length);
}
void AnsiStr_AppendUniStr(ANSISTR_** h, UNISTR_* const* source) {
  if (const Rec* s = *rec(source)) insertWide(rec(h), lengthOf(*rec(h)), text<char16_t>(s), s->length);
}
void AnsiStr_AppendUtf8Str(ANSISTR_** h, UTF8STR_* const* source) {
  if (const Rec* s = *rec(source)) insertUtf8(rec(h), lengthOf(*rec(h)), text<char>(s), s->length);
}
void AnsiStr_InsertText(ANSISTR_** h, int32_t index, const char* text, int32_t length) {
  insertText<K>(rec(h), index, text, length);
}
void AnsiStr_InsertWide(ANSISTR_** h, int32_t index, const char16_t* text, int32_t length) {
  insertWide(rec(h), index, text, length);
}
void AnsiStr_InsertUtf8(ANSISTR_** h, int32_t index, const char* text, int32_t length) {
  insertUtf8(rec(h), index, text, length);
}
void AnsiStr_InsertAnsiStr(ANSISTR_** h, int32_t index, ANSISTR_* const* source) {
  if (const Rec* s = *rec(source)) insertText<K>(rec(h), index, text<T>(s), s->length);
}
void AnsiStr_InsertUniStr(ANSISTR_** h, int32_t index, UNISTR_* const* source) {
  if (const Rec* s = *rec(source)) insertWide(rec(h), index, text<char16_t>(s), s->length);
}
void AnsiStr_InsertUtf8Str(ANSISTR_** h, int32_t index, UTF8STR_* const* source) {
  if (const Rec* s = *rec(source)) insertUtf8(rec(h), index, text<char>(s), s->length);
}
void AnsiStr_Delete(ANSISTR_** h, int32_t index, int32_t count) { deleteRange<K>(rec(h), index, count); }

int32_t AnsiStr_Compare(ANSISTR_* const* h, ANSISTR_* const* other) {
  const Rec* o = *rec(other);
  return compare<false, T>(*rec(h), textOrEmpty<T>(o), lengthOf(o));
}
int32_t AnsiStr_CompareText(ANSISTR_* const* h, const char* text, int32_t length) {
  return compare<false, T>(*rec(h), text, length);
}
int32_t AnsiStr_CompareNoCase(ANSISTR_* const* h, ANSISTR_* const* other) {
  const Rec* o = *rec(other);
  return compare<true, T>(*rec(h), textOrEmpty<T>(o), lengthOf(o));
}
int32_t AnsiStr_CompareTextNoCase(ANSISTR_* const* h, const char* text, int32_t length) {
  return compare<true, T>(*rec(h), text, length);
}
int32_t AnsiStr_Equals(ANSISTR_* const* h, ANSISTR_* const* other) {
  const Rec* o = *rec(other);
  return equals<false, T>(*rec(h), textOrEmpty<T>(o), lengthOf(o));
}
int32_t AnsiStr_EqualsText(ANSISTR_* const* h, const char* text, int32_t length) {
  return equals<false, T>(*rec(h), text, length);
}
int32_t AnsiStr_EqualsNoCase(ANSISTR_* const* h, ANSISTR_* const* other) {
  const Rec* o = *rec(other);
  return equals<true, T>(*rec(h), textOrEmpty<T>(o), lengthOf(o));
}
int32_t AnsiStr_EqualsTextNoCase(ANSISTR_* const* h, const char* text, int32_t length) {
  return equals<true, T>(*rec(h), text, length);
}

int32_t AnsiStr_FindChar(ANSISTR_* const* h, char c) { return findChar<false, false>(*rec(h), c); }
int32_t AnsiStr_FindCharNoCase(ANSISTR_* const* h, char c) { return findChar<true, false>(*rec(h), c); }
int32_t AnsiStr_FindCharReverse(ANSISTR_* const* h, char c) { return findChar<false, true>(*rec(h), c); }
int32_t AnsiStr_FindCharReverseNoCase(ANSISTR_* const* h, char c) { return findChar<true, true>(*rec(h), c); }
int32_t AnsiStr_Find(ANSISTR_* const* h, ANSISTR_* const* n) { return findRec<false, false, T>(*rec(h), *rec(n)); }
int32_t AnsiStr_FindNoCase(ANSISTR_* const* h, ANSISTR_* const* n) {
  return findRec<true, false, T>(*rec(h), *rec(n));
}
int32_t AnsiStr_FindReverse(ANSISTR_* const* h, ANSISTR_* const* n) {
  return findRec<false, true, T>(*rec(h), *rec(n));
}
int32_t AnsiStr_FindReverseNoCase(ANSISTR_* const* h, ANSISTR_* const* n) {
  return findRec<true, true, T>(*rec(h), *rec(n));
}
int32_t AnsiStr_FindText(ANSISTR_* const* h, const char* t, int32_t n) { return find<false, false>(*rec(h), t, n); }
int32_t AnsiStr_FindTextNoCase(ANSISTR_* const* h, const char* t, int32_t n) {
  return find<true, false>(*rec(h), t, n);
}
int32_t AnsiStr_FindTextReverse(ANSISTR_* const* h, const char* t, int32_t n) {
  return find<false, true>(*rec(h), t, n);
}
int32_t AnsiStr_FindTextReverseNoCase(ANSISTR_* const* h, const char* t, int32_t n) {
  return find<true, true>(*rec(h), t, n);
}

void AnsiStr_ToUpper(ANSISTR_** h) { changeCase<true, T>(rec(h)); }
void AnsiStr_ToLower(ANSISTR_** h) { changeCase<false, T>(rec(h)); }
void AnsiStr_Trim(ANSISTR_** h, const char* set) { trim<Side::Both>(rec(h), set); }
void AnsiStr_TrimLeft(ANSISTR_** h, const char* set) { trim<Side::Left>(rec(h), set); }
void AnsiStr_TrimRight(ANSISTR_** h, const char* set) { trim<Side::Right>(rec(h), set); }

void AnsiStr_Format(ANSISTR_** h, const char* fmt, va_list args) { format<K>(rec(h), fmt, args); }
int32_t AnsiStr_Scan(ANSISTR_* const* h, const char* fmt, va_list args) { return scan<T>(*rec(h), fmt, args); }

void AnsiStr_Printf(void* handle, const char* fmt, ...) {
  Rec** h = static_cast<Rec**>(handle);
  va_list args;
  va_start(args, fmt);
  va_list measure;
  va_copy(measure, args);
  int64_t n = CText_VPrintf(nullptr, 0, fmt, measure);
  va_end(measure);
  // What setting the capacity to n + 1 would give: an unshared record keeps
  // its page, anything else becomes a UTF-8 record. It is a new record all the
  // same, so arguments that point into the old text stay readable.
  Rec* old = *h;
  Rec* r = allocRec<T>(n + 1, old && old->refCount == 1 ? old->codePage : Utf8Kind::kCodePage);
  if (r) {
    CText_VPrintf(text<T>(r), (int32_t)(n + 1), fmt, args);
    r->length = (int32_t)n;
    text<T>(r)[n] = 0;
  }
  va_end(args);
  replace(h, r);
}

int32_t AnsiStr_Replace(ANSISTR_** h, ANSISTR_* const* pattern, ANSISTR_* const* replacement, uint32_t flags) {
  const Rec* p = *rec(pattern);
  const Rec* r = *rec(replacement);
  if (!p) return 0;
  return replaceAll<K>(rec(h), text<T>(p), p->length, r ? text<T>(r) : nullptr, lengthOf(r), flags);
}
int32_t AnsiStr_ReplaceText(ANSISTR_** h, const char* pattern, const char* replacement, uint32_t flags) {
  return replaceAll<K>(rec(h), pattern, -1, replacement, -1, flags);
}
void AnsiStr_Substring(ANSISTR_* const* source, ANSISTR_** target, int32_t start, int32_t count) {
  substring<K>(rec(source), rec(target), start, count);
}
int32_t AnsiStr_Split(ANSISTR_* const* h, const char* separator, const char* trimSet, ARRAY_* array,
                      uint32_t flags) {
  const Rec* r = *rec(h);
  return r ? split<K>(text<T>(r), r->length, separator, trimSet, array, flags) : 0;
}
int32_t AnsiStr_SplitText(const char* text, int32_t length, const char* separator, const char* trimSet,
                          ARRAY_* array, uint32_t flags) {
  return split<K>(text, length, separator, trimSet, array, flags);
}

}  // extern "C"
