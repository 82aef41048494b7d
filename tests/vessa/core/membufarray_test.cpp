#include "vessa/core/membufarray.h"

#include "file_fixture.h"

#include "platform/errors.h"
#include "platform/heap.h"

#include <string>
#include <vector>

using namespace fixture;

namespace {

// Elements as the callers make them: a block holding one MemBuf handle.
void* newPiece() {
  auto* h = static_cast<MEMBUF_**>(Mem_Alloc(sizeof(MEMBUF_*)));
  if (h) *h = nullptr;
  return h;
}

void freePiece(void* element) {
  auto* h = static_cast<MEMBUF_**>(element);
  if (!h) return;
  MemBuf_Release(h);
  Mem_Free(h);
}

struct Pieces {
  ARRAY_ a;
  explicit Pieces(const std::vector<std::string>& parts = {}) {
    Array_Init(&a, newPiece, freePiece);
    for (const auto& p : parts) {
      int32_t i = Array_Add(&a);
      MemBuf_AssignBytes(at(i), p.data(), (int32_t)p.size());
    }
  }
  ~Pieces() { Array_Destroy(&a); }
  MEMBUF_** at(int32_t i) { return static_cast<MEMBUF_**>(a.items[i]); }
  std::string piece(int32_t i) {
    return std::string((const char*)MemBuf_Data(at(i)), (size_t)MemBuf_Length(at(i)));
  }
  std::vector<std::string> all() {
    std::vector<std::string> out;
    for (int32_t i = 0; i < a.count; ++i) out.push_back(piece(i));
    return out;
  }
  std::string joined() {
    std::string s;
    for (int32_t i = 0; i < a.count; ++i) s += piece(i);
    return s;
  }
};

struct Buf {
  MEMBUF_* h = nullptr;
  ~Buf() { MemBuf_Release(&h); }
  std::string str() const { return std::string((const char*)MemBuf_Data(&h), (size_t)MemBuf_Length(&h)); }
};

using Parts = std::vector<std::string>;

// The allocator tries this often before it gives up on a block.
constexpr int kAllocTries = 200;

}  // namespace

TEST(MemBufArray, TotalSizeAndConcatSkipEmptyAndMissingPieces) {
  Pieces p({"abc", "", "de"});
  EXPECT_EQ(MemBufArray_TotalSize(&p.a), 5u);
  Buf out;
  MemBufArray_Concat(&p.a, &out.h);
  EXPECT_EQ(out.str(), "abcde");
  EXPECT_EQ(MemBuf_Capacity(&out.h), 5);
  // An element the create callback could not make counts as an empty piece.
  freePiece(p.a.items[1]);
  p.a.items[1] = nullptr;
  EXPECT_EQ(MemBufArray_TotalSize(&p.a), 5u);
  Buf again;
  MemBufArray_Concat(&p.a, &again.h);
  EXPECT_EQ(again.str(), "abcde");
  char got[8] = {};
  EXPECT_EQ(MemBufArray_Read(&p.a, 1, got, 8), 4);
  EXPECT_EQ(std::string(got, 4), "bcde");
  EXPECT_EQ(MemBufArray_Write(&p.a, 2, "XYZ", 3), 5);
  EXPECT_EQ(p.piece(0) + p.piece(2), "abXYZ");
}

TEST(MemBufArray, ConcatOfNoPiecesLeavesTheOutputAndIntoAPieceDoublesIt) {
  Pieces none;
  Buf out;
  MemBuf_AssignBytes(&out.h, "keep", 4);
  MemBufArray_Concat(&none.a, &out.h);
  EXPECT_EQ(out.str(), "keep");
  EXPECT_EQ(MemBufArray_TotalSize(&none.a), 0u);

  Pieces p({"ab", "cd"});
  MemBufArray_Concat(&p.a, p.at(0));
  EXPECT_EQ(p.piece(0), "ababcd");
  EXPECT_EQ(p.piece(1), "cd");
}

