// Socket layer start-up and the socket error slot (Winsock numbering).
#include "platform/socket.h"
#include "platform/errors.h"

#include <cstring>

extern "C" {

int WSAStartup(WORD version, WSADATA* data) {
  if (data) {
    std::memset(data, 0, sizeof(*data));
    data->wVersion = version;
    data->wHighVersion = MAKEWORD(2, 2);
    std::strcpy(data->szDescription, "BSD sockets");
    std::strcpy(data->szSystemStatus, "Running");
  }
  return 0;
}

int WSACleanup(void) { return 0; }

// Winsock keeps its error in the thread's last-error slot, and so do we.
int WSAGetLastError(void) { return (int)GetLastError(); }
void WSASetLastError(int code) { SetLastError((DWORD)code); }

}  // extern "C"
