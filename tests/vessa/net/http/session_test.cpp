// The session store: ids, data, expiry and purging, attributes as deep copies,
// the lock's give-up, many threads at once, and the "ssid" cookie through the
// three HTTP operations, also across requests of curl and python3's
// http.client against the server.
#include "vessa/net/http/session.h"

#include "server_fixture.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using namespace server_fixture;

struct Store {
  SESSIONSTORE_ rec;
  Store() { Session_StoreInit(&rec); }
  ~Store() { Session_StoreDestroy(&rec); }
  std::string create(const char* data = "d", DATETIME_ expiry = 0) {
    UTF8STR_* id = nullptr;
    Session_Create(&rec, data, -1, expiry, &id);
    std::string out = str(id);
    Utf8Str_Release(&id);
    return out;
  }
  std::vector<std::string> ids() const {
    std::vector<std::string> out;
    for (int32_t i = 0; i < rec.sessions.count; ++i) out.push_back(str(((SESSIONENTRY_*)rec.sessions.items[i])->id));
    return out;
  }
};

DATETIME_ nowPlus(int seconds) { return DateTime_AddTime(DateTime_Now(0), 0, 0, seconds, 0); }
int64_t msUntil(DATETIME_ t) { return DateTime_DiffMilliseconds(t, DateTime_Now(0)); }

TEST(HttpSession, IdsOrderDataAndExpiry) {
  Store s;
  EXPECT_EQ(s.rec.lock.tryCount, 100000u);
  const std::string alphabet = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    std::string id = s.create("data");
    ASSERT_EQ(id.size(), 31u);
    EXPECT_EQ(id.find_first_not_of(alphabet), std::string::npos);
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 200u);
  std::vector<std::string> ids = s.ids();
  EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));

  // Default expiry: an hour ahead.
  std::string id = s.create(nullptr);
  EXPECT_NEAR((double)msUntil(Session_GetExpiry(&s.rec, id.c_str(), -1)), 3600000.0, 5000.0);
  UTF8STR_* data = nullptr;
  Utf8Str_AssignUtf8(&data, "stale", -1);
  Session_GetData(&s.rec, id.c_str(), -1, &data);
  EXPECT_EQ(data, nullptr);  // created without data
  UTF8STR_* given = nullptr;
  Utf8Str_AssignUtf8(&given, "\xEF\xBB\xBFnew", -1);
  Session_SetData(&s.rec, id.c_str(), 31, &given);
  Session_GetData(&s.rec, id.c_str(), 31, &data);
  EXPECT_EQ(str(data), "new");
  EXPECT_NE(data, given);  // a private copy, not a shared record
  Session_GetData(&s.rec, "unknown", -1, &data);
  EXPECT_EQ(data, nullptr);
  Utf8Str_Release(&given);

  Session_SetExpiry(&s.rec, id.c_str(), -1, nowPlus(120));
  EXPECT_NEAR((double)msUntil(Session_GetExpiry(&s.rec, id.c_str(), -1)), 120000.0, 2000.0);
  EXPECT_EQ(Session_GetExpiry(&s.rec, "unknown", -1), 0u);

  Session_Remove(&s.rec, id.c_str(), -1);
  EXPECT_FALSE(Session_Exists(&s.rec, id.c_str(), -1));
  EXPECT_EQ(s.rec.sessions.count, 200);
  Session_RemoveAll(&s.rec);
  EXPECT_EQ(s.rec.sessions.count, 0);
  std::string again = s.create();
  EXPECT_TRUE(Session_Exists(&s.rec, again.c_str(), -1));
  EXPECT_EQ(s.rec.sessions.sorted, 1);
  Utf8Str_Release(&data);
}

