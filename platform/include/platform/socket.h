// Winsock-shaped sockets over BSD sockets: the names, records, option numbers and
// error numbers of Windows Sockets 2, so that the networking code reads as it was
// designed. Underneath: MSG_NOSIGNAL on every send, poll (never select), receive
// and send time-outs in milliseconds, 1-byte Boolean options widened to int,
// SO_DONTLINGER as SO_LINGER off, errno mapped to Winsock numbers.
//
// The functions whose names the C library also uses (socket, connect, recv, ...)
// are exported under "Platform_Ws_" symbols, so that loading this layer never
// replaces the C library's own calls; their C names stay the Winsock ones. A file
// that includes this header must not include the system's socket headers.
#pragma once
#include "platform/types.h"

typedef UINT_PTR SOCKET;
#define INVALID_SOCKET ((SOCKET)~(SOCKET)0)
#define SOCKET_ERROR (-1)

#define AF_UNSPEC 0
#define AF_INET 2
#define AF_INET6 23
#define PF_INET AF_INET

#define SOCK_STREAM 1
#define SOCK_DGRAM 2

#define IPPROTO_IP 0
#define IPPROTO_TCP 6
#define IPPROTO_UDP 17

#define SOL_SOCKET 0xffff
#define SO_DEBUG 0x0001
#define SO_ACCEPTCONN 0x0002
#define SO_REUSEADDR 0x0004
#define SO_KEEPALIVE 0x0008
#define SO_DONTROUTE 0x0010
#define SO_BROADCAST 0x0020
#define SO_LINGER 0x0080
#define SO_OOBINLINE 0x0100
#define SO_DONTLINGER ((int)(~SO_LINGER))
#define SO_SNDBUF 0x1001
#define SO_RCVBUF 0x1002
#define SO_SNDTIMEO 0x1005  // DWORD milliseconds; 0 = none
#define SO_RCVTIMEO 0x1006  // DWORD milliseconds; 0 = none
#define SO_ERROR 0x1007     // the pending error, in Winsock numbering
#define SO_TYPE 0x1008

#define TCP_NODELAY 0x0001

#define MSG_OOB 0x1
#define MSG_PEEK 0x2
#define MSG_DONTROUTE 0x4
#define MSG_WAITALL 0x8
// Not Winsock: more of the same message follows at once, so these bytes may wait
// in the socket for it (as Linux's MSG_MORE). The next send without the flag on
// the socket, or WSAFlushHeld, sends them; the system itself holds them for at
// most about 200 ms.
#define MSG_MORE 0x10000
// Not Winsock: this receive does not wait; WSAEWOULDBLOCK when nothing has
// arrived (as Linux's MSG_DONTWAIT), whatever the socket's blocking mode.
#define MSG_DONTWAIT 0x20000

#define SD_RECEIVE 0
#define SD_SEND 1
#define SD_BOTH 2

#define FIONREAD ((LONG)0x4004667F)
#define FIONBIO ((LONG)0x8004667E)

#define SOMAXCONN 0x7fffffff

#define INADDR_ANY ((ULONG)0x00000000)
#define INADDR_LOOPBACK ((ULONG)0x7f000001)
#define INADDR_NONE ((ULONG)0xffffffff)

#define AI_PASSIVE 0x1
#define AI_CANONNAME 0x2
#define AI_NUMERICHOST 0x4

#define POLLERR 0x0001
#define POLLHUP 0x0002
#define POLLNVAL 0x0004
#define POLLWRNORM 0x0010
#define POLLWRBAND 0x0020
#define POLLRDNORM 0x0100
#define POLLRDBAND 0x0200
#define POLLPRI 0x0400
#define POLLIN (POLLRDNORM | POLLRDBAND)
#define POLLOUT POLLWRNORM

typedef struct WSADATA_ {
  WORD wVersion;
  WORD wHighVersion;
  char szDescription[257];
  char szSystemStatus[129];
} WSADATA;

// Addresses keep the byte layout of the wire and of Windows: family, port and
// address in network order.
typedef struct IN_ADDR_ {
  uint32_t s_addr;
} IN_ADDR;

typedef struct SOCKADDR_ {
  USHORT sa_family;
  char sa_data[14];
} SOCKADDR;

typedef struct SOCKADDR_IN_ {
  SHORT sin_family;
  USHORT sin_port;
  IN_ADDR sin_addr;
  char sin_zero[8];
} SOCKADDR_IN;

