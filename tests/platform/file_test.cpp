#include "platform/file.h"
#include "platform/errors.h"
#include "platform/thread.h"

#include "support/ascii.h"
#include "support/drive_folders.h"
#include "support/file_io.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr auto& W = support::widen;

std::string A(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) out += (char)c;
  return out;
}

using support::readFile;
using support::writeFile;

// Every test gets drives C: and D: in a fresh temporary folder, its own temp
// folder and current folder; nothing outside it is touched.
class FileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(drives_.enter());
    root_ = drives_.root;
    c_ = drives_.c;
    d_ = drives_.d;
    Platform_FileFaultClear();
  }
  void TearDown() override {
    Platform_FileFaultClear();
    drives_.leave();
  }
  std::u16string full(const std::string& path) {
    WCHAR buf[1024];
    DWORD n = GetFullPathNameW(W(path).c_str(), 1024, buf, nullptr);
    return n ? std::u16string(buf, n) : u"<fail " + W(std::to_string(GetLastError())) + u">";
  }

  support::DriveFolders drives_{"vessa-file"};
  support::ScopedEnv& env_ = drives_.env;
  fs::path root_, c_, d_;
};

HANDLE open(const std::u16string& p, DWORD access, DWORD share, DWORD disposition, DWORD flags = 0) {
  return CreateFileW(p.c_str(), access, share, nullptr, disposition, flags ? flags : FILE_ATTRIBUTE_NORMAL,
                     nullptr);
}

}  // namespace

TEST_F(FileTest, FullPathIsTextualAndNeverClimbsAboveTheRoot) {
  fs::create_directories(c_ / "w");
  ASSERT_TRUE(SetCurrentDirectoryW(u"C:\\w"));
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"C:\\a\\b\\..\\c", "C:\\a\\c"},
      {"c:/a//b/./c", "C:\\a\\b\\c"},
      {"C:\\..\\..\\x", "C:\\x"},
      {"C:\\a\\..\\..\\..", "C:\\"},
      {"C:\\a\\", "C:\\a\\"},
      {"C:\\", "C:\\"},
      {"x\\y", "C:\\w\\x\\y"},
      {"..\\..\\..\\q", "C:\\q"},
      {"C:rel", "C:\\w\\rel"},
      {"D:rel", "D:\\rel"},
      {"\\\\server\\share\\a\\..\\..\\b", "\\\\server\\share\\b"},
      {"/usr/./lib/../bin", "Z:\\usr\\bin"},
  };
  for (const auto& c : cases) EXPECT_EQ(A(full(c.in)), c.out) << c.in;
  // A POSIX path inside a drive's folder takes that drive's form.
  EXPECT_EQ(A(full((c_ / "k" / "l.txt").string())), "C:\\k\\l.txt");
}

TEST_F(FileTest, FullPathReportsTheSizeItNeedsAndTheNamePart) {
  std::string longName = "C:\\" + std::string(300, 'n') + "\\file.txt";
  WCHAR small[10];
  DWORD need = GetFullPathNameW(W(longName).c_str(), 10, small, nullptr);
  EXPECT_EQ(need, longName.size() + 1);
  std::vector<WCHAR> big(need);
  LPWSTR part = nullptr;
  EXPECT_EQ(GetFullPathNameW(W(longName).c_str(), need, big.data(), &part), longName.size());
  EXPECT_EQ(A(big.data()), longName);
  ASSERT_NE(part, nullptr);
  EXPECT_EQ(A(part), "file.txt");
}

