#include "vessa/core/membuf.h"
#include "vessa/core/vessa.h"

#include "platform/heap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes bytesOf(MEMBUF_* const* h) {
  const uint8_t* d = MemBuf_Data(h);
  return Bytes(d, d + (*h ? (*h)->length : 0));
}

// Handles made by the tests; released at the end so LeakSanitizer sees every record.
struct Buf {
  MEMBUF_* h = nullptr;
  Buf() = default;
  explicit Buf(Bytes b) { MemBuf_InitBytes(&h, b.data(), (int32_t)b.size()); }
  ~Buf() { MemBuf_Clear(&h); }
  Bytes bytes() const { return bytesOf(&h); }
};

TEST(MemBuf, InitAndAssignFromBytes) {
  uint8_t raw[] = {1, 2, 3};
  MEMBUF_* h = reinterpret_cast<MEMBUF_*>(0x1);  // uninitialised on entry
  MemBuf_InitBytes(&h, raw, 0);
  EXPECT_EQ(h, nullptr);
  MemBuf_InitBytes(&h, nullptr, 3);
  EXPECT_EQ(h, nullptr);
  MemBuf_InitBytes(&h, raw, 3);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->refCount, 1u);
  EXPECT_EQ(h->capacity, 3);
  EXPECT_EQ(h->length, 3);
  EXPECT_EQ(bytesOf(&h), (Bytes{1, 2, 3}));
  // The new record is built before the old one goes: its own bytes may be the source.
  MemBuf_AssignBytes(&h, MemBuf_Data(&h) + 1, 2);
  EXPECT_EQ(bytesOf(&h), (Bytes{2, 3}));
  MemBuf_AssignBytes(&h, raw, -1);
  EXPECT_EQ(h, nullptr);
}

TEST(MemBuf, AssignCopyIsDeepAndDropsEmptySources) {
  Buf a(Bytes{9, 8, 7}), b, empty;
  MemBuf_AssignCopy(&b.h, &a.h);
  EXPECT_NE(b.h, a.h);
  EXPECT_EQ(b.bytes(), (Bytes{9, 8, 7}));
  EXPECT_EQ(a.h->refCount, 1u);
  MemBuf_AssignCopy(&b.h, &b.h);
  EXPECT_EQ(b.bytes(), (Bytes{9, 8, 7}));
  MemBuf_SetLength(&empty.h, 0);  // null stays null for 0
  MemBuf_SetCapacity(&empty.h, 4);
  ASSERT_NE(empty.h, nullptr);
  MemBuf_AssignCopy(&b.h, &empty.h);
  EXPECT_EQ(b.h, nullptr);
}

TEST(MemBuf, SetLengthUnsharedSharedAndNull) {
  Buf a(Bytes{1, 2, 3});
  MemBuf_SetLength(&a.h, 0);
  ASSERT_NE(a.h, nullptr);  // unshared: a record of length 0 stays
  EXPECT_EQ(a.h->length, 0);
  EXPECT_EQ(a.h->capacity, 3);
  MemBuf_SetLength(&a.h, 5);
  EXPECT_EQ(a.h->capacity, 5);
  EXPECT_EQ(a.h->length, 5);
  EXPECT_EQ(a.bytes()[0], 1);  // growth keeps the bytes

  Buf shared;
  MemBuf_InitCopy(&shared.h, &a.h);
  EXPECT_EQ(a.h->refCount, 2u);
  MemBuf_SetLength(&shared.h, 2);
  EXPECT_NE(shared.h, a.h);
  EXPECT_EQ(shared.h->capacity, 2);
  EXPECT_EQ(shared.bytes(), (Bytes{1, 2}));
  EXPECT_EQ(a.h->refCount, 1u);
  EXPECT_EQ(a.h->length, 5);

  MemBuf_Assign(&shared.h, &a.h);
  MemBuf_SetLength(&shared.h, 0);
  EXPECT_EQ(shared.h, nullptr);
  EXPECT_EQ(a.h->refCount, 1u);

  Buf n;
  MemBuf_SetLength(&n.h, -4);
  EXPECT_EQ(n.h, nullptr);
  MemBuf_SetLength(&n.h, 4);
  ASSERT_NE(n.h, nullptr);
  EXPECT_EQ(n.h->capacity, 4);
}

