// The precut exchange against a scripted fake cutter on the loopback.
#include "Precut.h"

#include <poll.h>
#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

#include <QDialog>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "Common.h"
#include "Job.h"
#include "Main.h"
#include "stikora_fixture.h"
#include "support/loopback.h"

using namespace stikora;

using namespace AppSettings;
using stikora_test::World;

namespace {

// One step of the cutter's side: bytes to send, a pause, or closing the line.
struct Step {
  enum Kind { Send, Pause, Close, Flood } kind;
  std::string bytes;
  int milliseconds = 0;
};
Step Say(std::string bytes) { return {Step::Send, std::move(bytes), 0}; }
Step Wait(int milliseconds) { return {Step::Pause, {}, milliseconds}; }
Step Hangup() { return {Step::Close, {}, 0}; }
// Sends without a pause for that long (or until the program is gone).
Step Stream(int milliseconds) { return {Step::Flood, {}, milliseconds}; }

// A cutter on 127.0.0.1 that takes one connection, reads the request up to
// "PRE\r\n", plays its script and then waits (bounded) for the program to close.
class FakeCutter {
 public:
  explicit FakeCutter(std::vector<Step> script) : script_(std::move(script)) {
    listener_ = support::listenOnLoopback(1);
    port_ = support::portOf(listener_);
    thread_ = std::thread([this] { Run(); });
  }
  ~FakeCutter() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    ::close(listener_);
  }
  int Port() const { return port_; }
  // What the program sent (read once the exchange is over).
  std::string Request() {
    if (thread_.joinable()) {
      stop_ = true;
      thread_.join();
    }
    return request_;
  }

 private:
  bool Readable(int fd, int milliseconds) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, milliseconds) == 1;
  }
  void Run() {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int fd = -1;
    while (fd < 0 && !stop_ && std::chrono::steady_clock::now() < deadline) fd = support::acceptWithin(listener_, 20);
    if (fd < 0) return;
    char buffer[256];
    while (request_.find("PRE\r\n") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      if (!Readable(fd, 20)) continue;
      ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
      if (n <= 0) break;
      request_.append(buffer, static_cast<size_t>(n));
    }
    for (const Step& step : script_) {
      if (step.kind == Step::Send) {
        support::sendText(fd, step.bytes);
      } else if (step.kind == Step::Flood) {
        std::string chunk;
        while (chunk.size() < 65536) chunk += "Count 1\n";
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(step.milliseconds);
        while (!stop_ && std::chrono::steady_clock::now() < until) {
          pollfd p{fd, POLLOUT, 0};
          if (::poll(&p, 1, 20) != 1) continue;
          if (::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0 && errno != EAGAIN) break;
        }
      } else if (step.kind == Step::Pause) {
        std::this_thread::sleep_for(std::chrono::milliseconds(step.milliseconds));
      } else {
        ::close(fd);
        return;
      }
    }
    // Hold the line until the program closes it (or the test gives up).
    while (!stop_ && std::chrono::steady_clock::now() < deadline) {
      if (!Readable(fd, 20)) continue;
      ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
      if (n <= 0) break;
    }
    ::close(fd);
  }

  std::vector<Step> script_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::string request_;
  std::thread thread_;
};

class Precut : public World {
 protected:
  void SetUp() override {
    World::SetUp();
    SetTrayAvailableOverride(1);
    SetAutoAnswer([](QDialog*) { return IDOK; });
    form = std::make_unique<TStikoraMainForm>();
    QCoreApplication::processEvents();
    DebugMode = true;
    RunState.CancelRequested = false;
    PrecutInfo.on = true;
    PrecutInfo.cutterIp = vessa::UniStr(u"127.0.0.1");
    PrecutInfo.addLabel = 0;
  }
  void TearDown() override {
    form.reset();
    DebugMode = false;
    RunState.CancelRequested = false;
    PrecutInfo = TPrecutInfo{};
    SetAutoAnswer(nullptr);
    SetTrayAvailableOverride(-1);
    World::TearDown();
  }