TEST_F(FileTest, DrivesMapToFoldersAndBack) {
  char posix[512];
  ASSERT_GT(Platform_PathToPosix(u"C:\\x\\y.txt", posix, sizeof posix), 0u);
  EXPECT_EQ(std::string(posix), (c_ / "x" / "y.txt").string());
  ASSERT_GT(Platform_PathToPosix(u"Z:\\etc", posix, sizeof posix), 0u);
  EXPECT_EQ(std::string(posix), "/etc");
  WCHAR drive[512];
  ASSERT_GT(Platform_PathFromPosix((d_ / "m").c_str(), drive, 512), 0u);
  EXPECT_EQ(A(drive), "D:\\m");
  EXPECT_EQ(Platform_PathToPosix(u"Q:\\nowhere", posix, sizeof posix), 0u);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_PATH_NOT_FOUND);
  // Without its variable C: lives under the user's data folder, made on first use.
  unsetenv("VESSA_DRIVE_C");
  env_.set("XDG_DATA_HOME", (root_ / "data").string());
  ASSERT_GT(Platform_PathToPosix(u"C:\\q", posix, sizeof posix), 0u);
  EXPECT_EQ(std::string(posix), (root_ / "data/vessa/drives/c/q").string());
  EXPECT_TRUE(fs::is_directory(root_ / "data/vessa/drives/c"));
}

TEST_F(FileTest, CreateDispositionsAndTheirErrors) {
  writeFile(c_ / "old.txt", "12345");
  fs::create_directories(c_ / "dir");
  struct Case {
    const char* path;
    DWORD access, disposition, error;
    bool ok;
  } cases[] = {
      {"C:\\old.txt", GENERIC_WRITE, CREATE_NEW, ERROR_FILE_EXISTS, false},
      {"C:\\missing.txt", GENERIC_READ, OPEN_EXISTING, ERROR_FILE_NOT_FOUND, false},
      {"C:\\nofolder\\x.txt", GENERIC_READ, OPEN_EXISTING, ERROR_PATH_NOT_FOUND, false},
      {"C:\\nofolder\\x.txt", GENERIC_WRITE, CREATE_ALWAYS, ERROR_PATH_NOT_FOUND, false},
      {"C:\\dir", GENERIC_READ, OPEN_EXISTING, ERROR_ACCESS_DENIED, false},
      {"C:\\dir", GENERIC_WRITE, CREATE_ALWAYS, ERROR_ACCESS_DENIED, false},
      {"C:\\a*.txt", GENERIC_READ, OPEN_EXISTING, ERROR_INVALID_NAME, false},
      {"C:\\old.txt", GENERIC_READ, OPEN_ALWAYS, ERROR_ALREADY_EXISTS, true},
      {"C:\\fresh.txt", GENERIC_WRITE, OPEN_ALWAYS, ERROR_SUCCESS, true},
  };
  for (const auto& c : cases) {
    SetLastError(12345);
    HANDLE h = open(W(c.path), c.access, 0, c.disposition);
    EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.ok) << c.path;
    EXPECT_EQ(GetLastError(), c.error) << c.path;
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
  HANDLE h = open(u"C:\\old.txt", GENERIC_WRITE, 0, CREATE_ALWAYS);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ALREADY_EXISTS);
  CloseHandle(h);
  EXPECT_EQ(fs::file_size(c_ / "old.txt"), 0u);
}

