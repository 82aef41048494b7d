// The FTP client's control side: the record, connect with the library server's
// options, login, single commands and the cached current directory.
#include "vessa/net/ftp/ftpclient.h"

#include "vessa/core/ansistr.h"
#include "vessa/core/error_internal.h"
#include "vessa/core/unistr.h"
#include "vessa/net/ftp/ftpclient_internal.h"

#include <cstdio>
#include <cstring>
#include <string>

using namespace vessa::ftpclient;
namespace err = vessa::err;

namespace {

constexpr int32_t kDefaultMinPort = 1024;
constexpr int32_t kDefaultMaxPort = 32767;
// The top of the range SetActive falls back to.
constexpr int32_t kActiveMaxPort = 0xFBB3;

// "WORD value\r\n" with the stored 8-bit value.
bool sendLogin(FTPCLIENT_* c, const char* word, ANSISTR_* value) {
  if (refuseLineBreaks(textOf(value), lengthOf(value))) return false;
  ANSISTR_* line = nullptr;
  AnsiStr_AssignMb(&line, word, -1, 0);
  AnsiStr_AppendText(&line, textOf(value), lengthOf(value));
  AnsiStr_AppendText(&line, "\r\n", 2);
  bool ok = exchange(c, textOf(line), lengthOf(line));
  AnsiStr_Release(&line);
  return ok;
}

void keep(ANSISTR_** stored, const char* given) {
  if (given) AnsiStr_AssignMb(stored, given, -1, 0);
}

}  // namespace

void FtpClient_Init(FTPCLIENT_* c) {
  TcpClient_Init(&c->control);
  c->passive = 1;
  c->utf8 = 0;
  c->listingLimit = FTPCLIENT_LISTING_LIMIT;
  c->user = nullptr;
  c->password = nullptr;
  c->lastReply = nullptr;
  c->currentDir = nullptr;
  c->activePortMin = kDefaultMinPort;
  c->activePortMax = kDefaultMaxPort;
  c->scramble = 0;
  c->transfer = nullptr;
}

void FtpClient_Destroy(FTPCLIENT_* c) {
  FtpClient_Disconnect(c);
  AnsiStr_Release(&c->user);
  AnsiStr_Release(&c->password);
  AnsiStr_Release(&c->lastReply);
  UniStr_Release(&c->currentDir);
  TcpClient_Destroy(&c->control);
}

void FtpClient_SetActive(FTPCLIENT_* c, int32_t minPort, int32_t maxPort) {
  if (c->control.connected) return;
  c->passive = 0;
  c->activePortMin = minPort > 0 ? minPort : kDefaultMinPort;
  c->activePortMax = maxPort > 0 ? maxPort : kActiveMaxPort;
}

int32_t FtpClient_Connect(FTPCLIENT_* c, int32_t timeout) {
  err::clear();
  if (!TcpClient_Connect(&c->control, timeout)) return 0;
  if (!FtpClient_ReadReply(c)) return 0;
  if (c->utf8) {
    static const char kUtf8On[] = "OPTS UTF8 ON\r\n";
    if (!sendLine(c, kUtf8On, sizeof(kUtf8On) - 1)) return 0;
    c->utf8 = FtpClient_ReadReply(c) ? 1 : 0;
    err::clear();
  }
  if (c->scramble == 0) return 1;
  char line[32];
  int n = std::snprintf(line, sizeof(line), "OPTS CRYPT %d\r\n", (int)c->scramble);
  if (!sendLine(c, line, n)) return 0;
  if (!FtpClient_ReadReply(c)) {
    c->scramble = 0;
    err::clear();
  }
  return 1;
}

int32_t FtpClient_Login(FTPCLIENT_* c, const char* user, const char* password) {
  err::clear();
  keep(&c->user, user);
  keep(&c->password, password);
  return sendLogin(c, "USER ", c->user) && sendLogin(c, "PASS ", c->password);
}

void FtpClient_Quit(FTPCLIENT_* c) {
  err::clear();
  static const char kQuit[] = "QUIT\r\n";
  bool sent = sendLine(c, kQuit, sizeof(kQuit) - 1);
  TcpClient_Disconnect(&c->control, sent ? 1 : 0);
}

