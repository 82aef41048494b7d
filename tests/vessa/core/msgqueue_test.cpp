#include "vessa/core/msgqueue.h"

#include "vessa/core/datetime.h"
#include "vessa/core/mem.h"

#include "platform/heap.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// How often the allocator tries before it gives up on a block, plain and zeroed.
constexpr int kAllocTries = 200;
constexpr int kAllocZeroTries = 3;

// Polls until `done` holds or five seconds pass.
template <class Pred>
bool waitFor(Pred done) {
  auto deadline = Clock::now() + std::chrono::seconds(5);
  while (!done()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

uint32_t valueOf(void* message) { return static_cast<MSGQUEUE_MSG_*>(message)->value; }

// The queue first, so the procedure finds the rest of the test's state.
struct Harness {
  MSGQUEUE_ q;
  std::mutex lock;
  std::vector<uint32_t> received;
  std::atomic<int> calls{0};
  std::atomic<bool> inside{false};
  std::atomic<bool> release{false};
  std::atomic<bool> returned{false};
  uint32_t repostUpTo = 0;

  static Harness* of(MSGQUEUE_* q) { return reinterpret_cast<Harness*>(q); }
};
static_assert(offsetof(Harness, q) == 0);

// Leaves the ring alone, so that the test can look at it.
void idle(MSGQUEUE_* q) { Harness::of(q)->calls++; }

void drain(MSGQUEUE_* q) {
  Harness* h = Harness::of(q);
  h->calls++;
  while (void* m = MsgQueue_Take(q)) {
    {
      std::lock_guard<std::mutex> g(h->lock);
      h->received.push_back(valueOf(m));
    }
    MsgQueue_FreeMessage(q, m);
  }
}

MSGQUEUE_MSG_* msg(uint32_t value, const char* text = "") { return MsgQueue_NewMessage(nullptr, value, text, -1); }

std::vector<uint32_t> takeAll(MSGQUEUE_* q) {
  std::vector<uint32_t> out;
  while (void* m = MsgQueue_Take(q)) {
    out.push_back(valueOf(m));
    MsgQueue_FreeMessage(q, m);
  }
  return out;
}

}  // namespace

TEST(MsgQueue, NewMessageHoldsTimeValueAndText) {
  struct Case {
    const char* text;
    int32_t length;
    std::string expected;
  } cases[] = {
      {"hello world", -1, "hello world"}, {"hello world", 5, "hello"}, {"hello", -7, "hello"},
      {"", -1, ""},                       {nullptr, -1, ""},          {nullptr, 12, ""},
      {"a\0b", 3, std::string("a\0b", 3)},
  };
  DATETIME_ before = DateTime_Now(1);
  for (const Case& c : cases) {
    MSGQUEUE_MSG_* m = MsgQueue_NewMessage(nullptr, 0xDEADBEEF, c.text, c.length);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->value, 0xDEADBEEFu);
    EXPECT_EQ(std::string(m->text, c.expected.size()), c.expected);
    EXPECT_EQ(m->text[c.expected.size()], 0);
    MEM_INFO_ info{};
    ASSERT_TRUE(Mem_GetInfo(m, &info));
    EXPECT_EQ(info.size, c.expected.size() + 16);
    int64_t age = DateTime_DiffMilliseconds(m->time, before);
    EXPECT_GE(age, 0);
    EXPECT_LT(age, 60000);
    MsgQueue_FreeMessage(nullptr, m);
  }
  MsgQueue_FreeMessage(nullptr, nullptr);
}

TEST(MsgQueue, NewMessagesWithoutMemoryAreNull) {
  Platform_HeapFailNext(kAllocTries);
  EXPECT_EQ(MsgQueue_NewMessage(nullptr, 1, "x", -1), nullptr);
  // The size of a text at the top of the range is worked out without wrapping.
  Platform_HeapFailNext(kAllocTries);
  EXPECT_EQ(MsgQueue_NewMessage(nullptr, 1, "x", INT32_MAX), nullptr);
  Platform_HeapFailNext(kAllocTries);
  EXPECT_EQ(MsgQueue_NewRawMessage(nullptr, "abc", 3), nullptr);
  Platform_HeapFailNext(0);
}

