/* The HTTP/1.1 server over the multi-threaded TCP server: each accepted
 * connection reads requests one after another into a request record (request
 * line, headers, query and form parameters, the body in memory or, above
 * 10 MiB, in a delete-on-close temporary file, multipart fields and files),
 * hands each to the caller's request procedure and keeps the connection alive
 * between requests. The caller answers with the response operations below.
 *
 * Start, stop, port, bind address and worker counts are the TCP server's
 * operations applied to the same record. The caller's procedures run on the
 * server's threads, several at once. A connection waiting for its next request
 * holds no thread: a few threads serve every readable connection in turn (see
 * the TCP server). A request whose head or body is slow to arrive gets a
 * thread to itself, and so does one whose procedure or response sends have
 * kept its thread about a quarter of a second: the other connections of that
 * thread are then served by another. Stop ends the waiting connections (the
 * disconnect procedure runs for each).
 *
 * Error record: a request that cannot be read records code 1 with
 * "Http Request Error(Buffer overflow).", "Http Syntax Error(Request error).",
 * "Http Request Error(Request Header overflow).", "Http Request Error(Post
 * Content overflow)" or "Http Syntax Error(Invalid Content-Length).", or the
 * socket error of a failed receive; the connection is then closed without a
 * response. A request refused with an answer (see below) records its own
 * text, such as "Http Request Error(Part head overflow).", "Http Request
 * Error(Form field too large)." or "Http Request Error(Form too large).". The response operations report through their write results and do
 * not clear the record.
 *
 * What this server refuses or bounds, and why:
 * - Framing is strict, because a peer or an intermediary that frames the same
 *   bytes differently could smuggle a second request inside a body. A
 *   Content-Length that is not plain digits or disagrees with another one, one
 *   that comes with Transfer-Encoding, a transfer coding that is not a final
 *   "chunked" (others before it: 501), a chunk-size line that is not hex
 *   digits with an optional ';' extension free of control bytes (a bare CR
 *   there ends the line for some peers), chunk data not followed by its line
 *   end, Transfer-Encoding in an HTTP/1.0 request, a multipart POST without a
 *   boundary, a folded header line, a space before a header's colon, a bare
 *   CR anywhere in the head or a trailer, a second Host line, a control byte
 *   in the target, or a NUL in a header or in a multipart part's name, file
 *   name or type: all are answered 400 (or 501) and the connection closed
 *   once the answer is out ("Http Syntax Error(Invalid message framing)." and
 *   the like in the error record).
 *   Trailer fields of a chunked body are read and dropped (up to 100).
 * - A multipart boundary is the value of the Content-Type parameter named
 *   "boundary" (in any case), parameters cut at the ';' outside double-quoted
 *   strings: the text after the first "boundary" anywhere in the value (say in
 *   "xboundary=" or inside a quoted value) split the parts where any other
 *   reader of the head splits none.
 * - A head must be complete within the head time-out (HTTPLIMIT_HEAD_TIMEOUT,
 *   20 s) from the moment it is awaited, however slowly its bytes trickle in;
 *   a body, a multipart one included, must bring 4 KiB in every body time-out
 *   (HTTPLIMIT_BODY_TIMEOUT, 30 s) the server spends waiting for it (a byte
 *   inside each period is not enough, so a client dripping its body cannot
 *   hold a worker for as long as it likes), and once one body time-out has passed
 *   it must average at least the minimum body rate (HTTPLIMIT_MIN_BODY_RATE,
 *   1 KiB/s) over the time the server has waited for it, so that no pace
 *   kept just inside each period stretches a large body over days. A head
 *   cut off so is answered 408; a body is cut off without an answer. A few
 *   slow clients therefore cannot hold every worker indefinitely.
 * - A response must leave at a pace of at least 4 KiB in every period of the
 *   connection's send time-out while its sends wait for room; a reader slower
 *   than that has its connection reset and the send returns 0 ("Write timed
 *   out."), so a peer reading a byte now and then cannot hold a thread.
 * - A multipart body of more than HTTPLIMIT_MAX_PARTS (1,000) parts and a
 *   url-encoded body of more than HTTPLIMIT_MAX_FORM_PAIRS (10,000) pairs are
 *   answered 413 and the connection closed, so that one request cannot take
 *   every descriptor or a hundred times its size in memory.
 * - What one request holds in memory is bounded whatever its shape: a
 *   multipart part's head may take HTTPSERVER_MAX_PART_HEAD (16 KiB; beyond:
 *   431 and close); the fields of one request, multipart or url-encoded, hold
 *   at most HTTPSERVER_MEMORY_BODY (10 MiB) together (beyond: 413 and close),
 *   a multipart field going into the form list without a second copy; and a
 *   url-encoded body that went to a temporary file is parsed from it in
 *   pieces instead of being read back whole.
 * - Two Content-Type lines are answered 400, as two Host lines are: one
 *   reader of the head could take the body's kind from the one, another
 *   from the other. A chunked body that was given the go-ahead and then
 *   passes the post limit is answered 413.
 * - Temporary files are named "vessa_http_<process id>_<n>.tmp". An uploaded
 *   part's file is closed once its data is written and opened again when
 *   the stream is used, and deleted when the stream closes (a named file
 *   rather than a delete-on-close handle, so that it can be opened again). The first HttpServer_Init of a process
 *   removes the files that processes which have ended left in the temporary
 *   folder (a crash in the middle of a request leaves them). Making a
 *   temporary file is tried again only when the name exists; any other
 *   failure (no descriptors, disk full, no access) ends it at once.
 * - "Expect: 100-continue" is answered "100 Continue" before the body is
 *   awaited, or with 413 when the announced body is over the post limit.
 * - File responses carry the time of the answer in Date and the file's time in
 *   Last-Modified.
 * - A status code or reason holding CR or LF is refused by the response
 *   operations (result -1, nothing written).
 * - Header names match in any case, the Cookie line and a part's
 *   Content-Disposition and Content-Type included. */
