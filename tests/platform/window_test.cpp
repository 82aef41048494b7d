#include "platform/window.h"
#include "platform/errors.h"
#include "platform/thread.h"

#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// One runtime folder for the whole run: a thread's message queue lives as
// long as the thread, and the main thread's outlives every test.
class RuntimeFolder : public ::testing::Environment {
 public:
  void SetUp() override {
    folder_.emplace("vessa-win");
    ASSERT_TRUE(folder_->made());
    dir = folder_->str();
    setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    setenv("HOME", dir.c_str(), 1);
    // The main thread's queue is the process's first: SIGTERM arrives there.
    ASSERT_GE(Platform_MessageFd(), 0);
  }
  void TearDown() override { folder_.reset(); }
  std::optional<support::TempFolder> folder_;
  std::string dir;
};
const auto* g_env = ::testing::AddGlobalTestEnvironment(new RuntimeFolder);

struct Seen {
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};

// A window whose procedure records what it gets and answers through `answer`.
struct TestWindow {
  std::vector<Seen> seen;
  std::function<LRESULT(HWND, UINT, WPARAM, LPARAM)> answer;
  HWND hwnd = nullptr;

  static LRESULT CALLBACK_(HWND h, UINT m, WPARAM w, LPARAM l) {
    auto* self = static_cast<TestWindow*>(Platform_GetWindowContext(h));
    if (!self) return DefWindowProcW(h, m, w, l);
    self->seen.push_back({m, w, l});
    if (self->answer) return self->answer(h, m, w, l);
    return m == WM_CLOSE ? 0 : DefWindowProcW(h, m, w, l);
  }
  TestWindow(const char16_t* cls, const char16_t* title) {
    hwnd = Platform_CreateWindow(cls, title, &TestWindow::CALLBACK_, this);
  }
  ~TestWindow() {
    if (IsWindow(hwnd)) DestroyWindow(hwnd);
  }
};

// Runs this thread's queue until `done` or the deadline.
bool pumpUntil(const std::function<bool()>& done, int ms = 5000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    Platform_WaitMessage(20);
    Platform_DispatchMessages();
  }
  return true;
}

bool readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 0) == 1;
}

TEST(Window, RegisteredMessagesAreSharedAcrossProcesses) {
  UINT a = RegisterWindowMessageW(u"PDFXC3_StartDoc");
  EXPECT_GE(a, 0xC000u);
  EXPECT_EQ(RegisterWindowMessageW(u"pdfxc3_startdoc"), a);
  UINT b = RegisterWindowMessageW(u"PDFXC3_EndDoc");
  EXPECT_NE(a, b);
  EXPECT_GE(b, 0xC000u);
  EXPECT_EQ(RegisterWindowMessageW(u""), 0u);
  EXPECT_EQ(RegisterWindowMessageW(u"two\nlines"), 0u);
  // Names first registered by another process get that process's numbers here.
  int pipefd[2];
  ASSERT_EQ(pipe(pipefd), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    UINT ids[3] = {RegisterWindowMessageW(u"PDFXC3_PageEnd"), RegisterWindowMessageW(u"PDFXC3_PageStart"),
                   RegisterWindowMessageW(u"PDFXC3_StartDoc")};
    _exit(write(pipefd[1], ids, sizeof ids) == sizeof ids ? 0 : 1);
  }
  UINT child[3] = {};
  ASSERT_EQ(read(pipefd[0], child, sizeof child), (ssize_t)sizeof child);
  int status = 0;
  waitpid(pid, &status, 0);
  close(pipefd[0]);
  close(pipefd[1]);
  EXPECT_EQ(RegisterWindowMessageW(u"PDFXC3_PageStart"), child[1]);
  EXPECT_EQ(RegisterWindowMessageW(u"PDFXC3_PageEnd"), child[0]);
  EXPECT_EQ(child[2], a);
  EXPECT_NE(child[0], child[1]);
}

