// Lock and unlock pairs of the spin lock against pthread_rwlock, shared and
// exclusive, with 1, 4 and 8 threads hammering one lock. The section itself is
// empty: this is the cost of the lock alone. The timing thread is one of the
// workers, so its time tracks the run; thread starts cost both sides alike.
#include "bench_ratio.h"

#include "vessa/core/synclock.h"

#include <pthread.h>

#include <thread>
#include <vector>

namespace {

constexpr int kPairsPerThread = 50000;

template <bool Ours, bool Shared> void lockUnlock(benchmark::State& state) {
  const int threads = (int)state.range(0);
  SYNC_LOCK_ lock;
  SyncLock_Init(&lock);
  pthread_rwlock_t rw = PTHREAD_RWLOCK_INITIALIZER;
  auto work = [&] {
    for (int i = 0; i < kPairsPerThread; ++i) {
      if (Ours) {
        if (Shared) {
          SyncLock_LockShared(&lock);
          SyncLock_UnlockShared(&lock);
        } else {
          SyncLock_LockExclusive(&lock);
          SyncLock_UnlockExclusive(&lock);
        }
      } else {
        if (Shared) pthread_rwlock_rdlock(&rw);
        else pthread_rwlock_wrlock(&rw);
        pthread_rwlock_unlock(&rw);
      }
    }
  };
  for (auto _ : state) {
    std::vector<std::thread> pool;
    for (int t = 1; t < threads; ++t) pool.emplace_back(work);
    work();
    for (auto& t : pool) t.join();
  }
  SyncLock_Destroy(&lock);
  pthread_rwlock_destroy(&rw);
  state.SetItemsProcessed(state.iterations() * threads * kPairsPerThread);
}
BENCHMARK(lockUnlock<true, true>)->Name("shared/vessa")->Arg(1)->Arg(4)->Arg(8);
BENCHMARK(lockUnlock<false, true>)->Name("shared/pthread_rwlock")->Arg(1)->Arg(4)->Arg(8);
BENCHMARK(lockUnlock<true, false>)->Name("exclusive/vessa")->Arg(1)->Arg(4)->Arg(8);
BENCHMARK(lockUnlock<false, false>)->Name("exclusive/pthread_rwlock")->Arg(1)->Arg(4)->Arg(8);

}  // namespace

VESSA_BENCH_MAIN()
