/* Sockets: the socket layer's start-up (the rest of the family lands with the
 * networking subsystem). */
#ifndef VESSA_NET_SOCKET_H
#define VESSA_NET_SOCKET_H

#include "vessa/core/vessa.h"

VESSA_BEGIN_C

VESSA_API void Socket_Startup(void);

VESSA_END_C

#endif
