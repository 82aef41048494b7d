// Load, thread end and unload of the library: the error record's slot and the
// socket layer's start-up.
#include "vessa/core/error_internal.h"
#include "vessa/core/startup_internal.h"
#include "vessa/net/socket.h"

#include "platform/socket.h"
#include "platform/thread.h"

namespace vessa::startup {
uint8_t g_socketStarted = 0;
}

extern "C" {

// The library's entry callback. Every path returns TRUE: loading never fails
// because of our own start-up.
BOOL DllMain(HINSTANCE, DWORD reason, LPVOID) {
  switch (reason) {
    case DLL_PROCESS_ATTACH: {
      vessa::startup::openErrorRecords();
      if (!vessa::startup::g_socketStarted) {
        WSADATA data;
        if (WSAStartup(0x0202, &data) == 0) {
          vessa::startup::g_socketStarted = 1;
        } else {
          vessa::err::lib(vessa::kMsgSocketStartup);
        }
      }
      break;
    }
    case DLL_THREAD_DETACH:
      vessa::startup::freeThreadErrorRecord();
      break;
    case DLL_PROCESS_DETACH:
      vessa::startup::closeErrorRecords();
      break;
    default:
      break;
  }
  return TRUE;
}

}  // extern "C"

namespace {
__attribute__((constructor)) void libraryLoad() { DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr); }
__attribute__((destructor)) void libraryUnload() { DllMain(nullptr, DLL_PROCESS_DETACH, nullptr); }
}  // namespace
