// Answers from the request procedure: the status line with the response
// headers, chunked bodies, whole files with entity tags, and the cookie lines.
// Everything is written to the request's connection. A HEAD request gets the
// same head as GET; the bodies written here are left out for it. A head and
// its body leave together (one gathered send, or the head held for the body
// that follows), so an answer costs the client one wake-up, not two; a file
// goes from the page cache to the socket without passing through here, and a
// file body that ends short of its Content-Length ends the connection too.
// Every send of a response keeps one pace (see "the pace of a response"): a
// reader that takes too little in a send time-out has its connection reset.
#include "vessa/net/http/server.h"
#include "vessa/net/http/server_internal.h"
#include "vessa/net/http/text_internal.h"

#include "vessa/core/datetime.h"
#include "vessa/core/error_internal.h"
#include "vessa/core/file.h"
#include "vessa/core/mem.h"
#include "vessa/core/utf8str.h"
#include "vessa/net/url.h"
#include "vessa/net/http/message_internal.h"
#include "vessa/net/pace_internal.h"
#include "vessa/net/socket_internal.h"
#include "vessa/net/tcpserver_internal.h"

#include "platform/errors.h"
#include "platform/file.h"
#include "platform/socket.h"
#include "platform/thread.h"

#include <cstdio>
#include <cstring>

namespace {

using namespace vessa::http;

const char16_t kFileCutShort[] = u"The file ended before its announced length.";
const char kNotFoundPage[] = "<html>\r\n<body>\r\nNot Found !!\r\n</body>\r\n</html>";
static_assert(sizeof(kNotFoundPage) - 1 == 46, "the not-found page is 46 bytes");

bool closesAfter(HTTPREQUEST_* r) {
  const char* connection = HttpMsg_FindHeaderValue(&r->message.requestHeaders, "Connection", 10);
  if (connection) {
    if (containsNoCase(connection, "close")) return true;
  }
  return Utf8Str_EqualsText(&r->message.version, "1.0", 3) != 0;
}

int32_t sendResponseWith(HTTPREQUEST_* r, const char* statusCode, const char* reason, const char* body,
                         int32_t bodyLength);

void notFound(HTTPREQUEST_* r) {
  ARRAY_* h = &r->message.responseHeaders;
  HttpMsg_SetHeader(h, "Content-Length", 14, "46", 2);
  HttpMsg_SetHeader(h, "Content-Type", 12, "text/html; charset=\"utf-8\"", -1);
  sendResponseWith(r, "404", "Not Found", kNotFoundPage, (int32_t)sizeof(kNotFoundPage) - 1);
}

// The file's extension (after the last '.' that follows the last separator),
// lower-cased ASCII, into the handle; empty when there is none.
void extensionOf(const char16_t* path, UTF8STR_** out) {
  const char16_t* dot = nullptr;
  for (const char16_t* p = path; *p; ++p) {
    if (*p == u'\\' || *p == u'/')
      dot = nullptr;
    else if (*p == u'.')
      dot = p;
  }
  Utf8Str_Clear(out);
  if (!dot) return;
  Utf8Str_AssignWide(out, dot + 1, -1);
  if (lengthOf(*out) == 0) return;
  char* b = Utf8Str_GetBuffer(out);
  for (int32_t i = 0; i < lengthOf(*out); ++i) b[i] = fold(b[i]);
}

const char16_t* fileNameOf(const char16_t* path) {
  const char16_t* base = path;
  for (const char16_t* p = path; *p; ++p)
    if (*p == u'\\' || *p == u'/') base = p + 1;
  return base;
}

// Text that goes into the status line: a line break in it would start
// headers (or a whole response) of the caller's input.
bool safeStatusText(const char* text) { return !text || (!std::strchr(text, '\r') && !std::strchr(text, '\n')); }

// A failed send, as the TCP client's writes report it.
int32_t sendFailed() { return vessa::net::transferFailed(vessa::kMsgWriteTimedOut); }

bool connectedOrRecord(TCPCLIENT_* c) {
  if (c && c->connected) return true;
  vessa::err::lib(vessa::kMsgConnectionClosed);
  return false;
}

// An answer to HEAD ends with its head: a client reads nothing after the
// blank line as its body, so chunks sent for it would be taken for the start
// of the next answer on the connection. The chunk operations then send
// nothing and give the result a sent chunk would have given, so a procedure
// that answers HEAD as it answers GET needs no case of its own.

// A chunk's size line promises its bytes: a length with nothing to take them
// from is refused before anything is sent (recorded as a failed stream read).
bool chunkHasData(const void* source, int32_t length) {
  if (length <= 0 || source) return true;
  vessa::err::lib(vessa::kMsgStreamRead);
  return false;
}

// A chunk that failed after its size line went out (its stream ended short,
// a send failed): the client would count whatever came next on the
// connection as the chunk's bytes. The connection ends here, so that nothing
// more is sent as part of this answer or read as the next one.
void cutAnswer(HTTPREQUEST_* r) {
  r->close = 1;
  if (r->connection && r->connection->connected) TcpClient_Disconnect(r->connection, 0);
}

// ---- the pace of a response -------------------------------------------------
// Every send of a response keeps one pace: at least kHttpPaceBytes in every
// period of the connection's send time-out, counted only while a send waits
// for room (the request procedure's own time between two sends is not the
// peer's). Each send waits for room under that deadline and then takes only
// what fits, so a reader that takes a few bytes just inside every time-out
// cannot stretch one response over hours, holding a thread and a
// connection place all the while.

// The response the server is serving on this thread: its socket (-1 when
// none) and its pace.
struct ResponsePace {
  int32_t socket = -1;
  vessa::net::Pace pace;
};
thread_local ResponsePace t_response;

// The pace of one response call: the response's own when the server serves
// the request on this thread, else one of the call's own. Its clock runs from
// the call's first wait for room to the call's end: a send that finds room at
// once costs no look at the clock.
class SendPace {
 public:
  explicit SendPace(TCPCLIENT_* c) {
    if (t_response.socket != -1 && t_response.socket == c->socket) {
      pace_ = &t_response.pace;
    } else {
      own_.startPaused(c->sendTimeout, vessa::net::kHttpPaceBytes);
      pace_ = &own_;
    }
  }
  ~SendPace() { pace_->pause(); }
  SendPace(const SendPace&) = delete;
  SendPace& operator=(const SendPace&) = delete;
  vessa::net::Pace& operator*() { return *pace_; }

