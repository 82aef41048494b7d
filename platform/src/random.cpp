// Random bytes over getrandom, retried on interruption and short results.
#include "platform/errors.h"
#include "platform/random.h"

#include <cerrno>
#include <sys/random.h>

extern "C" {

BOOL Platform_Random(void* buffer, DWORD size) {
  auto* p = static_cast<unsigned char*>(buffer);
  DWORD done = 0;
  while (done < size) {
    ssize_t n = ::getrandom(p + done, size - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      Platform_SetLastErrorFromErrno(errno, nullptr, PLATFORM_EEXIST_FILE);
      return FALSE;
    }
    done += (DWORD)n;
  }
  return TRUE;
}

}  // extern "C"
