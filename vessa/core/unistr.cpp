// UniStr: the UTF-16 text handle. The record machinery and the algorithms are
// the kind-generic ones of str_ops_internal.h; this file gives them their UTF-16 faces
// and the conversions into UTF-16.
#include "vessa/core/unistr.h"
#include "vessa/core/unistr_internal.h"

#include "vessa/core/ansistr.h"
#include "vessa/core/error.h"
#include "vessa/core/error_internal.h"
#include "vessa/core/str_ops_internal.h"
#include "vessa/core/utf8str.h"

using namespace vessa::str;

namespace {
using K = UniKind;
using T = char16_t;

inline Rec* makeMb(const char* text, int32_t length, uint16_t codePage) {
  return makeConverted<T>(Conv::MbToWide, text, length, codePage, K::kCodePage);
}
inline Rec* makeUtf8(const char* text, int32_t length) {
  return makeConverted<T>(Conv::Utf8ToWide, text, length, 65001, K::kCodePage);
}
inline Rec* makeAnsiStr(ANSISTR_* const* source) {
  const Rec* s = *rec(source);
  return s ? makeMb(text<char>(s), s->length, s->codePage) : nullptr;
}
inline Rec* makeUtf8Str(UTF8STR_* const* source) {
  const Rec* s = *rec(source);
  return s ? makeUtf8(text<char>(s), s->length) : nullptr;
}
inline Rec* makeWide(const char16_t* text, int32_t length) { return makeText<K>(text, length, K::kCodePage); }
}  // namespace

