// The CText_ and WText_ raw text exports: one template body each, two widths.
#include "vessa/core/text.h"

#include "vessa/core/text_ops_internal.h"

extern "C" {

char* CText_Dup(int32_t capacity, const char* text, int32_t length) {
  return vessa::text::dup(capacity, text, length);
}
int32_t CText_Length(const char* text) {
  return vessa::text::length(text);
}
int32_t CText_LengthN(const char* text, int32_t maximum) {
  return vessa::text::lengthN(text, maximum);
}
void CText_Fill(char* buffer, int32_t capacity, char c, int32_t count) {
  vessa::text::fill(buffer, capacity, c, count);
}
int32_t CText_Append(char* buffer, int32_t capacity, int32_t current, const char* text, int32_t length) {
  return vessa::text::append(buffer, capacity, current, text, length);
}
int32_t CText_Copy(char* buffer, int32_t capacity, const char* text, int32_t length) {
  return vessa::text::copy(buffer, capacity, text, length);
}
int32_t CText_Compare(const char* a, int32_t la, const char* b, int32_t lb) {
  return vessa::text::compare<false>(a, la, b, lb);
}
int32_t CText_CompareNoCase(const char* a, int32_t la, const char* b, int32_t lb) {
  return vessa::text::compare<true>(a, la, b, lb);
}
int32_t CText_Equals(const char* a, int32_t la, const char* b, int32_t lb) {
  return vessa::text::equals<false>(a, la, b, lb);
}
int32_t CText_EqualsNoCase(const char* a, int32_t la, const char* b, int32_t lb) {
  return vessa::text::equals<true>(a, la, b, lb);
}
char* CText_FindChar(const char* text, int32_t length, char c) {
  return vessa::text::findChar<false>(text, length, c);
}
char* CText_FindCharNoCase(const char* text, int32_t length, char c) {
  return vessa::text::findChar<true>(text, length, c);
}
char* CText_FindCharReverse(const char* text, int32_t length, char c) {
  return vessa::text::findCharReverse<false>(text, length, c);
}
char* CText_FindCharReverseNoCase(const char* text, int32_t length, char c) {
  return vessa::text::findCharReverse<true>(text, length, c);
}
char* CText_Find(const char* text, int32_t length, const char* needle, int32_t needleLength) {
  return vessa::text::find<false>(text, length, needle, needleLength);
}
char* CText_FindNoCase(const char* text, int32_t length, const char* needle, int32_t needleLength) {
  return vessa::text::find<true>(text, length, needle, needleLength);
}
char* CText_FindReverse(const char* text, int32_t length, const char* needle, int32_t needleLength) {
  return vessa::text::findReverse<false>(text, length, needle, needleLength);
}
char* CText_FindReverseNoCase(const char* text, int32_t length, const char* needle, int32_t needleLength) {
  return vessa::text::findReverse<true>(text, length, needle, needleLength);
}
void CText_ToLower(char* text, int32_t length) {
  vessa::text::changeCase<false>(text, length);
}
void CText_ToUpper(char* text, int32_t length) {
  vessa::text::changeCase<true>(text, length);
}
int32_t CText_Trim(char* text, int32_t length, const char* set) {
  return vessa::text::trim(text, length, set);
}
int32_t CText_TrimLeft(char* text, int32_t length, const char* set) {
  return vessa::text::trimLeft(text, length, set);
}
int32_t CText_TrimRight(char* text, int32_t length, const char* set) {
  return vessa::text::trimRight(text, length, set);
}

char16_t* WText_Dup(int32_t capacity, const char16_t* text, int32_t length) {
  return vessa::text::dup(capacity, text, length);
}
int32_t WText_Length(const char16_t* text) {
  return vessa::text::length(text);
}
int32_t WText_LengthN(const char16_t* text, int32_t maximum) {
  return vessa::text::lengthN(text, maximum);
}
void WText_Fill(char16_t* buffer, int32_t capacity, char16_t c, int32_t count) {
  vessa::text::fill(buffer, capacity, c, count);
}
int32_t WText_Append(char16_t* buffer, int32_t capacity, int32_t current, const char16_t* text,
                     int32_t length) {
  return vessa::text::append(buffer, capacity, current, text, length);
}
int32_t WText_Copy(char16_t* buffer, int32_t capacity, const char16_t* text, int32_t length) {
  return vessa::text::copy(buffer, capacity, text, length);
}
int32_t WText_Compare(const char16_t* a, int32_t la, const char16_t* b, int32_t lb) {
  return vessa::text::compare<false>(a, la, b, lb);
}
int32_t WText_CompareNoCase(const char16_t* a, int32_t la, const char16_t* b, int32_t lb) {
  return vessa::text::compare<true>(a, la, b, lb);
}
int32_t WText_Equals(const char16_t* a, int32_t la, const char16_t* b, int32_t lb) {
  return vessa::text::equals<false>(a, la, b, lb);
}
int32_t WText_EqualsNoCase(const char16_t* a, int32_t la, const char16_t* b, int32_t lb) {
  return vessa::text::equals<true>(a, la, b, lb);
}
char16_t* WText_FindChar(const char16_t* text, int32_t length, char16_t c) {
  return vessa::text::findChar<false>(text, length, c);
}
char16_t* WText_FindCharNoCase(const char16_t* text, int32_t length, char16_t c) {
  return vessa::text::findChar<true>(text, length, c);
}
char16_t* WText_FindCharReverse(const char16_t* text, int32_t length, char16_t c) {
  return vessa::text::findCharReverse<false>(text, length, c);
}
char16_t* WText_FindCharReverseNoCase(const char16_t* text, int32_t length, char16_t c) {
  return vessa::text::findCharReverse<true>(text, length, c);
}
char16_t* WText_Find(const char16_t* text, int32_t length, const char16_t* needle, int32_t needleLength) {
  return vessa::text::find<false>(text, length, needle, needleLength);
}
char16_t* WText_FindNoCase(const char16_t* text, int32_t length, const char16_t* needle,
                           int32_t needleLength) {
  return vessa::text::find<true>(text, length, needle, needleLength);
}
char16_t* WText_FindReverse(const char16_t* text, int32_t length, const char16_t* needle,
                            int32_t needleLength) {
  return vessa::text::findReverse<false>(text, length, needle, needleLength);
}
char16_t* WText_FindReverseNoCase(const char16_t* text, int32_t length, const char16_t* needle,
                                  int32_t needleLength) {
  return vessa::text::findReverse<true>(text, length, needle, needleLength);
}
void WText_ToLower(char16_t* text, int32_t length) {
  vessa::text::changeCase<false>(text, length);
}
void WText_ToUpper(char16_t* text, int32_t length) {
  vessa::text::changeCase<true>(text, length);
}
int32_t WText_Trim(char16_t* text, int32_t length, const char16_t* set) {
  return vessa::text::trim(text, length, set);
}
int32_t WText_TrimLeft(char16_t* text, int32_t length, const char16_t* set) {
  return vessa::text::trimLeft(text, length, set);
}
int32_t WText_TrimRight(char16_t* text, int32_t length, const char16_t* set) {
  return vessa::text::trimRight(text, length, set);
}

}  // extern "C"
