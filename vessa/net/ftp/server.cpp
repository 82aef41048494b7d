// The FTP server record, the session record and the life of one session, from
// the greeting to the close.
#include "vessa/net/ftp/server.h"

#include "vessa/core/error.h"
#include "vessa/core/error_internal.h"
#include "vessa/core/mem.h"
#include "vessa/core/utf8str.h"
#include "vessa/net/ftp/dtp_internal.h"
#include "vessa/net/ftp/server_internal.h"

#include "platform/socket.h"
#include "platform/thread.h"

#include <cstring>
#include <mutex>

namespace {

constexpr uint32_t kControlTimeout = 60000;
constexpr char kGreeting[] = "220 VESSA Ftp Server\r\n";
constexpr char kTooManyWaiting[] = "421 Too many users are logging in; try again later.\r\n";

constexpr uint16_t kLoginDeadline = 60;  // seconds
constexpr uint16_t kIdleTimeout = 300;   // seconds

void* slot(FTPSERVER_* s, int i) { return s->procs[i]; }

// A session that has begun its login (sent USER) is not closed to make room
// for a newcomer during this long after its connect (or half its login
// deadline, when that is shorter): a real client sends its password at once,
// and one that does not is as good as one that never began.
constexpr uint64_t kLoginGraceMs = 10000;

// The sessions of every server that have not logged in yet, oldest first. A
// session is listed with a duplicate of its connection's descriptor, which
// only the session closes, and only after it has left the list: a newer
// session may shut the connection down (to make room for itself) only while
// it is listed, so never a descriptor reused meanwhile.
struct Waiting {
  FTPSERVER_* server = nullptr;
  const FTPSESSION_* session = nullptr;
  SOCKET wake = INVALID_SOCKET;
  uint64_t since = 0;      // the connect
  bool loggingIn = false;  // USER has come
  bool closed = false;
  Waiting* prev = nullptr;
  Waiting* next = nullptr;
};
std::mutex g_waitingLock;
Waiting* g_first = nullptr;
Waiting* g_last = nullptr;

// Half the connection maximum unless set, and always one less than the
// maximum: whatever waits for its login, a worker is left for a user who has
// logged in. It does not depend on the initial workers (a small pool would
// have let only one session log in at a time).
int32_t loginLimit(const FTPSERVER_* s) {
  int32_t most = s->tcp.maxConnections > 1 ? s->tcp.maxConnections - 1 : 1;
  int32_t limit = s->loginLimit ? s->loginLimit : s->tcp.maxConnections / 2;
  if (limit > most) limit = most;
  return limit > 0 ? limit : 1;
}

bool inGrace(const Waiting* w, uint64_t now) {
  uint64_t half = (uint64_t)(w->server->loginDeadline ? w->server->loginDeadline : kLoginDeadline) * 500;
  return w->loggingIn && now - w->since < (half < kLoginGraceMs ? half : kLoginGraceMs);
}

// Listed, and not logged in yet. A session leaves the list on its next
// command line after its login, but its client may connect another session
// as soon as it has the 230: the flag, set before that reply, tells.
bool stillWaiting(const Waiting* w, const FTPSERVER_* server) {
  return w->server == server && !w->closed && !__atomic_load_n(&w->session->loggedIn, __ATOMIC_ACQUIRE);
}

void unlist(Waiting& me) {
  (me.prev ? me.prev->next : g_first) = me.next;
  (me.next ? me.next->prev : g_last) = me.prev;
  me.prev = me.next = nullptr;
}

// Lists the session. While more than the limit would wait, the one that has
// waited longest without having begun its login in the grace time is closed;
// when every other one is logging in, the newcomer itself is refused (false):
// a connection that says nothing, or anything but a login, cannot push out a
// user who is logging in, and no more than the limit ever wait.
bool startWaiting(FTPSERVER_* server, const FTPSESSION_* session, TCPCLIENT_* c, Waiting& me) {
  me.server = server;
  me.session = session;
  me.since = GetTickCount64();
  me.wake = DuplicateSocket((SOCKET)(intptr_t)c->socket);
  std::lock_guard<std::mutex> hold(g_waitingLock);
  int32_t count = 0;
  for (Waiting* w = g_first; w; w = w->next)
    if (stillWaiting(w, server)) ++count;
  if (count >= loginLimit(server)) {
    Waiting* room = nullptr;
    for (Waiting* w = g_first; w && !room; w = w->next)
      if (stillWaiting(w, server) && !inGrace(w, me.since)) room = w;
    if (!room) {
      me.server = nullptr;
      return false;
    }
    if (room->wake != INVALID_SOCKET) shutdown(room->wake, SD_BOTH);
    room->closed = true;
  }
  me.prev = g_last;
  (g_last ? g_last->next : g_first) = &me;
  g_last = &me;
  return true;
}

void beginLogin(Waiting& me) {
  if (!me.server) return;
  std::lock_guard<std::mutex> hold(g_waitingLock);
  me.loggingIn = true;
}

void stopWaiting(Waiting& me) {
  if (me.server) {
    std::lock_guard<std::mutex> hold(g_waitingLock);
    unlist(me);
  }
  if (me.wake != INVALID_SOCKET) CloseDuplicateSocket(me.wake);
  me.wake = INVALID_SOCKET;
  me.server = nullptr;
}

}  // namespace

