// A readiness set over sockets for servers that keep many idle connections
// without a thread each. A socket is added either armed to report once that it
// can be read (or that its peer closed), reporting again only once it is armed
// again, or edge-reporting: it reports whenever bytes or the peer's end arrive
// after its last report, so its reader must receive until a receive returns
// less than it asked for before waiting on the set again, and no arming costs
// a call per report. Over epoll.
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
// Adds the socket edge-reporting, its reports carrying the token. A socket
// with bytes already waiting reports at once.
PLATFORM_API int Platform_PollAddEdge(PLATFORM_POLLSET* set, SOCKET s, void* token);
// Arms a socket of the set (added armed) again after its report.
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
