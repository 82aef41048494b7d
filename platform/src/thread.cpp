// Thread-local slots, waitable objects and critical sections over pthreads.
#include "platform/thread.h"
#include "platform/errors.h"
#include "platform/handles.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

extern "C" {

DWORD TlsAllocEx(void (*detach)(LPVOID)) {
  pthread_key_t key;
  if (pthread_key_create(&key, detach) != 0) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return TLS_OUT_OF_INDEXES;
  }
  return (DWORD)key;
}

DWORD TlsAlloc(void) { return TlsAllocEx(nullptr); }

BOOL TlsFree(DWORD index) {
  if (pthread_key_delete((pthread_key_t)index) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return TRUE;
}

// Unlike the system's, this leaves the last error alone: error getters read the
// slot between a failing call and the caller's look at its code.
LPVOID TlsGetValue(DWORD index) {
  return pthread_getspecific((pthread_key_t)index);
}

BOOL TlsSetValue(DWORD index, LPVOID value) {
  if (pthread_setspecific((pthread_key_t)index, value) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return TRUE;
}

void Sleep(DWORD ms) {
  if (ms == 0) {
    std::this_thread::yield();
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

DWORD GetCurrentThreadId(void) { return (DWORD)syscall(SYS_gettid); }
DWORD GetCurrentProcessId(void) { return (DWORD)getpid(); }

ULONGLONG GetTickCount64(void) {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (ULONGLONG)ts.tv_sec * 1000u + (ULONGLONG)ts.tv_nsec / 1000000u;
}

DWORD GetTickCount(void) { return (DWORD)GetTickCount64(); }

BOOL QueryPerformanceCounter(LARGE_INTEGER* count) {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  count->QuadPart = (LONGLONG)ts.tv_sec * 1000000000LL + ts.tv_nsec;
  return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
  frequency->QuadPart = 1000000000LL;
  return TRUE;
}

}  // extern "C"

// ---- waitable objects -------------------------------------------------------

namespace {

struct Waitable : platform::KernelObject {
  std::mutex m;
  std::condition_variable cv;
  bool signalled = false;
  bool manualReset = true;

  // Waits for the signal; an auto-reset object consumes it.
  DWORD wait(DWORD ms) {
    std::unique_lock<std::mutex> lk(m);
    auto ready = [this] { return signalled; };
    if (ms == INFINITE) {
      cv.wait(lk, ready);
    } else if (!cv.wait_for(lk, std::chrono::milliseconds(ms), ready)) {
      return WAIT_TIMEOUT;
    }
    if (!manualReset) signalled = false;
    return WAIT_OBJECT_0;
  }
  void set() {
    {
      std::lock_guard<std::mutex> g(m);
      signalled = true;
    }
    cv.notify_all();
  }
};

struct Event : Waitable {
  Event() { kind = platform::KernelKind::Event; }
};

struct Thread : Waitable {
  std::thread thread;
  DWORD exitCode = 259;  // STILL_ACTIVE
  Thread() { kind = platform::KernelKind::Thread; }
  ~Thread() override {
    if (thread.joinable()) {
      if (thread.get_id() == std::this_thread::get_id()) thread.detach(); else thread.join();
    }
  }
};

}  // namespace

extern "C" {

HANDLE CreateThread(void*, SIZE_T, LPTHREAD_START_ROUTINE start, LPVOID parameter, DWORD,
                    DWORD* threadId) {
  auto* t = new Thread();
  t->refs = 2;  // the caller's handle and the running thread
  std::mutex idLock;
  std::condition_variable idReady;
  DWORD tid = 0;
  try {
    t->thread = std::thread([t, start, parameter, &idLock, &idReady, &tid] {
      {
        // Notify while holding the lock: the creator returns, and its stack
        // with these two objects goes, as soon as it can see the id.
        std::lock_guard<std::mutex> g(idLock);
        tid = GetCurrentThreadId();
        idReady.notify_all();
      }
      DWORD code = start(parameter);
      {
        std::lock_guard<std::mutex> g(t->m);
        t->exitCode = code;
      }
      t->set();
      platform::releaseKernelObject(t);
    });
  } catch (...) {
    delete t;
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  {
    std::unique_lock<std::mutex> lk(idLock);
    idReady.wait(lk, [&] { return tid != 0; });
  }
  if (threadId) *threadId = tid;
  return t;
}

HANDLE CreateEventW(void*, BOOL manualReset, BOOL initialState, LPCWSTR) {
  auto* e = new Event();
  e->manualReset = manualReset != 0;
  e->signalled = initialState != 0;
  return e;
}

BOOL SetEvent(HANDLE h) {
  auto* o = platform::asKernelObject(h);
  if (!o || o->kind != platform::KernelKind::Event) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  static_cast<Event*>(o)->set();
  return TRUE;
}

BOOL ResetEvent(HANDLE h) {
  auto* o = platform::asKernelObject(h);
  if (!o || o->kind != platform::KernelKind::Event) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  auto* e = static_cast<Event*>(o);
  std::lock_guard<std::mutex> g(e->m);
  e->signalled = false;
  return TRUE;
}

DWORD WaitForSingleObject(HANDLE h, DWORD ms) {
  auto* o = platform::asKernelObject(h);
  if (!o || (o->kind != platform::KernelKind::Event && o->kind != platform::KernelKind::Thread)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  return static_cast<Waitable*>(o)->wait(ms);
}

BOOL GetExitCodeThread(HANDLE h, DWORD* code) {
  auto* o = platform::asKernelObject(h);
  if (!o || o->kind != platform::KernelKind::Thread || !code) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  auto* t = static_cast<Thread*>(o);
  std::lock_guard<std::mutex> g(t->m);
  *code = t->exitCode;
  return TRUE;
}

BOOL CloseHandle(HANDLE h) {
  auto* o = platform::asKernelObject(h);
  if (!o) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (o->close) return o->close(o);
  platform::releaseKernelObject(o);
  return TRUE;
}

// ---- critical sections -------------------------------------------------------

void InitializeCriticalSection(CRITICAL_SECTION* cs) { cs->impl = new std::recursive_mutex(); }

void DeleteCriticalSection(CRITICAL_SECTION* cs) {
  delete static_cast<std::recursive_mutex*>(cs->impl);
  cs->impl = nullptr;
}

void EnterCriticalSection(CRITICAL_SECTION* cs) { static_cast<std::recursive_mutex*>(cs->impl)->lock(); }

BOOL TryEnterCriticalSection(CRITICAL_SECTION* cs) {
  return static_cast<std::recursive_mutex*>(cs->impl)->try_lock() ? TRUE : FALSE;
}

void LeaveCriticalSection(CRITICAL_SECTION* cs) { static_cast<std::recursive_mutex*>(cs->impl)->unlock(); }

}  // extern "C"
