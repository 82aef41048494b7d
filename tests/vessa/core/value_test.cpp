// The tagged value: life cycle, copies, setters and every reading.
#include "vessa/core/value.h"
#include "vessa/core/value_internal.h"

#include "platform/heap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace {

std::string textOf(UTF8STR_* const* h) {
  const char* s = Utf8Str_CStr(h);
  return s ? std::string(s, (size_t)Utf8Str_Length(h)) : std::string();
}

std::string toText(const VALUE_* v) {
  UTF8STR_* out = nullptr;
  Value_ToText(v, &out);
  std::string s = textOf(&out);
  Utf8Str_Release(&out);
  return s;
}

const StrHeader* recOf(const VALUE_& v) { return static_cast<const StrHeader*>(v.payload.ptr); }

void setKey(UTF8STR_** key, const char* text) { Utf8Str_InitUtf8(key, text, -1); }

// A value that releases what it holds when the test ends.
struct Val {
  VALUE_ v;
  Val() { Value_Init(&v); }
  ~Val() { Value_Clear(&v); }
  VALUE_* operator&() { return &v; }
};

ValueMapEntry* insertText(ARRAY_* map, const char* key, const char* text) {
  UTF8STR_* k;
  setKey(&k, key);
  ValueMapEntry* e = Value_MapInsert(map, &k);
  Utf8Str_Release(&k);
  if (e && text) Value_SetText(&e->value, text, -1);
  return e;
}

class ValueTest : public ::testing::Test {
 protected:
  void SetUp() override { Err_Set(0, nullptr, 0); }
  void TearDown() override { Platform_HeapFailNext(0); }
};

TEST_F(ValueTest, SettersStoreTagAndReturnTheirArgument) {
  Val v;
  EXPECT_EQ(Value_SetBool(&v, 7), 7);  // stored as given
  EXPECT_EQ(v.v.tag, 1u);
  EXPECT_EQ(Value_GetBool(&v), 7);
  EXPECT_EQ(Value_SetInt8(&v, -5), -5);
  EXPECT_EQ(v.v.tag, 2u);
  EXPECT_EQ(Value_SetUInt16(&v, 65535), 65535);
  EXPECT_EQ(v.v.tag, 5u);
  EXPECT_EQ(Value_SetInt64(&v, INT64_MIN), INT64_MIN);
  EXPECT_EQ(v.v.tag, 8u);
  Value_SetDouble(&v, 1.5);
  EXPECT_EQ(v.v.tag, 11u);
  EXPECT_EQ(Value_SetDateTime(&v, 0x0102030405060708ull), 0x0102030405060708ull);
  EXPECT_EQ(v.v.tag, 14u);
  // A narrow setter leaves the other payload bytes as they were.
  Value_SetUInt8(&v, 0xAA);
  EXPECT_EQ(v.v.payload.u64, 0x01020304050607AAull);
  // Replacing text releases it (the leak checker watches).
  Value_SetText(&v, "abc", -1);
  Value_SetInt32(&v, 3);
  EXPECT_EQ(v.v.tag, 6u);
}

TEST_F(ValueTest, IntegerReadingsWidenByKindAndNarrowToLowBits) {
  Val v;
  Value_SetInt32(&v, 300);
  EXPECT_EQ(Value_GetInt8(&v), 44);
  EXPECT_EQ(Value_GetUInt16(&v), 300);
  Value_SetInt8(&v, -1);
  EXPECT_EQ(Value_GetInt32(&v), -1);
  EXPECT_EQ(Value_GetUInt32(&v), 4294967295u);
  EXPECT_EQ(Value_GetInt64(&v), -1);
  EXPECT_EQ(Value_GetDouble(&v), -1.0);
  Value_SetUInt8(&v, 255);
  EXPECT_EQ(Value_GetInt64(&v), 255);
  EXPECT_EQ(Value_GetInt8(&v), -1);
  // Dates and times are unsigned 32-bit numbers, a date-time its 64 bits.
  Value_SetDate(&v, 0xFFFFFFFFu);
  EXPECT_EQ(Value_GetInt64(&v), 4294967295ll);
  EXPECT_EQ(Value_GetDouble(&v), 4294967295.0);
  Value_SetDateTime(&v, 0xFFFFFFFFFFFFFFFFull);
  EXPECT_EQ(Value_GetUInt64(&v), UINT64_MAX);
  EXPECT_EQ(Value_GetDouble(&v), 18446744073709551615.0);
  Value_SetBool(&v, 1);
  EXPECT_EQ(Value_GetInt64(&v), 1);
  Value_Reset(&v);
  EXPECT_EQ(Value_GetInt32(&v), 0);
  EXPECT_EQ(Value_GetDouble(&v), 0.0);
}

