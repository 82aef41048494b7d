// The value's binary encoding: exact bytes, round trips, hostile input and
// in-place inspection.
#include "vessa/core/value.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

struct Val {
  VALUE_ v;
  Val() { Value_Init(&v); }
  ~Val() { Value_Clear(&v); }
  VALUE_* operator&() { return &v; }
};

struct Key {
  UTF8STR_* h = nullptr;
  explicit Key(const std::string& s) { Utf8Str_InitUtf8(&h, s.data(), (int32_t)s.size()); }
  ~Key() { Utf8Str_Release(&h); }
  UTF8STR_* const* operator&() const { return &h; }
};

std::string str(UTF8STR_* const* h) {
  const char* s = Utf8Str_CStr(h);
  return s ? std::string(s, (size_t)Utf8Str_Length(h)) : std::string();
}

// The two-call form every encoder shares: the size asked for with no buffer,
// then the bytes written into exactly that much.
template <class T> Bytes encodeWith(int32_t (*encoder)(const T*, void*, int32_t), const T* what) {
  int32_t n = encoder(what, nullptr, 0);
  EXPECT_GT(n, 0);
  Bytes out((size_t)std::max(n, 0));
  EXPECT_EQ(encoder(what, out.data(), n), n);
  return out;
}

Bytes encode(const VALUE_* v) { return encodeWith(ValueBin_Encode, v); }

int32_t decode(VALUE_* v, const Bytes& b) { return ValueBin_Decode(v, b.data(), (int32_t)b.size()); }

ValueMapEntry* put(ARRAY_* map, const std::string& key) {
  Key k(key);
  return Value_MapInsert(map, &k);
}

// A value with every kind, nested.
void buildSample(VALUE_* v) {
  ARRAY_* map = Value_MakeMap(v);
  Value_SetBool(&put(map, "bool")->value, 1);
  Value_SetInt8(&put(map, "i8")->value, -3);
  Value_SetUInt16(&put(map, "u16")->value, 65000);
  Value_SetInt64(&put(map, "i64")->value, -5000000000ll);
  Value_SetFloat(&put(map, "f")->value, 1.25f);
  Value_SetDouble(&put(map, "d")->value, -2.5);
  Value_SetDate(&put(map, "date")->value, 0x0102ABCDu);
  Value_SetTime(&put(map, "time")->value, 0x01020304u);
  Value_SetDateTime(&put(map, "dt")->value, 0x1122334455667788ull);
  Value_SetText(&put(map, "short")->value, "hello", -1);
  Value_SetText(&put(map, "medium")->value, std::string(300, 'm').c_str(), 300);
  Value_SetText(&put(map, "long")->value, std::string(70000, 'l').c_str(), 70000);
  MemBuf_AssignBytes(Value_MakeBytes(&put(map, "bytes")->value), "\0\1\2", 3);
  Value_MakeBytes(&put(map, "nobytes")->value);
  put(map, "empty");
  put(map, "dup");
  Value_SetInt32(&put(map, "dup")->value, 2);
  ARRAY_* list = Value_MakeList(&put(map, "list")->value);
  Array_SetCount(list, 3);
  Value_SetText(static_cast<VALUE_*>(list->items[0]), "x", 1);
  ARRAY_* inner = Value_MakeMap(static_cast<VALUE_*>(list->items[1]));
  Value_SetUInt32(&put(inner, "n")->value, 7);
  Value_MakeList(static_cast<VALUE_*>(list->items[2]));
}

Bytes sampleEncoding() {
  Val v;
  buildSample(&v);
  return encode(&v);
}

