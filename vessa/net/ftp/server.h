/* The FTP server: the FTP control protocol over the TCP server, one session per
 * accepted connection on the TCP server's worker thread. The server itself
 * checks no password and touches no file: the login check and every file
 * operation go through 17 procedure slots that the application fills with its
 * own procedures or, for slots 4 to 16, with the library's default ones, which
 * work on the local file system below the session's root directory and never
 * reach outside it (links included).
 *
 * Typical use: FtpServer_Init; TcpServer_SetPort and the other TCP settings;
 * write the root directory, the anonymous flag, the passive port range and the
 * data connection time-out into the record; FtpServer_SetDefaultProcs and/or
 * FtpServer_SetProc; TcpServer_Start; ...; FtpServer_Destroy. The record is not
 * changed while the server runs.
 *
 * Error record: the session clears the worker thread's record before each
 * command, so a command that failed with a system error (reported to the
 * client) does not end the session. The error procedure is called at the end
 * of a session whose record then holds an error (a read failure, a command line
 * over 4096 bytes: "Buffer overflow").
 *
 * Sessions that do not log in cannot starve the others (where this differs
 * from the documented session life): a session must log in within the login
 * deadline counted from its connect (60 s), whatever it sends meanwhile; a
 * logged-in session ends when no complete command line comes within the idle
 * time-out (300 s, in place of the one minute per read); and no more
 * sessions than the login limit wait for their login at once. A newcomer that
 * would pass the limit makes room by closing the session that has waited
 * longest without having begun its login (sent USER) within its grace time
 * (10 s from its connect, or half the login deadline when shorter); when every
 * waiting session is logging in within its grace, the newcomer itself is
 * refused with "421 Too many users are logging in; try again later." So a
 * flood of connections that say nothing (or anything but a login) never
 * pushes out a user who is logging in, and one that logs in pushes out the
 * flood. Each wait for a command line is a deadline for the whole line, not
 * a time-out per read.
 *
 * Replies that carry a system text have its line breaks turned into spaces, so
 * a client never sees a reply it did not ask for. MDTM answers in local time,
 * as the server has always done (the usual extension of the protocol says UTC). */
#ifndef VESSA_NET_FTP_SERVER_H
#define VESSA_NET_FTP_SERVER_H

#include "vessa/core/array.h"
#include "vessa/core/datetime.h"
#include "vessa/core/stream.h"
#include "vessa/core/strrec.h"
#include "vessa/net/tcpserver.h"

VESSA_BEGIN_C

#define FTPSERVER_PROC_COUNT 17
#define FTPSERVER_COMMAND_BUFFER 4096

enum {
  FTPSERVER_PROC_CONNECT = 0,
  FTPSERVER_PROC_DISCONNECT = 1,
  FTPSERVER_PROC_ERROR = 2,
  FTPSERVER_PROC_LOGIN = 3,
  FTPSERVER_PROC_CHANGE_DIR = 4,
  FTPSERVER_PROC_MAKE_DIR = 5,
  FTPSERVER_PROC_REMOVE_DIR = 6,
  FTPSERVER_PROC_DELETE_FILE = 7,
  FTPSERVER_PROC_RENAME = 8,
  FTPSERVER_PROC_FILE_TIME = 9,
  FTPSERVER_PROC_FILE_SIZE = 10,
  FTPSERVER_PROC_NAME_LIST = 11,
  FTPSERVER_PROC_LIST = 12,
  FTPSERVER_PROC_OPEN_WRITE = 13,
  FTPSERVER_PROC_CLOSE_WRITE = 14,
  FTPSERVER_PROC_OPEN_READ = 15,
  FTPSERVER_PROC_CLOSE_READ = 16
};

typedef struct FTPSERVER_ FTPSERVER_;
#ifdef __cplusplus
struct FtpDtp;
#else
typedef struct FtpDtp FtpDtp;
#endif

/* One per control connection; the procedures may read and write it. */
typedef struct FTPSESSION_ {
  UTF8STR_* userName;       /* set by USER, lower case */
  UTF8STR_* rootDirectory;  /* local directory of "/"; the server's when empty at login */
  UTF8STR_* currentDirectory; /* virtual, "/" at the start, no trailing "/" */
  UTF8STR_* commandWord;    /* upper case */
  UTF8STR_* commandArgument; /* UTF-8 */
  UTF8STR_* renameSource;   /* virtual path of the last RNFR */
  uint8_t loggedIn;
  uint8_t utf8;             /* "OPTS UTF8 ON": arguments, replies and listings in UTF-8 */
  uint8_t passive;          /* 1 after PASV, 0 after PORT */
  int32_t scrambling;       /* "OPTS CRYPT n": data connections scrambled when 1 */
  FtpDtp* transfer;         /* prepared by PORT or PASV; null when none */
  uint8_t* commandBuffer;   /* 4096 bytes */
  int32_t buffered;         /* received bytes not yet consumed */
} FTPSESSION_;

