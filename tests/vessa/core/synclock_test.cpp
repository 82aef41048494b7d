#include "vessa/core/synclock.h"
#include "vessa/core/vessa.h"

#include "platform/heap.h"
#include "platform/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

namespace {

class SyncLockTest : public ::testing::Test {
 protected:
  SYNC_LOCK_ lock;
  void SetUp() override { SyncLock_Init(&lock); }
  void TearDown() override { SyncLock_Destroy(&lock); }
  int32_t word() const { return __atomic_load_n(lock.word, __ATOMIC_ACQUIRE); }
};

TEST_F(SyncLockTest, InitGivesAnAlignedFreeWordAndTheDefaultTryCount) {
  ASSERT_NE(lock.word, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(lock.word) % 8, 0u);
  EXPECT_EQ(word(), 0);
  EXPECT_EQ(lock.tryCount, 100000u);
}

TEST_F(SyncLockTest, TryCountHasAFloorOf100) {
  struct Case {
    uint32_t given, stored;
  } cases[] = {{5, 100}, {0, 100}, {99, 100}, {100, 100}, {250, 250}, {UINT32_MAX, UINT32_MAX}};
  for (const Case& c : cases) {
    SyncLock_SetTryCount(&lock, c.given);
    EXPECT_EQ(lock.tryCount, c.stored) << c.given;
  }
}

TEST_F(SyncLockTest, ReadersShareAndKeepAWriterOut) {
  SyncLock_LockShared(&lock);
  EXPECT_TRUE(SyncLock_LockSharedTimeout(&lock, 0));
  EXPECT_EQ(word(), 2);
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(SyncLock_LockExclusiveTimeout(&lock, 10));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(9));
  SyncLock_UnlockShared(&lock);
  EXPECT_FALSE(SyncLock_LockExclusiveTimeout(&lock, 0));
  SyncLock_UnlockShared(&lock);
  EXPECT_TRUE(SyncLock_LockExclusiveTimeout(&lock, 10));
  EXPECT_EQ(word(), -1);
  EXPECT_FALSE(SyncLock_LockSharedTimeout(&lock, 2));
  EXPECT_FALSE(SyncLock_LockExclusiveTimeout(&lock, 0));
  SyncLock_UnlockExclusive(&lock);
  EXPECT_EQ(word(), 0);
}

TEST_F(SyncLockTest, UnlockSharedLeavesFreeAndWriterWordsAlone) {
  SyncLock_UnlockShared(&lock);
  EXPECT_EQ(word(), 0);
  SyncLock_LockExclusive(&lock);
  SyncLock_UnlockShared(&lock);
  EXPECT_EQ(word(), -1);
  SyncLock_UnlockExclusive(&lock);
}

TEST_F(SyncLockTest, UntimedFormsForceTheWordFreeAfterTheTryCount) {
  SyncLock_SetTryCount(&lock, 100);
  SyncLock_LockExclusive(&lock);  // a holder that never releases
  auto start = std::chrono::steady_clock::now();
  SyncLock_LockExclusive(&lock);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
  EXPECT_EQ(word(), -1);  // now held by the second caller
  SyncLock_LockShared(&lock);  // the same for a reader facing a stuck writer
  EXPECT_EQ(word(), 1);
  SyncLock_UnlockShared(&lock);
}

TEST_F(SyncLockTest, OperationsLeaveTheErrorRecordAlone) {
  Err_Set(9, u"kept", -1);
  SyncLock_LockShared(&lock);
  SyncLock_LockExclusiveTimeout(&lock, 0);
  SyncLock_UnlockShared(&lock);
  EXPECT_EQ(Err_GetCode(), 9);
}

TEST(SyncLock, FailedInitLeavesALockThatFailsAndWritesNothing) {
  SYNC_LOCK_ lock;
  Platform_HeapFailNext(200);  // a fresh block is retried many times
  SyncLock_Init(&lock);
  Platform_HeapFailNext(0);
  EXPECT_EQ(lock.word, nullptr);
  EXPECT_FALSE(SyncLock_LockExclusiveTimeout(&lock, 5));
  EXPECT_FALSE(SyncLock_LockSharedTimeout(&lock, 5));
  SyncLock_LockExclusive(&lock);
  SyncLock_LockShared(&lock);
  SyncLock_UnlockShared(&lock);
  SyncLock_UnlockExclusive(&lock);
  SyncLock_Destroy(&lock);
}

// Writers increment a plain counter inside the lock while readers check that
// a pair of plain words is never seen half-written. A generous try count keeps
// the forced reset out of play; the run is bounded by its iteration counts.
TEST_F(SyncLockTest, StressReadersAndWritersKeepTheSectionWhole) {
  SyncLock_SetTryCount(&lock, UINT32_MAX);
  int64_t counter = 0, a = 0, b = 0;
  std::atomic<int> torn{0}, inside{0};
  std::atomic<bool> overlap{false};
  const int kWriters = 4, kReaders = 4, kRounds = 300;
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w)
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        if (i % 2) SyncLock_LockExclusive(&lock);
        else while (!SyncLock_LockExclusiveTimeout(&lock, 50)) {}
        if (inside.fetch_add(1) != 0) overlap = true;
        ++counter;
        a = counter;
        b = -counter;
        inside.fetch_sub(1);
        SyncLock_UnlockExclusive(&lock);
      }
    });
  for (int r = 0; r < kReaders; ++r)
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        if (i % 2) SyncLock_LockShared(&lock);
        else while (!SyncLock_LockSharedTimeout(&lock, 50)) {}
        if (a != -b) torn.fetch_add(1);
        SyncLock_UnlockShared(&lock);
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, kWriters * kRounds);
  EXPECT_EQ(torn.load(), 0);
  EXPECT_FALSE(overlap.load());
  EXPECT_EQ(word(), 0);
}

}  // namespace