extern "C" {

void UniStr_InitMb(UNISTR_** h, const char* text, int32_t length, uint16_t codePage) {
  *rec(h) = makeMb(text, length, codePage);
}
void UniStr_InitWide(UNISTR_** h, const char16_t* text, int32_t length) { *rec(h) = makeWide(text, length); }
void UniStr_InitUtf8(UNISTR_** h, const char* text, int32_t length) { *rec(h) = makeUtf8(text, length); }
void UniStr_InitAnsiStr(UNISTR_** h, ANSISTR_* const* source) { *rec(h) = makeAnsiStr(source); }
void UniStr_InitUtf8Str(UNISTR_** h, UTF8STR_* const* source) { *rec(h) = makeUtf8Str(source); }
void UniStr_InitInt32(UNISTR_** h, int32_t value) { *rec(h) = makeNumber<K>(value); }
void UniStr_InitUInt32(UNISTR_** h, uint32_t value) { *rec(h) = makeNumber<K>(value); }
void UniStr_InitInt64(UNISTR_** h, int64_t value) { *rec(h) = makeNumber<K>(value); }
void UniStr_InitUInt64(UNISTR_** h, uint64_t value) { *rec(h) = makeNumber<K>(value); }
void UniStr_InitDouble(UNISTR_** h, double value) { *rec(h) = makeDouble<K>(value); }

void UniStr_AssignMb(UNISTR_** h, const char* text, int32_t length, uint16_t codePage) {
  replace(rec(h), makeMb(text, length, codePage));
}
void UniStr_AssignAcp(UNISTR_** h, const char* text, int32_t length) { UniStr_AssignMb(h, text, length, 0); }
void UniStr_AssignWide(UNISTR_** h, const char16_t* text, int32_t length) {
  replace(rec(h), makeWide(text, length));
}
void UniStr_AssignUtf8(UNISTR_** h, const char* text, int32_t length) {
  replace(rec(h), makeUtf8(text, length));
}
void UniStr_AssignAnsiStr(UNISTR_** h, ANSISTR_* const* source) { replace(rec(h), makeAnsiStr(source)); }
void UniStr_AssignUtf8Str(UNISTR_** h, UTF8STR_* const* source) { replace(rec(h), makeUtf8Str(source)); }
void UniStr_AssignInt32(UNISTR_** h, int32_t value) { replace(rec(h), makeNumber<K>(value)); }
void UniStr_AssignUInt32(UNISTR_** h, uint32_t value) { replace(rec(h), makeNumber<K>(value)); }
void UniStr_AssignInt64(UNISTR_** h, int64_t value) { replace(rec(h), makeNumber<K>(value)); }
void UniStr_AssignUInt64(UNISTR_** h, uint64_t value) { replace(rec(h), makeNumber<K>(value)); }
void UniStr_AssignDouble(UNISTR_** h, double value) { replace(rec(h), makeDouble<K>(value)); }
void UniStr_AssignCopy(UNISTR_** h, UNISTR_* const* source) {
  if ((void*)h == (void*)source) return;
  const Rec* s = *rec(source);
  replace(rec(h), s ? makeWide(text<T>(s), s->length) : nullptr);
}

int32_t UniStr_ToInt32(UNISTR_* const* h) {
  return toNumber<int32_t, T>(*rec(h), vessa::num::parseInt32<T>, vessa::kMsgInvalidInteger);
}
int64_t UniStr_ToInt64(UNISTR_* const* h) {
  return toNumber<int64_t, T>(*rec(h), vessa::num::parseInt64<T>, vessa::kMsgInvalidInteger);
}
double UniStr_ToDouble(UNISTR_* const* h) {
  return toNumber<double, T>(*rec(h), vessa::num::parseDouble<T>, vessa::kMsgInvalidFloat);
}

uint16_t UniStr_CodePage(UNISTR_* const* h) {
  const Rec* r = *rec(h);
  return r ? r->codePage : K::kCodePage;
}
uint16_t UniStr_CharSize(UNISTR_* const* h) {
  const Rec* r = *rec(h);
  return r ? r->charSize : 2;
}
void UniStr_SetLength(UNISTR_** h, int32_t length) { setLengthRecorded<K>(rec(h), length); }
void UniStr_SetCapacity(UNISTR_** h, int32_t capacity) { setCapacityRecorded<K>(rec(h), capacity); }
char16_t* UniStr_GetBuffer(UNISTR_** h) { return getBuffer<T>(rec(h)); }
const char16_t* UniStr_CStr(UNISTR_* const* h) { return textOrEmpty<T>(*rec(h)); }
char16_t UniStr_GetChar(UNISTR_* const* h, int32_t index) { return getChar<T>(*rec(h), index); }
void UniStr_SetChar(UNISTR_** h, int32_t index, char16_t unit) { setChar<T>(rec(h), index, unit); }

void UniStr_AppendChar(UNISTR_** h, char16_t unit) { appendText<K>(rec(h), &unit, 1); }
void UniStr_AppendMb(UNISTR_** h, const char* text, int32_t length, uint16_t codePage) {
  insertConverted<K>(rec(h), lengthOf(*rec(h)), Conv::MbToWide, text, length, codePage);
}
void UniStr_AppendWide(UNISTR_** h, const char16_t* text, int32_t length) { appendText<K>(rec(h), text, length); }
void UniStr_AppendUtf8(UNISTR_** h, const char* text, int32_t length) {
  insertConverted<K>(rec(h), lengthOf(*rec(h)), Conv::Utf8ToWide, text, length, 65001);
}
void UniStr_AppendAnsiStr(UNISTR_** h, ANSISTR_* const* source) {
  if (const Rec* s = *rec(source))
    insertConverted<K>(rec(h), lengthOf(*rec(h)), Conv::MbToWide, text<char>(s), s->length, s->codePage);
}
void UniStr_AppendUniStr(UNISTR_** h, UNISTR_* const* source) {
  if (const Rec* s = *rec(source)) appendText<K>(rec(h), text<T>(s), s->length);
}
void UniStr_AppendUtf8Str(UNISTR_** h, UTF8STR_* const* source) {
  if (const Rec* s = *rec(source))
    insertConverted<K>(rec(h), lengthOf(*rec(h)), Conv::Utf8ToWide, text<char>(s), s->length, 65001);
}

void UniStr_InsertMb(UNISTR_** h, int32_t index, const char* text, int32_t length, uint16_t codePage) {
  insertConverted<K>(rec(h), index, Conv::MbToWide, text, length, codePage);
}
void UniStr_InsertWide(UNISTR_** h, int32_t index, const char16_t* text, int32_t length) {
  insertText<K>(rec(h), index, text, length);
}
void UniStr_InsertUtf8(UNISTR_** h, int32_t index, const char* text, int32_t length) {
  insertConverted<K>(rec(h), index, Conv::Utf8ToWide, text, length, 65001);
}
void UniStr_InsertAnsiStr(UNISTR_** h, int32_t index, ANSISTR_* const* source) {
  if (const Rec* s = *rec(source))
    insertConverted<K>(rec(h), index, Conv::MbToWide, text<char>(s), s->length, s->codePage);
}
void UniStr_InsertUniStr(UNISTR_** h, int32_t index, UNISTR_* const* source) {
  if (const Rec* s = *rec(source)) insertText<K>(rec(h), index, text<T>(s), s->length);
}
void UniStr_InsertUtf8Str(UNISTR_** h, int32_t index, UTF8STR_* const* source) {
  if (const Rec* s = *rec(source))
    insertConverted<K>(rec(h), index, Conv::Utf8ToWide, text<char>(s), s->length, 65001);
}
void UniStr_Delete(UNISTR_** h, int32_t index, int32_t count) { deleteRange<K>(rec(h), index, count); }

int32_t UniStr_Compare(UNISTR_* const* h, UNISTR_* const* other) {
  const Rec* o = *rec(other);
  return compare<false, T>(*rec(h), textOrEmpty<T>(o), lengthOf(o));
}
int32_t UniStr_CompareText(UNISTR_* const* h, const char16_t* text, int32_t length) {
  return compare<false, T>(*rec(h), text, length);
}
int32_t UniStr_CompareNoCase(UNISTR_* const* h, UNISTR_* const* other) {
  const Rec* o = *rec(other);
  return compare<true, T>(*rec(h), textOrEmpty<T>(o), lengthOf(o));
}
int32_t UniStr_CompareTextNoCase(UNISTR_* const* h, const char16_t* text, int32_t length) {
  return compare<true, T>(*rec(h), text, length);
}
int32_t UniStr_Equals(UNISTR_* const* h, UNISTR_* const* other) {
  const Rec* o = *rec(other);
  return equals<false, T>(*rec(h), textOrEmpty<T>(o), lengthOf(o));
}
int32_t UniStr_EqualsText(UNISTR_* const* h, const char16_t* text, int32_t length) {
  return equals<false, T>(*rec(h), text, length);
}
int32_t UniStr_EqualsNoCase(UNISTR_* const* h, UNISTR_* const* other) {
  const Rec* o = *rec(other);
  return equals<true, T>(*rec(h), textOrEmpty<T>(o), lengthOf(o));
}
int32_t UniStr_EqualsTextNoCase(UNISTR_* const* h, const char16_t* text, int32_t length) {
  return equals<true, T>(*rec(h), text, length);
}

int32_t UniStr_FindChar(UNISTR_* const* h, char16_t c) { return findChar<false, false>(*rec(h), c); }
int32_t UniStr_FindCharNoCase(UNISTR_* const* h, char16_t c) { return findChar<true, false>(*rec(h), c); }
int32_t UniStr_FindCharReverse(UNISTR_* const* h, char16_t c) { return findChar<false, true>(*rec(h), c); }
int32_t UniStr_FindCharReverseNoCase(UNISTR_* const* h, char16_t c) { return findChar<true, true>(*rec(h), c); }
int32_t UniStr_Find(UNISTR_* const* h, UNISTR_* const* n) { return findRec<false, false, T>(*rec(h), *rec(n)); }
int32_t UniStr_FindNoCase(UNISTR_* const* h, UNISTR_* const* n) { return findRec<true, false, T>(*rec(h), *rec(n)); }
int32_t UniStr_FindReverse(UNISTR_* const* h, UNISTR_* const* n) { return findRec<false, true, T>(*rec(h), *rec(n)); }
int32_t UniStr_FindReverseNoCase(UNISTR_* const* h, UNISTR_* const* n) {
  return findRec<true, true, T>(*rec(h), *rec(n));
}
int32_t UniStr_FindText(UNISTR_* const* h, const char16_t* t, int32_t n) { return find<false, false>(*rec(h), t, n); }
int32_t UniStr_FindTextNoCase(UNISTR_* const* h, const char16_t* t, int32_t n) {
  return find<true, false>(*rec(h), t, n);
}
int32_t UniStr_FindTextReverse(UNISTR_* const* h, const char16_t* t, int32_t n) {
  return find<false, true>(*rec(h), t, n);
}
int32_t UniStr_FindTextReverseNoCase(UNISTR_* const* h, const char16_t* t, int32_t n) {
  return find<true, true>(*rec(h), t, n);
}

void UniStr_ToUpper(UNISTR_** h) { changeCase<true, T>(rec(h)); }
void UniStr_ToLower(UNISTR_** h) { changeCase<false, T>(rec(h)); }
void UniStr_Trim(UNISTR_** h, const char16_t* set) { trim<Side::Both>(rec(h), set); }
void UniStr_TrimLeft(UNISTR_** h, const char16_t* set) { trim<Side::Left>(rec(h), set); }
void UniStr_TrimRight(UNISTR_** h, const char16_t* set) { trim<Side::Right>(rec(h), set); }

void UniStr_Format(UNISTR_** h, const char16_t* fmt, va_list args) { format<K>(rec(h), fmt, args); }
void UniStr_FormatVarArgs(UNISTR_** h, const char16_t* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  format<K>(rec(h), fmt, args);
  va_end(args);
}
int32_t UniStr_Scan(UNISTR_* const* h, const char16_t* fmt, va_list args) { return scan<T>(*rec(h), fmt, args); }

int32_t UniStr_Replace(UNISTR_** h, UNISTR_* const* pattern, UNISTR_* const* replacement, uint32_t flags) {
  const Rec* p = *rec(pattern);
  const Rec* r = *rec(replacement);
  if (!p) return 0;
  return replaceAll<K>(rec(h), text<T>(p), p->length, r ? text<T>(r) : nullptr, lengthOf(r), flags);
}
int32_t UniStr_ReplaceText(UNISTR_** h, const char16_t* pattern, const char16_t* replacement, uint32_t flags) {
  return replaceAll<K>(rec(h), pattern, -1, replacement, -1, flags);
}
void UniStr_Substring(UNISTR_* const* source, UNISTR_** target, int32_t start, int32_t count) {
  substring<K>(rec(source), rec(target), start, count);
}
int32_t UniStr_Split(UNISTR_* const* h, const char16_t* separator, const char16_t* trimSet, ARRAY_* array,
                     uint32_t flags) {
  const Rec* r = *rec(h);
  return r ? split<K>(text<T>(r), r->length, separator, trimSet, array, flags) : 0;
}
int32_t UniStr_SplitText(const char16_t* text, int32_t length, const char16_t* separator, const char16_t* trimSet,
                         ARRAY_* array, uint32_t flags) {
  return split<K>(text, length, separator, trimSet, array, flags);
}

void Err_Capture(int32_t* code, UNISTR_** message) {
  *code = Err_GetCode();
  const char16_t* text = Err_GetMessage();
  release(*rec(message));
  *rec(message) = makeWide(text ? text : u"", -1);
}

}  // extern "C"