TEST(MemBuf, SetCapacity) {
  Buf a(Bytes{1, 2, 3, 4, 5, 6});
  MemBuf_SetCapacity(&a.h, 6);
  EXPECT_EQ(a.h->capacity, 6);
  MemBuf_SetCapacity(&a.h, 3);
  EXPECT_EQ(a.h->capacity, 3);
  EXPECT_EQ(a.bytes(), (Bytes{1, 2, 3}));
  MemBuf_SetCapacity(&a.h, 0);
  ASSERT_NE(a.h, nullptr);  // unshared with 0 keeps a capacity-0 record
  EXPECT_EQ(a.h->capacity, 0);
  EXPECT_EQ(a.h->length, 0);
  EXPECT_EQ(MemBuf_IsNull(&a.h), 0);
  MemBuf_SetCapacity(&a.h, -1);
  EXPECT_EQ(a.h, nullptr);
  EXPECT_EQ(MemBuf_IsNull(&a.h), 1);

  Buf b(Bytes{1, 2, 3}), c;
  MemBuf_InitCopy(&c.h, &b.h);
  MemBuf_SetCapacity(&c.h, 10);
  EXPECT_NE(c.h, b.h);
  EXPECT_EQ(c.h->capacity, 10);
  EXPECT_EQ(c.bytes(), (Bytes{1, 2, 3}));
  MemBuf_Release(&c.h);
  MemBuf_InitCopy(&c.h, &b.h);
  MemBuf_SetCapacity(&c.h, 0);
  EXPECT_EQ(c.h, nullptr);
  EXPECT_EQ(b.h->refCount, 1u);
  EXPECT_EQ(MemBuf_Capacity(&c.h), 0);
}

TEST(MemBuf, DataPointersNeverNullAndGetBufferUnshares) {
  Buf n;
  const uint8_t* d = MemBuf_Data(&n.h);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d[0], 0);
  EXPECT_EQ(MemBuf_GetBuffer(&n.h), d);

  Buf a(Bytes{5, 6}), b;
  MemBuf_InitCopy(&b.h, &a.h);
  uint8_t* w = MemBuf_GetBuffer(&b.h);
  EXPECT_NE(b.h, a.h);
  EXPECT_EQ(b.h->capacity, 2);
  w[0] = 0x55;
  EXPECT_EQ(a.bytes(), (Bytes{5, 6}));
  EXPECT_EQ(b.bytes(), (Bytes{0x55, 6}));

  // A shared record of length 0 gives way to null, and the empty word.
  Buf e, f;
  MemBuf_SetLength(&e.h, 3);
  MemBuf_SetLength(&e.h, 0);
  MemBuf_InitCopy(&f.h, &e.h);
  EXPECT_EQ(MemBuf_GetBuffer(&f.h), d);
  EXPECT_EQ(f.h, nullptr);
}

TEST(MemBuf, Appends) {
  Buf a;
  MemBuf_AppendByte(&a.h, 0xAA);
  MemBuf_AppendUInt16(&a.h, 0x1234);
  uint8_t raw[] = {1, 2};
  MemBuf_AppendBytes(&a.h, raw, 2);
  MemBuf_AppendBytes(&a.h, raw, 0);
  MemBuf_AppendBytes(&a.h, nullptr, 2);
  EXPECT_EQ(a.bytes(), (Bytes{0xAA, 0x34, 0x12, 1, 2}));
  EXPECT_EQ(a.h->capacity, 5);  // exact growth

  Buf shared;
  MemBuf_InitCopy(&shared.h, &a.h);
  MemBuf_AppendByte(&shared.h, 9);
  EXPECT_EQ(a.bytes(), (Bytes{0xAA, 0x34, 0x12, 1, 2}));
  EXPECT_EQ(shared.h->length, 6);
}

