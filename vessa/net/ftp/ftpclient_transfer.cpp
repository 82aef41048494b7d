// The FTP client's transfers: the data channel opened in passive mode (we
// connect to the control connection's peer at the port of the "227" reply) or active mode (we listen and send
// "PORT"), files and listings moved on its thread, and the final replies.
#include "vessa/net/ftp/ftpclient.h"

#include "vessa/core/ansistr.h"
#include "vessa/core/error_internal.h"
#include "vessa/core/unistr.h"
#include "vessa/core/utf8str.h"
#include "vessa/net/ftp/dtp_internal.h"
#include "vessa/net/ftp/ftpclient_internal.h"

#include <cstdio>
#include <cstring>

using namespace vessa::ftpclient;
namespace err = vessa::err;

namespace {

constexpr uint32_t kForever = 0xFFFFFFFF;

FtpDtp* transferOf(FTPCLIENT_* c) { return static_cast<FtpDtp*>(c->transfer); }

void passOn(FtpDtp* d) { Err_Set(d->errorCode, UniStr_CStr(&d->errorMessage), UniStr_Length(&d->errorMessage)); }

void release(FTPCLIENT_* c) {
  delete transferOf(c);
  c->transfer = nullptr;
}

// The settings every data channel takes from the control connection.
void configure(FTPCLIENT_* c, FtpDtp* d) {
  d->connectTimeout = c->control.connectTimeout;
  d->receiveTimeout = c->control.receiveTimeout;
  d->sendTimeout = c->control.sendTimeout;
  d->scramble = c->scramble;
}

// Opens the object; on failure its error goes to the record and it is freed.
bool opened(FtpDtp* d) {
  d->Open();
  if (d->errorCode == 0) return true;
  passOn(d);
  delete d;
  return false;
}

// The data connection goes where the control connection goes; the reply
// chooses only the port. A server (or whoever speaks for it) must not be able
// to point the client at another host.
bool openPassive(FTPCLIENT_* c) {
  static const char kPasv[] = "PASV\r\n";
  if (!exchange(c, kPasv, sizeof(kPasv) - 1)) return false;
  char named[16];
  uint32_t port = 0;
  if (!FtpClient_ParsePassive(textOf(c->lastReply), named, &port)) {
    err::lib(u"Failed to get host ip and port for passive mode.");
    return false;
  }
  char host[16] = {};
  if (TcpClient_GetPeerAddress(&c->control, host) <= 0) return false;
  auto* d = new FtpDtpClient();
  if (!d) {
    err::lib(vessa::kMsgNoMemory);
    return false;
  }
  Utf8Str_AssignUtf8(&d->host, host, -1);
  d->port = port;
  configure(c, d);
  if (!opened(d)) return false;
  c->transfer = d;
  return true;
}

bool openActive(FTPCLIENT_* c) {
  char local[16] = {}, peer[16] = {};
  if (TcpClient_GetLocalAddress(&c->control, local) <= 0 || TcpClient_GetPeerAddress(&c->control, peer) <= 0)
    return false;
  auto* d = new FtpDtpServer();
  if (!d) {
    err::lib(vessa::kMsgNoMemory);
    return false;
  }
  Utf8Str_AssignUtf8(&d->bindAddress, local, -1);
  Utf8Str_AssignUtf8(&d->expectedPeer, peer, -1);
  d->portMin = c->activePortMin;
  d->portMax = c->activePortMax;
  configure(c, d);
  if (!opened(d)) return false;
  for (char* p = local; *p; ++p)
    if (*p == '.') *p = ',';
  char line[128];
  int n = std::snprintf(line, sizeof(line), "PORT %s,%u,%u\r\n", local, (d->port >> 8) & 255, d->port & 255);
  if (!exchange(c, line, n)) {
    delete d;
    return false;
  }
  c->transfer = d;
  return true;
}

bool openChannel(FTPCLIENT_* c) { return c->passive ? openPassive(c) : openActive(c); }

bool startTransfer(FTPCLIENT_* c, STREAM_* stream, int32_t direction) {
  err::clear();
  FtpDtp* d = transferOf(c);
  if (!d) {
    err::lib(u"Invalid data transfer process.");
    return false;
  }
  FtpDtp_Start(d, direction, stream);
  if (d->thread) return true;
  passOn(d);
  return false;
}

bool runTransfer(FTPCLIENT_* c, STREAM_* stream, int32_t direction) {
  bool ok = startTransfer(c, stream, direction);
  if (ok) {
    FtpDtp* d = transferOf(c);
    FtpDtp_Wait(d, kForever);
    if (d->errorCode != 0) {
      passOn(d);
      ok = false;
    }
  }
  release(c);
  return ok;
}

// Opens the channel and sends the command; its preliminary reply must succeed.
bool begin(FTPCLIENT_* c, const char* word, const char16_t* path) {
  err::clear();
  if (!openChannel(c)) return false;
  if (FtpClient_Command(c, word, 4, path, -1)) return true;
  release(c);
  return false;
}

int32_t transfer(FTPCLIENT_* c, const char* word, const char16_t* path, STREAM_* stream, int32_t direction) {
  if (!begin(c, word, path)) return 0;
  bool moved = runTransfer(c, stream, direction);
  // The final reply is read whatever became of the data.
  bool replied = FtpClient_ReadReply(c);
  return moved && replied;
}

int32_t transferAsync(FTPCLIENT_* c, const char* word, const char16_t* path, STREAM_* stream, int32_t direction) {
  if (!begin(c, word, path)) return 0;
  if (startTransfer(c, stream, direction)) return 1;
  release(c);
  return 0;
}


// Sizes beyond 32 bits too: a listing is as long as the server makes it.
void splitLines(const char* text, size_t length, ARRAY_* array, int32_t utf8) {
  uint16_t codePage = utf8 ? 65001 : 0;
  const char* end = text + length;
  while (text < end) {
    const char* lf = (const char*)std::memchr(text, '\n', (size_t)(end - text));
    const char* next = lf ? lf + 1 : end;
    const char* a = text;
    const char* b = lf ? lf : end;
    while (a < b && isBlank(*a)) ++a;
    while (b > a && isBlank(b[-1])) --b;
    if (b > a) {
      int32_t at = array->count;
      Array_SetCount(array, at + 1);
      if (array->count != at + 1 || !array->items[at]) return;
      size_t n = (size_t)(b - a);
      UniStr_AssignMb(static_cast<UNISTR_**>(array->items[at]), a, (int32_t)(n > 0x7FFFFFFF ? 0x7FFFFFFF : n), codePage);
    }
    text = next;
  }
}

// Each line of a listing becomes an entry of its own (a handle, a string
// block and the array's slot, some 90 bytes for a name of one letter), so a
// listing of short lines costs many times its bytes: 64 MiB of one-letter
// names made 33 million entries and 2.8 GB. A listing may therefore hold one
// line for every this many bytes of its limit.
constexpr int64_t kBytesPerLine = 32;

// A memory stream that refuses the write that would take it past a limit of
// bytes or of lines: the data channel then fails and closes its connection at
// once.
struct CappedStream {
  STREAM_ stream;
  STREAM_* inner;
  int64_t left;
  int64_t linesLeft;
  bool over;
};

int64_t lineFeeds(const void* bytes, int32_t n) {
  int64_t count = 0;
  for (const char *p = (const char*)bytes, *end = p + n; (p = (const char*)std::memchr(p, '\n', (size_t)(end - p)));
       ++p)
    ++count;
  return count;
}
CappedStream* cappedOf(STREAM_* s) { return reinterpret_cast<CappedStream*>(s); }
int64_t cappedSize(STREAM_* s) { return cappedOf(s)->inner->procs.getSize(cappedOf(s)->inner); }
int64_t cappedPosition(STREAM_* s) { return cappedOf(s)->inner->procs.getPosition(cappedOf(s)->inner); }
int64_t cappedSeek(STREAM_* s, int64_t to) { return cappedOf(s)->inner->procs.seek(cappedOf(s)->inner, to); }
int32_t cappedRead(STREAM_* s, void* bytes, int32_t n) { return cappedOf(s)->inner->procs.read(cappedOf(s)->inner, bytes, n); }
int32_t cappedWrite(STREAM_* s, const void* bytes, int32_t n) {
  CappedStream* k = cappedOf(s);
  if (n > k->left || (k->linesLeft -= lineFeeds(bytes, n)) < 0) {
    k->over = true;
    return 0;
  }
  int32_t w = k->inner->procs.write(k->inner, bytes, n);
  if (w > 0) k->left -= w;
  return w;
}
void cappedClose(STREAM_*) {}

int32_t listInto(FTPCLIENT_* c, const char* line, ARRAY_* array) {
  err::clear();
  Array_Clear(array);
  if (!openChannel(c)) return 0;
  if (!exchange(c, line, 6)) {
    release(c);
    return 0;
  }
  MEM_STREAM_ listing;
  MemStream_Init(&listing.stream);
  int64_t limit = c->listingLimit ? (int64_t)c->listingLimit : (int64_t)FTPCLIENT_LISTING_LIMIT;
  CappedStream capped{{{cappedSize, cappedPosition, cappedSeek, cappedRead, cappedWrite, cappedClose}, nullptr},
                      &listing.stream,
                      limit,
                      limit / kBytesPerLine,
                      false};
  bool moved = runTransfer(c, &capped.stream, FTPDTP_RECEIVE);
  // The server's reply to the listing keeps the control connection in step,
  // whatever became of the data.
  bool replied = FtpClient_ReadReply(c);
  if (capped.over) {
    err::lib(u"Ftp listing too long.");
    moved = false;
  }
  if (moved && replied)
    splitLines((const char*)listing.data.buffer, (size_t)listing.data.size, array, c->utf8);
  listing.stream.procs.close(&listing.stream);
  return moved && replied;
}

}  // namespace

