// The test seam of the file service: tests run with every permission, so the
// failures a user meets (a full disk, a locked or unreadable file) are made here.
#include "file_internal.h"

#include <atomic>
#include <mutex>
#include <vector>

namespace platform::file {

namespace {

struct Fault {
  DWORD ops;
  DWORD error;
  std::string pathPart;
  int skip;
  int count;
};

std::mutex g_lock;
std::vector<Fault> g_faults;
std::atomic<bool> g_any{false};
std::atomic<DWORD> g_cap{0};

}  // namespace

bool faultHit(DWORD op, const std::string& path, DWORD& error) {
  if (!g_any.load(std::memory_order_relaxed)) return false;
  std::lock_guard<std::mutex> g(g_lock);
  for (auto& f : g_faults) {
    if (!(f.ops & op) || f.count == 0) continue;
    if (!f.pathPart.empty() && path.find(f.pathPart) == std::string::npos) continue;
    if (f.skip > 0) {
      --f.skip;
      continue;
    }
    if (f.count > 0) --f.count;
    error = f.error;
    return true;
  }
  return false;
}

DWORD transferCap() { return g_cap.load(std::memory_order_relaxed); }

}  // namespace platform::file

using namespace platform::file;

extern "C" {

void Platform_FileFault(DWORD ops, DWORD error, LPCWSTR pathPart, int skip, int count) {
  std::lock_guard<std::mutex> g(g_lock);
  g_faults.push_back(Fault{ops, error, pathPart ? toUtf8(pathPart, wlen(pathPart)) : std::string(),
                           skip < 0 ? 0 : skip, count});
  g_any = true;
}

void Platform_FileFaultClear(void) {
  std::lock_guard<std::mutex> g(g_lock);
  g_faults.clear();
  g_any = false;
  g_cap = 0;
}

void Platform_FileShortTransfer(DWORD bytes) { g_cap = bytes; }

}  // extern "C"
