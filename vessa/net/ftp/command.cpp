// The control connection of an FTP session: reading command lines, the replies,
// the dispatch by command word, and the commands that touch neither paths nor
// data connections (USER, PASS, QUIT, SYST, NOOP, OPTS, TYPE, PWD).
//
// Where this differs from the documented protocol: an argument that holds a
// NUL byte gets "501 Invalid parameters." (after the login and argument
// tests) and nothing is made from it. Texts made from such an argument end at
// the NUL for some readers and not for others, so a path could be checked in
// one form and used in another; a PASS refused this way ends the session like
// any PASS that does not log in. Bytes 0xF0 to 0xFF before a command word are
// passed over: they are the Telnet interrupt and synch that clients send,
// partly as urgent data, ahead of an ABOR (the session keeps urgent data in
// line, see server.cpp), and left in place they made the word unknown.
// ABOR outside a transfer (during one it is read by the transfer, see
// transfer.cpp) gets "225 No transfer to abort." and closes a prepared data
// connection, as the RFC 959 clients that send it expect, rather than 500. A
// double quote inside the folder of a 257 reply is doubled (RFC 959, appendix
// II), so that the reply still parses for a folder named a"b.
#include "vessa/core/ansistr.h"
#include "vessa/core/array.h"
#include "vessa/core/error.h"
#include "vessa/core/error_internal.h"
#include "vessa/core/mem.h"
#include "vessa/core/text_ops_internal.h"
#include "vessa/core/utf8str.h"
#include "vessa/net/ftp/server_internal.h"
#include "vessa/net/protocol_internal.h"

#include "platform/errors.h"
#include "platform/thread.h"

#include <cstring>

