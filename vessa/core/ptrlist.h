/* The doubly linked list of element pointers. The caller prepares the record
 * (everything zero, the two callbacks stored); the list owns its elements
 * through those callbacks. Positions are iterators that copy a node's element
 * and neighbours. */
#ifndef VESSA_CORE_PTRLIST_H
#define VESSA_CORE_PTRLIST_H

#include "vessa/core/array.h"
#include "vessa/core/vessa.h"

VESSA_BEGIN_C

typedef struct PTRLIST_NODE_ {
  void* element;
  struct PTRLIST_NODE_* prev;
  struct PTRLIST_NODE_* next;
} PTRLIST_NODE_;

typedef struct PTRLIST_ {
  PTRLIST_NODE_* head;
  PTRLIST_NODE_* tail;
  int32_t count;
  uint8_t sorted;
  ArrayElemCtorProc create;
  ArrayElemDtorProc destroy;
} PTRLIST_;

/* At a node: its element and neighbours. Before the first node: element and
 * prev null, next the head. After the last: element and next null, prev the
 * tail. Empty: all three null. */
typedef struct PTRLIST_ITER_ {
  void* element;
  PTRLIST_NODE_* prev;
  PTRLIST_NODE_* next;
  PTRLIST_* list;
} PTRLIST_ITER_;

#ifdef __cplusplus
static_assert(offsetof(PTRLIST_, count) == 16 && offsetof(PTRLIST_, sorted) == 20, "PTRLIST_ layout");
static_assert(offsetof(PTRLIST_, create) == 24 && sizeof(PTRLIST_) == 40, "PTRLIST_ layout");
static_assert(offsetof(PTRLIST_ITER_, list) == 24 && sizeof(PTRLIST_ITER_) == 32, "PTRLIST_ITER_ layout");
#endif

VESSA_API void PtrList_Clear(PTRLIST_* list);
/* The same operation: clearing is also the list's destruction. */
VESSA_API void PtrList_Destroy(PTRLIST_* list);
VESSA_API void PtrList_PushFront(PTRLIST_* list, PTRLIST_ITER_* out);
VESSA_API void PtrList_PushBack(PTRLIST_* list, PTRLIST_ITER_* out);
VESSA_API void PtrList_InsertBefore(PTRLIST_* list, const PTRLIST_ITER_* at, PTRLIST_ITER_* out);
VESSA_API void PtrList_InsertAfter(PTRLIST_* list, const PTRLIST_ITER_* at, PTRLIST_ITER_* out);
VESSA_API void PtrList_First(PTRLIST_* list, PTRLIST_ITER_* out);
VESSA_API void PtrList_Last(PTRLIST_* list, PTRLIST_ITER_* out);
VESSA_API void PtrList_Erase(PTRLIST_* list, const PTRLIST_ITER_* at);
VESSA_API void PtrList_Sort(PTRLIST_* list, CompareProc compare);
VESSA_API uint8_t PtrList_Find(PTRLIST_* list, const void* key, CompareProc compare, PTRLIST_ITER_* out);
VESSA_API void PtrList_Prev(PTRLIST_ITER_* it);
VESSA_API void PtrList_Next(PTRLIST_ITER_* it);

VESSA_END_C

#endif