int32_t FtpClient_ParsePassive(const char* reply, char* host, uint32_t* port) {
  const char* p = reply ? std::strchr(reply, '(') : nullptr;
  if (!p) return 0;
  ++p;
  uint32_t n[6];
  for (int i = 0; i < 6; ++i) {
    while (*p == ' ') ++p;
    if (*p < '0' || *p > '9') return 0;
    uint32_t v = 0;
    for (int digits = 0; *p >= '0' && *p <= '9'; ++p)
      if (++digits > 3 || (v = v * 10 + (uint32_t)(*p - '0')) > 255) return 0;
    n[i] = v;
    while (*p == ' ') ++p;
    if (i < 5 && *p++ != ',') return 0;
  }
  uint32_t value = (n[4] << 8) | n[5];
  if (value == 0) return 0;
  std::snprintf(host, 16, "%u.%u.%u.%u", n[0], n[1], n[2], n[3]);
  *port = value;
  return 1;
}

void FtpClient_SplitNames(const char* text, int32_t length, ARRAY_* array, int32_t utf8) {
  if (!text) return;
  splitLines(text, length < 0 ? std::strlen(text) : (size_t)length, array, utf8);
}

int32_t FtpClient_List(FTPCLIENT_* c, ARRAY_* lines) { return listInto(c, "LIST\r\n", lines); }
int32_t FtpClient_NameList(FTPCLIENT_* c, ARRAY_* names) { return listInto(c, "NLST\r\n", names); }