TEST(Window, RegistrationFindTextAndDestroy) {
  TestWindow w(u"TStikoraMainForm", u"Stikora");
  ASSERT_NE(w.hwnd, nullptr);
  EXPECT_LE(PLATFORM_HWND_ID(w.hwnd), 0x7FFFFFFFu);
  EXPECT_EQ(FindWindowW(u"TStikoraMainForm", u"Stikora"), w.hwnd);
  EXPECT_EQ(FindWindowW(u"tstikoramainform", u"STIKORA"), w.hwnd);
  EXPECT_EQ(FindWindowW(u"TStikoraMainForm", nullptr), w.hwnd);
  EXPECT_EQ(FindWindowW(u"TStikoraMainForm", u"Other"), nullptr);
  EXPECT_EQ(FindWindowW(u"Other", u"Stikora"), nullptr);
  // The newest of two matching windows wins.
  TestWindow newer(u"TStikoraMainForm", u"Stikora");
  EXPECT_EQ(FindWindowW(u"TStikoraMainForm", u"Stikora"), newer.hwnd);
  EXPECT_TRUE(DestroyWindow(newer.hwnd));
  EXPECT_EQ(newer.seen.back().message, (UINT)WM_DESTROY);
  EXPECT_FALSE(IsWindow(newer.hwnd));
  EXPECT_FALSE(DestroyWindow(newer.hwnd));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_EQ(FindWindowW(u"TStikoraMainForm", u"Stikora"), w.hwnd);

  ASSERT_TRUE(SetWindowTextW(w.hwnd, u"라벨\n큐"));
  char16_t buf[16];
  EXPECT_EQ(GetWindowTextW(w.hwnd, buf, 16), 4);
  EXPECT_EQ(std::u16string(buf), u"라벨\n큐");
  EXPECT_EQ(GetWindowTextW(w.hwnd, buf, 3), 2);
  EXPECT_EQ(GetClassNameW(w.hwnd, buf, 16), 15);
  EXPECT_EQ(std::u16string(buf), u"TStikoraMainFor");
  EXPECT_EQ(FindWindowW(nullptr, u"라벨\n큐"), w.hwnd);
  DWORD pid = 0;
  EXPECT_EQ(GetWindowThreadProcessId(w.hwnd, &pid), GetCurrentThreadId());
  EXPECT_EQ(pid, GetCurrentProcessId());
  EXPECT_FALSE(PostMessageW(nullptr, WM_USER, 0, 0));
  EXPECT_FALSE(PostMessageW(HWND_BROADCAST, WM_USER, 0, 0));
  EXPECT_FALSE(IsWindow(PLATFORM_HWND_FROM_ID(0x7FFFFFFE)));
}

TEST(Window, PostsToItselfArriveInOrderThroughTheDescriptor) {
  TestWindow w(u"Self", u"Self");
  ASSERT_NE(w.hwnd, nullptr);
  int fd = Platform_MessageFd();
  Platform_DispatchMessages();
  EXPECT_FALSE(readable(fd));
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(PostMessageW(w.hwnd, WM_USER + 1027, WPARAM(i), LPARAM(-i)));
  EXPECT_TRUE(readable(fd));
  EXPECT_TRUE(pumpUntil([&] { return w.seen.size() >= 200; }));
  ASSERT_EQ(w.seen.size(), 200u);
  for (int i = 0; i < 200; ++i) {
    EXPECT_EQ(w.seen[i].message, (UINT)(WM_USER + 1027));
    EXPECT_EQ(w.seen[i].wParam, WPARAM(i));
    EXPECT_EQ(w.seen[i].lParam, LPARAM(-i));
  }
  EXPECT_FALSE(readable(fd));
  // A message posted by the procedure itself waits for the next round.
  w.seen.clear();
  w.answer = [&](HWND h, UINT m, WPARAM wp, LPARAM) -> LRESULT {
    if (m == WM_APP && wp < 3) PostMessageW(h, WM_APP, wp + 1, 0);
    return 0;
  };
  PostMessageW(w.hwnd, WM_APP, 0, 0);
  EXPECT_EQ(Platform_DispatchMessages(), 1);
  EXPECT_TRUE(pumpUntil([&] { return w.seen.size() == 4; }));
  // A sent message on the window's own thread is a plain call.
  w.answer = [](HWND, UINT, WPARAM wp, LPARAM) -> LRESULT { return LRESULT(wp) * 3; };
  EXPECT_EQ(SendMessageW(w.hwnd, WM_USER, 14, 0), 42);
}

