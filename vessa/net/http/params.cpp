// Name/value pair lists and uploaded-file lists. Cookie lists share the lookup
// and the order, since a cookie record begins like a pair.
#include "vessa/net/http/params.h"
#include "vessa/net/http/params_internal.h"

#include "platform/ascii.h"
#include "vessa/core/mem.h"
#include "vessa/core/utf8str.h"
#include "vessa/net/http/text_internal.h"
#include "vessa/net/url.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace {

using namespace vessa::http;

// Bytewise, the shorter first on a common prefix.
inline int32_t compareBytes(const char* a, int32_t la, const char* b, int32_t lb) {
  int32_t n = la < lb ? la : lb;
  // Most names already differ in their first byte.
  if (n && a[0] != b[0]) return (unsigned char)a[0] < (unsigned char)b[0] ? -1 : 1;
  int r = n ? std::memcmp(a, b, (size_t)n) : 0;
  if (r) return r < 0 ? -1 : 1;
  return la < lb ? -1 : la > lb ? 1 : 0;
}

inline int32_t compareOrder(const void* a, const void* b) {
  auto* pa = (const NAMEVALUE_*)a;
  auto* pb = (const NAMEVALUE_*)b;
  int32_t r = compareBytes(textOf(pa->name), lengthOf(pa->name), textOf(pb->name), lengthOf(pb->name));
  if (r) return r;
  return pa->sequence < pb->sequence ? -1 : pa->sequence > pb->sequence ? 1 : 0;
}

inline NAMEVALUE_* pairAt(const ARRAY_* list, int32_t i) { return (NAMEVALUE_*)list->items[i]; }

inline int32_t compareName(const NAMEVALUE_* p, const char* name, int32_t n) {
  return compareBytes(textOf(p->name), lengthOf(p->name), name, n);
}

// Appends a new record through the list's create callback and numbers it.
NAMEVALUE_* appendPair(ARRAY_* list) {
  int32_t before = list->count;
  int32_t at = Array_Add(list);
  if (list->count != before + 1 || !list->items[at]) return nullptr;
  auto* p = pairAt(list, at);
  p->sequence = at;
  return p;
}

void copyPairs(ARRAY_* target, const ARRAY_* source, bool deep) {
  int32_t n = source->count;
  for (int32_t i = 0; i < n; ++i) {
    const NAMEVALUE_* s = pairAt(source, i);
    NAMEVALUE_* p = appendPair(target);
    if (!p) return;
    if (deep) {
      Utf8Str_AssignCopy(&p->name, &s->name);
      Utf8Str_AssignCopy(&p->value, &s->value);
    } else {
      Utf8Str_Assign(&p->name, &s->name);
      Utf8Str_Assign(&p->value, &s->value);
    }
  }
}

}  // namespace

