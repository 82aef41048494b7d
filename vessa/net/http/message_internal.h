// What the client, the request reader and the response writer share of the
// header lists: the line lookup, a line's bytes and the line-break test.
#pragma once
#include "vessa/net/http/message.h"

extern "C" {

// Index of the first line whose first `length` bytes equal the text (ASCII case
// folding); -1 when none.
int32_t HttpMsg_FindLine(const ARRAY_* list, const char* text, int32_t length);
// The line at an index as (pointer, length); the index must be in range.
const char* HttpMsg_LineAt(const ARRAY_* list, int32_t index, int32_t* length);
// True when the bytes hold no CR, LF or NUL.
int32_t HttpMsg_IsSafeText(const char* text, int32_t length);

}  // extern "C"