/* Every procedure takes the server, the control connection and the session
 * first. Paths are virtual (UTF-8, beginning with "/"); `message` is empty on
 * entry and takes the reason for a failure. Boolean results: true = success. */
typedef void (*FtpServerConnectProc)(FTPSERVER_* server, TCPCLIENT_* connection, FTPSESSION_* session);
typedef void (*FtpServerDisconnectProc)(FTPSERVER_* server, TCPCLIENT_* connection, FTPSESSION_* session);
typedef void (*FtpServerErrorProc)(FTPSERVER_* server, TCPCLIENT_* connection, FTPSESSION_* session);
typedef int32_t (*FtpServerLoginProc)(FTPSERVER_* server, TCPCLIENT_* connection, FTPSESSION_* session,
                                      UTF8STR_** user, UTF8STR_** password, UTF8STR_** message);
typedef int32_t (*FtpServerPathProc)(FTPSERVER_* server, TCPCLIENT_* connection, FTPSESSION_* session,
                                     UTF8STR_** path, UTF8STR_** message);
typedef FtpServerPathProc FtpServerChangeDirProc;
typedef FtpServerPathProc FtpServerMakeDirProc;
typedef FtpServerPathProc FtpServerRemoveDirProc;
typedef FtpServerPathProc FtpServerDeleteFileProc;
typedef int32_t (*FtpServerRenameProc)(FTPSERVER_* server, TCPCLIENT_* connection, FTPSESSION_* session,
                                       UTF8STR_** source, UTF8STR_** target, UTF8STR_** message);
typedef int32_t (*FtpServerFileTimeProc)(FTPSERVER_* server, TCPCLIENT_* connection, FTPSESSION_* session,
                                         UTF8STR_** path, DATETIME_* time, UTF8STR_** message);
typedef int32_t (*FtpServerFileSizeProc)(FTPSERVER_* server, TCPCLIENT_* connection, FTPSESSION_* session,
                                         UTF8STR_** path, uint64_t* size, UTF8STR_** message);
/* Appends elements that each point at one UTF8STR_* handle (a UTF8STR_** cell). */
typedef int32_t (*FtpServerNameListProc)(FTPSERVER_* server, TCPCLIENT_* connection, FTPSESSION_* session,
                                         UTF8STR_** path, ARRAY_* names, UTF8STR_** message);
/* Appends FILEINFO_ entries. */
typedef int32_t (*FtpServerListProc)(FTPSERVER_* server, TCPCLIENT_* connection, FTPSESSION_* session,
                                     UTF8STR_** path, ARRAY_* entries, UTF8STR_** message);
/* True must give a stream, which the matching close procedure closes and frees. */
typedef int32_t (*FtpServerOpenProc)(FTPSERVER_* server, TCPCLIENT_* connection, FTPSESSION_* session,
                                     UTF8STR_** path, STREAM_** stream, UTF8STR_** message);
typedef int32_t (*FtpServerCloseProc)(FTPSERVER_* server, TCPCLIENT_* connection, FTPSESSION_* session,
                                      UTF8STR_** path, STREAM_* stream, int32_t aborted, UTF8STR_** message);
typedef FtpServerOpenProc FtpServerOpenWriteProc;
typedef FtpServerCloseProc FtpServerCloseWriteProc;
typedef FtpServerOpenProc FtpServerOpenReadProc;
typedef FtpServerCloseProc FtpServerCloseReadProc;

