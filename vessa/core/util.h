/* Small services the rest of the library stands on: a sort and a binary search
 * over arrays of fixed-size elements, the library's random number generator
 * (WELL1024a) with random alphanumeric text, and two process queries. None of
 * these touches the error record. */
#ifndef VESSA_CORE_UTIL_H
#define VESSA_CORE_UTIL_H

#include "vessa/core/array.h"
#include "vessa/core/strrec.h"

VESSA_BEGIN_C

/* A generator's state: the index of the newest word and 32 words. A state of
 * the caller's must be seeded before its first draw (all zeros stay zero);
 * every random operation takes null for the process-wide default state. */
typedef struct RandomState {
  uint32_t index;
  uint32_t state[32];
} RandomState;

#ifdef __cplusplus
static_assert(offsetof(RandomState, index) == 0, "RandomState layout");
static_assert(offsetof(RandomState, state) == 4, "RandomState layout");
static_assert(sizeof(RandomState) == 132, "RandomState layout");
#endif

/* Sorts in place; the comparison is called as (element, pivot). */
VESSA_API void Util_Sort(void* base, uint32_t count, uint32_t size, CompareProc compare);
/* The address of an element comparing equal to the key (any of several), or
 * null; the comparison is called as (key, element). */
VESSA_API void* Util_BinarySearch(const void* key, const void* base, uint32_t count, uint32_t size,
                                  CompareProc compare);

/* Seed 0 seeds from the clock. */
VESSA_API void Util_RandomSeed(RandomState* state, uint32_t seed);
VESSA_API uint32_t Util_Random(RandomState* state);
/* In [0, 1). */
VESSA_API double Util_RandomDouble(RandomState* state);
/* `length` characters of [0-9a-zA-Z] and a NUL, from a generator of the call's
 * own seeded from the clock; the buffer holds length + 1 units. */
VESSA_API void Util_RandomText(char* buffer, int32_t length);
VESSA_API void Util_RandomTextWide(char16_t* buffer, int32_t length);

/* Replaces the elements of a string array (elements: heap blocks holding one
 * UniStr handle) with the process's arguments, the program first. */
VESSA_API void Util_CommandLineArgs(ARRAY_* array);
/* The program file's full path, into the handle (its old record released). */
VESSA_API void Util_ModulePath(UNISTR_** handle);

VESSA_END_C

#endif