TEST(HttpSession, ExpiredSessionsUntilThePurge) {
  Store s;
  std::string id = s.create("d", nowPlus(1));
  VALUE_ v;
  Value_Init(&v);
  Value_SetInt32(&v, 7);
  Session_SetAttr(&s.rec, id.c_str(), -1, "k", -1, &v);
  sleepMs(2100);
  // Expired, not yet purged: found by id, but attributes and expiry are gone.
  EXPECT_TRUE(Session_Exists(&s.rec, id.c_str(), -1));
  EXPECT_EQ(Session_GetExpiry(&s.rec, id.c_str(), -1), 0u);
  EXPECT_TRUE(Session_IsAttrEmpty(&s.rec, id.c_str(), -1, "k", -1));
  Session_GetAttr(&s.rec, id.c_str(), -1, "k", -1, &v);
  EXPECT_EQ(v.tag, 0u);
  Value_SetInt32(&v, 8);
  Session_SetAttr(&s.rec, id.c_str(), -1, "k2", -1, &v);
  Session_SetExpiry(&s.rec, id.c_str(), -1, nowPlus(600));  // no revival
  EXPECT_EQ(Session_GetExpiry(&s.rec, id.c_str(), -1), 0u);
  UTF8STR_* data = nullptr;
  Session_GetData(&s.rec, id.c_str(), -1, &data);
  EXPECT_EQ(str(data), "d");
  // Nor does it pass the session check, purged or not.
  {
    NAMEVALUELIST_ request;
    HttpParams_InitList(&request);
    std::string cookie = "ssid=" + id;
    HttpCookie_ParseHeader(&request, cookie.c_str(), -1);
    COOKIELIST_ response;
    HttpCookie_InitList(&response);
    UTF8STR_* checked = nullptr;
    HttpServer_CheckSession(&s.rec, &request, &response, "d", &checked);
    EXPECT_EQ(checked, nullptr);
    ASSERT_EQ(response.count, 1);
    EXPECT_EQ(str(((COOKIE_*)response.items[0])->value), "deleted");
    HttpCookie_DestroyList(&response);
    HttpParams_DestroyList(&request);
  }
  // The next create purges it.
  std::string other = s.create();
  EXPECT_FALSE(Session_Exists(&s.rec, id.c_str(), -1));
  EXPECT_TRUE(Session_Exists(&s.rec, other.c_str(), -1));
  Utf8Str_Release(&data);
  Value_Clear(&v);
}

TEST(HttpSession, AttributesAreDeepCopies) {
  Store s;
  std::string id = s.create();
  const char* sid = id.c_str();
  EXPECT_TRUE(Session_IsAttrEmpty(&s.rec, sid, -1, "user", -1));

  VALUE_ v, out;
  Value_Init(&v);
  Value_Init(&out);
  ARRAY_* map = Value_MakeMap(&v);
  UTF8STR_* key = nullptr;
  Utf8Str_AssignUtf8(&key, "name", -1);
  Value_SetText(&Value_MapInsert(map, &key)->value, "ann", -1);
  Session_SetAttr(&s.rec, sid, -1, "user", -1, &v);
  Session_SetAttr(&s.rec, sid, -1, "b", -1, &v);
  Session_SetAttr(&s.rec, sid, -1, "a", -1, &v);
  EXPECT_FALSE(Session_IsAttrEmpty(&s.rec, sid, -1, "user", -1));

  // Changing the caller's value afterwards changes nothing stored.
  Value_SetText(&Value_MapFind(map, &key)->value, "bob", -1);
  Session_GetAttr(&s.rec, sid, -1, "user", -1, &out);
  ASSERT_EQ(out.tag, 17u);
  ValueMapEntry* e = Value_MapFind(Value_AsMap(&out), &key);
  ASSERT_NE(e, nullptr);
  UTF8STR_* text = nullptr;
  Value_ToText(&e->value, &text);
  EXPECT_EQ(str(text), "ann");
  // Changing the copy read out changes nothing stored either; nothing is shared.
  UTF8STR_* stored = (UTF8STR_*)e->value.payload.ptr;
  EXPECT_EQ(stored->header.refCount, 2u);  // the copy and `text`
  Value_SetText(&e->value, "changed", -1);
  Session_GetAttr(&s.rec, sid, -1, "user", -1, &out);
  Value_ToText(&Value_MapFind(Value_AsMap(&out), &key)->value, &text);
  EXPECT_EQ(str(text), "ann");

  // The attribute map stays sorted for the readers.
  auto* entry = (SESSIONENTRY_*)s.rec.sessions.items[0];
  EXPECT_EQ(entry->attributes.sorted, 1);
  EXPECT_EQ(str(Value_MapEntryAt(&entry->attributes, 0)->key), "a");
  EXPECT_EQ(str(Value_MapEntryAt(&entry->attributes, 2)->key), "user");

  // An empty value counts as empty; removal; unknown sessions and keys.
  Value_Reset(&v);
  Session_SetAttr(&s.rec, sid, -1, "user", -1, &v);
  EXPECT_TRUE(Session_IsAttrEmpty(&s.rec, sid, -1, "user", -1));
  Session_RemoveAttr(&s.rec, sid, -1, "a", -1);
  EXPECT_EQ(entry->attributes.count, 2);
  Value_SetBool(&out, 1);
  Session_GetAttr(&s.rec, "nope", -1, "b", -1, &out);
  EXPECT_EQ(out.tag, 0u);
  Session_SetAttr(&s.rec, "nope", -1, "b", -1, &v);
  EXPECT_TRUE(Session_IsAttrEmpty(&s.rec, "nope", -1, "b", -1));

  Utf8Str_Release(&text);
  Utf8Str_Release(&key);
  Value_Clear(&v);
  Value_Clear(&out);
}

