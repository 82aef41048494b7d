// Whole-file writes: the file holds the old content or the new, never a part;
// permissions carry over; failures leave the earlier file and no temporary;
// a temporary that a killed writer left never blocks the next write.
#include "platform/errors.h"
#include "platform/file.h"

#include "support/file_io.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

using support::readFile;
using support::writeFile;

unsigned modeOf(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 ? unsigned(st.st_mode & 07777) : ~0u;
}

std::set<std::string> names(const fs::path& dir) {
  std::set<std::string> out;
  for (auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

class WholeFile : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.made());
    dir_ = folder_.path();
    target_ = dir_ / "settings.ini";
    Platform_FileFaultClear();
    oldMask_ = ::umask(022);
  }
  void TearDown() override {
    ::umask(oldMask_);
    Platform_FileFaultClear();
    folder_.remove();
  }
  support::TempFolder folder_{"vessa-wholefile"};
  fs::path dir_, target_;
  mode_t oldMask_ = 0;
};

TEST_F(WholeFile, NewFilesTakeTheirModeAndExistingFilesKeepTheirs) {
  struct Case {
    const char* what;
    unsigned existing;  // 0: no file yet
    unsigned newMode;
    unsigned expected;
  } cases[] = {
      {"new, private", 0, 0600, 0600},
      {"new, the umask applies", 0, 0666, 0644},
      {"existing group-readable", 0640, 0600, 0640},
      {"existing read-only", 0444, 0600, 0444},
      {"existing with set-group-id", 02750, 0600, 02750},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(target_);
    if (c.existing) {
      writeFile(target_, "old content");
      ASSERT_EQ(::chmod(target_.c_str(), c.existing), 0);
    }
    ASSERT_TRUE(platform::writeWholeFile(target_, "new content", {.newMode = c.newMode})) << GetLastError();
    EXPECT_EQ(readFile(target_), "new content");
    EXPECT_EQ(modeOf(target_), c.expected);
    EXPECT_EQ(names(dir_), std::set<std::string>{"settings.ini"});
  }
}

TEST_F(WholeFile, ShortTransfersStillWriteEverything) {
  std::string data;
  for (int i = 0; i < 20000; ++i) data += char('a' + i % 26);
  Platform_FileShortTransfer(7);
  ASSERT_TRUE(platform::writeWholeFile(target_, data));
  Platform_FileShortTransfer(0);
  EXPECT_EQ(readFile(target_), data);
  // An empty file is a whole file too.
  ASSERT_TRUE(platform::writeWholeFile(target_, ""));
  EXPECT_TRUE(fs::exists(target_));
  EXPECT_EQ(fs::file_size(target_), 0u);
}

// The steps of a whole-file write a fault can stop, each with an error a user
// meets there.
struct StepFault {
  const char* what;
  DWORD op;
  DWORD error;
  int skip;
};
const StepFault kStepFaults[] = {
    {"making the temporary", PLATFORM_FOP_OPEN, ERROR_TOO_MANY_OPEN_FILES, 0},
    {"the first transfer", PLATFORM_FOP_WRITE, ERROR_DISK_FULL, 0},
    {"a later transfer", PLATFORM_FOP_WRITE, ERROR_DISK_FULL, 3},
    {"the sync", PLATFORM_FOP_FLUSH, ERROR_WRITE_FAULT, 0},
    {"the rename", PLATFORM_FOP_MOVE, ERROR_ACCESS_DENIED, 0},
};

// Each step of the write failing in turn: the earlier file stays as it was,
// with its mode, the step's error is reported and no temporary remains.
TEST_F(WholeFile, AFailureMidwayLeavesTheEarlierFileAndNoTemporary) {
  std::string earlier(5000, 'e'), replacement(5000, 'r');
  for (const StepFault& c : kStepFaults) {
    SCOPED_TRACE(c.what);
    writeFile(target_, earlier);
    ASSERT_EQ(::chmod(target_.c_str(), 0640), 0);
    Platform_FileShortTransfer(1000);
    Platform_FileFault(c.op, c.error, u"settings.ini", c.skip, 1);
    SetLastError(0);
    EXPECT_FALSE(platform::writeWholeFile(target_, replacement));
    EXPECT_EQ(GetLastError(), c.error);
    Platform_FileFaultClear();
    EXPECT_EQ(readFile(target_), earlier);
    EXPECT_EQ(modeOf(target_), 0640u);
    EXPECT_EQ(names(dir_), std::set<std::string>{"settings.ini"});
  }
}