namespace {

using vessa::net::isBlank;
using vessa::net::writeAll;

constexpr char kBlanks[] = " \t\r\n";
// The per-read wait of the control connection outside the deadlines.
constexpr uint32_t kControlTimeout = 60000;


// Command words as little-endian 32-bit numbers (a 3-byte word with its NUL).
constexpr uint32_t word(const char (&w)[4]) {
  return (uint32_t)(uint8_t)w[0] | (uint32_t)(uint8_t)w[1] << 8 | (uint32_t)(uint8_t)w[2] << 16;
}
constexpr uint32_t word(const char (&w)[5]) {
  return (uint32_t)(uint8_t)w[0] | (uint32_t)(uint8_t)w[1] << 8 | (uint32_t)(uint8_t)w[2] << 16 |
         (uint32_t)(uint8_t)w[3] << 24;
}

enum Need : uint8_t { kNone = 0, kLogin = 1, kArgument = 2 };

int32_t cmdUser(FTPSERVER_*, TCPCLIENT_*, FTPSESSION_*);
int32_t cmdPass(FTPSERVER_*, TCPCLIENT_*, FTPSESSION_*);
int32_t cmdQuit(FTPSERVER_*, TCPCLIENT_*, FTPSESSION_*);
int32_t cmdOpts(FTPSERVER_*, TCPCLIENT_*, FTPSESSION_*);
int32_t cmdSyst(FTPSERVER_*, TCPCLIENT_*, FTPSESSION_*);
int32_t cmdNoop(FTPSERVER_*, TCPCLIENT_*, FTPSESSION_*);
int32_t cmdType(FTPSERVER_*, TCPCLIENT_*, FTPSESSION_*);
int32_t cmdPwd(FTPSERVER_*, TCPCLIENT_*, FTPSESSION_*);
int32_t cmdAbor(FTPSERVER_*, TCPCLIENT_*, FTPSESSION_*);

typedef int32_t (*Handler)(FTPSERVER_*, TCPCLIENT_*, FTPSESSION_*);

struct Command {
  uint32_t key;
  uint8_t need;
  Handler run;
};

const Command kCommands[] = {
    {word("USER"), kArgument, cmdUser},
    {word("PASS"), kArgument, cmdPass},
    {word("QUIT"), kNone, cmdQuit},
    {word("OPTS"), kArgument, cmdOpts},
    {word("SYST"), kLogin, cmdSyst},
    {word("NOOP"), kLogin, cmdNoop},
    {word("TYPE"), kLogin | kArgument, cmdType},
    {word("PWD"), kLogin, cmdPwd},
    {word("XPWD"), kLogin, cmdPwd},
    {word("CWD"), kLogin | kArgument, FtpServer_CmdCwd},
    {word("XCWD"), kLogin | kArgument, FtpServer_CmdCwd},
    {word("MKD"), kLogin | kArgument, FtpServer_CmdMkd},
    {word("XMKD"), kLogin | kArgument, FtpServer_CmdMkd},
    {word("RMD"), kLogin | kArgument, FtpServer_CmdRmd},
    {word("XRMD"), kLogin | kArgument, FtpServer_CmdRmd},
    {word("DELE"), kLogin | kArgument, FtpServer_CmdDele},
    {word("RNFR"), kLogin | kArgument, FtpServer_CmdRnfr},
    {word("RNTO"), kLogin | kArgument, FtpServer_CmdRnto},
    {word("SIZE"), kLogin | kArgument, FtpServer_CmdSize},
    {word("MDTM"), kLogin | kArgument, FtpServer_CmdMdtm},
    {word("PORT"), kLogin | kArgument, FtpServer_CmdPort},
    {word("PASV"), kLogin, FtpServer_CmdPasv},
    {word("LIST"), kLogin, FtpServer_CmdList},
    {word("NLST"), kLogin, FtpServer_CmdNlst},
    {word("RETR"), kLogin | kArgument, FtpServer_CmdRetr},
    {word("STOR"), kLogin | kArgument, FtpServer_CmdStor},
    {word("ABOR"), kLogin, cmdAbor},
};

int32_t cmdUser(FTPSERVER_*, TCPCLIENT_* c, FTPSESSION_* s) {
  Utf8Str_AssignUtf8(&s->userName, Utf8Str_CStr(&s->commandArgument), Utf8Str_Length(&s->commandArgument));
  // Only ASCII letters change: a user name is matched byte for byte.
  if (int32_t n = Utf8Str_Length(&s->userName)) vessa::text::changeCase<false>(Utf8Str_GetBuffer(&s->userName), n);
  return FtpServer_ReplyFixed(c, "331 User name okay, need password.\r\n");
}

int32_t cmdPass(FTPSERVER_* server, TCPCLIENT_* c, FTPSESSION_* s) {
  bool accepted = false;
  UTF8STR_* message = nullptr;
  if (auto login = (FtpServerLoginProc)server->procs[FTPSERVER_PROC_LOGIN]) {
    UTF8STR_* user = nullptr;
    Utf8Str_AssignUtf8(&user, Utf8Str_CStr(&s->userName), Utf8Str_Length(&s->userName));
    accepted = login(server, c, s, &user, &s->commandArgument, &message) != 0;
    Utf8Str_Release(&user);
  }
  bool anonymous = server->allowAnonymous && Utf8Str_EqualsText(&s->userName, "anonymous", 9);
  int32_t r;
  if (!accepted && !anonymous) {
    FtpServer_CleanText(&message);
    r = FtpServer_ReplyFormat(c, s, "530 Login failed. %s\r\n", Utf8Str_CStr(&message));
  } else {
    // A copy of the server's root of the session's own: handles are counted
    // without atomic operations, so sessions must not share one.
    if (Utf8Str_Length(&s->rootDirectory) == 0)
      Utf8Str_AssignUtf8(&s->rootDirectory, Utf8Str_CStr(&server->rootDirectory),
                         Utf8Str_Length(&server->rootDirectory));
    // Logged in before the client can hear of it: from its 230 on, a
    // newcomer must find it no longer waiting for its login (see the
    // session's waiting list), neither counted against the limit nor closed
    // to make room.
    __atomic_store_n(&s->loggedIn, 1, __ATOMIC_RELEASE);
    r = FtpServer_ReplyFixed(c, "230 User logged in.\r\n");
  }
  Utf8Str_Release(&message);
  return s->loggedIn ? r : -1;
}

int32_t cmdQuit(FTPSERVER_*, TCPCLIENT_* c, FTPSESSION_*) {
  FtpServer_ReplyFixed(c, "221 Good bye.\r\n");
  return -1;
}

int32_t cmdSyst(FTPSERVER_*, TCPCLIENT_* c, FTPSESSION_*) { return FtpServer_ReplyFixed(c, "215 UNIX Type: L8\r\n"); }

int32_t cmdNoop(FTPSERVER_*, TCPCLIENT_* c, FTPSESSION_*) {
  return FtpServer_ReplyFixed(c, "200 NOOP command successful.\r\n");
}

int32_t cmdType(FTPSERVER_*, TCPCLIENT_* c, FTPSESSION_* s) {
  if (Utf8Str_EqualsText(&s->commandArgument, "A", 1)) return FtpServer_ReplyFixed(c, "200 Type set to \"A\".\r\n");
  if (Utf8Str_EqualsText(&s->commandArgument, "I", 1)) return FtpServer_ReplyFixed(c, "200 Type set to \"I\".\r\n");
  return FtpServer_ReplyFixed(c, "501 Invalid parameters.\r\n");
}

int32_t cmdPwd(FTPSERVER_*, TCPCLIENT_* c, FTPSESSION_* s) {
  UTF8STR_* dir = nullptr;
  FtpServer_QuotePath(&s->currentDirectory, &dir);
  int32_t r = FtpServer_ReplyFormat(c, s, "257 \"%s\" is current directory.\r\n", Utf8Str_CStr(&dir));
  Utf8Str_Release(&dir);
  return r;
}

// Reached only when no transfer runs: a running one reads its own ABOR.
int32_t cmdAbor(FTPSERVER_*, TCPCLIENT_* c, FTPSESSION_* s) {
  FtpServer_DestroyTransfer(s);
  return FtpServer_ReplyFixed(c, "225 No transfer to abort.\r\n");
}

int32_t cmdOpts(FTPSERVER_*, TCPCLIENT_* c, FTPSESSION_* s) {
  ARRAY_ parts;
  Array_Init(&parts, FtpServer_NewNameCell, FtpServer_FreeNameCell);
  Utf8Str_SplitText(Utf8Str_CStr(&s->commandArgument), Utf8Str_Length(&s->commandArgument), " ", kBlanks, &parts,
                    3);
  int32_t r;
  if (parts.count < 2) {
    r = FtpServer_ReplyError(c, s, nullptr);
  } else {
    auto* option = (UTF8STR_**)parts.items[0];
    auto* value = (UTF8STR_**)parts.items[1];
    Utf8Str_ToUpper(option);
    Utf8Str_ToUpper(value);
    if (Utf8Str_EqualsText(option, "UTF8", 4) && Utf8Str_EqualsText(value, "ON", 2)) {
      s->utf8 = 1;
      r = FtpServer_ReplyFixed(c, "200 OPTS command successful.\r\n");
    } else if (Utf8Str_EqualsText(option, "CRYPT", 5)) {
      s->scrambling = Utf8Str_ToInt32(value);
      r = FtpServer_ReplyFixed(c, "200 OPTS command successful.\r\n");
    } else {
      r = FtpServer_ReplyError(c, s, nullptr);
    }
  }
  Array_Destroy(&parts);
  return r;
}

// Cuts blanks off both ends of [*b, *e), and the Telnet commands a client
// puts before an urgent ABOR (IAC IP, IAC DM: bytes 0xF0 to 0xFF) off its
// start. No command word begins with such a byte, so nothing else is lost.
void trim(const uint8_t*& b, const uint8_t*& e) {
  while (b < e && (isBlank(*b) || *b >= 0xF0)) ++b;
  while (e > b && isBlank(e[-1])) --e;
}

// Splits one line (blanks already cut) into the session's word and argument.
void takeLine(FTPSESSION_* s, const uint8_t* b, const uint8_t* e) {
  const uint8_t* space = (const uint8_t*)std::memchr(b, ' ', (size_t)(e - b));
  const uint8_t* wordEnd = space ? space : e;
  Utf8Str_AssignUtf8(&s->commandWord, (const char*)b, (int32_t)(wordEnd - b));
  if (space) {
    const uint8_t* a = space + 1;
    while (a < e && isBlank(*a)) ++a;
    if (a < e) {
      if (s->utf8)
        Utf8Str_AssignUtf8(&s->commandArgument, (const char*)a, (int32_t)(e - a));
      else
        Utf8Str_AssignMb(&s->commandArgument, (const char*)a, (int32_t)(e - a), 0);
    }
  }
  // Only ASCII letters are upper-cased: the word is matched byte for byte.
  char* w = Utf8Str_GetBuffer(&s->commandWord);
  if (int32_t n = Utf8Str_Length(&s->commandWord)) vessa::text::changeCase<true>(w, n);
}

}  // namespace