TEST(HttpSession, LockGivesUpAfterFiveSeconds) {
  Store s;
  std::string id = s.create();
  VALUE_ v;
  Value_Init(&v);
  Value_SetInt32(&v, 1);
  Session_SetAttr(&s.rec, id.c_str(), -1, "k", -1, &v);
  ASSERT_TRUE(SyncLock_LockExclusiveTimeout(&s.rec.lock, 100));
  auto t = Clock::now();
  std::atomic<bool> exists{true}, empty{false};
  std::atomic<long> took{0};
  std::thread a([&] { exists = Session_Exists(&s.rec, id.c_str(), -1); });
  std::thread b([&] {
    empty = Session_IsAttrEmpty(&s.rec, id.c_str(), -1, "k", -1);
    took = msSince(t);
  });
  UTF8STR_* out = nullptr;
  std::thread c([&] { Session_Create(&s.rec, "x", -1, 0, &out); });
  a.join();
  b.join();
  c.join();
  EXPECT_FALSE(exists.load());
  EXPECT_TRUE(empty.load());
  EXPECT_GE(took.load(), 4900);
  EXPECT_LT(took.load(), 8000);
  EXPECT_EQ(out, nullptr);
  SyncLock_UnlockExclusive(&s.rec.lock);
  EXPECT_TRUE(Session_Exists(&s.rec, id.c_str(), -1));
  Value_Clear(&v);
}

TEST(HttpSession, ManyThreadsAtOnce) {
  Store s;
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 150; ++i) {
        std::string data = "t" + std::to_string(t);
        UTF8STR_* id = nullptr;
        Session_Create(&s.rec, data.c_str(), -1, 0, &id);
        VALUE_ v;
        Value_Init(&v);
        Value_SetText(&v, data.c_str(), -1);
        Session_SetAttr(&s.rec, Utf8Str_CStr(&id), -1, "who", -1, &v);
        Value_Reset(&v);
        Session_GetAttr(&s.rec, Utf8Str_CStr(&id), -1, "who", -1, &v);
        UTF8STR_* text = nullptr;
        Value_ToText(&v, &text);
        if (str(text) != data) ++wrong;
        if (i % 3 == 0) Session_Remove(&s.rec, Utf8Str_CStr(&id), -1);
        Utf8Str_Release(&text);
        Value_Clear(&v);
        Utf8Str_Release(&id);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(s.rec.sessions.count, 8 * 100);
  std::vector<std::string> ids = s.ids();
  EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
}

std::string cookieText(COOKIELIST_* list) {
  std::string out;
  for (int32_t i = 0; i < list->count; ++i) {
    auto* c = (COOKIE_*)list->items[i];
    out += str(c->name) + "=" + str(c->value) + (c->expiry ? "(dated)" : "") + ";";
  }
  return out;
}

