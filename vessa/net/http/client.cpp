// The HTTP client: requests out through one kept-alive connection, responses in
// through the message's 4096-byte head buffer, bodies straight from the socket
// into the caller's stream.
#include "vessa/net/http/client.h"

#include "vessa/core/error_internal.h"
#include "vessa/core/mem.h"
#include "vessa/core/utf8str.h"
#include "vessa/core/util.h"
#include "vessa/net/http/read_internal.h"
#include "vessa/net/http/text_internal.h"
#include "vessa/net/url.h"
#include "vessa/net/http/params_internal.h"
#include "vessa/net/http/message_internal.h"

#include "platform/errors.h"
#include "platform/file.h"
#include "platform/socket.h"
#include "platform/thread.h"

#include <climits>
#include <cstdio>
#include <cstring>

namespace {

using namespace vessa::http;

const char kFormType[] = "application/x-www-form-urlencoded";
const char kMultipartType[] = "multipart/form-data";
constexpr int32_t kMultipartTypeLength = sizeof(kMultipartType) - 1;
constexpr int32_t kHostMax = 63;
constexpr int32_t kFilePiece = 16384;

bool hasLineBreak(const char* text) { return text && std::strpbrk(text, "\r\n") != nullptr; }

int64_t streamWrite(STREAM_* s, const void* bytes, int32_t n) { return s->procs.write(s, bytes, n); }

// ---- request side -----------------------------------------------------------

void updateHost(HTTPCLIENT_* c) {
  UTF8STR_* value = nullptr;
  Utf8Str_AssignUtf8(&value, textOf(c->connection.host), lengthOf(c->connection.host));
  uint32_t port = c->connection.port & 0xFFFF;
  if (port != 80) {
    char number[16];
    int n = std::snprintf(number, sizeof(number), ":%u", port);
    Utf8Str_AppendText(&value, number, n);
  }
  HttpMsg_SetHeader(&c->message.requestHeaders, "Host", 4, textOf(value), lengthOf(value));
  Utf8Str_Release(&value);
}

void setServer(HTTPCLIENT_* c, const char* host, int32_t hostLength, uint32_t port) {
  bool same = lengthOf(c->connection.host) == hostLength &&
              std::memcmp(textOf(c->connection.host), host, (size_t)hostLength) == 0 && c->connection.port == port;
  if (same) return;
  if (c->connection.connected) TcpClient_Disconnect(&c->connection, 0);
  Utf8Str_AssignUtf8(&c->connection.host, host, hostLength);
  c->connection.port = port;
  updateHost(c);
}

// 1 when all of the bytes went out; otherwise the failing send's result.
int32_t sendAll(TCPCLIENT_* t, const char* bytes, int32_t length) {
  int32_t r = vessa::net::writeAll(t, bytes, length);
  return r == length ? 1 : r;
}

bool isMultipart(const HTTPMESSAGE_* m) {
  const char* type = HttpMsg_FindHeaderValue(&m->requestHeaders, "Content-Type", 12);
  return type && beginsNoCase(type, kMultipartType, kMultipartTypeLength);
}

void beginMultipart(HTTPMESSAGE_* m) {
  if (isMultipart(m) && lengthOf(m->delimiter) > 0) return;
  char random[17];
  Util_RandomText(random, 16);
  char boundary[64];
  std::snprintf(boundary, sizeof(boundary), "--FormBoundary%s", random);
  char type[96];
  std::snprintf(type, sizeof(type), "%s; boundary=%s", kMultipartType, boundary);
  HttpMsg_SetHeader(&m->requestHeaders, "Content-Type", 12, type, -1);
  char delimiter[72];
  std::snprintf(delimiter, sizeof(delimiter), "--%s", boundary);
  Utf8Str_AssignUtf8(&m->delimiter, delimiter, -1);
}

void writeText(STREAM_* s, const char* text, int32_t n = -1) {
  if (!text) return;
  if (n < 0) n = (int32_t)std::strlen(text);
  if (n > 0) s->procs.write(s, text, n);
}

void toEnd(STREAM_* s) { s->procs.seek(s, s->procs.getSize(s)); }

// A part's delimiter line and the start of its disposition, up to the name;
// the caller closes the quote with what follows the name.
void beginPart(HTTPMESSAGE_* m, STREAM_* s, const char* name) {
  beginMultipart(m);
  toEnd(s);
  writeText(s, textOf(m->delimiter), lengthOf(m->delimiter));
  writeText(s, "\r\nContent-Disposition: form-data; name=\"");
  writeText(s, name);
}

void beginFilePart(HTTPMESSAGE_* m, STREAM_* s, const char* name, const char* fileName) {
  beginPart(m, s, name);
  if (fileName && *fileName) {
    writeText(s, "\"; filename=\"");
    writeText(s, fileName);
  }
  writeText(s, "\"\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: binary\r\n\r\n");
}

void copyStream(STREAM_* target, STREAM_* source) {
  auto* piece = (char*)Mem_Alloc(kFilePiece);
  if (!piece) {
    vessa::err::lib(vessa::kMsgNoMemory);
    return;
  }
  for (;;) {
    int32_t n = source->procs.read(source, piece, kFilePiece);
    if (n <= 0) break;
    target->procs.write(target, piece, n);
  }
  Mem_Free(piece);
}

// ---- response side ----------------------------------------------------------

const char16_t kCutShort[] = u"HTTP Response Error(Body cut short).";
const char16_t kHeadCutShort[] = u"HTTP Response Error(Header cut short).";
const char16_t kHeaderOverflow[] = u"HTTP Response Error(Response Header overflow).";
const char16_t kBadLength[] = u"HTTP Syntax Error(Invalid Content-Length).";
const char16_t kBadChunk[] = u"HTTP Syntax Error(Invalid chunk size).";

// As many head lines as the server takes in a request; a response's interim
// heads and the blank lines before a status line count too, so that a peer
// cannot keep the client reading heads without end.
constexpr int32_t kMaxHeaderLines = 100;

// A sink for callers that want no body.
struct DropStream {
  STREAM_ stream;
  int64_t position;
};
int64_t dropSize(STREAM_* s) { return ((DropStream*)s)->position; }
int64_t dropPosition(STREAM_* s) { return ((DropStream*)s)->position; }
int64_t dropSeek(STREAM_* s, int64_t) { return ((DropStream*)s)->position; }
int32_t dropRead(STREAM_*, void*, int32_t) { return 0; }
int32_t dropWrite(STREAM_* s, const void*, int32_t n) {
  ((DropStream*)s)->position += n;
  return n;
}
void dropClose(STREAM_*) {}

// The response reader's view of the head buffer: bytes [pos, fill) are
// received and not yet consumed.
struct Reader : vessa::net::LineWindow {
  HTTPCLIENT_* client;
  // While a head is read, the tick by which it must be complete (0: none). A
  // peer that sends a byte now and then would otherwise hold the client for
  // one receive time-out per byte.
  uint64_t deadline = 0;

