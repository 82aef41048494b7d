/* The HTTP message head shared by the client and the server: a request half
 * (method, path, version, request headers), a response half (status code,
 * reason, response headers) and the receive buffer of the connection that
 * carries the message.
 *
 * A header list is an ARRAY_ of slots, each holding one Utf8Str handle with one
 * whole header line ("Name: value") without its line end, in the order the
 * lines were added or received. Names are matched without regard to ASCII case
 * against the line's start and its ':'.
 *
 * Lines are never allowed to carry CR, LF or NUL: the adders and setters refuse
 * such text (the list stays as it was), so that nothing given to them can split
 * a message in two. None of these operations touches the error record. */
#ifndef VESSA_NET_HTTP_MESSAGE_H
#define VESSA_NET_HTTP_MESSAGE_H

#include "vessa/core/array.h"
#include "vessa/core/strrec.h"

VESSA_BEGIN_C

#define HTTPMESSAGE_BUFFER_SIZE 4096

typedef struct HTTPMESSAGE_ {
  UTF8STR_* version;      /* request line's version without "HTTP/"; the client sends "1.1" when empty */
  UTF8STR_* path;         /* request target (path and query) */
  UTF8STR_* method;
  ARRAY_ requestHeaders;
  UTF8STR_* delimiter;    /* the client's multipart delimiter ("--" + boundary); null when not multipart */
  UTF8STR_* statusCode;   /* the response's status code as text */
  UTF8STR_* reason;       /* null when the status line had none */
  ARRAY_ responseHeaders;
  char* buffer;           /* receive buffer, made on first use */
  int32_t bufferSize;     /* 4096 */
  int32_t bufferFill;     /* bytes received and not yet consumed, at the buffer's start */
} HTTPMESSAGE_;

#ifdef __cplusplus
static_assert(offsetof(HTTPMESSAGE_, version) == 0, "HTTPMESSAGE_ layout");
static_assert(offsetof(HTTPMESSAGE_, path) == 8, "HTTPMESSAGE_ layout");
static_assert(offsetof(HTTPMESSAGE_, method) == 16, "HTTPMESSAGE_ layout");
static_assert(offsetof(HTTPMESSAGE_, requestHeaders) == 24, "HTTPMESSAGE_ layout");
static_assert(offsetof(HTTPMESSAGE_, delimiter) == 64, "HTTPMESSAGE_ layout");
static_assert(offsetof(HTTPMESSAGE_, statusCode) == 72, "HTTPMESSAGE_ layout");
static_assert(offsetof(HTTPMESSAGE_, reason) == 80, "HTTPMESSAGE_ layout");
static_assert(offsetof(HTTPMESSAGE_, responseHeaders) == 88, "HTTPMESSAGE_ layout");
static_assert(offsetof(HTTPMESSAGE_, buffer) == 128, "HTTPMESSAGE_ layout");
static_assert(offsetof(HTTPMESSAGE_, bufferSize) == 136, "HTTPMESSAGE_ layout");
static_assert(offsetof(HTTPMESSAGE_, bufferFill) == 140, "HTTPMESSAGE_ layout");
static_assert(sizeof(HTTPMESSAGE_) == 144, "HTTPMESSAGE_ layout");
#endif

/* Header lists. */
VESSA_API void HttpMsg_InitHeaderList(ARRAY_* list);
/* The bodies of Array_InitMove and Array_Destroy. */
VESSA_API void HttpMsg_InitMoveHeaderList(ARRAY_* target, ARRAY_* source);
VESSA_API void HttpMsg_DestroyHeaderList(ARRAY_* list);
/* Index of the first line "name:", -1 when none. A length below 1 measures the
 * name (null = empty). */
VESSA_API int32_t HttpMsg_FindHeader(const ARRAY_* list, const char* name, int32_t length);
/* Points into the stored line after "name:" and any spaces and tabs; null when no
 * line matches or the name is empty. Valid until the list changes. */
VESSA_API const char* HttpMsg_FindHeaderValue(const ARRAY_* list, const char* name, int32_t length);
/* Splits the line at its first ':' (value without leading spaces); a line without
 * ':' is all name and a null value; an index out of range nulls both. */
VESSA_API void HttpMsg_GetHeader(const ARRAY_* list, int32_t index, UTF8STR_** name, UTF8STR_** value);
/* Replaces the line at the index with "name: value". The lengths are switches
 * only: the name is taken up to its NUL (a zero name length does nothing), a
 * zero value length gives an empty value, any other the value up to its NUL. */
VESSA_API void HttpMsg_SetHeaderAt(ARRAY_* list, int32_t index, const char* name, int32_t nameLength,
                                   const char* value, int32_t valueLength);
/* Appends the text as a line (length < 0: up to the NUL). */
VESSA_API void HttpMsg_AddHeaderLine(ARRAY_* list, const char* text, int32_t length);
/* Appends "name: value" (lengths < 0 measure; an empty name does nothing). */
VESSA_API void HttpMsg_AddHeader(ARRAY_* list, const char* name, int32_t nameLength, const char* value,
                                 int32_t valueLength);
/* Removes every line that begins with the name (ASCII case folding), ':' or not;
 * returns the number removed. A length below 1 measures the name. */
VESSA_API int32_t HttpMsg_RemoveHeader(ARRAY_* list, const char* name, int32_t length);
/* Replaces the first "name:" line by "name: value", or appends it. */
VESSA_API void HttpMsg_SetHeader(ARRAY_* list, const char* name, int32_t nameLength, const char* value,
                                 int32_t valueLength);
/* output := every line followed by "\r\n". */
VESSA_API void HttpMsg_JoinHeaders(const ARRAY_* list, UTF8STR_** output);

/* Messages. */
VESSA_API void HttpMsg_Init(HTTPMESSAGE_* message);
VESSA_API void HttpMsg_Destroy(HTTPMESSAGE_* message);
/* Empties the method and the delimiter and removes every request header; the
 * version and the path stay. */
VESSA_API void HttpMsg_ClearRequest(HTTPMESSAGE_* message);
/* Empties the status code and the reason and removes every response header. */
VESSA_API void HttpMsg_ClearResponse(HTTPMESSAGE_* message);

VESSA_END_C

#endif