// The system itself refusing the data half-way (a file size limit stands in
// for a full disk), in a child so the limit stays there.
TEST_F(WholeFile, ARefusedWriteFromTheSystemLeavesTheEarlierFile) {
  writeFile(target_, "earlier");
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {4096, 4096};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(3);
    bool ok = platform::writeWholeFile(target_, std::string(64 * 1024, 'x'));
    _exit(ok ? 1 : GetLastError() != 0 ? 0 : 2);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: reported success, 2: no error code, 3: no limit";
  EXPECT_EQ(readFile(target_), "earlier");
  EXPECT_EQ(names(dir_), std::set<std::string>{"settings.ini"});
}

// A writer killed half-way leaves its temporary behind; the file itself is
// untouched, and the next write goes through.
TEST_F(WholeFile, ATemporaryLeftByAKilledWriterNeverBlocks) {
  writeFile(target_, "earlier");
  // The names writers of earlier builds used for their temporaries.
  for (const char* stale : {"settings.ini.tmp", "settings.ini.~1.1", ".settings.ini.tmp"})
    writeFile(dir_ / stale, "stale");
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    Platform_FileShortTransfer(1);  // slow enough to be caught mid-way
    platform::writeWholeFile(target_, std::string(8 << 20, 'k'));
    _exit(0);
  }
  // Kill the writer once its temporary has data in it.
  bool caught = false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!caught && std::chrono::steady_clock::now() < deadline) {
    for (auto& e : fs::directory_iterator(dir_)) {
      std::string n = e.path().filename().string();
      std::error_code ec;
      if (n.size() > 4 && n.compare(n.size() - 4, 4, ".tmp") == 0 && n != "settings.ini.tmp" &&
          n != ".settings.ini.tmp" && fs::file_size(e.path(), ec) > 0 && !ec)
        caught = true;
    }
    if (!caught) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ::kill(pid, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(caught) << "the writer's temporary never appeared";
  ASSERT_TRUE(WIFSIGNALED(status)) << "the writer finished before it was killed";
  EXPECT_EQ(readFile(target_), "earlier");
  size_t before = names(dir_).size();
  EXPECT_EQ(before, 5u);  // the target, three planted names and the killed writer's temporary

  for (int i = 0; i < 3; ++i) {
    std::string next = "next " + std::to_string(i);
    ASSERT_TRUE(platform::writeWholeFile(target_, next)) << GetLastError();
    EXPECT_EQ(readFile(target_), next);
  }
  EXPECT_EQ(names(dir_).size(), before);
}

// Writers on several threads never share a temporary: the file is always one
// writer's content whole, and nothing is left beside it.
TEST_F(WholeFile, ConcurrentWritersEachLandWhole) {
  constexpr int kThreads = 6, kWrites = 25;
  std::vector<std::thread> threads;
  std::vector<std::string> contents;
  for (int t = 0; t < kThreads; ++t) contents.push_back(std::string(3000 + t * 7, char('A' + t)));
  std::atomic<int> failures{0}, torn{0};
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kWrites; ++i) {
        if (!platform::writeWholeFile(target_, contents[t])) ++failures;
        std::string seen = readFile(target_);
        if (std::find(contents.begin(), contents.end(), seen) == contents.end()) ++torn;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(names(dir_), std::set<std::string>{"settings.ini"});
}

TEST_F(WholeFile, WithoutReplacingATakenNameFailsAndStays) {
  ASSERT_TRUE(platform::writeWholeFile(target_, "first", {.newMode = 0600, .replace = false}));
  EXPECT_EQ(readFile(target_), "first");
  SetLastError(0);
  EXPECT_FALSE(platform::writeWholeFile(target_, "second", {.newMode = 0600, .replace = false}));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_EXISTS));
  EXPECT_EQ(readFile(target_), "first");
  EXPECT_EQ(names(dir_), std::set<std::string>{"settings.ini"});
}

