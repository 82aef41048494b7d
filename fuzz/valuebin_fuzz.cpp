// The four value decoders over arbitrary bytes, into fresh values and into
// values that already hold maps, lists and text; whatever one accepts must
// encode and decode back to the same encoding.
#include "vessa/core/value.h"
#include "vessa/core/value_internal.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

std::vector<uint8_t> encode(const VALUE_* v) {
  int32_t n = ValueBin_Encode(v, nullptr, 0);
  check(n > 0);
  std::vector<uint8_t> out((size_t)n);
  check(ValueBin_Encode(v, out.data(), n) == n);
  return out;
}

// A value that already holds something the decoders merge into or replace.
void prefill(VALUE_* v, uint8_t kind) {
  switch (kind % 4) {
    case 0: break;
    case 1: {
      ARRAY_* map = Value_MakeMap(v);
      const char* keys[] = {"", "a", "a", "k", "zz"};
      for (const char* k : keys) {
        UTF8STR_* key;
        Utf8Str_InitUtf8(&key, k, -1);
        Value_SetText(&Value_MapInsert(map, &key)->value, k, -1);
        Utf8Str_Release(&key);
      }
      break;
    }
    case 2: {
      ARRAY_* list = Value_MakeList(v);
      Array_SetCount(list, 3);
      Value_MakeMap(static_cast<VALUE_*>(list->items[0]));
      Value_SetText(static_cast<VALUE_*>(list->items[1]), "text", -1);
      MemBuf_AssignBytes(Value_MakeBytes(static_cast<VALUE_*>(list->items[2])), "xyz", 3);
      break;
    }
    case 3: MemBuf_AssignBytes(Value_MakeBytes(v), "bytes", 5); break;
  }
}

// Whatever the decoder built is a sound value: it encodes, the encoding reads
// back into a fresh value and gives the same bytes, and the in-place readers
// agree with it.
void roundTrip(const VALUE_* v) {
  std::vector<uint8_t> first = encode(v);
  check(ValueBin_EncodedSize(first.data()) == (int32_t)first.size());
  VALUE_ again;
  Value_Init(&again);
  check(ValueBin_Decode(&again, first.data(), (int32_t)first.size()) == (int32_t)first.size());
  check(encode(&again) == first);
  Value_Clear(&again);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  uint8_t mode = data[0];
  // An exact-size copy, so that any read past the end is caught.
  std::vector<uint8_t> input(data + 1, data + size);
  const uint8_t* p = input.data();
  int32_t n = (int32_t)input.size();

  VALUE_ v;
  Value_Init(&v);
  prefill(&v, mode >> 2);
  switch (mode & 3) {
    case 0: {
      int32_t used = ValueBin_Decode(&v, p, n);
      check(used >= 0 && used <= n);
      // A single scalar or short text is consumed exactly as far as its encoding reaches.
      if (used > 0 && (p[0] <= 14 || p[0] == 19 || p[0] == 20)) check(ValueBin_EncodedSize(p) == used);
      break;
    }
    case 1: {
      ValueMapEntry e;
      Value_MapEntryInit(&e);
      Value_InitMove(&e.value, &v);
      int32_t used = ValueBin_DecodeEntry(&e, p, n);
      check(used >= 0 && used <= n);
      Value_InitMove(&v, &e.value);
      Value_MapEntryRelease(&e);
      break;
    }
    case 2: {
      ARRAY_* map = Value_MakeMap(&v);
      int32_t used = ValueBin_DecodeMapBody(map, p, n);
      check(used >= 0 && used <= n);
      for (int32_t i = 1; i < map->count; ++i)
        check(Value_MapCompareKeys(map->items[i - 1], map->items[i]) <= 0);
      break;
    }
    case 3: {
      ARRAY_* list = Value_MakeList(&v);
      int32_t used = ValueBin_DecodeListBody(list, p, n);
      check(used >= 0 && used <= n);
      break;
    }
  }
  roundTrip(&v);
  Value_Clear(&v);
  return 0;
}