  TCPCLIENT_* connection() { return &client->connection; }

  // A malformed response: the connection is of no further use.
  int32_t fail(const char16_t* message) {
    vessa::err::lib(message);
    TcpClient_Disconnect(connection(), 0);
    return -1;
  }

  // False when the head deadline passes before a byte arrives.
  bool awaitBytes() {
    if (!deadline) return true;
    uint64_t now = GetTickCount64();
    if (now >= deadline) return false;
    uint64_t wait = deadline - now;
    WSAPOLLFD p{(SOCKET)(intptr_t)connection()->socket, POLLRDNORM, 0};
    return WSAPoll(&p, 1, (int)(wait > 0x7FFFFFFF ? 0x7FFFFFFF : wait)) != 0;
  }

  // 1 with the next line, trimmed of space, tab, CR and LF; otherwise the
  // result the whole read ends with.
  int32_t line(const char** text, int32_t* length) {
    vessa::net::Line l;
    auto receive = [this](char* into, int32_t room) -> int32_t {
      if (!awaitBytes()) {
        Err_Set(WSAETIMEDOUT, vessa::kMsgReadTimedOut, -1);
        return 0;
      }
      return TcpClient_Read(connection(), into, room, 0);
    };
    int32_t got = vessa::net::readLine<int32_t>(*this, size - 1, &l, receive,
                                                [this] { return fail(u"HTTP Response Error(Buffer overflow)."); });
    if (got == 1) {
      *text = l.text;
      *length = l.length;
    }
    return got;
  }