TEST_F(ValueTest, NumbersTruncateThroughA32BitIntermediateAndSaturate) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double x;
    int32_t i32;
    int64_t i64;
    uint32_t u32;
    uint64_t u64;
    uint8_t u8;
  } cases[] = {
      {2.9, 2, 2, 2, 2, 2},
      {-2.9, -2, -2, 0, 0, 254},
      {3e9, INT32_MAX, INT32_MAX, 3000000000u, 3000000000u, 255},
      {-3e9, INT32_MIN, INT32_MIN, 0, 0, 0},
      {1e20, INT32_MAX, INT32_MAX, UINT32_MAX, UINT32_MAX, 255},
      {nan, 0, 0, 0, 0, 0},
      {INFINITY, INT32_MAX, INT32_MAX, UINT32_MAX, UINT32_MAX, 255},
      {-INFINITY, INT32_MIN, INT32_MIN, 0, 0, 0},
  };
  for (const Case& c : cases) {
    for (int asFloat = 0; asFloat < 2; ++asFloat) {
      Val v;
      if (asFloat) Value_SetFloat(&v, (float)c.x);
      else Value_SetDouble(&v, c.x);
      SCOPED_TRACE(testing::Message() << c.x << (asFloat ? " float" : " double"));
      EXPECT_EQ(Value_GetInt32(&v), c.i32);
      EXPECT_EQ(Value_GetInt64(&v), c.i64);
      EXPECT_EQ(Value_GetUInt32(&v), c.u32);
      EXPECT_EQ(Value_GetUInt64(&v), c.u64);
      EXPECT_EQ(Value_GetUInt8(&v), c.u8);
    }
  }
}

TEST_F(ValueTest, TextReadingsUseTheirParsersAndRecordAsTheyDo) {
  Val v;
  struct BoolCase {
    const char* text;
    uint8_t result;
    int32_t code;
  } bools[] = {
      {"Yes", 1, 0}, {"TRUE", 1, 0}, {"t", 1, 0}, {"y", 1, 0},  {"No", 0, 0},   {"false", 0, 0},
      {"f", 0, 0},   {"n", 0, 0},    {"0", 0, 0}, {"12", 1, 0}, {"abc", 0, 1}, {"yess", 0, 1},
  };
  for (const BoolCase& c : bools) {
    SCOPED_TRACE(c.text);
    Err_Set(0, nullptr, 0);
    Value_SetText(&v, c.text, -1);
    EXPECT_EQ(Value_GetBool(&v), c.result);
    EXPECT_EQ(Err_GetCode(), c.code);
  }
  Value_SetText(&v, "abc", -1);
  Value_GetBool(&v);
  EXPECT_EQ(std::u16string(Err_GetMessage()), u"Invalid integer value.");
  // Empty text reads false without parsing.
  Err_Set(9, nullptr, 0);
  Value_SetText(&v, "", 0);
  EXPECT_EQ(Value_GetBool(&v), 0);
  EXPECT_EQ(Err_GetCode(), 9);

  // The unsigned readings scan and record nothing.
  Err_Set(9, nullptr, 0);
  Value_SetText(&v, "abc", -1);
  EXPECT_EQ(Value_GetUInt32(&v), 0u);
  EXPECT_EQ(Value_GetUInt64(&v), 0u);
  EXPECT_EQ(Err_GetCode(), 9);
  Value_SetText(&v, "18446744073709551615", -1);
  EXPECT_EQ(Value_GetUInt64(&v), UINT64_MAX);
  EXPECT_EQ(Err_GetCode(), 9);

  // The 32-bit readings clear the record on success; the 64-bit one too.
  Value_SetText(&v, " 300", -1);
  EXPECT_EQ(Value_GetInt32(&v), 300);
  EXPECT_EQ(Value_GetInt8(&v), 44);
  EXPECT_EQ(Err_GetCode(), 0);
  Err_Set(9, nullptr, 0);
  Value_SetText(&v, "-9000000000", -1);
  EXPECT_EQ(Value_GetInt64(&v), -9000000000ll);
  EXPECT_EQ(Err_GetCode(), 0);
  Value_SetText(&v, "x", -1);
  EXPECT_EQ(Value_GetInt64(&v), 0);
  EXPECT_EQ(Err_GetCode(), 1);
  UTF8STR_* none = nullptr;
  Value_SetUtf8Str(&v, &none);  // text kind, null record
  Err_Set(0, nullptr, 0);
  EXPECT_EQ(Value_GetInt64(&v), 0);
  EXPECT_EQ(Err_GetCode(), 1);

  Err_Set(0, nullptr, 0);
  Value_SetText(&v, "2.75", -1);
  EXPECT_EQ(Value_GetDouble(&v), 2.75);
  EXPECT_EQ(Value_GetFloat(&v), 2.75f);
  EXPECT_EQ(Err_GetCode(), 0);
}