TEST(MemBufArray, ReadAcrossPieces) {
  Pieces p({"abcd", "", "efgh", "ij"});
  struct Case {
    int32_t offset, count;
    std::string expected;
  } cases[] = {
      {0, 10, "abcdefghij"}, {0, 100, "abcdefghij"}, {3, 4, "defg"}, {4, 2, "ef"}, {8, 5, "ij"},
      {-2, 5, "abc"},        {-5, 5, ""},            {-20, 5, ""},    {10, 3, ""},  {12, 1, ""},
      {2, 0, ""},            {2, -3, ""},            {INT32_MAX, 5, ""}, {9, INT32_MAX, "j"},
  };
  for (const Case& c : cases) {
    std::string buf(16, '#');
    int32_t n = MemBufArray_Read(&p.a, c.offset, buf.data(), c.count);
    EXPECT_EQ(n, (int32_t)c.expected.size()) << c.offset << "," << c.count;
    EXPECT_EQ(buf.substr(0, (size_t)n), c.expected) << c.offset << "," << c.count;
    EXPECT_EQ(buf.substr((size_t)n), std::string(16 - (size_t)n, '#')) << "wrote past what it read";
    // A null buffer still counts.
    EXPECT_EQ(MemBufArray_Read(&p.a, c.offset, nullptr, c.count), n) << c.offset << "," << c.count;
  }
}

TEST(MemBufArray, WriteOverwritesThenAppendsOnePiece) {
  struct Case {
    Parts before;
    int32_t offset;
    std::string bytes;
    int32_t result;
    Parts after;
  } cases[] = {
      // The rest beyond the last piece becomes one new piece.
      {{"aaaa", "bbbb"}, 5, "0123456789", 15, {"aaaa", "b012", "3456789"}},
      {{"aaaa", "bbbb"}, 3, "xy", 5, {"aaax", "ybbb"}},
      {{"aaaa", "", "bbbb"}, 2, "wxyz", 6, {"aawx", "", "yzbb"}},
      {{"aaaa", "bbbb"}, 6, "xy", 8, {"aaaa", "bbxy"}},
      // At or past the end: one piece, no gap filled.
      {{"aaaa"}, 4, "xyz", 7, {"aaaa", "xyz"}},
      {{"aaaa"}, 1000, "xyz", 1003, {"aaaa", "xyz"}},
      {{}, 7, "xyz", 10, {"xyz"}},
      // A negative offset shortens the count and writes from 0.
      {{"aaaa", "bbbb"}, -2, "XYZWV", 3, {"XYZa", "bbbb"}},
      {{"aaaa"}, -5, "XYZ", 0, {"aaaa"}},
      {{"aaaa"}, 2, "", 2, {"aaaa"}},
  };
  for (const Case& c : cases) {
    Pieces p(c.before);
    int32_t r = MemBufArray_Write(&p.a, c.offset, c.bytes.data(), (int32_t)c.bytes.size());
    EXPECT_EQ(r, c.result) << c.offset << " " << c.bytes;
    EXPECT_EQ(p.all(), c.after) << c.offset << " " << c.bytes;
  }
  Pieces p({"aaaa"});
  EXPECT_EQ(MemBufArray_Write(&p.a, 1, nullptr, 3), 1);
  EXPECT_EQ(p.all(), Parts{"aaaa"});
  // Offset and count near the top of the range do not wrap.
  EXPECT_EQ(MemBufArray_Write(&p.a, INT32_MAX, "z", 1), INT32_MAX);
  EXPECT_EQ(p.all(), (Parts{"aaaa", "z"}));
}

TEST(MemBufArray, WriteCopiesASharedPieceAndLeavesItsOtherHolderAlone) {
  Pieces p({"abcd"});
  Buf other;
  MemBuf_Assign(&other.h, p.at(0));
  ASSERT_EQ(other.h, *p.at(0));
  EXPECT_EQ(MemBufArray_Write(&p.a, 1, "XY", 2), 3);
  EXPECT_EQ(p.piece(0), "aXYd");
  EXPECT_EQ(other.str(), "abcd");
}

