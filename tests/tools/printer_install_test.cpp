// `make install-printer` and `make uninstall-printer` as a user runs them,
// against stand-ins for the CUPS tools: without a scheduler nothing is
// installed or removed and the user is told how to start one; the uninstall
// removes the queue and exactly the files that the install component puts in
// place (installed here under a DESTDIR of the test's own).
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "support/file_io.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

const fs::path kSource = fs::path(VESSA_TEST_DATA).parent_path().parent_path();
const fs::path kBuild = VESSA_BIN_DIR;

using support::readFile;

void WriteScript(const fs::path& path, const std::string& body) {
  support::writeFileWithMode(path, "#!/bin/sh\n" + body, 0700);
}

// Every file and link under `root`, as paths below it.
std::set<std::string> FilesUnder(const fs::path& root) {
  std::set<std::string> out;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error))
    if (!it->is_directory() || it->is_symlink()) out.insert("/" + it->path().lexically_relative(root).string());
  return out;
}

std::string CacheValue(const std::string& name) {
  std::istringstream cache(readFile(kBuild / "CMakeCache.txt"));
  for (std::string line; std::getline(cache, line);)
    if (line.rfind(name + ":", 0) == 0) return line.substr(line.find('=') + 1);
  return {};
}

class PrinterInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder.made());
    root = folder.path();
    fs::create_directories(root / "bin");
    // lpstat answers as the scheduler in `state` would; lpadmin notes its words.
    WriteScript(root / "bin/lpstat",
                "echo \"lpstat $*\" >> '" + (root / "calls").string() + "'\n"
                "case \"$1\" in\n"
                "  -r) if [ -e '" + (root / "running").string() + "' ]; then echo 'scheduler is running';"
                " else echo 'scheduler is not running'; fi ;;\n"
                "  -p) [ -e '" + (root / "queue").string() + "' ] || { echo 'lpstat: Invalid destination name' >&2;"
                " exit 1; } ;;\n"
                "esac\n");
    WriteScript(root / "bin/lpadmin", "echo \"lpadmin $*\" >> '" + (root / "calls").string() + "'\n");
    // Anything that builds, installs or asks for packages would show here;
    // every package reads as installed, so that nothing goes further.
    for (const char* tool : {"cmake", "dpkg-query", "apt-get", "sudo"})
      WriteScript(root / "bin" / tool, std::string("echo \"") + tool + " $*\" >> '" + (root / "calls").string() +
                                           "'\nprintf 'install ok installed'\n");
    env.set("PATH", (root / "bin").string() + ":" + (getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin"));
    // A make above this suite (`make test`) must not lend it its flags.
    for (const char* name : {"MAKEFLAGS", "MFLAGS", "MAKELEVEL", "MAKEOVERRIDES", "DESTDIR"}) env.unset(name);
  }

  // Runs make on the source tree's Makefile; its exit status, with what it
  // wrote in `output`.
  int Make(const std::string& words) {
    std::string command = "make --no-print-directory -C '" + kSource.string() + "' " + words + " >'" +
                          (root / "output").string() + "' 2>&1";
    int status = std::system(command.c_str());
    output = readFile(root / "output");
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string Calls() const { return readFile(root / "calls"); }

  support::TempFolder folder{"printer-install"};
  fs::path root;
  support::ScopedEnv env;
  std::string output;
};

TEST_F(PrinterInstall, WithoutASchedulerNothingIsInstalledOrRemovedAndTheUserIsToldHowToStartOne) {
  const fs::path stage = root / "stage";
  const fs::path kept = stage / "usr/local/lib/stikora/virtual-printer";
  fs::create_directories(kept.parent_path());
  std::ofstream(kept) << "installed earlier";
  for (const char* target : {"install-printer", "uninstall-printer"}) {
    SCOPED_TRACE(target);
    fs::remove(root / "calls");
    EXPECT_NE(Make(std::string(target) + " DESTDIR='" + stage.string() + "'"), 0) << output;
    EXPECT_NE(output.find("no CUPS scheduler answers"), std::string::npos) << output;
    EXPECT_NE(output.find("systemctl start cups"), std::string::npos) << output;
    // Asked the scheduler, and did nothing else.
    EXPECT_EQ(Calls(), "lpstat -r\n");
    EXPECT_EQ(FilesUnder(stage), std::set<std::string>{"/usr/local/lib/stikora/virtual-printer"});
  }
}

// The install component as CMake puts it in place, and the uninstall taking
// away exactly that: a file of someone else's in our folder stays, and so
// does its folder; the folders left empty go.
TEST_F(PrinterInstall, UninstallRemovesTheQueueAndExactlyWhatTheInstallPutInPlace) {
  const std::string prefix = CacheValue("CMAKE_INSTALL_PREFIX");
  ASSERT_FALSE(prefix.empty());
  ASSERT_TRUE(fs::exists(kBuild / "tools/virtual-printer/virtual-printer")) << "build the target virtual-printer";
  const fs::path stage = root / "stage";
  {
    support::ScopedEnv destdir;
    destdir.set("DESTDIR", stage.string());
    std::string command = "'" CMAKE_COMMAND "' --install '" + kBuild.string() +
                          "' --component virtual-printer >'" + (root / "install.txt").string() + "' 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << readFile(root / "install.txt");
  }
  std::set<std::string> installed = FilesUnder(stage);
  ASSERT_GE(installed.size(), 5u);
  EXPECT_TRUE(installed.count(prefix + "/bin/virtual-printer"));
  EXPECT_TRUE(fs::is_symlink(stage.string() + prefix + "/bin/virtual-printer"));

  const std::string foreign = prefix + "/lib/stikora/notes.txt";
  std::ofstream(stage.string() + foreign) << "the user's";
  std::ofstream(root / "running").put('\n');
  std::ofstream(root / "queue").put('\n');
  EXPECT_EQ(Make("uninstall-printer DESTDIR='" + stage.string() + "' PREFIX='" + prefix + "'"), 0) << output;
  EXPECT_EQ(Calls(), "lpstat -r\nlpstat -p Stikora\nlpadmin -x Stikora\n");
  EXPECT_EQ(FilesUnder(stage), std::set<std::string>{foreign});
  EXPECT_TRUE(fs::exists(stage.string() + prefix + "/lib/stikora"));
  EXPECT_FALSE(fs::exists(stage.string() + prefix + "/share/stikora"));

  // Again, with no queue and nothing left to remove: nothing to do is no failure.
  fs::remove(root / "queue");
  fs::remove(root / "calls");
  EXPECT_EQ(Make("uninstall-printer DESTDIR='" + stage.string() + "' PREFIX='" + prefix + "'"), 0) << output;
  EXPECT_EQ(Calls(), "lpstat -r\nlpstat -p Stikora\n");
  EXPECT_EQ(FilesUnder(stage), std::set<std::string>{foreign});
}

}  // namespace