  // Runs the exchange, sampling the progress label while it runs; a guard
  // cancels a run that outlasts the test's bound.
  void Run(int port) {
    PrecutInfo.cutterPort = port;
    boxesBefore = MessageBoxCount();
    QTimer sampler;
    sampler.setInterval(5);
    QObject::connect(&sampler, &QTimer::timeout, [&] {
      QString text = form->ProgressLabel->text();
      if (shown.isEmpty() || shown.last() != text) shown << text;
    });
    sampler.start();
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [&] {
      timedOut = true;
      RunState.CancelRequested = true;
    });
    guard.start(15000);
    auto start = std::chrono::steady_clock::now();
    SendPrecut(*form);
    elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  }
  QStringList LogLines() const { return form->mmoDebug->toPlainText().split(QLatin1Char('\n')); }
  int NewBoxes() const { return MessageBoxCount() - boxesBefore; }

  std::unique_ptr<TStikoraMainForm> form;
  QStringList shown;
  bool timedOut = false;
  int boxesBefore = 0;
  std::chrono::milliseconds elapsed{0};
};

// Jobs of the list: copies and page count of each.
void MakeJobs(std::initializer_list<std::pair<int32_t, int32_t>> jobs) {
  JobList.Clear();
  for (auto [copies, pages] : jobs) {
    Job& job = JobList[JobList.Add()];
    job.copies = copies;
    job.pages.SetCount(pages);
  }
}

TEST_F(Precut, CountIsCopiesTimesPagesOfTheFirstJobPlusTheAddedLabels) {
  struct Case {
    std::initializer_list<std::pair<int32_t, int32_t>> jobs;
    int32_t addLabel, count;
  } cases[] = {
      {{}, 0, 5},
      {{}, 3, 8},
      {{{2, 3}}, 1, 7},
      {{{1, 1}}, 0, 1},
      {{{4, 2}, {9, 9}}, 10, 18},  // only the first job counts
      {{{32767, 100000}}, 10, INT32_MAX},
      // A hand-edited ADDLABEL below 0 takes no labels away.
      {{{2, 3}}, -100, 6},
      {{}, INT32_MIN, 5},
  };
  for (const Case& c : cases) {
    MakeJobs(c.jobs);
    PrecutInfo.addLabel = c.addLabel;
    EXPECT_EQ(PrecutCount(), c.count) << c.jobs.size() << " jobs, addLabel " << c.addLabel;
  }
  JobList.Clear();
}

TEST_F(Precut, TheRequestCarriesTheCountInOneText) {
  MakeJobs({{2, 3}});
  PrecutInfo.addLabel = 1;
  FakeCutter cutter({Say("Job Complete\n")});
  Run(cutter.Port());
  JobList.Clear();
  EXPECT_EQ(cutter.Request(), "CUT7\r\nPRE\r\n");
  EXPECT_EQ(NewBoxes(), 0);
  EXPECT_FALSE(RunState.CancelRequested);
}

TEST_F(Precut, SplitRepliesBuildLinesAndOnlyTheExactEndStops) {
  // Each pause longer than the 300 ms receive time-out lets the label be seen.
  FakeCutter cutter({Say("  Cou"), Wait(40), Say("nt: 3 \r"), Wait(40), Say("\n"), Wait(350), Say("\r\n\n"),
                     Say("job complete\n"), Say("Count A\rB\n"), Wait(350), Say("Count\t4\r\n"), Wait(350),
                     Say("Job Complete\r\n"), Say("Count 99\n")});
  Run(cutter.Port());
  ASSERT_FALSE(timedOut);
  EXPECT_EQ(cutter.Request(), "CUT5\r\nPRE\r\n");
  EXPECT_EQ(NewBoxes(), 0);
  EXPECT_FALSE(RunState.CancelRequested);
  // Progress lines trimmed, in order; lines without "Count" leave the label alone.
  EXPECT_TRUE(shown.contains(QStringLiteral("Count: 3")));
  EXPECT_TRUE(shown.contains(QStringLiteral("Count A\rB")));
  EXPECT_TRUE(shown.contains(QStringLiteral("Count\t4")));
  EXPECT_FALSE(shown.contains(QStringLiteral("Count 99")));
  EXPECT_EQ(form->ProgressLabel->text(), QStringLiteral("라벨 출력 완료"));
  EXPECT_TRUE(form->gaugeProgress->isHidden());
  EXPECT_FALSE(form->ProgressLabel->isHidden());
  // The debug log: the request, then every non-empty line up to the end (the
  // log shows a lone CR as a line break).
  QStringList log = LogLines();
  int at = log.indexOf(QStringLiteral("CUT5"));
  ASSERT_GE(at, 0) << log.join('|').toStdString();
  EXPECT_EQ(log.mid(at), (QStringList{"CUT5", "PRE", "Count: 3", "job complete", "Count A", "B", "Count\t4",
                                      "Job Complete"}))
      << log.join('|').toStdString();
}