  // Writes up to `want` buffered bytes to the stream; the count, or -1.
  int64_t takeBuffered(STREAM_* s, int64_t want) {
    int64_t n = fill - pos < want ? fill - pos : want;
    if (n > 0 && streamWrite(s, buf + pos, (int32_t)n) < n) {
      vessa::err::lib(vessa::kMsgStreamWrite);
      TcpClient_Disconnect(connection(), 0);
      return -1;
    }
    pos += (int32_t)n;
    return n;
  }

  // A body read that stopped before the body's end, with the read's result
  // `got`: the peer's close is a body cut short; a time-out (0) or a socket
  // failure (-1) keeps the error the read recorded.
  int32_t ended(int64_t got) {
    if (!connection()->connected) return fail(kCutShort);
    return got < 0 ? -1 : 0;
  }

  void keepRest() {
    if (pos > 0 && fill > pos) std::memmove(buf, buf + pos, (size_t)(fill - pos));
    client->message.bufferFill = fill - pos;
    pos = 0;
    fill = client->message.bufferFill;
  }
};

// The chunk size of a line (see chunkLine); sizes from 2^31 up are refused.
bool parseChunkSize(const char* text, int32_t length, int64_t* value) {
  uint64_t v = 0;
  if (vessa::http::chunkLine(text, length, &v) != 1 || v > INT32_MAX) return false;
  *value = (int64_t)v;
  return true;
}

int32_t clampResult(int64_t n) { return n > INT32_MAX ? INT32_MAX : (int32_t)n; }

// The value of a stored header line "name: value" (spaces and tabs after the
// colon skipped), or null when the line has another name.
const char* valueOf(const char* line, int32_t n, const char* name, int32_t nameLength) {
  if (n <= nameLength || line[nameLength] != ':' || !beginsNoCase(line, name, nameLength)) return nullptr;
  const char* p = line + nameLength + 1;
  while (*p == ' ' || *p == '\t') ++p;
  return p;
}

// How the body of a response is framed.
enum class Framing { none, sized, chunked, toClose };

// The framing the head announces. Transfer-Encoding wins over Content-Length;
// the body is chunked only when "chunked" is the last coding, and with any
// other coding it runs to the close. Content-Length lines must all hold the
// same number. False (with the error recorded) for a length that cannot be read.
bool framingOf(const ARRAY_* headers, Framing* framing, int64_t* length, bool* both) {
  const char* coding = nullptr;
  bool sized = false;
  *both = false;
  for (int32_t i = 0; i < headers->count; ++i) {
    int32_t n;
    const char* line = HttpMsg_LineAt(headers, i, &n);
    if (const char* v = valueOf(line, n, "Transfer-Encoding", 17)) {
      coding = v;
      continue;
    }
    int64_t value;
    int kind = contentLengthLine(line, n, &value);
    if (kind < 0 || (kind > 0 && sized && value != *length)) {
      vessa::err::lib(kBadLength);
      return false;
    }
    if (kind > 0) {
      sized = true;
      *length = value;
    }
  }
  if (coding) {
    const char* last = std::strrchr(coding, ',');
    last = last ? last + 1 : coding;
    while (*last == ' ' || *last == '\t') ++last;
    int32_t n = (int32_t)std::strlen(last);
    while (n > 0 && (last[n - 1] == ' ' || last[n - 1] == '\t')) --n;
    *framing = n == 7 && beginsNoCase(last, "chunked", 7) ? Framing::chunked : Framing::toClose;
    *both = sized;
    return true;
  }
  *framing = sized ? Framing::sized : Framing::toClose;
  return true;
}

// The body announced by Content-Length. Sets `complete` when all of it has come;
// otherwise the result is what the read ends with.
int32_t readSized(Reader& r, STREAM_* s, int64_t length, HttpClientProgressProc progress, void* argument,
                  bool* complete) {
  TCPCLIENT_* t = r.connection();
  *complete = false;
  int64_t buffered = r.takeBuffered(s, length);
  if (buffered < 0) return -1;
  if (buffered == length) {
    if (progress) progress(length, length, argument);
    *complete = true;
    return 0;
  }
  if (!progress) {
    int64_t got = TcpClient_ReadToStream(t, s, length - buffered, 1);
    if (got != length - buffered) return r.ended(got);
    *complete = true;
    return 0;
  }
  int64_t done = buffered;
  if (!progress(length, done, argument)) return clampResult(done);
  while (done < length) {
    int64_t got = TcpClient_ReadToStream(t, s, length - done, 0);
    if (got < 1) return r.ended(got);
    done += got;
    if (!progress(length, done, argument)) return 0;
  }
  *complete = true;
  return 0;
}

// Trailer fields after the last chunk, up to the empty line; bounded like the
// head's lines.
int32_t skipTrailer(Reader& r) {
  int32_t lines = 0;
  auto next = [&r](vessa::net::Line* l) {
    int32_t got = r.line(&l->text, &l->length);
    return got == 1 ? 1 : r.ended(got);
  };
  return vessa::net::readFieldLines<int32_t>(&lines, kMaxHeaderLines, next, [](const vessa::net::Line&) { return 1; },
                                             [&r] { return r.fail(kHeaderOverflow); });
}

// A chunked body. Sets `complete` when the closing empty line has come;
// otherwise the result is what the read ends with.
int32_t readChunked(Reader& r, STREAM_* s, HttpClientProgressProc progress, void* argument, bool* complete) {
  TCPCLIENT_* t = r.connection();
  *complete = false;
  int64_t done = 0;
  for (;;) {
    const char* line;
    int32_t n;
    int32_t got = r.line(&line, &n);
    if (got != 1) return r.ended(got);
    int64_t size;
    if (!parseChunkSize(line, n, &size)) return r.fail(kBadChunk);
    if (size == 0) break;
    int64_t buffered = r.takeBuffered(s, size);
    if (buffered < 0) return -1;
    if (buffered < size) {
      int64_t rest = TcpClient_ReadToStream(t, s, size - buffered, 1);
      if (rest != size - buffered) return r.ended(rest);
    }
    done += size;
    // The data ends with its own line end: anything else there means the
    // sizes are not to be trusted.
    got = r.line(&line, &n);
    if (got != 1) return r.ended(got);
    if (n != 0) return r.fail(kBadChunk);
    if (progress && !progress(-1, done, argument)) return 0;
  }
  int32_t got = skipTrailer(r);
  if (got != 1) return got;
  if (progress) progress(done, done, argument);
  *complete = true;
  return 0;
}

// A body without a length: everything up to the server's close.
int32_t readToClose(Reader& r, STREAM_* s, HttpClientProgressProc progress, void* argument, bool* complete) {
  TCPCLIENT_* t = r.connection();
  *complete = false;
  int64_t done = r.takeBuffered(s, INT64_MAX);
  if (done < 0) return -1;
  if (progress && done > 0 && !progress(-1, done, argument)) return 0;
  while (t->connected) {
    int64_t got = TcpClient_ReadToStream(t, s, INT64_MAX, 0);
    if (got < 0) return -1;
    if (got == 0) {
      if (t->connected) return 0;  // a time-out, recorded by the read
      break;
    }
    done += got;
    if (progress && !progress(-1, done, argument)) return 0;
  }
  if (progress) progress(done, done, argument);
  *complete = true;
  return 0;
}

bool isDigit(char ch) { return ch >= '0' && ch <= '9'; }

// A 1xx status other than 101 (the status code is three digits by then).
bool isInterim(UTF8STR_* code) {
  const char* t = textOf(code);
  return t[0] == '1' && !(t[1] == '0' && t[2] == '1');
}

// One head: the status line and the header lines. `lines` counts against the
// head limit across interim heads.
int32_t readHead(Reader& r, int32_t* lines, bool* http10) {
  HTTPMESSAGE_* m = &r.client->message;
  HttpMsg_ClearResponse(m);
  const char* line;
  int32_t n;
  for (;;) {
    int32_t got = r.line(&line, &n);
    if (got != 1) return got;
    if (n > 0) break;
    if (++*lines > kMaxHeaderLines) return r.fail(kHeaderOverflow);
  }
  *http10 = n >= 8 && std::memcmp(line, "HTTP/1.0", 8) == 0;
  const char* space = (const char*)std::memchr(line, ' ', (size_t)n);
  const char* end = line + n;
  const char* code = space;
  if (code)
    while (code < end && (unsigned char)*code <= ' ') ++code;
  if (!code || code == end) return r.fail(vessa::kMsgNoStatusCode);
  const char* codeEnd = code;
  while (codeEnd < end && (unsigned char)*codeEnd > ' ') ++codeEnd;
  // Three digits: the framing of the body depends on them.
  if (codeEnd - code != 3 || !isDigit(code[0]) || !isDigit(code[1]) || !isDigit(code[2]))
    return r.fail(vessa::kMsgNoStatusCode);
  Utf8Str_AssignUtf8(&m->statusCode, code, (int32_t)(codeEnd - code));
  if (codeEnd < end && *codeEnd == ' ') Utf8Str_AssignUtf8(&m->reason, codeEnd + 1, (int32_t)(end - codeEnd - 1));

  auto take = [m](const vessa::net::Line& l) {
    HttpMsg_AddHeaderLine(&m->responseHeaders, l.text, l.length);
    return 1;
  };
  return vessa::net::readFieldLines<int32_t>(lines, kMaxHeaderLines, [&r](vessa::net::Line* l) { return r.line(&l->text, &l->length); },
                                             take, [&r] { return r.fail(kHeaderOverflow); });
}

// The status line, the header lines and the body. Sets `complete` when the
// whole response has been read, and clears `reuse` when the connection cannot
// carry another response; otherwise the result is what the read ends with.
int32_t readMessage(Reader& r, STREAM_* s, HttpClientProgressProc progress, void* argument, bool* complete,
                    bool* reuse) {
  HTTPMESSAGE_* m = &r.client->message;
  *complete = false;
  uint32_t limit = r.connection()->receiveTimeout;
  r.deadline = limit ? GetTickCount64() + limit : 0;
  int32_t lines = 0;
  bool http10 = false;
  // Interim responses (100 Continue, 103 Early Hints, ...) come before the
  // real one and are passed over; 101 ends the exchange.
  do {
    int32_t got = readHead(r, &lines, &http10);
    if (got != 1) {
      // A close in the middle of a head is no answer, even with a status.
      if (got == 0 && !r.connection()->connected && (lengthOf(m->statusCode) > 0 || r.fill > r.pos))
        return r.fail(kHeadCutShort);
      return got;
    }
    if (isInterim(m->statusCode) && ++lines > kMaxHeaderLines) return r.fail(kHeaderOverflow);
  } while (isInterim(m->statusCode));
  r.deadline = 0;

  // An HTTP/1.0 server closes after the response unless it said otherwise.
  const char* connection = HttpMsg_FindHeaderValue(&m->responseHeaders, "Connection", 10);
  bool keepAlive = !http10 || (connection && containsNoCase(connection, "keep-alive"));
  if (!keepAlive || (connection && containsNoCase(connection, "close"))) *reuse = false;

  // A response to HEAD, and a 1xx, 204 or 304, never has a body: waiting for
  // one would only end in a time-out.
  const char* code = textOf(m->statusCode);
  if (Utf8Str_EqualsText(&m->method, "HEAD", 4) || code[0] == '1' || Utf8Str_EqualsText(&m->statusCode, "204", 3) ||
      Utf8Str_EqualsText(&m->statusCode, "304", 3)) {
    *complete = true;
    return 0;
  }
  Framing framing;
  int64_t length = 0;
  bool both = false;
  if (!framingOf(&m->responseHeaders, &framing, &length, &both)) return r.fail(kBadLength);
  // A message that names both framings may be read differently by a proxy in
  // between: what follows it cannot be trusted to start a response.
  if (both) *reuse = false;
  switch (framing) {
    case Framing::sized: return readSized(r, s, length, progress, argument, complete);
    case Framing::chunked: return readChunked(r, s, progress, argument, complete);
    default: *reuse = false; return readToClose(r, s, progress, argument, complete);
  }
}

int32_t withoutBody(HTTPCLIENT_* c, const char* method, const char* url, STREAM_* body,
                    HttpClientProgressProc progress, void* argument) {
  int32_t r = HttpClient_SendRequest(c, method, url, nullptr);
  if (r < 1) return r;
  return HttpClient_ReadResponse(c, body, progress, argument);
}

int32_t withBody(HTTPCLIENT_* c, const char* method, const char* url, STREAM_* request, STREAM_* body,
                 HttpClientProgressProc progress, void* argument) {
  int32_t r = HttpClient_SendRequest(c, method, url, request);
  if (r < 1) return r;
  return HttpClient_ReadResponse(c, body, progress, argument);
}

}  // namespace