TEST(MemBuf, AppendsFromTheBuffersOwnBytes) {
  Buf a(Bytes{1, 2, 3});
  MemBuf_AppendMemBuf(&a.h, &a.h);
  EXPECT_EQ(a.bytes(), (Bytes{1, 2, 3, 1, 2, 3}));
  // The raw form with a pointer into the record survives the reallocation.
  for (int i = 0; i < 6; ++i) MemBuf_AppendBytes(&a.h, MemBuf_Data(&a.h), a.h->length);
  EXPECT_EQ(a.h->length, 6 << 6);
  for (int i = 0; i < a.h->length; ++i) ASSERT_EQ(MemBuf_Data(&a.h)[i], 1 + i % 3);
  Buf b(Bytes{7, 8}), c;
  MemBuf_InitCopy(&c.h, &b.h);
  MemBuf_AppendMemBuf(&c.h, &b.h);  // a sharer as source
  EXPECT_EQ(c.bytes(), (Bytes{7, 8, 7, 8}));
  EXPECT_EQ(b.bytes(), (Bytes{7, 8}));
  Buf n;
  MemBuf_AppendMemBuf(&b.h, &n.h);
  EXPECT_EQ(b.bytes(), (Bytes{7, 8}));
}

TEST(MemBuf, InsertBytes) {
  struct Case {
    Bytes start;
    int32_t offset;
    Bytes source;
    int32_t count;
    Bytes want;
  } cases[] = {
      {{0xAA, 0xBB}, -2, {1, 2, 3}, 3, {3, 0xAA, 0xBB}},
      {{0xAA, 0xBB}, 2, {1, 2, 3}, 3, {0xAA, 0xBB, 1, 2, 3}},
      {{0xAA, 0xBB}, 1, {1, 2, 3}, 3, {0xAA, 1, 2, 3, 0xBB}},
      {{0xAA, 0xBB}, 0, {1}, 1, {1, 0xAA, 0xBB}},
      {{0xAA, 0xBB}, 4, {1}, 1, {0xAA, 0xBB, 0, 0, 1}},  // the gap is zero-filled
      {{}, 3, {1, 2}, 2, {0, 0, 0, 1, 2}},
      {{0xAA}, -3, {1, 2, 3}, 3, {0xAA}},
      {{0xAA}, 0, {1, 2, 3}, 0, {0xAA}},
      {{0xAA}, INT32_MIN, {1, 2, 3}, 3, {0xAA}},
  };
  for (const Case& c : cases) {
    Buf a(c.start);
    Bytes src = c.source;
    MemBuf_InsertBytes(&a.h, c.offset, src.data(), c.count);
    EXPECT_EQ(a.bytes(), c.want) << "offset " << c.offset;
    EXPECT_EQ(src, c.source);
  }
}

TEST(MemBuf, InsertWhoseEndWouldPassTwoGigabytesStoresNothing) {
  Buf a(Bytes{1, 2});
  uint8_t raw[] = {9, 9};
  MemBuf_InsertBytes(&a.h, INT32_MAX, raw, 2);
  MemBuf_InsertBytes(&a.h, INT32_MAX - 1, raw, 2);
  EXPECT_EQ(a.bytes(), (Bytes{1, 2}));
}

TEST(MemBuf, InsertFromTheBuffersOwnBytes) {
  Buf a(Bytes{0xAA, 0xBB});
  MemBuf_InsertMemBuf(&a.h, 1, &a.h);
  EXPECT_EQ(a.bytes(), (Bytes{0xAA, 0xAA, 0xBB, 0xBB}));
  MemBuf_SetCapacity(&a.h, 64);  // room to spare: the insert moves bytes in place
  MemBuf_InsertBytes(&a.h, 1, MemBuf_Data(&a.h) + 1, 3);
  EXPECT_EQ(a.bytes(), (Bytes{0xAA, 0xAA, 0xBB, 0xBB, 0xAA, 0xBB, 0xBB}));
  Buf n;
  MemBuf_InsertMemBuf(&a.h, 0, &n.h);
  EXPECT_EQ(a.h->length, 7);
}