TEST(MemBufArray, WriteWithoutMemoryKeepsThePiecesAndReportsWhatWasWritten) {
  Pieces p({"abcd"});
  Buf other;
  MemBuf_Assign(&other.h, p.at(0));
  // The shared piece cannot be copied: it stays as it was, nothing written.
  Platform_HeapFailNext(kAllocTries);
  EXPECT_EQ(MemBufArray_Write(&p.a, 1, "XY", 2), 1);
  Platform_HeapFailNext(0);
  EXPECT_EQ(p.all(), Parts{"abcd"});
  MemBuf_Clear(&other.h);
  // The appended rest cannot be had: the overwritten part counts, no empty piece is left.
  Platform_HeapFailNext(kAllocTries);
  EXPECT_EQ(MemBufArray_Write(&p.a, 2, "XYZW", 4), 4);
  Platform_HeapFailNext(0);
  EXPECT_EQ(p.all(), Parts{"abXY"});
}

class MemBufArrayFiles : public World {
 protected:
  std::string pattern(size_t n) {
    std::string s(n, 0);
    for (size_t i = 0; i < n; ++i) s[i] = (char)(i * 7 + i / 251);
    return s;
  }
  void TearDown() override {
    Platform_FileShortTransfer(0);
    World::TearDown();
  }
};

TEST_F(MemBufArrayFiles, LoadSplitsIntoPiecesBehindTheExistingOnes) {
  std::string data = pattern(2500000);
  spit(c_ / "big.bin", data);
  Pieces p({"head"});
  MemBufArray_LoadFile(&p.a, u"C:\\big.bin", 1000000);
  EXPECT_EQ(Err_GetCode(), 0);
  ASSERT_EQ(p.a.count, 4);
  EXPECT_EQ(MemBuf_Length(p.at(1)), 1000000);
  EXPECT_EQ(MemBuf_Length(p.at(2)), 1000000);
  EXPECT_EQ(MemBuf_Length(p.at(3)), 500000);
  EXPECT_EQ(p.joined(), "head" + data);

  struct Case {
    int32_t pieceSize;
    int32_t pieces;
  } cases[] = {{0, 1}, {-5, 1}, {2500000, 1}, {INT32_MAX, 1}, {999999, 3}, {1250000, 2}};
  for (const Case& c : cases) {
    Pieces q;
    MemBufArray_LoadFile(&q.a, u"C:\\big.bin", c.pieceSize);
    EXPECT_EQ(Err_GetCode(), 0);
    EXPECT_EQ(q.a.count, c.pieces) << c.pieceSize;
    EXPECT_EQ(q.joined(), data) << c.pieceSize;
  }
}

