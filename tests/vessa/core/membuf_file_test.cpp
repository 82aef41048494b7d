#include "vessa/core/membuf_file.h"

#include "file_fixture.h"

#include "platform/errors.h"
#include "platform/heap.h"

using namespace fixture;

namespace {

struct Buf {
  MEMBUF_* h = nullptr;
  ~Buf() { MemBuf_Release(&h); }
  std::string str() const { return std::string((const char*)MemBuf_Data(&h), MemBuf_Length(&h)); }
};

class MemBufFiles : public World {};

}  // namespace

TEST_F(MemBufFiles, SaveAndLoadRoundTrip) {
  std::string data(70000, 0);
  for (size_t i = 0; i < data.size(); ++i) data[i] = (char)(i * 13);
  Buf out, in;
  MemBuf_InitBytes(&out.h, data.data(), (int32_t)data.size());
  MemBuf_SaveFile(&out.h, u"C:\\data.bin");
  EXPECT_EQ(Err_GetCode(), 0);
  EXPECT_EQ(slurp(c_ / "data.bin"), data);
  MemBuf_AssignBytes(&in.h, "old", 3);
  MemBuf_LoadFile(&in.h, u"C:\\data.bin");
  EXPECT_EQ(Err_GetCode(), 0);
  EXPECT_EQ(in.str(), data);
  // Saving replaces what the file held; a null buffer leaves an empty file.
  Buf none;
  MemBuf_SaveFile(&none.h, u"C:\\data.bin");
  EXPECT_EQ(Err_GetCode(), 0);
  EXPECT_EQ(fs::file_size(c_ / "data.bin"), 0u);
  MemBuf_LoadFile(&in.h, u"C:\\data.bin");
  EXPECT_EQ(Err_GetCode(), 0);
  EXPECT_EQ(MemBuf_Length(&in.h), 0);
}

TEST_F(MemBufFiles, AFailedLoadLeavesTheBufferEmpty) {
  Buf b;
  MemBuf_AssignBytes(&b.h, "old", 3);
  MemBuf_LoadFile(&b.h, u"C:\\missing.bin");
  EXPECT_EQ(Err_GetCode(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(MemBuf_Length(&b.h), 0);
  spit(c_ / "held.bin", "held");
  HANDLE h = CreateFileW(u"C:\\held.bin", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  MemBuf_AssignBytes(&b.h, "old", 3);
  MemBuf_LoadFile(&b.h, u"C:\\held.bin");
  EXPECT_EQ(Err_GetCode(), ERROR_SHARING_VIOLATION);
  EXPECT_EQ(MemBuf_Length(&b.h), 0);
  CloseHandle(h);
  fs::create_directories(c_ / "dir");
  MemBuf_LoadFile(&b.h, u"C:\\dir");
  EXPECT_EQ(Err_GetCode(), ERROR_ACCESS_DENIED);
}

TEST_F(MemBufFiles, OnlyBytesThatArrivedCount) {
  spit(c_ / "f.bin", std::string(10000, 'x'));
  Buf b;
  // The file ends early (it shrank after its size was taken): the buffer
  // holds what was read, not the rest of its block.
  Platform_FileShortTransfer(4096);
  Platform_FileFault(PLATFORM_FOP_READ, ERROR_HANDLE_EOF, u"f.bin", 1, 1);
  MemBuf_LoadFile(&b.h, u"C:\\f.bin");
  EXPECT_EQ(Err_GetCode(), 0);
  EXPECT_EQ(MemBuf_Length(&b.h), 4096);
  EXPECT_EQ(b.str(), std::string(4096, 'x'));
  // A read that fails half-way gives nothing and the system's error.
  Platform_FileFault(PLATFORM_FOP_READ, ERROR_READ_FAULT, u"f.bin", 1, 1);
  MemBuf_LoadFile(&b.h, u"C:\\f.bin");
  EXPECT_EQ(Err_GetCode(), ERROR_READ_FAULT);
  EXPECT_EQ(MemBuf_Length(&b.h), 0);
}

TEST_F(MemBufFiles, NoRoomForTheFileIsReported) {
  spit(c_ / "f.bin", std::string(1000, 'x'));
  Buf b;
  Platform_HeapFailNext(200);  // the allocator tries 200 times before it gives up
  MemBuf_LoadFile(&b.h, u"C:\\f.bin");
  Platform_HeapFailNext(0);
  EXPECT_EQ(Err_GetCode(), 1);
  EXPECT_EQ(errorText(), "Not enough memory.");
  EXPECT_EQ(MemBuf_Length(&b.h), 0);
  // The file was closed again: it opens without sharing.
  HANDLE h = CreateFileW(u"C:\\f.bin", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
}

TEST_F(MemBufFiles, SaveFailuresAreRecorded) {
  Buf b;
  MemBuf_AssignBytes(&b.h, "abc", 3);
  MemBuf_SaveFile(&b.h, u"C:\\nowhere\\x.bin");
  EXPECT_EQ(Err_GetCode(), ERROR_PATH_NOT_FOUND);
  Platform_FileFault(PLATFORM_FOP_WRITE, ERROR_DISK_FULL, u"x.bin", 0, 1);
  MemBuf_SaveFile(&b.h, u"C:\\x.bin");
  EXPECT_EQ(Err_GetCode(), ERROR_DISK_FULL);
}
