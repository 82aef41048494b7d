// The virtual printer as the CUPS backend of a queue "Stikora", against a
// private cupsd this suite starts itself (its own configuration and spool
// folders, a Unix socket as its only listener): a document printed with `lp`
// reaches the receiver window of this process and the queue folder of the
// job's user. Skipped, with the reason, when cupsd cannot be started here.
#include <sys/socket.h>
#include <sys/un.h>

#include <cstdlib>
#include <cstring>
#include <thread>

#include "virtual_printer_fixture.h"

using namespace vp_test;

namespace {

const auto* g_world = ::testing::AddGlobalTestEnvironment(new ProcessWorld);

bool Listening(const std::string& socketPath) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return ok;
}

class CupsWorld : public World {
 protected:
  void SetUp() override {
    World::SetUp();
    std::string why;
    if (!Start(why)) GTEST_SKIP() << "no private cupsd: " << why;
  }
  void TearDown() override {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
    World::TearDown();
  }

  // The scheduler passes the test's world to the backend by its own
  // configuration, as an administrator would for a user's unusual folders.
  bool Start(std::string& why) {
    if (access("/usr/sbin/cupsd", X_OK) != 0) return why = "cupsd is not installed", false;
    if (access(kProgram.c_str(), X_OK) != 0) return why = "the program is not built", false;
    cups = root + "/cups";
    chmod(root.c_str(), 0711);  // the scheduler's helpers run as another user
    for (const char* sub : {"spool", "cache", "state", "tmp", "log", "bin", "bin/backend"})
      fs::create_directories(cups + "/" + sub);
    chmod(cups.c_str(), 0755);
    for (const char* link : {"filter", "daemon", "notifier", "cgi-bin"})
      fs::create_symlink(std::string("/usr/lib/cups/") + link, cups + "/bin/" + link);
    // Owned by the scheduler's user with mode 0700: run with root rights when
    // the scheduler has them.
    fs::copy_file(kProgram, cups + "/bin/backend/stikora");
    chmod((cups + "/bin/backend/stikora").c_str(), 0700);
    socketPath = cups + "/cups.sock";
    std::string setEnv;
    for (const char* name : {"VESSA_REGISTRY", "VESSA_DRIVE_C", "VESSA_PRINTERS", "XDG_DATA_HOME", "XDG_RUNTIME_DIR",
                             "TZ"})
      setEnv += std::string("SetEnv ") + name + " " + getenv(name) + "\n";
    support::writeFileWithMode(cups + "/cupsd.conf",
                               "Listen " + socketPath +
                                   "\nLogLevel debug\nBrowsing No\nDefaultAuthType None\nWebInterface No\n"
                                   "<Policy default>\n<Limit All>\nOrder deny,allow\nAllow all\n</Limit>\n"
                                   "</Policy>\n<Location />\nOrder allow,deny\nAllow all\n</Location>\n",
                               0644);
    support::writeFileWithMode(cups + "/cups-files.conf",
                               "ServerRoot " + cups + "\nRequestRoot " + cups + "/spool\nCacheDir " + cups +
                                   "/cache\nStateDir " + cups + "/state\nTempDir " + cups + "/tmp\nErrorLog " + cups +
                                   "/log/error_log\nAccessLog " + cups + "/log/access_log\nPageLog " + cups +
                                   "/log/page_log\nServerBin " + cups + "/bin\nPrintcap " + cups + "/printcap\n" +
                                   setEnv,
                               0644);
    pid_ = fork();
    if (pid_ == 0) {
      int null = ::open("/dev/null", O_RDWR);
      dup2(null, 1);
      dup2(null, 2);
      execl("/usr/sbin/cupsd", "cupsd", "-f", "-c", (cups + "/cupsd.conf").c_str(), "-s",
            (cups + "/cups-files.conf").c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    if (pid_ < 0) return why = "fork failed", false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!Listening(socketPath)) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return why = "cupsd exited at start: " + readFile(cups + "/log/error_log"), false;
      }
      if (std::chrono::steady_clock::now() > deadline) return why = "cupsd did not listen within 10 s", false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    setenv("CUPS_SERVER", socketPath.c_str(), 1);
    // The queue as `make install-printer` adds it.
    std::string add = "lpadmin -p Stikora -E -v stikora:/ -P " + std::string(VIRTUAL_PRINTER_PPD) + " >" + cups +
                      "/log/lpadmin 2>&1";
    if (std::system(add.c_str()) != 0) return why = "lpadmin failed: " + readFile(cups + "/log/lpadmin"), false;
    return true;
  }