TEST(MsgQueue, NewRawMessageCopiesTheBytes) {
  auto* m = static_cast<char*>(MsgQueue_NewRawMessage(nullptr, "raw bytes", 9));
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(std::string(m, 9), "raw bytes");
  MsgQueue_FreeMessage(nullptr, m);
  void* blank = MsgQueue_NewRawMessage(nullptr, nullptr, 32);
  ASSERT_NE(blank, nullptr);
  MEM_INFO_ info{};
  ASSERT_TRUE(Mem_GetInfo(blank, &info));
  EXPECT_EQ(info.size, 32u);
  MsgQueue_FreeMessage(nullptr, blank);
}

TEST(MsgQueue, AFullRingDropsTheOldest) {
  struct Case {
    uint32_t capacity, slots, posts;
    std::vector<uint32_t> left;
  } cases[] = {
      {0, 2, 2, {2}}, {1, 2, 3, {3}}, {2, 2, 1, {1}}, {4, 4, 5, {3, 4, 5}}, {4, 4, 3, {1, 2, 3}}, {8, 8, 20, {14, 15, 16, 17, 18, 19, 20}},
  };
  for (const Case& c : cases) {
    Harness h;
    MsgQueue_Start(&h.q, idle, c.capacity);
    ASSERT_EQ(h.q.running, 1);
    EXPECT_EQ(h.q.capacity, c.slots);
    for (uint32_t v = 1; v <= c.posts; ++v) MsgQueue_Post(&h.q, msg(v));
    EXPECT_EQ(takeAll(&h.q), c.left) << c.capacity << " " << c.posts;
    EXPECT_EQ(MsgQueue_Take(&h.q), nullptr);
    // The ring keeps working across the wrap.
    MsgQueue_Post(&h.q, msg(100));
    EXPECT_EQ(takeAll(&h.q), std::vector<uint32_t>{100});
    MsgQueue_Stop(&h.q);
  }
}

TEST(MsgQueue, ClearFreesEverythingQueued) {
  Harness h;
  MsgQueue_Start(&h.q, idle, 4);
  for (uint32_t v = 1; v <= 6; ++v) MsgQueue_Post(&h.q, msg(v));
  MsgQueue_Clear(&h.q);
  EXPECT_EQ(h.q.readIndex, 0u);
  EXPECT_EQ(h.q.writeIndex, 0u);
  EXPECT_EQ(MsgQueue_Take(&h.q), nullptr);
  MsgQueue_Post(&h.q, msg(7));
  EXPECT_EQ(takeAll(&h.q), std::vector<uint32_t>{7});
  MsgQueue_Post(&h.q, msg(8));  // left for the stop to free
  MsgQueue_Stop(&h.q);
}

TEST(MsgQueue, RefusedPostsLeaveTheMessageWithTheCaller) {
  Harness h;
  MsgQueue_Start(&h.q, nullptr, 4);  // no procedure
  ASSERT_EQ(h.q.running, 1);
  MSGQUEUE_MSG_* m = msg(1);
  MsgQueue_Post(&h.q, m);
  EXPECT_EQ(MsgQueue_Take(&h.q), nullptr);
  MsgQueue_Post(&h.q, nullptr);
  MsgQueue_Stop(&h.q);

  Harness g;
  MsgQueue_Start(&g.q, idle, 4);
  MsgQueue_Stop(&g.q);
  EXPECT_EQ(g.q.running, 0);
  MsgQueue_Post(&g.q, m);  // after the stop
  EXPECT_EQ(MsgQueue_Take(&g.q), nullptr);
  MsgQueue_Clear(&g.q);
  MsgQueue_Stop(&g.q);  // a second stop does nothing
  EXPECT_EQ(m->value, 1u);  // still the caller's, still alive
  MsgQueue_FreeMessage(nullptr, m);
}

TEST(MsgQueue, AFailedStartUndoesItselfAndStopsAsANoOp) {
  Harness h;
  std::memset(&h.q, 0xAB, sizeof h.q);  // whatever the caller's record held
  Platform_HeapFailNext(kAllocZeroTries);
  MsgQueue_Start(&h.q, drain, 16);
  Platform_HeapFailNext(0);
  EXPECT_EQ(h.q.running, 0);
  EXPECT_EQ(h.q.slots, nullptr);
  EXPECT_EQ(h.q.worker, nullptr);
  MSGQUEUE_MSG_* m = msg(1);
  MsgQueue_Post(&h.q, m);
  EXPECT_EQ(MsgQueue_Take(&h.q), nullptr);
  MsgQueue_Stop(&h.q);
  MsgQueue_FreeMessage(nullptr, m);
  // A capacity whose slot array is beyond the allocator also fails cleanly.
  MsgQueue_Start(&h.q, drain, UINT32_MAX);
  EXPECT_EQ(h.q.running, 0);
  MsgQueue_Stop(&h.q);
}

