// The program as a user starts it: command words, single instance, close.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "Printers.h"
#include "Util.h"
#include "platform/registry.h"
#include "platform/shell.h"
#include "platform/window.h"
#include "stikora_fixture.h"

using namespace stikora;

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::string kProgram = std::string(VESSA_BIN_DIR) + "/stikora/stikora";

class Program : public stikora_test::World {
 protected:
  void SetUp() override {
    World::SetUp();
    runtime = root + "/runtime";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    // This process talks to the children through the same runtime folder.
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    ASSERT_TRUE(fs::exists(kProgram)) << kProgram;
  }
  void TearDown() override {
    for (pid_t pid : running) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    World::TearDown();
  }

  pid_t Start(const std::vector<std::string>& words) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(kProgram.c_str()));
    for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    EXPECT_EQ(posix_spawn(&pid, kProgram.c_str(), nullptr, nullptr, argv.data(), environ), 0);
    running.push_back(pid);
    return pid;
  }
  // The exit code, or -1 when the process did not end in time.
  int Wait(pid_t pid, int milliseconds = 20000) {
    auto end = Clock::now() + std::chrono::milliseconds(milliseconds);
    while (Clock::now() < end) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        std::erase(running, pid);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }
  int Run(const std::vector<std::string>& words) { return Wait(Start(words)); }
  // Whether `words` run no slower than `baseline` (a start that waits for
  // nothing) by less than one of the program's one-second rounds. A loaded
  // machine can stretch any single start, so each try measures its own
  // baseline right before, and a few tries are allowed: a real wait of a
  // round would show in every one of them.
  bool NoWaitingRound(const std::vector<std::string>& words, const std::vector<std::string>& baseline,
                      int expected) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      auto started = Clock::now();
      Run(baseline);
      auto plain = Clock::now() - started;
      started = Clock::now();
      EXPECT_EQ(Run(words), expected);
      if (Clock::now() - started < plain + std::chrono::milliseconds(900)) return true;
    }
    return false;
  }
  HWND WaitForWindow(int milliseconds = 20000) {
    auto end = Clock::now() + std::chrono::milliseconds(milliseconds);
    while (Clock::now() < end) {
      if (HWND w = FindWindowW(u"TStikoraMainForm", u"Stikora")) return w;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return nullptr;
  }
  std::u16string ProgramPath() {
    char16_t path[1024] = {};
    GetModuleFileNameW(nullptr, path, 1024);
    return path;
  }
  bool Installed() {
    Registry registry;
    vessa::UniStr path;
    return registry.OpenRead(HKEY_LOCAL_MACHINE, u"Software\\Kevrant\\Stikora") && registry.ReadString(u"Path", path);
  }
  bool FirewallEntry() {
    char16_t name[64];
    BOOL enabled = FALSE;
    return Platform_FirewallQueryApplication(ProgramPath().c_str(), name, 64, &enabled) != 0;
  }

  std::string runtime;
  std::vector<pid_t> running;
};

TEST_F(Program, SecondStartLeavesOneInstanceAndCloseEndsIt) {
  pid_t first = Start({});
  HWND window = WaitForWindow();
  ASSERT_NE(window, nullptr);
  // Another start finds the first and ends at once with 0.
  EXPECT_EQ(Run({"unknown", "close"}), 0);
  EXPECT_EQ(FindWindowW(u"TStikoraMainForm", u"Stikora"), window);
  EXPECT_EQ(Wait(first, 50), -1);  // still running
  // A second instance with the word close ends the first; both end with 0.
  auto started = Clock::now();
  EXPECT_EQ(Run({"-CLOSE"}), 0);
  EXPECT_EQ(Wait(first), 0);
  EXPECT_EQ(FindWindowW(u"TStikoraMainForm", u"Stikora"), nullptr);
  // Promptly, though a start under the sanitizers on a busy machine is slow.
  EXPECT_LT(Clock::now() - started, std::chrono::seconds(15));
  // With no instance, close returns at once: no slower than a start that
  // only answers a question, by less than one of its one-second rounds.
  EXPECT_TRUE(NoWaitingRound({"/Close"}, {"-checkdriver"}, 0));
}

TEST_F(Program, SessionEndClosesTheProgram) {
  pid_t pid = Start({"-debugmode"});
  ASSERT_NE(WaitForWindow(), nullptr);
  kill(pid, SIGTERM);
  EXPECT_EQ(Wait(pid), 0);
  EXPECT_EQ(FindWindowW(u"TStikoraMainForm", u"Stikora"), nullptr);
}