 private:
  vessa::net::Pace own_;
  vessa::net::Pace* pace_;
};

// The peer fell below the pace: the rest of the response will not be
// waited for. The connection ends at once and without lingering, so that
// neither the thread nor the system's send buffer stays with the peer: 0,
// recorded as a write time-out.
int32_t fellBehind(TCPCLIENT_* c) {
  vessa::net::resetConnection(c);
  Err_Set(WSAETIMEDOUT, vessa::kMsgWriteTimedOut, -1);
  return 0;
}

using vessa::net::awaitRoom;
using vessa::net::noRoom;

// Every byte of the pieces (at most four), in as few gathered sends as room
// allows: 1, or 0 when the peer fell behind the pace (the connection is then
// closed), or -1 on a failure, recorded. MSG_MORE lets the bytes wait for
// the body that follows.
int32_t sendAll(TCPCLIENT_* c, vessa::net::Pace& pace, const WSABUF* pieces, DWORD count, DWORD flags) {
  SOCKET s = (SOCKET)(intptr_t)c->socket;
  DWORD sent = 0, at = 0;
  WSABUF rest[4];
  for (DWORD i = 0; i < count; ++i) rest[i] = pieces[i];
  // No time-out is the caller's choice: the sends then wait as long as it takes.
  if (!pace.timed()) return WSASend(s, rest, count, &sent, flags, nullptr, nullptr) == 0 ? 1 : sendFailed();
  for (;;) {
    int result = WSASend(s, rest + at, count - at, &sent, flags | MSG_DONTWAIT, nullptr, nullptr);
    pace.moved(sent);
    if (result == 0) return 1;
    if (!noRoom()) return sendFailed();
    for (; at < count && sent >= rest[at].len; ++at) sent -= rest[at].len;
    if (at < count) {
      rest[at].buf += sent;
      rest[at].len -= sent;
    }
    if (!awaitRoom(c, pace)) return fellBehind(c);
  }
}

// One buffer, as sendAll sends it.
int32_t sendAll(TCPCLIENT_* c, vessa::net::Pace& pace, const char* bytes, int32_t length, DWORD flags = 0) {
  WSABUF piece{(ULONG)length, (char*)bytes};
  return sendAll(c, pace, &piece, 1, flags);
}

// Every byte of the pieces at the connection's pace: their total, 0 when the
// peer fell behind it, -1 on a failure, recorded.
int32_t sendPieces(TCPCLIENT_* c, WSABUF* pieces, DWORD count, DWORD flags) {
  if (!connectedOrRecord(c)) return -1;
  SendPace pace(c);
  int32_t result = sendAll(c, *pace, pieces, count, flags);
  if (result < 1) return result;
  uint64_t total = 0;
  for (DWORD i = 0; i < count; ++i) total += pieces[i].len;
  return total > INT32_MAX ? INT32_MAX : (int32_t)total;
}

// `size` bytes of the file from its position, `start`, straight from the page
// cache, after the head the caller sent: 1, or sendAll's 0 or -1, recorded.
// Under a pace the socket stops waiting for the while, so that each piece
// takes only what fits; the file's position then tells how much of a piece
// that did not fit went, and only then is it asked for.
int32_t sendFileBody(TCPCLIENT_* c, vessa::net::Pace& pace, HANDLE file, int64_t start, int64_t size) {
  SOCKET s = (SOCKET)(intptr_t)c->socket;
  // Pieces of at most 1 GiB: the call counts in 32 bits.
  auto pieceOf = [](int64_t left) { return left > (1 << 30) ? (DWORD)(1 << 30) : (DWORD)left; };
  auto failed = [] {
    if (GetLastError() == ERROR_HANDLE_EOF) {
      vessa::err::lib(kFileCutShort);
      return -1;
    }
    return sendFailed();
  };
  if (!pace.timed()) {
    for (int64_t left = size; left > 0; left -= pieceOf(left))
      if (!TransmitFile(s, file, pieceOf(left), 0, nullptr, nullptr, 0)) return failed();
    return 1;
  }
  LARGE_INTEGER none{};
  ULONG on = 1;
  if (ioctlsocket(s, FIONBIO, &on) != 0) return failed();
  int32_t result = 1;
  for (int64_t done = 0; done < size;) {
    DWORD piece = pieceOf(size - done);
    if (TransmitFile(s, file, piece, 0, nullptr, nullptr, 0)) {
      done += piece;
      pace.moved(piece);
      continue;
    }
    if (!noRoom()) {
      result = failed();
      break;
    }
    LARGE_INTEGER at{};
    if (!SetFilePointerEx(file, none, &at, FILE_CURRENT)) {
      result = failed();
      break;
    }
    pace.moved(at.QuadPart - start - done);
    done = at.QuadPart - start;
    if (!awaitRoom(c, pace)) {
      result = 0;
      break;
    }
  }
  ULONG off = 0;
  ioctlsocket(s, FIONBIO, &off);
  return result == 0 ? fellBehind(c) : result;
}

// A body follows this response's head: the head may then wait in the socket
// for it and both leave in one segment (the connection routine sends a head
// left waiting once the request procedure returns).
bool bodyFollows(HTTPREQUEST_* r) {
  HTTPMESSAGE_* m = &r->message;
  if (r->methodCode == HTTPMETHOD_HEAD) return false;
  const char* code = textOf(m->statusCode);
  if (code[0] == '1' || std::strcmp(code, "204") == 0 || std::strcmp(code, "304") == 0) return false;
  if (HttpMsg_FindHeaderValue(&m->responseHeaders, "Transfer-Encoding", 17)) return true;
  const char* length = HttpMsg_FindHeaderValue(&m->responseHeaders, "Content-Length", 14);
  return length && std::strcmp(length, "0") != 0;
}

// The status line, the response headers and the blank line, built in `small`
// when they fit and otherwise in a block the caller frees (when the result is
// not `small`); null when the status text is unsafe or memory runs out.
char* buildHead(HTTPREQUEST_* r, const char* statusCode, const char* reason, char* small, size_t smallSize,
                int32_t* length) {
  HTTPMESSAGE_* m = &r->message;
  if (!safeStatusText(statusCode) || !safeStatusText(reason)) return nullptr;
  if (statusCode) Utf8Str_AssignUtf8(&m->statusCode, statusCode, -1);
  if (reason) Utf8Str_AssignUtf8(&m->reason, reason, -1);
  if (!HttpMsg_IsSafeText(textOf(m->statusCode), lengthOf(m->statusCode)) ||
      !HttpMsg_IsSafeText(textOf(m->reason), lengthOf(m->reason)))
    return nullptr;
  bool close = closesAfter(r);
  HttpMsg_SetHeader(&m->responseHeaders, "Connection", 10, close ? "close" : "Keep-Alive", close ? 5 : 10);
  r->close = close ? 1 : 0;

  int64_t total = 9 + lengthOf(m->statusCode) + 1 + lengthOf(m->reason) + 2 + 2;
  for (int32_t i = 0; i < m->responseHeaders.count; ++i) {
    int32_t n;
    HttpMsg_LineAt(&m->responseHeaders, i, &n);
    total += n + 2;
  }
  if (total > INT32_MAX) return nullptr;
  char* head = total <= (int64_t)smallSize ? small : (char*)Mem_Alloc((uint32_t)total);
  if (!head) return nullptr;
  char* p = head;
  auto put = [&p](const char* text, int32_t n) {
    std::memcpy(p, text, (size_t)n);
    p += n;
  };
  put("HTTP/1.1 ", 9);
  put(textOf(m->statusCode), lengthOf(m->statusCode));
  put(" ", 1);
  put(textOf(m->reason), lengthOf(m->reason));
  put("\r\n", 2);
  for (int32_t i = 0; i < m->responseHeaders.count; ++i) {
    int32_t n;
    const char* line = HttpMsg_LineAt(&m->responseHeaders, i, &n);
    put(line, n);
    put("\r\n", 2);
  }
  put("\r\n", 2);
  *length = (int32_t)(p - head);
  return head;
}

// The head and, unless the request is HEAD, a body given whole: one gathered
// send, so a small answer is one segment. The head's length when it went out
// (the body's bytes not counted), as HttpServer_SendResponse.
int32_t sendResponseWith(HTTPREQUEST_* r, const char* statusCode, const char* reason, const char* body,
                         int32_t bodyLength) {
  char small[2048];
  int32_t length = 0;
  char* head = buildHead(r, statusCode, reason, small, sizeof(small), &length);
  if (!head) return -1;
  WSABUF pieces[2] = {{(ULONG)length, head}, {0, nullptr}};
  DWORD count = 1;
  DWORD flags = 0;
  if (bodyLength > 0 && r->methodCode != HTTPMETHOD_HEAD) {
    pieces[1] = {(ULONG)bodyLength, (char*)body};
    count = 2;
  } else if (!body && bodyFollows(r)) {
    flags = MSG_MORE;
  }
  int32_t result = sendPieces(r->connection, pieces, count, flags);
  if (head != small) Mem_Free(head);
  return result > 0 ? length : result;
}

// The file's bytes after the head, straight from the file just opened (at its
// start): the head waits for them so both start in one segment. A body cut
// short (a failed send, a file that shrank, a peer that fell behind) leaves
// the client fewer bytes than announced: the connection must end with this
// response.
void sendFileResponse(HTTPREQUEST_* r, HANDLE file, int64_t size) {
  char small[2048];
  int32_t length = 0;
  char* head = buildHead(r, "200", "OK", small, sizeof(small), &length);
  if (!head) return;
  TCPCLIENT_* c = r->connection;
  if (connectedOrRecord(c)) {
    SendPace pace(c);
    if (sendAll(c, *pace, head, length, MSG_MORE) < 1 || sendFileBody(c, *pace, file, 0, size) < 1) r->close = 1;
  }
  if (head != small) Mem_Free(head);
}

}  // namespace

