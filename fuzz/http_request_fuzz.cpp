// The server's whole connection routine over a local socket pair: the input is
// what a client sends (any number of requests, heads, bodies by length or in
// chunks, url-encoded and multipart forms), then the client stops sending.
// The request procedure reads every part of the record and answers with the
// response operations, so the parsed values are used as a caller would. The
// first byte picks the post size limit, small part and pair limits, and
// whether uploads go to a stream of the caller's. What reaches the procedure
// must be framed one single way: never both a length and a transfer coding,
// no control byte in the target, no CR in the request line, no NUL in a
// file's names or type, no more parts or pairs than allowed; and a status
// text with a line break is never written.
#include "vessa/core/error.h"
#include "vessa/core/mem.h"
#include "vessa/core/utf8str.h"
#include "vessa/net/http/server.h"
#include "vessa/net/http/server_internal.h"
#include "vessa/net/http/session.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

SESSIONSTORE_* store() {
  static SESSIONSTORE_* s = [] {
    static SESSIONSTORE_ rec;
    Session_StoreInit(&rec);
    return &rec;
  }();
  return s;
}

void touch(UTF8STR_* const& h) {
  if (h && (int32_t)strlen((const char*)(h + 1)) > h->header.length) abort();
}

bool hasControl(UTF8STR_* const& h) {
  const char* p = h ? (const char*)(h + 1) : "";
  int32_t n = h ? h->header.length : 0;
  for (int32_t i = 0; i < n; ++i)
    if ((unsigned char)p[i] < 0x20 || p[i] == 0x7F) return true;
  return false;
}

void request(HTTPSERVER_* server, HTTPREQUEST_* r) {
  const ARRAY_* h = &r->message.requestHeaders;
  if (HttpMsg_FindHeader(h, "content-length", -1) >= 0 && HttpMsg_FindHeader(h, "TRANSFER-ENCODING", -1) >= 0) abort();
  if (hasControl(r->message.path)) abort();
  // A bare CR in the request line is a line end to some peers: such a head is refused.
  for (UTF8STR_* const* t : {&r->message.method, &r->message.version})
    if (*t && memchr((const char*)(*t + 1), '\r', (size_t)(*t)->header.length)) abort();
  if (r->methodCode == HTTPMETHOD_POST && r->bodyKind == HTTPBODY_MULTIPART &&
      r->formParams.count + r->files.count > HttpServer_GetLimit(server, HTTPLIMIT_MAX_PARTS))
    abort();
  if (r->methodCode == HTTPMETHOD_POST && r->bodyKind == HTTPBODY_URLENCODED && r->formParams.count > HttpServer_GetLimit(server, HTTPLIMIT_MAX_FORM_PAIRS))
    abort();
  if (HttpServer_SendResponse(r, "200", "OK\r\nX-Injected: 1") != -1) abort();
  if (HttpServer_SendResponse(r, "200\n", nullptr) != -1) abort();
  touch(r->path);
  touch(r->query);
  touch(r->message.method);
  touch(r->message.version);
  if (r->contentLength < 0) abort();  // a negative length never reaches the caller
  for (int32_t i = 0; i < r->files.count; ++i) {
    auto* f = (HTTPFILE_*)r->files.items[i];
    if (f->name == nullptr || f->value == nullptr) abort();  // a file has a name and a file name
    for (UTF8STR_* const* t : {&f->name, &f->value, &f->contentType})  // texts a caller may read as C strings
      if (*t && memchr((const char*)(*t + 1), 0, (size_t)(*t)->header.length)) abort();
    if (f->stream) f->stream->procs.getSize(f->stream);
  }
  NAMEVALUELIST_ in;
  HttpParams_InitList(&in);
  HttpServer_ParseCookies(r, &in);
  COOKIELIST_ out;
  HttpCookie_InitList(&out);
  UTF8STR_* id = nullptr;
  HttpServer_CheckSession(store(), &in, &out, "fuzz", &id);
  if (!id && r->methodCode == HTTPMETHOD_POST) HttpServer_StartSession(store(), &out, "fuzz", &id);
  HttpServer_PutCookies(r, &out);
  if (r->methodCode == HTTPMETHOD_GET) {
    HttpServer_SendHead(r);
    HttpServer_SendChunk(r, "x", 1);
    HttpServer_SendLastChunk(r);
  } else {
    HttpMsg_SetHeader(&r->message.responseHeaders, "Content-Length", 14, "0", 1);
    HttpServer_SendResponse(r, "200", "OK");
  }
  Utf8Str_Release(&id);
  HttpCookie_DestroyList(&out);
  HttpParams_DestroyList(&in);
}

void upload(HTTPSERVER_*, HTTPREQUEST_* r) {
  auto* s = (STREAM_*)Mem_Alloc(sizeof(MEM_STREAM_));
  if (!s) return;
  MemStream_Init(s);
  HttpServer_SetFileStream(r, r->files.count - 1, s);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 65536) return 0;
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return 0;
  int big = 1 << 20;
  setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
  setsockopt(pair[1], SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
  setsockopt(pair[1], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
  size_t off = 1;
  while (off < size) {
    ssize_t n = write(pair[0], data + off, size - off);
    if (n <= 0) break;
    off += (size_t)n;
  }
  shutdown(pair[0], SHUT_WR);

  HTTPSERVER_ server;
  HttpServer_Init(&server);
  static const int64_t limits[] = {HTTPSERVER_POST_LIMIT, 0, 16, 1000, -1};
  server.postSizeLimit = limits[data[0] % 5];
  HttpServer_SetLimit(&server, HTTPLIMIT_MAX_PARTS, 1 + (data[0] >> 3 & 3) * 3);
  HttpServer_SetLimit(&server, HTTPLIMIT_MAX_FORM_PAIRS, 1 + (data[0] >> 5 & 3) * 5);
  HttpServer_SetLimit(&server, HTTPLIMIT_HEAD_TIMEOUT, 2000);
  HttpServer_SetLimit(&server, HTTPLIMIT_BODY_TIMEOUT, 2000);
  HttpServer_SetRequestProc(&server, request);
  if (data[0] & 0x80) HttpServer_SetUploadProc(&server, upload);

  TCPCLIENT_ connection;
  TcpClient_Init(&connection);
  connection.socket = pair[1];
  TcpClient_Connect(&connection, 0);
  connection.sendTimeout = 0;
  TcpClient_SetSendTimeout(&connection, 1000);
  HttpServer_ConnectionMain(&server.tcp, &connection, nullptr);
  TcpClient_Destroy(&connection);  // closes pair[1] when the routine left it open
  close(pair[0]);
  HttpServer_Destroy(&server);
  Err_Set(0, nullptr, 0);
  return 0;
}
