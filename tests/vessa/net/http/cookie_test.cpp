// Cookies: the "Set-Cookie" text, the two parsers, the Expires dates, deletion
// and expiry. Formatted lines are read back by python3's http.cookies.
#include "vessa/net/http/cookie.h"
#include "vessa/net/http/cookie_internal.h"

#include "vessa/core/utf8str.h"

#include "vessa/net/python_peer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

std::string str(UTF8STR_* const& h) { return h ? std::string(Utf8Str_CStr(&h), (size_t)Utf8Str_Length(&h)) : ""; }

struct Cookies {
  COOKIELIST_ rec;
  Cookies() { HttpCookie_InitList(&rec); }
  ~Cookies() { HttpCookie_DestroyList(&rec); }
  COOKIE_* at(int32_t i) const { return (COOKIE_*)rec.items[i]; }
  void parse(const std::string& s) { HttpCookie_ParseList(&rec, s.data(), (int32_t)s.size()); }
  std::string format(int32_t i) const {
    UTF8STR_* out = nullptr;
    HttpCookie_Format(at(i), &out);
    std::string s = str(out);
    Utf8Str_Clear(&out);
    return s;
  }
};

TEST(HttpCookie, FormatTable) {
  struct Case {
    const char* name;
    const char* value;
    const char* path;
    const char* domain;
    DATETIME_ expiry;
    const char* want;
  } cases[] = {
      {"a b", "x=y", "/", "", 0, "a%20b=x%3Dy; Path=/"},
      {"", "v", "", "", 0, "=v"},
      {"id", "1", "/app", "example.org", DateTime_Pack(2030, 6, 15, 6, 8, 5, 3, 0),
       "id=1; Path=/app; Domain=example.org; Expires=Sat, 15 Jun 2030 08:05:03 GMT"},
      // A path or domain that could end the line is left out.
      {"s", "1", "/\r\nSet-Cookie: evil=1", "ex\nample", 0, "s=1"},
      // So is one that would add attributes of its own.
      {"s", "1", "/; Secure; Path=/admin", "example.org", 0, "s=1; Domain=example.org"},
      {"s", "1", "/ok", "evil.example; Expires=Thu, 01 Jan 2099 00:00:00 GMT", 0, "s=1; Path=/ok"},
      {"s", "1", ";", ";", 0, "s=1"},
  };
  for (const Case& c : cases) {
    Cookies l;
    int32_t i = HttpCookie_Set(&l.rec, c.name, -1, c.value, -1);
    Utf8Str_AssignUtf8(&l.at(i)->path, c.path, -1);
    Utf8Str_AssignUtf8(&l.at(i)->domain, c.domain, -1);
    l.at(i)->expiry = c.expiry;
    EXPECT_EQ(l.format(i), c.want) << c.name;
  }
}

TEST(HttpCookie, FormattedLinesReadBackByPython) {
  Cookies l;
  HttpCookie_Set(&l.rec, "session id", -1, "a;b,c \"q\"", -1);
  Utf8Str_AssignUtf8(&l.at(0)->path, "/shop", -1);
  l.at(0)->expiry = DateTime_Pack(2031, 1, 2, 4, 3, 4, 5, 0);
  std::string line = l.format(0);
  std::string got = python_peer::run(
      "from http.cookies import SimpleCookie\n"
      "from urllib.parse import unquote\n"
      "c = SimpleCookie()\n"
      "c.load(sys.stdin.read())\n"
      "for k, m in c.items():\n"
      "    print(unquote(k), unquote(m.value), m['path'], m['expires'], sep='|')\n",
      line);
  EXPECT_EQ(got, "session id|a;b,c \"q\"|/shop|Thu, 02 Jan 2031 03:04:05 GMT\n") << line;
}

