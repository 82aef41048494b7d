// The HTTP server record, request records and the connection routine: requests
// are read one after another on a kept-alive connection, their parameters
// parsed, and each handed to the caller's request procedure.
#include "vessa/net/http/server.h"
#include "vessa/net/http/server_internal.h"
#include "vessa/net/http/text_internal.h"
#include "vessa/net/tcpserver_internal.h"

#include "vessa/core/error_internal.h"
#include "vessa/core/mem.h"
#include "vessa/core/utf8str.h"
#include "vessa/net/http/params_internal.h"

#include "platform/socket.h"

#include <cstring>

namespace {

using namespace vessa::http;

constexpr uint32_t kFirstRequestWait = 7000;
constexpr uint32_t kNextRequestWait = 10000;

const char kTooLarge[] = "413 Content Too Large";
const char16_t kTooManyPairs[] = u"Http Request Error(Too many form fields).";
const char16_t kTooManyParts[] = u"Http Request Error(Too many parts).";
const char16_t kBadPartHead[] = u"Http Syntax Error(Invalid part head).";
const char16_t kFormTooLarge[] = u"Http Request Error(Form too large).";
const char16_t kFieldTooLarge[] = u"Http Request Error(Form field too large).";
const char16_t kPartHeadOverflow[] = u"Http Request Error(Part head overflow).";
const char kBadRequest[] = "400 Bad Request";
const char kPartHeadTooLarge[] = "431 Request Header Fields Too Large";

void splitTarget(HTTPREQUEST_* r) {
  const char* target = textOf(r->message.path);
  int32_t n = lengthOf(r->message.path);
  const char* q = (const char*)std::memchr(target, '?', (size_t)n);
  if (!q) {
    Utf8Str_AssignUtf8(&r->path, target, n);
    Utf8Str_Clear(&r->query);
    return;
  }
  int32_t at = (int32_t)(q - target);
  Utf8Str_AssignUtf8(&r->query, q + 1, n - at - 1);
  Utf8Str_AssignUtf8(&r->path, target, at);
}

// Pieces a url-encoded text splits into, counted before any is stored: a
// body of bare separators must not cost a list entry each.
bool withinPairs(const char* text, int64_t n, int32_t limit) {
  int64_t pieces = 1;
  for (const char* p = text; (p = (const char*)std::memchr(p, '&', (size_t)(text + n - p))) != nullptr; ++p)
    if (++pieces > limit) return false;
  return true;
}

enum class Form { parsed, tooManyPairs, tooLarge };

// The pairs of a url-encoded body that went to a temporary file, read from
// it in pieces: the pairs may hold at most the in-memory body limit in all,
// and the piece being gathered no more than that either, so a body of any
// size costs the memory of a body that stays in memory.
Form parseSpilledForm(HTTPREQUEST_* r, int32_t limit) {
  constexpr int32_t kReadPiece = 65536;
  STREAM_* s = r->body;
  int64_t size = s->procs.getSize(s);
  if (size <= 0) return Form::parsed;
  s->procs.seek(s, 0);
  ARRAY_* list = &r->formParams;
  const int32_t ordered = list->sorted ? list->count : 0;
  auto* read = (char*)Mem_Alloc(kReadPiece);
  if (!read) return Form::parsed;
  char* piece = nullptr;  // the bytes of the pair being gathered
  int64_t length = 0, capacity = 0, held = 0;
  int32_t pairs = 0;
  bool endsWithSeparator = false;
  Form result = Form::parsed;
  auto store = [&]() {
    if (++pairs > limit) return Form::tooManyPairs;
    int32_t before = list->count;
    HttpParams_AddPiece(list, piece ? piece : "", (int32_t)length);
    if (list->count > before) {
      auto* p = (NAMEVALUE_*)list->items[list->count - 1];
      held += lengthOf(p->name) + lengthOf(p->value);
    }
    length = 0;
    return held > HTTPSERVER_MEMORY_BODY ? Form::tooLarge : Form::parsed;
  };
  auto gather = [&](const char* from, int64_t n) {
    if (n <= 0) return true;
    if (length + n > HTTPSERVER_MEMORY_BODY) return false;
    if (length + n > capacity) {
      int64_t want = capacity ? capacity * 2 : 4096;
      while (want < length + n) want *= 2;
      if (want > HTTPSERVER_MEMORY_BODY) want = HTTPSERVER_MEMORY_BODY;
      auto* grown = (char*)Mem_Realloc(piece, (uint32_t)want);
      if (!grown) return false;
      piece = grown;
      capacity = want;
    }
    std::memcpy(piece + length, from, (size_t)n);
    length += n;
    return true;
  };
  for (int64_t done = 0; done < size && result == Form::parsed;) {
    int32_t n = s->procs.read(s, read, size - done < kReadPiece ? (int32_t)(size - done) : kReadPiece);
    if (n <= 0) break;
    done += n;
    const char* p = read;
    const char* end = read + n;
    while (result == Form::parsed) {
      const char* amp = (const char*)std::memchr(p, '&', (size_t)(end - p));
      if (!gather(p, (amp ? amp : end) - p)) {
        result = Form::tooLarge;
        break;
      }
      if (!amp) break;
      result = store();
      p = amp + 1;
    }
    endsWithSeparator = n > 0 && read[n - 1] == '&';
  }
  // A closing '&' starts no piece.
  if (result == Form::parsed && (length > 0 || !endsWithSeparator)) result = store();
  Mem_Free(piece);
  Mem_Free(read);
  if (result == Form::parsed) HttpParams_SortTail(list, ordered);
  return result;
}

// Url-encoded pairs of a POST body: a body in memory is parsed where it lies,
// one that went to a temporary file in pieces.
Form parseForm(HTTPREQUEST_* r, STREAM_* memory, int32_t limit) {
  if (r->body != memory) return parseSpilledForm(r, limit);
  auto* m = (MEM_STREAM_*)memory;
  if (m->data.size > 0 && m->data.size <= INT32_MAX) {
    if (!withinPairs((const char*)m->data.buffer, m->data.size, limit)) return Form::tooManyPairs;
    HttpParams_Parse(&r->formParams, (const char*)m->data.buffer, (int32_t)m->data.size);
  }
  return Form::parsed;
}

// A connection's state, on the heap: it outlives the thread that served its
// last request while the connection waits for its next one.
struct Connection {
  HTTPREQUEST_ r;
  MEM_STREAM_ memory;
  const HttpServerLimits* limits;  // the server's, read for every request
};

void* openConnection(TCPSERVER_* tcp, TCPCLIENT_* connection) {
  auto* s = (HTTPSERVER_*)tcp;
  auto* c = (Connection*)Mem_Alloc(sizeof(Connection));
  if (!c) return nullptr;
  HttpServer_InitRequest(&c->r, connection);
  MemStream_Init(&c->memory.stream);
  c->r.body = &c->memory.stream;
  c->limits = HttpServer_LimitsOf(s);
  TcpClient_SetReceiveTimeout(connection, kFirstRequestWait);
  // A head and its body may go out in separate writes: neither may wait for
  // the other's acknowledgement.
  TcpClient_SetNagle(connection, 0);
  if (HttpServerConnectProc onConnect = s->onConnect) onConnect(s, &c->r);
  return c;
}

// How one request went: the connection ends, stays open for the next, or
// had nothing to read yet.
enum class Served { ended, kept, idle };

Served serveOne(HTTPSERVER_* s, Connection* c) {
  HTTPREQUEST_& r = c->r;
  TCPCLIENT_* connection = r.connection;
  r.close = 0;
  r.body = &c->memory.stream;
  // What the previous request procedure left in the record is not this
  // read's failure.
  vessa::err::clear();
  int64_t got = HttpServer_ReadRequest(&r, s->postSizeLimit, c->limits);
  if (got == -3) return Served::idle;
  if (got == -2) {
    vessa::err::clear();
    return Served::ended;
  }
  if (got < 0 || Err_GetCode() != 0) return Served::ended;

  splitTarget(&r);
  if (lengthOf(r.query) > 0) HttpParams_Parse(&r.queryParams, textOf(r.query), lengthOf(r.query));
  if (r.methodCode == HTTPMETHOD_POST && r.bodyKind == HTTPBODY_URLENCODED) {
    Form form = parseForm(&r, &c->memory.stream, c->limits->maxFormPairs.load(std::memory_order_relaxed));
    if (form != Form::parsed) {
      HttpServer_Refuse(&r, kTooLarge);
      vessa::err::lib(form == Form::tooManyPairs ? kTooManyPairs : kFormTooLarge);
      return Served::ended;
    }
  } else if (r.methodCode == HTTPMETHOD_POST && r.bodyKind == HTTPBODY_MULTIPART) {
    int32_t parts = HttpServer_ParseMultipart(s, &r);
    if (parts == -2) {
      vessa::err::clear();
      return Served::ended;
    }
    // The rest of the body is still on the connection: it ends with it.
    if (parts < -2) {
      HttpServer_Refuse(&r, parts == -4 ? kBadRequest : parts == -5 ? kPartHeadTooLarge : kTooLarge);
      vessa::err::lib(parts == -3   ? kTooManyParts
                      : parts == -4 ? kBadPartHead
                      : parts == -5 ? kPartHeadOverflow
                                    : kFieldTooLarge);
      return Served::ended;
    }
  }
  TcpServer_Answering();
  if (HttpServerRequestProc onRequest = s->onRequest) {
    HttpServer_BeginResponse(&r);
    onRequest(s, &r);
    HttpServer_EndResponse();
  }
  // A head the procedure sent for a body it then did not write must not
  // wait in the socket while the connection waits for the next request.
  if (connection->connected) WSAFlushHeld((SOCKET)(intptr_t)connection->socket);

  if (r.close || !connection->connected) {
    TcpClient_Disconnect(connection, 1);
    return Served::ended;
  }
  HttpServer_DropSpilledBody(&r, &c->memory.stream);
  HttpServer_ClearRequest(&r);
  MemStream_Clear(&c->memory.stream);
  TcpClient_SetReceiveTimeout(connection, kNextRequestWait);
  return Served::kept;
}

// The requests that have arrived, one after another while a next one is
// already buffered: 1 when the connection is kept with nothing left over.
int32_t serveArrived(TCPSERVER_* tcp, void* state) {
  auto* c = (Connection*)state;
  Served got;
  do {
    got = serveOne((HTTPSERVER_*)tcp, c);
  } while (got == Served::kept && c->r.message.bufferFill > 0);
  return got != Served::ended;
}

void closeConnection(TCPSERVER_* tcp, void* state, int32_t idle) {
  auto* s = (HTTPSERVER_*)tcp;
  auto* c = (Connection*)state;
  if (HttpServerDisconnectProc onDisconnect = s->onDisconnect) onDisconnect(s, &c->r);
  if (!idle && Err_GetCode() != 0)
    if (HttpServerErrorProc onError = s->onError) onError(s, &c->r);
  HttpServer_DropSpilledBody(&c->r, &c->memory.stream);
  c->memory.stream.procs.close(&c->memory.stream);
  HttpServer_DestroyRequest(&c->r);
  Mem_Free(c);
}

}  // namespace