TEST(HttpSession, CookieOperations) {
  Store s;
  COOKIELIST_ response;
  HttpCookie_InitList(&response);
  HttpCookie_Set(&response, "ssid", -1, "old", -1);
  UTF8STR_* id = nullptr;
  HttpServer_StartSession(&s.rec, &response, "user=1", &id);
  ASSERT_EQ(Utf8Str_Length(&id), 31);
  EXPECT_EQ(cookieText(&response), "ssid=" + str(id) + ";");
  EXPECT_NEAR((double)msUntil(Session_GetExpiry(&s.rec, Utf8Str_CStr(&id), -1)), 3600000.0, 5000.0);
  std::string started = str(id);

  NAMEVALUELIST_ request;
  HttpParams_InitList(&request);
  struct Case {
    const char* cookie;  // the request's Cookie value
    const char* data;
    bool valid;
    const char* responseCookies;
  } cases[] = {
      {"", "user=1", false, ""},                      // no ssid: nothing changes
      {"ssid=", "user=1", false, ""},                 // an empty one neither
      {"ssid=SID", "user=1", true, ""},               // right id and data
      {"ssid=SID", "user=2", false, "ssid=deleted(dated);"},
      {"ssid=SID", nullptr, false, "ssid=deleted(dated);"},
      {"ssid=unknown", "user=1", false, "ssid=deleted(dated);"},
  };
  for (const Case& c : cases) {
    std::string cookie = c.cookie;
    size_t at = cookie.find("SID");
    if (at != std::string::npos) cookie.replace(at, 3, started);
    Array_Clear(&request);
    HttpCookie_ParseHeader(&request, cookie.c_str(), (int32_t)cookie.size());
    Array_Clear(&response);
    Session_SetExpiry(&s.rec, started.c_str(), -1, nowPlus(60));
    HttpServer_CheckSession(&s.rec, &request, &response, c.data, &id);
    EXPECT_EQ(cookieText(&response), c.responseCookies) << c.cookie;
    if (c.valid) {
      EXPECT_EQ(str(id), started);
      EXPECT_NEAR((double)msUntil(Session_GetExpiry(&s.rec, started.c_str(), -1)), 3600000.0, 5000.0);
    } else {
      EXPECT_EQ(id, nullptr) << c.cookie;
    }
  }
  // End: the session goes, the cookie is deleted, even for an unknown id.
  Array_Clear(&response);
  Utf8Str_AssignUtf8(&id, started.c_str(), -1);
  HttpServer_EndSession(&s.rec, &response, &id);
  EXPECT_EQ(id, nullptr);
  EXPECT_FALSE(Session_Exists(&s.rec, started.c_str(), -1));
  EXPECT_EQ(cookieText(&response), "ssid=deleted(dated);");
  Array_Clear(&response);
  Utf8Str_AssignUtf8(&id, "never", -1);
  HttpServer_EndSession(&s.rec, &response, &id);
  EXPECT_EQ(cookieText(&response), "ssid=deleted(dated);");
  HttpParams_DestroyList(&request);
  HttpCookie_DestroyList(&response);
}

// A login page over the server: /login starts a session, /me checks it, /logout
// ends it. The session's data is the client's address.
SESSIONSTORE_* g_store;
void sessionPages(HTTPSERVER_*, HTTPREQUEST_* r) {
  NAMEVALUELIST_ in;
  HttpParams_InitList(&in);
  HttpServer_ParseCookies(r, &in);
  COOKIELIST_ out;
  HttpCookie_InitList(&out);
  UTF8STR_* id = nullptr;
  std::string path = str(r->path), body;
  const char* data = Utf8Str_CStr(&r->peerAddress);
  if (path == "/login") {
    HttpServer_StartSession(g_store, &out, data, &id);
    body = "welcome";
  } else {
    HttpServer_CheckSession(g_store, &in, &out, data, &id);
    if (path == "/logout" && id) {
      HttpServer_EndSession(g_store, &out, &id);
      body = "bye";
    } else {
      body = id ? "known" : "stranger";
    }
  }
  HttpServer_PutCookies(r, &out);
  reply(r, body);
  Utf8Str_Release(&id);
  HttpCookie_DestroyList(&out);
  HttpParams_DestroyList(&in);
}

TEST(HttpSession, SessionCookieAcrossRequests) {
  Store store;
  g_store = &store.rec;
  Server s(sessionPages);
  ASSERT_TRUE(s.start());
  TempDir dir;
  std::string jar = (dir.path / "jar").string();
  std::string curl = "curl -s --max-time 10 -b " + jar + " -c " + jar + " ";
  std::string seq;
  for (const char* page : {"/me", "/login", "/me", "/me", "/logout", "/me"}) seq += commandOutput(curl + s.url(page)) + ",";
  EXPECT_EQ(seq, "stranger,welcome,known,known,bye,stranger,");

  std::string script = dir.file("client.py", R"PY(
import http.client, sys, http.cookies
c = http.client.HTTPConnection('127.0.0.1', int(sys.argv[1]), timeout=10)
jar = http.cookies.SimpleCookie()
out = []
for page in ['/me', '/login', '/me', '/logout', '/me']:
    head = {'Cookie': '; '.join('%s=%s' % (k, m.value) for k, m in jar.items())} if jar else {}
    c.request('GET', page, headers=head)
    r = c.getresponse()
    for line in r.headers.get_all('Set-Cookie') or []:
        jar.load(line)
    out.append(r.read().decode())
    if 'ssid' in jar and jar['ssid'].value == 'deleted':
        del jar['ssid']
print(','.join(out), len(jar.get('ssid').value) if jar.get('ssid') else 0)
)PY");
  EXPECT_EQ(commandOutput("python3 " + script + " " + std::to_string(s.port)), "stranger,welcome,known,bye,stranger 0\n");
  EXPECT_EQ(s.connects.load(), 7);  // six curl runs, one kept-alive python connection
  s.stop();
  EXPECT_EQ(store.rec.sessions.count, 0);
}

}  // namespace