TEST(HttpCookie, ParseSetCookieValues) {
  Cookies l;
  l.parse("sid=a%2Fb; path=/x; Expires=Wed, 21 Oct 2015 07:28:00 GMT; HttpOnly");
  ASSERT_EQ(l.rec.count, 1);
  EXPECT_EQ(str(l.at(0)->name), "sid");
  EXPECT_EQ(str(l.at(0)->value), "a/b");
  EXPECT_EQ(str(l.at(0)->path), "/x");
  EXPECT_EQ(str(l.at(0)->domain), "");
  EXPECT_EQ(l.at(0)->expiry, DateTime_Pack(2015, 10, 21, 3, 7, 28, 0, 0));

  // A second parse of the name updates the value and keeps the rest.
  l.parse(" sid = new ; Domain=d.example");
  ASSERT_EQ(l.rec.count, 1);
  EXPECT_EQ(str(l.at(0)->value), " new ");
  EXPECT_EQ(str(l.at(0)->path), "/x");
  EXPECT_EQ(str(l.at(0)->domain), "d.example");
  EXPECT_NE(l.at(0)->expiry, 0u);

  // Empty pieces and unknown keys after the name are skipped; a leading empty
  // key stops everything; a second pair is only an unknown attribute.
  l.parse("k2=v2;; ;Max-Age=5; other=x; PATH=/p");
  ASSERT_EQ(l.rec.count, 2);
  EXPECT_EQ(l.at(1)->sequence, 1);
  EXPECT_EQ(str(l.at(1)->path), "/p");
  l.parse(";k3=v3");
  l.parse("");
  EXPECT_EQ(l.rec.count, 2);
  // A path or domain that could split a response is not taken.
  const char unsafe[] = "k2=v; Path=/a\r\nX: y; Domain=a\0b";
  l.parse(std::string(unsafe, sizeof(unsafe) - 1));
  EXPECT_EQ(str(l.at(1)->path), "/p");
  EXPECT_EQ(str(l.at(1)->domain), "");
}

// A server's cookies are bounded: 3000 in a list, 4096 bytes of text each.
// At the bound a cookie the list holds is still updated.
TEST(HttpCookie, TakenCookiesAreBounded) {
  Cookies l;
  for (int i = 0; i < 3100; ++i) l.parse("c" + std::to_string(i) + "=v");
  EXPECT_EQ(l.rec.count, 3000);
  l.parse("c7=updated; Path=/u");
  EXPECT_EQ(l.rec.count, 3000);
  EXPECT_EQ(str(l.at(7)->value), "updated");
  EXPECT_EQ(str(l.at(7)->path), "/u");

  Cookies big;
  big.parse("a=" + std::string(4094, 'v'));  // 4096 bytes: taken
  big.parse("b=" + std::string(4095, 'v'));
  big.parse("c=v; Path=/" + std::string(5000, 'p'));
  ASSERT_EQ(big.rec.count, 1);
  EXPECT_EQ(str(big.at(0)->name), "a");
}

