// The limits of each HTTP server record, kept beside the record rather than
// in it: the caller holds the record at its fixed size. A small table keyed
// by the record's address holds one entry per initialised server; a
// connection looks its server's entry up once and reads it for every request,
// so the table's lock is taken per connection, not per request.
#include "vessa/net/http/server.h"
#include "vessa/net/http/server_internal.h"

#include <climits>
#include <mutex>
#include <new>
#include <vector>

namespace {

struct Entry {
  const HTTPSERVER_* server;
  HttpServerLimits* limits;
};

std::mutex& tableLock() {
  static std::mutex lock;
  return lock;
}

// Never destroyed: a server's thread may still read it while the process
// ends.
std::vector<Entry>& table() {
  static auto* entries = new std::vector<Entry>();
  return *entries;
}

void setDefaults(HttpServerLimits* l) {
  l->maxParts.store(HTTPSERVER_MAX_PARTS, std::memory_order_relaxed);
  l->maxFormPairs.store(HTTPSERVER_MAX_FORM_PAIRS, std::memory_order_relaxed);
  l->headTimeout.store(HTTPSERVER_HEAD_TIMEOUT, std::memory_order_relaxed);
  l->bodyTimeout.store(HTTPSERVER_BODY_TIMEOUT, std::memory_order_relaxed);
  l->minBodyRate.store(HTTPSERVER_MIN_BODY_RATE, std::memory_order_relaxed);
}

const HttpServerLimits& defaults() {
  static const HttpServerLimits* d = [] {
    auto* l = new HttpServerLimits;
    setDefaults(l);
    return l;
  }();
  return *d;
}

// The entry of a server, or null; the caller holds the lock.
HttpServerLimits* find(const HTTPSERVER_* s) {
  for (const Entry& e : table())
    if (e.server == s) return e.limits;
  return nullptr;
}

// The entry of a server, made with the defaults when it has none; null when
// there is no memory for one.
HttpServerLimits* entryOf(const HTTPSERVER_* s) {
  if (HttpServerLimits* l = find(s)) return l;
  auto* l = new (std::nothrow) HttpServerLimits;
  if (!l) return nullptr;
  setDefaults(l);
  try {
    table().push_back({s, l});
  } catch (...) {
    delete l;
    return nullptr;
  }
  return l;
}

}  // namespace

extern "C" {

void HttpServer_InitLimits(const HTTPSERVER_* s) {
  std::lock_guard<std::mutex> hold(tableLock());
  // A record initialised again at the same address keeps its entry (a
  // connection of an earlier life may still point at it) with the defaults.
  if (HttpServerLimits* l = entryOf(s)) setDefaults(l);
}

void HttpServer_ReleaseLimits(const HTTPSERVER_* s) {
  std::lock_guard<std::mutex> hold(tableLock());
  std::vector<Entry>& t = table();
  for (size_t i = 0; i < t.size(); ++i)
    if (t[i].server == s) {
      delete t[i].limits;
      t[i] = t.back();
      t.pop_back();
      return;
    }
}

const HttpServerLimits* HttpServer_LimitsOf(const HTTPSERVER_* s) {
  if (!s) return &defaults();
  std::lock_guard<std::mutex> hold(tableLock());
  const HttpServerLimits* l = find(s);
  return l ? l : &defaults();
}

int32_t HttpServer_SetLimit(HTTPSERVER_* s, int32_t limit, int64_t value) {
  if (!s) return 0;
  const int64_t lowest = limit == HTTPLIMIT_MIN_BODY_RATE ? 0 : 1;
  if (limit < HTTPLIMIT_MAX_PARTS || limit > HTTPLIMIT_MIN_BODY_RATE || (value >= 0 && value < lowest) ||
      value > INT32_MAX)
    return 0;
  std::lock_guard<std::mutex> hold(tableLock());
  HttpServerLimits* l = entryOf(s);
  if (!l) return 0;
  const HttpServerLimits& d = defaults();
  auto pick = [&](auto& field, const auto& standard) {
    field.store(value < 0 ? standard.load(std::memory_order_relaxed) : (decltype(field.load()))value,
                std::memory_order_relaxed);
  };
  switch (limit) {
    case HTTPLIMIT_MAX_PARTS: pick(l->maxParts, d.maxParts); break;
    case HTTPLIMIT_MAX_FORM_PAIRS: pick(l->maxFormPairs, d.maxFormPairs); break;
    case HTTPLIMIT_HEAD_TIMEOUT: pick(l->headTimeout, d.headTimeout); break;
    case HTTPLIMIT_BODY_TIMEOUT: pick(l->bodyTimeout, d.bodyTimeout); break;
    default: pick(l->minBodyRate, d.minBodyRate); break;
  }
  return 1;
}

int64_t HttpServer_GetLimit(const HTTPSERVER_* s, int32_t limit) {
  const HttpServerLimits* l = HttpServer_LimitsOf(s);
  switch (limit) {
    case HTTPLIMIT_MAX_PARTS: return l->maxParts.load(std::memory_order_relaxed);
    case HTTPLIMIT_MAX_FORM_PAIRS: return l->maxFormPairs.load(std::memory_order_relaxed);
    case HTTPLIMIT_HEAD_TIMEOUT: return l->headTimeout.load(std::memory_order_relaxed);
    case HTTPLIMIT_BODY_TIMEOUT: return l->bodyTimeout.load(std::memory_order_relaxed);
    case HTTPLIMIT_MIN_BODY_RATE: return l->minBodyRate.load(std::memory_order_relaxed);
    default: return -1;
  }
}

}  // extern "C"