TEST_F(FileTest, ReadAndWriteLoopOverShortTransfers) {
  std::string data(100000, 0);
  for (size_t i = 0; i < data.size(); ++i) data[i] = (char)(i * 7);
  Platform_FileShortTransfer(777);
  HANDLE h = open(u"C:\\big.bin", GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD done = 0;
  ASSERT_TRUE(WriteFile(h, data.data(), (DWORD)data.size(), &done, nullptr));
  EXPECT_EQ(done, data.size());
  LARGE_INTEGER zero{}, pos{};
  ASSERT_TRUE(SetFilePointerEx(h, zero, &pos, FILE_BEGIN));
  std::string back(data.size() + 10, 'x');
  ASSERT_TRUE(ReadFile(h, back.data(), (DWORD)back.size(), &done, nullptr));
  EXPECT_EQ(done, data.size());
  EXPECT_EQ(back.substr(0, done), data);
  // At the end a read succeeds with nothing.
  ASSERT_TRUE(ReadFile(h, back.data(), 10, &done, nullptr));
  EXPECT_EQ(done, 0u);
  CloseHandle(h);
  Platform_FileShortTransfer(0);
}

TEST_F(FileTest, TransfersReportAccessHandleAndInjectedFailures) {
  HANDLE h = open(u"C:\\w.bin", GENERIC_WRITE, 0, CREATE_NEW);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  char buf[8];
  DWORD done = 99;
  EXPECT_FALSE(ReadFile(h, buf, 8, &done, nullptr));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
  EXPECT_EQ(done, 0u);
  Platform_FileShortTransfer(4);
  Platform_FileFault(PLATFORM_FOP_WRITE, ERROR_DISK_FULL, u"w.bin", 1, 1);
  EXPECT_FALSE(WriteFile(h, "abcdefgh", 8, &done, nullptr));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_DISK_FULL);
  EXPECT_EQ(done, 4u);  // the first transfer went through
  CloseHandle(h);
  EXPECT_FALSE(ReadFile(h, buf, 8, &done, nullptr));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
  // An injected end of file stops a read early, successfully.
  writeFile(c_ / "r.bin", "0123456789");
  h = open(u"C:\\r.bin", GENERIC_READ, 0, OPEN_EXISTING);
  Platform_FileFault(PLATFORM_FOP_READ, ERROR_HANDLE_EOF, nullptr, 1, 1);
  EXPECT_TRUE(ReadFile(h, buf, 8, &done, nullptr));
  EXPECT_EQ(done, 4u);
  CloseHandle(h);
}