extern "C" {

int32_t HttpServer_SendText(TCPCLIENT_* c, const char* text, int32_t length) {
  if (!connectedOrRecord(c)) return -1;
  SendPace pace(c);
  int32_t result = sendAll(c, *pace, text, length);
  return result < 1 ? result : length;
}

void HttpServer_BeginResponse(HTTPREQUEST_* r) {
  TCPCLIENT_* c = r->connection;
  t_response.socket = c && c->connected ? c->socket : -1;
  // The clock runs only while a send is under way.
  t_response.pace.startPaused(c ? c->sendTimeout : 0, vessa::net::kHttpPaceBytes);
}

void HttpServer_EndResponse(void) { t_response.socket = -1; }

void HttpServer_Refuse(HTTPREQUEST_* r, const char* status) {
  TCPCLIENT_* c = r->connection;
  r->close = 1;
  if (!c || !c->connected) return;
  char head[160];
  int n = std::snprintf(head, sizeof(head), "HTTP/1.1 %s\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", status);
  HttpServer_SendText(c, head, n);
  if (!c->connected) return;  // a reader below the pace has been cut off
  // The peer may still be sending the rest of what was refused: closing on
  // unread bytes would reset the connection and could destroy the answer in
  // flight. So the sending side ends first and what comes in is dropped, for
  // a bounded time and amount.
  SOCKET s = (SOCKET)(intptr_t)c->socket;
  shutdown(s, SD_SEND);
  TcpClient_SetReceiveTimeout(c, 200);
  char scratch[4096];
  ULONGLONG until = GetTickCount64() + 1000;
  for (int32_t taken = 0; taken < 262144 && GetTickCount64() < until;) {
    int got = recv(s, scratch, sizeof(scratch), 0);
    if (got <= 0) break;
    taken += got;
  }
  TcpClient_Disconnect(c, 0);
}

int32_t HttpServer_SendResponse(HTTPREQUEST_* r, const char* statusCode, const char* reason) {
  return sendResponseWith(r, statusCode, reason, nullptr, 0);
}

int32_t HttpServer_SendHead(HTTPREQUEST_* r) {
  ARRAY_* h = &r->message.responseHeaders;
  HttpMsg_RemoveHeader(h, "Content-Length", 14);
  HttpMsg_SetHeader(h, "Transfer-Encoding", 17, "chunked", 7);
  return HttpServer_SendResponse(r, "200", "OK");
}

int32_t HttpServer_SendChunk(HTTPREQUEST_* r, const void* data, int32_t length) {
  if (r->methodCode == HTTPMETHOD_HEAD) return 2;  // as if sent: see the note on HEAD
  if (!chunkHasData(data, length)) return -1;
  char size[16];
  int n = std::snprintf(size, sizeof(size), "%x\r\n", (unsigned)(length > 0 ? length : 0));
  // Size line, data and line end in one send: three sends would be three
  // segments.
  WSABUF pieces[3] = {{(ULONG)n, size}, {0, nullptr}, {2, (char*)"\r\n"}};
  if (length > 0 && data) pieces[1] = {(ULONG)length, (char*)data};
  int32_t result = sendPieces(r->connection, pieces, 3, 0);
  if (result < 1) cutAnswer(r);  // part of the chunk may have gone
  return result > 0 ? 2 : result;
}

int32_t HttpServer_SendChunkStream(HTTPREQUEST_* r, STREAM_* stream, int32_t length) {
  if (r->methodCode == HTTPMETHOD_HEAD) return 2;
  if (!chunkHasData(stream, length)) return -1;
  TCPCLIENT_* c = r->connection;
  if (!connectedOrRecord(c)) return -1;
  char size[16];
  int n = std::snprintf(size, sizeof(size), "%x\r\n", (unsigned)(length > 0 ? length : 0));
  bool data = length > 0;
  auto* piece = data ? (char*)Mem_Alloc(TCPCLIENT_STREAM_CHUNK) : nullptr;
  if (data && !piece) {
    vessa::err::lib(vessa::kMsgNoMemory);
    return -1;
  }
  SendPace pace(c);
  int32_t result = sendAll(c, *pace, size, n, data ? MSG_MORE : 0);
  for (int32_t sent = 0; data && sent < length && result == 1;) {
    int32_t want = length - sent < TCPCLIENT_STREAM_CHUNK ? length - sent : TCPCLIENT_STREAM_CHUNK;
    // Reading the stream is the server's own time, not the peer's.
    if ((*pace).callerTime([&] { return stream->procs.read(stream, piece, want); }) != want) {
      vessa::err::lib(vessa::kMsgStreamRead);
      result = -1;
      break;
    }
    result = sendAll(c, *pace, piece, want, MSG_MORE);
    sent += want;
  }
  Mem_Free(piece);
  if (result == 1) result = sendAll(c, *pace, "\r\n", 2);
  if (result < 1) {
    cutAnswer(r);
    return result;
  }
  return 2;
}

int32_t HttpServer_SendLastChunk(HTTPREQUEST_* r) {
  if (r->methodCode == HTTPMETHOD_HEAD) return 5;
  return HttpServer_SendText(r->connection, "0\r\n\r\n", 5);
}

void HttpServer_SendFile(HTTPREQUEST_* r, const char16_t* path, uint8_t download) {
  // The file is opened once and everything the answer says of it (its time,
  // its size, the tag made of both) is read from that open file: read from
  // the name first, a file replaced in between would be described by one
  // and sent as the other, and a cache would keep the new bytes under the
  // old tag. A file that cannot be opened (a folder, no access) is not there
  // for the client either: answering 200 would announce bytes that never come.
  FILE_STREAM_ file;
  FileStream_Init(&file.stream);
  if (path) FileStream_OpenEx(&file.stream, path, GENERIC_READ, OPEN_EXISTING, FILE_SHARE_READ, 0);
  FILETIME lastWrite{};
  int64_t size = -1;
  if (path && file.data.file != VESSA_NO_FILE && GetFileTime((HANDLE)file.data.file, nullptr, nullptr, &lastWrite))
    size = file.stream.procs.getSize(&file.stream);
  if (size < 0) {
    file.stream.procs.close(&file.stream);
    notFound(r);
    return;
  }
  DATETIME_ written = DateTime_FromFileTime((const FILETIME_*)&lastWrite, 0);
  char tag[48];
  std::snprintf(tag, sizeof(tag), "\"%016llx%x\"", (unsigned long long)written, (unsigned)size);

  ARRAY_* h = &r->message.responseHeaders;
  const char* match = HttpMsg_FindHeaderValue(&r->message.requestHeaders, "If-None-Match", 13);
  if (match && std::strcmp(match, tag) == 0) {
    file.stream.procs.close(&file.stream);
    HttpServer_SendResponse(r, "304", "Not Modified");
    return;
  }

  UTF8STR_* text = nullptr;
  extensionOf(path, &text);
  const char* type = lengthOf(text) > 0 ? HttpServer_GetMimeType(textOf(text)) : nullptr;
  if (!download && type) {
    Utf8Str_AssignUtf8(&text, type, -1);
    if (std::strcmp(type, "text/html") == 0 || std::strcmp(type, "text/css") == 0 ||
        std::strcmp(type, "text/javascript") == 0)
      Utf8Str_AppendText(&text, "; charset=\"utf-8\"", -1);
  } else {
    UTF8STR_* name = nullptr;
    Utf8Str_AssignWide(&name, fileNameOf(path), -1);
    Utf8Str_AssignUtf8(&text, "attachment; filename=\"", -1);
    Url_EncodePath(textOf(name), lengthOf(name), &text);
    Utf8Str_AppendChar(&text, '"');
    HttpMsg_SetHeader(h, "Content-Disposition", 19, textOf(text), lengthOf(text));
    Utf8Str_Release(&name);
    Utf8Str_AssignUtf8(&text, "application/force-download", -1);
  }

  char number[24];
  int n = std::snprintf(number, sizeof(number), "%lld", (long long)size);
  HttpMsg_SetHeader(h, "Content-Length", 14, number, n);
  HttpMsg_SetHeader(h, "Content-Type", 12, textOf(text), lengthOf(text));
  // Date is when this answer was made; the file's own time is Last-Modified,
  // what caches validate by.
  DateTime_FormatRfc1123(DateTime_Now(0), &text);
  HttpMsg_SetHeader(h, "Date", 4, textOf(text), lengthOf(text));
  DateTime_FormatRfc1123(written, &text);
  HttpMsg_SetHeader(h, "Last-Modified", 13, textOf(text), lengthOf(text));
  HttpMsg_SetHeader(h, "ETag", 4, tag, -1);
  Utf8Str_Release(&text);

  // A response to HEAD announces the body but never carries it: bytes after the
  // head would be read as the next response on a kept-alive connection.
  if (size > 0 && r->methodCode != HTTPMETHOD_HEAD)
    sendFileResponse(r, file.data.file, size);
  else
    HttpServer_SendResponse(r, "200", "OK");
  file.stream.procs.close(&file.stream);
}

void HttpServer_ParseCookies(HTTPREQUEST_* r, NAMEVALUELIST_* cookies) {
  const ARRAY_* h = &r->message.requestHeaders;
  for (int32_t i = 0; i < h->count; ++i) {
    int32_t n;
    const char* line = HttpMsg_LineAt(h, i, &n);
    if (n >= 7 && beginsNoCase(line, "cookie:", 7)) HttpCookie_ParseHeader(cookies, line + 7, n - 7);
  }
}

void HttpServer_PutCookies(HTTPREQUEST_* r, COOKIELIST_* cookies) {
  UTF8STR_* text = nullptr;
  for (int32_t i = 0; i < cookies->count; ++i) {
    auto* c = (COOKIE_*)cookies->items[i];
    if (c->expiry == 0) c->expiry = DateTime_AddDays(DateTime_Now(0), 30);
    HttpCookie_Format(c, &text);
    HttpMsg_AddHeader(&r->message.responseHeaders, "Set-Cookie", 10, textOf(text), lengthOf(text));
  }
  Utf8Str_Release(&text);
}

}  // extern "C"
