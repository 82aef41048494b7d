/* A blocking HTTP/1.1 client over one kept-alive TCP connection: a URL or host,
 * an optional request body built by the caller in a stream of its own
 * (url-encoded fields, or multipart form data with text fields and files), a
 * request with a method, and the response's status line and headers into the
 * message record with its body into a stream. Plain TCP only: no TLS, proxy,
 * redirect or retry.
 *
 * Request headers persist from one request to the next until
 * HttpMsg_ClearRequest; each send sets only Host, Connection and
 * Content-Length. The response half is cleared at every send and read.
 *
 * Responses are framed as HTTP/1.1 frames them, so that no response is ever
 * taken for the answer to another request:
 * - interim responses (1xx other than 101) are read and passed over; the
 *   message holds the final response;
 * - a 101 ends the exchange: when the request asked for it (an Upgrade line
 *   among the request headers) the connection stays open for the caller's
 *   protocol, with any bytes that came after the head left in the buffer;
 *   otherwise the read fails and the connection is closed, as what follows
 *   is not this server's next response;
 * - a status or header line (or trailer line) holding a CR or NUL fails the
 *   read: a peer in between may have cut the head there;
 * - a response to HEAD, and a 1xx, 204 or 304 response, has no body;
 * - Transfer-Encoding wins over Content-Length; the body is chunked when
 *   "chunked" is the last coding and otherwise runs to the server's close;
 * - without either, the body runs to the server's close (HTTP/1.0 style);
 * - the connection is not used again after a body that ran to the close, a
 *   response that named both framings, "Connection: close", or an HTTP/1.0
 *   response without "keep-alive".
 * The head, interim heads included, is bounded to 100 lines besides the final
 * status line and must be complete within the connection's receive time-out
 * as a whole. A status line is "HTTP/1." and a digit, a space and a code of
 * 100 to 599; anything else (an old-style body, a stray line) is no response.
 * A body, with its chunk-size lines and trailer, must keep a pace: each
 * receive time-out must bring 4096 body bytes or the rest of the body, and a
 * request must go out at the same pace under the send time-out (the time the
 * caller's own stream and progress procedure take is not counted). A peer that
 * sends or takes a byte now and then therefore fails as a time-out after about
 * one time-out, not one time-out per byte; a time-out of 0 times nothing. No
 * send waits past the pace: each takes only what fits. A request that did
 * not all go out (the server stopped taking it, the body stream gave fewer
 * bytes than its size, a send failed) gives up the connection (reset), as the
 * server has part of it and would finish it with the next request's bytes;
 * the next request connects anew.
 * These rules keep a server from holding or misleading the client: a head of
 * any length, a response without a length read as bodiless (its body then
 * taken for the next response), a body cut short taken as complete, a line
 * with a three-digit second word taken for a status line, or a receive
 * time-out granted per body byte would each let a server do one or the other.
 * A multipart field or file name is written with '"', CR and LF as %22, %0D
 * and %0A, as browsers write them: written as they stand they would end the
 * quotes or the head line, and a file whose name on disk held one could set
 * another part's name or corrupt its own data.
 *
 * Errors: the TCP client's codes and texts for connect, read and write
 * failures (a head not complete in time or a body that does not keep its
 * pace: 10060 "Read timed out."; a request that does not: 10060 "Write timed
 * out."); code 1 with "Connection closed." (the server closed before any
 * byte of a response: the read fails with 0, as a read does), "HTTP Response
 * Error(Buffer overflow)." (a head line longer than the 4096-byte buffer),
 * "HTTP Response Error(Response Header overflow)." (too many head lines),
 * "HTTP Response Error(Header cut short)." and "HTTP Response Error(Body cut
 * short)." (the server closed before the head's or the body's end), "HTTP
 * Syntax Error(Response status code not found)." (a first line that is not
 * an HTTP/1 status line with a code of 100 to 599), "HTTP Response
 * Error(Switching Protocols not requested)." (a 101 to a request without
 * Upgrade), "HTTP Syntax Error(CR or NUL in a response line).",
 * "HTTP Syntax Error(Invalid Content-Length)." (not digits only, or Content-
 * Length lines that disagree) and "HTTP Syntax Error(Invalid chunk size)." (a
 * size line that is not hexadecimal digits with an optional extension, or
 * chunk data not followed by its line end; an extension may hold no control
 * byte) for malformed responses, all of which close the connection;
 * "HTTP Request Error(Invalid request line)." for
 * a method or URL that holds CR, LF or NUL; "Failed to write data into
 * stream." when the caller's stream refuses body bytes (the read fails with
 * -1; the body builders, which have no result, leave it in the error record).
 * A body left unread for any reason closes the connection, so that the next
 * request never reads it as its response. */
#ifndef VESSA_NET_HTTP_CLIENT_H
#define VESSA_NET_HTTP_CLIENT_H

#include "vessa/net/http/cookie.h"
#include "vessa/net/http/message.h"
#include "vessa/net/tcpclient.h"

VESSA_BEGIN_C