typedef struct SOCKADDR_IN6_ {
  SHORT sin6_family;
  USHORT sin6_port;
  ULONG sin6_flowinfo;
  BYTE sin6_addr[16];
  ULONG sin6_scope_id;
} SOCKADDR_IN6;

typedef struct ADDRINFOA_ {
  int ai_flags;
  int ai_family;
  int ai_socktype;
  int ai_protocol;
  size_t ai_addrlen;
  char* ai_canonname;
  SOCKADDR* ai_addr;
  struct ADDRINFOA_* ai_next;
} ADDRINFOA;

typedef struct HOSTENT_ {
  char* h_name;
  char** h_aliases;
  SHORT h_addrtype;
  SHORT h_length;
  char** h_addr_list;
} HOSTENT;

typedef struct LINGER_ {
  USHORT l_onoff;
  USHORT l_linger;
} LINGER;

typedef struct WSABUF_ {
  ULONG len;
  char* buf;
} WSABUF;

typedef struct TRANSMIT_FILE_BUFFERS_ {
  void* Head;
  DWORD HeadLength;
  void* Tail;
  DWORD TailLength;
} TRANSMIT_FILE_BUFFERS;

typedef struct WSAPOLLFD_ {
  SOCKET fd;
  SHORT events;
  SHORT revents;
} WSAPOLLFD;

#ifdef __cplusplus
static_assert(sizeof(SOCKADDR) == 16 && sizeof(SOCKADDR_IN) == 16 && sizeof(SOCKADDR_IN6) == 28,
              "socket address layout");
