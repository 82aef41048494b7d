/* Server-side sessions for the HTTP server: a store of sessions, each with a
 * random 31-character id, a data text, an expiry (UTC) and a map of named
 * attribute values, shared by every connection thread of a server behind a
 * reader/writer lock that gives up after 5 seconds. Three HTTP operations tie
 * a store to the "ssid" cookie.
 *
 * Ids, data and values are copied into and out of the store (deep copies), so
 * a caller never holds a reference into it and no record is shared between
 * threads. Ids and keys are UTF-8 (pointer, length), length -1 meaning up to
 * the NUL. No operation sets or clears the error record. A session whose
 * expiry has passed is kept until the next Session_Create purges it; id
 * lookups, data, removal and the session check still find it, attribute and
 * expiry access treat it as absent. */
#ifndef VESSA_NET_HTTP_SESSION_H
#define VESSA_NET_HTTP_SESSION_H

#include "vessa/core/array.h"
#include "vessa/core/datetime.h"
#include "vessa/core/synclock.h"
#include "vessa/core/value.h"
#include "vessa/net/http/cookie.h"

VESSA_BEGIN_C

#define SESSION_ID_LENGTH 31
#define SESSION_LOCK_WAIT 5000

typedef struct SESSIONENTRY_ {
  UTF8STR_* id;
  UTF8STR_* data;
  DATETIME_ expiry;   /* UTC */
  ARRAY_ attributes;  /* a Value map, kept sorted */
} SESSIONENTRY_;

typedef struct SESSIONSTORE_ {
  ARRAY_ sessions;    /* SESSIONENTRY_ records in increasing id order */
  SYNC_LOCK_ lock;
} SESSIONSTORE_;

#ifdef __cplusplus
static_assert(offsetof(SESSIONENTRY_, id) == 0 && offsetof(SESSIONENTRY_, data) == 8 &&
                  offsetof(SESSIONENTRY_, expiry) == 16 && offsetof(SESSIONENTRY_, attributes) == 24 &&
                  sizeof(SESSIONENTRY_) == 64,
              "SESSIONENTRY_ layout");
static_assert(offsetof(SESSIONSTORE_, sessions) == 0 && offsetof(SESSIONSTORE_, lock) == 40 &&
                  sizeof(SESSIONSTORE_) == 56,
              "SESSIONSTORE_ layout");
#endif

/* Entries (no lock). */
VESSA_API SESSIONENTRY_* Session_EntryInit(SESSIONENTRY_* entry);
VESSA_API void Session_EntryClear(SESSIONENTRY_* entry);

/* Store. Init and Destroy take no lock. */
VESSA_API void Session_StoreInit(SESSIONSTORE_* store);
VESSA_API void Session_StoreDestroy(SESSIONSTORE_* store);
/* Expiry 0 = one hour from now. The out id receives the new id (null when the
 * lock could not be had). Expired sessions are purged first. */
VESSA_API void Session_Create(SESSIONSTORE_* store, const char* data, int32_t dataLength, DATETIME_ expiry,
                              UTF8STR_** id);
VESSA_API void Session_Remove(SESSIONSTORE_* store, const char* id, int32_t length);
VESSA_API void Session_RemoveAll(SESSIONSTORE_* store);
VESSA_API uint8_t Session_Exists(SESSIONSTORE_* store, const char* id, int32_t length);
/* A private copy of the data; null when there is no such session. */
VESSA_API void Session_GetData(SESSIONSTORE_* store, const char* id, int32_t length, UTF8STR_** data);
VESSA_API void Session_SetData(SESSIONSTORE_* store, const char* id, int32_t length, UTF8STR_* const* data);
/* 0 for a missing or expired session. */
VESSA_API DATETIME_ Session_GetExpiry(SESSIONSTORE_* store, const char* id, int32_t length);
/* Expiry 0 = one hour from now; an expired session is not revived. */
VESSA_API void Session_SetExpiry(SESSIONSTORE_* store, const char* id, int32_t length, DATETIME_ expiry);
VESSA_API uint8_t Session_IsAttrEmpty(SESSIONSTORE_* store, const char* id, int32_t length, const char* key,
                                      int32_t keyLength);
/* The value becomes a deep copy of the attribute, or empty (Value_Reset). */
VESSA_API void Session_GetAttr(SESSIONSTORE_* store, const char* id, int32_t length, const char* key,
                               int32_t keyLength, VALUE_* value);
/* The attribute becomes a deep copy of the value. */
VESSA_API void Session_SetAttr(SESSIONSTORE_* store, const char* id, int32_t length, const char* key,
                               int32_t keyLength, const VALUE_* value);
VESSA_API void Session_RemoveAttr(SESSIONSTORE_* store, const char* id, int32_t length, const char* key,
                                  int32_t keyLength);

/* HTTP. Start: a new session for 60 minutes and the response cookie "ssid".
 * Check: the request cookie "ssid" names a live (not expired) session with
 * this data (null = empty): the id stays in the out handle and the session is
 * extended to 60 minutes from now; otherwise the out id is null and "ssid" is
 * deleted. A
 * request without "ssid" changes nothing. End: removes the session, deletes
 * the cookie and releases the id handle. */
VESSA_API void HttpServer_StartSession(SESSIONSTORE_* store, COOKIELIST_* responseCookies, const char* data,
                                       UTF8STR_** id);
VESSA_API void HttpServer_CheckSession(SESSIONSTORE_* store, const NAMEVALUELIST_* requestCookies,
                                       COOKIELIST_* responseCookies, const char* data, UTF8STR_** id);
VESSA_API void HttpServer_EndSession(SESSIONSTORE_* store, COOKIELIST_* responseCookies, UTF8STR_** id);

VESSA_END_C

#endif
