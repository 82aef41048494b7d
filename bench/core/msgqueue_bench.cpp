// Post and drain throughput of the message queue against the queue a user
// would otherwise write: a std::deque under a std::mutex with a consumer
// thread woken by a condition variable. Producers post small heap messages;
// the consumer takes each one and frees it. The ring is large enough that
// nothing is dropped, so both sides deliver every message. One iteration is
// a full run: start the consumer, post from every producer, wait until the
// last message is freed, stop.
//
// Messages of the queue come from the library allocator; "post_drain" gives
// the baseline malloc, as its user would, and "post_drain_same_alloc" gives it
// the library allocator too, so that the ratio is the queues' alone.
// glibc's heap is kept warm for every side (vessa_bench::WarmPeerHeaps): freed
// memory stays in the process, as in a long-running program, so the ratios
// are the steady-state ones rather than page faults of the peer's.
#include "bench_ratio.h"

#include "vessa/core/mem.h"
#include "vessa/core/msgqueue.h"

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t kMessages = 200000;  // per iteration, over all producers

struct Ours {
  MSGQUEUE_ q;  // first: the procedure finds the counter behind it
  std::atomic<uint32_t> taken{0};
};

void drain(MSGQUEUE_* q) {
  auto* o = reinterpret_cast<Ours*>(q);
  uint32_t n = 0;
  while (void* m = MsgQueue_Take(q)) {
    MsgQueue_FreeMessage(q, m);
    ++n;
  }
  o->taken.fetch_add(n, std::memory_order_release);
}

template <bool LibraryAlloc> struct Baseline {
  std::mutex lock;
  std::condition_variable wake;
  std::deque<void*> items;
  bool stop = false;
  std::atomic<uint32_t> taken{0};

  void post(void* m) {
    {
      std::lock_guard<std::mutex> g(lock);
      items.push_back(m);
    }
    wake.notify_one();
  }
  void run() {
    std::unique_lock<std::mutex> lk(lock);
    for (;;) {
      wake.wait(lk, [this] { return stop || !items.empty(); });
      if (items.empty() && stop) return;
      while (!items.empty()) {
        void* m = items.front();
        items.pop_front();
        lk.unlock();
        if (LibraryAlloc) Mem_Free(m);
        else std::free(m);
        taken.fetch_add(1, std::memory_order_release);
        lk.lock();
      }
    }
  }
};

template <class Post> void produce(int producers, Post post) {
  std::vector<std::thread> pool;
  uint32_t each = kMessages / (uint32_t)producers;
  for (int t = 0; t < producers; ++t) {
    pool.emplace_back([=] {
      for (uint32_t i = 0; i < each; ++i) post(i);
    });
  }
  for (auto& t : pool) t.join();
}

void postDrain_vessa(benchmark::State& state) {
  const int producers = (int)state.range(0);
  const uint32_t total = kMessages / (uint32_t)producers * (uint32_t)producers;
  for (auto _ : state) {
    Ours o;
    MsgQueue_Start(&o.q, drain, kMessages + 1);
    produce(producers, [&](uint32_t i) { MsgQueue_Post(&o.q, MsgQueue_NewRawMessage(&o.q, &i, 16)); });
    while (o.taken.load(std::memory_order_acquire) < total) std::this_thread::yield();
    MsgQueue_Stop(&o.q);
  }
  state.SetItemsProcessed(state.iterations() * total);
}

template <bool LibraryAlloc> void postDrain_deque(benchmark::State& state) {
  const int producers = (int)state.range(0);
  const uint32_t total = kMessages / (uint32_t)producers * (uint32_t)producers;
  for (auto _ : state) {
    Baseline<LibraryAlloc> b;
    std::thread consumer([&] { b.run(); });
    produce(producers, [&](uint32_t i) {
      void* m = LibraryAlloc ? Mem_Alloc(16) : std::malloc(16);
      std::memcpy(m, &i, sizeof i);
      b.post(m);
    });
    while (b.taken.load(std::memory_order_acquire) < total) std::this_thread::yield();
    {
      std::lock_guard<std::mutex> g(b.lock);
      b.stop = true;
    }
    b.wake.notify_one();
    consumer.join();
  }
  state.SetItemsProcessed(state.iterations() * total);
}

BENCHMARK(postDrain_vessa)->Name("post_drain/vessa")->Arg(1)->Arg(4)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(postDrain_deque<false>)->Name("post_drain/mutex_deque")->Arg(1)->Arg(4)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(postDrain_vessa)->Name("post_drain_same_alloc/vessa")->Arg(1)->Arg(4)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(postDrain_deque<true>)->Name("post_drain_same_alloc/mutex_deque")->Arg(1)->Arg(4)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

VESSA_BENCH_MAIN_WARM_HEAPS()
