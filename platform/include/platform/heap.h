// Process heap and private heaps. Each block carries a header with its exact
// requested size (HeapSize) and its place in its heap's block list, so that
// HeapDestroy frees every live block as the system's heaps do.
#pragma once
#include "platform/types.h"

#define HEAP_NO_SERIALIZE 0x00000001
#define HEAP_GENERATE_EXCEPTIONS 0x00000004
#define HEAP_ZERO_MEMORY 0x00000008
#define HEAP_REALLOC_IN_PLACE_ONLY 0x00000010

#define LMEM_FIXED 0x0000
#define LMEM_ZEROINIT 0x0040
#define LPTR (LMEM_FIXED | LMEM_ZEROINIT)

typedef enum HEAP_INFORMATION_CLASS_ {
  HeapCompatibilityInformation = 0,
  HeapEnableTerminationOnCorruption = 1
} HEAP_INFORMATION_CLASS;

#ifdef __cplusplus
extern "C" {
#endif

PLATFORM_API HANDLE GetProcessHeap(void);
PLATFORM_API HANDLE HeapCreate(DWORD options, SIZE_T initial, SIZE_T maximum);
PLATFORM_API BOOL HeapDestroy(HANDLE heap);
// Called for every node a container makes and drops: callers reach these two
// through their global offset table entry, without the extra jump of a PLT stub.
#if defined(__GNUC__) && !defined(__clang__)
#define PLATFORM_HOT_API PLATFORM_API __attribute__((noplt))
#else
#define PLATFORM_HOT_API PLATFORM_API
#endif
PLATFORM_HOT_API LPVOID HeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes);
PLATFORM_API LPVOID HeapReAlloc(HANDLE heap, DWORD flags, LPVOID block, SIZE_T bytes);
PLATFORM_HOT_API BOOL HeapFree(HANDLE heap, DWORD flags, LPVOID block);
#undef PLATFORM_HOT_API
// The requested size of the block, or (SIZE_T)-1 for a null block.
PLATFORM_API SIZE_T HeapSize(HANDLE heap, DWORD flags, LPCVOID block);
PLATFORM_API BOOL HeapSetInformation(HANDLE heap, HEAP_INFORMATION_CLASS cls, LPVOID info, SIZE_T length);
PLATFORM_API BOOL HeapQueryInformation(HANDLE heap, HEAP_INFORMATION_CLASS cls, LPVOID info,
                                       SIZE_T length, SIZE_T* returned);

PLATFORM_API HLOCAL LocalAlloc(UINT flags, SIZE_T bytes);
PLATFORM_API HLOCAL LocalFree(HLOCAL block);

// Test hook: makes the next `count` allocations of any heap fail (0 turns it off).
PLATFORM_API void Platform_HeapFailNext(int count);

#ifdef __cplusplus
}
#endif