TEST_F(Program, InstallerWords) {
  // init: the program folder in the registry and the firewall entry; fin after it is not examined.
  EXPECT_EQ(Run({"-init", "-fin"}), 0);
  EXPECT_TRUE(Installed());
  EXPECT_TRUE(FirewallEntry());
  Registry registry;
  vessa::UniStr path;
  ASSERT_TRUE(registry.OpenRead(HKEY_LOCAL_MACHINE, u"Software\\Kevrant\\Stikora"));
  ASSERT_TRUE(registry.ReadString(u"Path", path));
  std::u16string folder = ProgramPath();
  folder.resize(folder.rfind(u'\\') + 1);
  EXPECT_TRUE(path.Equals(folder.c_str()));
  EXPECT_EQ(Run({"/FIN"}), 0);
  EXPECT_FALSE(FirewallEntry());
  // A word that exits ends the command line: nothing after it runs, no window appears.
  EXPECT_EQ(Run({"-fin", "-init"}), 0);
  EXPECT_FALSE(FirewallEntry());
  EXPECT_EQ(FindWindowW(u"TStikoraMainForm", u"Stikora"), nullptr);
  // debugmode continues; init still runs and exits.
  EXPECT_EQ(Run({"-debugmode", "-init"}), 0);
  EXPECT_TRUE(FirewallEntry());
  // checkdriver answers whether a printer on the virtual driver exists.
  EXPECT_EQ(Run({"-checkdriver"}), CheckDriverInstalled() ? 1 : 0);
}

TEST_F(Program, DelayConsumesTheNextWord) {
  // A non-number is consumed without waiting, then init runs. A plain init run
  // gives the start-up time of this machine's load, so a slow start is not taken
  // for a wait.
  EXPECT_TRUE(NoWaitingRound({"-delay", "soon", "-init"}, {"-init"}, 0));
  EXPECT_TRUE(Installed());
  // delay 1 then fin: one second first.
  auto started = Clock::now();
  EXPECT_EQ(Run({"/delay", "1", "-fin"}), 0);
  EXPECT_GE(Clock::now() - started, std::chrono::milliseconds(1000));
  EXPECT_FALSE(FirewallEntry());
  // The word consumed by delay is not examined: "-init" here is the delay's number.
  EXPECT_EQ(Run({"-delay", "-init", "-checkdriver"}), CheckDriverInstalled() ? 1 : 0);
  // delay as the last word: no wait, the program starts.
  pid_t pid = Start({"-delay"});
  ASSERT_NE(WaitForWindow(), nullptr);
  EXPECT_EQ(Run({"-close"}), 0);
  EXPECT_EQ(Wait(pid), 0);
}

// A window that counts the WM_CLOSE it receives and stays.
LRESULT IgnoresClose(HWND window, UINT message, WPARAM, LPARAM) {
  if (message == WM_CLOSE) ++*static_cast<int*>(Platform_GetWindowContext(window));
  return 0;
}

TEST_F(Program, CloseAsksTenTimesThenEndsAnyway) {
  // An instance that never ends: asked once a second, ten times, then the word exits with 0.
  int closes = 0;
  HWND stubborn = Platform_CreateWindow(u"TStikoraMainForm", u"Stikora", &IgnoresClose, &closes);
  ASSERT_NE(stubborn, nullptr);
  auto started = Clock::now();
  EXPECT_EQ(Wait(Start({"-close"}), 30000), 0);
  auto took = Clock::now() - started;
  EXPECT_GE(took, std::chrono::milliseconds(9500));
  EXPECT_LT(took, std::chrono::seconds(25));
  Platform_DispatchMessages();
  EXPECT_EQ(closes, 10);
  EXPECT_TRUE(IsWindow(stubborn));
  DestroyWindow(stubborn);
}

TEST_F(Program, WordsNeedTheirPrefixAndExactLetters) {
  // "close" without a prefix or with more letters starts the program normally.
  pid_t pid = Start({"close", "-closes", "--close", "-"});
  ASSERT_NE(WaitForWindow(), nullptr);
  EXPECT_EQ(Run({"-cLoSe"}), 0);
  EXPECT_EQ(Wait(pid), 0);
}

}  // namespace

const auto* g_world = ::testing::AddGlobalTestEnvironment(new stikora_test::ProcessWorld);
