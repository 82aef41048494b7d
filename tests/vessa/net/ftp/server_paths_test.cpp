// Virtual paths of the FTP server, the one-path commands with the default
// procedures, and the confinement of every command to the session's root:
// dots, back-slashes, absolute paths and links that lead out, checked over
// generated paths.
#include "ftp_fixture.h"

#include "vessa/core/unistr.h"
#include "vessa/net/ftp/server_internal.h"

#include "platform/beneath.h"
#include "platform/file.h"

#include <random>
#include <utime.h>

using namespace ftpfix;

namespace {

struct Session {
  FTPSESSION_ rec;
  Session(const char* cwd, const std::string& root = "") {
    FtpServer_InitSession(&rec);
    FtpServer_SetSessionDir(&rec, cwd, -1);
    if (!root.empty()) Utf8Str_AssignUtf8(&rec.rootDirectory, root.c_str(), -1);
  }
  ~Session() { FtpServer_DestroySession(&rec); }
  // "" stands for a failed resolution.
  std::string resolve(const char* arg, bool dir) {
    UTF8STR_* a = nullptr;
    UTF8STR_* out = nullptr;
    Utf8Str_AssignUtf8(&a, arg, -1);
    bool ok = dir ? FtpServer_ResolveDir(&rec, &a, &out) : FtpServer_ResolveFile(&rec, &a, &out);
    std::string r = ok ? std::string(Utf8Str_CStr(&out)) : "";
    Utf8Str_Release(&a);
    Utf8Str_Release(&out);
    return r;
  }
};

TEST(FtpPaths, Resolution) {
  struct Case {
    const char* cwd;
    const char* arg;
    const char* dir;   // as a directory
    const char* file;  // as a file
  } cases[] = {
      {"/", "a/../b", "/b", "/b"},
      {"/", "//x///y", "/x/y", "/x/y"},
      {"/", "x/./y", "/x/y", "/x/y"},
      {"/", "..", "", ""},
      {"/", "../etc/passwd", "", ""},
      {"/", "a/../..", "", ""},
      {"/a/b", "../c", "/a/c", "/a/c"},
      {"/a/b", "/d", "/d", "/d"},
      {"/a/b", "", "/a/b", "/a/b/"},
      {"/a/b", "..\\..\\x", "/x", "/x"},
      {"/a/b", "\\x", "/a/b/x", "/a/b/x"},  // a leading back-slash is relative
      {"/a", "b/", "/a/b", "/a/b/"},
      {"/a", ".", "/a", "/a/"},
      {"/a", "..", "/", "/"},
      {"/a", "b/..", "/a", "/a/"},
      {"/", "a b/c d", "/a b/c d", "/a b/c d"},
      {"/", "...", "/...", "/..."},
      {"/", "/../x", "", ""},
  };
  for (const Case& c : cases) {
    Session s(c.cwd);
    EXPECT_EQ(s.resolve(c.arg, true), c.dir) << c.cwd << " + " << c.arg;
    EXPECT_EQ(s.resolve(c.arg, false), c.file) << c.cwd << " + " << c.arg;
  }
}

class FtpFileCommands : public ::testing::Test {
 protected:
  Server server;
  fs::path root() { return server.dirs.root; }
  void SetUp() override { ASSERT_TRUE(server.start()); }
};

TEST_F(FtpFileCommands, DirectoriesFilesAndRenames) {
  fs::create_directories(root() / "sub");
  writeFile(root() / "five.txt", "12345");
  Control c(server.port());
  ASSERT_TRUE(c.login());
  struct Step {
    const char* command;
    const char* reply;
  } steps[] = {
      {"CWD ..", "550 CWD command failed.\r\n"},
      {"PWD", "257 \"/\" is current directory.\r\n"},
      {"CWD nowhere", "550 Directory not exists.\r\n"},
      {"CWD sub", "250 CWD command successful.\r\n"},
      {"PWD", "257 \"/sub\" is current directory.\r\n"},
      {"XCWD ..", "250 XCWD command successful.\r\n"},
      {"PWD", "257 \"/\" is current directory.\r\n"},
      {"MKD sub", "550 Directory already exists.\r\n"},
      {"MKD with spaces  in", "250 MKD command successful.\r\n"},
      {"XMKD sub\\deeper", "250 XMKD command successful.\r\n"},
      {"RMD nothing", "550 Directory not exists.\r\n"},
      {"XRMD sub/deeper", "250 XRMD command successful.\r\n"},
      {"DELE missing.txt", "550 File not found.\r\n"},
      {"SIZE five.txt", "213 5\r\n"},
      {"SIZE missing", "550 File not found.\r\n"},
      {"SIZE sub", "550 File not found.\r\n"},
      {"SIZE /", "550 File not found.\r\n"},
      {"RNTO x", "550 File not found.\r\n"},
      {"RNFR ghost", "350 Ready for destination name.\r\n"},
      {"RNTO x", "550 File not found.\r\n"},
      {"RNFR five.txt", "350 Ready for destination name.\r\n"},
      {"RNTO sub/moved.txt", "250 RNTO command successful.\r\n"},
      {"SIZE /sub/moved.txt", "213 5\r\n"},
      {"RNFR sub", "350 Ready for destination name.\r\n"},
      {"RNTO renamed", "250 RNTO command successful.\r\n"},
      {"DELE renamed/moved.txt", "250 DELE command successful.\r\n"},
      {"RMD renamed", "250 RMD command successful.\r\n"},
      {"RNFR ..", "550 RNFR command failed.\r\n"},
      // A quote inside the folder is doubled in the 257 reply, so that the
      // quoted path still ends where it does.
      {"MKD a\"b", "250 MKD command successful.\r\n"},
      {"CWD a\"b", "250 CWD command successful.\r\n"},
      {"PWD", "257 \"/a\"\"b\" is current directory.\r\n"},
      {"MKD \"\"", "250 MKD command successful.\r\n"},
      {"CWD \"\"", "250 CWD command successful.\r\n"},
      {"PWD", "257 \"/a\"\"b/\"\"\"\"\" is current directory.\r\n"},
      {"CWD /", "250 CWD command successful.\r\n"},
  };
  for (const Step& s : steps) EXPECT_EQ(c.cmd(s.command), s.reply) << s.command;
  EXPECT_TRUE(fs::is_directory(root() / "with spaces  in"));
  EXPECT_FALSE(fs::exists(root() / "renamed"));
}

// The root itself is never removed, deleted or renamed, however it is named;
// everything below it still is.
TEST_F(FtpFileCommands, TheRootStays) {
  fs::create_directories(root() / "sub");
  Control c(server.port());
  ASSERT_TRUE(c.login());
  struct Step {
    const char* command;
    const char* reply;
  } steps[] = {
      {"RMD /", "550 RMD command failed.\r\n"},
      {"RMD .", "550 RMD command failed.\r\n"},
      {"XRMD sub/..", "550 XRMD command failed.\r\n"},
      {"DELE /", "550 DELE command failed.\r\n"},
      {"DELE .", "550 DELE command failed.\r\n"},
      {"RNFR /", "550 RNFR command failed.\r\n"},
      {"RNFR sub/..", "550 RNFR command failed.\r\n"},
      {"RNFR sub", "350 Ready for destination name.\r\n"},
      {"RNTO /", "550 RNTO command failed.\r\n"},
      {"CWD sub", "250 CWD command successful.\r\n"},
      {"RMD ..", "550 RMD command failed.\r\n"},
      {"CWD /", "250 CWD command successful.\r\n"},
      {"RMD sub", "250 RMD command successful.\r\n"},
      {"MKD again", "250 MKD command successful.\r\n"},
  };
  for (const Step& s : steps) EXPECT_EQ(c.cmd(s.command), s.reply) << s.command;
  EXPECT_TRUE(fs::is_directory(root() / "again"));
}

TEST_F(FtpFileCommands, FileTimeInLocalTime) {
  writeFile(root() / "t.txt", "x");
  // 2 January 2024 03:04:05 in the pinned zone (UTC+9).
  utimbuf times{1704132245, 1704132245};
  ASSERT_EQ(utime((root() / "t.txt").c_str(), &times), 0);
  Control c(server.port());
  ASSERT_TRUE(c.login());
  EXPECT_EQ(c.cmd("MDTM t.txt"), "213 20240102030405\r\n");
  EXPECT_EQ(c.cmd("MDTM none.txt"), "550 File not found.\r\n");
  EXPECT_EQ(c.cmd("MDTM"), "501 Invalid number of parameters.\r\n");
}

// Procedures the application did not provide fail with the generic reply.
TEST_F(FtpFileCommands, MissingProcedures) {
  TcpServer_Stop(&server.rec.tcp);
  for (int i = 4; i < 17; ++i) FtpServer_SetProc(&server.rec, (uint32_t)i, nullptr);
  ASSERT_TRUE(server.start());
  Control c(server.port());
  ASSERT_TRUE(c.login());
  for (const char* w : {"CWD", "MKD", "RMD", "DELE", "SIZE", "MDTM"})
    EXPECT_EQ(c.cmd(std::string(w) + " x"), "550 " + std::string(w) + " command failed.\r\n");
  c.cmd("RNFR a");
  EXPECT_EQ(c.cmd("RNTO b"), "550 RNTO command failed.\r\n");
}

// Links inside the root that lead out are refused by every command, and so
// is a dangling one that a write could follow.
TEST_F(FtpFileCommands, LinksThatLeadOutAreRefused) {
  fs::create_directory_symlink(server.dirs.outside, root() / "out");
  fs::create_symlink(server.dirs.outside / "secret.txt", root() / "secret.txt");
  fs::create_symlink(server.dirs.outside / "planted.txt", root() / "dangling.txt");
  fs::create_directories(root() / "in");
  fs::create_directory_symlink(root() / "in", root() / "inner");  // stays inside: fine
  Control c(server.port());
  ASSERT_TRUE(c.login());
  const char* refused[] = {"CWD out",        "SIZE secret.txt",  "MDTM out/secret.txt", "DELE secret.txt",
                           "DELE out/secret.txt", "MKD out/new", "RMD out",      "SIZE dangling.txt"};
  for (const char* cmd : refused) {
    std::string r = c.cmd(cmd);
    EXPECT_EQ(r.compare(0, 4, "550 "), 0) << cmd << ": " << r;
  }
  EXPECT_EQ(c.cmd("RNFR secret.txt"), "350 Ready for destination name.\r\n");
  EXPECT_EQ(c.cmd("RNTO mine.txt"), "550 RNTO command failed.\r\n");
  EXPECT_EQ(c.cmd("RNFR in"), "350 Ready for destination name.\r\n");
  EXPECT_EQ(c.cmd("RNTO out/in"), "550 RNTO command failed.\r\n");
  EXPECT_EQ(c.cmd("CWD inner"), "250 CWD command successful.\r\n");
  EXPECT_EQ(readFile(server.dirs.outside / "secret.txt"), "secret");
  EXPECT_FALSE(fs::exists(server.dirs.outside / "new"));
  EXPECT_FALSE(fs::exists(server.dirs.outside / "in"));
}

// Over generated arguments and current directories: whatever a resolution
// gives, its local path lies under the root once links are followed, and no
// command sent with such an argument touches anything outside the root.
TEST_F(FtpFileCommands, NoPathReachesOutsideTheRoot) {
  fs::create_directories(root() / "a" / "b");
  fs::create_directory_symlink(server.dirs.outside, root() / "a" / "link");
  writeFile(root() / "a" / "f.txt", "f");
  std::string rootFinal = fs::canonical(root()).string();
  std::string outsideFinal = fs::canonical(server.dirs.outside).string();

  const char* pieces[] = {"..", ".", "a", "b", "link", "f.txt", "", "x y", "...", "outside", "root", "secret.txt"};
  const char* seps[] = {"/", "\\", "//"};
  std::mt19937 rng(12345);
  auto gen = [&] {
    std::string p;
    if (rng() % 3 == 0) p += (rng() % 2) ? "/" : "\\";
    int n = 1 + (int)(rng() % 6);
    for (int i = 0; i < n; ++i) {
      if (i) p += seps[rng() % 3];
      p += pieces[rng() % (sizeof pieces / sizeof *pieces)];
    }
    return p;
  };

  // The resolution and the root-relative lookup, in process, by the kernel's
  // confined lookup and by the walk one name at a time: whatever the lookup
  // finds is what the path names with links followed, and that lies under the
  // root; a path whose links lead out finds nothing.
  std::u16string rootText;
  for (char ch : root().string()) rootText += (char16_t)ch;
  for (bool walk : {false, true}) {
    Beneath_ForceWalk(walk);
    for (int i = 0; i < 1500; ++i) {
      Session s(rng() % 2 ? "/a" : "/", root().string());
      std::string arg = gen();
      for (bool dir : {true, false}) {
        UTF8STR_* a = nullptr;
        UTF8STR_* v = nullptr;
        Utf8Str_AssignUtf8(&a, arg.c_str(), -1);
        bool ok = dir ? FtpServer_ResolveDir(&s.rec, &a, &v) : FtpServer_ResolveFile(&s.rec, &a, &v);
        if (ok) {
          std::string path = Utf8Str_CStr(&v);
          ASSERT_EQ(path[0], '/') << arg;
          ASSERT_EQ(path.find("/../"), std::string::npos) << arg;
          std::error_code ec;
          std::string f = fs::weakly_canonical(root() / path.substr(1), ec).string();
          while (f.size() > 1 && f.back() == '/') f.pop_back();
          bool inside = f == rootFinal || f.compare(0, rootFinal.size() + 1, rootFinal + "/") == 0;
          WIN32_FILE_ATTRIBUTE_DATA data;
          bool found = Beneath_GetAttributes((LPCWSTR)rootText.c_str(), path.c_str(), &data) != 0;
          EXPECT_EQ(found, inside && fs::exists(f)) << walk << " " << arg << " -> " << path;
        }
        Utf8Str_Release(&a);
        Utf8Str_Release(&v);
      }
    }
  }
  Beneath_ForceWalk(false);

  // Every command that touches the file system, over the wire.
  auto outsideState = [&] {
    std::string st;
    for (auto& e : fs::recursive_directory_iterator(server.dirs.top)) {
      std::string p = e.path().string();
      if (p.compare(0, rootFinal.size(), rootFinal) == 0 && (p.size() == rootFinal.size() || p[rootFinal.size()] == '/'))
        continue;
      st += p + (e.is_regular_file() ? ":" + readFile(e.path()) : "") + "\n";
    }
    return st;
  };
  std::string before = outsideState();
  Control c(server.port());
  ASSERT_TRUE(c.login());
  const char* commands[] = {"CWD", "SIZE", "MDTM", "DELE", "MKD", "RMD", "RNFR", "RNTO"};
  for (int i = 0; i < 400; ++i) {
    std::string arg = gen();
    if (arg.empty()) continue;
    std::string cmd = std::string(commands[rng() % 8]) + " " + arg;
    std::string r = c.cmd(cmd);
    ASSERT_FALSE(r.empty()) << cmd;
    EXPECT_EQ(r.find(outsideFinal), std::string::npos) << cmd;
    if (cmd.compare(0, 4, "SIZE") == 0) {
      EXPECT_NE(r, "213 6\r\n") << cmd;  // the size of the secret
    }
    if (rng() % 10 == 0) c.cmd("CWD /");
  }
  EXPECT_EQ(outsideState(), before);
  EXPECT_EQ(readFile(server.dirs.outside / "secret.txt"), "secret");
}

}  // namespace
