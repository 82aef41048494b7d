// Memory, buffer and file streams, the scratch block and copying between streams.
#include "vessa/core/stream.h"
#include "vessa/core/stream_internal.h"

#include "vessa/core/file.h"
#include "vessa/core/mem.h"

#include "file_fixture.h"

#include "platform/errors.h"
#include "platform/heap.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

using namespace fixture;

namespace {

std::string bytes(size_t n, int seed = 1) {
  std::string s(n, 0);
  for (size_t i = 0; i < n; ++i) s[i] = (char)(i * 31 + (size_t)seed);
  return s;
}

// A memory stream closed at scope end.
struct Mem {
  MEM_STREAM_ m;
  Mem() { MemStream_Init(&m.stream); }
  ~Mem() { m.stream.procs.close(&m.stream); }
  STREAM_* s() { return &m.stream; }
  MEM_STREAM_DATA_& d() { return m.data; }
  std::string str() const { return std::string((const char*)m.data.buffer, (size_t)m.data.size); }
};

struct File {
  FILE_STREAM_ f;
  File() { FileStream_Init(&f.stream); }
  ~File() { f.stream.procs.close(&f.stream); }
  STREAM_* s() { return &f.stream; }
  FILE_STREAM_DATA_& d() { return f.data; }
};

class Streams : public World {};

}  // namespace

// ---- memory stream --------------------------------------------------------------------

TEST(MemStream, InitAndTheTable) {
  MEM_STREAM_ m;
  std::memset(&m, 0xCD, sizeof m);
  EXPECT_EQ(MemStream_Init(&m.stream), &m.stream);
  EXPECT_EQ(m.stream.scratch, nullptr);
  EXPECT_EQ(m.data.capacity, 0);
  EXPECT_EQ(m.data.size, 0);
  EXPECT_EQ(m.data.position, 0);
  EXPECT_EQ(MemStream_Data(&m.stream), nullptr);
  EXPECT_EQ(m.stream.procs.getSize(&m.stream), 0);
  EXPECT_EQ(m.stream.procs.read(&m.stream, nullptr, 10), 0);
  m.stream.procs.close(&m.stream);
}

TEST(MemStream, GrowthSeekAndRead) {
  Mem m;
  Err_Set(77, nullptr, 0);
  std::string data = bytes(300);
  EXPECT_EQ(m.s()->procs.write(m.s(), data.data(), 300), 300);
  EXPECT_EQ(m.d().capacity, 512);
  EXPECT_EQ(m.d().size, 300);
  EXPECT_EQ(m.d().position, 300);
  EXPECT_EQ(Err_GetCode(), 77);  // moving bytes in memory records nothing
  EXPECT_EQ(m.s()->procs.seek(m.s(), 1000), 300);
  EXPECT_EQ(m.s()->procs.seek(m.s(), -5), 0);
  EXPECT_EQ(m.s()->procs.getPosition(m.s()), 0);

  char buf[200];
  EXPECT_EQ(m.s()->procs.read(m.s(), buf, 200), 200);
  EXPECT_EQ(std::string(buf, 200), data.substr(0, 200));
  EXPECT_EQ(m.s()->procs.read(m.s(), nullptr, 50), 50);  // skips
  EXPECT_EQ(m.d().position, 250);
  EXPECT_EQ(m.s()->procs.read(m.s(), buf, 200), 50);
  EXPECT_EQ(std::string(buf, 50), data.substr(250));
  EXPECT_EQ(m.s()->procs.read(m.s(), buf, 200), 0);
  EXPECT_EQ(m.s()->procs.read(m.s(), buf, 0), 0);
  EXPECT_EQ(m.s()->procs.read(m.s(), buf, -1), 0);
  EXPECT_EQ(m.s()->procs.write(m.s(), buf, 0), 0);
  EXPECT_EQ(m.s()->procs.write(m.s(), buf, -7), 0);

  // An overwrite in the middle keeps the size; one past the end extends it.
  m.s()->procs.seek(m.s(), 290);
  EXPECT_EQ(m.s()->procs.write(m.s(), "0123456789ABCDEF", 16), 16);
  EXPECT_EQ(m.d().size, 306);
  EXPECT_EQ(m.str().substr(290), "0123456789ABCDEF");
  EXPECT_EQ(Err_GetCode(), 77);
}

