// Thread services beside those of thread.h: a critical section set up with a
// spin count (and a result, so that a failed set-up can be told), and giving
// up the rest of the time slice.
#pragma once
#include "platform/thread.h"

#ifdef __cplusplus
extern "C" {
#endif

// Sets up the same section as InitializeCriticalSection (DeleteCriticalSection
// ends it) but fails with FALSE and ERROR_NOT_ENOUGH_MEMORY, the section left
// empty, instead of throwing. The spin count is taken and not used: waiting on
// the mutex already spins briefly before it sleeps.
PLATFORM_API BOOL InitializeCriticalSectionAndSpinCount(CRITICAL_SECTION* cs, DWORD spinCount);

// Lets another ready thread run; TRUE (a switch may have happened; the
// scheduler does not say).
PLATFORM_API BOOL SwitchToThread(void);

#ifdef __cplusplus
}
#endif
