/* Value: the library's tagged variant. A caller-held VALUE_ holds one of
 * nineteen kinds, from nothing through Booleans, integers, numbers, dates and
 * times to UTF-8 text, a byte buffer, a map from UTF-8 keys to values and a
 * list of values. Maps and lists are ARRAY_ records on the library heap owned
 * by the value; maps keep their entries in ascending key order (bytewise, a
 * prefix before the longer key, equal keys side by side, later ones after).
 *
 * Value operations never clear the error record and never record a shortage
 * of memory; only the readings of text as numbers record their parser's
 * result. A container or entry that cannot be allocated leaves the value
 * empty (tag 0) and the maker returns null.
 *
 * The binary encoding (ValueBin_*) is little-endian, without header: a type
 * byte (the tag, or 19/20 for short text) and a payload. Writers return the
 * bytes needed and write only when the buffer holds them (-1 when the
 * encoding would exceed INT32_MAX bytes); readers return the bytes consumed,
 * 0 for short or malformed input. */
#ifndef VESSA_CORE_VALUE_H
#define VESSA_CORE_VALUE_H

#include "vessa/core/ansistr.h"
#include "vessa/core/array.h"
#include "vessa/core/datetime.h"
#include "vessa/core/membuf.h"
#include "vessa/core/unistr.h"
#include "vessa/core/utf8str.h"

VESSA_BEGIN_C

enum {
  VALUE_EMPTY = 0,
  VALUE_BOOL = 1,
  VALUE_INT8 = 2,
  VALUE_UINT8 = 3,
  VALUE_INT16 = 4,
  VALUE_UINT16 = 5,
  VALUE_INT32 = 6,
  VALUE_UINT32 = 7,
  VALUE_INT64 = 8,
  VALUE_UINT64 = 9,
  VALUE_FLOAT = 10,
  VALUE_DOUBLE = 11,
  VALUE_DATE = 12,
  VALUE_TIME = 13,
  VALUE_DATETIME = 14,
  VALUE_TEXT = 15,
  VALUE_BYTES = 16,
  VALUE_MAP = 17,
  VALUE_LIST = 18
};

/* Eight payload bytes read by the tag: integers and numbers from byte 0
 * (little-endian), a date in the low half of a DATETIME_ and a time in its
 * high half, a Utf8Str or MemBuf handle, or the ARRAY_ of a map or list. */
typedef union VALUE_PAYLOAD_ {
  uint8_t bytes[8];
  int64_t i64;
  uint64_t u64;
  double f64;
  float f32;
  void* ptr;
} VALUE_PAYLOAD_;

typedef struct VALUE_ {
  VALUE_PAYLOAD_ payload;
  uint32_t tag;
} VALUE_;

/* One element of a map: its value, then its key (null is the empty key). */
typedef struct ValueMapEntry {
  VALUE_ value;
  UTF8STR_* key;
} ValueMapEntry;

#ifdef __cplusplus
static_assert(offsetof(VALUE_, payload) == 0, "VALUE_ layout");
static_assert(offsetof(VALUE_, tag) == 8, "VALUE_ layout");
static_assert(sizeof(VALUE_) == 16, "VALUE_ layout");
static_assert(offsetof(ValueMapEntry, value) == 0, "ValueMapEntry layout");
static_assert(offsetof(ValueMapEntry, key) == 16, "ValueMapEntry layout");
static_assert(sizeof(ValueMapEntry) == 24, "ValueMapEntry layout");
#endif

/* Life cycle. Value_Clear is the destructor: it releases what the value owns
 * and keeps the tag, so the value must be initialised again before reuse;
 * Value_Reset empties it and leaves it usable. */
VESSA_API VALUE_* Value_Init(VALUE_* value);
VESSA_API void Value_InitCopy(VALUE_* target, const VALUE_* source);
VESSA_API void Value_InitMove(VALUE_* target, VALUE_* source);
VESSA_API void Value_Clear(VALUE_* value);
/* Text and buffers are shared, containers rebuilt with their elements assigned. */
VESSA_API void Value_Assign(VALUE_* target, const VALUE_* source);
/* A deep copy: unshared text, buffers, keys and containers. */
VESSA_API void Value_Clone(VALUE_* target, const VALUE_* source);
VESSA_API void Value_Reset(VALUE_* value);

