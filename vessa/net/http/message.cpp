// Header lists and the message record. Each header is one whole line in a handle
// slot, matched by its start; nothing here allocates beyond the lines themselves.
#include "vessa/net/http/message.h"
#include "vessa/net/http/message_internal.h"

#include "vessa/core/mem.h"
#include "vessa/core/text.h"
#include "vessa/core/utf8str.h"
#include "vessa/core/xml.h"
#include "vessa/net/http/text_internal.h"
#include "vessa/core/strrec_internal.h"

#include <cstring>

namespace {

using namespace vessa::http;

inline UTF8STR_** slotOf(const ARRAY_* list, int32_t index) { return (UTF8STR_**)list->items[index]; }

// Index of the first line "name:", -1 when none.
int32_t findHeader(const ARRAY_* list, const char* name, int32_t n) {
  for (int32_t i = 0; i < list->count; ++i) {
    UTF8STR_* rec = *slotOf(list, i);
    int32_t len = lengthOf(rec);
    const char* line = textOf(rec);
    if (len > n && line[n] == ':' && beginsNoCase(line, len, name, n)) return i;
  }
  return -1;
}

// Builds "name: value" into the handle, its room reserved first.
void buildLine(UTF8STR_** line, const char* name, int32_t n, const char* value, int32_t v) {
  UTF8STR_* built = nullptr;
  Utf8Str_SetCapacity(&built, n + 2 + v + 1);
  Utf8Str_AppendText(&built, name, n);
  Utf8Str_AppendText(&built, ": ", 2);
  if (v) Utf8Str_AppendText(&built, value, v);
  Utf8Str_Release(line);
  *line = built;
}

void appendLine(ARRAY_* list, const char* name, int32_t n, const char* value, int32_t v) {
  int32_t before = list->count;
  int32_t at = Array_Add(list);
  if (list->count != before + 1) return;
  buildLine(slotOf(list, at), name, n, value, v);
}

}  // namespace