// A file filled through its own path: the temporary is fresh, empty and
// beside the target with the target's permissions; the target changes only
// when the temporary is finished, and then whole.
TEST_F(WholeFile, AFileFilledThroughItsPathReplacesTheTargetOnlyWhenFinished) {
  writeFile(target_, "earlier");
  ASSERT_EQ(::chmod(target_.c_str(), 0640), 0);
  std::string first, second;
  ASSERT_TRUE(platform::beginWholeFile(target_, first)) << GetLastError();
  ASSERT_TRUE(platform::beginWholeFile(target_, second)) << GetLastError();
  EXPECT_NE(first, second);
  for (const std::string& t : {first, second}) {
    EXPECT_EQ(fs::path(t).parent_path(), dir_);
    EXPECT_EQ(fs::path(t).filename().string().rfind(".settings.ini.", 0), 0u) << t;
    EXPECT_EQ(fs::file_size(t), 0u);
    EXPECT_EQ(modeOf(t), 0640u);
  }
  writeFile(first, "filled through the path");
  EXPECT_EQ(readFile(target_), "earlier");
  ASSERT_TRUE(platform::finishWholeFile(first, target_)) << GetLastError();
  EXPECT_EQ(readFile(target_), "filled through the path");
  EXPECT_EQ(modeOf(target_), 0640u);
  // The other writer's temporary is its own business until it finishes.
  EXPECT_TRUE(fs::exists(second));
  writeFile(second, "second");
  ASSERT_TRUE(platform::finishWholeFile(second, target_)) << GetLastError();
  EXPECT_EQ(readFile(target_), "second");
  EXPECT_EQ(names(dir_), std::set<std::string>{"settings.ini"});

  // A new file takes the mode asked for, the umask applied.
  fs::path fresh = dir_ / "fresh.ini";
  std::string temporary;
  ASSERT_TRUE(platform::beginWholeFile(fresh, temporary, {.newMode = 0666}));
  EXPECT_EQ(modeOf(temporary), 0644u);
  ASSERT_TRUE(platform::finishWholeFile(temporary, fresh, {.newMode = 0666}));
  EXPECT_EQ(modeOf(fresh), 0644u);
  EXPECT_EQ(fs::file_size(fresh), 0u);
}

TEST_F(WholeFile, AFailedFinishLeavesTheEarlierFileAndNoTemporary) {
  for (const StepFault& c : kStepFaults) {
    if (c.op == PLATFORM_FOP_WRITE) continue;  // the caller fills the file itself
    SCOPED_TRACE(c.what);
    writeFile(target_, "earlier");
    // Matched against the target's path only: the temporary's own name
    // (".settings.ini.<random>.tmp") never contains "/settings.ini".
    Platform_FileFault(c.op, c.error, u"/settings.ini", 0, 1);
    SetLastError(0);
    std::string temporary;
    bool ok = platform::beginWholeFile(target_, temporary);
    if (ok) {
      writeFile(temporary, "replacement");
      ok = platform::finishWholeFile(temporary, target_);
    }
    EXPECT_FALSE(ok);
    EXPECT_EQ(GetLastError(), c.error);
    Platform_FileFaultClear();
    EXPECT_EQ(readFile(target_), "earlier");
    EXPECT_EQ(names(dir_), std::set<std::string>{"settings.ini"});
  }

  // A temporary of another folder is refused and left where it is.
  fs::create_directories(dir_ / "elsewhere");
  std::string foreign;
  ASSERT_TRUE(platform::beginWholeFile(dir_ / "elsewhere" / "settings.ini", foreign));
  SetLastError(0);
  EXPECT_FALSE(platform::finishWholeFile(foreign, target_));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(readFile(target_), "earlier");
  EXPECT_TRUE(fs::exists(foreign));

  // Without replacing: a name taken before the start or before the finish.
  SetLastError(0);
  std::string temporary;
  EXPECT_FALSE(platform::beginWholeFile(target_, temporary, {.newMode = 0600, .replace = false}));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_EXISTS));
  fs::path later = dir_ / "later.ini";
  ASSERT_TRUE(platform::beginWholeFile(later, temporary, {.newMode = 0600, .replace = false}));
  writeFile(later, "taken meanwhile");
  SetLastError(0);
  EXPECT_FALSE(platform::finishWholeFile(temporary, later, {.newMode = 0600, .replace = false}));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_EXISTS));
  EXPECT_EQ(readFile(later), "taken meanwhile");
  EXPECT_EQ(names(dir_), (std::set<std::string>{"elsewhere", "later.ini", "settings.ini"}));
}

TEST_F(WholeFile, TargetsThatCannotBeWritten) {
  fs::create_directories(dir_ / "folder");
  struct Case {
    fs::path path;
    DWORD error;
  } cases[] = {
      {dir_ / "folder", ERROR_ACCESS_DENIED},
      {dir_ / "missing" / "x.ini", ERROR_PATH_NOT_FOUND},
      {dir_ / "", ERROR_INVALID_NAME},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    SetLastError(0);
    EXPECT_FALSE(platform::writeWholeFile(c.path, "x"));
    EXPECT_EQ(GetLastError(), c.error);
  }
  EXPECT_EQ(names(dir_), std::set<std::string>{"folder"});
}

}  // namespace
