// Validation of kernel-object handles. Handles are pointers to live objects;
// a registry of live objects keeps a stale or foreign pointer from being read.
#include "platform/handles.h"

#include <mutex>
#include <unordered_set>

namespace platform {

namespace {
std::mutex& registryLock() {
  static std::mutex* m = new std::mutex();
  return *m;
}
std::unordered_set<const KernelObject*>& registry() {
  static auto* r = new std::unordered_set<const KernelObject*>();
  return *r;
}
}  // namespace

KernelObject::KernelObject() {
  std::lock_guard<std::mutex> g(registryLock());
  registry().insert(this);
}

KernelObject::~KernelObject() = default;

KernelObject* asKernelObject(HANDLE h) {
  if (!h || h == INVALID_HANDLE_VALUE) return nullptr;
  std::lock_guard<std::mutex> g(registryLock());
  auto* o = static_cast<KernelObject*>(h);
  return registry().count(o) ? o : nullptr;
}

void releaseKernelObject(KernelObject* o) {
  if (o->refs.fetch_sub(1) != 1) return;
  {
    std::lock_guard<std::mutex> g(registryLock());
    registry().erase(o);
  }
  delete o;
}

}  // namespace platform