int32_t FtpClient_Command(FTPCLIENT_* c, const char* word, int32_t wordLength, const char16_t* argument,
                          int32_t argumentLength) {
  err::clear();
  if (!word) wordLength = 0;
  else if (wordLength < 0) wordLength = (int32_t)std::strlen(word);
  if (refuseLineBreaks(word, wordLength)) return 0;
  ANSISTR_* line = nullptr;
  AnsiStr_AssignMb(&line, word, wordLength, 0);
  bool ok = true;
  if (argument) {
    ANSISTR_* wire = nullptr;
    AnsiStr_AssignWide(&wire, argument, argumentLength, wireCodePage(c));
    ok = !refuseLineBreaks(textOf(wire), lengthOf(wire));
    AnsiStr_AppendChar(&line, ' ');
    AnsiStr_AppendText(&line, textOf(wire), lengthOf(wire));
    AnsiStr_Release(&wire);
  }
  AnsiStr_AppendText(&line, "\r\n", 2);
  ok = ok && exchange(c, textOf(line), lengthOf(line));
  AnsiStr_Release(&line);
  return ok;
}

int32_t FtpClient_Pwd(FTPCLIENT_* c, UNISTR_** out) {
  if (out && UniStr_Length(&c->currentDir) > 0) {
    if (out != &c->currentDir) UniStr_Assign(out, &c->currentDir);
    return 1;
  }
  err::clear();
  static const char kPwd[] = "PWD\r\n";
  if (!exchange(c, kPwd, sizeof(kPwd) - 1)) return 0;
  // The folder stands between the first quote and the next lone one; a quote
  // inside the name comes doubled (a folder `a"b` is "a""b").
  const char* text = textOf(c->lastReply);
  const char* end = text + lengthOf(c->lastReply);
  const char* open = (const char*)std::memchr(text, '"', (size_t)(end - text));
  std::string name;
  const char* close = nullptr;
  for (const char* p = open ? open + 1 : end; p < end; ++p) {
    if (*p != '"') {
      name += *p;
    } else if (p + 1 < end && p[1] == '"') {
      name += '"';
      ++p;
    } else {
      close = p;
      break;
    }
  }
  if (!close) {
    err::lib(u"Failed to get current directory.");
    return 0;
  }
  UniStr_AssignMb(&c->currentDir, name.data(), (int32_t)name.size(), wireCodePage(c));
  if (out && out != &c->currentDir) UniStr_Assign(out, &c->currentDir);
  return 1;
}

int32_t FtpClient_Cwd(FTPCLIENT_* c, const char16_t* path) {
  return FtpClient_Command(c, "CWD", 3, path, -1) && FtpClient_Pwd(c, nullptr);
}

int32_t FtpClient_SetType(FTPCLIENT_* c, int32_t type) {
  err::clear();
  static const char kAscii[] = "TYPE A\r\n";
  static const char kBinary[] = "TYPE I\r\n";
  if (type == FTPCLIENT_TYPE_ASCII) return exchange(c, kAscii, sizeof(kAscii) - 1);
  if (type == FTPCLIENT_TYPE_BINARY) return exchange(c, kBinary, sizeof(kBinary) - 1);
  err::lib(u"Unknown ftp transfer type.");
  return 0;
}

int32_t FtpClient_MakeDir(FTPCLIENT_* c, const char16_t* path) { return FtpClient_Command(c, "MKD", 3, path, -1); }
int32_t FtpClient_RemoveDir(FTPCLIENT_* c, const char16_t* path) { return FtpClient_Command(c, "RMD", 3, path, -1); }
int32_t FtpClient_Delete(FTPCLIENT_* c, const char16_t* path) { return FtpClient_Command(c, "DELE", 4, path, -1); }

int32_t FtpClient_Rename(FTPCLIENT_* c, const char16_t* oldPath, const char16_t* newPath) {
  return FtpClient_Command(c, "RNFR", 4, oldPath, -1) && FtpClient_Command(c, "RNTO", 4, newPath, -1);
}

int32_t FtpClient_Noop(FTPCLIENT_* c) {
  static const char kNoop[] = "NOOP\r\n";
  return exchange(c, kNoop, sizeof(kNoop) - 1);
}
