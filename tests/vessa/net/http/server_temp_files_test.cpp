// Temporary files that a server process leaves behind when it dies in the
// middle of a request (an uploaded part, a spilled body) are removed by the
// next server made on the machine, and only those: a living process's files
// and files that are not the server's stay.
#include "child_server.h"
#include "server_fixture.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace server_fixture;

TEST(HttpServerTempFiles, DISABLED_ChildServer) { child_server::serve(); }

std::vector<std::string> names(const TempDir& dir) {
  std::vector<std::string> out;
  for (auto& e : std::filesystem::directory_iterator(dir.path)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(HttpServerTempFiles, ThoseOfAProcessThatDiedAreRemovedAtTheNextStart) {
  TempDir temp;
  const std::string tmpdir = "TMPDIR=" + temp.path.string();
  // A server dies while a part's bytes are going to its temporary file.
  int deadPid;
  {
    child_server::Child child({tmpdir, "ASAN_OPTIONS=detect_leaks=0"});
    ASSERT_NE(child.port(), 0);
    deadPid = child.pid();
    Raw raw(child.port());
    std::string part = "--XX\r\nContent-Disposition: form-data; name=\"f\"; filename=\"f.bin\"\r\n\r\n" +
                       std::string(100000, 'f');
    raw.send("POST /up HTTP/1.1\r\nContent-Type: multipart/form-data; boundary=XX\r\nContent-Length: 1000000\r\n\r\n" +
             part);
    auto t = Clock::now();
    while (temp.count("vessa_http_") == 0 && msSince(t) < 10000) sleepMs(10);
    ASSERT_EQ(temp.count("vessa_http_"), 1u);
    child.kill();
  }
  std::vector<std::string> left = names(temp);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].rfind("vessa_http_" + std::to_string(deadPid) + "_", 0), 0u) << left[0];
  // Beside it: a file of this (living) process, names that are not the
  // server's, and another dead process's spilled body.
  const std::string mine = "vessa_http_" + std::to_string(getpid()) + "_77.tmp";
  const std::vector<std::string> others = {"vessa_http_12.tmp", "vessa_http_x_1.tmp", "vessa_http_1_2.tmp.keep",
                                           "other_" + std::to_string(deadPid) + "_1.tmp"};
  temp.file(mine, "live");
  for (const std::string& n : others) temp.file(n, "not ours");
  temp.file("vessa_http_" + std::to_string(deadPid) + "_9.tmp", "spilled");
  {
    child_server::Child next({tmpdir, "ASAN_OPTIONS=detect_leaks=0"});
    ASSERT_NE(next.port(), 0);
    std::vector<std::string> kept = others;
    kept.push_back(mine);
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(names(temp), kept);
  }
}

}  // namespace