#ifndef VESSA_NET_HTTP_SERVER_H
#define VESSA_NET_HTTP_SERVER_H

#include "vessa/net/http/cookie.h"
#include "vessa/net/http/message.h"
#include "vessa/net/http/params.h"
#include "vessa/net/tcpserver.h"

VESSA_BEGIN_C

#define HTTPSERVER_POST_LIMIT 104857600LL
/* Bodies above this size go to a temporary file; the fields of one request
 * hold at most this much. */
#define HTTPSERVER_MEMORY_BODY 10485760LL
/* The longest head of one multipart part, its blank line included. */
#define HTTPSERVER_MAX_PART_HEAD 16384

/* The limits a server keeps against hostile peers, outside its record (which
 * the caller holds at its fixed size): HttpServer_Init sets their defaults,
 * HttpServer_SetLimit and HttpServer_GetLimit change and read them. */
#define HTTPLIMIT_MAX_PARTS 1       /* multipart parts per request; beyond: 413, close */
#define HTTPLIMIT_MAX_FORM_PAIRS 2  /* url-encoded pairs per body; beyond: 413 */
#define HTTPLIMIT_HEAD_TIMEOUT 3    /* ms for a whole request head, from its first byte awaited */
#define HTTPLIMIT_BODY_TIMEOUT 4    /* ms in which a body must bring 4 KiB while awaited */
#define HTTPLIMIT_MIN_BODY_RATE 5   /* bytes per second a body must average once one body
                                       time-out has passed; 0: no minimum */

#define HTTPSERVER_MAX_PARTS 1000
#define HTTPSERVER_MAX_FORM_PAIRS 10000
#define HTTPSERVER_HEAD_TIMEOUT 20000
#define HTTPSERVER_BODY_TIMEOUT 30000
#define HTTPSERVER_MIN_BODY_RATE 1024

#define HTTPMETHOD_OTHER 0
#define HTTPMETHOD_GET 1
#define HTTPMETHOD_HEAD 2
#define HTTPMETHOD_DELETE 3
#define HTTPMETHOD_OPTIONS 4
#define HTTPMETHOD_POST 5
#define HTTPMETHOD_PUT 6
#define HTTPMETHOD_TRACE 7

#define HTTPBODY_OTHER 0
#define HTTPBODY_URLENCODED 1
#define HTTPBODY_MULTIPART 2