/* Setters: each releases what the old payload owned and returns what it stored. */
VESSA_API uint8_t Value_SetBool(VALUE_* value, uint8_t flag);
VESSA_API int8_t Value_SetInt8(VALUE_* value, int8_t number);
VESSA_API uint8_t Value_SetUInt8(VALUE_* value, uint8_t number);
VESSA_API int16_t Value_SetInt16(VALUE_* value, int16_t number);
VESSA_API uint16_t Value_SetUInt16(VALUE_* value, uint16_t number);
VESSA_API int32_t Value_SetInt32(VALUE_* value, int32_t number);
VESSA_API uint32_t Value_SetUInt32(VALUE_* value, uint32_t number);
VESSA_API int64_t Value_SetInt64(VALUE_* value, int64_t number);
VESSA_API uint64_t Value_SetUInt64(VALUE_* value, uint64_t number);
VESSA_API void Value_SetFloat(VALUE_* value, float number);
VESSA_API void Value_SetDouble(VALUE_* value, double number);
VESSA_API uint32_t Value_SetDate(VALUE_* value, uint32_t date);
VESSA_API uint32_t Value_SetTime(VALUE_* value, uint32_t time);
VESSA_API DATETIME_ Value_SetDateTime(VALUE_* value, DATETIME_ dateTime);

/* Text, buffer and container makers. Null text (or a null handle address)
 * leaves the value empty. */
VESSA_API void Value_SetText(VALUE_* value, const char* text, int32_t length);
VESSA_API void Value_SetUtf8Str(VALUE_* value, UTF8STR_* const* text);
VESSA_API void Value_SetUniStr(VALUE_* value, UNISTR_* const* text);
VESSA_API void Value_SetAnsiStr(VALUE_* value, ANSISTR_* const* text);
/* The value's address, which is the address of its MemBuf handle. */
VESSA_API MEMBUF_** Value_MakeBytes(VALUE_* value);
VESSA_API ARRAY_* Value_MakeList(VALUE_* value);
VESSA_API ARRAY_* Value_MakeMap(VALUE_* value);

/* Queries and conversions. */
VESSA_API uint8_t Value_IsNull(const VALUE_* value);
VESSA_API uint8_t Value_IsEmpty(const VALUE_* value);
VESSA_API uint8_t Value_GetBool(const VALUE_* value);
VESSA_API int8_t Value_GetInt8(const VALUE_* value);
VESSA_API uint8_t Value_GetUInt8(const VALUE_* value);
VESSA_API int16_t Value_GetInt16(const VALUE_* value);
VESSA_API uint16_t Value_GetUInt16(const VALUE_* value);
VESSA_API int32_t Value_GetInt32(const VALUE_* value);
VESSA_API uint32_t Value_GetUInt32(const VALUE_* value);
VESSA_API int64_t Value_GetInt64(const VALUE_* value);
VESSA_API uint64_t Value_GetUInt64(const VALUE_* value);
VESSA_API float Value_GetFloat(const VALUE_* value);
VESSA_API double Value_GetDouble(const VALUE_* value);
VESSA_API uint32_t Value_GetDate(const VALUE_* value);
VESSA_API uint32_t Value_GetTime(const VALUE_* value);
VESSA_API DATETIME_ Value_GetDateTime(const VALUE_* value);
VESSA_API void Value_ToText(const VALUE_* value, UTF8STR_** text);
VESSA_API MEMBUF_** Value_AsBytes(VALUE_* value);
VESSA_API ARRAY_* Value_AsList(const VALUE_* value);
VESSA_API ARRAY_* Value_AsMap(const VALUE_* value);

/* Map entries held by a caller. */
VESSA_API ValueMapEntry* Value_MapEntryInit(ValueMapEntry* entry);
VESSA_API void Value_MapEntryInitCopy(ValueMapEntry* target, const ValueMapEntry* source);
VESSA_API void Value_MapEntryInitMove(ValueMapEntry* target, ValueMapEntry* source);
VESSA_API void Value_MapEntryRelease(ValueMapEntry* entry);
VESSA_API void Value_MapEntryAssign(ValueMapEntry* target, const ValueMapEntry* source);
VESSA_API void Value_MapEntryClone(ValueMapEntry* target, const ValueMapEntry* source);

