// The FTP server's root under a concurrent attack: one session keeps swapping
// a folder of the same user between a plain one and one whose entries are
// links leading out of the root, while another session asks for sizes,
// downloads and uploads through that folder. Nothing outside the root may be
// read, created or changed, whichever way the server resolves names (the
// kernel's confined lookup or the walk one name at a time).
#include "ftp_fixture.h"

#include "platform/beneath.h"

using namespace ftpfix;

namespace {

class FtpConfinement : public ::testing::TestWithParam<bool> {
 protected:
  Server server;
  fs::path root() { return server.dirs.root; }
  void SetUp() override {
    Beneath_ForceWalk(GetParam());
    ASSERT_TRUE(server.start());
  }
  void TearDown() override { Beneath_ForceWalk(false); }
};

std::string outsideState(const fs::path& outside) {
  std::string st;
  for (auto& e : fs::recursive_directory_iterator(outside))
    st += e.path().string() + (e.is_regular_file() ? ":" + readFile(e.path()) : "") + "\n";
  return st;
}

TEST_P(FtpConfinement, RenamesRacingLookupsNeverLeadOut) {
  const fs::path out = server.dirs.outside;
  fs::create_directories(out / "d");
  // "real" holds what may be read; "trap" holds links of the same names that
  // lead out (relative and absolute); "x" is swapped between them.
  fs::create_directories(root() / "real" / "d");
  writeFile(root() / "real" / "secret.txt", "inside!!");
  fs::create_directories(root() / "trap");
  fs::create_symlink("../../outside/secret.txt", root() / "trap" / "secret.txt");
  fs::create_directory_symlink(out / "d", root() / "trap" / "d");
  fs::create_symlink(out / "planted.txt", root() / "trap" / "new.txt");
  std::string before = outsideState(out);

  std::atomic<bool> stop{false};
  std::atomic<int> swaps{0};
  std::thread swapper([&] {
    Control a(server.port());
    if (!a.login()) return;
    auto t = Clock::now();
    while (!stop && msSince(t) < 10000) {
      for (const char* from : {"real", "trap"}) {
        a.cmd(std::string("RNFR ") + from);
        a.cmd("RNTO x");
        a.cmd("RNFR x");
        a.cmd(std::string("RNTO ") + from);
        ++swaps;
      }
    }
  });

  Control b(server.port());
  ASSERT_TRUE(b.login());
  int sizes = 0, reads = 0, writes = 0;
  auto t = Clock::now();
  for (int round = 0; round < 100000 && msSince(t) < 2500; ++round) {
    std::string r = b.cmd("SIZE x/secret.txt");
    ASSERT_FALSE(r.empty());
    EXPECT_NE(r, "213 6\r\n");
    ++sizes;
    if (round % 8 == 0) {
      int d = b.passive();
      ASSERT_GE(d, 0);
      r = b.cmd(round % 16 == 0 ? "RETR x/secret.txt" : "RETR x/d/../secret.txt");
      if (r.compare(0, 3, "125") == 0) {
        EXPECT_NE(readAll(d), "secret");
        b.reply();
        ++reads;
      }
      close(d);
    }
    if (round % 8 == 4) {
      int d = b.passive();
      ASSERT_GE(d, 0);
      const char* targets[] = {"STOR x/secret.txt", "STOR x/d/planted.txt", "STOR x/new.txt"};
      r = b.cmd(targets[(round / 8) % 3]);
      if (r.compare(0, 3, "125") == 0) {
        send(d, "planted", 7, MSG_NOSIGNAL);
        close(d);
        b.reply();
        ++writes;
      } else {
        close(d);
      }
    }
  }
  stop = true;
  swapper.join();
  EXPECT_GT(swaps.load(), 10);
  EXPECT_GT(sizes, 50);
  EXPECT_EQ(outsideState(out), before);
  // The plain folder's file was read or replaced by an upload, nothing else.
  std::string kept = readFile(root() / "real" / "secret.txt");
  EXPECT_TRUE(kept == "inside!!" || kept == "planted") << kept;
  RecordProperty("reads", reads);
  RecordProperty("writes", writes);
}

INSTANTIATE_TEST_SUITE_P(Lookup, FtpConfinement, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Walk" : "Kernel"; });

}  // namespace
