// Answers from the request procedure: the status line with the response
// headers, chunked bodies, whole files with entity tags, and the cookie lines.
// Everything is written to the request's connection. A HEAD request gets the
// same head as GET; the bodies written here are left out for it.
#include "vessa/net/http/server.h"
#include "vessa/net/http/server_internal.h"
#include "vessa/net/http/text_internal.h"

#include "vessa/core/datetime.h"
#include "vessa/core/file.h"
#include "vessa/core/mem.h"
#include "vessa/core/utf8str.h"
#include "vessa/net/url.h"
#include "vessa/net/http/message_internal.h"

#include "platform/file.h"
#include "platform/socket.h"
#include "platform/thread.h"

#include <cstdio>
#include <cstring>

namespace {

using namespace vessa::http;

const char kNotFoundPage[] = "<html>\r\n<body>\r\nNot Found !!\r\n</body>\r\n</html>";
static_assert(sizeof(kNotFoundPage) - 1 == 46, "the not-found page is 46 bytes");
constexpr int32_t kFilePiece = 262144;

bool closesAfter(HTTPREQUEST_* r) {
  const char* connection = HttpMsg_FindHeaderValue(&r->message.requestHeaders, "Connection", 10);
  if (connection) {
    if (containsNoCase(connection, "close")) return true;
  }
  return Utf8Str_EqualsText(&r->message.version, "1.0", 3) != 0;
}

void notFound(HTTPREQUEST_* r) {
  ARRAY_* h = &r->message.responseHeaders;
  HttpMsg_SetHeader(h, "Content-Length", 14, "46", 2);
  HttpMsg_SetHeader(h, "Content-Type", 12, "text/html; charset=\"utf-8\"", -1);
  if (HttpServer_SendResponse(r, "404", "Not Found") > 0 && r->methodCode != HTTPMETHOD_HEAD)
    writeAll(r->connection, kNotFoundPage, (int32_t)sizeof(kNotFoundPage) - 1);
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

void sendBody(TCPCLIENT_* t, STREAM_* s, int64_t size) {
  auto* piece = (char*)Mem_Alloc(kFilePiece);
  if (!piece) return;
  int64_t sent = 0;
  while (sent < size) {
    int32_t want = size - sent < kFilePiece ? (int32_t)(size - sent) : kFilePiece;
    int32_t n = s->procs.read(s, piece, want);
    if (n <= 0) break;
    if (writeAll(t, piece, n) < n) break;
    sent += n;
  }
  Mem_Free(piece);
}

// Text that goes into the status line: a line break in it would start
// headers (or a whole response) of the caller's input.
bool safeStatusText(const char* text) { return !text || (!std::strchr(text, '\r') && !std::strchr(text, '\n')); }

}  // namespace

extern "C" {

void HttpServer_Refuse(HTTPREQUEST_* r, const char* status) {
  TCPCLIENT_* c = r->connection;
  r->close = 1;
  if (!c || !c->connected) return;
  char head[160];
  int n = std::snprintf(head, sizeof(head), "HTTP/1.1 %s\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", status);
  writeAll(c, head, n);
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
  HTTPMESSAGE_* m = &r->message;
  if (!safeStatusText(statusCode) || !safeStatusText(reason)) return -1;
  if (statusCode) Utf8Str_AssignUtf8(&m->statusCode, statusCode, -1);
  if (reason) Utf8Str_AssignUtf8(&m->reason, reason, -1);
  if (!HttpMsg_IsSafeText(textOf(m->statusCode), lengthOf(m->statusCode)) ||
      !HttpMsg_IsSafeText(textOf(m->reason), lengthOf(m->reason)))
    return -1;
  bool close = closesAfter(r);
  HttpMsg_SetHeader(&m->responseHeaders, "Connection", 10, close ? "close" : "Keep-Alive", close ? 5 : 10);
  r->close = close ? 1 : 0;

  // One write of the whole head; a short head is built on the stack.
  int64_t total = 9 + lengthOf(m->statusCode) + 1 + lengthOf(m->reason) + 2 + 2;
  for (int32_t i = 0; i < m->responseHeaders.count; ++i) {
    int32_t n;
    HttpMsg_LineAt(&m->responseHeaders, i, &n);
    total += n + 2;
  }
  if (total > INT32_MAX) return -1;
  char small[2048];
  char* head = total <= (int64_t)sizeof(small) ? small : (char*)Mem_Alloc((uint32_t)total);
  if (!head) return -1;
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
  int32_t result = writeAll(r->connection, head, (int32_t)(p - head));
  if (head != small) Mem_Free(head);
  return result;
}

int32_t HttpServer_SendHead(HTTPREQUEST_* r) {
  ARRAY_* h = &r->message.responseHeaders;
  HttpMsg_RemoveHeader(h, "Content-Length", 14);
  HttpMsg_SetHeader(h, "Transfer-Encoding", 17, "chunked", 7);
  return HttpServer_SendResponse(r, "200", "OK");
}

int32_t HttpServer_SendChunk(HTTPREQUEST_* r, const void* data, int32_t length) {
  char size[16];
  int n = std::snprintf(size, sizeof(size), "%x\r\n", (unsigned)(length > 0 ? length : 0));
  int32_t result = writeAll(r->connection, size, n);
  if (result < 0) return result;
  if (length > 0 && data) {
    result = writeAll(r->connection, (const char*)data, length);
    if (result < 0) return result;
  }
  return writeAll(r->connection, "\r\n", 2);
}

int32_t HttpServer_SendChunkStream(HTTPREQUEST_* r, STREAM_* stream, int32_t length) {
  char size[16];
  int n = std::snprintf(size, sizeof(size), "%x\r\n", (unsigned)(length > 0 ? length : 0));
  int32_t result = writeAll(r->connection, size, n);
  if (result < 0) return result;
  if (length > 0 && stream) {
    int64_t sent = TcpClient_WriteFromStream(r->connection, stream, (int64_t)length);
    if (sent < 0) return (int32_t)sent;
  }
  return writeAll(r->connection, "\r\n", 2);
}

int32_t HttpServer_SendLastChunk(HTTPREQUEST_* r) { return writeAll(r->connection, "0\r\n\r\n", 5); }

void HttpServer_SendFile(HTTPREQUEST_* r, const char16_t* path, uint8_t download) {
  WIN32_FILE_ATTRIBUTE_DATA info;
  if (!path || !GetFileAttributesExW((LPCWSTR)path, GetFileExInfoStandard, &info)) {
    notFound(r);
    return;
  }
  DATETIME_ written = DateTime_FromFileTime((const FILETIME_*)&info.ftLastWriteTime, 0);
  char tag[48];
  std::snprintf(tag, sizeof(tag), "\"%016llx%x\"", (unsigned long long)written, (unsigned)info.nFileSizeLow);

  ARRAY_* h = &r->message.responseHeaders;
  const char* match = HttpMsg_FindHeaderValue(&r->message.requestHeaders, "If-None-Match", 13);
  if (match && std::strcmp(match, tag) == 0) {
    HttpServer_SendResponse(r, "304", "Not Modified");
    return;
  }

  // A file that cannot be opened (a folder, no access) is not there for the
  // client either: answering 200 would announce bytes that never come.
  FILE_STREAM_ file;
  FileStream_Init(&file.stream);
  FileStream_OpenEx(&file.stream, path, GENERIC_READ, OPEN_EXISTING, FILE_SHARE_READ, 0);
  if (file.data.file == VESSA_NO_FILE) {
    file.stream.procs.close(&file.stream);
    notFound(r);
    return;
  }
  int64_t size = file.stream.procs.getSize(&file.stream);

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
  if (HttpServer_SendResponse(r, "200", "OK") > 0 && size > 0 && r->methodCode != HTTPMETHOD_HEAD)
    sendBody(r->connection, &file.stream, size);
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