TEST_F(ValueTest, OtherKindsReadAsBooleans) {
  Val v;
  Value_SetDouble(&v, std::numeric_limits<double>::quiet_NaN());
  EXPECT_EQ(Value_GetBool(&v), 1);
  Value_SetFloat(&v, -0.0f);
  EXPECT_EQ(Value_GetBool(&v), 0);
  Value_SetInt64(&v, 1ll << 40);
  EXPECT_EQ(Value_GetBool(&v), 1);
  MEMBUF_** b = Value_MakeBytes(&v);
  EXPECT_EQ(Value_GetBool(&v), 0);
  MemBuf_AssignBytes(b, "\0\1", 2);
  EXPECT_EQ(Value_GetBool(&v), 0);
  MemBuf_AssignBytes(b, "\2", 1);
  EXPECT_EQ(Value_GetBool(&v), 2);  // the first byte's value, as the Boolean kind gives its own
  // Containers read true when they hold elements.
  ARRAY_* list = Value_MakeList(&v);
  EXPECT_EQ(Value_GetBool(&v), 0);
  Array_Add(list);
  EXPECT_EQ(Value_GetBool(&v), 1);
  EXPECT_EQ(Value_GetInt32(&v), 1);  // the count
}

TEST_F(ValueTest, BytesReadAsLittleEndianNumbersWhenLongEnough) {
  Val v;
  MEMBUF_** b = Value_MakeBytes(&v);
  EXPECT_EQ(reinterpret_cast<void*>(b), reinterpret_cast<void*>(&v.v));
  const uint8_t raw[8] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
  MemBuf_AssignBytes(b, raw, 4);
  EXPECT_EQ(Value_GetUInt32(&v), 0x04030201u);
  EXPECT_EQ(Value_GetInt16(&v), 0x0201);
  EXPECT_EQ(Value_GetUInt64(&v), 0u);  // too short
  EXPECT_EQ(Value_GetDate(&v), 0x04030201u);
  EXPECT_EQ(Value_GetTime(&v), 0x04030201u);
  EXPECT_EQ(Value_GetDateTime(&v), 0u);
  EXPECT_EQ(Value_GetDouble(&v), 0.0);
  MemBuf_AssignBytes(b, raw, 8);
  EXPECT_EQ(Value_GetDateTime(&v), 0x0807060504030201ull);
  double d;
  std::memcpy(&d, raw, 8);
  EXPECT_EQ(Value_GetDouble(&v), d);
  EXPECT_EQ(toText(&v), std::string(reinterpret_cast<const char*>(raw), 8));
}

TEST_F(ValueTest, DateAndTimeHalves) {
  const DATETIME_ dt = DateTime_Pack(2024, 2, 5, 1, 13, 4, 9, 250);
  const uint32_t date = (uint32_t)dt, time = (uint32_t)(dt >> 32);
  Val v;
  Value_SetTime(&v, time);
  EXPECT_EQ(Value_GetTime(&v), time);
  EXPECT_EQ(Value_GetDate(&v), 0u);
  EXPECT_EQ(Value_GetDateTime(&v), (DATETIME_)time << 32);
  EXPECT_EQ(toText(&v), "13:04:09");
  Value_SetDate(&v, date);
  EXPECT_EQ(Value_GetDate(&v), date);
  EXPECT_EQ(Value_GetTime(&v), 0u);
  EXPECT_EQ(Value_GetDateTime(&v), (DATETIME_)date);
  EXPECT_EQ(toText(&v), "2024-02-05");  // the day of the week bits are not part of the day
  Value_SetDateTime(&v, dt);
  EXPECT_EQ(Value_GetDate(&v), date);
  EXPECT_EQ(Value_GetTime(&v), time);
  EXPECT_EQ(toText(&v), "2024-02-05 13:04:09");
  Value_SetInt32(&v, 5);
  EXPECT_EQ(Value_GetDate(&v), 0u);
  EXPECT_EQ(Value_GetDateTime(&v), 0u);
}

