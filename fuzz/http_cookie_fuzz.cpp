// The two cookie parsers and the "Set-Cookie" text: every line of the input is
// a "Set-Cookie" value and a "Cookie:" value. A formatted cookie never holds a
// line break nor an attribute its path or domain smuggled in, an expiry is a
// real date, and the parsed text reads back.
#include "vessa/core/utf8str.h"
#include "vessa/net/http/cookie.h"
#include "vessa/net/http/cookie_internal.h"
#include "vessa/net/http/params_internal.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string str(UTF8STR_* const& h) { return h ? std::string((const char*)(h + 1), (size_t)h->header.length) : ""; }

// After name=value, a formatted line holds only the attributes it writes,
// each once and in its order: a path or domain never adds one of its own.
void checkAttributes(const std::string& s) {
  static const char* const kOrder[] = {" Path=", " Domain=", " Expires="};
  size_t next = 0;
  for (size_t at = s.find(';'); at != std::string::npos; at = s.find(';', at + 1)) {
    while (next < 3 && s.compare(at + 1, std::strlen(kOrder[next]), kOrder[next]) != 0) ++next;
    if (next == 3) abort();
    ++next;
  }
}

void checkDate(DATETIME_ d) {
  if (!d) return;
  int32_t y = (int32_t)DateTime_Year(d), m = (int32_t)DateTime_Month(d), day = (int32_t)DateTime_Day(d);
  if (!DateTime_IsValidDate(y, m, day)) abort();
  if ((int32_t)DateTime_WeekDay(d) != DateTime_DayOfWeek(y, m, day)) abort();
  if (DateTime_Hour(d) > 23 || DateTime_Minute(d) > 59 || DateTime_Second(d) > 59) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  const char* text = (const char*)data;
  COOKIELIST_ cookies;
  HttpCookie_InitList(&cookies);
  NAMEVALUELIST_ pairs;
  HttpParams_InitList(&pairs);

  for (size_t pos = 0; pos <= size;) {
    const char* nl = (const char*)memchr(text + pos, '\n', size - pos);
    size_t end = nl ? (size_t)(nl - text) : size;
    int32_t n = (int32_t)(end - pos);
    HttpCookie_ParseList(&cookies, text + pos, n);
    HttpCookie_ParseHeader(&pairs, text + pos, n);
    checkDate(HttpCookie_ParseExpires(text + pos, n));
    if (!nl) break;
    pos = end + 1;
  }

  // What a peer's lines can put into a list is bounded in count and size.
  if (cookies.count > 3000) abort();
  for (int32_t i = 0; i < cookies.count; ++i) {
    auto* c = (COOKIE_*)cookies.items[i];
    if (str(c->name).size() + str(c->value).size() > 4096) abort();
    checkDate(c->expiry);
    UTF8STR_* line = nullptr;
    HttpCookie_Format(c, &line);
    std::string s = str(line);
    if (s.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) abort();
    checkAttributes(s);
    // A path and a domain set by the caller, not by the parser: the raw input.
    UTF8STR_* raw = nullptr;
    COOKIE_ direct;
    HttpCookie_Init(&direct);
    HttpCookie_AssignCopy(&direct, c);
    Utf8Str_AssignUtf8(&direct.path, text, (int32_t)(size < 256 ? size : 256));
    Utf8Str_AssignUtf8(&direct.domain, text + size / 2, (int32_t)(size - size / 2 < 256 ? size - size / 2 : 256));
    HttpCookie_Format(&direct, &raw);
    std::string r = str(raw);
    if (r.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) abort();
    checkAttributes(r);
    Utf8Str_Clear(&raw);
    HttpCookie_Destroy(&direct);
    // The formatted text parses back to the same name (encoded) and value.
    COOKIELIST_ back;
    HttpCookie_InitList(&back);
    HttpCookie_ParseList(&back, s.data(), (int32_t)s.size());
    if (str(c->name).size() && back.count == 1) {
      auto* b = (COOKIE_*)back.items[0];
      if (str(b->value) != str(c->value)) abort();
    }
    HttpCookie_DestroyList(&back);
    Utf8Str_Clear(&line);
  }
  if (pairs.count && !pairs.sorted) abort();
  for (int32_t i = 1; i < pairs.count; ++i)
    if (HttpParams_CompareOrder(pairs.items[i - 1], pairs.items[i]) >= 0) abort();

  if (cookies.count) {
    std::string name = str(((COOKIE_*)cookies.items[0])->name);
    HttpCookie_Expire(&cookies, name.data(), (int32_t)name.size());
    HttpCookie_Set(&cookies, name.data(), (int32_t)name.size(), "v", 1);
  }
  HttpCookie_DropExpired(&cookies);
  HttpParams_DestroyList(&pairs);
  HttpCookie_DestroyList(&cookies);
  return 0;
}
