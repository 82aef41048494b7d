/* HTTP cookies in caller-held records and lists: the text of a "Set-Cookie"
 * line, the parsers of a "Set-Cookie" value and of a "Cookie:" value, the
 * deletion mark and the removal of expired cookies.
 *
 * A cookie record begins like a name/value pair, so pair lookups and the name
 * order work on cookie lists too. A cookie list is an ARRAY_ of COOKIE_ records
 * owned by the list; appending clears its sorted flag.
 *
 * Path and domain go out as they stand, so a path or domain holding CR, LF,
 * NUL or ';' is never written into a "Set-Cookie" line and never taken from
 * one: the first three would end the line, and ';' would let the value add
 * attributes of its own (a second Path, Secure, an Expires of its choosing).
 * None of these operations clears or sets the error record. */
#ifndef VESSA_NET_HTTP_COOKIE_H
#define VESSA_NET_HTTP_COOKIE_H

#include "vessa/core/datetime.h"
#include "vessa/net/http/params.h"

VESSA_BEGIN_C

typedef struct COOKIE_ {
  int32_t sequence; /* the index at which the cookie entered its list */
  UTF8STR_* name;   /* compared bytewise, case-sensitively */
  UTF8STR_* value;
  UTF8STR_* path;   /* empty when absent */
  UTF8STR_* domain; /* empty when absent */
  DATETIME_ expiry; /* UTC; 0 = none (a session cookie) */
} COOKIE_;

typedef ARRAY_ COOKIELIST_;

#ifdef __cplusplus
static_assert(offsetof(COOKIE_, name) == offsetof(NAMEVALUE_, name) &&
                  offsetof(COOKIE_, value) == offsetof(NAMEVALUE_, value),
              "a cookie begins like a pair");
static_assert(offsetof(COOKIE_, path) == 24 && offsetof(COOKIE_, domain) == 32 && offsetof(COOKIE_, expiry) == 40 &&
                  sizeof(COOKIE_) == 48,
              "COOKIE_ layout");
#endif

/* Records. None of them touches the sequence number. */
VESSA_API COOKIE_* HttpCookie_Init(COOKIE_* cookie);
VESSA_API void HttpCookie_InitCopy(COOKIE_* target, const COOKIE_* source);
VESSA_API void HttpCookie_InitMove(COOKIE_* target, COOKIE_* source);
VESSA_API void HttpCookie_Destroy(COOKIE_* cookie);
VESSA_API void HttpCookie_Assign(COOKIE_* target, const COOKIE_* source);
VESSA_API void HttpCookie_AssignCopy(COOKIE_* target, const COOKIE_* source);
/* name=value (both percent-encoded), then "; Path=", "; Domain=" and
 * "; Expires=" (RFC 1123 date) when present; replaces the output. */
VESSA_API void HttpCookie_Format(const COOKIE_* cookie, UTF8STR_** output);

/* Lists. */
VESSA_API void HttpCookie_InitList(COOKIELIST_* list);
/* The body of Array_Destroy. */
VESSA_API void HttpCookie_DestroyList(COOKIELIST_* list);
/* Removes every cookie of the name and appends a new one; returns its index. */
VESSA_API int32_t HttpCookie_Set(COOKIELIST_* list, const char* name, int32_t nameLength, const char* value,
                                 int32_t valueLength);
/* Parses the value of one "Set-Cookie" line: the first name=value names the
 * cookie (updated when the list has it, else appended), later Path, Domain and
 * Expires pieces are its attributes. What a server sends is bounded: a value
 * of more than 4096 bytes is ignored, and a new name is not appended to a list
 * that already holds 3000 cookies (a name the list holds is still updated). */
VESSA_API void HttpCookie_ParseList(COOKIELIST_* list, const char* text, int32_t length);
/* Parses the value of one "Cookie:" line into pairs and sorts the whole list. */
VESSA_API void HttpCookie_ParseHeader(NAMEVALUELIST_* list, const char* text, int32_t length);
/* Marks the named cookie deleted: value "deleted", expiry 1 January 1900. */
VESSA_API void HttpCookie_Expire(COOKIELIST_* list, const char* name, int32_t nameLength);
/* Removes the cookies whose expiry is not later than now (UTC). */
VESSA_API void HttpCookie_DropExpired(COOKIELIST_* list);

VESSA_END_C

#endif
