#include "platform/shell.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "platform/heap.h"

#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::vector<std::u16string> split(const char16_t* line) {
  INT n = 0;
  LPWSTR* argv = CommandLineToArgvW(line, &n);
  std::vector<std::u16string> out;
  if (!argv) return out;
  for (INT i = 0; i < n; ++i) out.emplace_back(argv[i]);
  EXPECT_EQ(argv[n], nullptr);
  LocalFree(argv);
  return out;
}

using Args = std::vector<std::u16string>;

TEST(Shell, CommandLineSplitsByTheWindowsRules) {
  struct Case {
    const char16_t* line;
    Args args;
  } cases[] = {
      {u"prog a b", {u"prog", u"a", u"b"}},
      {u"\"C:\\Program Files\\x.exe\" -close", {u"C:\\Program Files\\x.exe", u"-close"}},
      {u"C:\\dir\\x.exe\\ \"a b\"\t c  ", {u"C:\\dir\\x.exe\\", u"a b", u"c"}},
      {u"p \"\" x", {u"p", u"", u"x"}},
      {u"p a\\\\b \\\\\\\"q \"tail\\\\\"", {u"p", u"a\\\\b", u"\\\"q", u"tail\\"}},
      {u"p \"a\"\"b\" c\"d e\"f", {u"p", u"a\"b", u"cd ef"}},
      {u"p /DELAY 2", {u"p", u"/DELAY", u"2"}},
  };
  for (auto& c : cases) EXPECT_EQ(split(c.line), c.args) << std::string(c.line, c.line + 10);
  // An empty line stands for the program itself.
  char16_t self[1024];
  ASSERT_GT(GetModuleFileNameW(nullptr, self, 1024), 0u);
  EXPECT_EQ(split(u""), Args{self});
}

// The child half of the round trip: run with VESSA_SHELL_CHILD set, it checks
// its own command line against the arguments it was started with.
TEST(Shell, ChildCommandLine) {
  if (!std::getenv("VESSA_SHELL_CHILD")) GTEST_SKIP() << "runs as the child of CommandLineRoundTrips";
  Args expected = {u"--gtest_filter=Shell.ChildCommandLine", u"-close", u"", u"a b", u"tab\there",
                   u"back\\slash\\", u"quo\"te", u"\\\"", u"ends with \\", u"한글 단어", u"\"\"", u"x\\\\\"y"};
  Args got = split(GetCommandLineW());
  ASSERT_FALSE(got.empty());
  got.erase(got.begin());  // the program name
  if (got != expected) _exit(7);
}

