// The text readings of a value (Boolean, integers, numbers, date halves) must
// stop at the text's length: a record whose terminator is overwritten gives
// the same results, and leaves the error record the same way, as a properly
// terminated copy of the same bytes.
#include "vessa/core/value.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

struct Readings {
  uint8_t b;
  int8_t i8;
  uint16_t u16;
  int32_t i32;
  uint32_t u32;
  int64_t i64;
  uint64_t u64;
  double d;
  float f;
  int32_t codes[4];
};

Readings read(const VALUE_* v) {
  Readings r{};
  Err_Set(0, nullptr, 0);
  r.b = Value_GetBool(v);
  r.codes[0] = Err_GetCode();
  r.i8 = Value_GetInt8(v);
  r.u16 = Value_GetUInt16(v);
  r.i32 = Value_GetInt32(v);
  r.codes[1] = Err_GetCode();
  Err_Set(0, nullptr, 0);
  r.u32 = Value_GetUInt32(v);
  r.u64 = Value_GetUInt64(v);
  r.i64 = Value_GetInt64(v);
  r.codes[2] = Err_GetCode();
  Err_Set(0, nullptr, 0);
  r.d = Value_GetDouble(v);
  r.f = Value_GetFloat(v);
  r.codes[3] = Err_GetCode();
  return r;
}

bool same(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  VALUE_ plain, open;
  Value_Init(&plain);
  Value_Init(&open);
  Value_SetText(&plain, reinterpret_cast<const char*>(data), (int32_t)size);
  Value_SetText(&open, reinterpret_cast<const char*>(data), (int32_t)size);
  // The second record loses its terminator: a digit sits where the NUL was.
  StrHeader* rec = static_cast<StrHeader*>(open.payload.ptr);
  if (rec) reinterpret_cast<char*>(rec + 1)[rec->length] = '7';
  Readings a = read(&plain), b = read(&open);
  check(a.b == b.b && a.i8 == b.i8 && a.u16 == b.u16 && a.i32 == b.i32 && a.u32 == b.u32 && a.i64 == b.i64 &&
        a.u64 == b.u64 && same(a.d, b.d) && same(a.f, b.f));
  check(std::memcmp(a.codes, b.codes, sizeof(a.codes)) == 0);
  UTF8STR_* text = nullptr;
  Value_ToText(&open, &text);
  check(Utf8Str_Length(&text) == (rec ? rec->length : 0));
  Utf8Str_Release(&text);
  if (rec) reinterpret_cast<char*>(rec + 1)[rec->length] = 0;
  Value_Clear(&plain);
  Value_Clear(&open);
  return 0;
}
