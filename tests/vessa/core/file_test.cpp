#include "vessa/core/file.h"

#include "file_fixture.h"

#include "platform/errors.h"

using namespace fixture;

namespace {

class FileHandle : public World {
 protected:
  void TearDown() override {
    File_Close(&f_);
    World::TearDown();
  }
  void* f_ = VESSA_NO_FILE;
};

}  // namespace

TEST_F(FileHandle, OpenModes) {
  spit(c_ / "x.txt", "hello");
  struct Case {
    const char* mode;
    bool readable, writable, emptied;
  } cases[] = {
      {"r", true, false, false},  {"r+", true, true, false}, {"w", false, true, true},
      {"w+", true, true, true},   {"a", true, false, false}, {"rb", true, false, false},
      {nullptr, true, false, false},
  };
  for (const auto& c : cases) {
    spit(c_ / "x.txt", "hello");
    File_Open(&f_, u"C:\\x.txt", c.mode);
    ASSERT_NE(f_, VESSA_NO_FILE) << (c.mode ? c.mode : "null");
    EXPECT_EQ(Err_GetCode(), 0);
    char buf[8];
    EXPECT_EQ(File_Read(&f_, buf, 8) > 0, c.readable && !c.emptied) << (c.mode ? c.mode : "null");
    EXPECT_EQ(Err_GetCode() == 0, c.readable) << (c.mode ? c.mode : "null");
    EXPECT_EQ(File_Write(&f_, "!", 1), c.writable ? 1 : 0);
    File_Close(&f_);
    EXPECT_EQ(fs::file_size(c_ / "x.txt"), c.emptied ? 1u : c.writable ? 6u : 5u);
  }
  File_Open(&f_, u"C:\\missing.txt", "r");
  EXPECT_EQ(f_, VESSA_NO_FILE);
  EXPECT_EQ(Err_GetCode(), ERROR_FILE_NOT_FOUND);
  // Opening closes what the variable held, and "r" files are not shared.
  File_Open(&f_, u"C:\\x.txt", "r");
  void* other = VESSA_NO_FILE;
  File_Open(&other, u"C:\\x.txt", "r");
  EXPECT_EQ(other, VESSA_NO_FILE);
  EXPECT_EQ(Err_GetCode(), ERROR_SHARING_VIOLATION);
  File_OpenEx(&f_, u"C:\\x.txt", GENERIC_READ, OPEN_EXISTING, FILE_SHARE_READ, 0);
  File_OpenEx(&other, u"C:\\x.txt", GENERIC_READ, OPEN_EXISTING, FILE_SHARE_READ, 0);
  EXPECT_NE(other, VESSA_NO_FILE);
  File_Close(&other);
}

TEST_F(FileHandle, CloseAndMoveLeaveTheRecordAlone) {
  Err_Set(42, u"kept", -1);
  EXPECT_EQ(File_Close(&f_), -1);
  EXPECT_EQ(Err_GetCode(), 42);
  File_OpenEx(&f_, u"C:\\m.txt", GENERIC_WRITE, CREATE_NEW, 0, 0);
  void* moved = nullptr;
  File_InitMove(&moved, &f_);
  EXPECT_EQ(f_, VESSA_NO_FILE);
  File_InitMove(&moved, &moved);
  EXPECT_NE(moved, VESSA_NO_FILE);
  Err_Set(42, u"kept", -1);
  EXPECT_NE(File_Close2(&moved), 0);
  EXPECT_EQ(moved, VESSA_NO_FILE);
  EXPECT_EQ(Err_GetCode(), 42);
}