  // Runs this thread's messages until `done` or the deadline.
  static bool PumpUntil(const std::function<bool()>& done, int seconds) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      Platform_WaitMessage(20);
      Platform_DispatchMessages();
    }
    return true;
  }

  std::string cups, socketPath;
  pid_t pid_ = -1;
};

TEST_F(CupsWorld, DocumentPrintedWithLpReachesTheReceiverAndTheQueueFolder) {
  std::string pdf = MakePdf(root + "/docs/order.pdf", 2);
  Receiver receiver;
  receiver.saveAs = u"C:\\Stikora\\queue\\Order 31.pdf";
  bool completeAtSaved = false;
  receiver.atSaved = [&] { completeAtSaved = readFile(queue + "/Order 31.pdf") == pdf; };

  std::string print = "lp -d Stikora -t 'Order 31' '" + root + "/docs/order.pdf' >" + cups + "/log/lp 2>&1";
  ASSERT_EQ(std::system(print.c_str()), 0) << readFile(cups + "/log/lp");
  bool saved = PumpUntil([&] { return receiver.Saw("DocSaved"); }, 30);
  ASSERT_TRUE(saved) << "backend log:\n" << readFile(cups + "/log/error_log");

  EXPECT_EQ(receiver.events.front(), "StartDoc");
  EXPECT_EQ(std::count(receiver.events.begin(), receiver.events.end(), "PageStart"), 2);
  EXPECT_TRUE(receiver.sameDocument);
  EXPECT_EQ(receiver.jobsAtStart, std::vector<std::u16string>{u"Order 31"});
  EXPECT_TRUE(completeAtSaved);
  // The job goes once the document is announced, and the options with it.
  EXPECT_TRUE(PumpUntil([&] { return Receiver::Jobs(kPrinter).empty(); }, 10));
  EXPECT_FALSE(receiver.KeyExists());
  EXPECT_EQ(QueueFiles(), std::vector<std::string>{"Order 31.pdf"});
}

TEST_F(CupsWorld, WithoutAReceiverTheJobStillLandsInTheQueueFolder) {
  std::string pdf = MakePdf(root + "/docs/memo.pdf", 1);
  std::string print = "lp -d Stikora -t 'Memo: May' '" + root + "/docs/memo.pdf' >" + cups + "/log/lp 2>&1";
  ASSERT_EQ(std::system(print.c_str()), 0) << readFile(cups + "/log/lp");
  bool landed = PumpUntil([&] { return fs::exists(queue + "/Memo_ May.pdf"); }, 30);
  ASSERT_TRUE(landed) << "backend log:\n" << readFile(cups + "/log/error_log");
  EXPECT_TRUE(PumpUntil([&] { return readFile(queue + "/Memo_ May.pdf") == pdf; }, 5));
}

// lp titles a job by its file's name when it is given none: "cups 배송.pdf"
// lands as one file of that name, not with a second ".pdf".
TEST_F(CupsWorld, JobTitledByItsFileNameKeepsOneExtension) {
  const std::string name = "cups \xeb\xb0\xb0\xec\x86\xa1.pdf";
  std::string pdf = MakePdf(root + "/docs/" + name, 1);
  std::string print = "lp -d Stikora '" + root + "/docs/" + name + "' >" + cups + "/log/lp 2>&1";
  ASSERT_EQ(std::system(print.c_str()), 0) << readFile(cups + "/log/lp");
  bool landed = PumpUntil([&] { return !QueueFiles().empty(); }, 30);
  ASSERT_TRUE(landed) << "backend log:\n" << readFile(cups + "/log/error_log");
  EXPECT_TRUE(PumpUntil([&] { return readFile(queue + "/" + name) == pdf; }, 5));
  EXPECT_EQ(QueueFiles(), std::vector<std::string>{name});
}

}  // namespace