TEST_F(ValueTest, TextForms) {
  Val v;
  struct Case {
    void (*set)(VALUE_*);
    const char* text;
  } cases[] = {
      {[](VALUE_* x) { Value_SetBool(x, 2); }, "true"},
      {[](VALUE_* x) { Value_SetBool(x, 0); }, "false"},
      {[](VALUE_* x) { Value_SetInt8(x, -128); }, "-128"},
      {[](VALUE_* x) { Value_SetUInt8(x, 200); }, "200"},
      {[](VALUE_* x) { Value_SetInt16(x, -300); }, "-300"},
      {[](VALUE_* x) { Value_SetUInt32(x, 4000000000u); }, "4000000000"},
      {[](VALUE_* x) { Value_SetInt64(x, INT64_MIN); }, "-9223372036854775808"},
      {[](VALUE_* x) { Value_SetUInt64(x, UINT64_MAX); }, "18446744073709551615"},
      {[](VALUE_* x) { Value_SetDouble(x, 3); }, "3.0"},
      {[](VALUE_* x) { Value_SetFloat(x, 2.5f); }, "2.5"},
      {[](VALUE_* x) { Value_SetDouble(x, -0.125); }, "-0.125"},
      // Years past four digits are written whole, as the date formatter does.
      {[](VALUE_* x) { Value_SetDate(x, (uint32_t)DateTime_Pack(12345, 1, 2, 0, 0, 0, 0, 0)); }, "12345-01-02"},
      {[](VALUE_* x) { Value_SetDate(x, (uint32_t)DateTime_Pack(7, 1, 2, 0, 0, 0, 0, 0)); }, "0007-01-02"},
      {[](VALUE_* x) { Value_SetText(x, "\xEF\xBB\xBFhi", -1); }, "hi"},
      {[](VALUE_* x) { Value_MakeMap(x); }, ""},
      {[](VALUE_* x) { Value_MakeList(x); }, ""},
      {[](VALUE_* x) { Value_MakeBytes(x); }, ""},
  };
  for (const Case& c : cases) {
    c.set(&v);
    EXPECT_EQ(toText(&v), c.text);
  }
  // The text kind hands out its own record; empty kinds leave the handle null.
  Value_SetText(&v, "shared", -1);
  UTF8STR_* out = nullptr;
  Utf8Str_InitUtf8(&out, "old", -1);
  Value_ToText(&v, &out);
  EXPECT_EQ(static_cast<void*>(out), v.v.payload.ptr);
  Value_Reset(&v);
  Value_ToText(&v, &out);
  EXPECT_EQ(out, nullptr);
}

TEST_F(ValueTest, IsEmptyAndIsNull) {
  Val v;
  EXPECT_TRUE(Value_IsNull(&v));
  EXPECT_TRUE(Value_IsEmpty(&v));
  Value_SetBool(&v, 0);
  EXPECT_FALSE(Value_IsNull(&v));
  EXPECT_FALSE(Value_IsEmpty(&v));
  Value_SetText(&v, "", 0);
  EXPECT_TRUE(Value_IsEmpty(&v));
  Value_SetText(&v, "x", 1);
  EXPECT_FALSE(Value_IsEmpty(&v));
  Value_MakeBytes(&v);
  EXPECT_TRUE(Value_IsEmpty(&v));
  ARRAY_* list = Value_MakeList(&v);
  EXPECT_TRUE(Value_IsEmpty(&v));
  Array_Add(list);  // one empty element
  EXPECT_FALSE(Value_IsEmpty(&v));
  Value_MakeMap(&v);
  EXPECT_TRUE(Value_IsEmpty(&v));
  EXPECT_NE(Value_AsMap(&v), nullptr);
  EXPECT_EQ(Value_AsList(&v), nullptr);
  EXPECT_EQ(Value_AsBytes(&v), nullptr);
}

