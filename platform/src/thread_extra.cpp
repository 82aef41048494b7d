// Spin-count critical sections and yielding, beside thread.cpp's services.
#include "platform/thread_extra.h"
#include "platform/errors.h"

#include <mutex>
#include <new>
#include <thread>

extern "C" {

// The section's storage must be what thread.cpp's Enter/Leave/Delete expect:
// a recursive mutex of ours behind the opaque pointer.
BOOL InitializeCriticalSectionAndSpinCount(CRITICAL_SECTION* cs, DWORD) {
  cs->impl = new (std::nothrow) std::recursive_mutex();
  if (!cs->impl) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  return TRUE;
}

BOOL SwitchToThread(void) {
  std::this_thread::yield();
  return TRUE;
}

}  // extern "C"