typedef struct HTTPSERVER_ HTTPSERVER_;
typedef struct HTTPREQUEST_ HTTPREQUEST_;

typedef void (*HttpServerRequestProc)(HTTPSERVER_* server, HTTPREQUEST_* request);
typedef void (*HttpServerConnectProc)(HTTPSERVER_* server, HTTPREQUEST_* request);
typedef void (*HttpServerDisconnectProc)(HTTPSERVER_* server, HTTPREQUEST_* request);
typedef void (*HttpServerErrorProc)(HTTPSERVER_* server, HTTPREQUEST_* request);
typedef void (*HttpServerUploadProc)(HTTPSERVER_* server, HTTPREQUEST_* request);

struct HTTPSERVER_ {
  TCPSERVER_ tcp;                      /* its handler is HttpServer_ConnectionMain */
  HttpServerRequestProc onRequest;     /* null: not called */
  HttpServerConnectProc onConnect;
  HttpServerDisconnectProc onDisconnect;
  HttpServerErrorProc onError;         /* after onDisconnect when the connection ended with an error */
  HttpServerUploadProc onUpload;       /* a multipart file part needs a stream */
  int64_t postSizeLimit;               /* largest accepted body; HTTPSERVER_POST_LIMIT after init */
};

/* One per connection, owned by the connection routine. */
struct HTTPREQUEST_ {
  TCPCLIENT_* connection;
  HTTPMESSAGE_ message;     /* request and response halves; the 4096-byte head buffer */
  UTF8STR_* peerAddress;    /* dotted IPv4 text */
  int32_t peerPort;
  uint8_t close;            /* 1: the connection closes after the current response */
  int32_t methodCode;       /* HTTPMETHOD_ */
  int32_t bodyKind;         /* HTTPBODY_ */
  int64_t contentLength;    /* the Content-Length value; 0 when absent and for chunked bodies */
  UTF8STR_* path;           /* the target up to its first '?', not decoded */
  UTF8STR_* query;          /* the target after its first '?' */
  STREAM_* body;            /* the connection's memory stream, or a temporary-file stream */
  NAMEVALUELIST_ queryParams;
  NAMEVALUELIST_ formParams; /* url-encoded POST pairs and multipart fields */
  HTTPFILELIST_ files;      /* multipart files */
};

#ifdef __cplusplus
static_assert(offsetof(HTTPSERVER_, tcp) == 0 && offsetof(HTTPSERVER_, onRequest) == 64 &&
                  offsetof(HTTPSERVER_, onConnect) == 72 &&
                  offsetof(HTTPSERVER_, onDisconnect) == 80 && offsetof(HTTPSERVER_, onError) == 88 &&
                  offsetof(HTTPSERVER_, onUpload) == 96 && offsetof(HTTPSERVER_, postSizeLimit) == 104 &&
                  sizeof(HTTPSERVER_) == 112,
              "HTTPSERVER_ layout");
static_assert(offsetof(HTTPREQUEST_, connection) == 0 && offsetof(HTTPREQUEST_, message) == 8 &&
                  offsetof(HTTPREQUEST_, peerAddress) == 152 && offsetof(HTTPREQUEST_, peerPort) == 160 &&
                  offsetof(HTTPREQUEST_, close) == 164 && offsetof(HTTPREQUEST_, methodCode) == 168 &&
                  offsetof(HTTPREQUEST_, bodyKind) == 172 && offsetof(HTTPREQUEST_, contentLength) == 176 &&
                  offsetof(HTTPREQUEST_, path) == 184 && offsetof(HTTPREQUEST_, query) == 192 &&
                  offsetof(HTTPREQUEST_, body) == 200 && offsetof(HTTPREQUEST_, queryParams) == 208 &&
                  offsetof(HTTPREQUEST_, formParams) == 248 && offsetof(HTTPREQUEST_, files) == 288 &&
                  sizeof(HTTPREQUEST_) == 328,
              "HTTPREQUEST_ layout");
#endif

/* Server. Init also gives the record's limits their defaults, whatever a
 * record initialised before at the same address had set. */
VESSA_API void HttpServer_Init(HTTPSERVER_* server);
/* Stops the server, releases the bind address and the record's limits. A
 * plain TCP server record may be given too. */
