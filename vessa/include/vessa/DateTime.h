// vessa::DateTime: one packed library date-time value (8 bytes, all zero = no date).
#pragma once
#include "vessa/Utf8Str.h"
#include "vessa/core/datetime.h"

namespace vessa {

class DateTime {
 public:
  DateTime() = default;
  DateTime(DATETIME_ value) : value_(value) {}

  // local: the local time, else UTC.
  static DateTime Now(bool local = true) { return DateTime(DateTime_Now(local ? 1 : 0)); }
  // Pattern runs yyyy mm dd hh nn ss zzz; other characters are copied.
  void Format(const char* pattern, Utf8Str& out) const { DateTime_Format(value_, pattern, -1, out.Handle()); }
  int32_t Compare(const DateTime& other) const { return DateTime_Compare(value_, other.value_); }
  // Milliseconds of this minus other.
  int64_t DiffMilliseconds(const DateTime& other) const { return DateTime_DiffMilliseconds(value_, other.value_); }

  DATETIME_ Value() const { return value_; }

 private:
  DATETIME_ value_ = 0;
};

}  // namespace vessa