extern "C" {

void* FtpServer_NewNameCell(void) { return Mem_AllocZero(sizeof(UTF8STR_*)); }

void FtpServer_FreeNameCell(void* cell) {
  if (!cell) return;
  Utf8Str_Release((UTF8STR_**)cell);
  Mem_Free(cell);
}

FtpCommandRead FtpServer_ReadCommand(TCPCLIENT_* c, FTPSESSION_* s) { return FtpServer_ReadCommandUntil(c, s, 0); }

FtpCommandRead FtpServer_ReadCommandUntil(TCPCLIENT_* c, FTPSESSION_* s, uint64_t deadline) {
  Utf8Str_Clear(&s->commandWord);
  Utf8Str_Clear(&s->commandArgument);
  uint8_t* buf = s->commandBuffer;
  int32_t start = 0;  // first byte not yet consumed in this call
  int32_t scan = 0;   // bytes before this were searched already
  for (;;) {
    auto* lf = (uint8_t*)std::memchr(buf + scan, '\n', (size_t)(s->buffered - scan));
    if (lf) {
      const uint8_t* b = buf + start;
      const uint8_t* e = lf + 1;
      start = scan = (int32_t)(lf + 1 - buf);
      trim(b, e);
      if (b == e) continue;  // an empty line gets no reply
      takeLine(s, b, e);
      std::memmove(buf, buf + start, (size_t)(s->buffered - start));
      s->buffered -= start;
      if (deadline) TcpClient_SetReceiveTimeout(c, kControlTimeout);
      return FTP_COMMAND_READ;
    }
    scan = s->buffered;
    if (s->buffered == FTPSERVER_COMMAND_BUFFER) {
      if (start == 0) {
        vessa::err::lib(u"Buffer overflow");
        TcpClient_Disconnect(c, 0);
        return FTP_COMMAND_FAILED;
      }
      std::memmove(buf, buf + start, (size_t)(s->buffered - start));
      s->buffered -= start;
      scan -= start;
      start = 0;
    }
    if (!c->connected) return FTP_COMMAND_GONE;  // the client closed after its last bytes
    if (deadline) {
      // A client that sends a byte now and then still has to finish its line
      // in time.
      uint64_t now = GetTickCount64();
      if (now >= deadline) return FTP_COMMAND_GONE;
      uint64_t left = deadline - now;
      TcpClient_SetReceiveTimeout(c, left > 0x7FFFFFFF ? 0x7FFFFFFF : (uint32_t)left);
    }
    int32_t n = TcpClient_Read(c, buf + s->buffered, FTPSERVER_COMMAND_BUFFER - s->buffered, 0);
    if (n == 0 || Err_GetCode() == WSAETIMEDOUT) return FTP_COMMAND_GONE;
    if (n < 0) return FTP_COMMAND_FAILED;
    s->buffered += n;
  }
}

int32_t FtpServer_Dispatch(FTPSERVER_* server, TCPCLIENT_* c, FTPSESSION_* s) {
  int32_t len = Utf8Str_Length(&s->commandWord);
  const Command* found = nullptr;
  if (len == 3 || len == 4) {
    const auto* w = (const uint8_t*)Utf8Str_CStr(&s->commandWord);
    uint32_t key = (uint32_t)w[0] | (uint32_t)w[1] << 8 | (uint32_t)w[2] << 16 | (uint32_t)w[3] << 24;
    for (const Command& cmd : kCommands)
      if (cmd.key == key) {
        found = &cmd;
        break;
      }
  }
  if (!found) return FtpServer_ReplyFixed(c, "500 Command not understood.\r\n");
  // USER and PASS log the session out before anything else.
  if (found->run == cmdUser || found->run == cmdPass) __atomic_store_n(&s->loggedIn, 0, __ATOMIC_RELEASE);
  if ((found->need & kLogin) && !s->loggedIn) return FtpServer_ReplyFixed(c, "530 Not logged in.\r\n");
  if ((found->need & kArgument) && Utf8Str_Length(&s->commandArgument) == 0) {
    int32_t r = FtpServer_ReplyFixed(c, "501 Invalid number of parameters.\r\n");
    return found->run == cmdPass ? -1 : r;
  }
  // A NUL inside an argument would cut every text made from it short, so that
  // a check could see another path than the one used: refused before any
  // path, name or password is made from it.
  if (std::memchr(Utf8Str_CStr(&s->commandArgument), 0, (size_t)Utf8Str_Length(&s->commandArgument))) {
    int32_t r = FtpServer_ReplyFixed(c, "501 Invalid parameters.\r\n");
    return found->run == cmdPass ? -1 : r;
  }
  return found->run(server, c, s);
}

int32_t FtpServer_ReplyFixed(TCPCLIENT_* c, const char* text) { return writeAll(c, text, (int32_t)std::strlen(text)); }

int32_t FtpServer_Reply(TCPCLIENT_* c, FTPSESSION_* s, UTF8STR_* const* text) {
  if (s->utf8) return writeAll(c, Utf8Str_CStr(text), Utf8Str_Length(text));
  ANSISTR_* ansi = nullptr;
  AnsiStr_InitUtf8(&ansi, Utf8Str_CStr(text), Utf8Str_Length(text), 0);
  int32_t r = writeAll(c, AnsiStr_CStr(&ansi), AnsiStr_Length(&ansi));
  AnsiStr_Release(&ansi);
  return r;
}

int32_t FtpServer_ReplyFormat(TCPCLIENT_* c, FTPSESSION_* s, const char* format, ...) {
  UTF8STR_* text = nullptr;
  va_list args;
  va_start(args, format);
  Utf8Str_Format(&text, format, args);
  va_end(args);
  int32_t r = FtpServer_Reply(c, s, &text);
  Utf8Str_Release(&text);
  return r;
}

void FtpServer_CleanText(UTF8STR_** text) {
  if (Utf8Str_Length(text) == 0) return;
  char* p = Utf8Str_GetBuffer(text);
  for (int32_t i = 0, n = Utf8Str_Length(text); i < n; ++i)
    if (p[i] == '\r' || p[i] == '\n' || p[i] == '\t') p[i] = ' ';
}

void FtpServer_QuotePath(UTF8STR_* const* path, UTF8STR_** out) {
  Utf8Str_Clear(out);
  const char* p = Utf8Str_CStr(path);
  int32_t n = Utf8Str_Length(path);
  for (int32_t start = 0, i = 0; i <= n; ++i) {
    if (i < n && p[i] != '"') continue;
    // The run up to and including the quote, then the quote once more.
    int32_t end = i < n ? i + 1 : n;
    Utf8Str_AppendText(out, p + start, end - start);
    if (i < n) Utf8Str_AppendChar(out, '"');
    start = end;
  }
  FtpServer_CleanText(out);
}

int32_t FtpServer_ReplyError(TCPCLIENT_* c, FTPSESSION_* s, UTF8STR_* const* message) {
  UTF8STR_* m = nullptr;
  if (message) Utf8Str_AssignUtf8(&m, Utf8Str_CStr(message), Utf8Str_Length(message));
  FtpServer_CleanText(&m);
  Utf8Str_Trim(&m, kBlanks);
  int32_t r = Utf8Str_Length(&m) > 0
                  ? FtpServer_ReplyFormat(c, s, "550 %s\r\n", Utf8Str_CStr(&m))
                  : FtpServer_ReplyFormat(c, s, "550 %s command failed.\r\n", Utf8Str_CStr(&s->commandWord));
  Utf8Str_Release(&m);
  return r;
}

}  // extern "C"
