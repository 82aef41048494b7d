// Free helpers between the library's strings and the UI's text, and joins.
#pragma once
#include <QString>

#include "vessa/DateTime.h"
#include "vessa/UniStr.h"
#include "vessa/Utf8Str.h"

namespace vessa {

inline QString UniStrToUnicodeString(const UniStr& text) {
  return QString::fromUtf16(text.CStr(), text.Length());
}

inline QString Utf8StrToUnicodeString(const Utf8Str& text) {
  return QString::fromUtf8(text.CStr(), text.Length());
}

// The pattern is read up to its NUL.
inline Utf8Str DateTimeToUtf8Str(const DateTime& value, const char* pattern) {
  Utf8Str out;
  value.Format(pattern, out);
  return out;
}

inline UniStr JoinUniStrs(const UniStr& first, const UniStr& second) {
  UniStr joined;
  joined.AssignCopy(first);
  joined.Append(second);
  return joined;
}

inline UniStr JoinUniStrText(const UniStr& first, const char16_t* second) {
  UniStr joined;
  joined.AssignCopy(first);
  joined.Append(second);
  return joined;
}

inline UniStr JoinTextUniStr(const char16_t* first, const UniStr& second) {
  UniStr joined(first);
  joined.Append(second);
  return joined;
}

inline Utf8Str JoinUtf8StrText(const Utf8Str& first, const char16_t* second) {
  Utf8Str joined;
  joined.AssignCopy(first);
  joined.Append(second);
  return joined;
}

}  // namespace vessa