TEST(HttpCookie, ExpiresDates) {
  struct Case {
    const char* text;
    DATETIME_ want;
  } cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", DateTime_Pack(1994, 11, 6, 0, 8, 49, 37, 0)},
      {"xxx 6 nov 1994 8:49:37", DateTime_Pack(1994, 11, 6, 0, 8, 49, 37, 0)},   // weekday not checked
      {"Mon, 29 Feb 2016 23:59:59 GMT", DateTime_Pack(2016, 2, 29, 1, 23, 59, 59, 0)},
      {"Sunday, 06-Nov-94 08:49:37 GMT", 0},                                    // dashes
      {"Sun, 06 November 1994 08:49:37 GMT", 0},                                // full month name
      {"Sun, 31 Feb 2015 08:00:00 GMT", 0},                                     // no such day
      {"Sun, 29 Feb 2015 08:00:00 GMT", 0},
      {"Sun, 06 Nov 1994 24:00:00 GMT", 0},                                     // no such hour
      {"Sun, 06 Nov 1994 08:60:00 GMT", 0},
      {"Sun, 06 Nov 1994 08:49:75 GMT", 0},
      {"Sun, 06 Nov 1994 08:49 GMT", 0},                                        // a field missing
      {"Sun, 06 Nov 99999 08:49:00 GMT", 0},
      // Year 0 is a year like any other, its dates stored with their weekdays.
      {"Sun, 06 Nov 0000 08:49:37 GMT", DateTime_Pack(0, 11, 6, (uint32_t)DateTime_DayOfWeek(0, 11, 6), 8, 49, 37, 0)},
      {"Sun, 06 Nov 0 08:49:37 GMT", DateTime_Pack(0, 11, 6, (uint32_t)DateTime_DayOfWeek(0, 11, 6), 8, 49, 37, 0)},
      {"Mon, 01 Jan 0001 00:00:00 GMT", DateTime_Pack(1, 1, 1, 1, 0, 0, 0, 0)},
      {"", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HttpCookie_ParseExpires(c.text, (int32_t)strlen(c.text)), c.want) << c.text;
    Cookies l;
    l.parse(std::string("n=v; expires=") + c.text);
    EXPECT_EQ(l.at(0)->expiry, c.want) << c.text;
  }
  // Words of 256 bytes or more are not a date (and overrun nothing).
  std::string longWord(300, 'W');
  for (const std::string& t : {longWord + " 06 Nov 1994 08:49:37", "Sun, 06 " + longWord + " 1994 08:49:37",
                               std::string(255, 'W') + " 06 Nov 1994 08:49:37"}) {
    DATETIME_ want = t.size() == 255 + 21 ? DateTime_Pack(1994, 11, 6, 0, 8, 49, 37, 0) : 0;
    EXPECT_EQ(HttpCookie_ParseExpires(t.data(), (int32_t)t.size()), want) << t.size();
  }
}

TEST(HttpCookie, ParseCookieHeader) {
  NAMEVALUELIST_ pairs;
  HttpParams_InitList(&pairs);
  HttpParams_Add(&pairs, "zeta", -1, "0", -1);
  std::string text = "  b = 2 ;a=%41+1; flag;; =skipped; b=3";
  HttpCookie_ParseHeader(&pairs, text.c_str(), -1);
  HttpCookie_ParseHeader(&pairs, "ignored", 0);
  ASSERT_TRUE(pairs.sorted);
  std::vector<std::pair<std::string, std::string>> got;
  for (int32_t i = 0; i < pairs.count; ++i) {
    auto* p = (NAMEVALUE_*)pairs.items[i];
    got.emplace_back(str(p->name), str(p->value));
  }
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                     {"a", "A 1"}, {"b", " 2 "}, {"b", "3"}, {"flag", ""}, {"zeta", "0"}}));
  UTF8STR_* v = nullptr;
  HttpParams_Get(&pairs, "b", -1, &v);
  EXPECT_EQ(str(v), " 2 ");
  Utf8Str_Clear(&v);
  HttpParams_DestroyList(&pairs);
}