TEST_F(Precut, SilenceIsWaitedOutUntilTheCancelButton) {
  FakeCutter cutter({Say("Count 1\n")});
  QTimer::singleShot(700, form.get(), [&] { form->btnCancel->click(); });
  Run(cutter.Port());
  ASSERT_FALSE(timedOut);
  EXPECT_GE(elapsed.count(), 600);
  EXPECT_TRUE(RunState.CancelRequested);
  EXPECT_EQ(NewBoxes(), 0);
  EXPECT_TRUE(shown.contains(QStringLiteral("Count 1")));
  EXPECT_EQ(form->ProgressLabel->text(), QStringLiteral("라벨 출력 완료"));
}

TEST_F(Precut, FailuresAreShownAndCancelTheRun) {
  struct Case {
    const char* name;
    std::vector<Step> script;
    bool listen;
    const char16_t* message;
    // Added to the cutter's port in the settings: a port out of range named
    // another one (its low 16 bits) and reached the cutter anyway.
    int portShift = 0;
  } cases[] = {
      {"peer closes", {Say("Count 1\n"), Hangup()}, true, u"Connection closed."},
      {"peer closes mid-line", {Say("Cou"), Hangup()}, true, u"Connection closed."},
      {"refused", {}, false, u"Failed to connect."},
      {"port above 65535", {Say("Job Complete\n")}, true, u"포트 번호가 올바르지 않습니다.", 65536},
      {"negative port", {Say("Job Complete\n")}, true, u"포트 번호가 올바르지 않습니다.", -65536},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunState.CancelRequested = false;
    shown.clear();
    std::unique_ptr<FakeCutter> cutter;
    if (c.listen) cutter = std::make_unique<FakeCutter>(c.script);
    Run((cutter ? cutter->Port() : support::freeLoopbackPort()) + c.portShift);
    ASSERT_FALSE(timedOut);
    EXPECT_TRUE(RunState.CancelRequested);
    ASSERT_EQ(NewBoxes(), 1);
    EXPECT_EQ(LastMessageBox().caption, QStringLiteral("프리컷 오류"));
    EXPECT_EQ(LastMessageBox().text, QString::fromUtf16(c.message));
    EXPECT_EQ(LastMessageBox().style, MB_OK | MB_ICONERROR);
    // A refused connect is known at once, not after the 10 s connect time-out.
    EXPECT_LT(elapsed.count(), 5000);
  }
}

// A cutter that keeps sending after "Job Complete": closing the line takes
// what is already there and no more, so the window is not held for as long
// as the cutter talks.
TEST_F(Precut, ACutterThatKeepsTalkingAfterTheEndDoesNotHoldTheClose) {
  FakeCutter cutter({Say("Job Complete\n"), Stream(8000)});
  Run(cutter.Port());
  ASSERT_FALSE(timedOut);
  EXPECT_LT(elapsed.count(), 4000);
  EXPECT_EQ(NewBoxes(), 0);
  EXPECT_FALSE(RunState.CancelRequested);
  EXPECT_EQ(form->ProgressLabel->text(), QStringLiteral("라벨 출력 완료"));
}

