#include "vessa/core/fileinfo.h"

#include "vessa/core/array.h"
#include "vessa/core/mem.h"

#include "file_fixture.h"

#include "platform/errors.h"
#include "platform/heap.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <set>
#include <sys/stat.h>

using namespace fixture;

namespace {

void* newInfo() {
  auto* p = static_cast<FILEINFO_*>(Mem_Alloc(sizeof(FILEINFO_)));
  return p ? FileInfo_Init(p) : nullptr;
}
void freeInfo(void* p) {
  FileInfo_Release(static_cast<FILEINFO_*>(p));
  Mem_Free(p);
}

class FileInfos : public World {
 protected:
  void SetUp() override {
    World::SetUp();
    Array_Init(&list_, newInfo, freeInfo);
  }
  void TearDown() override {
    Array_Destroy(&list_);
    World::TearDown();
  }
  FILEINFO_* at(int i) { return static_cast<FILEINFO_*>(list_.items[i]); }
  std::string nameAt(int i) { return A(UniStr_CStr(&at(i)->name)); }
  ARRAY_ list_;
};

uint8_t countAll(const WIN32_FIND_DATAW_* entry, void* user) {
  static_cast<std::set<std::string>*>(user)->insert(A(reinterpret_cast<const WIN32_FIND_DATAW*>(entry)->cFileName));
  return 1;
}

uint8_t filesOnly(const WIN32_FIND_DATAW_* entry, void*) {
  return !(reinterpret_cast<const WIN32_FIND_DATAW*>(entry)->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

TEST_F(FileInfos, ListingsAppendInTheOrderListed) {
  fs::create_directories(c_ / "q");
  spit(c_ / "q" / "a.label", "12345");
  spit(c_ / "q" / "b.pdf", "xy");
  // 2024-01-31 05:25:30 UTC is 14:25:30 in the pinned zone (UTC+9).
  auto when = std::chrono::file_clock::from_sys(std::chrono::sys_days{std::chrono::January / 31 / 2024} +
                                                std::chrono::hours(5) + std::chrono::minutes(25) +
                                                std::chrono::seconds(30));
  fs::last_write_time(c_ / "q" / "a.label", when);
  EXPECT_EQ(File_List(u"C:\\q\\*.label", -1, &list_), 1);
  Str pattern(u"C:\\q\\*.pdf");
  EXPECT_EQ(File_ListUniStr(&pattern, &list_), 1);
  ASSERT_EQ(list_.count, 2);
  EXPECT_EQ(nameAt(0), "a.label");
  EXPECT_EQ(nameAt(1), "b.pdf");
  EXPECT_EQ(at(0)->size, 5u);
  EXPECT_EQ(at(0)->attributes, FILE_ATTRIBUTE_NORMAL);
  DATETIME_ w = at(0)->written;
  EXPECT_EQ(DateTime_Year(w), 2024u);
  EXPECT_EQ(DateTime_Month(w), 1u);
  EXPECT_EQ(DateTime_Day(w), 31u);
  EXPECT_EQ(DateTime_WeekDay(w), 3u);
  EXPECT_EQ(DateTime_Hour(w), 14u);
  EXPECT_EQ(DateTime_Minute(w), 25u);
  EXPECT_EQ(DateTime_Second(w), 30u);
  // The length form lists exactly that many characters of the pattern.
  EXPECT_EQ(File_List(u"C:\\q\\*.pdfXXXX", 10, &list_), 1);
  EXPECT_EQ(list_.count, 3);
}

TEST_F(FileInfos, EmptyListingsChangeNothing) {
  fs::create_directories(c_ / "q");
  Err_Set(7, u"earlier", -1);
  EXPECT_EQ(File_List(u"C:\\q\\*.none", -1, &list_), 0);
  EXPECT_EQ(File_List(u"C:\\missing\\*.*", -1, &list_), 0);
  EXPECT_EQ(File_List(nullptr, -1, &list_), 0);
  EXPECT_EQ(list_.count, 0);
  EXPECT_EQ(Err_GetCode(), 7);
  // A listing that grows the array keeps an earlier error too.
  spit(c_ / "q" / "a.txt", "");
  EXPECT_EQ(File_List(u"C:\\q\\*.*", -1, &list_), 1);
  EXPECT_EQ(Err_GetCode(), 7);
  EXPECT_EQ(errorText(), "earlier");
}

TEST_F(FileInfos, FoldersListWithTheirBitAndDotsNever) {
  fs::create_directories(c_ / "q" / "sub.label");
  spit(c_ / "q" / "x.label", "");
  EXPECT_EQ(File_List(u"C:\\q\\*", -1, &list_), 2);
  std::map<std::string, uint32_t> seen;
  for (int i = 0; i < list_.count; ++i) seen[nameAt(i)] = at(i)->attributes;
  EXPECT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen["sub.label"], FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(seen["x.label"], FILE_ATTRIBUTE_NORMAL);
}

TEST_F(FileInfos, SizesPastFourGigabytesKeepTheirHighWord) {
  {
    std::ofstream f(c_ / "big.bin");
  }
  fs::resize_file(c_ / "big.bin", (5ULL << 30) + 3);  // sparse: no disk space used
  EXPECT_EQ(File_List(u"C:\\big.bin", -1, &list_), 1);
  ASSERT_EQ(list_.count, 1);
  EXPECT_EQ(at(0)->size, (5ULL << 30) + 3);
}

TEST_F(FileInfos, ListingCountsEntriesItCouldNotStore) {
  spit(c_ / "a.txt", "");
  spit(c_ / "b.txt", "");
  Platform_HeapFailNext(1000000);
  int32_t n = File_List(u"C:\\*.txt", -1, &list_);
  Platform_HeapFailNext(0);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(list_.count, 0);
}

TEST_F(FileInfos, CopiesShareTheName) {
  FILEINFO_ a, b;
  FileInfo_Init(&a);
  UniStr_InitWide(&a.name, u"name.txt", -1);
  a.attributes = 0x20;
  a.size = 99;
  a.written = DateTime_Pack(2024, 1, 31, 3, 1, 2, 3, 4);
  FileInfo_InitCopy(&b, &a);
  EXPECT_EQ(b.name, a.name);
  EXPECT_EQ(b.name->header.refCount, 2u);
  EXPECT_EQ(b.size, 99u);
  EXPECT_EQ(b.written, a.written);
  FileInfo_InitCopy(&a, &a);
  FileInfo_Assign(&a, &a);
  FileInfo_InitCopy2(&b, &b);
  EXPECT_EQ(a.name->header.refCount, 2u);
  FILEINFO_ c;
  FileInfo_Init(&c);
  EXPECT_EQ(c.name, nullptr);
  EXPECT_EQ(c.written, 0u);
  FileInfo_Assign(&c, &b);
  EXPECT_EQ(a.name->header.refCount, 3u);
  FileInfo_Release(&a);
  FileInfo_Release(&b);
  FileInfo_Release(&c);
}

TEST_F(FileInfos, FindDataFillsEveryField) {
  WIN32_FIND_DATAW fd{};
  fd.dwFileAttributes = 0x10;
  const char16_t name[] = u"folder";
  for (int i = 0; name[i]; ++i) fd.cFileName[i] = name[i];
  fd.nFileSizeHigh = 1;
  fd.nFileSizeLow = 2;
  fd.ftLastWriteTime = FILETIME{0, 0};  // 1601-01-01 00:00 UTC
  fd.ftCreationTime = FILETIME{0xFFFFFFFFu, 0xFFFFFFFFu};  // beyond any calendar
  FILEINFO_ info;
  FileInfo_InitFindData(&info, &fd);
  EXPECT_EQ(A(UniStr_CStr(&info.name)), "folder");
  EXPECT_EQ(info.attributes, 0x10u);
  EXPECT_EQ(info.size, (1ULL << 32) + 2);
  EXPECT_EQ(DateTime_Year(info.written), 1601u);
  EXPECT_EQ(DateTime_Hour(info.written), 9u);
  EXPECT_EQ(info.created, 0u);  // no date rather than stray fields
  FileInfo_AssignFindData(&info, &fd);
  FileInfo_Release(&info);
}

TEST_F(FileInfos, ExistenceTests) {
  spit(c_ / "f.txt", "x");
  fs::create_directories(c_ / "d");
  EXPECT_TRUE(File_Exists(u"C:\\f.txt"));
  EXPECT_FALSE(File_Exists(u"C:\\d"));
  EXPECT_FALSE(File_Exists(u"C:\\none.txt"));
  EXPECT_FALSE(File_Exists(u"C:\\*.txt"));
  EXPECT_TRUE(File_CanOpenExclusive(u"C:\\f.txt"));
  HANDLE h = CreateFileW(u"C:\\f.txt", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  Err_Set(7, u"earlier", -1);
  EXPECT_TRUE(File_Exists(u"C:\\f.txt"));
  EXPECT_FALSE(File_CanOpenExclusive(u"C:\\f.txt"));
  EXPECT_EQ(Err_GetCode(), 7);
  CloseHandle(h);
  EXPECT_TRUE(File_CanOpenExclusive(u"C:\\f.txt"));
  // An attribute query that fails for another reason asks the folder listing.
  Platform_FileFault(PLATFORM_FOP_ATTR, ERROR_SHARING_VIOLATION, u"f.txt", 0, -1);
  EXPECT_TRUE(File_Exists(u"C:\\f.txt"));
}

TEST_F(FileInfos, CopyMoveDeleteReportThroughTheRecord) {
  spit(c_ / "a.txt", "alpha");
  spit(c_ / "b.txt", "beta");
  EXPECT_FALSE(File_Copy(u"C:\\a.txt", u"C:\\b.txt", 0));
  EXPECT_EQ(Err_GetCode(), ERROR_FILE_EXISTS);
  EXPECT_TRUE(File_Copy(u"C:\\a.txt", u"C:\\b.txt", 1));
  EXPECT_EQ(Err_GetCode(), 0);
  EXPECT_EQ(slurp(c_ / "b.txt"), "alpha");
  EXPECT_FALSE(File_Move(u"C:\\a.txt", u"C:\\b.txt"));
  EXPECT_EQ(Err_GetCode(), ERROR_ALREADY_EXISTS);
  EXPECT_TRUE(File_Move(u"C:\\a.txt", u"C:\\c.txt"));
  EXPECT_TRUE(File_Delete(u"C:\\c.txt"));
  EXPECT_FALSE(File_Delete(u"C:\\c.txt"));
  EXPECT_EQ(Err_GetCode(), ERROR_FILE_NOT_FOUND);
  EXPECT_NE(errorText(), "");
}

TEST_F(FileInfos, EnumerationOffersEveryEntry) {
  fs::create_directories(c_ / "e" / "sub");
  spit(c_ / "e" / "f.txt", "");
  std::set<std::string> names;
  EXPECT_EQ(File_ForEach(u"C:\\e\\*.*", -1, countAll, &names), 4);
  EXPECT_EQ(names, (std::set<std::string>{".", "..", "sub", "f.txt"}));
  Str pattern(u"C:\\e\\*");
  EXPECT_EQ(File_ForEachUniStr(&pattern, filesOnly, nullptr), 1);
  EXPECT_EQ(File_ForEach(u"C:\\e\\*.*", 0, filesOnly, nullptr), 0);
}

class Deletion : public FileInfos {};

TEST_F(Deletion, TheRootOfADriveIsRefused) {
  spit(c_ / "keep.txt", "");
  for (const char16_t* text : {u"C:\\*.*", u"", u"nothing"}) {
    Err_Set(0, nullptr, 0);
    EXPECT_EQ(File_DeleteMatching(text, -1, 1, 1, 1), 0);
    EXPECT_EQ(Err_GetCode(), 1);
    EXPECT_EQ(errorText(), "Can not delete files");
  }
  EXPECT_EQ(File_DeleteMatching(nullptr, -1, 0, 0, 0), 0);
  EXPECT_TRUE(fs::exists(c_ / "keep.txt"));
}

TEST_F(Deletion, RecursionCountsFilesAndRemovedFolders) {
  fs::create_directories(c_ / "t" / "sub");
  spit(c_ / "t" / "a.txt", "");
  spit(c_ / "t" / "sub" / "b.txt", "");
  EXPECT_EQ(File_DeleteMatching(u"C:\\t\\*.*", -1, 0, 1, 1), 3);
  EXPECT_TRUE(fs::exists(c_ / "t"));
  EXPECT_TRUE(fs::is_empty(c_ / "t"));
  // Without the removal flag the folders stay; a pattern picks its files.
  fs::create_directories(c_ / "t" / "s2");
  spit(c_ / "t" / "s2" / "x.log", "");
  spit(c_ / "t" / "s2" / "y.txt", "");
  Str text(u"C:\\t\\*.log");
  EXPECT_EQ(File_DeleteMatchingUniStr(&text, 0, 1, 0), 1);
  EXPECT_TRUE(fs::exists(c_ / "t" / "s2" / "y.txt"));
  // A folder that still holds files cannot go: that failure stops the pass.
  EXPECT_EQ(File_DeleteMatching(u"C:\\t\\*.log", -1, 0, 1, 1), 0);
  EXPECT_EQ(Err_GetCode(), ERROR_DIR_NOT_EMPTY);
}

TEST_F(Deletion, AFileThatWillNotGoStopsItsFolder) {
  fs::create_directories(c_ / "t");
  for (const char* n : {"a.txt", "b.txt", "c.txt"}) spit(c_ / "t" / n, "");
  HANDLE held = CreateFileW(u"C:\\t\\b.txt", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  int32_t n = File_DeleteMatching(u"C:\\t\\*.txt", -1, 0, 0, 0);
  EXPECT_LT(n, 3);
  EXPECT_EQ(Err_GetCode(), ERROR_SHARING_VIOLATION);
  EXPECT_TRUE(fs::exists(c_ / "t" / "b.txt"));
  // Going on past it counts it and leaves success behind.
  for (const char* f : {"a.txt", "c.txt"}) spit(c_ / "t" / f, "");
  EXPECT_EQ(File_DeleteMatching(u"C:\\t\\*.txt", -1, 1, 0, 0), 3);
  EXPECT_EQ(Err_GetCode(), 0);
  CloseHandle(held);
}

TEST_F(Deletion, LinksToFoldersAreNeverEntered) {
  fs::create_directories(c_ / "outside");
  spit(c_ / "outside" / "precious.txt", "keep");
  fs::create_directories(c_ / "t" / "sub");
  spit(c_ / "t" / "sub" / "a.txt", "");
  fs::create_directory_symlink(c_ / "outside", c_ / "t" / "away");
  fs::create_directory_symlink(c_ / "t", c_ / "t" / "sub" / "loop");
  EXPECT_EQ(File_DeleteMatching(u"C:\\t\\*.*", -1, 1, 1, 0), 1);
  EXPECT_EQ(slurp(c_ / "outside" / "precious.txt"), "keep");
  EXPECT_TRUE(fs::is_symlink(c_ / "t" / "away"));
}

TEST_F(Deletion, ALengthPastTheTextStopsAtItsEnd) {
  fs::create_directories(c_ / "t");
  spit(c_ / "t" / "a.txt", "");
  spit(c_ / "t" / "b.log", "");
  // The text in a block of exactly its size: reading past its NUL is caught.
  const std::u16string pattern = u"C:\\t\\*.txt";
  std::unique_ptr<char16_t[]> text(new char16_t[pattern.size() + 1]);
  std::copy(pattern.begin(), pattern.end(), text.get());
  text[pattern.size()] = 0;
  EXPECT_EQ(File_DeleteMatching(text.get(), 1000, 0, 0, 0), 1);
  EXPECT_EQ(Err_GetCode(), 0);
  EXPECT_FALSE(fs::exists(c_ / "t" / "a.txt"));
  EXPECT_TRUE(fs::exists(c_ / "t" / "b.log"));
}
