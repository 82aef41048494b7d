#include "vessa/core/dir.h"

#include "file_fixture.h"

#include "platform/errors.h"

using namespace fixture;

namespace {
class Dirs : public World {};
const char* kNoFolder = "Directory does not exists.";
}  // namespace

TEST_F(Dirs, CreateWithParentsMakesEveryMissingFolder) {
  Str path(u"C:\\a\\b\\c");
  EXPECT_TRUE(Dir_CreateUniStr(&path, 1));
  EXPECT_EQ(Err_GetCode(), 0);
  EXPECT_TRUE(fs::is_directory(c_ / "a" / "b" / "c"));
  EXPECT_TRUE(Dir_CreateUniStr(&path, 0));  // already there: success
  EXPECT_TRUE(Dir_Create(u"D:\\x\\y\\", -1, 1));
  EXPECT_TRUE(fs::is_directory(d_ / "x" / "y"));
  EXPECT_TRUE(Dir_Create(u"C:\\p\\q\\rXXX", 8, 1));
  EXPECT_TRUE(fs::is_directory(c_ / "p" / "q" / "r"));
}

TEST_F(Dirs, CreateFailures) {
  EXPECT_FALSE(Dir_Create(u"C:\\none\\leaf", -1, 0));
  EXPECT_EQ(Err_GetCode(), ERROR_PATH_NOT_FOUND);
  for (const char16_t* empty : {u"", (const char16_t*)nullptr}) {
    Err_Set(0, nullptr, 0);
    EXPECT_FALSE(Dir_Create(empty, -1, 1));
    EXPECT_EQ(Err_GetCode(), 1);
    EXPECT_EQ(errorText(), kNoFolder);
  }
  // A path rooted without a drive meets an empty first step.
  EXPECT_FALSE(Dir_Create(u"\\nodrive\\x", -1, 1));
  EXPECT_NE(Err_GetCode(), 0);
  spit(c_ / "file", "");
  EXPECT_FALSE(Dir_Create(u"C:\\file\\sub\\deeper", -1, 1));
  EXPECT_NE(Err_GetCode(), 0);
  Platform_FileFault(PLATFORM_FOP_MKDIR, ERROR_ACCESS_DENIED, u"/denied", 0, -1);
  EXPECT_FALSE(Dir_Create(u"C:\\denied\\x", -1, 1));
  EXPECT_EQ(Err_GetCode(), ERROR_ACCESS_DENIED);
}

TEST_F(Dirs, RemoveAndMove) {
  fs::create_directories(c_ / "r" / "inner");
  EXPECT_FALSE(Dir_Remove(u"C:\\r", -1));
  EXPECT_EQ(Err_GetCode(), ERROR_DIR_NOT_EMPTY);
  EXPECT_TRUE(Dir_Remove(u"C:\\r\\innerZZ", 10));
  EXPECT_EQ(Err_GetCode(), 0);
  Str r(u"C:\\r");
  EXPECT_TRUE(Dir_RemoveUniStr(&r));
  EXPECT_FALSE(fs::exists(c_ / "r"));

  EXPECT_FALSE(Dir_Move(u"C:\\none", u"C:\\other"));
  EXPECT_EQ(Err_GetCode(), 1);
  EXPECT_EQ(errorText(), kNoFolder);
  spit(c_ / "plain.txt", "");
  EXPECT_FALSE(Dir_Move(u"C:\\plain.txt", u"C:\\other"));
  EXPECT_EQ(Err_GetCode(), 1);
  fs::create_directories(c_ / "m1" / "deep");
  fs::create_directories(c_ / "taken");
  Str from(u"C:\\m1"), taken(u"C:\\taken"), to(u"D:\\m2");
  EXPECT_FALSE(Dir_MoveUniStr(&from, &taken));
  EXPECT_EQ(Err_GetCode(), ERROR_ALREADY_EXISTS);
  EXPECT_TRUE(Dir_MoveUniStr(&from, &to));
  EXPECT_TRUE(fs::is_directory(d_ / "m2" / "deep"));
}

