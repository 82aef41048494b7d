// The FTP client's reply reader. A reply is one line "XYZ text" or a block that
// opens with "XYZ-" and closes at the first later line that begins "XYZ ". The
// reader looks at what has arrived and takes it from the connection a line at
// a time, so that it never takes bytes past the reply's end: what follows
// stays on the connection for the next reply, and the record (whose size the
// caller fixes) keeps nothing between replies. It never trusts the server to
// end a line, a block or its sending.
#include "vessa/net/ftp/ftpclient_internal.h"

#include "vessa/core/ansistr.h"
#include "vessa/core/error_internal.h"
#include "vessa/core/unistr.h"

#include "platform/errors.h"
#include "platform/socket.h"
#include "platform/thread.h"

#include <cstring>

namespace vessa::ftpclient {
namespace {

constexpr int32_t kBatch = 256;

inline bool isDigit(char ch) { return ch >= '0' && ch <= '9'; }

// Where the reply ends, found line by line from where the last look stopped.
struct ReplyScan {
  int32_t lineStart = 0;
  bool haveFirst = false;
  char code[3] = {};
};

enum : int32_t { kNeedMore = 0, kNoCode = -1, kTooLong = -2 };

// The offset just past the reply's last line feed, or kNeedMore, kNoCode, kTooLong.
int32_t scanReply(const char* text, int32_t length, ReplyScan& s) {
  net::LineWindow window{const_cast<char*>(text), length, s.lineStart, length};
  for (;;) {
    net::Line line;
    net::LineCut cut = window.cut(&line, FTPCLIENT_MAX_LINE);
    if (cut != net::LineCut::whole) return cut == net::LineCut::tooLong ? kTooLong : kNeedMore;
    const char* from = line.start;
    int32_t lineLength = line.raw;
    int32_t next = window.pos;
    if (!s.haveFirst) {
      // A code outside 100 to 599 is no reply: read as one it would have
      // counted as success.
      if (lineLength < 3 || from[0] < '1' || from[0] > '5' || !isDigit(from[1]) || !isDigit(from[2]))
        return kNoCode;
      if (lineLength < 4 || from[3] != '-') return next;
      s.haveFirst = true;
      std::memcpy(s.code, from, 3);
    } else if (lineLength >= 4 && std::memcmp(from, s.code, 3) == 0 && from[3] == ' ') {
      return next;
    }
    s.lineStart = next;
  }
}

// A reply that cannot be read to its end leaves the connection at an unknown
// point of the server's output: nothing after it could be trusted as a reply.
int32_t malformed(FTPCLIENT_* c, const char16_t* message) {
  TcpClient_Disconnect(&c->control, 0);
  err::lib(message);
  return 0;
}

// A reply not ended in time may still come, wholly or in part: read as the
// answer to the next command it would put the client out of step.
int32_t timedOut(FTPCLIENT_* c) {
  TcpClient_Disconnect(&c->control, 0);
  Err_Set(WSAETIMEDOUT, vessa::kMsgReadTimedOut, -1);
  return 0;
}

// Waits for bytes until the deadline (0: no deadline, the socket's own
// time-out governs the read). False when the deadline passed first.
bool awaitBytes(FTPCLIENT_* c, uint64_t deadline) {
  if (!deadline) return true;
  uint64_t now = GetTickCount64();
  if (now >= deadline) return false;
  WSAPOLLFD p{(SOCKET)(intptr_t)c->control.socket, POLLRDNORM, 0};
  uint64_t wait = deadline - now;
  return WSAPoll(&p, 1, (int)(wait > 0x7FFFFFFF ? 0x7FFFFFFF : wait)) != 0;
}

// Takes from the connection what has arrived, up to `room` bytes and no
// further than the first line feed: the results of TcpClient_Read (0 when
// the peer closed, the connection then closed, or the wait timed out; -1 on
// an error, recorded).
int32_t takeLine(FTPCLIENT_* c, char* into, int32_t room) {
  if (!c->control.connected) return TcpClient_Read(&c->control, into, room, 0);
  SOCKET s = (SOCKET)(intptr_t)c->control.socket;
  int n = recv(s, into, room, MSG_PEEK);
  if (n > 0) {
    const char* feed = (const char*)std::memchr(into, '\n', (size_t)n);
    if (feed) n = (int)(feed - into) + 1;
    n = recv(s, into, n, 0);
  }
  if (n > 0) return n;
  if (n == 0) {
    TcpClient_Disconnect(&c->control, 0);
    return 0;
  }
  if (WSAGetLastError() == WSAETIMEDOUT) {
    Err_Set(WSAETIMEDOUT, vessa::kMsgReadTimedOut, -1);
    return 0;
  }
  Socket_SetLastError();
  return -1;
}

void trimEnd(FTPCLIENT_* c) {
  const char* t = textOf(c->lastReply);
  int32_t n = lengthOf(c->lastReply);
  while (n > 0 && (t[n - 1] == ' ' || t[n - 1] == '\t' || t[n - 1] == '\r' || t[n - 1] == '\n')) --n;
  AnsiStr_SetLength(&c->lastReply, n);
}

}  // namespace

bool sendLine(FTPCLIENT_* c, const char* line, int32_t length) {
  TcpClient_DiscardInput(&c->control);
  return vessa::net::writeAll(&c->control, line, length) == length;
}

bool exchange(FTPCLIENT_* c, const char* line, int32_t length) {
  return sendLine(c, line, length) && FtpClient_ReadReply(c);
}

bool refuseLineBreaks(const char* text, int32_t length) {
  if (!text) return false;
  for (int32_t i = 0; i < length; ++i)
    if (text[i] == '\r' || text[i] == '\n') {
      err::lib(u"Invalid ftp command argument.");
      return true;
    }
  return false;
}

}  // namespace vessa::ftpclient

using namespace vessa::ftpclient;

int32_t FtpClient_ReadReply(FTPCLIENT_* c) {
  AnsiStr_SetLength(&c->lastReply, 0);
  uint32_t limit = c->control.receiveTimeout;
  uint64_t deadline = limit ? GetTickCount64() + limit : 0;
  ReplyScan scan;
  for (;;) {
    int32_t length = lengthOf(c->lastReply);
    int32_t end = scanReply(textOf(c->lastReply), length, scan);
    if (end > 0) break;
    if (end == kNoCode) return malformed(c, u"Invalid ftp reply.");
    if (end == kTooLong || length > FTPCLIENT_MAX_REPLY) return malformed(c, u"Ftp reply too long.");
    if (!awaitBytes(c, deadline)) return timedOut(c);
    char batch[kBatch];
    int32_t got = takeLine(c, batch, kBatch);
    if (got < 1) {
      if (got == 0 && c->control.connected) return timedOut(c);
      return 0;
    }
    // Room grows by doubling: a long block must not be copied once per batch.
    if (c->lastReply && length + got >= c->lastReply->header.capacity)
      AnsiStr_SetCapacity(&c->lastReply, 2 * (length + got) + 1);
    AnsiStr_AppendText(&c->lastReply, batch, got);
    if (lengthOf(c->lastReply) != length + got) return malformed(c, vessa::kMsgNoMemory);
  }
  trimEnd(c);
  char first = textOf(c->lastReply)[0];
  if (first == '4' || first == '5') {
    UNISTR_* message = nullptr;
    UniStr_AssignMb(&message, textOf(c->lastReply), lengthOf(c->lastReply), wireCodePage(c));
    Err_Set(vessa::err::kLibrary, UniStr_CStr(&message), UniStr_Length(&message));
    UniStr_Release(&message);
    return 0;
  }
  return 1;
}
