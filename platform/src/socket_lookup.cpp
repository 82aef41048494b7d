// A name lookup that gives up when its caller's time runs out. The system's
// resolver cannot be interrupted, so a name lookup runs on a small detached
// helper; the caller waits for it only until its deadline. A helper whose caller
// has gone owns what it found and frees it when it is done, so giving up neither
// leaks nor lets anything be touched after it was freed.
#include "socket_ws.h"

#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

using namespace platform::ws;

namespace {

// A name server that never answers would otherwise let a caller that retries
// pile up helpers for as long as the resolver's own retries last; past this
// many, a new lookup fails at once as the resolver does when it gets no answer.
constexpr LONG kMaxAbandoned = 32;

std::atomic<DWORD> g_lookupDelayMs{0};
std::atomic<LONG> g_abandoned{0};

// What the caller and its helper share; the last of the two to let go frees it.
struct Lookup {
  std::string node;
  std::string service;
  bool hasService = false;
  bool hasHints = false;
  ADDRINFOA hints{};

  std::mutex lock;
  std::condition_variable finished;
  bool done = false;
  bool abandoned = false;
  int code = 0;
  ADDRINFOA* result = nullptr;
};

// A helper may outlive its caller by as long as the system's resolver takes; the
// code it runs must not be unmapped under it, so once a helper has been started
// this library stays loaded until the process ends.
void keepLoaded() {
  static std::once_flag once;
  std::call_once(once, [] {
    Dl_info self{};
    if (dladdr((void*)&keepLoaded, &self) && self.dli_fname)
      (void)dlopen(self.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
  });
}

// The caller's hints as values only: the lists a result carries are no hint.
ADDRINFOA plainHints(const ADDRINFOA* hints) {
  ADDRINFOA plain{};
  if (hints) plain = *hints;
  plain.ai_canonname = nullptr;
  plain.ai_addr = nullptr;
  plain.ai_next = nullptr;
  return plain;
}

void runLookup(const std::shared_ptr<Lookup>& l) {
  DWORD delay = g_lookupDelayMs.load(std::memory_order_relaxed);
  if (delay) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
  ADDRINFOA* found = nullptr;
  int code = getaddrinfo(l->node.c_str(), l->hasService ? l->service.c_str() : nullptr,
                         l->hasHints ? &l->hints : nullptr, &found);
  std::lock_guard<std::mutex> hold(l->lock);
  if (l->abandoned) {
    freeaddrinfo(found);
    g_abandoned.fetch_sub(1, std::memory_order_relaxed);
    return;
  }
  l->code = code;
  l->result = found;
  l->done = true;
  l->finished.notify_one();
}

}  // namespace

extern "C" {

int GetAddrInfoWithin(const char* node, const char* service, const ADDRINFOA* hints, DWORD timeoutMs,
                      ADDRINFOA** result) {
  // Without a name there is nothing to resolve: the blocking form answers at once.
  if (!result || !node) return getaddrinfo(node, service, hints, result);
  *result = nullptr;
  // A numeric address needs no resolver: it is answered here at once.
  ADDRINFOA numeric = plainHints(hints);
  numeric.ai_flags |= AI_NUMERICHOST;
  int code = getaddrinfo(node, service, &numeric, result);
  if (code == 0) {
    int flags = hints ? hints->ai_flags : 0;
    for (ADDRINFOA* e = *result; e; e = e->ai_next) e->ai_flags = flags;
    return 0;
  }
  if (hints && (hints->ai_flags & AI_NUMERICHOST)) return code;

  if (g_abandoned.load(std::memory_order_relaxed) >= kMaxAbandoned) {
    fail(WSATRY_AGAIN);
    return WSATRY_AGAIN;
  }

  std::shared_ptr<Lookup> l;
  try {
    l = std::make_shared<Lookup>();
    l->node = node;
    if (service) {
      l->service = service;
      l->hasService = true;
    }
    l->hints = plainHints(hints);
    l->hasHints = hints != nullptr;
    keepLoaded();
    std::thread([l] { runLookup(l); }).detach();
  } catch (const std::bad_alloc&) {
    fail(ERROR_NOT_ENOUGH_MEMORY);
    return ERROR_NOT_ENOUGH_MEMORY;
  } catch (const std::system_error&) {
    fail(WSAENOBUFS);
    return WSAENOBUFS;
  }

  std::unique_lock<std::mutex> hold(l->lock);
  if (!l->finished.wait_for(hold, std::chrono::milliseconds(timeoutMs), [&] { return l->done; })) {
    l->abandoned = true;
    g_abandoned.fetch_add(1, std::memory_order_relaxed);
    fail(WSAETIMEDOUT);
    return WSAETIMEDOUT;
  }
  *result = l->result;
  l->result = nullptr;
  if (l->code) fail(l->code);
  return l->code;
}

void Platform_SocketLookupFault(DWORD delayMs) { g_lookupDelayMs.store(delayMs, std::memory_order_relaxed); }

LONG Platform_SocketLookupsAbandoned(void) { return g_abandoned.load(std::memory_order_relaxed); }

}  // extern "C"
