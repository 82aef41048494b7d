/* The blocking IPv4 TCP connection with time-outs in milliseconds, and the socket
 * utilities the networking code shares (stopping the socket layer, recording the
 * last socket error, parsing a dotted address).
 *
 * Error record: only TcpClient_Connect clears it on entry; every other operation
 * leaves it as it was when it succeeds, so a caller that tests the code after a
 * read or write clears it first. Code 1 carries a fixed English text; a receive
 * time-out records 10060 "Read timed out.", a send time-out 10060 "Write timed
 * out."; other failures carry the socket error number with the system's text.
 * A record belongs to one thread at a time.
 *
 * Pace: a read that waits for its whole length and every write must move at
 * least 4096 bytes (or all that is left of them) in every period of the
 * record's receive or send time-out, not merely a byte within each one. A
 * write's clock runs only while it waits for room, and carries from one write
 * to the next on the same thread and connection, so that small writes buy no
 * fresh period each. A time-out of 0 times nothing. A bound on each send and
 * each receive alone would let a peer that moves a byte inside every time-out
 * hold a caller that loops over them for as long as it likes. */
#ifndef VESSA_NET_TCPCLIENT_H
#define VESSA_NET_TCPCLIENT_H

#include "vessa/core/strrec.h"
#include "vessa/core/stream.h"
#include "vessa/core/vessa.h"

VESSA_BEGIN_C

#define TCPCLIENT_DEFAULT_TIMEOUT 10000
/* The transfer buffer of the stream forms. */
#define TCPCLIENT_STREAM_CHUNK 16386

/* Caller-held. The host string is owned by the record. A record that holds a
 * socket without being connected exists only between a server's accept and its
 * TcpClient_Connect with an empty host, which adopts that socket. */
typedef struct TCPCLIENT_ {
  int32_t socket;          /* -1 when there is none */
  uint8_t connected;
  UTF8STR_* host;          /* host name or dotted address; null = empty */
  uint32_t port;           /* only the low 16 bits are used */
  uint32_t connectTimeout; /* milliseconds, counted in whole seconds */
  uint32_t receiveTimeout; /* milliseconds; 0 = the socket's own default */
  uint32_t sendTimeout;    /* milliseconds; 0 = the socket's own default */
} TCPCLIENT_;

#ifdef __cplusplus
static_assert(offsetof(TCPCLIENT_, socket) == 0, "TCPCLIENT_ layout");
static_assert(offsetof(TCPCLIENT_, connected) == 4, "TCPCLIENT_ layout");
static_assert(offsetof(TCPCLIENT_, host) == 8, "TCPCLIENT_ layout");
static_assert(offsetof(TCPCLIENT_, port) == 16, "TCPCLIENT_ layout");
static_assert(offsetof(TCPCLIENT_, connectTimeout) == 20, "TCPCLIENT_ layout");
static_assert(offsetof(TCPCLIENT_, receiveTimeout) == 24, "TCPCLIENT_ layout");
static_assert(offsetof(TCPCLIENT_, sendTimeout) == 28, "TCPCLIENT_ layout");
static_assert(sizeof(TCPCLIENT_) == 32, "TCPCLIENT_ layout");
#endif

/* Calls the socket layer's clean-up; the started flag stays set, so a later
 * Socket_Startup does nothing. */
VESSA_API void Socket_Cleanup(void);
/* Records the thread's last socket error with the system's text for it, or
 * "Unknown WinSock Error." when the system has none. */
VESSA_API void Socket_SetLastError(void);

VESSA_API void TcpClient_Init(TCPCLIENT_* client);
/* The destination's old contents are overwritten, not released. */
VESSA_API void TcpClient_InitMove(TCPCLIENT_* target, TCPCLIENT_* source);
VESSA_API void TcpClient_Destroy(TCPCLIENT_* client);
/* Takes effect at the next connect. */
VESSA_API void TcpClient_SetHost(TCPCLIENT_* client, const char* host);
VESSA_API void TcpClient_SetPort(TCPCLIENT_* client, uint32_t port);
/* A time-out <= 0 keeps the stored one; a positive one is stored first. With an
 * empty host the socket already in the record is adopted. */
VESSA_API int32_t TcpClient_Connect(TCPCLIENT_* client, int32_t timeout);
VESSA_API void TcpClient_Disconnect(TCPCLIENT_* client, int32_t graceful);
VESSA_API void TcpClient_SetReceiveTimeout(TCPCLIENT_* client, uint32_t milliseconds);
VESSA_API void TcpClient_SetSendTimeout(TCPCLIENT_* client, uint32_t milliseconds);
/* The option setters act on the socket as it is (none before a connect: they
 * then record the socket error and change nothing). */
VESSA_API void TcpClient_SetNagle(TCPCLIENT_* client, int32_t on);
VESSA_API void TcpClient_SetReuseAddress(TCPCLIENT_* client, int32_t on);
VESSA_API void TcpClient_SetReceiveBuffer(TCPCLIENT_* client, uint32_t bytes);
VESSA_API void TcpClient_SetSendBuffer(TCPCLIENT_* client, uint32_t bytes);
/* Bytes waiting to be read; -1 on failure. */
VESSA_API int32_t TcpClient_Available(TCPCLIENT_* client);
/* Drops what is waiting without waiting for more. */
VESSA_API void TcpClient_DiscardInput(TCPCLIENT_* client);
/* Waits for a first byte, then takes what is waiting up to the length; with
 * waitAll goes on, at the pace, until the length has come. Returns the count
 * (a peer close ends the read and disconnects), 0 on a time-out (the
 * connection stays), -1 on failure. */
VESSA_API int32_t TcpClient_Read(TCPCLIENT_* client, void* buffer, int32_t length, int32_t waitAll);
/* Sends all of the length at the pace: the length; fewer when the peer fell
 * behind it after taking some (the next write then fails at once); 0 when it
 * fell behind before taking any, recorded as a write time-out; -1 on failure.
 * The connection stays the caller's after a time-out (a write made anyway
 * waits a whole period again), but until a write keeps the pace once more,
 * letting go of it resets it rather than closing it in order. */
VESSA_API int32_t TcpClient_Write(TCPCLIENT_* client, const void* bytes, int32_t length);
/* With waitAll one pace runs across the whole count; the stream's own time
 * is not counted. */
VESSA_API int64_t TcpClient_ReadToStream(TCPCLIENT_* client, STREAM_* stream, int64_t count,
                                         int32_t waitAll);
VESSA_API int64_t TcpClient_WriteFromStream(TCPCLIENT_* client, STREAM_* stream, int64_t count);
/* Writes the dotted address into a 16-byte buffer and returns the port. */
VESSA_API int32_t TcpClient_GetLocalAddress(TCPCLIENT_* client, char* address);
VESSA_API int32_t TcpClient_GetPeerAddress(TCPCLIENT_* client, char* address);

VESSA_END_C

#endif