TEST_F(MemBufArrayFiles, LoadOfAnEmptyOrMissingFile) {
  spit(c_ / "empty.bin", "");
  Pieces p({"x"});
  MemBufArray_LoadFile(&p.a, u"C:\\empty.bin", 0);
  EXPECT_EQ(Err_GetCode(), 0);
  EXPECT_EQ(p.all(), Parts{"x"});
  MemBufArray_LoadFile(&p.a, u"C:\\missing.bin", 0);
  EXPECT_EQ(Err_GetCode(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(p.all(), Parts{"x"});
}

TEST_F(MemBufArrayFiles, ShortReadsKeepOnlyTheBytesThatArrived) {
  std::string data = pattern(10000);
  spit(c_ / "f.bin", data);
  Platform_FileShortTransfer(1000);
  // One transfer finds the end early: that piece is short, the load goes on
  // from where the file stands and the sequence is still the file's.
  Platform_FileFault(PLATFORM_FOP_READ, ERROR_HANDLE_EOF, u"f.bin", 5, 1);
  Pieces p;
  MemBufArray_LoadFile(&p.a, u"C:\\f.bin", 4000);
  EXPECT_EQ(Err_GetCode(), 0);
  std::vector<int32_t> lengths;
  for (int32_t i = 0; i < p.a.count; ++i) lengths.push_back(MemBuf_Length(p.at(i)));
  EXPECT_EQ(lengths, (std::vector<int32_t>{4000, 1000, 4000, 1000}));
  EXPECT_EQ(p.joined(), data);
  // The file ends for good after the first piece: no empty piece follows it.
  Platform_FileFaultClear();
  Platform_FileShortTransfer(1000);
  Platform_FileFault(PLATFORM_FOP_READ, ERROR_HANDLE_EOF, u"f.bin", 4, -1);
  Pieces q;
  MemBufArray_LoadFile(&q.a, u"C:\\f.bin", 4000);
  EXPECT_EQ(Err_GetCode(), 0);
  ASSERT_EQ(q.a.count, 1);
  EXPECT_EQ(q.joined(), data.substr(0, 4000));
}

TEST_F(MemBufArrayFiles, AFailedReadEndsTheLoadWithTheSystemsError) {
  spit(c_ / "f.bin", pattern(10000));
  Platform_FileShortTransfer(1000);
  Platform_FileFault(PLATFORM_FOP_READ, ERROR_ACCESS_DENIED, u"f.bin", 5, 1);
  Pieces p;
  MemBufArray_LoadFile(&p.a, u"C:\\f.bin", 4000);
  EXPECT_EQ(Err_GetCode(), ERROR_ACCESS_DENIED);
  ASSERT_EQ(p.a.count, 1);
  EXPECT_EQ(p.joined(), pattern(4000));
}

TEST_F(MemBufArrayFiles, LoadWithoutMemoryForAPiece) {
  spit(c_ / "f.bin", pattern(100));
  Pieces p;
  Platform_HeapFailNext(kAllocTries);
  MemBufArray_LoadFile(&p.a, u"C:\\f.bin", 0);
  Platform_HeapFailNext(0);
  EXPECT_EQ(Err_GetCode(), 1);
  EXPECT_EQ(A(Err_GetMessage()), "Not enough memory.");
  EXPECT_EQ(p.a.count, 0);
}

TEST_F(MemBufArrayFiles, SaveWritesThePiecesInOrderAndRoundTrips) {
  Pieces p({"abc", "", "defg", "h"});
  freePiece(p.a.items[1]);
  p.a.items[1] = nullptr;
  spit(c_ / "out.bin", "previous content, longer");
  MemBufArray_SaveFile(&p.a, u"C:\\out.bin");
  EXPECT_EQ(Err_GetCode(), 0);
  EXPECT_EQ(slurp(c_ / "out.bin"), "abcdefgh");
  Pieces back;
  MemBufArray_LoadFile(&back.a, u"C:\\out.bin", 3);
  EXPECT_EQ(back.all(), (Parts{"abc", "def", "gh"}));
  Pieces none;
  MemBufArray_SaveFile(&none.a, u"C:\\out.bin");
  EXPECT_EQ(Err_GetCode(), 0);
  EXPECT_EQ(fs::file_size(c_ / "out.bin"), 0u);
}

TEST_F(MemBufArrayFiles, SaveKeepsTheFirstFailure) {
  Pieces p({"abc", "def", "ghi"});
  // The first piece's write fails once; the later ones would succeed.
  Platform_FileFault(PLATFORM_FOP_WRITE, ERROR_DISK_FULL, u"out.bin", 0, 1);
  MemBufArray_SaveFile(&p.a, u"C:\\out.bin");
  EXPECT_EQ(Err_GetCode(), ERROR_DISK_FULL);
  EXPECT_EQ(slurp(c_ / "out.bin"), "");
  Platform_FileFaultClear();
  Platform_FileFault(PLATFORM_FOP_WRITE, ERROR_DISK_FULL, u"out.bin", 1, 1);
  MemBufArray_SaveFile(&p.a, u"C:\\out.bin");
  EXPECT_EQ(Err_GetCode(), ERROR_DISK_FULL);
  EXPECT_EQ(slurp(c_ / "out.bin"), "abc");
  // A file that cannot be opened writes nothing.
  fs::create_directories(c_ / "dir");
  MemBufArray_SaveFile(&p.a, u"C:\\dir");
  EXPECT_NE(Err_GetCode(), 0);
}
