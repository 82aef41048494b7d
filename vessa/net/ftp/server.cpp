// The FTP server record, the session record and the life of one session, from
// the greeting to the close.
#include "vessa/net/ftp/server.h"

#include "vessa/core/error.h"
#include "vessa/core/error_internal.h"
#include "vessa/core/mem.h"
#include "vessa/core/utf8str.h"
#include "vessa/net/ftp/dtp.h"
#include "vessa/net/ftp/server_internal.h"

#include "platform/socket.h"
#include "platform/thread.h"

#include <cstring>
#include <mutex>

namespace {

constexpr uint32_t kControlTimeout = 60000;
constexpr char kGreeting[] = "220 VESSA Ftp Server\r\n";

constexpr uint16_t kLoginDeadline = 60;  // seconds
constexpr uint16_t kIdleTimeout = 300;   // seconds

void* slot(FTPSERVER_* s, int i) { return s->procs[i]; }

// The sessions of every server that have not logged in yet, oldest first. A
// session is listed with a duplicate of its connection's descriptor, which
// only the session closes, and only after it has left the list: a newer
// session may shut the connection down (to close the session that has waited
// longest) only while it is listed, so never a descriptor reused meanwhile.
struct Waiting {
  FTPSERVER_* server = nullptr;
  SOCKET wake = INVALID_SOCKET;
  bool closed = false;
  Waiting* prev = nullptr;
  Waiting* next = nullptr;
};
std::mutex g_waitingLock;
Waiting* g_first = nullptr;
Waiting* g_last = nullptr;

// Never more than one less than the initial workers: single-use workers are
// started only by a worker that accepts, so if every initial worker held a
// session waiting for its login, nobody would accept the next connection and
// no waiting session could be closed to make room for it.
int32_t loginLimit(const FTPSERVER_* s) {
  int32_t limit = s->loginLimit ? s->loginLimit : s->tcp.maxConnections / 2;
  if (limit > s->tcp.initialWorkers - 1) limit = s->tcp.initialWorkers - 1;
  return limit > 0 ? limit : 1;
}

// Lists the session, closing the longest-waiting ones of its server while
// more than the limit wait. (A grace time for young sessions would let a
// burst of connections fill every worker with nobody left to accept.)
void startWaiting(FTPSERVER_* server, TCPCLIENT_* c, Waiting& me) {
  me.server = server;
  me.wake = DuplicateSocket((SOCKET)(intptr_t)c->socket);
  std::lock_guard<std::mutex> hold(g_waitingLock);
  me.prev = g_last;
  (g_last ? g_last->next : g_first) = &me;
  g_last = &me;
  int32_t count = 0;
  for (Waiting* w = g_first; w; w = w->next)
    if (w->server == server && !w->closed) ++count;
  for (Waiting* w = g_first; w && count > loginLimit(server); w = w->next) {
    if (w == &me || w->server != server || w->closed) continue;
    if (w->wake != INVALID_SOCKET) shutdown(w->wake, SD_BOTH);
    w->closed = true;
    --count;
  }
}

void stopWaiting(Waiting& me) {
  if (!me.server) return;
  {
    std::lock_guard<std::mutex> hold(g_waitingLock);
    (me.prev ? me.prev->next : g_first) = me.next;
    (me.next ? me.next->prev : g_last) = me.prev;
  }
  if (me.wake != INVALID_SOCKET) CloseDuplicateSocket(me.wake);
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

  if (auto connect = (FtpServerConnectProc)slot(server, FTPSERVER_PROC_CONNECT)) connect(server, c, &session);

  uint64_t loginSeconds = server->loginDeadline ? server->loginDeadline : kLoginDeadline;
  uint64_t idleSeconds = server->idleTimeout ? server->idleTimeout : kIdleTimeout;
  uint64_t loginBy = GetTickCount64() + loginSeconds * 1000;
  Waiting waiting;
  startWaiting(server, c, waiting);
  bool wasLoggedIn = false;
  if (session.commandBuffer && FtpServer_ReplyFixed(c, kGreeting) > 0) {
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
