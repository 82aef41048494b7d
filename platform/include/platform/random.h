// Random bytes from the kernel's generator, for choices a remote peer must not
// be able to predict. There is no weaker fallback: a caller that gets false
// decides what to do without them.
#pragma once
#include "platform/types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Fills all `size` bytes; false (with the last error set) when the kernel
// gives none.
PLATFORM_API BOOL Platform_Random(void* buffer, DWORD size);

#ifdef __cplusplus
}
#endif
