/* The blocking FTP client: one control connection (greeting, the library
 * server's "OPTS UTF8 ON" and "OPTS CRYPT" options, login, single-line
 * commands, the cached current directory) and transfers of files, listings and
 * streams over a data channel in passive or active mode, synchronous or on a
 * transfer thread the caller waits for.
 *
 * Replies: 1xx, 2xx and 3xx succeed; 4xx and 5xx fail with code 1 and the whole
 * reply (trailing white space cut) as the message. Replies are untrusted: a
 * reply line longer than FTPCLIENT_MAX_LINE bytes or a reply longer than
 * FTPCLIENT_MAX_REPLY bytes (code 1 "Ftp reply too long."), a first line
 * without a three-digit code of 100 to 599 (code 1 "Invalid ftp reply."; a
 * code such as "000" or "999" is no success), and a reply not
 * ended within the receive time-out (10060 "Read timed out.") fail and close
 * the control connection, since what follows could no longer be told apart
 * from the next reply. The time-out is a deadline for the whole reply, not a
 * wait per read, and it holds also for a reply that has not begun: a
 * connection kept after such a time-out would hand the late reply to the next
 * command as its answer.
 *
 * The server is trusted with nothing on the data channel either: in passive
 * mode the data connection goes to the control connection's peer address, and
 * only the port is taken from the "227" reply (so that a server cannot point
 * the client at any other host); listings are bounded by the record's
 * listing limit (64 MiB unless set) instead of growing without end, and hold
 * at most one line for every 32 bytes of that limit (each line is an entry of
 * its own, which costs far more than a short line's bytes).
 *
 * Bytes that arrive behind a reply are kept for the next reply of the same
 * exchange (a preliminary 150 and the final 226 may come in one batch) and are
 * dropped, with whatever else waits, before each line the client sends.
 *
 * Arguments holding a carriage return or a line feed are refused with code 1
 * "Invalid ftp command argument." and nothing is sent: they would smuggle a
 * second command onto the control connection.
 *
 * A record belongs to one thread at a time; the only other thread is the
 * transfer thread of the attached data channel. */
#ifndef VESSA_NET_FTP_FTPCLIENT_H
#define VESSA_NET_FTP_FTPCLIENT_H

#include "vessa/core/array.h"
#include "vessa/core/stream.h"
#include "vessa/core/strrec.h"
#include "vessa/net/tcpclient.h"

VESSA_BEGIN_C

#define FTPCLIENT_TYPE_ASCII 1
#define FTPCLIENT_TYPE_BINARY 2
#define FTPCLIENT_MAX_LINE 8192
#define FTPCLIENT_MAX_REPLY (1024 * 1024)
#define FTPCLIENT_LISTING_LIMIT (64u * 1024 * 1024)

/* Caller-held; the strings are owned by the record. Host, port and time-outs are
 * set on `control` with the TCP client's setters; `utf8` and `scramble` are
 * written by the caller between init and connect. */
typedef struct FTPCLIENT_ {
  TCPCLIENT_ control;
  uint8_t passive;      /* 1 after init; FtpClient_SetActive clears it */
  uint8_t utf8;         /* asked for before the connect; accepted or not after it */
  uint32_t listingLimit; /* most bytes a listing may bring; 0 = FTPCLIENT_LISTING_LIMIT */
  ANSISTR_* user;       /* the last user name given to login (code page 0) */
  ANSISTR_* password;   /* the last password given to login */
  ANSISTR_* lastReply;  /* the last reply read, trailing white space cut */
  UNISTR_* currentDir;  /* the cached current directory */
  int32_t activePortMin;
  int32_t activePortMax;
  int32_t scramble;     /* sent as "OPTS CRYPT %d"; 1 scrambles the data channel */
  void* transfer;       /* the data channel of the transfer under way (owned) */
} FTPCLIENT_;

#ifdef __cplusplus
static_assert(offsetof(FTPCLIENT_, control) == 0, "FTPCLIENT_ layout");
static_assert(offsetof(FTPCLIENT_, passive) == 32, "FTPCLIENT_ layout");
static_assert(offsetof(FTPCLIENT_, utf8) == 33, "FTPCLIENT_ layout");
static_assert(offsetof(FTPCLIENT_, listingLimit) == 36, "FTPCLIENT_ layout");
static_assert(offsetof(FTPCLIENT_, user) == 40, "FTPCLIENT_ layout");
static_assert(offsetof(FTPCLIENT_, password) == 48, "FTPCLIENT_ layout");
static_assert(offsetof(FTPCLIENT_, lastReply) == 56, "FTPCLIENT_ layout");
static_assert(offsetof(FTPCLIENT_, currentDir) == 64, "FTPCLIENT_ layout");
static_assert(offsetof(FTPCLIENT_, activePortMin) == 72, "FTPCLIENT_ layout");
static_assert(offsetof(FTPCLIENT_, activePortMax) == 76, "FTPCLIENT_ layout");
static_assert(offsetof(FTPCLIENT_, scramble) == 80, "FTPCLIENT_ layout");
static_assert(offsetof(FTPCLIENT_, transfer) == 88, "FTPCLIENT_ layout");
static_assert(sizeof(FTPCLIENT_) == 96, "FTPCLIENT_ layout");
#endif