TEST(MemBuf, Delete) {
  struct Case {
    int32_t offset, count;
    Bytes want;
  } cases[] = {{1, 1, {0xAA, 0xCC}}, {1, 5, {0xAA}}, {3, 1, {0xAA, 0xBB, 0xCC}},
               {9, 1, {0xAA, 0xBB, 0xCC}}, {-1, 2, {0xBB, 0xCC}}, {-2, 2, {0xAA, 0xBB, 0xCC}},
               {0, 0, {0xAA, 0xBB, 0xCC}}, {1, INT32_MAX, {0xAA}}, {INT32_MIN, INT32_MAX, {0xAA, 0xBB, 0xCC}}};
  for (const Case& c : cases) {
    Buf a(Bytes{0xAA, 0xBB, 0xCC}), keep;
    MemBuf_InitCopy(&keep.h, &a.h);
    MemBuf_Delete(&a.h, c.offset, c.count);
    EXPECT_EQ(a.bytes(), c.want) << c.offset << "," << c.count;
    EXPECT_EQ(keep.bytes(), (Bytes{0xAA, 0xBB, 0xCC}));
  }
  Buf n;
  MemBuf_Delete(&n.h, 0, 1);
  EXPECT_EQ(n.h, nullptr);
  Buf e, f;
  MemBuf_SetLength(&e.h, 3);
  MemBuf_SetLength(&e.h, 0);
  MemBuf_InitCopy(&f.h, &e.h);
  MemBuf_Delete(&f.h, 0, 1);
  EXPECT_EQ(f.h, nullptr);
  EXPECT_EQ(e.h->refCount, 1u);
}

TEST(MemBuf, Compare) {
  Buf null, empty, aa(Bytes{0xAA}), aabb(Bytes{0xAA, 0xBB}), ab(Bytes{0xAB}), aa2(Bytes{0xAA});
  MemBuf_SetCapacity(&empty.h, 4);
  ASSERT_NE(empty.h, nullptr);
  EXPECT_EQ(MemBuf_Compare(&null.h, &empty.h), -1);
  EXPECT_EQ(MemBuf_Compare(&empty.h, &null.h), 1);
  EXPECT_EQ(MemBuf_Compare(&null.h, &null.h), 0);
  EXPECT_EQ(MemBuf_Compare(&aa.h, &aabb.h), -1);
  EXPECT_EQ(MemBuf_Compare(&aabb.h, &aa.h), 1);
  EXPECT_GT(MemBuf_Compare(&ab.h, &aabb.h), 0);
  EXPECT_LT(MemBuf_Compare(&aabb.h, &ab.h), 0);
  EXPECT_EQ(MemBuf_Compare(&aa.h, &aa2.h), 0);
  EXPECT_EQ(MemBuf_Compare(&null.h, &aa.h), -1);
  EXPECT_EQ(MemBuf_Compare(&aa.h, &null.h), 1);
  EXPECT_EQ(MemBuf_Compare(&aa.h, &aa.h), 0);

  uint8_t raw[] = {0xAA, 0xBB};
  EXPECT_EQ(MemBuf_CompareBytes(&aa.h, raw, -1), 1);
  EXPECT_EQ(MemBuf_CompareBytes(&aabb.h, raw, 2), 0);
  EXPECT_EQ(MemBuf_CompareBytes(&aa.h, raw, 2), -1);
  EXPECT_EQ(MemBuf_CompareBytes(&null.h, nullptr, 0), 0);
  EXPECT_EQ(MemBuf_CompareBytes(&null.h, raw, 0), -1);
  EXPECT_EQ(MemBuf_CompareBytes(&empty.h, nullptr, 0), 1);
  EXPECT_LT(MemBuf_CompareBytes(&aabb.h, raw + 1, 1), 0);
}