TEST_F(FileHandle, ReadWriteSeekAndSize) {
  File_Open(&f_, u"C:\\s.bin", "w+");
  EXPECT_EQ(File_Write(&f_, "0123456789", 10), 10);
  EXPECT_EQ(File_GetPosition(&f_), 10);
  char buf[16];
  EXPECT_EQ(File_Read(&f_, buf, 16), 0);  // at the end: nothing, and success
  EXPECT_EQ(Err_GetCode(), 0);
  Err_Set(42, u"kept", -1);
  EXPECT_EQ(File_Read(&f_, nullptr, 4), 0);
  EXPECT_EQ(File_Read(&f_, buf, 0), 0);
  EXPECT_EQ(File_Write(&f_, buf, -1), 0);
  EXPECT_EQ(Err_GetCode(), 42);  // nothing to move records nothing
  EXPECT_EQ(File_Seek(&f_, -20, 1), 10);
  EXPECT_EQ(Err_GetCode(), ERROR_NEGATIVE_SEEK);
  EXPECT_EQ(File_Seek(&f_, 3, 0), 3);
  EXPECT_EQ(Err_GetCode(), 0);
  EXPECT_EQ(File_Read(&f_, buf, 4), 4);
  EXPECT_EQ(std::string(buf, 4), "3456");
  EXPECT_EQ(File_Seek(&f_, -2, 2), 8);
  EXPECT_TRUE(File_SetEnd(&f_));
  EXPECT_EQ(File_GetSize(&f_), 8);
  EXPECT_EQ(File_Seek(&f_, 5LL << 30, 0), 5LL << 30);
  EXPECT_TRUE(File_SetEnd(&f_));
  EXPECT_EQ(File_GetSize(&f_), 5LL << 30);
  void* none = VESSA_NO_FILE;
  EXPECT_EQ(File_GetSize(&none), 0);
  EXPECT_EQ(Err_GetCode(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(File_Seek(&none, 0, 0), 0);
  EXPECT_FALSE(File_SetEnd(&none));
}

TEST_F(FileHandle, TransferFailuresCarryTheSystemError) {
  File_Open(&f_, u"C:\\w.bin", "w");
  Platform_FileFault(PLATFORM_FOP_WRITE, ERROR_DISK_FULL, u"w.bin", 0, 1);
  EXPECT_EQ(File_Write(&f_, "abc", 3), 0);
  EXPECT_EQ(Err_GetCode(), ERROR_DISK_FULL);
  EXPECT_EQ(File_Write(&f_, "abc", 3), 3);
  EXPECT_EQ(Err_GetCode(), 0);
}

TEST_F(FileHandle, TemporaryFilesTakeTheFirstFreeNumber) {
  spit(tmp_ / "tmp_7.tmp", "");
  spit(tmp_ / "tmp_8.tmp", "");
  EXPECT_EQ(File_CreateTemp(&f_, nullptr, u"tmp_", 7, 0, 0), 9u);
  EXPECT_NE(f_, VESSA_NO_FILE);
  EXPECT_EQ(Err_GetCode(), 0);
  EXPECT_TRUE(fs::exists(tmp_ / "tmp_9.tmp"));
  // The system's temporary folder is every user's: the file is its creator's alone.
  EXPECT_EQ(fs::status(tmp_ / "tmp_9.tmp").permissions() & (fs::perms::group_all | fs::perms::others_all),
            fs::perms::none);
  // A folder without a trailing separator gets '\', one with '/' gets nothing.
  fs::create_directories(c_ / "q");
  EXPECT_EQ(File_CreateTemp(&f_, u"C:\\q", u"a", 1, 0, 0), 1u);
  EXPECT_TRUE(fs::exists(c_ / "q" / "a1.tmp"));
  EXPECT_EQ(File_CreateTemp(&f_, u"C:/q/", nullptr, 4294967295u, 0, 0), 4294967295u);
  EXPECT_TRUE(fs::exists(c_ / "q" / "4294967295.tmp"));
  // The number wraps past 2^32 - 1.
  spit(c_ / "q" / "w4294967295.tmp", "");
  EXPECT_EQ(File_CreateTemp(&f_, u"C:\\q\\", u"w", 4294967295u, 0, 0), 0u);
  EXPECT_TRUE(fs::exists(c_ / "q" / "w0.tmp"));
}

TEST_F(FileHandle, TemporaryFilesGiveUpAfterAThousandNames) {
  EXPECT_EQ(File_CreateTemp(&f_, u"C:\\nowhere\\", u"t", 5, 0, 0), 1005u);
  EXPECT_EQ(f_, VESSA_NO_FILE);
  EXPECT_EQ(Err_GetCode(), ERROR_PATH_NOT_FOUND);
}

TEST_F(FileHandle, TemporaryFilesInLongFoldersKeepTheirWholeName) {
  std::string deep(120, 'a');
  fs::path dir = tmp_ / deep / deep / deep;
  fs::create_directories(dir);
  set("TMPDIR", dir.string());
  EXPECT_EQ(File_CreateTemp(&f_, nullptr, u"long_", 1, 0, 0), 1u);
  EXPECT_TRUE(fs::exists(dir / "long_1.tmp"));
}

// Only a name that is taken moves on to the next number: a failure that every
// name would meet (a full disk, a forbidden folder, no descriptors left) ends
// the attempt at once with its own error instead of a thousand tries.
TEST_F(FileHandle, TemporaryFilesRetryOnlyTakenNames) {
  struct Case {
    DWORD error;
    uint32_t result;
    uint32_t code;
  } cases[] = {
      {ERROR_FILE_EXISTS, 12, 0},
      {ERROR_ALREADY_EXISTS, 12, 0},
      {ERROR_ACCESS_DENIED, 1010, ERROR_ACCESS_DENIED},
      {ERROR_DISK_FULL, 1010, ERROR_DISK_FULL},
      {ERROR_TOO_MANY_OPEN_FILES, 1010, ERROR_TOO_MANY_OPEN_FILES},
  };
  for (const Case& c : cases) {
    Platform_FileFault(PLATFORM_FOP_OPEN, c.error, u"retry_", 0, 2);
    EXPECT_EQ(File_CreateTemp(&f_, u"C:\\", u"retry_", 10, 0, FILE_FLAG_DELETE_ON_CLOSE), c.result) << c.error;
    EXPECT_EQ(Err_GetCode(), c.code) << c.error;
    EXPECT_EQ(f_ != VESSA_NO_FILE, c.code == 0) << c.error;
    Platform_FileFaultClear();
    File_Close(&f_);
  }
}

TEST_F(FileHandle, DeleteOnCloseTemporaryFilesVanish) {
  uint32_t n = File_CreateTemp(&f_, u"C:\\", u"gone", 1, 0, FILE_FLAG_DELETE_ON_CLOSE);
  EXPECT_EQ(n, 1u);
  EXPECT_TRUE(fs::exists(c_ / "gone1.tmp"));
  File_Close(&f_);
  EXPECT_FALSE(fs::exists(c_ / "gone1.tmp"));
}