extern "C" {

void FtpServer_InitSession(FTPSESSION_* s) {
  std::memset(s, 0, sizeof(*s));
  Utf8Str_AssignUtf8(&s->currentDirectory, "/", 1);
  s->commandBuffer = (uint8_t*)Mem_Alloc(FTPSERVER_COMMAND_BUFFER);
}

void FtpServer_DestroySession(FTPSESSION_* s) {
  Utf8Str_Release(&s->userName);
  Utf8Str_Release(&s->rootDirectory);
  Utf8Str_Release(&s->currentDirectory);
  Utf8Str_Release(&s->commandWord);
  Utf8Str_Release(&s->commandArgument);
  Utf8Str_Release(&s->renameSource);
  Mem_Free(s->commandBuffer);
  s->commandBuffer = nullptr;
  s->buffered = 0;
  FtpServer_DestroyTransfer(s);
}

void FtpServer_SetSessionDir(FTPSESSION_* s, const char* text, int32_t length) {
  if (!text) length = 0;
  if (length < 0) length = (int32_t)std::strlen(text);
  UTF8STR_* dir = nullptr;
  if (length == 0 || (text[0] != '/' && text[0] != '\\')) Utf8Str_AppendChar(&dir, '/');
  Utf8Str_AppendText(&dir, text, length);
  char* p = Utf8Str_GetBuffer(&dir);
  int32_t n = Utf8Str_Length(&dir);
  for (int32_t i = 0; i < n; ++i)
    if (p[i] == '\\') p[i] = '/';
  if (n > 1 && p[n - 1] == '/') Utf8Str_SetLength(&dir, n - 1);
  Utf8Str_Release(&s->currentDirectory);
  s->currentDirectory = dir;
}

void FtpServer_Init(FTPSERVER_* s) {
  TcpServer_Init(&s->tcp);
  s->tcp.handler = FtpServer_SessionMain;
  s->tcp.port = 21;
  for (auto& p : s->procs) p = nullptr;
  s->passivePortMin = 1024;
  s->passivePortMax = 32767;
  s->dataTimeout = 7000;
  s->rootDirectory = nullptr;
  s->allowAnonymous = 0;
  s->loginDeadline = kLoginDeadline;
  s->idleTimeout = kIdleTimeout;
  s->loginLimit = 0;
}

void FtpServer_Destroy(FTPSERVER_* s) {
  TcpServer_Stop(&s->tcp);
  Utf8Str_Release(&s->rootDirectory);
  s->rootDirectory = nullptr;
  Utf8Str_Release(&s->tcp.bindAddress);
  s->tcp.bindAddress = nullptr;
}

void FtpServer_SetProc(FTPSERVER_* s, uint32_t index, void* proc) {
  if (index < FTPSERVER_PROC_COUNT) s->procs[index] = proc;
}

void FtpServer_SetDefaultProcs(FTPSERVER_* s) {
  s->procs[FTPSERVER_PROC_CHANGE_DIR] = (void*)FtpServer_DefChangeDir;
  s->procs[FTPSERVER_PROC_MAKE_DIR] = (void*)FtpServer_DefMakeDir;
  s->procs[FTPSERVER_PROC_REMOVE_DIR] = (void*)FtpServer_DefRemoveDir;
  s->procs[FTPSERVER_PROC_DELETE_FILE] = (void*)FtpServer_DefDeleteFile;
  s->procs[FTPSERVER_PROC_RENAME] = (void*)FtpServer_DefRename;
  s->procs[FTPSERVER_PROC_FILE_TIME] = (void*)FtpServer_DefFileTime;
  s->procs[FTPSERVER_PROC_FILE_SIZE] = (void*)FtpServer_DefFileSize;
  s->procs[FTPSERVER_PROC_NAME_LIST] = (void*)FtpServer_DefNameList;
  s->procs[FTPSERVER_PROC_LIST] = (void*)FtpServer_DefList;
  s->procs[FTPSERVER_PROC_OPEN_WRITE] = (void*)FtpServer_DefOpenWrite;
  s->procs[FTPSERVER_PROC_CLOSE_WRITE] = (void*)FtpServer_DefCloseWrite;
  s->procs[FTPSERVER_PROC_OPEN_READ] = (void*)FtpServer_DefOpenRead;
  s->procs[FTPSERVER_PROC_CLOSE_READ] = (void*)FtpServer_DefCloseRead;
}

void FtpServer_SessionMain(TCPSERVER_* tcp, TCPCLIENT_* c, uint32_t* userData) {
  (void)userData;
  auto* server = (FTPSERVER_*)tcp;
  FTPSESSION_ session;
  FtpServer_InitSession(&session);
  TcpClient_SetReceiveTimeout(c, kControlTimeout);
  // Clients send ABOR, or the Telnet synch before it, as urgent data. Taken
  // out of band, that byte would be missing from the line (a line feed, for
  // some), and the ABOR would not be read until the line's deadline ended
  // the session.
  int32_t inLine = 1;
  setsockopt((SOCKET)(intptr_t)c->socket, SOL_SOCKET, SO_OOBINLINE, (const char*)&inLine, sizeof inLine);

  if (auto connect = (FtpServerConnectProc)slot(server, FTPSERVER_PROC_CONNECT)) connect(server, c, &session);

  uint64_t loginSeconds = server->loginDeadline ? server->loginDeadline : kLoginDeadline;
  uint64_t idleSeconds = server->idleTimeout ? server->idleTimeout : kIdleTimeout;
  uint64_t loginBy = GetTickCount64() + loginSeconds * 1000;
  Waiting waiting;
  bool admitted = startWaiting(server, &session, c, waiting);
  bool wasLoggedIn = false;
  if (!admitted) {
    FtpServer_ReplyFixed(c, kTooManyWaiting);
  } else if (session.commandBuffer && FtpServer_ReplyFixed(c, kGreeting) > 0) {
    for (;;) {
      // Each command starts from a clear record: a command that failed with a
      // system error has answered the client and must not end the session.
      vessa::err::clear();
      if (session.loggedIn) {
        stopWaiting(waiting);
      } else if (wasLoggedIn) {
        // Logged out by USER or PASS: a new login has its own deadline.
        loginBy = GetTickCount64() + loginSeconds * 1000;
      }
      wasLoggedIn = session.loggedIn != 0;
      uint64_t deadline = session.loggedIn ? GetTickCount64() + idleSeconds * 1000 : loginBy;
      FtpCommandRead r = FtpServer_ReadCommandUntil(c, &session, deadline);
      if (r == FTP_COMMAND_GONE) {
        vessa::err::clear();
        break;
      }
      if (r != FTP_COMMAND_READ || Err_GetCode() != 0) break;
      if (!session.loggedIn && Utf8Str_EqualsText(&session.commandWord, "USER", 4)) beginLogin(waiting);
      if (Utf8Str_Length(&session.commandWord) > 0 && FtpServer_Dispatch(server, c, &session) <= 0) break;
      TcpClient_SetReceiveTimeout(c, kControlTimeout);
    }
  } else if (!session.commandBuffer) {
    vessa::err::lib(vessa::kMsgNoMemory);
  }

  stopWaiting(waiting);
  if (auto disconnect = (FtpServerDisconnectProc)slot(server, FTPSERVER_PROC_DISCONNECT))
    disconnect(server, c, &session);
  if (Err_GetCode() != 0) {
    if (auto error = (FtpServerErrorProc)slot(server, FTPSERVER_PROC_ERROR)) error(server, c, &session);
  }
  TcpClient_Disconnect(c, 0);
  FtpServer_DestroySession(&session);
}

}  // extern "C"