// The receiver in another process: answers sends, counts posts in order, ends
// on WM_CLOSE, and dies in the middle of a send on WM_USER + 9.
[[noreturn]] void peerProcess() {
  int inOrder = 0, next = 0;
  bool closed = false;
  struct Ctx {
    int *inOrder, *next;
    bool* closed;
  } ctx{&inOrder, &next, &closed};
  static Ctx* g = nullptr;
  g = &ctx;
  HWND h = Platform_CreateWindow(u"PeerClass", u"Peer", [](HWND, UINT m, WPARAM w, LPARAM) -> LRESULT {
    if (m == WM_USER + 1) return LRESULT(w) * 2;
    if (m == WM_USER + 2) {
      if (int(w) == *g->next) ++*g->inOrder;
      *g->next = int(w) + 1;
      return 0;
    }
    if (m == WM_USER + 3) return *g->inOrder;
    if (m == WM_USER + 9) _exit(0);
    if (m == WM_CLOSE) *g->closed = true;
    return 0;
  }, nullptr);
  if (!h) _exit(2);
  pumpUntil([&] { return closed; }, 10000);
  DestroyWindow(h);
  _exit(closed ? 0 : 3);
}

HWND waitForWindow(const char16_t* cls) {
  HWND h = nullptr;
  pumpUntil([&] { return (h = FindWindowW(cls, nullptr)) != nullptr; });
  return h;
}

TEST(Window, AnotherProcessAnswersSendsKeepsPostOrderAndCloses) {
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) peerProcess();
  HWND peer = waitForWindow(u"PeerClass");
  ASSERT_NE(peer, nullptr);
  DWORD owner = 0;
  GetWindowThreadProcessId(peer, &owner);
  EXPECT_EQ(owner, (DWORD)pid);
  EXPECT_EQ(SendMessageW(peer, WM_USER + 1, 21, 0), 42);
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(PostMessageW(peer, WM_USER + 2, WPARAM(i), 0));
  // A send made after the posts is handled after them.
  EXPECT_EQ(SendMessageW(peer, WM_USER + 3, 0, 0), 100);
  ASSERT_TRUE(PostMessageW(peer, WM_CLOSE, 0, 0));
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(FindWindowW(u"PeerClass", nullptr), nullptr);
  SetLastError(0);
  EXPECT_EQ(SendMessageW(peer, WM_USER + 1, 1, 0), 0);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_WINDOW_HANDLE);
}

TEST(Window, SendFailsAtOnceWhenTheReceiverDiesOrIsKilled) {
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) peerProcess();
  HWND peer = waitForWindow(u"PeerClass");
  ASSERT_NE(peer, nullptr);
  auto t0 = std::chrono::steady_clock::now();
  SetLastError(0);
  EXPECT_EQ(SendMessageW(peer, WM_USER + 9, 0, 0), 0);  // the receiver exits while handling it
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
  waitpid(pid, nullptr, 0);
  // Its record stays behind (it never withdrew it) but counts for nothing.
  EXPECT_EQ(FindWindowW(u"PeerClass", nullptr), nullptr);
  EXPECT_FALSE(PostMessageW(peer, WM_USER, 0, 0));

  pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) peerProcess();
  peer = waitForWindow(u"PeerClass");
  ASSERT_NE(peer, nullptr);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(SendMessageW(peer, WM_USER + 1, 1, 0), 0);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
  EXPECT_FALSE(IsWindow(peer));
}

// Two threads whose windows send to each other, and a receiver that runs a
// nested loop inside a sent message.
TEST(Window, SendsCrossThreadsWithNestedLoopsAndTimeouts) {
  TestWindow mine(u"Mine", u"Mine");
  ASSERT_NE(mine.hwnd, nullptr);
  mine.answer = [](HWND, UINT m, WPARAM w, LPARAM) -> LRESULT { return m == WM_USER ? LRESULT(w) + 1000 : 0; };
  std::atomic<HWND> theirs{nullptr};
  std::atomic<bool> stop{false}, released{false};
  std::thread other([&] {
    TestWindow w(u"Theirs", u"Theirs");
    w.answer = [&](HWND, UINT m, WPARAM wp, LPARAM) -> LRESULT {
      if (m == WM_USER + 1) return SendMessageW(mine.hwnd, WM_USER, wp, 0) * 2;  // back to the waiting thread
      if (m == WM_USER + 2) {  // a nested loop until a later post releases it
        pumpUntil([&] { return released.load(); });
        return released ? 7 : -1;
      }
      if (m == WM_USER + 3) released = true;
      if (m == WM_USER + 4) Sleep(300);
      return 0;
    };
    theirs = w.hwnd;
    pumpUntil([&] { return stop.load(); }, 15000);
  });
  ASSERT_TRUE(pumpUntil([&] { return theirs.load() != nullptr; }));
  EXPECT_EQ(SendMessageW(theirs, WM_USER + 1, 5, 0), 2010);
  std::thread poster([&] {
    Sleep(50);
    PostMessageW(theirs, WM_USER + 3, 0, 0);
  });
  EXPECT_EQ(SendMessageW(theirs, WM_USER + 2, 0, 0), 7);
  poster.join();
  DWORD_PTR result = 99;
  EXPECT_EQ(SendMessageTimeoutW(theirs, WM_USER + 4, 0, 0, SMTO_NORMAL, 50, &result), 0);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_TIMEOUT);
  EXPECT_EQ(result, 0u);
  EXPECT_EQ(SendMessageTimeoutW(theirs, WM_USER + 1, 1, 0, SMTO_NORMAL, 5000, &result), 1);
  EXPECT_EQ(result, 2002u);
  stop = true;
  PostMessageW(theirs, WM_NULL, 0, 0);
  other.join();
  // The thread's end withdrew its window.
  EXPECT_FALSE(IsWindow(theirs));
  EXPECT_EQ(FindWindowW(u"Theirs", nullptr), nullptr);
}

