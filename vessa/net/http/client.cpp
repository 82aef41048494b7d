// The HTTP client's request side: the request out through one kept-alive
// connection (its head, then the caller's body stream), the bodies callers
// build for it, and the cookies between responses and requests.
#include "vessa/net/http/client.h"
#include "vessa/net/http/client_internal.h"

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

// Every request byte goes out under the request's pace: no send waits past
// what is left of it, so a peer that takes a byte now and then cannot hold the
// caller for one time-out per byte, nor a stalled one for a time-out more
// than the pace allows. 1 when all went; 0 when the peer fell behind,
// recorded as a write time-out; -1 on a failure.
using vessa::net::sendAtPace;

// The body stream's first `size` bytes, sent at the pace; -1 (recorded) when
// the stream gives fewer.
int32_t sendStream(TCPCLIENT_* t, Pace& pace, STREAM_* body, int64_t size) {
  auto* piece = (char*)Mem_Alloc(kBodyPiece);
  if (!piece) {
    vessa::err::lib(vessa::kMsgNoMemory);
    return -1;
  }
  body->procs.seek(body, 0);
  int32_t result = 1;
  for (int64_t sent = 0; sent < size && result == 1; ) {
    int32_t n = size - sent < kBodyPiece ? (int32_t)(size - sent) : kBodyPiece;
    if (pace.callerTime([&] { return body->procs.read(body, piece, n); }) != n) {
      vessa::err::lib(vessa::kMsgStreamRead);
      result = -1;
      break;
    }
    result = sendAtPace(t, pace, piece, n);
    sent += n;
  }
  Mem_Free(piece);
  return result;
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

// Writes into the caller's body stream. A stream that refuses bytes leaves
// the body cut, and the request would carry it as if whole: the refusal is
// recorded for the caller to see.
bool writeBytes(STREAM_* s, const void* bytes, int32_t n) {
  if (n <= 0 || s->procs.write(s, bytes, n) == n) return true;
  vessa::err::lib(vessa::kMsgStreamWrite);
  return false;
}

void writeText(STREAM_* s, const char* text, int32_t n = -1) {
  if (!text) return;
  if (n < 0) n = (int32_t)std::strlen(text);
  writeBytes(s, text, n);
}

void toEnd(STREAM_* s) { s->procs.seek(s, s->procs.getSize(s)); }

// A name inside a part head's double quotes. A quote, CR or LF would end the
// quotes or the line, and the rest of the name (a file's name on disk may
// hold any of them) would be read as parameters or head lines of its own; they
// go as %22, %0D and %0A, the form browsers send them in.
void writeQuoted(STREAM_* s, const char* text) {
  if (!text) return;
  const char* run = text;
  for (const char* p = text;; ++p) {
    char c = *p;
    if (c != 0 && c != '"' && c != '\r' && c != '\n') continue;
    writeText(s, run, (int32_t)(p - run));
    if (c == 0) return;
    writeText(s, c == '"' ? "%22" : c == '\r' ? "%0D" : "%0A", 3);
    run = p + 1;
  }
}

// A part's delimiter line and the start of its disposition, up to the name;
// the caller closes the quote with what follows the name.
void beginPart(HTTPMESSAGE_* m, STREAM_* s, const char* name) {
  beginMultipart(m);
  toEnd(s);
  writeText(s, textOf(m->delimiter), lengthOf(m->delimiter));
  writeText(s, "\r\nContent-Disposition: form-data; name=\"");
  writeQuoted(s, name);
}

void beginFilePart(HTTPMESSAGE_* m, STREAM_* s, const char* name, const char* fileName) {
  beginPart(m, s, name);
  if (fileName && *fileName) {
    writeText(s, "\"; filename=\"");
    writeQuoted(s, fileName);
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
    if (n <= 0 || !writeBytes(target, piece, n)) break;
  }
  Mem_Free(piece);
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
      // A number past the last port is no port (as no digits are): wrapped,
      // it would name another port of the host.
      for (const char* p = colon + 1; p < hostEnd && *p >= '0' && *p <= '9'; ++p)
        port = port > 65535 ? port : port * 10 + (uint32_t)(*p - '0');
      if (port > 65535) port = 0;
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
    Pace pace(c->connection.sendTimeout, kHttpPaceBytes);
    result = sendAtPace(&c->connection, pace, textOf(head), lengthOf(head));
    if (result == 1 && size > 0) {
      result = sendStream(&c->connection, pace, body, size);
      if (result == 1 && multipart) {
        result = sendAtPace(&c->connection, pace, textOf(m->delimiter), lengthOf(m->delimiter));
        if (result == 1) result = sendAtPace(&c->connection, pace, "--\r\n", 4);
      }
    }
    // A request that did not all go out (a peer that fell behind, a body
    // stream that gave fewer bytes than its size, a failed send) leaves the
    // server with part of one it would complete from the next request's
    // bytes: the connection is given up, the next request makes a new one.
    if (result != 1) vessa::net::resetConnection(&c->connection);
  }
  Utf8Str_Release(&head);
  return result;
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
  if (data) writeBytes(body, data, length);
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