extern "C" {

// ---- records --------------------------------------------------------------

NAMEVALUE_* HttpParams_Init(NAMEVALUE_* pair) {
  pair->name = nullptr;
  pair->value = nullptr;
  return pair;
}

void HttpParams_InitCopy(NAMEVALUE_* target, const NAMEVALUE_* source) {
  Utf8Str_InitCopy(&target->name, &source->name);
  Utf8Str_InitCopy(&target->value, &source->value);
}

void HttpParams_InitMove(NAMEVALUE_* target, NAMEVALUE_* source) {
  if (target == source) return;
  target->name = source->name;
  target->value = source->value;
  source->name = nullptr;
  source->value = nullptr;
}

void HttpParams_Destroy(NAMEVALUE_* pair) {
  Utf8Str_Clear(&pair->name);
  Utf8Str_Clear(&pair->value);
}

void HttpParams_Assign(NAMEVALUE_* target, const NAMEVALUE_* source) {
  if (target == source) return;
  Utf8Str_Assign(&target->name, &source->name);
  Utf8Str_Assign(&target->value, &source->value);
}

void HttpParams_AssignCopy(NAMEVALUE_* target, const NAMEVALUE_* source) {
  if (target == source) return;
  Utf8Str_AssignCopy(&target->name, &source->name);
  Utf8Str_AssignCopy(&target->value, &source->value);
}

HTTPFILE_* HttpParams_InitFile(HTTPFILE_* file) {
  file->name = nullptr;
  file->value = nullptr;
  file->contentType = nullptr;
  file->stream = nullptr;
  return file;
}

void HttpParams_DestroyFile(HTTPFILE_* file) {
  if (file->stream) {
    file->stream->procs.close(file->stream);
    Mem_Free(file->stream);
    file->stream = nullptr;
  }
  Utf8Str_Clear(&file->name);
  Utf8Str_Clear(&file->value);
  Utf8Str_Clear(&file->contentType);
}

void* HttpParams_NewPair(void) { return Mem_AllocZero(sizeof(NAMEVALUE_)); }

void HttpParams_FreePair(void* pair) {
  if (!pair) return;
  HttpParams_Destroy((NAMEVALUE_*)pair);
  Mem_Free(pair);
}

void* HttpParams_NewFile(void) { return Mem_AllocZero(sizeof(HTTPFILE_)); }

void HttpParams_FreeFile(void* file) {
  if (!file) return;
  HttpParams_DestroyFile((HTTPFILE_*)file);
  Mem_Free(file);
}

// ---- decoding ---------------------------------------------------------------

using platform::ascii::hexValue;

void HttpParams_Decode(UTF8STR_** output, const char* text, int32_t length) {
  if (length <= 0 || !text) {
    Utf8Str_Clear(output);
    return;
  }
  // The decoded text is never longer than the input: size the record once.
  UTF8STR_* rec = *output;
  if (rec && rec->header.refCount == 1 && rec->header.capacity > length) {
    rec->header.length = 0;
  } else {
    Utf8Str_Clear(output);
    Utf8Str_SetCapacity(output, length + 1);
    rec = *output;
    if (!rec || rec->header.capacity <= length) return;
  }
  char* out = (char*)(rec + 1);
  int32_t k = 0;
  for (int32_t i = 0; i < length; ++i) {
    char c = text[i];
    if (c == '+') {
      c = ' ';
    } else if (c == '%' && i + 2 < length) {
      int hi = hexValue(text[i + 1]), lo = hexValue(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        c = (char)(hi * 16 + lo);
        i += 2;
      }
    }
    out[k++] = c;
  }
  out[k] = 0;
  rec->header.length = k;
}

// ---- order and lookup -----------------------------------------------------

int32_t HttpParams_CompareOrder(const void* a, const void* b) { return compareOrder(a, b); }

int32_t HttpParams_FindName(const ARRAY_* list, const char* name, int32_t length) {
  int32_t n = measure(name, length);
  if (!name) name = "";
  int32_t count = list->count;
  if (!list->sorted) {
    for (int32_t i = 0; i < count; ++i)
      if (compareName(pairAt(list, i), name, n) == 0) return i;
    return -1;
  }
  // The first record not below the name: a list of many records of one name
  // is searched in as few steps as any other.
  int32_t low = 0, high = count;
  while (low < high) {
    int32_t middle = low + (high - low) / 2;
    if (compareName(pairAt(list, middle), name, n) < 0) low = middle + 1;
    else high = middle;
  }
  return low < count && compareName(pairAt(list, low), name, n) == 0 ? low : -1;
}

void HttpParams_SortList(ARRAY_* list) { HttpParams_SortTail(list, 0); }

void HttpParams_SortTail(ARRAY_* list, int32_t from) {
  // Names, then sequence numbers, order the records completely, so any sort
  // gives the one result; this one compares inline. Records before `from`
  // are in order already: only the rest is sorted, then merged in.
  auto less = [](const void* a, const void* b) { return compareOrder(a, b) < 0; };
  if (from < 0 || from > list->count) from = 0;
  if (list->count - from >= 2) std::sort(list->items + from, list->items + list->count, less);
  if (from > 0 && from < list->count)
    std::inplace_merge(list->items, list->items + from, list->items + list->count, less);
  list->sorted = 1;
}

// ---- lists ------------------------------------------------------------------

void HttpParams_InitList(NAMEVALUELIST_* list) { Array_Init(list, HttpParams_NewPair, HttpParams_FreePair); }

void HttpParams_InitCopyList(NAMEVALUELIST_* target, const NAMEVALUELIST_* source) {
  if (target == source) return;
  HttpParams_InitList(target);
  copyPairs(target, source, false);
  target->sorted = 0;
}

void HttpParams_AssignList(NAMEVALUELIST_* target, const NAMEVALUELIST_* source) {
  if (target == source) return;
  Array_Clear(target);
  copyPairs(target, source, false);
  target->sorted = 0;
}

void HttpParams_AssignListCopy(NAMEVALUELIST_* target, const NAMEVALUELIST_* source) {
  if (target == source) return;
  Array_Clear(target);
  copyPairs(target, source, true);
  target->sorted = target->count == source->count ? source->sorted : 0;
}

int32_t HttpParams_Add(NAMEVALUELIST_* list, const char* name, int32_t nameLength, const char* value,
                       int32_t valueLength) {
  NAMEVALUE_* p = appendPair(list);
  if (!p) return -1;
  // The copies skip a leading byte-order mark.
  Utf8Str_AssignUtf8(&p->name, name, name ? nameLength : 0);
  Utf8Str_AssignUtf8(&p->value, value, value ? valueLength : 0);
  list->sorted = 0;
  return p->sequence;
}

void HttpParams_Append(NAMEVALUELIST_* target, const NAMEVALUELIST_* source) {
  copyPairs(target, source, false);
  target->sorted = 0;
}

int32_t HttpParams_AddPiece(NAMEVALUELIST_* list, const char* piece, int32_t length) {
  NAMEVALUE_* p = appendPair(list);
  if (!p) return -1;
  const char* eq = (const char*)std::memchr(piece, '=', (size_t)length);
  if (eq) {
    int32_t at = (int32_t)(eq - piece);
    HttpParams_Decode(&p->name, piece, at);
    HttpParams_Decode(&p->value, eq + 1, length - at - 1);
  } else {
    HttpParams_Decode(&p->name, piece, length);
    Utf8Str_Clear(&p->value);
  }
  list->sorted = 0;
  return p->sequence;
}

int32_t HttpParams_AddTaken(NAMEVALUELIST_* list, UTF8STR_** name, UTF8STR_** value) {
  NAMEVALUE_* p = appendPair(list);
  if (!p) return -1;
  Utf8Str_Assign(&p->name, name);
  Utf8Str_Release(&p->value);
  p->value = *value;
  *value = nullptr;
  // As the copies of HttpParams_Add do, the value loses a leading byte-order
  // mark.
  if (lengthOf(p->value) >= 3 && std::memcmp(textOf(p->value), "\xEF\xBB\xBF", 3) == 0) Utf8Str_Delete(&p->value, 0, 3);
  list->sorted = 0;
  return p->sequence;
}

void HttpParams_Parse(NAMEVALUELIST_* list, const char* text, int32_t length) {
  if (length == 0) return;
  int32_t n = measure(text, length);
  if (!text) text = "";
  // The records already in order (appending clears the flag).
  const int32_t ordered = list->sorted ? list->count : 0;
  // One growth of the list for all the pieces.
  int64_t pieces = 1;
  for (const char* p = text; (p = (const char*)std::memchr(p, '&', (size_t)(text + n - p))) != nullptr; ++p) ++pieces;
  if (list->count + pieces > list->capacity && list->count + pieces <= INT32_MAX)
    Array_SetCapacity(list, (int32_t)(list->count + pieces));
  int32_t pos = 0;
  for (;;) {
    const char* amp = (const char*)std::memchr(text + pos, '&', (size_t)(n - pos));
    int32_t end = amp ? (int32_t)(amp - text) : n;
    if (HttpParams_AddPiece(list, text + pos, end - pos) < 0) break;
    if (!amp) break;
    pos = end + 1;
    if (pos >= n) break;  // a closing '&' starts no piece
  }
  HttpParams_SortTail(list, ordered);
}

void HttpParams_RemoveAll(NAMEVALUELIST_* list, const char* name, int32_t nameLength) {
  // One pass that keeps the others in their order: deleting one record at a
  // time would move the rest of the list once for each record of the name.
  int32_t n = measure(name, nameLength);
  if (!name) name = "";
  int32_t kept = 0;
  for (int32_t i = 0; i < list->count; ++i) {
    NAMEVALUE_* p = pairAt(list, i);
    if (compareName(p, name, n) == 0) {
      if (list->destroy) list->destroy(p);
    } else {
      list->items[kept++] = p;
    }
  }
  list->count = kept;
}

void HttpParams_Get(const NAMEVALUELIST_* list, const char* name, int32_t nameLength, UTF8STR_** value) {
  int32_t i = HttpParams_FindName(list, name, nameLength);
  if (i < 0) {
    Utf8Str_Clear(value);
    return;
  }
  Utf8Str_Assign(value, &pairAt(list, i)->value);
}

int32_t HttpParams_Find(const NAMEVALUELIST_* list, const char* name, int32_t nameLength) {
  return HttpParams_FindName(list, name, nameLength);
}

void HttpParams_Join(const NAMEVALUELIST_* list, UTF8STR_** output) {
  UTF8STR_* joined = nullptr;
  for (int32_t i = 0; i < list->count; ++i) {
    const NAMEVALUE_* p = pairAt(list, i);
    // Room grows by doubling: each piece made to measure would copy the text
    // so far once for every pair.
    const int64_t need = (int64_t)Utf8Str_Length(&joined) + 3 * ((int64_t)lengthOf(p->name) + lengthOf(p->value)) + 3;
    const int64_t room = Utf8Str_Capacity(&joined);
    if (need > room && need < INT32_MAX / 2) Utf8Str_SetCapacity(&joined, (int32_t)std::max(need, 2 * room));
    if (i > 0) Utf8Str_AppendChar(&joined, '&');
    Url_Encode(textOf(p->name), lengthOf(p->name), &joined, 0);
    Utf8Str_AppendChar(&joined, '=');
    Url_Encode(textOf(p->value), lengthOf(p->value), &joined, 0);
  }
  Utf8Str_Release(output);
  *output = joined;
}

void HttpParams_Sort(NAMEVALUELIST_* list) { HttpParams_SortList(list); }

void HttpParams_InitFileList(HTTPFILELIST_* list) { Array_Init(list, HttpParams_NewFile, HttpParams_FreeFile); }

}  // extern "C"