static_assert(sizeof(HOSTENT) == 32 && sizeof(LINGER) == 4, "socket record layout");
extern "C" {
#endif

#define PLATFORM_WS_SYMBOL(name) __asm__("Platform_Ws_" #name)

PLATFORM_API int WSAStartup(WORD version, WSADATA* data);
PLATFORM_API int WSACleanup(void);
PLATFORM_API int WSAGetLastError(void);
PLATFORM_API void WSASetLastError(int code);

// Every socket is made close-on-exec.
PLATFORM_API SOCKET socket(int af, int type, int protocol) PLATFORM_WS_SYMBOL(socket);
// Wakes any thread still blocked on the socket (as Windows does), then closes it.
PLATFORM_API int closesocket(SOCKET s);
// A second descriptor of the same socket, for a thread that must be able to wake
// the socket's owner with shutdown while the owner may close its own descriptor
// at any time: the duplicate's number cannot be reused by another socket until
// CloseDuplicateSocket, which closes it without shutting the connection down.
PLATFORM_API SOCKET DuplicateSocket(SOCKET s);
PLATFORM_API int CloseDuplicateSocket(SOCKET s);
PLATFORM_API int bind(SOCKET s, const SOCKADDR* name, int namelen) PLATFORM_WS_SYMBOL(bind);
PLATFORM_API int listen(SOCKET s, int backlog) PLATFORM_WS_SYMBOL(listen);
PLATFORM_API SOCKET accept(SOCKET s, SOCKADDR* addr, int* addrlen) PLATFORM_WS_SYMBOL(accept);
// On a non-blocking socket an attempt under way fails with WSAEWOULDBLOCK; its
// outcome is then read from SO_ERROR once WSAPoll reports the socket writable.
PLATFORM_API int connect(SOCKET s, const SOCKADDR* name, int namelen) PLATFORM_WS_SYMBOL(connect);
PLATFORM_API int send(SOCKET s, const char* buf, int len, int flags) PLATFORM_WS_SYMBOL(send);
// A blocking receive that outlasts SO_RCVTIMEO fails with WSAETIMEDOUT.
PLATFORM_API int recv(SOCKET s, char* buf, int len, int flags) PLATFORM_WS_SYMBOL(recv);
// Gathered send: the buffers in order, in as few segments as they fit. Blocking
// only (overlapped and completion must be null): it returns once every byte is
// out, with *sent the count; on a failure or time-out *sent says how many went.
// With MSG_DONTWAIT it sends what fits now and fails with WSAEWOULDBLOCK when
// that is not all, *sent then counting what went.
PLATFORM_API int WSASend(SOCKET s, WSABUF* buffers, DWORD count, DWORD* sent, DWORD flags, void* overlapped,
                         void* completion);
// Sends the head buffer, then `bytes` of the file from its current position (0:
// to its end), then the tail, without copying the file through the caller; the
// file position moves past what was sent. Blocking only; the socket's send
// time-out bounds every stall. A file that ends before `bytes` fails with
// ERROR_HANDLE_EOF: the peer then has fewer bytes than it was promised.
// bytesPerSend and flags are ignored.
PLATFORM_API BOOL TransmitFile(SOCKET s, HANDLE file, DWORD bytes, DWORD bytesPerSend, void* overlapped,
                               TRANSMIT_FILE_BUFFERS* buffers, DWORD flags);
// Sends now what this thread's last MSG_MORE send on the socket left waiting;
// nothing (and no system call) when the send after it already did.
PLATFORM_API int WSAFlushHeld(SOCKET s);
PLATFORM_API int shutdown(SOCKET s, int how) PLATFORM_WS_SYMBOL(shutdown);
PLATFORM_API int setsockopt(SOCKET s, int level, int optname, const char* optval, int optlen)
    PLATFORM_WS_SYMBOL(setsockopt);
PLATFORM_API int getsockopt(SOCKET s, int level, int optname, char* optval, int* optlen)
    PLATFORM_WS_SYMBOL(getsockopt);
PLATFORM_API int ioctlsocket(SOCKET s, LONG cmd, ULONG* argp);
PLATFORM_API int getsockname(SOCKET s, SOCKADDR* name, int* namelen) PLATFORM_WS_SYMBOL(getsockname);
PLATFORM_API int getpeername(SOCKET s, SOCKADDR* name, int* namelen) PLATFORM_WS_SYMBOL(getpeername);
// Waits in milliseconds (negative = without limit); returns the number of
// sockets with events, 0 on time-out, SOCKET_ERROR on failure.
PLATFORM_API int WSAPoll(WSAPOLLFD* fds, ULONG count, int timeout);

// Returns 0 or a Winsock error number (also left in WSAGetLastError).
PLATFORM_API int getaddrinfo(const char* node, const char* service, const ADDRINFOA* hints,
                             ADDRINFOA** result) PLATFORM_WS_SYMBOL(getaddrinfo);
PLATFORM_API void freeaddrinfo(ADDRINFOA* info) PLATFORM_WS_SYMBOL(freeaddrinfo);
// getaddrinfo that returns by `timeoutMs` whatever the system's resolver does:
// WSAETIMEDOUT when the name is not resolved by then. A numeric address is
// answered at once, without the resolver. A lookup given up on goes on in the
// background and frees what it finds; it keeps this library loaded. While 32
// such lookups are still running, a new one that needs the resolver fails at
// once with WSATRY_AGAIN.
PLATFORM_API int GetAddrInfoWithin(const char* node, const char* service, const ADDRINFOA* hints, DWORD timeoutMs,
                                   ADDRINFOA** result);
// IPv4 only; the record lives in thread-local storage until the thread's next call.
// The lookup gives up after 10 s (WSATRY_AGAIN), as GetAddrInfoWithin does.
PLATFORM_API HOSTENT* gethostbyname(const char* name) PLATFORM_WS_SYMBOL(gethostbyname);
// Dotted IPv4 text (1 to 4 parts, decimal, octal or hexadecimal) to a network-order
// address; INADDR_NONE when it does not parse.
PLATFORM_API ULONG inet_addr(const char* text) PLATFORM_WS_SYMBOL(inet_addr);
// Thread-local text, valid until the thread's next call.
PLATFORM_API char* inet_ntoa(IN_ADDR in) PLATFORM_WS_SYMBOL(inet_ntoa);
// AF_INET only: "a.b.c.d" with an optional ":port". The protocol info is unused.
PLATFORM_API int WSAStringToAddressA(char* text, int family, void* protocolInfo, SOCKADDR* address,
                                     int* addressLength);

// ---- fault injection for tests ---------------------------------------------------
// Makes every GetAddrInfoWithin lookup that needs the resolver wait `delayMs`
// before it starts, as a slow name server would (0: none).
PLATFORM_API void Platform_SocketLookupFault(DWORD delayMs);
// How many lookups whose callers gave up on them are still running.
PLATFORM_API LONG Platform_SocketLookupsAbandoned(void);

#ifdef __cplusplus
}

inline USHORT htons(USHORT v) { return (USHORT)((v << 8) | (v >> 8)); }
inline USHORT ntohs(USHORT v) { return htons(v); }
inline ULONG htonl(ULONG v) { return __builtin_bswap32(v); }
inline ULONG ntohl(ULONG v) { return __builtin_bswap32(v); }
#endif
