#include "platform/errors.h"
#include "platform/heap.h"

#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

TEST(LastError, IsPerThreadAndApartFromErrno) {
  SetLastError(ERROR_ACCESS_DENIED);
  errno = ENOENT;
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
  std::thread([] {
    EXPECT_EQ(GetLastError(), 0u);
    SetLastError(ERROR_DISK_FULL);
  }).join();
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
}

TEST(LastError, ErrnoMapsToWindowsNumbers) {
  struct Case { int err; DWORD eexist; DWORD want; } cases[] = {
      {ENOENT, 0, 2},           {EACCES, 0, 5},
      {EPERM, 0, 5},            {EISDIR, 0, 5},
      {EEXIST, PLATFORM_EEXIST_FILE, 80},
      {EEXIST, PLATFORM_EEXIST_OTHER, 183},
      {ENOSPC, 0, 112},         {ENOTDIR, 0, 3},
      {ENOTEMPTY, 0, 145},      {0, 0, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(Platform_ErrnoToWin32(c.err, c.eexist), c.want) << c.err;
}

TEST(LastError, MissingFileIsTwoMissingFolderOnTheWayIsThree) {
  support::TempFolder folder("vessa_errors");
  ASSERT_TRUE(folder.made());
  const std::filesystem::path& dir = folder.path();
  std::string present = (dir / "absent.txt").string();
  std::string deeper = (dir / "no-such-folder" / "absent.txt").string();
  Platform_SetLastErrorFromErrno(ENOENT, present.c_str(), 0);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
  Platform_SetLastErrorFromErrno(ENOENT, deeper.c_str(), 0);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_PATH_NOT_FOUND);
  Platform_SetLastErrorFromErrno(ENOENT, nullptr, 0);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
}

TEST(LastError, SocketErrnoMapsToWinsockNumbers) {
  struct Case { int err; int want; } cases[] = {
      {ECONNREFUSED, 10061}, {ECONNRESET, 10054}, {ETIMEDOUT, 10060},
      {ENOTSOCK, 10038},     {EADDRINUSE, 10048}, {EWOULDBLOCK, 10035},
  };
  for (const auto& c : cases) EXPECT_EQ(Platform_ErrnoToWinsock(c.err), c.want) << c.err;
}

TEST(Messages, EnglishTextEndingInCrLfOrNothingForUnknownCodes) {
  for (DWORD code : {2u, 3u, 5u, 80u, 112u, 183u, 10054u, 10060u, 10061u}) {
    LPWSTR text = nullptr;
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM, nullptr, code, 0x400,
                             reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    ASSERT_GT(n, 2u) << code;
    ASSERT_NE(text, nullptr);
    std::u16string s(text, n);
    EXPECT_EQ(text[n], 0);
    EXPECT_EQ(s.substr(n - 2), u"\r\n") << code;
    LocalFree(text);
  }
  EXPECT_EQ(std::string(Platform_ErrorText(2)), "The system cannot find the file specified.\r\n");

  LPWSTR text = nullptr;
  EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 987654, 0x400,
                           reinterpret_cast<LPWSTR>(&text), 0, nullptr),
            0u);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(Platform_ErrorText(987654), nullptr);

  // Into a caller's buffer: too small fails and says so.
  WCHAR small[4];
  EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 2, 0, small, 4, nullptr), 0u);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INSUFFICIENT_BUFFER);
  WCHAR roomy[128];
  EXPECT_GT(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 2, 0, roomy, 128, nullptr), 0u);
}

}  // namespace