VESSA_API void HttpServer_Destroy(HTTPSERVER_* server);
/* Sets one HTTPLIMIT_ value: true when taken. A negative value restores the
 * default; counts and time-outs take 1 to 2147483647, the minimum body rate
 * 0 to 2147483647; an unknown limit or a value out of range changes nothing.
 * Requests read after the call use it; safe from any thread. */
VESSA_API int32_t HttpServer_SetLimit(HTTPSERVER_* server, int32_t limit, int64_t value);
/* The value of one HTTPLIMIT_ (the default for a record never given one);
 * -1 for an unknown limit. */
VESSA_API int64_t HttpServer_GetLimit(const HTTPSERVER_* server, int32_t limit);
/* The setters store the pointer whatever the server's state. */
VESSA_API void HttpServer_SetRequestProc(HTTPSERVER_* server, HttpServerRequestProc proc);
VESSA_API void HttpServer_SetConnectProc(HTTPSERVER_* server, HttpServerConnectProc proc);
VESSA_API void HttpServer_SetDisconnectProc(HTTPSERVER_* server, HttpServerDisconnectProc proc);
VESSA_API void HttpServer_SetErrorProc(HTTPSERVER_* server, HttpServerErrorProc proc);
VESSA_API void HttpServer_SetUploadProc(HTTPSERVER_* server, HttpServerUploadProc proc);

/* Request records. */
VESSA_API void HttpServer_InitRequest(HTTPREQUEST_* request, TCPCLIENT_* connection);
/* The body stream is not touched. */
VESSA_API void HttpServer_DestroyRequest(HTTPREQUEST_* request);
/* Readies the record for the next request on the same connection: connection,
 * peer, close flag, body stream and head buffer stay. */
VESSA_API void HttpServer_ClearRequest(HTTPREQUEST_* request);

/* Multipart: attaches the caller's stream to file `index` (the record then
 * owns it); a stream already there is replaced without being closed. Meant
 * for the upload procedure, with index = number of files - 1. */
VESSA_API void HttpServer_SetFileStream(HTTPREQUEST_* request, int32_t index, STREAM_* stream);

/* Responses. Status and reason are NUL-terminated; null keeps the stored text.
 * Results are those of the connection writes: bytes written, 0 on a write
 * time-out, -1 on an error. */
VESSA_API int32_t HttpServer_SendResponse(HTTPREQUEST_* request, const char* statusCode, const char* reason);
/* "200 OK" with "Transfer-Encoding: chunked" and no Content-Length. For a
 * HEAD request the three chunk operations send nothing (a client would read
 * the chunks as its next answer) and return what a sent chunk returns. A
 * chunk is sent whole or not at all: a length without data or stream is
 * refused (-1, nothing sent), and a chunk whose stream ends short or whose
 * send fails after its size line went out ends the connection, since the
 * client would take the next bytes on it for the chunk's. */
VESSA_API int32_t HttpServer_SendHead(HTTPREQUEST_* request);
VESSA_API int32_t HttpServer_SendChunk(HTTPREQUEST_* request, const void* data, int32_t length);
VESSA_API int32_t HttpServer_SendChunkStream(HTTPREQUEST_* request, STREAM_* stream, int32_t length);
VESSA_API int32_t HttpServer_SendLastChunk(HTTPREQUEST_* request);
/* A whole file with its type, entity tag and 304 for a matching If-None-Match;
 * a file that cannot be read is answered with the 46-byte not-found page. A
 * HEAD request gets the same head without the body. */
VESSA_API void HttpServer_SendFile(HTTPREQUEST_* request, const char16_t* path, uint8_t download);
/* Every "Cookie:" request line into the list (sorted). */
VESSA_API void HttpServer_ParseCookies(HTTPREQUEST_* request, NAMEVALUELIST_* cookies);
/* One "Set-Cookie" response line per cookie; a cookie without expiry gets one
 * 30 days ahead, written into the caller's list. */
VESSA_API void HttpServer_PutCookies(HTTPREQUEST_* request, COOKIELIST_* cookies);
/* The type of a lower-case extension (matched exactly), or null. */
VESSA_API const char* HttpServer_GetMimeType(const char* extension);

VESSA_END_C

#endif