/* Maps: ARRAY_ records of ValueMapEntry elements in key order. */
VESSA_API void Value_MapInit(ARRAY_* map);
VESSA_API void Value_MapInitCopy(ARRAY_* target, const ARRAY_* source);
VESSA_API void Value_MapAssign(ARRAY_* target, const ARRAY_* source);
VESSA_API void Value_MapClone(ARRAY_* target, const ARRAY_* source);
/* A new entry with an empty value after every entry with an equal key; null
 * when no memory could be had. */
VESSA_API ValueMapEntry* Value_MapInsert(ARRAY_* map, UTF8STR_* const* key);
VESSA_API int32_t Value_MapRemove(ARRAY_* map, UTF8STR_* const* key);
VESSA_API ValueMapEntry* Value_MapEntryAt(const ARRAY_* map, int32_t index);
VESSA_API ValueMapEntry* Value_MapFind(ARRAY_* map, UTF8STR_* const* key);
VESSA_API void Value_MapSort(ARRAY_* map);
VESSA_API int32_t Value_MapIndexOf(ARRAY_* map, UTF8STR_* const* key);

/* Lists: ARRAY_ records of VALUE_ elements. */
VESSA_API void Value_ListInit(ARRAY_* list);
VESSA_API void Value_ListInitCopy(ARRAY_* target, const ARRAY_* source);
VESSA_API void Value_ListAssign(ARRAY_* target, const ARRAY_* source);
VESSA_API void Value_ListClone(ARRAY_* target, const ARRAY_* source);
/* Array_InitMove and Array_Destroy under the names of maps and lists. */
VESSA_API void Value_MapInitMove(ARRAY_* target, ARRAY_* source);
VESSA_API void Value_MapDestroy(ARRAY_* map);
VESSA_API void Value_ListInitMove(ARRAY_* target, ARRAY_* source);
VESSA_API void Value_ListDestroy(ARRAY_* list);

/* Binary encoding. */
VESSA_API int32_t ValueBin_Encode(const VALUE_* value, void* buffer, int32_t size);
VESSA_API int32_t ValueBin_Decode(VALUE_* value, const void* data, int32_t length);
VESSA_API int32_t ValueBin_EncodeEntry(const ValueMapEntry* entry, void* buffer, int32_t size);
VESSA_API int32_t ValueBin_DecodeEntry(ValueMapEntry* entry, const void* data, int32_t length);
VESSA_API int32_t ValueBin_EncodeMapBody(const ARRAY_* map, void* buffer, int32_t size);
VESSA_API int32_t ValueBin_DecodeMapBody(ARRAY_* map, const void* data, int32_t length);
VESSA_API int32_t ValueBin_EncodeListBody(const ARRAY_* list, void* buffer, int32_t size);
VESSA_API int32_t ValueBin_DecodeListBody(ARRAY_* list, const void* data, int32_t length);

/* In-place inspection of encodings the writers made (no length is checked).
 * A type byte above 20 has size 0. */
VESSA_API int32_t ValueBin_EncodedSize(const void* encoded);
VESSA_API uint8_t ValueBin_TypeOf(const void* encoded, int32_t* size);
VESSA_API uint8_t ValueBin_IsNull(const void* encoded);
VESSA_API uint8_t ValueBin_IsEmpty(const void* encoded);
VESSA_API int32_t ValueBin_EntrySize(const void* entry);
VESSA_API void ValueBin_EntryKey(const void* entry, UTF8STR_** key);
VESSA_API const void* ValueBin_EntryValue(const void* entry);
VESSA_API void ValueBin_ReadEntry(const void* entry, UTF8STR_** key, const void** value, int32_t* size);
VESSA_API int32_t ValueBin_MapBodySize(const void* body);
VESSA_API int32_t ValueBin_ListBodySize(const void* body);

VESSA_END_C

#endif