TEST_F(ValueTest, TextSettersShareConvertOrEmpty) {
  Val v;
  UTF8STR_* s;
  Utf8Str_InitUtf8(&s, "shared", -1);
  Value_SetUtf8Str(&v, &s);
  EXPECT_EQ(v.v.payload.ptr, static_cast<void*>(s));
  EXPECT_EQ(recOf(v.v)->refCount, 2u);
  Utf8Str_Release(&s);
  Value_SetText(&v, nullptr, 0);
  EXPECT_EQ(v.v.tag, 0u);
  Value_SetUtf8Str(&v, nullptr);
  EXPECT_EQ(v.v.tag, 0u);
  UNISTR_* u;
  UniStr_InitWide(&u, u"\u00e9t\u00e9", -1);
  Value_SetUniStr(&v, &u);
  EXPECT_EQ(toText(&v), "\xC3\xA9t\xC3\xA9");
  UniStr_Release(&u);
  ANSISTR_* a;
  AnsiStr_InitMb(&a, "\xE9t\xE9", -1, 1252);
  Value_SetAnsiStr(&v, &a);
  EXPECT_EQ(toText(&v), "\xC3\xA9t\xC3\xA9");
  AnsiStr_Release(&a);
  // Text taken from the value's own record is read before that record goes.
  Value_SetText(&v, "abcdef", -1);
  Value_SetText(&v, Utf8Str_CStr(reinterpret_cast<UTF8STR_* const*>(&v.v.payload.ptr)) + 2, 3);
  EXPECT_EQ(toText(&v), "cde");
  Value_SetUtf8Str(&v, reinterpret_cast<UTF8STR_* const*>(&v.v.payload.ptr));
  EXPECT_EQ(toText(&v), "cde");
  EXPECT_EQ(recOf(v.v)->refCount, 1u);
}

TEST_F(ValueTest, AssignSharesTextAndRebuildsContainers) {
  Val a, b;
  ARRAY_* map = Value_MakeMap(&a);
  insertText(map, "k", "text");
  Value_Assign(&b, &a);
  ARRAY_* copy = Value_AsMap(&b);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, map);
  ASSERT_EQ(copy->count, 1);
  const ValueMapEntry* e0 = Value_MapEntryAt(map, 0);
  const ValueMapEntry* e1 = Value_MapEntryAt(copy, 0);
  EXPECT_EQ(e0->value.payload.ptr, e1->value.payload.ptr);  // text shared
  EXPECT_EQ(e0->key, e1->key);                              // key shared
  insertText(copy, "z", "more");
  EXPECT_EQ(map->count, 1);

  Val c;
  Value_Clone(&c, &a);
  const ValueMapEntry* e2 = Value_MapEntryAt(Value_AsMap(&c), 0);
  EXPECT_NE(e2->value.payload.ptr, e0->value.payload.ptr);
  EXPECT_NE(e2->key, e0->key);
  EXPECT_EQ(toText(&e2->value), "text");

  // Onto itself: unchanged.
  Value_Assign(&a, &a);
  Value_Clone(&a, &a);
  Value_CloneAssign(&a, &a);
  EXPECT_EQ(Value_AsMap(&a), map);
  EXPECT_EQ(map->count, 1);
}

TEST_F(ValueTest, CloneCopiesTextAndBytesUnshared) {
  Val a, b;
  Value_SetText(&a, "abc", -1);
  Value_Clone(&b, &a);
  EXPECT_NE(b.v.payload.ptr, a.v.payload.ptr);
  EXPECT_EQ(toText(&b), "abc");
  Value_SetText(&a, "", 0);
  Value_Clone(&b, &a);
  EXPECT_EQ(b.v.tag, 15u);
  EXPECT_EQ(b.v.payload.ptr, nullptr);  // empty text clones to a null handle
  MEMBUF_** bytes = Value_MakeBytes(&a);
  MemBuf_AssignBytes(bytes, "xyz", 3);
  Value_Clone(&b, &a);
  EXPECT_EQ(b.v.tag, 16u);
  EXPECT_NE(b.v.payload.ptr, a.v.payload.ptr);
  EXPECT_EQ(MemBuf_CompareBytes(Value_AsBytes(&b), "xyz", 3), 0);
  Value_Assign(&b, &a);
  EXPECT_EQ(b.v.payload.ptr, a.v.payload.ptr);
  EXPECT_EQ(static_cast<MEMBUF_*>(a.v.payload.ptr)->refCount, 2u);
}

