/* The library's growable array of element pointers. The caller holds the
 * record; the array owns its elements through the create and destroy
 * callbacks given at initialisation and never copies or compares them itself. */
#ifndef VESSA_CORE_ARRAY_H
#define VESSA_CORE_ARRAY_H

#include "vessa/core/vessa.h"

VESSA_BEGIN_C

/* Makes one new element. */
typedef void* (*ArrayElemCtorProc)(void);
/* Destroys one element. */
typedef void (*ArrayElemDtorProc)(void* element);
/* Orders a before b (negative), equal (0) or after (positive). */
typedef int32_t (*CompareProc)(const void* a, const void* b);

typedef struct ARRAY_ {
  void** items;
  int32_t capacity;
  int32_t count;
  uint8_t sorted;
  ArrayElemCtorProc create;
  ArrayElemDtorProc destroy;
} ARRAY_;

#ifdef __cplusplus
static_assert(offsetof(ARRAY_, items) == 0, "ARRAY_ layout");
static_assert(offsetof(ARRAY_, capacity) == 8, "ARRAY_ layout");
static_assert(offsetof(ARRAY_, count) == 12, "ARRAY_ layout");
static_assert(offsetof(ARRAY_, sorted) == 16, "ARRAY_ layout");
static_assert(offsetof(ARRAY_, create) == 24, "ARRAY_ layout");
static_assert(offsetof(ARRAY_, destroy) == 32, "ARRAY_ layout");
static_assert(sizeof(ARRAY_) == 40, "ARRAY_ layout");
#endif

VESSA_API void Array_Init(ARRAY_* array, ArrayElemCtorProc create, ArrayElemDtorProc destroy);
VESSA_API void Array_InitMove(ARRAY_* target, ARRAY_* source);
/* Second export names of the same two operations. */
VESSA_API void Array_Init2(ARRAY_* array, ArrayElemCtorProc create, ArrayElemDtorProc destroy);
VESSA_API void Array_InitMove2(ARRAY_* target, ARRAY_* source);
VESSA_API void Array_Destroy(ARRAY_* array);
VESSA_API void Array_SetCapacity(ARRAY_* array, int32_t capacity);
VESSA_API void Array_SetCount(ARRAY_* array, int32_t count);
VESSA_API void Array_Clear(ARRAY_* array);
VESSA_API int32_t Array_Add(ARRAY_* array);
VESSA_API int32_t Array_Insert(ARRAY_* array, int32_t index);
VESSA_API void Array_Delete(ARRAY_* array, int32_t index);
VESSA_API int32_t Array_DeleteRange(ARRAY_* array, int32_t start, int32_t number);
VESSA_API void Array_Sort(ARRAY_* array, CompareProc compare);
VESSA_API int32_t Array_Find(const ARRAY_* array, const void* key, CompareProc compare);
VESSA_API int32_t Array_FindInsertPos(const ARRAY_* array, const void* key, CompareProc compare);

VESSA_END_C

#endif
