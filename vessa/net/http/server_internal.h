// What the HTTP server's files share: the connection handler, the request
// reader and its temporary files, the refusal, the multipart reader and the
// MIME table's rows.
#pragma once
#include "vessa/net/http/server.h"

#include <atomic>

// One server's limits (HTTPLIMIT_), each read on its own while requests are
// served and written by HttpServer_SetLimit from any thread.
struct HttpServerLimits {
  std::atomic<int32_t> maxParts;
  std::atomic<int32_t> maxFormPairs;
  std::atomic<uint32_t> headTimeout;
  std::atomic<uint32_t> bodyTimeout;
  std::atomic<uint32_t> minBodyRate;
};

extern "C" {

// The server's entry of the limits table, given the defaults (made when it
// has none), and released.
void HttpServer_InitLimits(const HTTPSERVER_* server);
void HttpServer_ReleaseLimits(const HTTPSERVER_* server);
// The server's limits; the defaults for a null server or one without an
// entry. Valid until the server's HttpServer_Destroy.
const HttpServerLimits* HttpServer_LimitsOf(const HTTPSERVER_* server);

// The TCP server's handler: serves one connection.
void HttpServer_ConnectionMain(TCPSERVER_* server, TCPCLIENT_* connection, uint32_t* userData);
// Reads one request: the body bytes held (>= 0), -1 on an error, -2 when the
// client is gone or the read timed out.
int64_t HttpServer_ParseRequest(HTTPREQUEST_* request, int64_t postSizeLimit);
// The same under a server's limits (the head's deadline, the body's pace
// period and minimum rate); also -3 when the server's pool asked for a first
// receive that does not wait and no byte had arrived.
int64_t HttpServer_ReadRequest(HTTPREQUEST_* request, int64_t postSizeLimit, const HttpServerLimits* limits);
// A fixed text on the connection (an interim answer, a chunk's end, a
// refusal) at the pace of a response: its length once sent, 0 when the peer
// fell below the pace (the connection is then reset), -1 on a failure.
int32_t HttpServer_SendText(TCPCLIENT_* connection, const char* text, int32_t length);
// The request procedure is about to answer the request on this thread: every
// response send on its connection from here keeps one pace (see response.cpp)
// until HttpServer_EndResponse.
void HttpServer_BeginResponse(HTTPREQUEST_* request);
void HttpServer_EndResponse(void);
// Answers "HTTP/1.1 " + status ("400 Bad Request") with no body, then closes
// the connection once the answer is out.
void HttpServer_Refuse(HTTPREQUEST_* request, const char* status);
// True when the Content-Type carries a usable multipart boundary.
int32_t HttpServer_HasBoundary(HTTPREQUEST_* request);
// Moves the body to a new temporary-file stream; false when none could be made.
int32_t HttpServer_SpillBody(HTTPREQUEST_* request);
// Creates a delete-on-close "vessa_http_<pid>_<n>.tmp" in the system's temporary
// folder in the file stream (closing what it held).
void HttpServer_TempFile(STREAM_* fileStream);
// The same with the caller's file flags; true with the file open. With a path
// pointer the name is handed over (Mem_Free it). A name that exists is tried
// again with the next number; any other failure ends the attempt at once.
int32_t HttpServer_CreateTemp(STREAM_* fileStream, uint32_t flags, char16_t** path);
// Once per process: removes the temporary files ("vessa_http_<pid>_<n>.tmp")
// of processes that have ended.
void HttpServer_SweepTemporaryFiles(void);
// Closes and frees the request's body stream when it is a temporary file.
void HttpServer_DropSpilledBody(HTTPREQUEST_* request, STREAM_* memory);
// Parts stored, -2 when the client went away during the body, -3 when the
// body holds more than the server's maximum of parts, -4 when a part's name,
// file name or type holds a NUL, -5 when a part's head outgrows
// HTTPSERVER_MAX_PART_HEAD, -6 when the fields outgrow the in-memory body
// limit (from -3 on the rest is left unread).
int32_t HttpServer_ParseMultipart(HTTPSERVER_* server, HTTPREQUEST_* request);
// The head's length (its blank line included), 0 when incomplete. The file
// name is null when the head had none.
int32_t HttpServer_ParsePartHead(const char* part, int32_t length, UTF8STR_** name, UTF8STR_** fileName,
                                 UTF8STR_** contentType);
// The first `c` outside single- or double-quoted runs, or null.
const char* HttpServer_FindQuoted(const char* text, int32_t length, char c);
STREAM_* HttpServer_PartStream(HTTPSERVER_* server, HTTPREQUEST_* request);
// The MIME table's rows, for the tests.
int32_t HttpServer_MimeRowCount(void);
const char* HttpServer_MimeRowExtension(int32_t index);

}  // extern "C"