// Bytes that are no text (a NUL, bytes that are no UTF-8, a lone CR or a
// line of nothing but them) are shown or skipped like any other line; only
// the exact end line stops the exchange.
TEST_F(Precut, GarbageRepliesAreOnlyLines) {
  FakeCutter cutter({Say(std::string("Count \xff\xfe 1\n\0\0\n\r\r\n\x80Job Complete\nCount 2\0x\n", 42)),
                     Wait(350), Say("Job Complete\n")});
  Run(cutter.Port());
  ASSERT_FALSE(timedOut);
  EXPECT_EQ(NewBoxes(), 0);
  EXPECT_FALSE(RunState.CancelRequested);
  QStringList log = LogLines();
  int at = log.indexOf(QStringLiteral("CUT5"));
  ASSERT_GE(at, 0);
  const QString bad(QChar(0xFFFD));
  EXPECT_EQ(log.mid(at), (QStringList{"CUT5", "PRE", "Count " + bad + bad + " 1", bad + "Job Complete",
                                      QString::fromUtf8("Count 2\0x", 9), "Job Complete"}));
  EXPECT_EQ(form->ProgressLabel->text(), QStringLiteral("라벨 출력 완료"));
}

TEST_F(Precut, AnOverLongLineIsCutAndTheExchangeGoesOn) {
  std::string flood(200000, 'x');
  FakeCutter cutter({Say("Count " + flood + "\n"), Say("Count 9\n"), Say("Job Complete\n")});
  Run(cutter.Port());
  ASSERT_FALSE(timedOut);
  EXPECT_EQ(NewBoxes(), 0);
  EXPECT_FALSE(RunState.CancelRequested);
  QStringList log = LogLines();
  ASSERT_GE(log.size(), 3);
  EXPECT_EQ(log.mid(log.size() - 2), (QStringList{"Count 9", "Job Complete"}));
  const QString& cut = log[log.size() - 3];
  EXPECT_EQ(cut.size(), kCutterLineMax);
  EXPECT_TRUE(cut.startsWith(QStringLiteral("Count xxx")));
}

// A run's view that is no window: the exchange's status lines and failures
// are kept, and its own state carries the cancel.
class RecordingRun : public PrintRunReport {
 public:
  TRunState state;
  QStringList status, errors;
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  TRunState& Run() override { return state; }
  void PageStarted() override {}
  void CutterStatus(const QString& text) override { status << text; }
  void DebugLog(const QString&) override {}
  // Bounds a run whose cutter never ends it.
  void ProcessEvents() override {
    if (std::chrono::steady_clock::now() > deadline) state.CancelRequested = true;
  }
  void ShowError(const QString& text, const QString& caption) override { errors << caption + ": " + text; }
};

TEST_F(Precut, AnyViewFollowsTheExchangeWithItsOwnState) {
  MakeJobs({{1, 2}});
  FakeCutter cutter({Say("Count 1\n"), Say("Job Complete\n")});
  PrecutInfo.cutterPort = cutter.Port();
  const int boxes = MessageBoxCount();
  RecordingRun run;
  SendPrecut(run);
  JobList.Clear();
  EXPECT_EQ(cutter.Request(), "CUT2\r\nPRE\r\n");
  EXPECT_EQ(run.status, (QStringList{"라벨 출력 준비중...", "Count 1", "라벨 출력 완료"}));
  EXPECT_TRUE(run.errors.isEmpty());
  EXPECT_FALSE(run.state.CancelRequested);

  RecordingRun refused;
  PrecutInfo.cutterPort = support::freeLoopbackPort();
  SendPrecut(refused);
  EXPECT_EQ(refused.errors, QStringList{QStringLiteral("프리컷 오류: Failed to connect.")});
  EXPECT_TRUE(refused.state.CancelRequested);
  EXPECT_FALSE(RunState.CancelRequested);  // the window's run is not this one
  EXPECT_EQ(MessageBoxCount(), boxes);  // the view decides how a failure is shown
  EXPECT_EQ(form->ProgressLabel->text(), QStringLiteral("준비중..."));
}

}  // namespace

const auto* g_world = ::testing::AddGlobalTestEnvironment(new stikora_test::ProcessWorld);
