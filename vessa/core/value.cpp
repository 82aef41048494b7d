// The tagged value's life cycle, copies, setters and makers. Every operation
// that replaces a payload builds the new one before it releases the old, so a
// source that lives inside the target (an entry of the target's own map, the
// target's own text) is read before it is freed.
#include "vessa/core/value.h"
#include "vessa/core/mem_internal.h"
#include "vessa/core/str_ops_internal.h"
#include "vessa/core/value_internal.h"

namespace vessa::value {

namespace {

// Array_Destroy of a value's own container, asking ahead for the elements to
// come and what they hold (prefetchAhead): releasing a large tree is
// otherwise one cache miss after another.
// The element callbacks of the value's own containers, with the walk's run.
void freeEntry(ValueMapEntry* e, vessa::mem::BlockRun* run) {
  if (owns(e->value.tag)) releasePayload(e->value.tag, e->value.payload.ptr, run);
  vessa::str::release(reinterpret_cast<StrHeader*>(e->key));
  vessa::mem::give(run, e);
}

void freeItem(VALUE_* v, vessa::mem::BlockRun* run) {
  if (owns(v->tag)) releasePayload(v->tag, v->payload.ptr, run);
  vessa::mem::give(run, v);
}

template <class Element> void destroyElements(ARRAY_* a, vessa::mem::BlockRun* run) {
  int32_t n = a->count;
  if (a->destroy && n > 0) {
    prefetchFirst(a->items, n);
    for (int32_t i = 0; i < n; ++i) {
      prefetchAhead<Element>(a->items, i, n);
      void* element = a->items[i];
      // Elements the value made itself go back through the walk's run.
      if (a->destroy == Value_MapEntryFree) {
        if (element) freeEntry(static_cast<ValueMapEntry*>(element), run);
      } else if (a->destroy == Value_ListItemFree) {
        if (element) freeItem(static_cast<VALUE_*>(element), run);
      } else {
        a->destroy(element);
      }
    }
  }
  a->count = 0;
  vessa::mem::give(run, a->items);
  a->items = nullptr;
  a->capacity = 0;
}

void releaseContainer(uint32_t tag, ARRAY_* a, vessa::mem::BlockRun* run) {
  if (tag == VALUE_MAP) destroyElements<ValueMapEntry>(a, run);
  else destroyElements<VALUE_>(a, run);
  vessa::mem::give(run, a);
}

}  // namespace

void releasePayload(uint32_t tag, void* ptr, vessa::mem::BlockRun* run) {
  if (!ptr) return;
  switch (tag) {
    case VALUE_TEXT: vessa::str::release(static_cast<StrHeader*>(ptr)); break;
    case VALUE_BYTES: {
      MEMBUF_* b = static_cast<MEMBUF_*>(ptr);
      MemBuf_Release(&b);
      break;
    }
    case VALUE_MAP:
    case VALUE_LIST: {
      ARRAY_* a = static_cast<ARRAY_*>(ptr);
      if (run) {
        releaseContainer(tag, a, run);
      } else {
        vessa::mem::BlockRun own;
        releaseContainer(tag, a, &own);
      }
      break;
    }
  }
}

ARRAY_* newMap(vessa::mem::BlockRun* run) {
  ARRAY_* a = static_cast<ARRAY_*>(vessa::mem::take(run, sizeof(ARRAY_)));
  if (a) Value_MapInit(a);
  return a;
}

ARRAY_* newList(vessa::mem::BlockRun* run) {
  ARRAY_* a = static_cast<ARRAY_*>(vessa::mem::take(run, sizeof(ARRAY_)));
  if (a) Value_ListInit(a);
  return a;
}

ValueMapEntry* newEntry(vessa::mem::BlockRun* run) {
  ValueMapEntry* e = static_cast<ValueMapEntry*>(vessa::mem::take(run, sizeof(ValueMapEntry)));
  if (e) {
    e->value.payload.u64 = 0;
    e->value.tag = VALUE_EMPTY;
    e->key = nullptr;
  }
  return e;
}

VALUE_* newItem(vessa::mem::BlockRun* run) {
  VALUE_* v = static_cast<VALUE_*>(vessa::mem::take(run, sizeof(VALUE_)));
  if (v) {
    v->payload.u64 = 0;
    v->tag = VALUE_EMPTY;
  }
  return v;
}

namespace {

void copyInto(VALUE_* target, const VALUE_* source, bool deep);

// Fills a new, empty container with copies of the source's elements. A
// shortage ends the copy early: what was copied stays, nothing leaks.
void fillMap(ARRAY_* dst, const ARRAY_* src, bool deep) {
  int32_t n = src->count;
  if (n > 0 && !reserve(dst, n)) return;
  for (int32_t i = 0; i < n; ++i) {
    const ValueMapEntry* s = static_cast<const ValueMapEntry*>(src->items[i]);
    ValueMapEntry* e = newEntry();
    if (!e) break;
    StrHeader* key = reinterpret_cast<StrHeader*>(s->key);
    if (deep) {
      e->key = nullptr;
      if (key && key->length > 0) Utf8Str_InitUtf8(&e->key, reinterpret_cast<const char*>(key + 1), key->length);
    } else {
      if (key) ++key->refCount;
      e->key = s->key;
    }
    copyInto(&e->value, &s->value, deep);
    dst->items[dst->count++] = e;
  }
  dst->sorted = src->sorted;
}

void fillList(ARRAY_* dst, const ARRAY_* src, bool deep) {
  int32_t n = src->count;
  if (n > 0 && !reserve(dst, n)) return;
  for (int32_t i = 0; i < n; ++i) {
    VALUE_* v = newItem();
    if (!v) break;
    copyInto(v, static_cast<const VALUE_*>(src->items[i]), deep);
    dst->items[dst->count++] = v;
  }
  dst->sorted = src->sorted;
}

// The new payload of an owning kind, copied from the source. `tag` turns 0
// when a container could not be allocated.
void* buildOwned(const VALUE_* source, bool deep, uint32_t& tag) {
  switch (tag) {
    case VALUE_TEXT: {
      StrHeader* r = textOf(source);
      if (!deep) {
        if (r) ++r->refCount;
        return r;
      }
      UTF8STR_* copy = nullptr;
      if (r && r->length > 0) Utf8Str_InitUtf8(&copy, reinterpret_cast<const char*>(r + 1), r->length);
      return copy;
    }
    case VALUE_BYTES: {
      MEMBUF_* b = bytesOf(source);
      if (!deep) {
        if (b) ++b->refCount;
        return b;
      }
      MEMBUF_* copy = nullptr;
      if (b) MemBuf_InitBytes(&copy, b + 1, b->length);
      return copy;
    }
    case VALUE_MAP:
    case VALUE_LIST: {
      ARRAY_* a = tag == VALUE_MAP ? newMap() : newList();
      if (!a) {
        tag = VALUE_EMPTY;
        return nullptr;
      }
      if (const ARRAY_* src = arrayOf(source)) {
        if (tag == VALUE_MAP) fillMap(a, src, deep);
        else fillList(a, src, deep);
      }
      return a;
    }
  }
  return nullptr;
}

// Makes the target a copy of the source; the target may own anything, and
// the source may live inside it.
void copyInto(VALUE_* target, const VALUE_* source, bool deep) {
  uint32_t tag = source->tag;
  if (owns(tag)) {
    void* p = buildOwned(source, deep, tag);
    replacePayload(target, tag, p);
    return;
  }
  VALUE_PAYLOAD_ bits = source->payload;
  dropOwned(target);
  if (tag >= VALUE_BOOL && tag <= VALUE_UINT32) std::memcpy(target->payload.bytes, bits.bytes, 4);
  else if (tag != VALUE_EMPTY) target->payload.u64 = bits.u64;
  target->tag = tag;
}

template <typename T> inline T storeScalar(VALUE_* v, uint32_t tag, T x) {
  dropOwned(v);
  std::memcpy(v->payload.bytes, &x, sizeof(T));
  v->tag = tag;
  return x;
}

// Text of another kind, converted into a new UTF-8 record by `init`.
template <class Handle>
void setConverted(VALUE_* value, Handle* const* text, void (*init)(UTF8STR_**, Handle* const*)) {
  if (!text) {
    Value_Reset(value);
    return;
  }
  UTF8STR_* s;
  init(&s, text);
  replacePayload(value, VALUE_TEXT, s);
}

}  // namespace
}  // namespace vessa::value

