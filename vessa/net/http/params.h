/* Name/value pairs (query strings, url-encoded forms, request cookies, multipart
 * fields) and the uploaded files of a multipart request.
 *
 * A pair list is an ARRAY_ of NAMEVALUE_ records owned by the list. Name order:
 * names bytewise (shorter first on a common prefix), then the sequence number,
 * which is the index at which the pair entered its list, so a sort keeps equal
 * names in their order of entry. While the list's sorted flag is set, lookups
 * are binary searches; appending clears the flag. A lookup finds the first pair
 * of a name (on a sorted list: the one that entered first).
 *
 * Text arguments are UTF-8 (pointer, length) pairs, -1 meaning up to the NUL.
 * None of these operations clears or sets the error record. */
#ifndef VESSA_NET_HTTP_PARAMS_H
#define VESSA_NET_HTTP_PARAMS_H

#include "vessa/core/array.h"
#include "vessa/core/stream.h"
#include "vessa/core/strrec.h"

VESSA_BEGIN_C

typedef struct NAMEVALUE_ {
  int32_t sequence; /* the index at which the pair entered its list */
  UTF8STR_* name;
  UTF8STR_* value;
} NAMEVALUE_;

/* One uploaded file; begins with the pair's fields. */
typedef struct HTTPFILE_ {
  int32_t sequence;
  UTF8STR_* name;        /* the form field name */
  UTF8STR_* value;       /* the file name as the client sent it */
  UTF8STR_* contentType; /* empty when the part had none */
  STREAM_* stream;       /* owned: closed and freed (Mem_Free) with the record; null when none */
} HTTPFILE_;

typedef ARRAY_ NAMEVALUELIST_;
typedef ARRAY_ HTTPFILELIST_;

#ifdef __cplusplus
static_assert(offsetof(NAMEVALUE_, sequence) == 0 && offsetof(NAMEVALUE_, name) == 8 &&
                  offsetof(NAMEVALUE_, value) == 16 && sizeof(NAMEVALUE_) == 24,
              "NAMEVALUE_ layout");
static_assert(offsetof(HTTPFILE_, name) == 8 && offsetof(HTTPFILE_, value) == 16 &&
                  offsetof(HTTPFILE_, contentType) == 24 && offsetof(HTTPFILE_, stream) == 32 &&
                  sizeof(HTTPFILE_) == 40,
              "HTTPFILE_ layout");
#endif

/* Pairs. Init leaves the sequence number as it is. */
VESSA_API NAMEVALUE_* HttpParams_Init(NAMEVALUE_* pair);
VESSA_API void HttpParams_InitCopy(NAMEVALUE_* target, const NAMEVALUE_* source);
VESSA_API void HttpParams_InitMove(NAMEVALUE_* target, NAMEVALUE_* source);
VESSA_API void HttpParams_Destroy(NAMEVALUE_* pair);
VESSA_API void HttpParams_Assign(NAMEVALUE_* target, const NAMEVALUE_* source);
VESSA_API void HttpParams_AssignCopy(NAMEVALUE_* target, const NAMEVALUE_* source);

/* Files. */
VESSA_API HTTPFILE_* HttpParams_InitFile(HTTPFILE_* file);
/* Closes and frees the stream when there is one, then releases the strings. */
VESSA_API void HttpParams_DestroyFile(HTTPFILE_* file);

/* Pair lists. */
VESSA_API void HttpParams_InitList(NAMEVALUELIST_* list);
/* A new list holding a copy of every source pair, strings shared. */
VESSA_API void HttpParams_InitCopyList(NAMEVALUELIST_* target, const NAMEVALUELIST_* source);
/* The bodies of Array_InitMove and Array_Destroy. */
VESSA_API void HttpParams_InitMoveList(NAMEVALUELIST_* target, NAMEVALUELIST_* source);
VESSA_API void HttpParams_DestroyList(NAMEVALUELIST_* list);
/* The target's pairs are replaced by copies sharing the strings; not sorted. */
VESSA_API void HttpParams_AssignList(NAMEVALUELIST_* target, const NAMEVALUELIST_* source);
/* The same with deep-copied strings; the sorted flag follows the source's. */
VESSA_API void HttpParams_AssignListCopy(NAMEVALUELIST_* target, const NAMEVALUELIST_* source);
/* Appends a pair (duplicates allowed); returns its index, -1 when it could not. */
VESSA_API int32_t HttpParams_Add(NAMEVALUELIST_* list, const char* name, int32_t nameLength, const char* value,
                                 int32_t valueLength);
/* Appends a copy of every pair the source holds, strings shared. */
VESSA_API void HttpParams_Append(NAMEVALUELIST_* target, const NAMEVALUELIST_* source);
/* Parses name=value&name=value (percent-decoded, '+' a space) into pairs and
 * sorts the whole list. A length of 0 does nothing. */
VESSA_API void HttpParams_Parse(NAMEVALUELIST_* list, const char* text, int32_t length);
VESSA_API void HttpParams_RemoveAll(NAMEVALUELIST_* list, const char* name, int32_t nameLength);
/* The output shares the first pair's value; without one it is released, null. */
VESSA_API void HttpParams_Get(const NAMEVALUELIST_* list, const char* name, int32_t nameLength, UTF8STR_** value);
VESSA_API int32_t HttpParams_Find(const NAMEVALUELIST_* list, const char* name, int32_t nameLength);
/* name=value&... with both percent-encoded (a space is %20); an empty list
 * gives a null output. */
VESSA_API void HttpParams_Join(const NAMEVALUELIST_* list, UTF8STR_** output);
VESSA_API void HttpParams_Sort(NAMEVALUELIST_* list);

/* File lists. */
VESSA_API void HttpParams_InitFileList(HTTPFILELIST_* list);
VESSA_API void HttpParams_InitMoveFileList(HTTPFILELIST_* target, HTTPFILELIST_* source);
VESSA_API void HttpParams_DestroyFileList(HTTPFILELIST_* list);

VESSA_END_C

#endif
