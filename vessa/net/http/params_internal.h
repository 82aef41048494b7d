// What the pair lists share with the cookie lists, the multipart reader and
// the client: the name order, the lookup, the sort, the decoder and the
// element callbacks.
#pragma once
#include "vessa/net/http/params.h"

extern "C" {

// Name order over two pair records (or records that begin like one).
int32_t HttpParams_CompareOrder(const void* a, const void* b);
// The first record of a list whose name equals the text, as described in the
// public header; -1 when none. Serves pair and cookie lists alike.
int32_t HttpParams_FindName(const ARRAY_* list, const char* name, int32_t length);
// Sorts a pair or cookie list in name order and sets its sorted flag.
void HttpParams_SortList(ARRAY_* list);
// The same when the records before index `from` are in order already (0: none
// known to be): the rest are sorted and merged in, so that a list filled by
// many calls is not sorted whole at each.
void HttpParams_SortTail(ARRAY_* list, int32_t from);
// Url_Decode's transform ('+' a space, "%XX" the byte, any other '%' kept) into
// a handle, replacing its content: one allocation of the right size, since the
// parsers call it for every name and value. An empty text gives null.
void HttpParams_Decode(UTF8STR_** output, const char* text, int32_t length);
// Appends the pair of one piece of name=value&name=value text (the text
// between two '&'), decoded; its index, or -1 when the list could not grow.
// The sorted flag is cleared.
int32_t HttpParams_AddPiece(NAMEVALUELIST_* list, const char* piece, int32_t length);
// Appends a pair that shares the name and takes the value handle over (it
// becomes null): a large value is never copied. Its index, or -1 (the value
// is then left with the caller).
int32_t HttpParams_AddTaken(NAMEVALUELIST_* list, UTF8STR_** name, UTF8STR_** value);
// The element callbacks of the two kinds of list.
void* HttpParams_NewPair(void);
void HttpParams_FreePair(void* pair);
void* HttpParams_NewFile(void);
void HttpParams_FreeFile(void* file);

}  // extern "C"