// A source that lives inside the target (an entry of the target's own map)
// must be read before the target's old payload is released.
TEST_F(ValueTest, CopyingFromInsideTheTargetReadsTheSourceFirst) {
  for (int op = 0; op < 4; ++op) {
    SCOPED_TRACE(op);
    Val v;
    ARRAY_* outer = Value_MakeMap(&v);
    ValueMapEntry* e = insertText(outer, "inner", nullptr);
    ARRAY_* inner = Value_MakeMap(&e->value);
    insertText(inner, "a", "alpha");
    insertText(inner, "b", "beta");
    insertText(outer, "t", "text");
    switch (op) {
      case 0: Value_Assign(&v, &e->value); break;
      case 1: Value_Clone(&v, &e->value); break;
      case 2: Value_CloneAssign(&v, &e->value); break;
      case 3: Value_MapAssign(outer, inner); break;
    }
    ARRAY_* now = Value_AsMap(&v);
    ASSERT_NE(now, nullptr);
    ASSERT_EQ(now->count, 2);
    EXPECT_EQ(toText(&Value_MapEntryAt(now, 0)->value), "alpha");
    EXPECT_EQ(toText(&Value_MapEntryAt(now, 1)->value), "beta");
  }
  // The same for text: the new text comes from a list element of the target.
  Val w;
  ARRAY_* list = Value_MakeList(&w);
  Array_Add(list);
  Value_SetText(static_cast<VALUE_*>(list->items[0]), "element", -1);
  Value_Assign(&w, static_cast<VALUE_*>(list->items[0]));
  EXPECT_EQ(toText(&w), "element");
  Value_MakeList(&w);
  Array_Add(Value_AsList(&w));
  Value_SetText(static_cast<VALUE_*>(Value_AsList(&w)->items[0]), "again", -1);
  Value_Clone(&w, static_cast<VALUE_*>(Value_AsList(&w)->items[0]));
  EXPECT_EQ(toText(&w), "again");
}

TEST_F(ValueTest, ClearKeepsTheTagAndResetEmpties) {
  VALUE_ v;
  Value_Init(&v);
  Value_SetText(&v, "abc", -1);
  Value_Clear(&v);
  EXPECT_EQ(v.tag, 15u);
  EXPECT_EQ(v.payload.ptr, nullptr);
  Value_Clear(&v);  // a null payload is tolerated
  Value_Init(&v);
  Value_MakeList(&v);
  Value_Clear(&v);
  EXPECT_EQ(v.tag, 18u);
  Value_Reset(&v);  // a released container is tolerated too
  EXPECT_EQ(v.tag, 0u);

  Value_MakeMap(&v);
  Value_Reset(&v);
  EXPECT_EQ(v.tag, 0u);
  EXPECT_EQ(v.payload.ptr, nullptr);
}

TEST_F(ValueTest, InitCopyAndInitMove) {
  Val a;
  Value_SetText(&a, "moving", -1);
  VALUE_ b;
  Value_InitCopy(&b, &a.v);
  EXPECT_EQ(b.payload.ptr, a.v.payload.ptr);
  VALUE_ c;
  Value_InitMove(&c, &b);
  EXPECT_EQ(b.tag, 0u);
  EXPECT_EQ(c.tag, 15u);
  EXPECT_EQ(toText(&c), "moving");
  Value_InitMove(&c, &c);
  EXPECT_EQ(c.tag, 15u);
  Value_Clear(&c);
}

TEST_F(ValueTest, MakersReuseTheirKindAndFailWithoutMemory) {
  Val v;
  ARRAY_* m = Value_MakeMap(&v);
  ASSERT_NE(m, nullptr);
  EXPECT_TRUE(m->sorted);
  EXPECT_EQ(Value_MakeMap(&v), m);
  ARRAY_* l = Value_MakeList(&v);
  ASSERT_NE(l, nullptr);
  EXPECT_FALSE(l->sorted);
  EXPECT_EQ(Value_MakeList(&v), l);

  // The allocator retries a while before it gives up: fail every try.
  Value_SetText(&v, "x", 1);
  Platform_HeapFailNext(1 << 30);
  EXPECT_EQ(Value_MakeMap(&v), nullptr);
  EXPECT_EQ(v.v.tag, 0u);
  EXPECT_EQ(Value_MakeList(&v), nullptr);
  EXPECT_EQ(v.v.tag, 0u);
  Platform_HeapFailNext(0);
}

}  // namespace