TEST(ValueBin, ExactEncodings) {
  struct Case {
    const char* name;
    void (*set)(VALUE_*);
    Bytes bytes;
  } cases[] = {
      {"empty", [](VALUE_*) {}, {0x00}},
      {"int32", [](VALUE_* v) { Value_SetInt32(v, 1); }, {0x06, 1, 0, 0, 0}},
      {"bool", [](VALUE_* v) { Value_SetBool(v, 1); }, {0x01, 1}},
      {"int16", [](VALUE_* v) { Value_SetInt16(v, -2); }, {0x04, 0xFE, 0xFF}},
      {"uint64", [](VALUE_* v) { Value_SetUInt64(v, 0x0102030405060708ull); }, {9, 8, 7, 6, 5, 4, 3, 2, 1}},
      {"double", [](VALUE_* v) { Value_SetDouble(v, 1.0); }, {11, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
      {"time", [](VALUE_* v) { Value_SetTime(v, 0x0A0B0C0Du); }, {13, 0x0D, 0x0C, 0x0B, 0x0A}},
      {"text", [](VALUE_* v) { Value_SetText(v, "abc", -1); }, {0x13, 0x03, 0x61, 0x62, 0x63}},
      {"null text", [](VALUE_* v) { Value_SetUtf8Str(v, std::vector<UTF8STR_*>{nullptr}.data()); },
       {0x0F, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"empty text", [](VALUE_* v) { Value_SetText(v, "", 0); }, {0x13, 0x00}},
      {"bytes", [](VALUE_* v) { MemBuf_AssignBytes(Value_MakeBytes(v), "xy", 2); }, {0x10, 2, 0, 0, 0, 'x', 'y'}},
      {"null bytes", [](VALUE_* v) { Value_MakeBytes(v); }, {0x10, 0, 0, 0, 0}},
      {"map",
       [](VALUE_* v) { Value_SetBool(&put(Value_MakeMap(v), "k")->value, 1); },
       {0x11, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x6B, 0x01, 0x01}},
      {"list", [](VALUE_* v) { Array_SetCount(Value_MakeList(v), 2); }, {0x12, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Val v;
    c.set(&v);
    Bytes b = encode(&v);
    EXPECT_EQ(b, c.bytes);
    EXPECT_EQ(ValueBin_EncodedSize(b.data()), (int32_t)b.size());
  }
}

TEST(ValueBin, TextLengthsChooseTheShortestForm) {
  struct Case {
    int32_t length;
    uint8_t type;
    size_t head;
  } cases[] = {{255, 19, 2}, {256, 20, 3}, {300, 20, 3}, {65535, 20, 3}, {65536, 15, 5}};
  for (const Case& c : cases) {
    Val v;
    std::string text((size_t)c.length, 'q');
    Value_SetText(&v, text.data(), c.length);
    Bytes b = encode(&v);
    ASSERT_EQ(b.size(), c.head + (size_t)c.length);
    EXPECT_EQ(b[0], c.type);
    if (c.length == 300) {
      EXPECT_EQ(Bytes(b.begin() + 1, b.begin() + 3), (Bytes{0x2C, 0x01}));
    }
    EXPECT_EQ(ValueBin_EncodedSize(b.data()), (int32_t)b.size());
    Val back;
    EXPECT_EQ(decode(&back, b), (int32_t)b.size());
    EXPECT_EQ(str(reinterpret_cast<UTF8STR_* const*>(&back.v.payload.ptr)), text);
  }
}

TEST(ValueBin, RoundTripKeepsEveryKind) {
  Val v;
  buildSample(&v);
  Bytes b = encode(&v);
  Val back;
  ASSERT_EQ(decode(&back, b), (int32_t)b.size());
  EXPECT_EQ(encode(&back), b);
  ARRAY_* map = Value_AsMap(&back);
  Key dup("dup"), i64("i64"), nob("nobytes");
  int32_t at = Value_MapIndexOf(map, &dup);
  ASSERT_GE(at, 0);
  EXPECT_EQ(Value_MapEntryAt(map, at)->value.tag, 0u);
  EXPECT_EQ(Value_GetInt32(&Value_MapEntryAt(map, at + 1)->value), 2);
  EXPECT_EQ(Value_GetInt64(&Value_MapFind(map, &i64)->value), -5000000000ll);
  EXPECT_EQ(Value_MapFind(map, &nob)->value.tag, 16u);
}

// Keys and texts read from one encoding may share records; changing one
// must not change another.
TEST(ValueBin, KeysAndTextsReadAlikeStayIndependent) {
  Val v;
  ARRAY_* list = Value_MakeList(&v);
  Array_SetCount(list, 3);
  for (int i = 0; i < 3; ++i) {
    ARRAY_* m = Value_MakeMap(static_cast<VALUE_*>(list->items[i]));
    Value_SetText(&put(m, "name")->value, "same", -1);
  }
  Bytes b = encode(&v);
  Val back;
  ASSERT_EQ(decode(&back, b), (int32_t)b.size());
  ARRAY_* got = Value_AsList(&back);
  ValueMapEntry* first = Value_MapEntryAt(Value_AsMap(static_cast<VALUE_*>(got->items[0])), 0);
  Utf8Str_AppendText(&first->key, "!", 1);
  EXPECT_EQ(str(&first->key), "name!");
  UTF8STR_** text = reinterpret_cast<UTF8STR_**>(&first->value.payload.ptr);
  Utf8Str_AppendText(text, "?", 1);
  EXPECT_EQ(str(text), "same?");
  for (int i = 1; i < 3; ++i) {
    ValueMapEntry* e = Value_MapEntryAt(Value_AsMap(static_cast<VALUE_*>(got->items[i])), 0);
    EXPECT_EQ(str(&e->key), "name");
    EXPECT_EQ(str(reinterpret_cast<UTF8STR_* const*>(&e->value.payload.ptr)), "same");
  }
}

// The maps of a list whose keys at one place differ from map to map (same
// length, a prefix, longer, empty, absent): each map reads back its own keys.
TEST(ValueBin, KeysAtTheSamePlaceInSuccessiveMapsReadBackAsWritten) {
  const std::vector<std::vector<std::string>> rows = {
      {"id", "name"}, {"id", "nama"}, {"id", "name", "x"}, {"idx", "name"}, {"i", "name"},
      {"", "name"},   {"id"},         {"id", "name"},      {},              {"id", "name", "x"}};
  Val v;
  ARRAY_* list = Value_MakeList(&v);
  Array_SetCount(list, (int32_t)rows.size());
  for (size_t r = 0; r < rows.size(); ++r) {
    ARRAY_* m = Value_MakeMap(static_cast<VALUE_*>(list->items[r]));
    for (const std::string& k : rows[r]) Value_SetInt32(&put(m, k)->value, (int32_t)r);
  }
  Bytes b = encode(&v);
  Val back;
  ASSERT_EQ(decode(&back, b), (int32_t)b.size());
  EXPECT_EQ(encode(&back), b);
  ARRAY_* got = Value_AsList(&back);
  ASSERT_EQ(got->count, (int32_t)rows.size());
  for (size_t r = 0; r < rows.size(); ++r) {
    SCOPED_TRACE(r);
    ARRAY_* m = Value_AsMap(static_cast<VALUE_*>(got->items[r]));
    ASSERT_EQ(m->count, (int32_t)rows[r].size());
    std::vector<std::string> keys = rows[r];
    std::sort(keys.begin(), keys.end());
    for (size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(str(&Value_MapEntryAt(m, (int32_t)i)->key), keys[i]);
  }
}

TEST(ValueBin, WritersWriteNothingIntoAShortBuffer) {
  Val v;
  buildSample(&v);
  int32_t n = ValueBin_Encode(&v, nullptr, 0);
  Bytes buffer((size_t)n, 0xEE);
  EXPECT_EQ(ValueBin_Encode(&v, buffer.data(), n - 1), n);
  EXPECT_EQ(ValueBin_Encode(&v, buffer.data(), -5), n);
  EXPECT_EQ(buffer, Bytes((size_t)n, 0xEE));
}

TEST(ValueBin, ReadingsOfSingleKinds) {
  Val v;
  // A null text reads back as the empty value; booleans read as 0 or 1; a
  // byte-order mark at the start of text is dropped.
  Value_SetInt32(&v, 5);
  EXPECT_EQ(decode(&v, {0x0F, 0xFF, 0xFF, 0xFF, 0xFF}), 5);
  EXPECT_EQ(v.v.tag, 0u);
  EXPECT_EQ(decode(&v, {0x01, 0x07}), 2);
  EXPECT_EQ(v.v.payload.bytes[0], 1);
  EXPECT_EQ(decode(&v, {0x13, 0x05, 0xEF, 0xBB, 0xBF, 'h', 'i'}), 7);
  EXPECT_EQ(str(reinterpret_cast<UTF8STR_* const*>(&v.v.payload.ptr)), "hi");
  EXPECT_EQ(decode(&v, {13, 4, 3, 2, 1}), 5);
  EXPECT_EQ(Value_GetTime(&v), 0x01020304u);
  EXPECT_EQ(decode(&v, {12, 4, 3, 2, 1}), 5);
  EXPECT_EQ(v.v.tag, 12u);
  // Bytes: a length below 1 releases a buffer the value already held.
  MemBuf_AssignBytes(Value_MakeBytes(&v), "abc", 3);
  EXPECT_EQ(decode(&v, {0x10, 0x00, 0x00, 0x00, 0x80}), 5);
  EXPECT_EQ(v.v.tag, 16u);
  EXPECT_EQ(v.v.payload.ptr, nullptr);
  EXPECT_EQ(decode(&v, {0x10, 0x02, 0x00, 0x00, 0x00, 9, 8}), 7);
  EXPECT_EQ(MemBuf_CompareBytes(Value_AsBytes(&v), "\x09\x08", 2), 0);
  // Unknown types are malformed.
  for (uint8_t type : {21, 99, 255}) EXPECT_EQ(decode(&v, {type, 0, 0, 0, 0, 0}), 0);
}

TEST(ValueBin, ShortInputGivesZeroAndReadsNothingPastTheEnd) {
  Val v;
  Value_SetInt32(&v, 42);
  EXPECT_EQ(decode(&v, {0x06, 0x01, 0x00, 0x00}), 0);
  EXPECT_EQ(Value_GetInt32(&v), 42);
  EXPECT_EQ(v.v.tag, 6u);
  EXPECT_EQ(ValueBin_Decode(&v, nullptr, 10), 0);
  // Every cut of a valid encoding is refused; each prefix sits in its own
  // exact-size block so that a read past it is caught.
  Val sample;
  buildSample(&sample);
  Bytes whole = encode(&sample);
  for (size_t cut = 0; cut < whole.size(); cut += (cut < 400 ? 1 : 997)) {
    Bytes prefix(whole.begin(), whole.begin() + (ptrdiff_t)cut);
    Val fresh;
    EXPECT_EQ(decode(&fresh, prefix), 0) << cut;
  }
  // Declared lengths that run past the end.
  EXPECT_EQ(decode(&v, {0x0F, 0x05, 0x00, 0x00, 0x00, 'a'}), 0);
  EXPECT_EQ(decode(&v, {0x13, 0x02, 'a'}), 0);
  EXPECT_EQ(decode(&v, {0x14, 0x01}), 0);
  EXPECT_EQ(decode(&v, {0x10, 0xFF, 0xFF, 0xFF, 0x7F, 1}), 0);
  EXPECT_EQ(decode(&v, {0x11, 0x01, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}), 0);
}

// A count larger than the bytes that follow is refused at once, before any
// element is made: five bytes must not ask for billions of elements.
TEST(ValueBin, CountsBeyondTheInputAreRefusedBeforeAllocating) {
  const Bytes hostile[] = {
      {0x12, 0xFF, 0xFF, 0xFF, 0x7F},
      {0x12, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00},
      {0x12, 0x00, 0x00, 0x00, 0x80, 0x00},
      {0x11, 0xFF, 0xFF, 0xFF, 0xFF},
      {0x11, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00},
      {0x12, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00},
  };
  auto start = std::chrono::steady_clock::now();
  for (const Bytes& b : hostile) {
    Val v;
    EXPECT_EQ(decode(&v, b), 0);
    ARRAY_ list;
    Value_ListInit(&list);
    EXPECT_EQ(ValueBin_DecodeListBody(&list, b.data() + 1, (int32_t)b.size() - 1), 0);
    EXPECT_EQ(list.count, 0);
    Array_Destroy(&list);
    ARRAY_ map;
    Value_MapInit(&map);
    EXPECT_EQ(ValueBin_DecodeMapBody(&map, b.data() + 1, (int32_t)b.size() - 1), 0);
    Array_Destroy(&map);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

// Nesting is capped: each level costs the reader a stack frame.
TEST(ValueBin, NestingDeeperThanTheCapIsMalformed) {
  auto nested = [](int depth, uint8_t type) {
    Bytes b;
    for (int i = 0; i < depth; ++i) {
      b.push_back(type);
      b.insert(b.end(), {1, 0, 0, 0});
      if (type == 0x11) b.insert(b.end(), {0, 0, 0, 0});  // an entry with the empty key
    }
    b.push_back(0x00);
    return b;
  };
  for (uint8_t type : {0x11, 0x12}) {
    Val ok, deep, hostile;
    Bytes b = nested(1000, type);
    EXPECT_EQ(decode(&ok, b), (int32_t)b.size());
    EXPECT_EQ(encode(&ok), b);
    EXPECT_EQ(decode(&deep, nested(1001, type)), 0);
    EXPECT_EQ(decode(&hostile, nested(200000, type)), 0);
  }
}

// Sizes are summed in 64 bits: an encoding above 2 GiB is refused whole.
TEST(ValueBin, EncodingsAbove2GiBAreRefused) {
  Val big;
  std::string chunk(64 << 20, 'z');
  Value_SetText(&big, chunk.data(), (int32_t)chunk.size());
  Val v;
  ARRAY_* list = Value_MakeList(&v);
  Array_SetCount(list, 34);  // 34 shared references to 64 MiB: 2.1 GiB encoded
  for (int i = 0; i < 34; ++i) Value_Assign(static_cast<VALUE_*>(list->items[i]), &big);
  Bytes buffer(64, 0xEE);
  EXPECT_EQ(ValueBin_Encode(&v, buffer.data(), (int32_t)buffer.size()), -1);
  EXPECT_EQ(ValueBin_Encode(&v, nullptr, 0), -1);
  EXPECT_EQ(ValueBin_EncodeListBody(list, buffer.data(), (int32_t)buffer.size()), -1);
  EXPECT_EQ(buffer, Bytes(64, 0xEE));
  Array_SetCount(list, 31);  // just under 2 GiB: measured, not written into 64 bytes
  int32_t n = ValueBin_Encode(&v, buffer.data(), (int32_t)buffer.size());
  EXPECT_EQ(n, 1 + 4 + 31 * (5 + (64 << 20)));
  EXPECT_EQ(buffer, Bytes(64, 0xEE));
}

TEST(ValueBin, MapsMergeIntoAnExistingMapInInsertionOrder) {
  Val v;
  ARRAY_* map = Value_MakeMap(&v);
  Value_SetInt32(&put(map, "b")->value, 1);
  Value_SetInt32(&put(map, "d")->value, 2);
  Val incoming;
  ARRAY_* in = Value_MakeMap(&incoming);
  Value_SetInt32(&put(in, "a")->value, 3);
  Value_SetInt32(&put(in, "b")->value, 4);
  Value_SetInt32(&put(in, "c")->value, 5);
  Bytes b = encode(&incoming);
  ASSERT_EQ(decode(&v, b), (int32_t)b.size());
  std::vector<std::pair<std::string, int32_t>> got;
  for (int32_t i = 0; i < map->count; ++i)
    got.push_back({str(&Value_MapEntryAt(map, i)->key), Value_GetInt32(&Value_MapEntryAt(map, i)->value)});
  EXPECT_EQ(got, (std::vector<std::pair<std::string, int32_t>>{{"a", 3}, {"b", 1}, {"b", 4}, {"c", 5}, {"d", 2}}));
  EXPECT_TRUE(map->sorted);
}

// Entries in any order (written by hand, descending, with repeats) end where
// inserting them one by one would put them.
TEST(ValueBin, MapEntriesInAnyOrderMatchOneByOneInsertion) {
  std::mt19937 rng(11);
  for (int round = 0; round < 3; ++round) {
    std::vector<std::string> keys;
    for (int i = 0; i < 2000; ++i) {
      if (round == 0) keys.push_back("k" + std::to_string(100000 - i));     // descending
      else if (round == 1) keys.push_back("k" + std::to_string(rng() % 5));  // repeated
      else keys.push_back("k" + std::to_string(rng() % 700));                // mixed
    }
    Bytes b = {0x11};
    uint32_t n = (uint32_t)keys.size();
    b.insert(b.end(), {(uint8_t)n, (uint8_t)(n >> 8), 0, 0});
    for (size_t i = 0; i < keys.size(); ++i) {
      uint32_t k = (uint32_t)keys[i].size();
      b.insert(b.end(), {(uint8_t)k, 0, 0, 0});
      b.insert(b.end(), keys[i].begin(), keys[i].end());
      b.insert(b.end(), {0x06, (uint8_t)i, (uint8_t)(i >> 8), 0, 0});
    }
    Val pre, ref;
    ARRAY_* refMap = Value_MakeMap(&ref);
    ARRAY_* preMap = Value_MakeMap(&pre);
    for (int i = 0; i < 50; ++i) {  // entries already there come first among equals
      std::string k = "k" + std::to_string(rng() % 7);
      Value_SetInt32(&put(refMap, k)->value, -1 - i);
      Value_SetInt32(&put(preMap, k)->value, -1 - i);
    }
    for (size_t i = 0; i < keys.size(); ++i) Value_SetInt32(&put(refMap, keys[i])->value, (int32_t)i);
    ASSERT_EQ(decode(&pre, b), (int32_t)b.size());
    EXPECT_EQ(encode(&pre), encode(&ref)) << round;
  }
}

// Short maps whose keys fall, fall with a tie, or rise and then fall: each
// reads as inserting its entries one by one, equal keys in reading order.
TEST(ValueBin, FallingAndTiedKeysReadAsOneByOneInsertion) {
  const std::vector<std::vector<std::string>> sequences = {
      {"d", "c", "b", "a"},
      {"c", "b", "b", "a"},
      {"b", "b", "a"},
      {"a", "b", "c", "a"},
      {"z", "y", "z"},
      {"k", "k", "k"},
  };
  for (const auto& keys : sequences) {
    Bytes b = {0x11, (uint8_t)keys.size(), 0, 0, 0};
    Val ref;
    ARRAY_* refMap = Value_MakeMap(&ref);
    for (size_t i = 0; i < keys.size(); ++i) {
      b.insert(b.end(), {(uint8_t)keys[i].size(), 0, 0, 0});
      b.insert(b.end(), keys[i].begin(), keys[i].end());
      b.insert(b.end(), {0x02, (uint8_t)i});
      Value_SetInt8(&put(refMap, keys[i])->value, (int8_t)i);
    }
    Val got;
    ASSERT_EQ(decode(&got, b), (int32_t)b.size());
    EXPECT_EQ(encode(&got), encode(&ref)) << keys.size() << " keys from " << keys[0];
  }
}

TEST(ValueBin, ListsAreReadInPlace) {
  Val v;
  ARRAY_* list = Value_MakeList(&v);
  Array_SetCount(list, 4);
  ARRAY_* inner = Value_MakeMap(static_cast<VALUE_*>(list->items[0]));
  Value_SetInt32(&put(inner, "old")->value, 1);
  Value_SetText(static_cast<VALUE_*>(list->items[3]), "surplus", -1);
  // Two elements: a map (merged into the map already there) and an Int8.
  Bytes b = {0x12, 2, 0, 0, 0, 0x11, 1, 0, 0, 0, 3, 0, 0, 0, 'n', 'e', 'w', 0x02, 0x09, 0x02, 0x05};
  ASSERT_EQ(decode(&v, b), (int32_t)b.size());
  ASSERT_EQ(Value_AsList(&v), list);
  ASSERT_EQ(list->count, 2);
  EXPECT_EQ(Value_AsMap(static_cast<VALUE_*>(list->items[0])), inner);
  EXPECT_EQ(inner->count, 2);
  EXPECT_EQ(Value_GetInt8(static_cast<VALUE_*>(list->items[1])), 5);
  // A count of 0 empties the list, through the value reader and the body reader.
  Bytes zero = {0x12, 0, 0, 0, 0};
  EXPECT_EQ(decode(&v, zero), 5);
  EXPECT_EQ(list->count, 0);
  Array_SetCount(list, 2);
  EXPECT_EQ(ValueBin_DecodeListBody(list, zero.data() + 1, 4), 4);
  EXPECT_EQ(list->count, 0);
}

// A C caller reads the records directly and may take a decoded container out
// of its element by copying the VALUE_ and emptying the element before the
// element goes: the container must then be wholly the caller's.
TEST(ValueBin, ContainersTakenOutByCopyingTheRecordOutliveTheirElements) {
  const Bytes b = sampleEncoding();
  Val v;
  ASSERT_EQ(decode(&v, b), (int32_t)b.size());
  ARRAY_* map = Value_AsMap(&v);
  ASSERT_NE(map, nullptr);
  int32_t at = -1;
  for (int32_t i = 0; i < map->count; ++i)
    if (str(&static_cast<ValueMapEntry*>(map->items[i])->key) == "list") at = i;
  ASSERT_GE(at, 0);
  auto* entry = static_cast<ValueMapEntry*>(map->items[at]);
  VALUE_ taken = entry->value;
  std::memset(&entry->value, 0, sizeof(entry->value));
  Value_Clear(&v);
  ARRAY_* list = Value_AsList(&taken);
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->count, 3);
  VALUE_* item = static_cast<VALUE_*>(list->items[1]);
  VALUE_ inner = *item;
  std::memset(item, 0, sizeof(*item));
  Value_Clear(&taken);
  ASSERT_NE(Value_AsMap(&inner), nullptr);
  EXPECT_EQ(Value_AsMap(&inner)->count, 1);
  Value_Clear(&inner);
}

TEST(ValueBin, EntriesAndBodies) {
  Val v;
  buildSample(&v);
  ARRAY_* map = Value_AsMap(&v);
  // Map body: written without the type byte, read into a fresh map.
  Bytes body = encodeWith(ValueBin_EncodeMapBody, map);
  const int32_t n = (int32_t)body.size();
  EXPECT_EQ(ValueBin_MapBodySize(body.data()), n);
  ARRAY_ copy;
  Value_MapInit(&copy);
  EXPECT_EQ(ValueBin_DecodeMapBody(&copy, body.data(), n), n);
  EXPECT_EQ(ValueBin_EncodeMapBody(&copy, nullptr, 0), n);
  Array_Destroy(&copy);
  Bytes whole = encode(&v);
  EXPECT_EQ(Bytes(whole.begin() + 1, whole.end()), body);

  // One entry.
  const ValueMapEntry* e = Value_MapEntryAt(map, 0);
  Bytes eb = encodeWith(ValueBin_EncodeEntry, e);
  const int32_t en = (int32_t)eb.size();
  EXPECT_EQ(ValueBin_EntrySize(eb.data()), en);
  ValueMapEntry read;
  Value_MapEntryInit(&read);
  Utf8Str_InitUtf8(&read.key, "old key", -1);
  EXPECT_EQ(ValueBin_DecodeEntry(&read, eb.data(), en), en);
  EXPECT_EQ(str(&read.key), str(&e->key));
  EXPECT_EQ(ValueBin_DecodeEntry(&read, eb.data(), en - 1), 0);
  Value_MapEntryRelease(&read);
  UTF8STR_* key = nullptr;
  const void* value = nullptr;
  int32_t size = 0;
  ValueBin_ReadEntry(eb.data(), &key, &value, &size);
  EXPECT_EQ(str(&key), str(&e->key));
  EXPECT_EQ(value, eb.data() + 4 + Utf8Str_Length(&e->key));
  EXPECT_EQ(value, ValueBin_EntryValue(eb.data()));
  EXPECT_EQ(size, en);
  ValueBin_EntryKey(eb.data(), &key);
  EXPECT_EQ(str(&key), str(&e->key));
  Utf8Str_Release(&key);
  ValueBin_ReadEntry(eb.data(), nullptr, nullptr, nullptr);

  // List body.
  ARRAY_* list = Value_AsList(&Value_MapFind(map, Key("list").operator&())->value);
  Bytes lb = encodeWith(ValueBin_EncodeListBody, list);
  const int32_t ln = (int32_t)lb.size();
  EXPECT_EQ(ValueBin_ListBodySize(lb.data()), ln);
  ARRAY_ l2;
  Value_ListInit(&l2);
  EXPECT_EQ(ValueBin_DecodeListBody(&l2, lb.data(), ln), ln);
  EXPECT_EQ(l2.count, 3);
  Array_Destroy(&l2);
}

TEST(ValueBin, InPlaceInspection) {
  Bytes text300 = {0x14, 0x2C, 0x01};
  text300.resize(303, 'a');
  EXPECT_EQ(ValueBin_EncodedSize(text300.data()), 303);
  int32_t size = 0;
  EXPECT_EQ(ValueBin_TypeOf(text300.data(), &size), 20);
  EXPECT_EQ(size, 303);
  EXPECT_EQ(ValueBin_TypeOf(text300.data(), nullptr), 20);
  struct Case {
    Bytes bytes;
    uint8_t isNull, isEmpty;
    int32_t size;
  } cases[] = {
      {{0x00}, 1, 1, 1},
      {{0x12, 0, 0, 0, 0}, 0, 1, 5},
      {{0x12, 2, 0, 0, 0, 0, 0}, 0, 0, 7},
      {{0x11, 0, 0, 0, 0}, 0, 1, 5},
      {{0x0F, 0xFF, 0xFF, 0xFF, 0xFF}, 0, 1, 5},
      {{0x0F, 1, 0, 0, 0, 'a'}, 0, 0, 6},
      {{0x10, 0, 0, 0, 0}, 0, 1, 5},
      {{0x13, 0}, 0, 1, 2},
      {{0x14, 0, 0}, 0, 1, 3},
      {{0x01, 0}, 0, 0, 2},
      {{0x06, 0, 0, 0, 0}, 0, 0, 5},
      {{0x15, 0, 0, 0, 0}, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE((int)c.bytes[0]);
    EXPECT_EQ(ValueBin_IsNull(c.bytes.data()), c.isNull);
    EXPECT_EQ(ValueBin_IsEmpty(c.bytes.data()), c.isEmpty);
    EXPECT_EQ(ValueBin_EncodedSize(c.bytes.data()), c.size);
  }
}

TEST(ValueBin, NothingTouchesTheErrorRecord) {
  Val v;
  buildSample(&v);  // the sample's list grows through the array, which records
  Err_Set(5, u"kept", -1);
  Bytes b = encode(&v);
  Val back;
  decode(&back, b);
  decode(&back, {0x12, 0xFF, 0xFF, 0xFF, 0xFF});
  ValueBin_EncodedSize(b.data());
  EXPECT_EQ(Err_GetCode(), 5);
}

// A host's hooks that make and free every block themselves (marked, so that a
// block reaching the wrong side is seen), counting what they are offered.
constexpr uint32_t kHostMark = 0x54534F48;  // "HOST"
int g_hostAllocs, g_hostReallocs, g_hostLive, g_strayFrees;
int32_t hostAlloc(uint32_t size, int32_t zero, void** out) {
  auto* raw = static_cast<uint32_t*>(zero ? std::calloc(1, size + 16) : std::malloc(size + 16));
  raw[0] = kHostMark;
  ++g_hostAllocs;
  ++g_hostLive;
  *out = raw + 4;
  return 1;
}
int32_t hostFree(void* block) {
  if (!block) return 1;
  auto* raw = static_cast<uint32_t*>(block) - 4;
  if (raw[0] != kHostMark) {
    ++g_strayFrees;
    return 0;
  }
  raw[0] = 0;
  --g_hostLive;
  std::free(raw);
  return 1;
}
int32_t hostRealloc(void* block, uint32_t size, int32_t zero, void** out) {
  ++g_hostReallocs;
  if (!block) return hostAlloc(size, zero, out);
  if (size == 0) {
    hostFree(block);
    *out = nullptr;
    return 1;
  }
  auto* raw = static_cast<uint32_t*>(std::realloc(static_cast<uint32_t*>(block) - 4, size + 16));
  *out = raw + 4;
  return 1;
}

// The body of the test below, run in a process of its own: the hooks are
// fixed by the first allocation.
void decodeUnderHostHooks() {
  Mem_SetHooks(hostAlloc, hostFree, hostRealloc, nullptr, nullptr);
  Mem_Init(1);
  Bytes bytes;
  {
    Val source;
    ARRAY_* list = Value_MakeList(&source);
    Array_SetCount(list, 50);
    for (int i = 0; i < 50; ++i) {
      ARRAY_* map = Value_MakeMap(static_cast<VALUE_*>(list->items[i]));
      for (const char* k : {"id", "name", "tags"}) {
        Key key(k);
        Value_SetText(&Value_MapInsert(map, &key)->value, ("text " + std::to_string(i)).c_str(), -1);
      }
    }
    bytes = encodeWith(ValueBin_Encode, &source);
  }
  int allocsBefore = g_hostAllocs, reallocsBefore = g_hostReallocs, liveBefore = g_hostLive;
  {
    Val decoded;
    EXPECT_EQ(ValueBin_Decode(&decoded, bytes.data(), (int32_t)bytes.size()), (int32_t)bytes.size());
    EXPECT_EQ(encodeWith(ValueBin_Encode, &decoded), bytes);
    // 50 items and maps, 150 entries and the list's ARRAY_, at least.
    EXPECT_GE(g_hostAllocs - allocsBefore, 251);
    // Each map's and the list's slot array, first made as a reallocation.
    EXPECT_GE(g_hostReallocs - reallocsBefore, 51);
  }
  EXPECT_EQ(g_hostLive, liveBefore);
  EXPECT_EQ(g_strayFrees, 0);
}

// The decoder makes its elements, containers and slot arrays by the
// allocator's own inline paths: a host that took over allocation still sees
// every one of them, and every one comes back to it.
TEST(ValueBinHooks, DecodedTreesAreMadeAndFreedThroughTheHostsHooks) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT({ decodeUnderHostHooks(); std::exit(::testing::Test::HasFailure() ? 1 : 0); },
              ::testing::ExitedWithCode(0), "");
}

}  // namespace