extern "C" {

void Handle_FreeSlot(void* slot) {
  if (!slot) return;
  Utf8Str_Release((UTF8STR_**)slot);
  Mem_Free(slot);
}

const char* HttpMsg_LineAt(const ARRAY_* list, int32_t index, int32_t* length) {
  UTF8STR_* rec = *slotOf(list, index);
  *length = lengthOf(rec);
  return textOf(rec);
}

int32_t HttpMsg_IsSafeText(const char* text, int32_t length) {
  for (int32_t i = 0; i < length; ++i) {
    char c = text[i];
    if (c == '\r' || c == '\n' || c == '\0') return 0;
  }
  return 1;
}

void HttpMsg_InitHeaderList(ARRAY_* list) { Array_Init(list, Handle_NewSlot, Handle_FreeSlot); }

int32_t HttpMsg_FindLine(const ARRAY_* list, const char* text, int32_t length) {
  if (length < 0) length = 0;
  for (int32_t i = 0; i < list->count; ++i) {
    UTF8STR_* rec = *slotOf(list, i);
    if (beginsNoCase(textOf(rec), lengthOf(rec), text, length)) return i;
  }
  return -1;
}

int32_t HttpMsg_FindHeader(const ARRAY_* list, const char* name, int32_t length) {
  int32_t n = length < 1 ? measure(name, -1) : length;
  return findHeader(list, name ? name : "", n);
}

const char* HttpMsg_FindHeaderValue(const ARRAY_* list, const char* name, int32_t length) {
  int32_t n = length < 1 ? measure(name, -1) : length;
  if (n == 0) return nullptr;
  int32_t i = findHeader(list, name, n);
  if (i < 0) return nullptr;
  const char* p = textOf(*slotOf(list, i)) + n + 1;
  while (*p == ' ' || *p == '\t') ++p;
  return p;
}

void HttpMsg_GetHeader(const ARRAY_* list, int32_t index, UTF8STR_** name, UTF8STR_** value) {
  if (index < 0 || index >= list->count) {
    Utf8Str_Clear(name);
    Utf8Str_Clear(value);
    return;
  }
  UTF8STR_* rec = *slotOf(list, index);
  const char* line = textOf(rec);
  int32_t len = lengthOf(rec);
  const char* colon = (const char*)std::memchr(line, ':', (size_t)len);
  if (!colon) {
    Utf8Str_AssignUtf8(name, line, len);
    Utf8Str_Clear(value);
    return;
  }
  int32_t n = (int32_t)(colon - line);
  int32_t v = n + 1;
  while (v < len && line[v] == ' ') ++v;
  // The value first: the name's assignment cannot then disturb the line.
  Utf8Str_AssignUtf8(value, line + v, len - v);
  Utf8Str_AssignUtf8(name, line, n);
}

void HttpMsg_SetHeaderAt(ARRAY_* list, int32_t index, const char* name, int32_t nameLength, const char* value,
                         int32_t valueLength) {
  if (index < 0 || index >= list->count || !name || nameLength == 0 || !*name) return;
  int32_t n = (int32_t)std::strlen(name);
  int32_t v = valueLength == 0 ? 0 : measure(value, -1);
  if (!HttpMsg_IsSafeText(name, n) || !HttpMsg_IsSafeText(value, v)) return;
  buildLine(slotOf(list, index), name, n, value, v);
}

void HttpMsg_AddHeaderLine(ARRAY_* list, const char* text, int32_t length) {
  int32_t n = measure(text, length);
  if (!HttpMsg_IsSafeText(text, n)) return;
  int32_t before = list->count;
  int32_t at = Array_Add(list);
  if (list->count != before + 1) return;
  Utf8Str_AssignUtf8(slotOf(list, at), text ? text : "", n);
}

void HttpMsg_AddHeader(ARRAY_* list, const char* name, int32_t nameLength, const char* value, int32_t valueLength) {
  if (!name) return;
  int32_t n = measure(name, nameLength);
  if (n == 0) return;
  int32_t v = measure(value, valueLength);
  if (!HttpMsg_IsSafeText(name, n) || !HttpMsg_IsSafeText(value, v)) return;
  appendLine(list, name, n, value, v);
}

int32_t HttpMsg_RemoveHeader(ARRAY_* list, const char* name, int32_t length) {
  int32_t n = length < 1 ? measure(name, -1) : length;
  if (!name) name = "";
  int32_t removed = 0, kept = 0;
  for (int32_t i = 0; i < list->count; ++i) {
    UTF8STR_* rec = *slotOf(list, i);
    if (beginsNoCase(textOf(rec), lengthOf(rec), name, n)) {
      if (list->destroy) list->destroy(list->items[i]);
      ++removed;
    } else {
      list->items[kept++] = list->items[i];
    }
  }
  list->count = kept;
  return removed;
}

void HttpMsg_SetHeader(ARRAY_* list, const char* name, int32_t nameLength, const char* value, int32_t valueLength) {
  if (!name) return;
  int32_t n = measure(name, nameLength);
  if (n == 0) return;
  int32_t v = measure(value, valueLength);
  if (!HttpMsg_IsSafeText(name, n) || !HttpMsg_IsSafeText(value, v)) return;
  int32_t i = findHeader(list, name, n);
  if (i < 0) {
    appendLine(list, name, n, value, v);
  } else {
    buildLine(slotOf(list, i), name, n, value, v);
  }
}

void HttpMsg_JoinHeaders(const ARRAY_* list, UTF8STR_** output) {
  int64_t total = 1;
  for (int32_t i = 0; i < list->count; ++i) total += lengthOf(*slotOf(list, i)) + 2;
  UTF8STR_* joined = nullptr;
  if (total > 1 && total <= INT32_MAX) {
    Utf8Str_SetCapacity(&joined, (int32_t)total);
    for (int32_t i = 0; i < list->count; ++i) {
      UTF8STR_* rec = *slotOf(list, i);
      Utf8Str_AppendText(&joined, textOf(rec), lengthOf(rec));
      Utf8Str_AppendText(&joined, "\r\n", 2);
    }
  }
  Utf8Str_Release(output);
  *output = joined;
}

void HttpMsg_Init(HTTPMESSAGE_* m) {
  m->version = nullptr;
  m->path = nullptr;
  m->method = nullptr;
  HttpMsg_InitHeaderList(&m->requestHeaders);
  m->delimiter = nullptr;
  m->statusCode = nullptr;
  m->reason = nullptr;
  HttpMsg_InitHeaderList(&m->responseHeaders);
  m->buffer = nullptr;
  m->bufferSize = HTTPMESSAGE_BUFFER_SIZE;
  m->bufferFill = 0;
}

void HttpMsg_Destroy(HTTPMESSAGE_* m) {
  Mem_Free(m->buffer);
  m->buffer = nullptr;
  m->bufferFill = 0;
  Utf8Str_Clear(&m->version);
  Utf8Str_Clear(&m->path);
  Utf8Str_Clear(&m->method);
  Utf8Str_Clear(&m->delimiter);
  Utf8Str_Clear(&m->statusCode);
  Utf8Str_Clear(&m->reason);
  Array_Destroy(&m->requestHeaders);
  Array_Destroy(&m->responseHeaders);
}

void HttpMsg_ClearRequest(HTTPMESSAGE_* m) {
  Utf8Str_Clear(&m->method);
  Utf8Str_Clear(&m->delimiter);
  Array_Clear(&m->requestHeaders);
}

void HttpMsg_ClearResponse(HTTPMESSAGE_* m) {
  Utf8Str_Clear(&m->statusCode);
  Utf8Str_Clear(&m->reason);
  Array_Clear(&m->responseHeaders);
}

}  // extern "C"