// A request's "Cookie" lines are read one at a time into one list: the list
// keeps as many pairs as a list of taken cookies, stays in the order one parse
// of all the lines gives, and a hundred long lines cost little.
TEST(HttpCookie, CookieHeaderLinesAreBoundedAndMerged) {
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    int32_t count;
  } cases[] = {
      {"few lines", {"m=1; c=2", "a=3; m=4", "", "z=5; c=6; b=7"}, 7},
      {"a hundred lines of 4000 pieces", std::vector<std::string>(100, [] {
         std::string s;
         for (int i = 0; i < 4000; ++i) s += "a" + std::to_string(i % 7) + ";";
         return s;
       }()),
       3000},
      // Lines that come once the list is full add nothing and cost nothing.
      {"twelve thousand short lines", std::vector<std::string>(12000, "a=1; b=2; c=3"), 3000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NAMEVALUELIST_ pairs, whole;
    HttpParams_InitList(&pairs);
    HttpParams_InitList(&whole);
    std::string all;
    auto started = std::chrono::steady_clock::now();
    for (const std::string& line : c.lines) {
      HttpCookie_ParseHeader(&pairs, line.data(), (int32_t)line.size());
      if (!line.empty()) all += (all.empty() ? "" : "; ") + line;
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_LT(seconds, 2.0);
    HttpCookie_ParseHeader(&whole, all.data(), (int32_t)all.size());
    EXPECT_EQ(pairs.count, c.count);
    EXPECT_TRUE(pairs.sorted);
    ASSERT_EQ(pairs.count, whole.count);
    for (int32_t i = 0; i < pairs.count; ++i) {
      auto* p = (NAMEVALUE_*)pairs.items[i];
      auto* w = (NAMEVALUE_*)whole.items[i];
      ASSERT_EQ(str(p->name), str(w->name)) << i;
      ASSERT_EQ(str(p->value), str(w->value)) << i;
      ASSERT_EQ(p->sequence, w->sequence) << i;
    }
    HttpParams_DestroyList(&pairs);
    HttpParams_DestroyList(&whole);
  }
}

TEST(HttpCookie, SetExpireAndDropExpired) {
  Cookies l;
  HttpCookie_Set(&l.rec, "x", -1, "1", -1);
  HttpCookie_Set(&l.rec, "y", -1, "1", -1);
  HttpCookie_Set(&l.rec, "x", -1, "2", -1);
  l.parse("x=3");  // finds the first x only
  EXPECT_EQ(l.rec.count, 2);
  EXPECT_EQ(HttpCookie_Set(&l.rec, "x", -1, "4", -1), 1);
  ASSERT_EQ(l.rec.count, 2);
  EXPECT_EQ(str(l.at(1)->value), "4");

  // The deletion mark carries 1 January 1900 with its true weekday (a Monday).
  HttpCookie_Expire(&l.rec, "y", -1);
  HttpCookie_Expire(&l.rec, "new%20one", -1);
  ASSERT_EQ(l.rec.count, 3);
  EXPECT_EQ(str(l.at(0)->value), "deleted");
  EXPECT_EQ(str(l.at(2)->name), "new one");
  EXPECT_EQ(l.format(2), "new%20one=deleted; Expires=Mon, 01 Jan 1900 00:00:00 GMT");
  l.at(0)->expiry = DateTime_Pack(1900, 1, 1, 0, 0, 0, 0, 0);  // stale weekday bits
  HttpCookie_Expire(&l.rec, "y", -1);
  EXPECT_EQ(DateTime_WeekDay(l.at(0)->expiry), 1u);

  DATETIME_ now = DateTime_Now(0);
  HttpCookie_Set(&l.rec, "ahead", -1, "1", -1);
  l.at(3)->expiry = DateTime_AddTime(now, 0, 0, 2, 0);
  HttpCookie_Set(&l.rec, "session", -1, "1", -1);
  HttpCookie_DropExpired(&l.rec);
  std::vector<std::string> names;
  for (int32_t i = 0; i < l.rec.count; ++i) names.push_back(str(l.at(i)->name));
  EXPECT_EQ(names, (std::vector<std::string>{"x", "ahead", "session"}));
}

TEST(HttpCookie, RecordCopies) {
  COOKIE_ a;
  a.sequence = 3;
  HttpCookie_Init(&a);
  EXPECT_EQ(a.sequence, 3);
  Utf8Str_AssignUtf8(&a.name, "n", -1);
  Utf8Str_AssignUtf8(&a.path, "/p", -1);
  a.expiry = 42;
  COOKIE_ b;
  HttpCookie_InitCopy(&b, &a);
  EXPECT_EQ(b.path, a.path);
  EXPECT_EQ(b.expiry, 42u);
  HttpCookie_AssignCopy(&b, &a);
  EXPECT_NE(b.path, a.path);
  EXPECT_EQ(str(b.path), "/p");
  COOKIE_ c;
  HttpCookie_InitMove(&c, &b);
  EXPECT_EQ(b.path, nullptr);
  EXPECT_EQ(b.expiry, 0u);
  EXPECT_EQ(c.expiry, 42u);
  HttpCookie_Assign(&c, &a);
  EXPECT_EQ(c.name, a.name);
  HttpCookie_Destroy(&a);
  HttpCookie_Destroy(&b);
  HttpCookie_Destroy(&c);
}

}  // namespace