TEST_F(Dirs, Existence) {
  fs::create_directories(c_ / "e");
  spit(c_ / "f.txt", "");
  fs::create_directory_symlink(c_ / "e", c_ / "link");
  Err_Set(7, u"earlier", -1);
  EXPECT_TRUE(Dir_Exists(u"C:\\e", -1));
  EXPECT_TRUE(Dir_Exists(u"C:\\e\\", -1));
  EXPECT_TRUE(Dir_Exists(u"C:\\link", -1));
  EXPECT_FALSE(Dir_Exists(u"C:\\f.txt", -1));
  EXPECT_FALSE(Dir_Exists(u"C:\\none", -1));
  EXPECT_FALSE(Dir_Exists(u"C:\\e*", -1));
  Str e(u"C:\\e");
  EXPECT_TRUE(Dir_ExistsUniStr(&e));
  EXPECT_EQ(Err_GetCode(), 7);
}

TEST_F(Dirs, DeleteFilesTakesFilesOnly) {
  fs::create_directories(c_ / "q" / "sub");
  spit(c_ / "q" / "a.txt", "");
  spit(c_ / "q" / "noext", "");
  spit(c_ / "q" / "sub" / "keep.txt", "");
  EXPECT_TRUE(Dir_DeleteFiles(u"C:\\q", -1));
  EXPECT_FALSE(fs::exists(c_ / "q" / "a.txt"));
  EXPECT_FALSE(fs::exists(c_ / "q" / "noext"));
  EXPECT_TRUE(fs::exists(c_ / "q" / "sub" / "keep.txt"));
  // Nothing to delete is success, whatever an earlier call left behind.
  Err_Set(5, u"earlier", -1);
  Str q(u"C:\\q\\");
  EXPECT_TRUE(Dir_DeleteFilesUniStr(&q));
  EXPECT_EQ(Err_GetCode(), 0);
  // The root of a drive is refused, as is an empty path.
  spit(c_ / "root.txt", "");
  EXPECT_FALSE(Dir_DeleteFiles(u"C:\\", -1));
  EXPECT_EQ(Err_GetCode(), 1);
  EXPECT_TRUE(fs::exists(c_ / "root.txt"));
  EXPECT_FALSE(Dir_DeleteFiles(u"", -1));
  EXPECT_EQ(errorText(), kNoFolder);
  // A file that will not go makes it fail with the system's error.
  spit(c_ / "q" / "b.txt", "");
  Platform_FileFault(PLATFORM_FOP_DELETE, ERROR_ACCESS_DENIED, u"b.txt", 0, -1);
  EXPECT_FALSE(Dir_DeleteFiles(u"C:\\q", -1));
  EXPECT_EQ(Err_GetCode(), ERROR_ACCESS_DENIED);
}

TEST_F(Dirs, EmptinessCountsFilesOnly) {
  fs::create_directories(c_ / "only" / "sub");
  EXPECT_TRUE(Dir_IsEmpty(u"C:\\only", -1));
  EXPECT_TRUE(Dir_IsEmpty(u"C:\\missing", -1));
  spit(c_ / "only" / "f", "");
  Str only(u"C:\\only\\");
  EXPECT_FALSE(Dir_IsEmptyUniStr(&only));
  Platform_FileFault(PLATFORM_FOP_FIND, ERROR_ACCESS_DENIED, nullptr, 0, -1);
  EXPECT_TRUE(Dir_IsEmptyUniStr(&only));  // unsearchable counts as empty
  Platform_FileFaultClear();
  EXPECT_FALSE(Dir_IsEmpty(u"C:\\only", 0));
  EXPECT_EQ(Err_GetCode(), 1);
  EXPECT_FALSE(Dir_IsEmpty(nullptr, -1));
  Str none;
  EXPECT_FALSE(Dir_IsEmptyUniStr(&none));
  EXPECT_EQ(errorText(), kNoFolder);
}

TEST_F(Dirs, ParentIsKeptAsARefusal) {
  Str path(u"C:\\a\\b\\"), parent(u"untouched");
  EXPECT_FALSE(Dir_GetParentUniStr(&path, &parent));
  EXPECT_EQ(Err_GetCode(), 1);
  EXPECT_EQ(errorText(), kNoFolder);
  EXPECT_EQ(parent.str(), "untouched");
}