extern "C" {

void HttpClient_Init(HTTPCLIENT_* c) {
  HttpMsg_Init(&c->message);
  TcpClient_Init(&c->connection);
}

void HttpClient_Destroy(HTTPCLIENT_* c) {
  HttpMsg_Destroy(&c->message);
  TcpClient_Destroy(&c->connection);
}

void HttpClient_SetUrl(HTTPCLIENT_* c, const char* url) {
  if (!url || hasLineBreak(url)) return;
  const char* path = url;
  if (url[0] != '/' && std::strncmp(url, "http://", 7) == 0) {
    const char* host = url + 7;
    const char* slash = std::strchr(host, '/');
    const char* hostEnd = slash ? slash : host + std::strlen(host);
    const char* colon = (const char*)std::memchr(host, ':', (size_t)(hostEnd - host));
    uint32_t port = 80;
    if (colon) {
      port = 0;
      for (const char* p = colon + 1; p < hostEnd && *p >= '0' && *p <= '9'; ++p) port = port * 10 + (uint32_t)(*p - '0');
      hostEnd = colon;
    }
    int32_t hostLength = (int32_t)(hostEnd - host);
    if (hostLength > kHostMax) hostLength = kHostMax;
    setServer(c, host, hostLength, port);
    path = slash ? slash : "/";
  }
  Utf8Str_AssignUtf8(&c->message.path, path, -1);
}

void HttpClient_SetHost(HTTPCLIENT_* c, const char* host, uint32_t port) {
  setServer(c, host ? host : "", host ? (int32_t)std::strlen(host) : 0, port);
}

int32_t HttpClient_SendRequest(HTTPCLIENT_* c, const char* method, const char* url, STREAM_* body) {
  HTTPMESSAGE_* m = &c->message;
  HttpMsg_ClearResponse(m);
  // Nothing given here may end the request line early.
  if (!method || !*method || hasLineBreak(method) || std::strchr(method, ' ') || hasLineBreak(url)) {
    vessa::err::lib(u"HTTP Request Error(Invalid request line).");
    return -1;
  }
  if (url && *url) HttpClient_SetUrl(c, url);
  Utf8Str_AssignUtf8(&m->method, method, -1);
  if (lengthOf(m->version) == 0) Utf8Str_AssignUtf8(&m->version, "1.1", 3);
  if (HttpMsg_FindLine(&m->requestHeaders, "Host:", 5) < 0) updateHost(c);
  if (HttpMsg_FindLine(&m->requestHeaders, "Connection:", 11) < 0)
    HttpMsg_SetHeader(&m->requestHeaders, "Connection", 10, "Keep-Alive", 10);

  int64_t size = body ? body->procs.getSize(body) : 0;
  bool multipart = size > 0 && isMultipart(m) && lengthOf(m->delimiter) > 0;
  if (body) {
    char number[24];
    std::snprintf(number, sizeof(number), "%lld",
                  (long long)(multipart ? size + 4 + lengthOf(m->delimiter) : size > 0 ? size : 0));
    HttpMsg_SetHeader(&m->requestHeaders, "Content-Length", 14, number, -1);
  } else {
    // A length left from an earlier request would make the server wait for a body.
    HttpMsg_RemoveHeader(&m->requestHeaders, "Content-Length:", 15);
  }

  UTF8STR_* head = nullptr;
  UTF8STR_* headers = nullptr;
  HttpMsg_JoinHeaders(&m->requestHeaders, &headers);
  const char* path = lengthOf(m->path) ? textOf(m->path) : "/";
  Utf8Str_SetCapacity(&head, lengthOf(m->method) + (int32_t)std::strlen(path) + lengthOf(m->version) +
                                 lengthOf(headers) + 16);
  Utf8Str_AppendUtf8Str(&head, &m->method);
  Utf8Str_AppendChar(&head, ' ');
  Utf8Str_AppendText(&head, path, -1);
  Utf8Str_AppendText(&head, " HTTP/", 6);
  Utf8Str_AppendUtf8Str(&head, &m->version);
  Utf8Str_AppendText(&head, "\r\n", 2);
  Utf8Str_AppendUtf8Str(&head, &headers);
  Utf8Str_AppendText(&head, "\r\n", 2);
  Utf8Str_Release(&headers);

  int32_t result = 1;
  if (!c->connection.connected && !TcpClient_Connect(&c->connection, -1)) {
    result = 0;
  } else if (!ensureBuffer(m)) {
    result = -1;
  } else {
    m->bufferFill = 0;
    result = sendAll(&c->connection, textOf(head), lengthOf(head));
    if (result == 1 && size > 0) {
      body->procs.seek(body, 0);
      int64_t sent = TcpClient_WriteFromStream(&c->connection, body, size);
      if (sent < 1) result = (int32_t)sent;
      if (result == 1 && multipart) {
        result = sendAll(&c->connection, textOf(m->delimiter), lengthOf(m->delimiter));
        if (result == 1) result = sendAll(&c->connection, "--\r\n", 4);
      }
    }
  }
  Utf8Str_Release(&head);
  return result;
}

int32_t HttpClient_ReadResponse(HTTPCLIENT_* c, STREAM_* body, HttpClientProgressProc progress, void* argument) {
  HTTPMESSAGE_* m = &c->message;
  DropStream drop{{{dropSize, dropPosition, dropSeek, dropRead, dropWrite, dropClose}, nullptr}, 0};
  STREAM_* s = body ? body : &drop.stream;
  int64_t start = s->procs.getPosition(s);
  HttpMsg_ClearResponse(m);
  if (!ensureBuffer(m)) return -1;
  Reader r{{m->buffer, m->bufferSize, 0, m->bufferFill}, c};
  bool complete = false, reuse = true;
  int32_t result = readMessage(r, s, progress, argument, &complete, &reuse);
  if (!complete || !reuse) {
    // Whatever is left of this response must never be read as the next one.
    TcpClient_Disconnect(&c->connection, 0);
    m->bufferFill = 0;
    if (!complete) return result;
  } else {
    r.keepRest();
  }
  return clampResult(s->procs.getPosition(s) - start);
}

int32_t HttpClient_Get(HTTPCLIENT_* c, const char* url, STREAM_* body, HttpClientProgressProc progress, void* argument) {
  return withoutBody(c, "GET", url, body, progress, argument);
}
int32_t HttpClient_Head(HTTPCLIENT_* c, const char* url, STREAM_* body, HttpClientProgressProc progress,
                        void* argument) {
  return withoutBody(c, "HEAD", url, body, progress, argument);
}
int32_t HttpClient_Delete(HTTPCLIENT_* c, const char* url, STREAM_* body, HttpClientProgressProc progress,
                          void* argument) {
  return withoutBody(c, "DELETE", url, body, progress, argument);
}
int32_t HttpClient_Options(HTTPCLIENT_* c, const char* url, STREAM_* body, HttpClientProgressProc progress,
                           void* argument) {
  return withoutBody(c, "OPTIONS", url, body, progress, argument);
}
int32_t HttpClient_Post(HTTPCLIENT_* c, const char* url, STREAM_* request, STREAM_* body,
                        HttpClientProgressProc progress, void* argument) {
  return withBody(c, "POST", url, request, body, progress, argument);
}
int32_t HttpClient_Put(HTTPCLIENT_* c, const char* url, STREAM_* request, STREAM_* body,
                       HttpClientProgressProc progress, void* argument) {
  return withBody(c, "PUT", url, request, body, progress, argument);
}
int32_t HttpClient_Trace(HTTPCLIENT_* c, const char* url, STREAM_* request, STREAM_* body,
                         HttpClientProgressProc progress, void* argument) {
  return withBody(c, "TRACE", url, request, body, progress, argument);
}

void HttpClient_SetFormBody(HTTPMESSAGE_* m, STREAM_* body, const char* name, const char* value) {
  const char* type = HttpMsg_FindHeaderValue(&m->requestHeaders, "Content-Type", 12);
  int32_t typeLength = (int32_t)sizeof(kFormType) - 1;
  if (!type || (int32_t)std::strlen(type) != typeLength || !beginsNoCase(type, kFormType, typeLength))
    HttpMsg_SetHeader(&m->requestHeaders, "Content-Type", 12, kFormType, typeLength);
  int64_t size = body->procs.getSize(body);
  body->procs.seek(body, size);
  if (size > 0) writeText(body, "&", 1);
  writeText(body, name);
  writeText(body, "=", 1);
  UTF8STR_* encoded = nullptr;
  Url_Encode(value, -1, &encoded, 1);
  writeText(body, textOf(encoded), lengthOf(encoded));
  Utf8Str_Release(&encoded);
}

void HttpClient_AddFormField(HTTPMESSAGE_* m, STREAM_* body, const char* name, const char* value) {
  beginPart(m, body, name);
  writeText(body,
            "\"\r\nContent-Type: text/plain; charset=\"utf-8\"\r\nContent-Transfer-Encoding: 8bit\r\n\r\n");
  writeText(body, value);
  writeText(body, "\r\n", 2);
}

void HttpClient_AddFileData(HTTPMESSAGE_* m, STREAM_* body, const char* name, const void* data, int32_t length,
                            const char* fileName) {
  beginFilePart(m, body, name, fileName);
  if (data && length > 0) body->procs.write(body, data, length);
  writeText(body, "\r\n", 2);
}

void HttpClient_AddFileStream(HTTPMESSAGE_* m, STREAM_* body, const char* name, STREAM_* source,
                              const char* fileName) {
  beginFilePart(m, body, name, fileName);
  if (source) {
    source->procs.seek(source, 0);
    copyStream(body, source);
  }
  writeText(body, "\r\n", 2);
}

void HttpClient_AddFile(HTTPMESSAGE_* m, STREAM_* body, const char* name, const char16_t* path) {
  vessa::err::clear();
  FILE_STREAM_ file;
  FileStream_Init(&file.stream);
  FileStream_OpenEx(&file.stream, path, GENERIC_READ, OPEN_EXISTING, FILE_SHARE_READ, 0);
  if (Err_GetCode() == 0 && file.data.file != (void*)(intptr_t)-1) {
    const char16_t* base = path;
    for (const char16_t* p = path; *p; ++p)
      if (*p == u'\\' || *p == u'/') base = p + 1;
    UTF8STR_* fileName = nullptr;
    Utf8Str_InitWide(&fileName, base, -1);
    beginFilePart(m, body, name, textOf(fileName));
    copyStream(body, &file.stream);
    writeText(body, "\r\n", 2);
    Utf8Str_Release(&fileName);
  }
  file.stream.procs.close(&file.stream);
}

void HttpClient_TakeCookies(HTTPMESSAGE_* m, COOKIELIST_* cookies) {
  for (int32_t i = 0; i < m->responseHeaders.count; ++i) {
    int32_t n;
    const char* line = HttpMsg_LineAt(&m->responseHeaders, i, &n);
    // Header names are case-insensitive: "set-cookie:" is the same line.
    if (n >= 11 && beginsNoCase(line, "Set-Cookie:", 11)) HttpCookie_ParseList(cookies, line + 11, n - 11);
  }
  HttpCookie_DropExpired(cookies);
  HttpParams_SortList(cookies);
}

void HttpClient_PutCookies(HTTPMESSAGE_* m, const COOKIELIST_* cookies) {
  UTF8STR_* text = nullptr;
  for (int32_t i = 0; i < cookies->count; ++i) {
    auto* k = (const COOKIE_*)cookies->items[i];
    Url_Encode(textOf(k->name), lengthOf(k->name), &text, 0);
    Utf8Str_AppendChar(&text, '=');
    Url_Encode(textOf(k->value), lengthOf(k->value), &text, 0);
    Utf8Str_AppendChar(&text, ';');
  }
  HttpMsg_AddHeader(&m->requestHeaders, "Cookie", 6, textOf(text), lengthOf(text));
  Utf8Str_Release(&text);
}

}  // extern "C"