VESSA_API void FtpClient_Init(FTPCLIENT_* client);
/* Closes the control connection without grace and aborts a transfer under way. */
VESSA_API void FtpClient_Destroy(FTPCLIENT_* client);
/* Ignored while connected. A port <= 0 takes the default (1024, 64435). */
VESSA_API void FtpClient_SetActive(FTPCLIENT_* client, int32_t minPort, int32_t maxPort);
/* Connects, reads the greeting, then asks for UTF-8 and scrambling as the
 * record says; a refusal of either is no failure (the flag or level falls back). */
VESSA_API int32_t FtpClient_Connect(FTPCLIENT_* client, int32_t timeout);
VESSA_API void FtpClient_Disconnect(FTPCLIENT_* client);
/* A null user or password keeps the one stored before. */
VESSA_API int32_t FtpClient_Login(FTPCLIENT_* client, const char* user, const char* password);
VESSA_API void FtpClient_Quit(FTPCLIENT_* client);
/* Sends "WORD arg\r\n" (an empty argument keeps its space) or "WORD\r\n" for a
 * null argument, and reads the reply. Lengths below 0 run to the NUL. */
VESSA_API int32_t FtpClient_Command(FTPCLIENT_* client, const char* word, int32_t wordLength,
                                    const char16_t* argument, int32_t argumentLength);
/* The cached directory when there is one and `out` is given; else asks "PWD".
 * A null `out` refreshes the cache from the server. */
VESSA_API int32_t FtpClient_Pwd(FTPCLIENT_* client, UNISTR_** out);
VESSA_API int32_t FtpClient_Cwd(FTPCLIENT_* client, const char16_t* path);
VESSA_API int32_t FtpClient_SetType(FTPCLIENT_* client, int32_t type);
/* The listing's non-blank lines, trimmed, as UniStr elements of the array. A
 * listing longer than the record's listing limit, or of more lines than one
 * for every 32 bytes of it, fails with code 1 "Ftp listing too long." and no
 * lines: the data connection is closed at once and the server's reply to the
 * listing is read, so the control connection stays usable. */
VESSA_API int32_t FtpClient_List(FTPCLIENT_* client, ARRAY_* lines);
VESSA_API int32_t FtpClient_NameList(FTPCLIENT_* client, ARRAY_* names);
VESSA_API int32_t FtpClient_MakeDir(FTPCLIENT_* client, const char16_t* path);
VESSA_API int32_t FtpClient_RemoveDir(FTPCLIENT_* client, const char16_t* path);
VESSA_API int32_t FtpClient_Delete(FTPCLIENT_* client, const char16_t* path);
/* "RNTO" goes out only when "RNFR" succeeded. */
VESSA_API int32_t FtpClient_Rename(FTPCLIENT_* client, const char16_t* oldPath, const char16_t* newPath);
/* Writes the file at the stream's current position. */
VESSA_API int32_t FtpClient_Retrieve(FTPCLIENT_* client, const char16_t* path, STREAM_* stream);
/* Sends the whole stream from its start. */
VESSA_API int32_t FtpClient_Store(FTPCLIENT_* client, const char16_t* path, STREAM_* stream);
/* As the synchronous forms up to the start of the transfer thread; the caller
 * ends the transfer with FtpClient_EndTransfer before the next command. */
VESSA_API int32_t FtpClient_RetrieveAsync(FTPCLIENT_* client, const char16_t* path, STREAM_* stream);
VESSA_API int32_t FtpClient_StoreAsync(FTPCLIENT_* client, const char16_t* path, STREAM_* stream);
/* True while the transfer still runs after the wait; false when it has stopped
 * (the error record then holds its outcome) or there is none. 0xFFFFFFFF waits
 * without limit. */
VESSA_API int32_t FtpClient_WaitTransfer(FTPCLIENT_* client, uint32_t timeout);
/* Waits for the transfer thread, releases it, and returns the final reply's result. */
VESSA_API int32_t FtpClient_EndTransfer(FTPCLIENT_* client);
/* True with nothing sent when no transfer is attached. */
VESSA_API int32_t FtpClient_Abort(FTPCLIENT_* client);
VESSA_API int32_t FtpClient_Noop(FTPCLIENT_* client);

VESSA_END_C

#endif