TEST(Shell, CommandLineRoundTrips) {
  char exe[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  ASSERT_GT(n, 0);
  exe[n] = 0;
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setenv("VESSA_SHELL_CHILD", "1", 1);
    const char* argv[] = {exe,      "--gtest_filter=Shell.ChildCommandLine", "-close", "", "a b", "tab\there",
                          "back\\slash\\", "quo\"te", "\\\"", "ends with \\", "한글 단어", "\"\"", "x\\\\\"y",
                          nullptr};
    execv(exe, const_cast<char* const*>(argv));
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(Shell, LowerCasingIsUnicodeAndLocaleFree) {
  char16_t word[] = u"-CLOSE /DebugMode ÀÉÎ ΣΑΒ ДЖ Ǆ İ ß 한글 Ａ";
  CharLowerW(word);
  EXPECT_EQ(std::u16string(word), u"-close /debugmode àéî σαβ дж ǆ İ ß 한글 ａ");
  char16_t buf[] = u"ABC";
  EXPECT_EQ(CharLowerBuffW(buf, 2), 2u);
  EXPECT_EQ(std::u16string(buf), u"abC");
  EXPECT_EQ((uintptr_t)CharLowerW((LPWSTR)(uintptr_t)u'Q'), (uintptr_t)u'q');
}

TEST(Shell, ModulePathIsDriveShapedAndOverridable) {
  char16_t path[1024];
  unsetenv("VESSA_EXE_PATH");
  DWORD n = GetModuleFileNameW(nullptr, path, 1024);
  ASSERT_GT(n, 0u);
  std::string posix;
  ASSERT_TRUE(platform::toPosixPath(path, posix));
  EXPECT_EQ(fs::canonical(posix), fs::canonical("/proc/self/exe"));
  EXPECT_EQ(path[1], u':');
  // Cut to the buffer, with the size as the answer.
  char16_t small[5];
  EXPECT_EQ(GetModuleFileNameW(nullptr, small, 5), 5u);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(std::u16string(small), std::u16string(path, 4));
  // A shared object is found by an address inside it.
  n = GetModuleFileNameW((HMODULE)&GetModuleFileNameW, path, 1024);
  ASSERT_GT(n, 0u);
  EXPECT_NE(std::u16string(path).find(u"libvessa_platform.so"), std::u16string::npos);

  setenv("VESSA_EXE_PATH", "C:/Stikora/Stikora.exe", 1);
  n = GetModuleFileNameW(nullptr, path, 1024);
  EXPECT_EQ(std::u16string(path, n), u"C:\\Stikora\\Stikora.exe");
  unsetenv("VESSA_EXE_PATH");
}

TEST(Shell, FileVersionOfTheProgramOnly) {
  support::TempFolder folder("vessa-ver");
  ASSERT_TRUE(folder.made());
  std::string dir = folder.str();
  setenv("VESSA_DRIVE_C", dir.c_str(), 1);
  fs::create_directories(dir + "/Stikora");
  std::ofstream(dir + "/Stikora/Stikora.exe") << "x";
  std::ofstream(dir + "/Stikora/other.dll") << "x";
  setenv("VESSA_EXE_PATH", "C:\\Stikora\\Stikora.exe", 1);

  EXPECT_FALSE(Platform_SetProgramVersion("1.2.x"));
  EXPECT_FALSE(Platform_SetProgramVersion("1.2.3.4.5"));
  EXPECT_FALSE(Platform_SetProgramVersion("70000"));
  ASSERT_TRUE(Platform_SetProgramVersion("1.20.3"));
  DWORD handle = 7;
  DWORD size = GetFileVersionInfoSizeW(u"c:\\stikora\\STIKORA.EXE", &handle);
  ASSERT_GT(size, 0u);
  EXPECT_EQ(handle, 0u);
  std::vector<BYTE> block(size);
  ASSERT_TRUE(GetFileVersionInfoW(u"C:\\Stikora\\Stikora.exe", handle, size, block.data()));
  VS_FIXEDFILEINFO* info = nullptr;
  UINT len = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), u"\\", (LPVOID*)&info, &len));
  EXPECT_EQ(len, sizeof(VS_FIXEDFILEINFO));
  EXPECT_EQ(info->dwSignature, VS_FFI_SIGNATURE);
  EXPECT_EQ(info->dwFileVersionMS, 0x00010014u);
  EXPECT_EQ(info->dwFileVersionLS, 0x00030000u);
  EXPECT_FALSE(VerQueryValueW(block.data(), u"\\StringFileInfo\\040904b0\\FileVersion", (LPVOID*)&info, &len));
  // The same file by its POSIX name counts too; other files have no version.
  std::u16string posixName = platform::fromPosixPath(dir + "/Stikora/Stikora.exe");
  EXPECT_GT(GetFileVersionInfoSizeW(posixName.c_str(), nullptr), 0u);
  EXPECT_EQ(GetFileVersionInfoSizeW(u"C:\\Stikora\\other.dll", nullptr), 0u);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_RESOURCE_TYPE_NOT_FOUND);
  EXPECT_EQ(GetFileVersionInfoSizeW(u"C:\\Stikora\\missing.dll", nullptr), 0u);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
  unsetenv("VESSA_EXE_PATH");
}

TEST(Shell, FirewallListKeyedByImagePath) {
  support::TempFolder folder("vessa-fw");
  ASSERT_TRUE(folder.made());
  std::string dir = folder.str();
  setenv("VESSA_REGISTRY", dir.c_str(), 1);

  PLATFORM_FIREWALL_APP app{u"Stikora", u"C:\\Stikora\\Stikora.exe", NET_FW_IP_VERSION_ANY, u"*",
                            NET_FW_SCOPE_ALL, TRUE};
  ASSERT_TRUE(Platform_FirewallAddApplication(&app));
  char16_t name[64];
  BOOL enabled = FALSE;
  ASSERT_TRUE(Platform_FirewallQueryApplication(u"c:\\stikora\\stikora.exe", name, 64, &enabled));
  EXPECT_EQ(std::u16string(name), u"Stikora");
  EXPECT_TRUE(enabled);
  // Adding the same path again replaces the entry.
  app.name = u"Renamed";
  app.enabled = FALSE;
  ASSERT_TRUE(Platform_FirewallAddApplication(&app));
  ASSERT_TRUE(Platform_FirewallQueryApplication(u"C:\\Stikora\\Stikora.exe", name, 64, &enabled));
  EXPECT_EQ(std::u16string(name), u"Renamed");
  EXPECT_FALSE(enabled);
  EXPECT_FALSE(Platform_FirewallQueryApplication(u"C:\\Other.exe", name, 64, &enabled));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);

  ASSERT_TRUE(Platform_FirewallRemoveApplication(u"C:\\STIKORA\\Stikora.exe"));
  EXPECT_FALSE(Platform_FirewallQueryApplication(u"C:\\Stikora\\Stikora.exe", name, 64, &enabled));
  EXPECT_FALSE(Platform_FirewallRemoveApplication(u"C:\\Stikora\\Stikora.exe"));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);

  PLATFORM_FIREWALL_APP bad = app;
  bad.ipVersion = 3;
  EXPECT_FALSE(Platform_FirewallAddApplication(&bad));
  bad = app;
  bad.processImageFileName = u"";
  EXPECT_FALSE(Platform_FirewallAddApplication(&bad));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
}

}  // namespace
