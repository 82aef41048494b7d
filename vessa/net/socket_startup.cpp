// The socket layer is started once per load, whichever of the load sequence and
// this call comes first.
#include "vessa/net/socket.h"
#include "vessa/core/error_internal.h"
#include "vessa/core/startup_internal.h"

#include "platform/socket.h"

extern "C" void Socket_Startup(void) {
  if (vessa::startup::g_socketStarted) return;
  WSADATA data;
  if (WSAStartup(0x0202, &data) == 0) {
    vessa::startup::g_socketStarted = 1;
  } else {
    vessa::err::lib(vessa::kMsgSocketStartup);
  }
}
