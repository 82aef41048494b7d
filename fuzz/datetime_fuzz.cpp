// The RFC 1123 date parser on outside text, its result fed to both writers.
#include "vessa/core/datetime.h"
#include "vessa/core/utf8str.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first bytes double as a format pattern, the rest as the date text.
  size_t split = size ? data[0] % (size + 1) : 0;
  const char* pattern = reinterpret_cast<const char*>(data);
  const char* text = pattern + split;
  DATETIME_ v = DateTime_ParseRfc1123(text, (int32_t)(size - split));
  UTF8STR_* out = nullptr;
  DateTime_FormatRfc1123(v, &out);
  DateTime_Format(v, pattern, (int32_t)split, &out);
  // Any packed value, valid or not, must format and step without harm.
  uint64_t raw = 0;
  std::memcpy(&raw, data, size < 8 ? size : 8);
  DateTime_Format(raw, pattern, (int32_t)split, &out);
  DateTime_FormatRfc1123(raw, &out);
  DateTime_AddTime(raw, (int32_t)raw, (int32_t)(raw >> 16), (int32_t)(raw >> 32), (int32_t)(raw >> 40));
  DateTime_AddDays(raw, (int32_t)(raw >> 24));
  DateTime_NextDay(raw);
  DateTime_PrevDay(raw);
  DateTime_DiffMilliseconds(raw, v);
  Utf8Str_Release(&out);
  return 0;
}