/* Held by the caller; begins with the TCP server. */
struct FTPSERVER_ {
  TCPSERVER_ tcp;           /* handler FtpServer_SessionMain, port 21 after init */
  void* procs[FTPSERVER_PROC_COUNT]; /* null = not provided */
  int32_t passivePortMin;   /* 1024 after init */
  int32_t passivePortMax;   /* 32767 after init */
  uint32_t dataTimeout;     /* ms for a data connection to be made; 7000 after init */
  UTF8STR_* rootDirectory;  /* local directory of "/"; null after init */
  uint8_t allowAnonymous;   /* "anonymous" logs in whatever the login procedure says */
  /* The three limits below sit in the record's tail padding, so no other
   * field moves and the record keeps its size. FtpServer_Init sets the defaults; 0 in any
   * of them also means the default. */
  uint16_t loginDeadline;   /* seconds from connect to a successful PASS; 60 */
  uint16_t idleTimeout;     /* seconds a logged-in session may wait for a command line; 300 */
  uint16_t loginLimit;      /* sessions not yet logged in; half the connection maximum; never more
                               than the maximum less one (at least 1) */
};

#ifdef __cplusplus
static_assert(offsetof(FTPSESSION_, userName) == 0, "FTPSESSION_ layout");
static_assert(offsetof(FTPSESSION_, rootDirectory) == 8, "FTPSESSION_ layout");
static_assert(offsetof(FTPSESSION_, currentDirectory) == 16, "FTPSESSION_ layout");
static_assert(offsetof(FTPSESSION_, commandWord) == 24, "FTPSESSION_ layout");
static_assert(offsetof(FTPSESSION_, commandArgument) == 32, "FTPSESSION_ layout");
static_assert(offsetof(FTPSESSION_, renameSource) == 40, "FTPSESSION_ layout");
static_assert(offsetof(FTPSESSION_, loggedIn) == 48, "FTPSESSION_ layout");
static_assert(offsetof(FTPSESSION_, utf8) == 49, "FTPSESSION_ layout");
static_assert(offsetof(FTPSESSION_, passive) == 50, "FTPSESSION_ layout");
static_assert(offsetof(FTPSESSION_, scrambling) == 52, "FTPSESSION_ layout");
static_assert(offsetof(FTPSESSION_, transfer) == 56, "FTPSESSION_ layout");
static_assert(offsetof(FTPSESSION_, commandBuffer) == 64, "FTPSESSION_ layout");
static_assert(offsetof(FTPSESSION_, buffered) == 72, "FTPSESSION_ layout");
static_assert(sizeof(FTPSESSION_) == 80, "FTPSESSION_ layout");
static_assert(offsetof(FTPSERVER_, tcp) == 0, "FTPSERVER_ layout");
static_assert(offsetof(FTPSERVER_, procs) == 64, "FTPSERVER_ layout");
static_assert(offsetof(FTPSERVER_, passivePortMin) == 200, "FTPSERVER_ layout");
static_assert(offsetof(FTPSERVER_, passivePortMax) == 204, "FTPSERVER_ layout");
static_assert(offsetof(FTPSERVER_, dataTimeout) == 208, "FTPSERVER_ layout");
static_assert(offsetof(FTPSERVER_, rootDirectory) == 216, "FTPSERVER_ layout");
static_assert(offsetof(FTPSERVER_, allowAnonymous) == 224, "FTPSERVER_ layout");
static_assert(offsetof(FTPSERVER_, loginDeadline) == 226, "FTPSERVER_ layout");
static_assert(offsetof(FTPSERVER_, idleTimeout) == 228, "FTPSERVER_ layout");
static_assert(offsetof(FTPSERVER_, loginLimit) == 230, "FTPSERVER_ layout");
static_assert(sizeof(FTPSERVER_) == 232, "FTPSERVER_ layout");
#endif

/* All strings null except the current directory "/"; flags 0; no transfer; a
 * 4096-byte command buffer. */
VESSA_API void FtpServer_InitSession(FTPSESSION_* session);
/* Releases the strings and the buffer, destroys a prepared transfer. */
VESSA_API void FtpServer_DestroySession(FTPSESSION_* session);
/* Sets the current directory: "\" becomes "/", a "/" is put in front when
 * missing, one trailing "/" is removed; no check and no resolution of dots. */
VESSA_API void FtpServer_SetSessionDir(FTPSESSION_* session, const char* text, int32_t length);
VESSA_API void FtpServer_Init(FTPSERVER_* server);
/* Stops a running server first, then releases its strings. */
VESSA_API void FtpServer_Destroy(FTPSERVER_* server);
/* Indexes above 16 are ignored. */
VESSA_API void FtpServer_SetProc(FTPSERVER_* server, uint32_t index, void* proc);
/* Slots 4 to 16 get the default procedures; 0 to 3 stay as they are. */
VESSA_API void FtpServer_SetDefaultProcs(FTPSERVER_* server);

VESSA_END_C

#endif
