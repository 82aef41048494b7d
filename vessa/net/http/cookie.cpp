// Cookie records and lists: the "Set-Cookie" text, the two parsers, deletion and
// expiry. Lookups and the name order are those of the pair lists.
#include "vessa/net/http/cookie.h"
#include "vessa/net/http/cookie_internal.h"

#include "vessa/core/mem.h"
#include "vessa/core/utf8str.h"
#include "vessa/net/http/message.h"
#include "vessa/net/http/message_internal.h"
#include "vessa/net/http/text_internal.h"
#include "vessa/net/url.h"
#include "vessa/net/http/params_internal.h"

#include <cstring>

namespace {

using namespace vessa::http;

inline COOKIE_* cookieAt(const ARRAY_* list, int32_t i) { return (COOKIE_*)list->items[i]; }

// What a list takes from a server: every cookie it sends is kept up to this
// many in all, each "Set-Cookie" value (name, value and attributes) up to this
// many bytes. A server that sends a stream of new names or one huge value
// would otherwise grow the caller's list (and every request it goes out with)
// without end. A list of a request's cookies takes as many at most: a client's
// hundred "Cookie" lines of "a;a;a;..." would otherwise make hundreds of
// thousands of records of one request.
constexpr int32_t kMaxTakenCookies = 3000;
constexpr int32_t kMaxCookieText = 4096;

// A path or domain goes into a "Set-Cookie" line as it stands: CR, LF or NUL
// would end the line, and ';' would start an attribute of the sender's choosing.
bool isAttributeText(const char* text, int32_t n) {
  return HttpMsg_IsSafeText(text, n) && !std::memchr(text, ';', (size_t)n);
}

void* newCookie() { return Mem_AllocZero(sizeof(COOKIE_)); }

void freeCookie(void* cookie) {
  if (!cookie) return;
  HttpCookie_Destroy((COOKIE_*)cookie);
  Mem_Free(cookie);
}

template <class Record>
Record* appendRecord(ARRAY_* list) {
  int32_t before = list->count;
  int32_t at = Array_Add(list);
  if (list->count != before + 1 || !list->items[at]) return nullptr;
  auto* r = (Record*)list->items[at];
  r->sequence = at;
  return r;
}

inline bool isSpace(char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

// Trims spaces (the byte 0x20 only) from both ends.
inline void trimSpaces(const char*& p, int32_t& n) {
  while (n > 0 && *p == ' ') {
    ++p;
    --n;
  }
  while (n > 0 && p[n - 1] == ' ') --n;
}

// Calls piece(key, keyLength, value, valueLength) for each ';'-separated piece,
// split at its first '='; stops when it returns false.
template <class Piece>
void forEachPiece(const char* text, int32_t n, Piece piece) {
  int32_t pos = 0;
  while (pos <= n) {
    const char* start = text + pos;
    const char* semi = (const char*)std::memchr(start, ';', (size_t)(n - pos));
    int32_t end = semi ? (int32_t)(semi - text) : n;
    const char* eq = (const char*)std::memchr(start, '=', (size_t)(end - pos));
    const char* key = start;
    int32_t keyLength = (int32_t)((eq ? eq : text + end) - start);
    const char* value = eq ? eq + 1 : text + end;
    int32_t valueLength = (int32_t)(text + end - value);
    if (!piece(key, keyLength, value, valueLength)) return;
    if (!semi) return;
    pos = end + 1;
  }
}

// The reader of the date's fields, in the manner of "%s %d %s %d %d:%d:%d".
struct DateScan {
  const char* p;
  const char* end;
  void skipSpaces() {
    while (p < end && isSpace(*p)) ++p;
  }
  // A word up to the next space; words of 256 bytes or more are refused.
  bool word(const char** start, int32_t* length) {
    const char* s = p;
    while (p < end && *p && !isSpace(*p)) ++p;
    *start = s;
    *length = (int32_t)(p - s);
    return *length > 0 && *length < 256;
  }
  bool number(int64_t* value) {
    skipSpaces();
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
    const char* s = p;
    int64_t v = 0;
    while (p < end && *p >= '0' && *p <= '9') {
      if (v < 1000000) v = v * 10 + (*p - '0');
      ++p;
    }
    *value = negative ? -v : v;
    return p > s;
  }
  bool literal(char c) {
    if (p < end && *p == c) {
      ++p;
      return true;
    }
    return false;
  }
};

const char* const kMonths[12] = {"jan", "feb", "mar", "apr", "may", "jun",
                                 "jul", "aug", "sep", "oct", "nov", "dec"};

}  // namespace

extern "C" {

DATETIME_ HttpCookie_ParseExpires(const char* text, int32_t length) {
  DateScan s{text, text + length};
  const char* w;
  int32_t wn;
  int64_t day, year, hour, minute, second;
  if (!s.word(&w, &wn)) return 0;  // the weekday, not checked
  s.skipSpaces();
  if (!s.number(&day)) return 0;
  s.skipSpaces();
  if (!s.word(&w, &wn) || wn != 3) return 0;
  int32_t month = 0;
  for (int32_t m = 0; m < 12 && !month; ++m)
    if (equalsNoCase(w, 3, kMonths[m])) month = m + 1;
  if (!month) return 0;
  s.skipSpaces();
  if (!s.number(&year)) return 0;
  s.skipSpaces();
  if (!s.number(&hour) || !s.literal(':') || !s.number(&minute) || !s.literal(':') || !s.number(&second)) return 0;
  // Only a date and time that exist: a day past the month's end or an hour of
  // 25 would otherwise be stored as a value no comparison can make sense of.
  if (year < 0 || year > 65535 || !DateTime_IsValidDate((int32_t)year, month, (int32_t)day)) return 0;
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) return 0;
  // The date goes out with its true weekday; one the calendar cannot place
  // (none is, past the checks above) would have none.
  int32_t weekday = DateTime_DayOfWeek((int32_t)year, month, (int32_t)day);
  if (weekday < 0) return 0;
  return DateTime_Pack((uint32_t)year, (uint32_t)month, (uint32_t)day, (uint32_t)weekday, (uint32_t)hour,
                       (uint32_t)minute, (uint32_t)second, 0);
}

COOKIE_* HttpCookie_Init(COOKIE_* c) {
  c->name = nullptr;
  c->value = nullptr;
  c->path = nullptr;
  c->domain = nullptr;
  c->expiry = 0;
  return c;
}

void HttpCookie_InitCopy(COOKIE_* target, const COOKIE_* source) {
  Utf8Str_InitCopy(&target->name, &source->name);
  Utf8Str_InitCopy(&target->value, &source->value);
  Utf8Str_InitCopy(&target->path, &source->path);
  Utf8Str_InitCopy(&target->domain, &source->domain);
  target->expiry = source->expiry;
}

void HttpCookie_InitMove(COOKIE_* target, COOKIE_* source) {
  if (target == source) return;
  target->name = source->name;
  target->value = source->value;
  target->path = source->path;
  target->domain = source->domain;
  target->expiry = source->expiry;
  HttpCookie_Init(source);
}

void HttpCookie_Destroy(COOKIE_* c) {
  Utf8Str_Clear(&c->name);
  Utf8Str_Clear(&c->value);
  Utf8Str_Clear(&c->path);
  Utf8Str_Clear(&c->domain);
}

void HttpCookie_Assign(COOKIE_* target, const COOKIE_* source) {
  if (target == source) return;
  Utf8Str_Assign(&target->name, &source->name);
  Utf8Str_Assign(&target->value, &source->value);
  Utf8Str_Assign(&target->path, &source->path);
  Utf8Str_Assign(&target->domain, &source->domain);
  target->expiry = source->expiry;
}

void HttpCookie_AssignCopy(COOKIE_* target, const COOKIE_* source) {
  if (target == source) return;
  Utf8Str_AssignCopy(&target->name, &source->name);
  Utf8Str_AssignCopy(&target->value, &source->value);
  Utf8Str_AssignCopy(&target->path, &source->path);
  Utf8Str_AssignCopy(&target->domain, &source->domain);
  target->expiry = source->expiry;
}

void HttpCookie_Format(const COOKIE_* c, UTF8STR_** output) {
  UTF8STR_* text = nullptr;
  Utf8Str_SetCapacity(&text, 3 * (lengthOf(c->name) + lengthOf(c->value)) + lengthOf(c->path) +
                                 lengthOf(c->domain) + 64);
  Url_Encode(textOf(c->name), lengthOf(c->name), &text, 0);
  Utf8Str_AppendChar(&text, '=');
  Url_Encode(textOf(c->value), lengthOf(c->value), &text, 0);
  // Path and domain go out as they stand; one that could end the line or add an
  // attribute is left out.
  if (lengthOf(c->path) && isAttributeText(textOf(c->path), lengthOf(c->path))) {
    Utf8Str_AppendText(&text, "; Path=", 7);
    Utf8Str_AppendText(&text, textOf(c->path), lengthOf(c->path));
  }
  if (lengthOf(c->domain) && isAttributeText(textOf(c->domain), lengthOf(c->domain))) {
    Utf8Str_AppendText(&text, "; Domain=", 9);
    Utf8Str_AppendText(&text, textOf(c->domain), lengthOf(c->domain));
  }
  if (c->expiry) {
    UTF8STR_* date = nullptr;
    DateTime_FormatRfc1123(c->expiry, &date);
    Utf8Str_AppendText(&text, "; Expires=", 10);
    Utf8Str_AppendUtf8Str(&text, &date);
    Utf8Str_Release(&date);
  }
  Utf8Str_Release(output);
  *output = text;
}

void HttpCookie_InitList(COOKIELIST_* list) { Array_Init(list, newCookie, freeCookie); }

int32_t HttpCookie_Set(COOKIELIST_* list, const char* name, int32_t nameLength, const char* value,
                       int32_t valueLength) {
  int32_t n = measure(name, nameLength);
  HttpParams_RemoveAll(list, name, n);
  COOKIE_* c = appendRecord<COOKIE_>(list);
  if (!c) return -1;
  list->sorted = 0;
  Utf8Str_AssignUtf8(&c->name, name, n);
  Utf8Str_AssignUtf8(&c->value, value, measure(value, valueLength));
  return c->sequence;
}

void HttpCookie_ParseList(COOKIELIST_* list, const char* text, int32_t length) {
  if (length == 0 || !text) return;
  int32_t n = measure(text, length);
  if (n > kMaxCookieText) return;
  COOKIE_* current = nullptr;
  forEachPiece(text, n, [&](const char* key, int32_t kn, const char* value, int32_t vn) {
    trimSpaces(key, kn);
    if (kn == 0) return current != nullptr;
    if (!current) {
      int32_t i = HttpParams_FindName(list, key, kn);
      if (i >= 0) {
        current = cookieAt(list, i);
      } else {
        if (list->count >= kMaxTakenCookies) return false;
        current = appendRecord<COOKIE_>(list);
        if (!current) return false;
        list->sorted = 0;
        Utf8Str_AssignUtf8(&current->name, key, kn);
      }
      HttpParams_Decode(&current->value, value, vn);
      return true;
    }
    if (equalsNoCase(key, kn, "path")) {
      if (isAttributeText(value, vn)) Utf8Str_AssignUtf8(&current->path, value, vn);
    } else if (equalsNoCase(key, kn, "domain")) {
      if (isAttributeText(value, vn)) Utf8Str_AssignUtf8(&current->domain, value, vn);
    } else if (equalsNoCase(key, kn, "expires")) {
      current->expiry = HttpCookie_ParseExpires(value, vn);
    }
    return true;
  });
}

void HttpCookie_ParseHeader(NAMEVALUELIST_* list, const char* text, int32_t length) {
  if (length == 0 || !text) return;
  int32_t n = measure(text, length);
  // The records already in order (appending clears the flag).
  const int32_t ordered = list->sorted ? list->count : 0;
  forEachPiece(text, n, [&](const char* key, int32_t kn, const char* value, int32_t vn) {
    trimSpaces(key, kn);
    if (kn == 0) return true;
    if (list->count >= kMaxTakenCookies) return false;
    NAMEVALUE_* p = appendRecord<NAMEVALUE_>(list);
    if (!p) return false;
    HttpParams_Decode(&p->name, key, kn);
    HttpParams_Decode(&p->value, value, vn);
    return true;
  });
  HttpParams_SortTail(list, ordered);
}

void HttpCookie_Expire(COOKIELIST_* list, const char* name, int32_t nameLength) {
  int32_t n = measure(name, nameLength);
  int32_t i = HttpParams_FindName(list, name, n);
  COOKIE_* c;
  if (i >= 0) {
    c = cookieAt(list, i);
  } else {
    c = appendRecord<COOKIE_>(list);
    if (!c) return;
    list->sorted = 0;
    HttpParams_Decode(&c->name, name, n);
  }
  Utf8Str_AssignUtf8(&c->value, "deleted", 7);
  // 1 January 1900 was a Monday; the date goes out with its true weekday.
  c->expiry = DateTime_Pack(1900, 1, 1, (uint32_t)DateTime_DayOfWeek(1900, 1, 1), 0, 0, 0, 0);
}

void HttpCookie_DropExpired(COOKIELIST_* list) {
  DATETIME_ now = DateTime_Now(0);
  int32_t kept = 0;
  for (int32_t i = 0; i < list->count; ++i) {
    COOKIE_* c = cookieAt(list, i);
    if (c->expiry && DateTime_Compare(c->expiry, now) <= 0) {
      if (list->destroy) list->destroy(c);
    } else {
      list->items[kept++] = c;
    }
  }
  list->count = kept;
}

}  // extern "C"