using namespace vessa::value;

extern "C" {

void* Value_MapEntryNew(void) { return newEntry(); }

void Value_MapEntryFree(void* entry) {
  if (entry) freeEntry(static_cast<ValueMapEntry*>(entry), nullptr);
}

void* Value_ListItemNew(void) { return newItem(); }

void Value_ListItemFree(void* item) {
  if (item) freeItem(static_cast<VALUE_*>(item), nullptr);
}

VALUE_* Value_Init(VALUE_* value) {
  value->payload.u64 = 0;
  value->tag = VALUE_EMPTY;
  return value;
}

void Value_InitCopy(VALUE_* target, const VALUE_* source) {
  if (target == source) return;
  Value_Init(target);
  copyInto(target, source, false);
}

void Value_InitMove(VALUE_* target, VALUE_* source) {
  if (target == source) return;
  *target = *source;
  Value_Init(source);
}

void Value_Clear(VALUE_* value) {
  if (owns(value->tag)) {
    void* old = value->payload.ptr;
    value->payload.ptr = nullptr;
    releasePayload(value->tag, old);
  }
}

void Value_Assign(VALUE_* target, const VALUE_* source) {
  if (target != source) copyInto(target, source, false);
}

void Value_Clone(VALUE_* target, const VALUE_* source) {
  if (target != source) copyInto(target, source, true);
}

void Value_CloneAssign(VALUE_* target, const VALUE_* source) { Value_Clone(target, source); }

void Value_Reset(VALUE_* value) {
  dropOwned(value);
  value->tag = VALUE_EMPTY;
}

uint8_t Value_SetBool(VALUE_* v, uint8_t x) { return storeScalar(v, VALUE_BOOL, x); }
int8_t Value_SetInt8(VALUE_* v, int8_t x) { return storeScalar(v, VALUE_INT8, x); }
uint8_t Value_SetUInt8(VALUE_* v, uint8_t x) { return storeScalar(v, VALUE_UINT8, x); }
int16_t Value_SetInt16(VALUE_* v, int16_t x) { return storeScalar(v, VALUE_INT16, x); }
uint16_t Value_SetUInt16(VALUE_* v, uint16_t x) { return storeScalar(v, VALUE_UINT16, x); }
int32_t Value_SetInt32(VALUE_* v, int32_t x) { return storeScalar(v, VALUE_INT32, x); }
uint32_t Value_SetUInt32(VALUE_* v, uint32_t x) { return storeScalar(v, VALUE_UINT32, x); }
int64_t Value_SetInt64(VALUE_* v, int64_t x) { return storeScalar(v, VALUE_INT64, x); }
uint64_t Value_SetUInt64(VALUE_* v, uint64_t x) { return storeScalar(v, VALUE_UINT64, x); }
void Value_SetFloat(VALUE_* v, float x) { storeScalar(v, VALUE_FLOAT, x); }
void Value_SetDouble(VALUE_* v, double x) { storeScalar(v, VALUE_DOUBLE, x); }
uint32_t Value_SetDate(VALUE_* v, uint32_t x) { return storeScalar(v, VALUE_DATE, x); }
uint32_t Value_SetTime(VALUE_* v, uint32_t x) { return storeScalar(v, VALUE_TIME, x); }
DATETIME_ Value_SetDateTime(VALUE_* v, DATETIME_ x) { return storeScalar(v, VALUE_DATETIME, x); }

void Value_SetText(VALUE_* value, const char* text, int32_t length) {
  if (!text) {
    Value_Reset(value);
    return;
  }
  UTF8STR_* s;
  Utf8Str_InitUtf8(&s, text, length);
  replacePayload(value, VALUE_TEXT, s);
}

void Value_SetUtf8Str(VALUE_* value, UTF8STR_* const* text) {
  if (!text) {
    Value_Reset(value);
    return;
  }
  StrHeader* r = reinterpret_cast<StrHeader*>(*text);
  if (r) ++r->refCount;
  replacePayload(value, VALUE_TEXT, r);
}

void Value_SetUniStr(VALUE_* value, UNISTR_* const* text) { setConverted(value, text, Utf8Str_InitUniStr); }

void Value_SetAnsiStr(VALUE_* value, ANSISTR_* const* text) { setConverted(value, text, Utf8Str_InitAnsiStr); }

MEMBUF_** Value_MakeBytes(VALUE_* value) {
  if (value->tag != VALUE_BYTES) replacePayload(value, VALUE_BYTES, nullptr);
  return reinterpret_cast<MEMBUF_**>(&value->payload.ptr);
}

ARRAY_* Value_MakeList(VALUE_* value) {
  if (value->tag == VALUE_LIST && arrayOf(value)) return arrayOf(value);
  ARRAY_* a = newList();
  replacePayload(value, a ? VALUE_LIST : VALUE_EMPTY, a);
  return a;
}

ARRAY_* Value_MakeMap(VALUE_* value) {
  if (value->tag == VALUE_MAP && arrayOf(value)) return arrayOf(value);
  ARRAY_* a = newMap();
  replacePayload(value, a ? VALUE_MAP : VALUE_EMPTY, a);
  return a;
}

}  // extern "C"
