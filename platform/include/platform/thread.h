// Thread-local storage, threads, events, critical sections and interlocked
// operations, over pthreads and the C++ standard library.
#pragma once
#include "platform/types.h"

#define TLS_OUT_OF_INDEXES ((DWORD)0xFFFFFFFF)
#define INFINITE 0xFFFFFFFF
#define WAIT_OBJECT_0 0x00000000
#define WAIT_ABANDONED 0x00000080
#define WAIT_TIMEOUT 0x00000102
#define WAIT_FAILED 0xFFFFFFFF

#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1
#define DLL_THREAD_ATTACH 2
#define DLL_THREAD_DETACH 3

typedef DWORD (*LPTHREAD_START_ROUTINE)(LPVOID parameter);

// A critical section is an opaque recursive mutex; the storage is ours.
typedef struct CRITICAL_SECTION_ {
  void* impl;
} CRITICAL_SECTION;

#ifdef __cplusplus
extern "C" {
#endif

PLATFORM_API DWORD TlsAlloc(void);
// A slot whose non-null value is handed to `detach` when its thread ends:
// the thread-detach notification of a library.
PLATFORM_API DWORD TlsAllocEx(void (*detach)(LPVOID value));
PLATFORM_API BOOL TlsFree(DWORD index);
PLATFORM_API LPVOID TlsGetValue(DWORD index);
PLATFORM_API BOOL TlsSetValue(DWORD index, LPVOID value);

PLATFORM_API void Sleep(DWORD milliseconds);
PLATFORM_API DWORD GetCurrentThreadId(void);
PLATFORM_API DWORD GetCurrentProcessId(void);
PLATFORM_API DWORD GetTickCount(void);
PLATFORM_API ULONGLONG GetTickCount64(void);
PLATFORM_API BOOL QueryPerformanceCounter(LARGE_INTEGER* count);
PLATFORM_API BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency);

// Threads, events, mutex-like handles: waitable kernel objects closed by CloseHandle.
PLATFORM_API HANDLE CreateThread(void* security, SIZE_T stack, LPTHREAD_START_ROUTINE start,
                                 LPVOID parameter, DWORD flags, DWORD* threadId);
PLATFORM_API HANDLE CreateEventW(void* security, BOOL manualReset, BOOL initialState, LPCWSTR name);
PLATFORM_API BOOL SetEvent(HANDLE event);
PLATFORM_API BOOL ResetEvent(HANDLE event);
PLATFORM_API DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
PLATFORM_API BOOL GetExitCodeThread(HANDLE thread, DWORD* code);
PLATFORM_API BOOL CloseHandle(HANDLE handle);

PLATFORM_API void InitializeCriticalSection(CRITICAL_SECTION* cs);
PLATFORM_API void DeleteCriticalSection(CRITICAL_SECTION* cs);
PLATFORM_API void EnterCriticalSection(CRITICAL_SECTION* cs);
PLATFORM_API BOOL TryEnterCriticalSection(CRITICAL_SECTION* cs);
PLATFORM_API void LeaveCriticalSection(CRITICAL_SECTION* cs);

#ifdef __cplusplus
}
#endif

// Interlocked operations on aligned 32-bit words and pointers (sequentially consistent).
static inline LONG InterlockedCompareExchange(volatile LONG* target, LONG exchange, LONG comparand) {
  __atomic_compare_exchange_n(target, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return comparand;
}
static inline LONG InterlockedExchange(volatile LONG* target, LONG value) {
  return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}
static inline LONG InterlockedIncrement(volatile LONG* target) {
  return __atomic_add_fetch(target, 1, __ATOMIC_SEQ_CST);
}
static inline LONG InterlockedDecrement(volatile LONG* target) {
  return __atomic_sub_fetch(target, 1, __ATOMIC_SEQ_CST);
}
static inline LONG InterlockedExchangeAdd(volatile LONG* target, LONG value) {
  return __atomic_fetch_add(target, value, __ATOMIC_SEQ_CST);
}
static inline void* InterlockedCompareExchangePointer(void* volatile* target, void* exchange, void* comparand) {
  __atomic_compare_exchange_n(target, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return comparand;
}
