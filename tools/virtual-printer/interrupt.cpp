#include "interrupt.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <mutex>
#include <thread>

#include "platform/file.h"
#include "platform/print.h"
#include "platform/registry.h"

namespace vp {

namespace {

std::mutex g_lock;
std::u16string g_printer, g_key, g_temporary;
uint32_t g_job = 0;
bool g_watching = false;

sigset_t Signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  return set;
}

void Watch(sigset_t set) {
  int signal = 0;
  while (sigwait(&set, &signal) != 0) {
  }
  {
    // Held to the end: the main thread cannot register anything new meanwhile.
    g_lock.lock();
    if (!g_temporary.empty()) DeleteFileW(g_temporary.c_str());
    if (!g_key.empty()) RegDeleteKeyW(HKEY_CURRENT_USER, g_key.c_str());
    if (g_job) Platform_PrinterStoreRemoveJob(g_printer.c_str(), g_job);
  }
  _exit(128 + signal);
}

}  // namespace

void StartInterruptWatch() {
  sigset_t set = Signals();
  if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return;
  std::thread(Watch, set).detach();
  std::lock_guard<std::mutex> guard(g_lock);
  g_watching = true;
}

void WatchJob(const std::u16string& printer, uint32_t jobId, const std::u16string& keyName) {
  std::lock_guard<std::mutex> guard(g_lock);
  if (!g_watching) return;
  g_printer = printer;
  g_job = jobId;
  g_key = keyName;
}

void WatchTemporaryFile(const std::u16string& path) {
  std::lock_guard<std::mutex> guard(g_lock);
  if (g_watching) g_temporary = path;
}

}  // namespace vp
