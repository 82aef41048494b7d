#include "platform/thread.h"
#include "platform/thread_extra.h"
#include "platform/errors.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

std::atomic<int> g_detached{0};
void countDetach(LPVOID value) {
  if (value) g_detached.fetch_add(1);
}

TEST(Tls, SlotValuesArePerThreadAndTheDetachSeesEachEndingThread) {
  DWORD slot = TlsAllocEx(countDetach);
  ASSERT_NE(slot, TLS_OUT_OF_INDEXES);
  static int mine = 1, theirs = 2;
  ASSERT_TRUE(TlsSetValue(slot, &mine));
  g_detached = 0;
  std::vector<std::thread> ts;
  for (int i = 0; i < 4; ++i)
    ts.emplace_back([slot] {
      EXPECT_EQ(TlsGetValue(slot), nullptr);  // a new thread starts empty
      TlsSetValue(slot, &theirs);
      EXPECT_EQ(TlsGetValue(slot), &theirs);
    });
  // A thread that never sets the slot is not reported.
  ts.emplace_back([] {});
  for (auto& t : ts) t.join();
  EXPECT_EQ(g_detached.load(), 4);
  EXPECT_EQ(TlsGetValue(slot), &mine);
  TlsSetValue(slot, nullptr);
  EXPECT_TRUE(TlsFree(slot));
}

TEST(Tls, GettingAValueLeavesTheLastErrorAlone) {
  DWORD slot = TlsAlloc();
  SetLastError(ERROR_FILE_NOT_FOUND);
  TlsGetValue(slot);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
  TlsFree(slot);
}

DWORD returnParameter(LPVOID p) { return (DWORD)(uintptr_t)p; }

TEST(Threads, ExitCodeIdAndWaitOnTheThread) {
  // Many short threads: the creator must outlive nothing the thread still touches.
  for (int i = 0; i < 200; ++i) {
    DWORD id = 0;
    HANDLE t = CreateThread(nullptr, 0, returnParameter, (LPVOID)(uintptr_t)(1000 + i), 0, &id);
    ASSERT_NE(t, nullptr);
    EXPECT_NE(id, 0u);
    if (i % 2) {
      ASSERT_EQ(WaitForSingleObject(t, 10000), (DWORD)WAIT_OBJECT_0);
      DWORD code = 0;
      EXPECT_TRUE(GetExitCodeThread(t, &code));
      EXPECT_EQ(code, (DWORD)(1000 + i));
      // A finished thread stays signalled.
      EXPECT_EQ(WaitForSingleObject(t, 0), (DWORD)WAIT_OBJECT_0);
    }
    EXPECT_TRUE(CloseHandle(t));  // closing a running thread lets it finish on its own
  }
}

TEST(Events, ManualAndAutoReset) {
  HANDLE manual = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE autoReset = CreateEventW(nullptr, FALSE, TRUE, nullptr);
  EXPECT_EQ(WaitForSingleObject(manual, 0), (DWORD)WAIT_TIMEOUT);
  EXPECT_TRUE(SetEvent(manual));
  EXPECT_EQ(WaitForSingleObject(manual, 0), (DWORD)WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(manual, 0), (DWORD)WAIT_OBJECT_0);
  EXPECT_TRUE(ResetEvent(manual));
  EXPECT_EQ(WaitForSingleObject(manual, 0), (DWORD)WAIT_TIMEOUT);

  EXPECT_EQ(WaitForSingleObject(autoReset, 0), (DWORD)WAIT_OBJECT_0);  // initially set, then consumed
  EXPECT_EQ(WaitForSingleObject(autoReset, 0), (DWORD)WAIT_TIMEOUT);

  // A waiter on another thread is woken by the set.
  std::thread setter([manual] { SetEvent(manual); });
  EXPECT_EQ(WaitForSingleObject(manual, 10000), (DWORD)WAIT_OBJECT_0);
  setter.join();

  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(WaitForSingleObject(autoReset, 20), (DWORD)WAIT_TIMEOUT);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(15));

  EXPECT_FALSE(SetEvent(nullptr));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
  EXPECT_EQ(WaitForSingleObject(nullptr, 0), (DWORD)WAIT_FAILED);
  CloseHandle(manual);
  CloseHandle(autoReset);
}

TEST(CriticalSections, RecursiveAndExclusive) {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  EnterCriticalSection(&cs);
  EXPECT_TRUE(TryEnterCriticalSection(&cs));  // the owner may enter again
  bool otherGot = true;
  std::thread([&] { otherGot = TryEnterCriticalSection(&cs) != 0; }).join();
  EXPECT_FALSE(otherGot);
  LeaveCriticalSection(&cs);
  LeaveCriticalSection(&cs);
  DeleteCriticalSection(&cs);

  CRITICAL_SECTION spun;
  ASSERT_TRUE(InitializeCriticalSectionAndSpinCount(&spun, 4000));
  long counter = 0;
  std::vector<std::thread> ts;
  for (int t = 0; t < 4; ++t)
    ts.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) {
        EnterCriticalSection(&spun);
        ++counter;
        LeaveCriticalSection(&spun);
      }
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(counter, 40000);
  DeleteCriticalSection(&spun);
}

TEST(Interlocked, OperationsReturnWhatTheirNamesSay) {
  volatile LONG v = 5;
  EXPECT_EQ(InterlockedIncrement(&v), 6);
  EXPECT_EQ(InterlockedDecrement(&v), 5);
  EXPECT_EQ(InterlockedExchangeAdd(&v, 10), 5);  // the value before
  EXPECT_EQ(InterlockedExchange(&v, 1), 15);
  EXPECT_EQ(InterlockedCompareExchange(&v, 9, 2), 1);  // no match: unchanged
  EXPECT_EQ(v, 1);
  EXPECT_EQ(InterlockedCompareExchange(&v, 9, 1), 1);
  EXPECT_EQ(v, 9);
  int a = 0, b = 0;
  void* volatile p = &a;
  EXPECT_EQ(InterlockedCompareExchangePointer(&p, &b, &a), &a);
  EXPECT_EQ(p, &b);

  volatile LONG shared = 0;
  std::vector<std::thread> ts;
  for (int t = 0; t < 4; ++t)
    ts.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) InterlockedIncrement(&shared);
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(shared, 40000);
}

}  // namespace
