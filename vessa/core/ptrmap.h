/* Sorted map from key pointers to value pointers, and sorted set of value
 * pointers. Entries are kept in the order of a caller's comparison, in pages of
 * up to 32 held by a growable page array; the containers own their entries
 * through create and destroy callbacks. Iterators are positions (page, slot). */
#ifndef VESSA_CORE_PTRMAP_H
#define VESSA_CORE_PTRMAP_H

#include "vessa/core/array.h"
#include "vessa/core/vessa.h"

VESSA_BEGIN_C

#define PTRMAP_PAGE_SIZE 32

typedef struct PTRMAP_PAIR_ {
  void* key;
  void* value;
} PTRMAP_PAIR_;

typedef struct PTRMAP_PAGE_ {
  PTRMAP_PAIR_ pairs[PTRMAP_PAGE_SIZE];
  int32_t count;
} PTRMAP_PAGE_;

typedef struct PTRSET_PAGE_ {
  void* values[PTRMAP_PAGE_SIZE];
  int32_t count;
} PTRSET_PAGE_;

typedef struct PTRMAP_ {
  PTRMAP_PAGE_** pages;
  int32_t pageCapacity;
  int32_t pageCount;
  int32_t total;
  ArrayElemCtorProc keyCreate;
  ArrayElemDtorProc keyDestroy;
  ArrayElemCtorProc valueCreate;
  ArrayElemDtorProc valueDestroy;
  CompareProc compare;
} PTRMAP_;

typedef struct PTRSET_ {
  PTRSET_PAGE_** pages;
  int32_t pageCapacity;
  int32_t pageCount;
  int32_t total;
  ArrayElemCtorProc create;
  ArrayElemDtorProc destroy;
  CompareProc compare;
} PTRSET_;

/* Denotes the entry at (page, slot) when both are 0 or more and key (set:
 * value) is not null. Empty: page and slot -1. Before the first entry: page -1,
 * slot 0. After the last: the last page, slot -1. */
typedef struct PTRMAP_ITER_ {
  void* key;
  void* value;
  PTRMAP_* map;
  int32_t page;
  int32_t slot;
} PTRMAP_ITER_;

typedef struct PTRSET_ITER_ {
  void* value;
  PTRSET_* set;
  int32_t page;
  int32_t slot;
} PTRSET_ITER_;

#ifdef __cplusplus
static_assert(offsetof(PTRMAP_PAGE_, count) == 512 && offsetof(PTRSET_PAGE_, count) == 256, "page layout");
static_assert(offsetof(PTRMAP_, total) == 16 && offsetof(PTRMAP_, compare) == 56 && sizeof(PTRMAP_) == 64,
              "PTRMAP_ layout");
static_assert(offsetof(PTRSET_, total) == 16 && offsetof(PTRSET_, compare) == 40 && sizeof(PTRSET_) == 48,
              "PTRSET_ layout");
static_assert(offsetof(PTRMAP_ITER_, page) == 24 && sizeof(PTRMAP_ITER_) == 32, "PTRMAP_ITER_ layout");
static_assert(offsetof(PTRSET_ITER_, page) == 16 && sizeof(PTRSET_ITER_) == 24, "PTRSET_ITER_ layout");
#endif

VESSA_API void PtrMap_Init(PTRMAP_* map, ArrayElemCtorProc keyCreate, ArrayElemDtorProc keyDestroy,
                           ArrayElemCtorProc valueCreate, ArrayElemDtorProc valueDestroy, CompareProc compare);
VESSA_API void PtrMap_InitMove(PTRMAP_* target, PTRMAP_* source);
VESSA_API void PtrMap_Destroy(PTRMAP_* map);
VESSA_API void PtrMap_Clear(PTRMAP_* map);
VESSA_API void PtrMap_Insert(PTRMAP_* map, const void* key, uint8_t duplicates, PTRMAP_ITER_* out);
VESSA_API void PtrMap_Erase(PTRMAP_* map, const void* key, uint8_t all);
VESSA_API void PtrMap_First(PTRMAP_* map, PTRMAP_ITER_* out);
VESSA_API void PtrMap_Last(PTRMAP_* map, PTRMAP_ITER_* out);
VESSA_API void PtrMap_EraseAt(PTRMAP_* map, const PTRMAP_ITER_* it);
VESSA_API uint8_t PtrMap_Find(PTRMAP_* map, const void* key, PTRMAP_ITER_* out);
VESSA_API int32_t PtrMap_Count(PTRMAP_* map, const void* key);
VESSA_API void PtrMap_Prev(PTRMAP_ITER_* it);
VESSA_API void PtrMap_Next(PTRMAP_ITER_* it);

VESSA_API void PtrSet_Init(PTRSET_* set, ArrayElemCtorProc create, ArrayElemDtorProc destroy, CompareProc compare);
VESSA_API void PtrSet_InitMove(PTRSET_* target, PTRSET_* source);
VESSA_API void PtrSet_Destroy(PTRSET_* set);
VESSA_API void PtrSet_Clear(PTRSET_* set);
VESSA_API void PtrSet_Insert(PTRSET_* set, const void* value, uint8_t duplicates, PTRSET_ITER_* out);
VESSA_API void PtrSet_Erase(PTRSET_* set, const void* value, uint8_t all);
VESSA_API void PtrSet_First(PTRSET_* set, PTRSET_ITER_* out);
VESSA_API void PtrSet_Last(PTRSET_* set, PTRSET_ITER_* out);
VESSA_API void PtrSet_EraseAt(PTRSET_* set, const PTRSET_ITER_* it);
VESSA_API uint8_t PtrSet_Find(PTRSET_* set, const void* value, PTRSET_ITER_* out);
VESSA_API int32_t PtrSet_Count(PTRSET_* set, const void* value);
VESSA_API void PtrSet_Prev(PTRSET_ITER_* it);
VESSA_API void PtrSet_Next(PTRSET_ITER_* it);

VESSA_END_C

#endif