TEST(MsgQueue, TheWorkerDeliversInOrder) {
  Harness h;
  MsgQueue_Start(&h.q, drain, 1024);
  for (uint32_t v = 0; v < 500; ++v) MsgQueue_Post(&h.q, msg(v, "line"));
  ASSERT_TRUE(waitFor([&] {
    std::lock_guard<std::mutex> g(h.lock);
    return h.received.size() == 500;
  }));
  MsgQueue_Stop(&h.q);
  for (uint32_t v = 0; v < 500; ++v) ASSERT_EQ(h.received[v], v);
}

TEST(MsgQueue, EveryMessageFromManyPostersIsDelivered) {
  // Room for all: nothing is dropped, so a post that failed to wake the
  // worker would leave messages behind in the ring.
  constexpr int kThreads = 8;
  constexpr uint32_t kPerThread = 2000;
  for (int round = 0; round < 5; ++round) {
    Harness h;
    MsgQueue_Start(&h.q, drain, kThreads * kPerThread + 1);
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t) {
      posters.emplace_back([&, t] {
        for (uint32_t i = 0; i < kPerThread; ++i) MsgQueue_Post(&h.q, msg((uint32_t)t << 24 | i));
      });
    }
    for (auto& p : posters) p.join();
    EXPECT_TRUE(waitFor([&] {
      std::lock_guard<std::mutex> g(h.lock);
      return h.received.size() == kThreads * kPerThread;
    })) << "round " << round;
    MsgQueue_Stop(&h.q);
    std::vector<uint32_t> next(kThreads, 0);
    for (uint32_t v : h.received) ASSERT_EQ(v & 0xFFFFFF, next[v >> 24]++);
  }
}

namespace {

// Posts the next number for each one it takes: every post made while the
// procedure runs must wake the worker again.
void repost(MSGQUEUE_* q) {
  Harness* h = Harness::of(q);
  while (void* m = MsgQueue_Take(q)) {
    uint32_t v = valueOf(m);
    MsgQueue_FreeMessage(q, m);
    h->calls = (int)v;
    if (v < h->repostUpTo) MsgQueue_Post(q, msg(v + 1));
  }
}

}  // namespace

TEST(MsgQueue, APostFromTheProcedureWakesTheWorkerAgain) {
  Harness h;
  h.repostUpTo = 2000;
  MsgQueue_Start(&h.q, repost, 4);
  MsgQueue_Post(&h.q, msg(1));
  EXPECT_TRUE(waitFor([&] { return h.calls.load() == 2000; }));
  MsgQueue_Stop(&h.q);
}