int32_t FtpClient_Retrieve(FTPCLIENT_* c, const char16_t* path, STREAM_* stream) {
  return transfer(c, "RETR", path, stream, FTPDTP_RECEIVE);
}
int32_t FtpClient_Store(FTPCLIENT_* c, const char16_t* path, STREAM_* stream) {
  return transfer(c, "STOR", path, stream, FTPDTP_SEND);
}
int32_t FtpClient_RetrieveAsync(FTPCLIENT_* c, const char16_t* path, STREAM_* stream) {
  return transferAsync(c, "RETR", path, stream, FTPDTP_RECEIVE);
}
int32_t FtpClient_StoreAsync(FTPCLIENT_* c, const char16_t* path, STREAM_* stream) {
  return transferAsync(c, "STOR", path, stream, FTPDTP_SEND);
}

int32_t FtpClient_WaitTransfer(FTPCLIENT_* c, uint32_t timeout) {
  FtpDtp* d = transferOf(c);
  if (!d) return 0;
  err::clear();
  FtpDtp_Wait(d, timeout);
  if (d->state != FTPDTP_STOPPED) return 1;
  FtpDtp_Wait(d, kForever);
  if (d->errorCode != 0) passOn(d);
  release(c);
  return 0;
}

int32_t FtpClient_EndTransfer(FTPCLIENT_* c) {
  if (FtpDtp* d = transferOf(c)) {
    FtpDtp_Wait(d, kForever);
    release(c);
  }
  return FtpClient_ReadReply(c);
}

int32_t FtpClient_Abort(FTPCLIENT_* c) {
  err::clear();
  FtpDtp* d = transferOf(c);
  if (!d) return 1;
  static const char kAbor[] = "ABOR\r\n";
  bool sent = sendLine(c, kAbor, sizeof(kAbor) - 1);
  d->Abort();
  FtpDtp_Wait(d, kForever);
  release(c);
  return sent && FtpClient_ReadReply(c);
}

void FtpClient_Disconnect(FTPCLIENT_* c) {
  TcpClient_Disconnect(&c->control, 0);
  // The object is freed once its thread has ended, so that nothing is left
  // behind when the caller never ends the transfer.
  if (FtpDtp* d = transferOf(c)) {
    d->Abort();
    FtpDtp_Wait(d, kForever);
    release(c);
  }
}