extern "C" {

void HttpServer_Init(HTTPSERVER_* s) {
  TcpServer_Init(&s->tcp);
  s->tcp.handler = HttpServer_ConnectionMain;
  s->onRequest = nullptr;
  s->onConnect = nullptr;
  s->onDisconnect = nullptr;
  s->onError = nullptr;
  s->onUpload = nullptr;
  s->postSizeLimit = HTTPSERVER_POST_LIMIT;
  HttpServer_InitLimits(s);
  HttpServer_SweepTemporaryFiles();
}

void HttpServer_Destroy(HTTPSERVER_* s) {
  TcpServer_Destroy(&s->tcp);
  HttpServer_ReleaseLimits(s);
}

void HttpServer_SetRequestProc(HTTPSERVER_* s, HttpServerRequestProc proc) { s->onRequest = proc; }
void HttpServer_SetConnectProc(HTTPSERVER_* s, HttpServerConnectProc proc) { s->onConnect = proc; }
void HttpServer_SetDisconnectProc(HTTPSERVER_* s, HttpServerDisconnectProc proc) { s->onDisconnect = proc; }
void HttpServer_SetErrorProc(HTTPSERVER_* s, HttpServerErrorProc proc) { s->onError = proc; }
void HttpServer_SetUploadProc(HTTPSERVER_* s, HttpServerUploadProc proc) { s->onUpload = proc; }

void HttpServer_InitRequest(HTTPREQUEST_* r, TCPCLIENT_* connection) {
  r->connection = connection;
  HttpMsg_Init(&r->message);
  r->peerAddress = nullptr;
  r->peerPort = 0;
  if (connection && connection->connected) {
    char address[16] = {};
    r->peerPort = TcpClient_GetPeerAddress(connection, address);
    Utf8Str_AssignUtf8(&r->peerAddress, address, -1);
  }
  r->close = 0;
  r->methodCode = HTTPMETHOD_OTHER;
  r->bodyKind = HTTPBODY_OTHER;
  r->contentLength = 0;
  r->path = nullptr;
  r->query = nullptr;
  r->body = nullptr;
  HttpParams_InitList(&r->queryParams);
  HttpParams_InitList(&r->formParams);
  HttpParams_InitFileList(&r->files);
}

void HttpServer_DestroyRequest(HTTPREQUEST_* r) {
  HttpParams_DestroyList(&r->queryParams);
  HttpParams_DestroyList(&r->formParams);
  HttpParams_DestroyFileList(&r->files);
  Utf8Str_Release(&r->peerAddress);
  Utf8Str_Release(&r->path);
  Utf8Str_Release(&r->query);
  r->peerAddress = r->path = r->query = nullptr;
  HttpMsg_Destroy(&r->message);
}

void HttpServer_ClearRequest(HTTPREQUEST_* r) {
  Array_Clear(&r->queryParams);
  Array_Clear(&r->formParams);
  Array_Clear(&r->files);
  HTTPMESSAGE_* m = &r->message;
  HttpMsg_ClearRequest(m);
  Utf8Str_Clear(&m->path);
  Utf8Str_Clear(&m->version);
  HttpMsg_ClearResponse(m);
  Utf8Str_Clear(&r->path);
  Utf8Str_Clear(&r->query);
  r->methodCode = HTTPMETHOD_OTHER;
  r->bodyKind = HTTPBODY_OTHER;
  r->contentLength = 0;
}

void HttpServer_SetFileStream(HTTPREQUEST_* r, int32_t index, STREAM_* stream) {
  if (index < 0 || index >= r->files.count) return;
  ((HTTPFILE_*)r->files.items[index])->stream = stream;
}

void HttpServer_DropSpilledBody(HTTPREQUEST_* r, STREAM_* memory) {
  if (r->body && r->body != memory) {
    r->body->procs.close(r->body);
    Mem_Free(r->body);
  }
  r->body = memory;
}

void HttpServer_ConnectionMain(TCPSERVER_* tcp, TCPCLIENT_* connection, uint32_t*) {
  void* state = openConnection(tcp, connection);
  if (!state) return;
  // Between requests this thread waits in the receive, for the next
  // request's time at most.
  while (serveArrived(tcp, state)) {
  }
  closeConnection(tcp, state, 0);
}

const TcpServerRequests* TcpServer_RequestsOf(TcpServerHandlerProc handler) {
  static const TcpServerRequests kRequests = {openConnection, serveArrived, closeConnection, kFirstRequestWait,
                                              kNextRequestWait};
  return handler == HttpServer_ConnectionMain ? &kRequests : nullptr;
}

}  // extern "C"