namespace {

// Holds the worker inside the procedure until released, then uses the queue.
void slow(MSGQUEUE_* q) {
  Harness* h = Harness::of(q);
  h->inside = true;
  while (!h->release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  while (void* m = MsgQueue_Take(q)) MsgQueue_FreeMessage(q, m);
  MsgQueue_Post(q, msg(99));  // refused once the stop has begun
  h->returned = true;
}

}  // namespace

TEST(MsgQueue, StopWaitsForTheProcedureToReturn) {
  Harness h;
  MsgQueue_Start(&h.q, slow, 8);
  MsgQueue_Post(&h.q, msg(1));
  ASSERT_TRUE(waitFor([&] { return h.inside.load(); }));
  for (uint32_t v = 2; v < 6; ++v) MsgQueue_Post(&h.q, msg(v));
  std::thread releaser([&] {
    // Let the stop get under way before the procedure goes on.
    while (__atomic_load_n(&h.q.running, __ATOMIC_ACQUIRE)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    h.release = true;
  });
  MsgQueue_Stop(&h.q);
  EXPECT_TRUE(h.returned.load());
  EXPECT_EQ(h.q.slots, nullptr);
  releaser.join();
}

namespace {

void stopsItself(MSGQUEUE_* q) {
  Harness* h = Harness::of(q);
  MsgQueue_Stop(q);
  // Still callable on the stopped record, and harmless.
  EXPECT_EQ(MsgQueue_Take(q), nullptr);
  MSGQUEUE_MSG_* m = msg(5);
  MsgQueue_Post(q, m);
  MsgQueue_FreeMessage(q, m);
  h->returned = true;
}

}  // namespace

TEST(MsgQueue, TheProcedureMayStopItsOwnQueue) {
  Harness h;
  MsgQueue_Start(&h.q, stopsItself, 8);
  MsgQueue_Post(&h.q, msg(1));
  MsgQueue_Post(&h.q, msg(2));
  ASSERT_TRUE(waitFor([&] { return h.returned.load(); }));
  EXPECT_EQ(h.q.running, 0);
  EXPECT_EQ(h.q.slots, nullptr);
  MsgQueue_Stop(&h.q);  // nothing left to do
}

namespace {

// A procedure that takes its time per message, so that stops land mid-delivery.
void busyDrain(MSGQUEUE_* q) {
  Harness* h = Harness::of(q);
  h->inside = true;
  h->calls++;
  while (void* m = MsgQueue_Take(q)) {
    volatile uint32_t spin = 0;
    for (int i = 0; i < 200; ++i) spin = spin + (uint32_t)i;
    {
      std::lock_guard<std::mutex> g(h->lock);
      h->received.push_back(valueOf(m));
    }
    MsgQueue_FreeMessage(q, m);
  }
}

}  // namespace

TEST(MsgQueue, StressManyPostersThenAStopDuringDelivery) {
  constexpr int kRounds = 12, kThreads = 8;
  constexpr uint32_t kPerThread = 3000;
  auto deadline = Clock::now() + std::chrono::seconds(20);
  for (int round = 0; round < kRounds && Clock::now() < deadline; ++round) {
    Harness h;
    MsgQueue_Start(&h.q, busyDrain, 16 + round * 8);
    ASSERT_EQ(h.q.running, 1);
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t) {
      posters.emplace_back([&, t] {
        for (uint32_t i = 0; i < kPerThread; ++i) {
          MsgQueue_Post(&h.q, MsgQueue_NewMessage(&h.q, (uint32_t)t << 24 | i, "stress", -1));
          if (i % 97 == 0 && t == round % kThreads) MsgQueue_Clear(&h.q);
        }
      });
    }
    for (auto& p : posters) p.join();
    // Refill so that the stop meets a busy worker and a non-empty ring.
    ASSERT_TRUE(waitFor([&] { return h.inside.load(); }));
    for (uint32_t i = 0; i < 200; ++i) MsgQueue_Post(&h.q, msg(0xFF000000u | i));
    MsgQueue_Stop(&h.q);
    EXPECT_EQ(h.q.running, 0);
    // Each poster's messages arrived in the order posted, none twice; drops
    // and clears only leave gaps.
    std::vector<int64_t> last(kThreads + 1, -1);
    for (uint32_t v : h.received) {
      uint32_t t = v >> 24, i = v & 0xFFFFFF;
      size_t slot = t == 0xFF ? kThreads : t;
      ASSERT_LT(slot, last.size());
      ASSERT_GT((int64_t)i, last[slot]) << "round " << round << " thread " << t;
      last[slot] = i;
    }
    EXPECT_LE(h.received.size(), (size_t)kThreads * kPerThread + 200);
    EXPECT_GT(h.received.size(), 0u);
  }
}

TEST(MsgQueue, StressRepeatedStartPostStop) {
  // A stop whose wake-up were lost would hang here.
  auto deadline = Clock::now() + std::chrono::seconds(10);
  for (int i = 0; i < 300 && Clock::now() < deadline; ++i) {
    Harness h;
    MsgQueue_Start(&h.q, drain, 4);
    for (uint32_t v = 0; v < (uint32_t)(i % 7); ++v) MsgQueue_Post(&h.q, msg(v));
    if (i % 3 == 0) std::this_thread::yield();
    MsgQueue_Stop(&h.q);
    for (uint32_t j = 1; j < h.received.size(); ++j) ASSERT_GT(h.received[j], h.received[j - 1]);
  }
}