TEST(MemStream, DoublingCoversLargeWrites) {
  Mem m;
  std::string data = bytes(5000);
  m.s()->procs.write(m.s(), data.data(), 1);
  EXPECT_EQ(m.d().capacity, 256);
  m.s()->procs.write(m.s(), data.data() + 1, 4999);
  EXPECT_EQ(m.d().capacity, 8192);
  EXPECT_EQ(m.str(), data);
}

// Without a source the new bytes are zeros, never what the allocator left.
TEST(MemStream, NullSourceWritesZerosPastTheOldEnd) {
  Mem m;
  m.s()->procs.write(m.s(), "abcdef", 6);
  m.s()->procs.seek(m.s(), 2);
  EXPECT_EQ(m.s()->procs.write(m.s(), nullptr, 10), 10);
  EXPECT_EQ(m.d().size, 12);
  EXPECT_EQ(m.str(), std::string("abcdef\0\0\0\0\0\0", 12));
  // A fresh block: all zeros.
  Mem n;
  EXPECT_EQ(n.s()->procs.write(n.s(), nullptr, 700), 700);
  EXPECT_EQ(n.str(), std::string(700, '\0'));
}

TEST(MemStream, FailedGrowthChangesNothing) {
  Mem m;
  m.s()->procs.write(m.s(), "abc", 3);
  void* before = m.d().buffer;
  Err_Set(0, nullptr, 0);
  Platform_HeapFailNext(3);
  EXPECT_EQ(m.s()->procs.write(m.s(), bytes(1000).data(), 1000), 0);
  Platform_HeapFailNext(0);
  EXPECT_EQ(Err_GetCode(), 1);
  EXPECT_EQ(A(Err_GetMessage()), "Not enough memory.");
  EXPECT_EQ(m.d().buffer, before);
  EXPECT_EQ(m.d().capacity, 256);
  EXPECT_EQ(m.d().size, 3);
  EXPECT_EQ(m.d().position, 3);
  EXPECT_EQ(m.str(), "abc");
}

// The allocator takes 32-bit sizes: a stream that would pass them refuses the
// write instead of handing a wrapped size to the reallocation.
TEST(MemStream, GrowthBeyondTheAllocatorsReachFails) {
  Mem m;
  m.s()->procs.write(m.s(), "abc", 3);
  MEM_STREAM_DATA_ saved = m.d();
  m.d().size = m.d().position = 0xFFFFFFF0ll;
  Err_Set(0, nullptr, 0);
  EXPECT_EQ(m.s()->procs.write(m.s(), "0123456789ABCDEF0123", 20), 0);
  EXPECT_EQ(Err_GetCode(), 1);
  EXPECT_EQ(A(Err_GetMessage()), "Not enough memory.");
  EXPECT_EQ(m.d().buffer, saved.buffer);
  EXPECT_EQ(m.d().capacity, saved.capacity);
  m.d() = saved;
}

TEST(MemStream, ClearMoveAndScratch) {
  Mem a;
  a.s()->procs.write(a.s(), "hello", 5);
  char* scratch = static_cast<char*>(Stream_ReserveScratch(a.s(), 10));
  ASSERT_NE(scratch, nullptr);
  std::memcpy(scratch, "0123456789", 10);
  scratch = static_cast<char*>(Stream_ReserveScratch(a.s(), 4000));
  ASSERT_NE(scratch, nullptr);
  EXPECT_EQ(std::string(scratch, 10), "0123456789");
  EXPECT_EQ(a.s()->scratch, scratch);

  Mem b;
  MemStream_InitMove(b.s(), a.s());
  EXPECT_EQ(b.str(), "hello");
  EXPECT_EQ(b.s()->scratch, scratch);
  EXPECT_EQ(a.s()->scratch, nullptr);
  EXPECT_EQ(a.d().buffer, nullptr);
  EXPECT_EQ(a.d().capacity + a.d().size + a.d().position, 0);
  EXPECT_EQ(a.s()->procs.write(a.s(), "x", 1), 1);  // the source's table stays
  MemStream_InitMove(b.s(), b.s());                   // onto itself: nothing
  EXPECT_EQ(b.str(), "hello");

  MemStream_Clear(b.s());
  EXPECT_EQ(MemStream_Data(b.s()), nullptr);
  EXPECT_EQ(b.d().capacity + b.d().size + b.d().position, 0);
  EXPECT_EQ(b.s()->scratch, scratch);  // the scratch block stays
  EXPECT_EQ(b.s()->procs.write(b.s(), "again", 5), 5);
  EXPECT_EQ(b.str(), "again");
  Stream_ReserveScratch(b.s(), 0);
  EXPECT_EQ(b.s()->scratch, nullptr);
  Stream_ReserveScratch(b.s(), -3);
}

