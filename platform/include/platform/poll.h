// A readiness set over sockets for servers that keep many idle connections
// without a thread each: a socket is armed to report once that it can be read
// (or that its peer closed), any one of the threads waiting on the set gets
// that report, and the socket reports again only once it is armed again. So a
// connection is never handed to two threads at once. Over epoll.
#pragma once
#include "platform/socket.h"

typedef struct PLATFORM_POLLSET_ PLATFORM_POLLSET;

#ifdef __cplusplus
extern "C" {
#endif

// Null when the system refuses (the Winsock error is left in WSAGetLastError).
PLATFORM_API PLATFORM_POLLSET* Platform_PollCreate(void);
// Meant for a set nobody waits on any more; the sockets stay open.
PLATFORM_API void Platform_PollDestroy(PLATFORM_POLLSET* set);
// Adds the socket, armed: its next report carries the token. 0 or SOCKET_ERROR.
PLATFORM_API int Platform_PollAdd(PLATFORM_POLLSET* set, SOCKET s, void* token);
// Arms a socket of the set again after its report.
PLATFORM_API int Platform_PollRearm(PLATFORM_POLLSET* set, SOCKET s, void* token);
PLATFORM_API int Platform_PollRemove(PLATFORM_POLLSET* set, SOCKET s);
// Waits up to `timeout` ms (negative: without limit) for up to `count`
// reports and stores their tokens. The count stored; 0 on a time-out and at
// once, every time, after Platform_PollWake; SOCKET_ERROR on a failure.
PLATFORM_API int Platform_PollWait(PLATFORM_POLLSET* set, void** tokens, int count, int timeout);
// Makes every wait on the set, present and future, return at once: for a
// server that is stopping.
PLATFORM_API void Platform_PollWake(PLATFORM_POLLSET* set);

#ifdef __cplusplus
}
#endif
