// Winsock-shaped sockets over BSD sockets. The start-up is kept for the shape
// of the library's load sequence; on Linux it always succeeds.
#pragma once
#include "platform/types.h"

typedef struct WSADATA_ {
  WORD wVersion;
  WORD wHighVersion;
  char szDescription[257];
  char szSystemStatus[129];
} WSADATA;

#ifdef __cplusplus
extern "C" {
#endif

PLATFORM_API int WSAStartup(WORD version, WSADATA* data);
PLATFORM_API int WSACleanup(void);
PLATFORM_API int WSAGetLastError(void);
PLATFORM_API void WSASetLastError(int code);

#ifdef __cplusplus
}
#endif