typedef struct HTTPCLIENT_ {
  HTTPMESSAGE_ message;
  TCPCLIENT_ connection; /* host and port are the server's; its time-outs govern every wait */
} HTTPCLIENT_;

#ifdef __cplusplus
static_assert(offsetof(HTTPCLIENT_, message) == 0 && offsetof(HTTPCLIENT_, connection) == 144 &&
                  sizeof(HTTPCLIENT_) == 176,
              "HTTPCLIENT_ layout");
#endif

/* total: the announced body length, or -1 while a chunked body arrives; done:
 * body bytes delivered so far. Returning 0 stops the transfer (and closes the
 * connection). */
typedef int32_t (*HttpClientProgressProc)(int64_t total, int64_t done, void* argument);

VESSA_API void HttpClient_Init(HTTPCLIENT_* client);
VESSA_API void HttpClient_Destroy(HTTPCLIENT_* client);
/* "/path" sets the path; "http://host[:port][/path]" also the host and port
 * (80 by default, 0 for a port that is no number or is above 65535, never
 * one wrapped into range; the host cut to 63 bytes), closing a connection to
 * another server; any other text is taken whole as the path. A URL holding CR
 * or LF changes nothing. */
VESSA_API void HttpClient_SetUrl(HTTPCLIENT_* client, const char* url);
VESSA_API void HttpClient_SetHost(HTTPCLIENT_* client, const char* host, uint32_t port);
/* 1 on success, 0 when connecting fails, else the failing write's result (0 on
 * a time-out, -1 on an error); -1 for a refused method or URL. */
VESSA_API int32_t HttpClient_SendRequest(HTTPCLIENT_* client, const char* method, const char* url, STREAM_* body);
/* Body bytes written to the stream by this call (a null stream drops them)
 * when the whole response came; -1 on a malformed response or a body cut
 * short; 0 or -1 from a failed read (a time-out included, whatever part of
 * the body had come). A response to HEAD, and a 1xx, 204 or 304 response, has
 * no body whatever its headers say. */
VESSA_API int32_t HttpClient_ReadResponse(HTTPCLIENT_* client, STREAM_* body, HttpClientProgressProc progress,
                                          void* argument);
VESSA_API int32_t HttpClient_Get(HTTPCLIENT_* client, const char* url, STREAM_* body,
                                 HttpClientProgressProc progress, void* argument);
VESSA_API int32_t HttpClient_Head(HTTPCLIENT_* client, const char* url, STREAM_* body,
                                  HttpClientProgressProc progress, void* argument);
VESSA_API int32_t HttpClient_Delete(HTTPCLIENT_* client, const char* url, STREAM_* body,
                                    HttpClientProgressProc progress, void* argument);
VESSA_API int32_t HttpClient_Options(HTTPCLIENT_* client, const char* url, STREAM_* body,
                                     HttpClientProgressProc progress, void* argument);
VESSA_API int32_t HttpClient_Post(HTTPCLIENT_* client, const char* url, STREAM_* request, STREAM_* body,
                                  HttpClientProgressProc progress, void* argument);
VESSA_API int32_t HttpClient_Put(HTTPCLIENT_* client, const char* url, STREAM_* request, STREAM_* body,
                                 HttpClientProgressProc progress, void* argument);
VESSA_API int32_t HttpClient_Trace(HTTPCLIENT_* client, const char* url, STREAM_* request, STREAM_* body,
                                   HttpClientProgressProc progress, void* argument);

/* Request bodies, written at the end of a stream the caller owns. SetFormBody
 * adds name=value (the value encoded, a space as '+'; the name as it stands)
 * and makes the body url-encoded; the others add multipart parts, switching the
 * message to multipart form data with a fresh boundary first. */
VESSA_API void HttpClient_SetFormBody(HTTPMESSAGE_* message, STREAM_* body, const char* name, const char* value);
VESSA_API void HttpClient_AddFormField(HTTPMESSAGE_* message, STREAM_* body, const char* name, const char* value);
VESSA_API void HttpClient_AddFileData(HTTPMESSAGE_* message, STREAM_* body, const char* name, const void* data,
                                      int32_t length, const char* fileName);
VESSA_API void HttpClient_AddFileStream(HTTPMESSAGE_* message, STREAM_* body, const char* name, STREAM_* source,
                                        const char* fileName);
/* The file name sent is the path's last component; a file that cannot be opened
 * adds nothing and leaves the open error in the error record. */
VESSA_API void HttpClient_AddFile(HTTPMESSAGE_* message, STREAM_* body, const char* name, const char16_t* path);

/* Takes every "Set-Cookie:" line of the response (the name in any case) into
 * the list, drops the expired cookies and sorts the list. */
VESSA_API void HttpClient_TakeCookies(HTTPMESSAGE_* message, COOKIELIST_* cookies);
/* Appends a "Cookie" request header "name=value;..." built from the list. */
VESSA_API void HttpClient_PutCookies(HTTPMESSAGE_* message, const COOKIELIST_* cookies);

VESSA_END_C

#endif