TEST(MemBuf, OperationsLeaveTheErrorRecordAlone) {
  Err_Set(42, u"kept", -1);
  Buf a(Bytes{1, 2, 3}), b;
  MemBuf_AppendBytes(&a.h, MemBuf_Data(&a.h), 3);
  MemBuf_InsertBytes(&a.h, 10, MemBuf_Data(&a.h), 3);
  MemBuf_Delete(&a.h, 1, 1);
  MemBuf_AssignCopy(&b.h, &a.h);
  MemBuf_Compare(&a.h, &b.h);
  EXPECT_EQ(Err_GetCode(), 42);
}

TEST(MemBuf, FailedGrowthLeavesNullAndStoresNothing) {
  Err_Set(0, nullptr, 0);
  Buf a(Bytes{1, 2, 3});
  Platform_HeapFailNext(3);  // the reallocation's three attempts
  MemBuf_AppendByte(&a.h, 4);
  Platform_HeapFailNext(0);
  EXPECT_EQ(a.h, nullptr);  // the unshared block went back to the heap (LeakSanitizer checks)
  MemBuf_AppendByte(&a.h, 4);
  EXPECT_EQ(a.bytes(), (Bytes{4}));
}

// Random operation sequences against a plain vector: lengths, bytes and
// sharing must agree after every step.
TEST(MemBuf, RandomSequencesAgreeWithAVectorModel) {
  std::mt19937 rng(99);
  for (int round = 0; round < 50; ++round) {
    Buf a, other;
    Bytes model, otherModel;
    for (int step = 0; step < 200; ++step) {
      int32_t off = (int32_t)(rng() % 24) - 4, n = (int32_t)(rng() % 10) - 2;
      Bytes src(10);
      for (auto& b : src) b = (uint8_t)rng();
      switch (rng() % 8) {
        case 0:
          MemBuf_AppendBytes(&a.h, src.data(), n);
          if (n > 0) model.insert(model.end(), src.begin(), src.begin() + n);
          break;
        case 1: {
          MemBuf_InsertBytes(&a.h, off, src.data(), n);
          int64_t o = off, k = n;
          const uint8_t* s = src.data();
          if (o < 0) k += o, s -= o, o = 0;
          if (k > 0) {
            if ((size_t)o > model.size()) model.resize((size_t)o, 0);
            model.insert(model.begin() + o, s, s + k);
          }
          break;
        }
        case 2: {
          MemBuf_Delete(&a.h, off, n);
          int64_t o = off, k = n;
          if (o < 0) k += o, o = 0;
          if (k > 0 && (size_t)o < model.size()) model.erase(model.begin() + o, model.begin() + std::min<int64_t>(o + k, model.size()));
          break;
        }
        case 3:
          MemBuf_Assign(&other.h, &a.h);
          otherModel = model;
          break;
        case 4:
          MemBuf_AppendMemBuf(&a.h, &a.h);
          {
            Bytes copy = model;
            model.insert(model.end(), copy.begin(), copy.end());
          }
          if (model.size() > 4096) {
            MemBuf_SetLength(&a.h, 100);
            model.resize(100);
          }
          break;
        case 5:
          MemBuf_InsertMemBuf(&a.h, off, &a.h);
          {
            Bytes copy = model;
            int64_t o = off, k = (int64_t)copy.size();
            const uint8_t* s = copy.data();
            if (o < 0) k += o, s -= o, o = 0;
            if (k > 0) {
              if ((size_t)o > model.size()) model.resize((size_t)o, 0);
              model.insert(model.begin() + o, s, s + k);
            }
          }
          if (model.size() > 4096) {
            MemBuf_SetLength(&a.h, 100);
            model.resize(100);
          }
          break;
        case 6:
          MemBuf_AppendByte(&a.h, src[0]);
          model.push_back(src[0]);
          break;
        case 7:
          if (!model.empty()) {
            MemBuf_GetBuffer(&a.h)[0] ^= 0xFF;
            model[0] ^= 0xFF;
          }
          break;
      }
      ASSERT_EQ(a.bytes(), model) << "round " << round << " step " << step;
      ASSERT_EQ(other.bytes(), otherModel) << "round " << round << " step " << step;
    }
  }
}

}  // namespace