TEST_F(Streams, MemStreamLoadFile) {
  Mem m;
  std::string data = bytes(1000);
  spit(c_ / "k.bin", data);
  m.s()->procs.write(m.s(), "old", 3);
  MemStream_LoadFile(m.s(), u"C:\\k.bin");
  EXPECT_EQ(Err_GetCode(), 0);
  EXPECT_EQ(m.d().size, 1000);
  EXPECT_EQ(m.d().position, 1000);
  EXPECT_EQ(m.d().capacity, 1024);
  EXPECT_EQ(m.str(), data);
  char b[10];
  EXPECT_EQ(m.s()->procs.read(m.s(), b, 10), 0);
  m.s()->procs.seek(m.s(), 0);
  EXPECT_EQ(m.s()->procs.read(m.s(), b, 10), 10);

  spit(c_ / "empty.bin", "");
  MemStream_LoadFile(m.s(), u"C:\\empty.bin");
  EXPECT_EQ(Err_GetCode(), 0);
  EXPECT_EQ(m.d().size, 0);
  EXPECT_EQ(m.d().position, 0);
  EXPECT_EQ(m.d().capacity, 256);
  EXPECT_NE(MemStream_Data(m.s()), nullptr);

  MemStream_LoadFile(m.s(), u"C:\\missing.bin");
  EXPECT_EQ(Err_GetCode(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(m.d().size, 0);
  EXPECT_EQ(MemStream_Data(m.s()), nullptr);

  // A read that fails leaves nothing that looks like the file's bytes.
  Platform_FileFault(PLATFORM_FOP_READ, ERROR_READ_FAULT, u"k.bin", 0, 1);
  MemStream_LoadFile(m.s(), u"C:\\k.bin");
  EXPECT_EQ(Err_GetCode(), ERROR_READ_FAULT);
  EXPECT_EQ(m.d().size, 0);
  EXPECT_EQ(m.d().position, 0);
}

TEST_F(Streams, SaveFileOfBothMemoryKinds) {
  Mem m;
  std::string data = bytes(70000);
  m.s()->procs.write(m.s(), data.data(), (int32_t)data.size());
  MemStream_SaveFile(m.s(), u"C:\\out.bin");
  EXPECT_EQ(Err_GetCode(), 0);
  EXPECT_EQ(slurp(c_ / "out.bin"), data);

  Mem empty;
  MemStream_SaveFile(empty.s(), u"C:\\out.bin");
  EXPECT_EQ(Err_GetCode(), 0);
  EXPECT_EQ(fs::file_size(c_ / "out.bin"), 0u);

  BUF_STREAM_ b;
  BufStream_Init(&b.stream, data.data(), 1234);
  BufStream_SaveFile(&b.stream, u"C:\\buf.bin");
  EXPECT_EQ(Err_GetCode(), 0);
  EXPECT_EQ(slurp(c_ / "buf.bin"), data.substr(0, 1234));

  MemStream_SaveFile(m.s(), u"C:\\no\\such\\folder\\x.bin");
  EXPECT_EQ(Err_GetCode(), ERROR_PATH_NOT_FOUND);
  Platform_FileFault(PLATFORM_FOP_WRITE, ERROR_DISK_FULL, u"full.bin", 0, 1);
  MemStream_SaveFile(m.s(), u"C:\\full.bin");
  EXPECT_EQ(Err_GetCode(), ERROR_DISK_FULL);
  b.stream.procs.close(&b.stream);
}

// ---- buffer stream ----------------------------------------------------------------------

TEST(BufStream, ReadsTheCallersBytesAndRefusesWrites) {
  const char text[] = "0123456789";
  BUF_STREAM_ b;
  BufStream_Init(&b.stream, text, 10);
  STREAM_* s = &b.stream;
  EXPECT_EQ(s->procs.getSize(s), 10);
  char buf[8];
  EXPECT_EQ(s->procs.read(s, buf, 4), 4);
  EXPECT_EQ(std::string(buf, 4), "0123");
  EXPECT_EQ(s->procs.read(s, nullptr, 2), 2);
  EXPECT_EQ(s->procs.read(s, buf, 8), 4);
  EXPECT_EQ(std::string(buf, 4), "6789");
  EXPECT_EQ(s->procs.seek(s, 11), 10);
  EXPECT_EQ(s->procs.seek(s, -1), 0);
  s->procs.seek(s, 3);

  Err_Set(0, nullptr, 0);
  EXPECT_EQ(s->procs.write(s, "x", 0), 0);
  EXPECT_EQ(Err_GetCode(), 0);  // a count below 1 records nothing
  EXPECT_EQ(s->procs.write(s, "x", 1), 0);
  EXPECT_EQ(Err_GetCode(), 1);
  EXPECT_EQ(A(Err_GetMessage()), "Invaid operation.");
  EXPECT_EQ(s->procs.getPosition(s), 3);
  EXPECT_EQ(std::string(text), "0123456789");

  ASSERT_NE(Stream_ReserveScratch(s, 16), nullptr);
  BUF_STREAM_ t;
  BufStream_InitMove(&t.stream, s);
  EXPECT_EQ(t.data.buffer, (const uint8_t*)text);
  EXPECT_EQ(t.data.position, 3);
  EXPECT_EQ(b.data.buffer, nullptr);
  EXPECT_EQ(b.data.size, 0);
  EXPECT_EQ(b.stream.scratch, nullptr);
  // Moving a buffer stream onto itself leaves it empty.
  BufStream_InitMove(&t.stream, &t.stream);
  EXPECT_EQ(t.data.size, 0);
  EXPECT_EQ(t.data.buffer, nullptr);
  EXPECT_EQ(t.stream.scratch, nullptr);  // and its scratch block is freed, not lost
  t.stream.procs.close(&t.stream);
  b.stream.procs.close(&b.stream);
}

TEST(BufStream, NullBytesGiveAnEmptyStream) {
  BUF_STREAM_ b;
  BufStream_Init(&b.stream, nullptr, 100);
  char c;
  EXPECT_EQ(b.stream.procs.getSize(&b.stream), 0);
  EXPECT_EQ(b.stream.procs.read(&b.stream, &c, 1), 0);
  BufStream_Init(&b.stream, "abc", -4);
  EXPECT_EQ(b.stream.procs.getSize(&b.stream), 0);
  b.stream.procs.close(&b.stream);
}

// ---- copy --------------------------------------------------------------------------

TEST(StreamCopy, CountsAndStartingPoints) {
  Mem src, dst;
  src.s()->procs.write(src.s(), "abcde", 5);
  // Negative: from the start, the whole source, though it stands at its end.
  EXPECT_EQ(Stream_Copy(src.s(), dst.s(), -1), 5);
  EXPECT_EQ(dst.str(), "abcde");
  // Positive: from where the source stands.
  src.s()->procs.seek(src.s(), 3);
  EXPECT_EQ(Stream_CopyFrom(dst.s(), src.s(), 100), 2);
  EXPECT_EQ(dst.str(), "abcdede");
  EXPECT_EQ(Stream_Copy(src.s(), dst.s(), 0), 0);
  EXPECT_EQ(Stream_Copy(src.s(), dst.s(), 10), 0);  // at the end already

  // The result is what the target accepted.
  BUF_STREAM_ ro;
  BufStream_Init(&ro.stream, "zz", 2);
  EXPECT_EQ(Stream_Copy(src.s(), &ro.stream, -1), 0);
  EXPECT_EQ(Err_GetCode(), 1);
  ro.stream.procs.close(&ro.stream);

  Mem empty;
  EXPECT_EQ(Stream_Copy(empty.s(), dst.s(), -1), 0);
}

// Contents larger than one system write are saved whole, in pieces; a failed
// piece ends the save with its error, and nothing behind it closes the gap.
// The piece is made small here so that "larger than one write" stays small.
TEST_F(Streams, SaveWritesEveryPieceAndStopsAtTheFirstFailure) {
  struct Piece {
    ~Piece() { vessa::stream::g_savePiece = 1 << 30; }
  } restore;
  vessa::stream::g_savePiece = 7;
  std::string data = bytes(100, 5);
  Mem m;
  m.s()->procs.write(m.s(), data.data(), (int32_t)data.size());
  BUF_STREAM_ b;
  BufStream_Init(&b.stream, data.data(), (int64_t)data.size());

  MemStream_SaveFile(m.s(), u"C:\\mem.bin");
  EXPECT_EQ(Err_GetCode(), 0);
  EXPECT_EQ(slurp(c_ / "mem.bin"), data);
  BufStream_SaveFile(&b.stream, u"C:\\buf.bin");
  EXPECT_EQ(Err_GetCode(), 0);
  EXPECT_EQ(slurp(c_ / "buf.bin"), data);

  // The third piece fails; the pieces after it would succeed.
  Platform_FileFault(PLATFORM_FOP_WRITE, ERROR_DISK_FULL, u"mem.bin", 2, 1);
  MemStream_SaveFile(m.s(), u"C:\\mem.bin");
  EXPECT_EQ(Err_GetCode(), ERROR_DISK_FULL);
  EXPECT_EQ(slurp(c_ / "mem.bin"), data.substr(0, 14));
  Platform_FileFaultClear();
  b.stream.procs.close(&b.stream);
}

// A source whose size passes 2 GiB copies the most a 32-bit count can say.
TEST(StreamCopy, HugeSourceIsCutToTheLargestCount) {
  static int64_t s_size;
  static int32_t s_asked;
  STREAM_ fake{};
  fake.procs.getSize = [](STREAM_*) -> int64_t { return s_size; };
  fake.procs.seek = [](STREAM_*, int64_t p) -> int64_t { return p; };
  fake.procs.read = [](STREAM_*, void*, int32_t n) -> int32_t {
    s_asked += n;
    return 0;  // ends the copy at once
  };
  Mem dst;
  for (int64_t size : {0x80000000ll, 0x100000005ll}) {
    s_size = size;
    s_asked = 0;
    EXPECT_EQ(Stream_Copy(&fake, dst.s(), -1), 0);
    EXPECT_EQ(s_asked, 10 * 1024 * 1024) << size;  // a first block was asked for, not 5 bytes
  }
}

// ---- file stream ---------------------------------------------------------------------

TEST_F(Streams, FileStreamInitAndCloseWithoutAFile) {
  FILE_STREAM_ f;
  std::memset(&f, 0x5A, sizeof f);
  FileStream_Init(&f.stream);
  EXPECT_EQ(f.data.file, VESSA_NO_FILE);
  EXPECT_EQ(f.data.position, 0);
  EXPECT_EQ(f.data.mode, 0u);
  EXPECT_EQ(f.data.readIndex, 0);
  EXPECT_EQ(f.data.fill, 0);
  EXPECT_EQ(f.data.buffer, nullptr);
  EXPECT_EQ(f.stream.scratch, nullptr);
  Err_Set(55, nullptr, 0);
  EXPECT_EQ(FileStream_Close(&f.stream), -1);
  EXPECT_EQ(Err_GetCode(), 55);
  f.stream.procs.close(&f.stream);  // nothing pending: the record is left alone
  EXPECT_EQ(Err_GetCode(), 55);
}

TEST_F(Streams, SmallReadsComeFromOneReadAhead) {
  std::string data = bytes(3000);
  spit(c_ / "r.bin", data);
  File f;
  FileStream_Open(f.s(), u"C:\\r.bin", "r+");
  ASSERT_EQ(Err_GetCode(), 0);
  char buf[2000];
  EXPECT_EQ(FileStream_Read(f.s(), buf, 100), 100);
  // Every later system read fails: the next 100 bytes must come from the block.
  Platform_FileFault(PLATFORM_FOP_READ, ERROR_READ_FAULT, u"r.bin", 0, -1);
  Err_Set(0, nullptr, 0);
  EXPECT_EQ(FileStream_Read(f.s(), buf + 100, 100), 100);
  EXPECT_EQ(Err_GetCode(), 0);
  EXPECT_EQ(std::string(buf, 200), data.substr(0, 200));
  EXPECT_EQ(f.d().mode, (uint32_t)'R');
  EXPECT_EQ(f.d().readIndex, 200);
  EXPECT_EQ(f.d().fill, 1024);
  Platform_FileFaultClear();

  // A write after those reads lands at 200, not where the system's pointer was.
  EXPECT_EQ(FileStream_Write(f.s(), "WXYZ", 4), 4);
  EXPECT_EQ(FileStream_GetPosition(f.s()), 204);
  FileStream_Flush(f.s());
  EXPECT_EQ(Err_GetCode(), 0);
  std::string want = data;
  want.replace(200, 4, "WXYZ");
  EXPECT_EQ(slurp(c_ / "r.bin"), want);

  // The rest: a read of more than the block goes straight to the system, and
  // one that reaches the end returns what there was.
  EXPECT_EQ(FileStream_Read(f.s(), buf, 1500), 1500);
  EXPECT_EQ(std::string(buf, 1500), want.substr(204, 1500));
  EXPECT_EQ(FileStream_Read(f.s(), buf, 2000), 1296);
  EXPECT_EQ(FileStream_GetPosition(f.s()), 3000);
  EXPECT_EQ(FileStream_Read(f.s(), buf, 10), 0);
  EXPECT_EQ(FileStream_Read(f.s(), buf, 0), 0);
}

TEST_F(Streams, ReadAheadRefillsOncePerCall) {
  std::string data = bytes(2000);
  spit(c_ / "r.bin", data);
  File f;
  FileStream_Open(f.s(), u"C:\\r.bin", "r");
  char buf[1000];
  EXPECT_EQ(FileStream_Read(f.s(), buf, 1000), 1000);  // refill, 1000 taken
  EXPECT_EQ(FileStream_Read(f.s(), buf, 500), 500);    // 24 left over + a refill
  EXPECT_EQ(std::string(buf, 500), data.substr(1000, 500));
  EXPECT_EQ(FileStream_GetPosition(f.s()), 1500);
  // Seeking gives the read-ahead back first.
  EXPECT_EQ(FileStream_Seek(f.s(), 10), 10);
  EXPECT_EQ(f.d().mode, 0u);
  EXPECT_EQ(FileStream_Read(f.s(), buf, 5), 5);
  EXPECT_EQ(std::string(buf, 5), data.substr(10, 5));
  EXPECT_EQ(FileStream_GetSize(f.s()), 2000);
  EXPECT_EQ(FileStream_GetPosition(f.s()), 15);  // the size query gave the read-ahead back
}

// Pieces of every small size (each copy width), pieces that end exactly at the
// block's edge and pieces that go straight to the system, mixed: what is written
// and read back must be the file's bytes, with the position counting each piece.
TEST_F(Streams, PiecesOfEverySizeAgreeWithTheFile) {
  const std::vector<int32_t> cycles[] = {
      {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 100},
      {1023, 1, 1024, 1025, 3, 1021, 16},
      {16, 16, 16, 16, 100, 100, 100, 8, 1},
  };
  std::string data = bytes(9000, 5);
  for (size_t w = 0; w < std::size(cycles); ++w) {
    SCOPED_TRACE(w);
    File f;
    FileStream_Open(f.s(), u"C:\\p.bin", "w+");
    ASSERT_EQ(Err_GetCode(), 0);
    int64_t at = 0;
    for (size_t k = 0; at < (int64_t)data.size(); ++k) {
      int32_t piece = (int32_t)std::min<int64_t>(cycles[w][k % cycles[w].size()], (int64_t)data.size() - at);
      ASSERT_EQ(FileStream_Write(f.s(), data.data() + at, piece), piece);
      at += piece;
      ASSERT_EQ(FileStream_GetPosition(f.s()), at);
      ASSERT_LT(f.d().fill, FILESTREAM_BUFFER_SIZE);
    }
    EXPECT_EQ(FileStream_GetSize(f.s()), (int64_t)data.size());
    EXPECT_EQ(slurp(c_ / "p.bin"), data);

    for (size_t r = 0; r < std::size(cycles); ++r) {
      SCOPED_TRACE(r);
      ASSERT_EQ(FileStream_Seek(f.s(), 0), 0);
      std::string back;
      char buf[2048];
      for (size_t k = 0;; ++k) {
        int32_t piece = cycles[r][k % cycles[r].size()];
        int32_t got = FileStream_Read(f.s(), buf, piece);
        if (got == 0) break;
        ASSERT_LE(got, piece);
        back.append(buf, (size_t)got);
        ASSERT_EQ(FileStream_GetPosition(f.s()), (int64_t)back.size());
        // Taking the last read-ahead byte leaves the buffered mode.
        if (f.d().mode == (uint32_t)'R') {
          ASSERT_LT(f.d().readIndex, f.d().fill);
        }
      }
      EXPECT_EQ(back, data);
    }
  }
}

TEST_F(Streams, SmallWritesWaitAndEveryQueryFlushesThem) {
  File f;
  FileStream_Open(f.s(), u"C:\\w.bin", "w+");
  ASSERT_EQ(Err_GetCode(), 0);
  EXPECT_EQ(FileStream_Write(f.s(), "0123456789", 10), 10);
  EXPECT_EQ(fs::file_size(c_ / "w.bin"), 0u);  // still in the block
  EXPECT_EQ(FileStream_GetSize(f.s()), 10);
  EXPECT_EQ(fs::file_size(c_ / "w.bin"), 10u);

  // Filling the block writes it; what does not fit waits.
  std::string data = bytes(1500);
  EXPECT_EQ(FileStream_Write(f.s(), data.data(), 1000), 1000);
  EXPECT_EQ(f.d().mode, (uint32_t)'W');
  EXPECT_EQ(f.d().fill, 1000);
  EXPECT_EQ(FileStream_Write(f.s(), data.data() + 1000, 500), 500);
  EXPECT_EQ(fs::file_size(c_ / "w.bin"), 1034u);
  EXPECT_EQ(f.d().fill, 476);
  EXPECT_EQ(FileStream_GetPosition(f.s()), 1510);
  // A large write goes straight through after the block's share.
  std::string big = bytes(5000, 9);
  EXPECT_EQ(FileStream_Write(f.s(), big.data(), 5000), 5000);
  EXPECT_EQ(FileStream_GetPosition(f.s()), 6510);
  EXPECT_EQ(FileStream_Close(f.s()), 1);
  EXPECT_EQ(FileStream_GetPosition(f.s()), 0);
  EXPECT_NE(f.d().buffer, nullptr);  // kept for the next file
  EXPECT_EQ(slurp(c_ / "w.bin"), "0123456789" + data + big);

  // Reading back: a write in the middle, a truncation there.
  FileStream_Open(f.s(), u"C:\\w.bin", "r+");
  FileStream_Seek(f.s(), 100);
  FileStream_Write(f.s(), "!!", 2);
  EXPECT_TRUE(FileStream_Truncate(f.s()));
  EXPECT_EQ(Err_GetCode(), 0);
  EXPECT_EQ(FileStream_GetSize(f.s()), 102);
  EXPECT_EQ(FileStream_GetPosition(f.s()), 102);
  f.s()->procs.close(f.s());
  EXPECT_EQ(slurp(c_ / "w.bin"), ("0123456789" + data).substr(0, 100) + "!!");
  FileStream_Init(f.s());
}

TEST_F(Streams, TheCloseOperationWritesWaitingBytes) {
  FILE_STREAM_ f;
  FileStream_Init(&f.stream);
  FileStream_Open(&f.stream, u"C:\\c.bin", "w");
  FileStream_Write(&f.stream, "abc", 3);
  ASSERT_NE(Stream_ReserveScratch(&f.stream, 64), nullptr);
  f.stream.procs.close(&f.stream);  // leak checks see both blocks go
  EXPECT_EQ(Err_GetCode(), 0);
  EXPECT_EQ(slurp(c_ / "c.bin"), "abc");
}

// Bytes written while no file was open, or still waiting for an old file,
// never reach the file opened next.
TEST_F(Streams, OpeningStartsWithNothingWaiting) {
  File f;
  EXPECT_EQ(FileStream_Write(f.s(), "stray", 5), 5);
  FileStream_Open(f.s(), u"C:\\fresh.bin", "w");
  ASSERT_EQ(Err_GetCode(), 0);
  EXPECT_EQ(FileStream_GetPosition(f.s()), 0);
  FileStream_Write(f.s(), "new", 3);
  FileStream_Close(f.s());
  EXPECT_EQ(slurp(c_ / "fresh.bin"), "new");

  FileStream_Open(f.s(), u"C:\\one.bin", "w");
  FileStream_Write(f.s(), "first", 5);
  FileStream_Open(f.s(), u"C:\\two.bin", "w");  // flushes into one.bin, then closes it
  FileStream_Write(f.s(), "second", 6);
  FileStream_Close(f.s());
  EXPECT_EQ(slurp(c_ / "one.bin"), "first");
  EXPECT_EQ(slurp(c_ / "two.bin"), "second");
}

TEST_F(Streams, OpenExCreateTempAndMove) {
  spit(c_ / "x.bin", "shared");
  File f;
  FileStream_OpenEx(f.s(), u"C:\\x.bin", GENERIC_READ, OPEN_EXISTING, FILE_SHARE_READ, 0);
  ASSERT_EQ(Err_GetCode(), 0);
  char buf[8];
  EXPECT_EQ(FileStream_Read(f.s(), buf, 6), 6);
  FileStream_OpenEx(f.s(), u"C:\\nothing.bin", GENERIC_READ, OPEN_EXISTING, FILE_SHARE_READ, 0);
  EXPECT_EQ(Err_GetCode(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(f.d().file, VESSA_NO_FILE);

  uint32_t n = FileStream_CreateTemp(f.s(), u"C:\\", u"st", 7, 0, 0);
  EXPECT_EQ(n, 7u);
  EXPECT_EQ(Err_GetCode(), 0);
  FileStream_Write(f.s(), "tmp", 3);

  File g;
  FileStream_InitMove(g.s(), f.s());
  EXPECT_EQ(f.d().file, VESSA_NO_FILE);
  EXPECT_EQ(f.d().buffer, nullptr);
  EXPECT_EQ(f.d().fill, 0);
  EXPECT_EQ(FileStream_GetPosition(g.s()), 3);
  FileStream_InitMove(g.s(), g.s());
  EXPECT_EQ(FileStream_Close(g.s()), 1);
  EXPECT_EQ(slurp(c_ / "st7.tmp"), "tmp");
  EXPECT_EQ(FileStream_CreateTemp(f.s(), u"C:\\", u"st", 7, 0, 0), 8u);
}

TEST_F(Streams, FailuresAreRecordedByTheCallThatMeetsThem) {
  File f;
  FileStream_Open(f.s(), u"C:\\f.bin", "w");
  FileStream_Write(f.s(), "abc", 3);  // waits in the block: nothing to fail yet
  EXPECT_EQ(Err_GetCode(), 0);
  Platform_FileFault(PLATFORM_FOP_WRITE, ERROR_DISK_FULL, u"f.bin", 0, 1);
  FileStream_Flush(f.s());
  EXPECT_EQ(Err_GetCode(), ERROR_DISK_FULL);
  std::string big = bytes(2000);
  Platform_FileFault(PLATFORM_FOP_WRITE, ERROR_DISK_FULL, u"f.bin", 0, 1);
  EXPECT_EQ(FileStream_Write(f.s(), big.data(), 2000), 0);
  EXPECT_EQ(Err_GetCode(), ERROR_DISK_FULL);
  EXPECT_EQ(FileStream_GetPosition(f.s()), 3);  // the bytes taken into the block counted
  char buf[10];
  EXPECT_EQ(FileStream_Read(f.s(), buf, 10), 0);  // write-only handle
  EXPECT_NE(Err_GetCode(), 0);
}

TEST_F(Streams, CopyBetweenFileAndMemory) {
  std::string data = bytes(30000);
  spit(c_ / "src.bin", data);
  File f;
  FileStream_Open(f.s(), u"C:\\src.bin", "r");
  Mem m;
  EXPECT_EQ(Stream_Copy(f.s(), m.s(), -1), 30000);
  EXPECT_EQ(m.str(), data);
  File out;
  FileStream_Open(out.s(), u"C:\\dst.bin", "w");
  m.s()->procs.seek(m.s(), 100);
  EXPECT_EQ(Stream_Copy(m.s(), out.s(), 1000), 1000);
  out.s()->procs.close(out.s());
  FileStream_Init(out.s());
  EXPECT_EQ(slurp(c_ / "dst.bin"), data.substr(100, 1000));
}