TEST(Window, ForegroundRequestsAndDefaultHandling) {
  TestWindow w(u"Front", u"Front");
  w.answer = [](HWND h, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
    return m == PLATFORM_WM_SETFOREGROUND ? 1 : DefWindowProcW(h, m, wp, lp);
  };
  EXPECT_TRUE(SetForegroundWindow(w.hwnd));
  ASSERT_EQ(w.seen.size(), 1u);
  EXPECT_EQ(w.seen[0].message, (UINT)PLATFORM_WM_SETFOREGROUND);
  // From another process the request arrives as a message.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) _exit(SetForegroundWindow(FindWindowW(u"Front", u"Front")) ? 0 : 1);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(pumpUntil([&] { return w.seen.size() == 2; }));
  EXPECT_EQ(w.seen[1].message, (UINT)PLATFORM_WM_SETFOREGROUND);
  // SC_CLOSE becomes WM_CLOSE, and the default WM_CLOSE destroys the window.
  EXPECT_EQ(SendMessageW(w.hwnd, WM_SYSCOMMAND, SC_CLOSE, 0), 0);
  EXPECT_FALSE(IsWindow(w.hwnd));
  EXPECT_EQ(w.seen[2].message, (UINT)WM_SYSCOMMAND);
  EXPECT_EQ(w.seen[3].message, (UINT)WM_CLOSE);
  EXPECT_EQ(w.seen[4].message, (UINT)WM_DESTROY);
}

TEST(Window, TermSignalEndsTheSession) {
  TestWindow a(u"EndA", u"EndA"), b(u"EndB", u"EndB");
  a.answer = [](HWND h, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
    if (m == WM_QUERYENDSESSION) PostMessageW(h, WM_CLOSE, 0, 0);
    return m == WM_CLOSE ? 0 : DefWindowProcW(h, m, wp, lp);
  };
  raise(SIGTERM);
  ASSERT_TRUE(pumpUntil([&] { return a.seen.size() >= 3 && b.seen.size() >= 2; }));
  EXPECT_EQ(a.seen[0].message, (UINT)WM_QUERYENDSESSION);
  EXPECT_EQ(a.seen[0].lParam, (LPARAM)ENDSESSION_CLOSEAPP);
  EXPECT_EQ(a.seen[1].message, (UINT)WM_ENDSESSION);
  EXPECT_EQ(a.seen[1].wParam, (WPARAM)TRUE);
  EXPECT_EQ(a.seen[2].message, (UINT)WM_CLOSE);  // what it posted itself comes after
  EXPECT_EQ(b.seen[0].message, (UINT)WM_QUERYENDSESSION);
  EXPECT_EQ(b.seen[1].message, (UINT)WM_ENDSESSION);
  // A window that refuses makes WM_ENDSESSION say so.
  b.answer = [](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; };
  a.seen.clear();
  EXPECT_FALSE(Platform_EndSession(ENDSESSION_LOGOFF));
  ASSERT_GE(a.seen.size(), 2u);
  EXPECT_EQ(a.seen[1].message, (UINT)WM_ENDSESSION);
  EXPECT_EQ(a.seen[1].wParam, (WPARAM)FALSE);
  EXPECT_EQ(a.seen[1].lParam, (LPARAM)ENDSESSION_LOGOFF);
}

}  // namespace