TEST_F(FileTest, SeekSizeAndEndOfFile) {
  HANDLE h = open(u"C:\\s.bin", GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD done;
  WriteFile(h, "0123456789", 10, &done, nullptr);
  LARGE_INTEGER d, pos;
  d.QuadPart = -11;
  EXPECT_FALSE(SetFilePointerEx(h, d, &pos, FILE_END));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_NEGATIVE_SEEK);
  d.QuadPart = 0;
  ASSERT_TRUE(SetFilePointerEx(h, d, &pos, FILE_CURRENT));
  EXPECT_EQ(pos.QuadPart, 10);  // unchanged by the failed seek
  d.QuadPart = -6;
  ASSERT_TRUE(SetFilePointerEx(h, d, &pos, FILE_END));
  EXPECT_EQ(pos.QuadPart, 4);
  ASSERT_TRUE(SetEndOfFile(h));
  LARGE_INTEGER size;
  ASSERT_TRUE(GetFileSizeEx(h, &size));
  EXPECT_EQ(size.QuadPart, 4);
  // A grown end gets real blocks, so a full disk fails here and not later
  // in whoever maps the file.
  d.QuadPart = 1 << 20;
  ASSERT_TRUE(SetFilePointerEx(h, d, &pos, FILE_BEGIN));
  ASSERT_TRUE(SetEndOfFile(h));
  struct stat st {};
  ASSERT_EQ(::stat((c_ / "s.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 1 << 20);
  EXPECT_GE(int64_t(st.st_blocks) * 512, int64_t(1) << 20);
  // Past 4 GiB the sizes keep their high words (a write there leaves a hole,
  // which costs nothing).
  d.QuadPart = (5LL << 30) - 1;
  ASSERT_TRUE(SetFilePointerEx(h, d, &pos, FILE_BEGIN));
  ASSERT_TRUE(WriteFile(h, "x", 1, &done, nullptr));
  DWORD high = 0;
  EXPECT_EQ(GetFileSize(h, &high), 0x40000000u);
  EXPECT_EQ(high, 1u);
  d.QuadPart = 0;
  EXPECT_FALSE(SetFilePointerEx(h, d, &pos, 7));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
  CloseHandle(h);
  WIN32_FIND_DATAW fd;
  HANDLE f = FindFirstFileW(u"C:\\s.bin", &fd);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  EXPECT_EQ(fd.nFileSizeHigh, 1u);
  EXPECT_EQ(fd.nFileSizeLow, 0x40000000u);
  FindClose(f);
}

TEST_F(FileTest, ShareModesHoldBetweenHandles) {
  writeFile(c_ / "s.txt", "data");
  HANDLE a = open(u"C:\\s.txt", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  ASSERT_NE(a, INVALID_HANDLE_VALUE);
  HANDLE b = open(u"C:\\s.txt", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  EXPECT_NE(b, INVALID_HANDLE_VALUE);
  // A writer is refused by the readers' share mode; a reader that refuses
  // sharing is refused by the readers' access.
  EXPECT_EQ(open(u"C:\\s.txt", GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_SHARING_VIOLATION);
  EXPECT_EQ(open(u"C:\\s.txt", GENERIC_READ, 0, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_SHARING_VIOLATION);
  // A refused "create always" leaves the file whole.
  EXPECT_EQ(open(u"C:\\s.txt", GENERIC_WRITE, 0, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
  EXPECT_EQ(readFile(c_ / "s.txt"), "data");
  EXPECT_FALSE(DeleteFileW(u"C:\\s.txt"));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_SHARING_VIOLATION);
  EXPECT_FALSE(MoveFileW(u"C:\\s.txt", u"C:\\t.txt"));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_SHARING_VIOLATION);
  // Attribute queries and finds never open the file.
  EXPECT_NE(GetFileAttributesW(u"C:\\s.txt"), INVALID_FILE_ATTRIBUTES);
  CloseHandle(a);
  CloseHandle(b);
  EXPECT_TRUE(MoveFileW(u"C:\\s.txt", u"C:\\t.txt"));
  HANDLE c = open(u"C:\\t.txt", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, OPEN_EXISTING);
  EXPECT_TRUE(DeleteFileW(u"C:\\t.txt"));
  CloseHandle(c);
}

TEST_F(FileTest, EveryPairOfAccessAndShareMeetsTheSharingRule) {
  // A second open succeeds exactly when each open's access is within what
  // the other shares, for every access and every share mode on both sides.
  writeFile(c_ / "pair.bin", "data");
  struct Access {
    DWORD flags;
    unsigned kinds;  // 1 read, 2 write, 4 delete: the share bits that allow them
  } accesses[] = {{GENERIC_READ, 1}, {GENERIC_WRITE, 2}, {GENERIC_READ | GENERIC_WRITE, 3}, {DELETE, 4},
                  {GENERIC_READ | DELETE, 5}, {GENERIC_ALL, 7}};
  int checked = 0;
  for (const Access& first : accesses)
    for (DWORD firstShare = 0; firstShare < 8; ++firstShare) {
      HANDLE a = open(u"C:\\pair.bin", first.flags, firstShare, OPEN_EXISTING);
      ASSERT_NE(a, INVALID_HANDLE_VALUE);
      for (const Access& second : accesses)
        for (DWORD secondShare = 0; secondShare < 8; ++secondShare) {
          bool allowed = (second.kinds & ~firstShare) == 0 && (first.kinds & ~secondShare) == 0;
          HANDLE b = open(u"C:\\pair.bin", second.flags, secondShare, OPEN_EXISTING);
          SCOPED_TRACE(testing::Message() << "first " << first.flags << "/" << firstShare << ", second "
                                          << second.flags << "/" << secondShare);
          EXPECT_EQ(b != INVALID_HANDLE_VALUE, allowed);
          if (b != INVALID_HANDLE_VALUE)
            CloseHandle(b);
          else
            EXPECT_EQ(GetLastError(), (DWORD)ERROR_SHARING_VIOLATION);
          ++checked;
        }
      CloseHandle(a);
    }
  EXPECT_EQ(checked, 6 * 8 * 6 * 8);
  EXPECT_EQ(readFile(c_ / "pair.bin"), "data");
}

TEST_F(FileTest, ShareModesHoldAcrossProcesses) {
  writeFile(c_ / "x.txt", "data");
  HANDLE a = open(u"C:\\x.txt", GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING);
  ASSERT_NE(a, INVALID_HANDLE_VALUE);
  pid_t pid = fork();
  if (pid == 0) {
    HANDLE h = open(u"C:\\x.txt", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    _exit(h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_SHARING_VIOLATION ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  CloseHandle(a);
}

TEST_F(FileTest, DeleteOnCloseRemovesTheFile) {
  HANDLE h = open(u"C:\\gone.tmp", GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW,
                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(fs::exists(c_ / "gone.tmp"));
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_FALSE(fs::exists(c_ / "gone.tmp"));
}

TEST_F(FileTest, CopyNeverHarmsItsSource) {
  writeFile(c_ / "a.txt", "alpha");
  writeFile(c_ / "b.txt", "beta");
  EXPECT_FALSE(CopyFileW(u"C:\\a.txt", u"c:/a.txt", FALSE));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_SHARING_VIOLATION);
  EXPECT_EQ(readFile(c_ / "a.txt"), "alpha");
  EXPECT_FALSE(CopyFileW(u"C:\\a.txt", u"C:\\b.txt", TRUE));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_EXISTS);
  EXPECT_EQ(readFile(c_ / "b.txt"), "beta");
  EXPECT_FALSE(CopyFileW(u"C:\\none.txt", u"C:\\c.txt", FALSE));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
  auto old = fs::last_write_time(c_ / "a.txt") - std::chrono::hours(5);
  fs::last_write_time(c_ / "a.txt", old);
  ASSERT_TRUE(CopyFileW(u"C:\\a.txt", u"C:\\b.txt", FALSE));
  EXPECT_EQ(readFile(c_ / "b.txt"), "alpha");
  EXPECT_EQ(fs::last_write_time(c_ / "b.txt"), old);
  ASSERT_TRUE(CopyFileW(u"C:\\a.txt", u"D:\\a.txt", TRUE));
  EXPECT_EQ(readFile(d_ / "a.txt"), "alpha");
}

TEST_F(FileTest, MovesNeverReplace) {
  writeFile(c_ / "a.txt", "alpha");
  writeFile(c_ / "b.txt", "beta");
  EXPECT_FALSE(MoveFileW(u"C:\\a.txt", u"C:\\b.txt"));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ALREADY_EXISTS);
  EXPECT_EQ(readFile(c_ / "a.txt"), "alpha");
  EXPECT_EQ(readFile(c_ / "b.txt"), "beta");
  EXPECT_FALSE(MoveFileW(u"C:\\a.txt", u"C:\\no\\b.txt"));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_PATH_NOT_FOUND);
  EXPECT_FALSE(MoveFileW(u"C:\\none.txt", u"C:\\x.txt"));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(MoveFileExW(u"C:\\a.txt", u"C:\\b.txt", MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(readFile(c_ / "b.txt"), "alpha");
  fs::create_directories(c_ / "f1" / "sub");
  EXPECT_TRUE(MoveFileW(u"C:\\f1", u"D:\\f2"));
  EXPECT_TRUE(fs::is_directory(d_ / "f2" / "sub"));
}

TEST_F(FileTest, MovesAcrossDevicesCopyFilesAndRefuseFolders) {
  support::TempFolder other("vessa-move", "/dev/shm");
  if (!other.made()) GTEST_SKIP() << "no /dev/shm";
  struct stat a, b;
  stat(c_.c_str(), &a);
  stat(other.c_str(), &b);
  if (a.st_dev == b.st_dev) GTEST_SKIP() << "/dev/shm is on the same device";
  setenv("VESSA_DRIVE_E", other.c_str(), 1);
  writeFile(c_ / "m.txt", "moved");
  EXPECT_TRUE(MoveFileW(u"C:\\m.txt", u"E:\\m.txt"));
  EXPECT_FALSE(fs::exists(c_ / "m.txt"));
  EXPECT_EQ(readFile(other / "m.txt"), "moved");
  fs::create_directories(c_ / "dir");
  EXPECT_FALSE(MoveFileW(u"C:\\dir", u"E:\\dir"));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_NOT_SAME_DEVICE);
  unsetenv("VESSA_DRIVE_E");
}

TEST_F(FileTest, FoldersAndTheirErrors) {
  EXPECT_TRUE(CreateDirectoryW(u"C:\\f", nullptr));
  EXPECT_FALSE(CreateDirectoryW(u"C:\\f", nullptr));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ALREADY_EXISTS);
  EXPECT_FALSE(CreateDirectoryW(u"C:\\no\\f", nullptr));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_PATH_NOT_FOUND);
  writeFile(c_ / "f" / "x.txt", "x");
  EXPECT_FALSE(RemoveDirectoryW(u"C:\\f"));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_DIR_NOT_EMPTY);
  EXPECT_FALSE(RemoveDirectoryW(u"C:\\f\\x.txt"));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_DIRECTORY);
  EXPECT_FALSE(DeleteFileW(u"C:\\f"));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
  EXPECT_TRUE(DeleteFileW(u"C:\\f\\x.txt"));
  EXPECT_FALSE(DeleteFileW(u"C:\\f\\x.txt"));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(RemoveDirectoryW(u"C:\\f\\"));
  EXPECT_FALSE(RemoveDirectoryW(u"C:\\f"));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
}

TEST_F(FileTest, WildcardsMatchLikeWindows) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"*.*", "noext", true},     {"*.*", "a.b", true},         {"*", ".", true},
      {"*.label", "A.LABEL", true}, {"*.label", "a.label.pdf", false}, {"a?c", "abc", true},
      {"a?c", "ac", false},        {"a.*", "a", true},           {"*.pdf", "x.pdfx", false},
      {"?", "\xEA\xB0\x80", true}, {"*a*b", "xaxxb", true},      {"*a*b", "xaxxbc", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(platform::wildcardMatch(c.pattern, strlen(c.pattern), c.name, strlen(c.name)), c.match)
        << c.pattern << " " << c.name;
  // Many stars over a long near-miss stay quick.
  std::string name(20000, 'a'), pattern = "*a*a*a*a*a*a*a*a*b";
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(platform::wildcardMatch(pattern.data(), pattern.size(), name.data(), name.size()));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
}

TEST_F(FileTest, FindListsEntriesWithTheirAttributes) {
  fs::create_directories(c_ / "q" / "sub");
  writeFile(c_ / "q" / "a.label", "123");
  writeFile(c_ / "q" / "b.pdf", "");
  writeFile(c_ / "q" / ".hidden", "");
  fs::create_symlink(c_ / "q" / "sub", c_ / "q" / "link");
  std::map<std::string, DWORD> seen;
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW(u"C:\\q\\*.*", &fd);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  do seen[A(fd.cFileName)] = fd.dwFileAttributes;
  while (FindNextFileW(h, &fd));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_NO_MORE_FILES);
  EXPECT_TRUE(FindClose(h));
  EXPECT_EQ(seen.size(), 7u);
  EXPECT_TRUE(seen["."] & FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_TRUE(seen[".."] & FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(seen["a.label"], FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(seen["sub"], FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(seen[".hidden"], FILE_ATTRIBUTE_HIDDEN);
  EXPECT_EQ(seen["link"], FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT);

  h = FindFirstFileW(u"C:/q/*.LABEL", &fd);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(A(fd.cFileName), "a.label");
  EXPECT_EQ(fd.nFileSizeLow, 3u);
  EXPECT_FALSE(FindNextFileW(h, &fd));
  FindClose(h);
  EXPECT_EQ(FindFirstFileW(u"C:\\q\\*.txt", &fd), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(FindFirstFileW(u"C:\\none\\*.*", &fd), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_PATH_NOT_FOUND);
  EXPECT_FALSE(FindClose(INVALID_HANDLE_VALUE));
}

TEST_F(FileTest, NamesSurviveTheTripThroughUtf16) {
  writeFile(c_ / "\xEB\x9D\xBC\xEB\xB2\xA8.txt", "k");  // Korean
  writeFile(c_ / "bad\xFF.txt", "b");                   // not UTF-8 at all
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW(u"C:\\*.txt", &fd);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  int opened = 0;
  do {
    std::u16string path = u"C:\\" + std::u16string(fd.cFileName);
    HANDLE f = open(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    EXPECT_NE(f, INVALID_HANDLE_VALUE);
    if (f != INVALID_HANDLE_VALUE) ++opened, CloseHandle(f);
  } while (FindNextFileW(h, &fd));
  FindClose(h);
  EXPECT_EQ(opened, 2);
  EXPECT_NE(GetFileAttributesW(u"C:\\\uB77C\uBCA8.txt"), INVALID_FILE_ATTRIBUTES);
}

TEST_F(FileTest, AttributesAndTimes) {
  writeFile(c_ / "f.txt", "hello");
  fs::create_directories(c_ / "d");
  EXPECT_EQ(GetFileAttributesW(u"C:\\f.txt"), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(GetFileAttributesW(u"C:\\d"), FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(GetFileAttributesW(u"C:\\none"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(GetFileAttributesW(u"C:\\none\\x"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(GetFileAttributesW(u"C:\\*.txt"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_NAME);
  ASSERT_TRUE(SetFileAttributesW(u"C:\\f.txt", FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(GetFileAttributesW(u"C:\\f.txt"), FILE_ATTRIBUTE_READONLY);
  ASSERT_TRUE(SetFileAttributesW(u"C:\\f.txt", FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(GetFileAttributesW(u"C:\\f.txt"), FILE_ATTRIBUTE_NORMAL);

  HANDLE h = open(u"C:\\f.txt", GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING);
  FILETIME when{0x12345670u, 0x01D9A000u};  // mid-2023
  ASSERT_TRUE(SetFileTime(h, nullptr, &when, &when));
  FILETIME a, w;
  ASSERT_TRUE(GetFileTime(h, nullptr, &a, &w));
  EXPECT_EQ(w.dwHighDateTime, when.dwHighDateTime);
  EXPECT_EQ(w.dwLowDateTime, when.dwLowDateTime);
  CloseHandle(h);
  WIN32_FILE_ATTRIBUTE_DATA data;
  ASSERT_TRUE(GetFileAttributesExW(u"C:\\f.txt", GetFileExInfoStandard, &data));
  EXPECT_EQ(data.nFileSizeLow, 5u);
  EXPECT_EQ(data.ftLastWriteTime.dwLowDateTime, when.dwLowDateTime);
}

TEST_F(FileTest, TempFoldersAndNames) {
  WCHAR buf[MAX_PATH];
  DWORD n = GetTempPathW(MAX_PATH, buf);
  ASSERT_GT(n, 0u);
  std::string expected = "Z:" + (root_ / "t").string() + "/";
  for (auto& ch : expected)
    if (ch == '/') ch = '\\';
  EXPECT_EQ(A(buf), expected);
  EXPECT_EQ(GetTempPathW(3, buf), expected.size() + 1);
  UINT u = GetTempFileNameW(u"C:\\", u"abcdef", 0, buf);
  ASSERT_NE(u, 0u);
  EXPECT_EQ(A(buf).substr(0, 6), "C:\\abc");
  EXPECT_EQ(A(buf).substr(A(buf).size() - 4), ".TMP");
  EXPECT_NE(GetFileAttributesW(buf), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetTempFileNameW(u"C:\\none", u"x", 0, buf), 0u);
}

// A temporary file (the name GetTempFileNameW reserves, or one created with
// the temporary attribute) is its creator's alone: the folder for them is
// shared by every user. Other files keep the modes the user's mask gives.
TEST_F(FileTest, TemporaryFilesArePrivate) {
  const mode_t mask = ::umask(022);
  WCHAR buf[MAX_PATH];
  ASSERT_NE(GetTempFileNameW(u"C:\\", u"prv", 0, buf), 0u);
  HANDLE t = open(u"C:\\made.tmp", GENERIC_WRITE, 0, CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY);
  ASSERT_NE(t, INVALID_HANDLE_VALUE);
  CloseHandle(t);
  HANDLE plain = open(u"C:\\plain.txt", GENERIC_WRITE, 0, CREATE_NEW);
  ASSERT_NE(plain, INVALID_HANDLE_VALUE);
  CloseHandle(plain);
  ::umask(mask);
  auto mode = [&](const fs::path& p) { return fs::status(p).permissions() & fs::perms::all; };
  std::string reserved = A(buf).substr(3);
  EXPECT_EQ(mode(c_ / reserved), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(mode(c_ / "made.tmp"), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(mode(c_ / "plain.txt"), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                         fs::perms::others_read);
}

TEST_F(FileTest, CurrentFolderAnchorsRelativePaths) {
  fs::create_directories(d_ / "work");
  ASSERT_TRUE(SetCurrentDirectoryW(u"D:\\work"));
  WCHAR buf[MAX_PATH];
  EXPECT_EQ(GetCurrentDirectoryW(MAX_PATH, buf), 7u);
  EXPECT_EQ(A(buf), "D:\\work");
  EXPECT_EQ(GetCurrentDirectoryW(2, buf), 8u);
  HANDLE h = open(u"rel.txt", GENERIC_WRITE, 0, CREATE_NEW);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  EXPECT_TRUE(fs::exists(d_ / "work" / "rel.txt"));
  EXPECT_FALSE(SetCurrentDirectoryW(u"D:\\work\\rel.txt"));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_DIRECTORY);
  EXPECT_FALSE(SetCurrentDirectoryW(u"D:\\none"));
}

TEST_F(FileTest, MappingsShareTheFileAndOutliveTheirHandles) {
  HANDLE h = open(u"C:\\m.bin", GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  HANDLE m = CreateFileMappingW(h, nullptr, PAGE_READWRITE, 0, 8192, nullptr);
  ASSERT_NE(m, nullptr);
  LARGE_INTEGER size;
  GetFileSizeEx(h, &size);
  EXPECT_EQ(size.QuadPart, 8192);
  EXPECT_EQ(MapViewOfFile(m, FILE_MAP_WRITE, 0, 100, 0), nullptr);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_MAPPED_ALIGNMENT);
  auto* view = static_cast<char*>(MapViewOfFile(m, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  ASSERT_NE(view, nullptr);
  CloseHandle(m);
  CloseHandle(h);
  std::memcpy(view + 4096, "mapped", 6);
  EXPECT_TRUE(FlushViewOfFile(view, 0));
  EXPECT_TRUE(UnmapViewOfFile(view));
  EXPECT_FALSE(UnmapViewOfFile(view));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_ADDRESS);
  EXPECT_EQ(readFile(c_ / "m.bin").substr(4096, 6), "mapped");

  HANDLE anon = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 1 << 20, nullptr);
  ASSERT_NE(anon, nullptr);
  auto* p = static_cast<unsigned char*>(MapViewOfFile(anon, FILE_MAP_WRITE, 0, 0, 0));
  ASSERT_NE(p, nullptr);
  p[(1 << 20) - 1] = 7;
  EXPECT_TRUE(UnmapViewOfFile(p));
  CloseHandle(anon);

  HANDLE ro = open(u"C:\\m.bin", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  EXPECT_EQ(CreateFileMappingW(ro, nullptr, PAGE_READWRITE, 0, 0, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
  CloseHandle(ro);
}

TEST_F(FileTest, FaultsHitOnlyTheNamedPathAndCount) {
  writeFile(c_ / "keep.txt", "k");
  writeFile(c_ / "one.txt", "1");
  writeFile(c_ / "two.txt", "2");
  Platform_FileFault(PLATFORM_FOP_DELETE, ERROR_ACCESS_DENIED, u"keep", 0, -1);
  Platform_FileFault(PLATFORM_FOP_MKDIR, ERROR_DISK_FULL, nullptr, 1, 1);
  EXPECT_FALSE(DeleteFileW(u"C:\\keep.txt"));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
  EXPECT_TRUE(DeleteFileW(u"C:\\one.txt"));
  EXPECT_FALSE(DeleteFileW(u"C:\\keep.txt"));
  EXPECT_TRUE(CreateDirectoryW(u"C:\\d1", nullptr));
  EXPECT_FALSE(CreateDirectoryW(u"C:\\d2", nullptr));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_DISK_FULL);
  EXPECT_TRUE(CreateDirectoryW(u"C:\\d3", nullptr));
  Platform_FileFaultClear();
  EXPECT_TRUE(DeleteFileW(u"C:\\keep.txt"));
}
