// Shared set-up of the program's suites: a private world per test (program
// folder, registry, drive C:, home) and one per process for the message
// runtime, so that no test ever meets a developer's running program.
#pragma once
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "support/file_io.h"
#include "support/qt_app.h"
#include "support/temp_folder.h"

namespace stikora_test {

namespace fs = std::filesystem;

// Once per process: the message runtime, the Qt application (off screen).
class ProcessWorld : public ::testing::Environment {
 public:
  void SetUp() override {
    tempFolder.emplace("stikora-proc");
    ASSERT_TRUE(tempFolder->made());
    root = tempFolder->str();
    fs::create_directories(root + "/runtime");
    fs::permissions(root + "/runtime", fs::perms::owner_all);
    setenv("XDG_RUNTIME_DIR", (root + "/runtime").c_str(), 1);
    setenv("TZ", "UTC", 1);
    setenv("VESSA_ACP", "949", 1);
    if (!QCoreApplication::instance()) app = support::startApplication();
  }
  void TearDown() override {
    delete app;
    app = nullptr;
    tempFolder.reset();
  }
  // Made in SetUp, not when the environment is registered.
  std::optional<support::TempFolder> tempFolder;
  std::string root;
  QApplication* app = nullptr;
};

// Per test: program folder (VESSA_EXE_PATH), registry, drive C:, home.
class World : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tempFolder.made());
    root = tempFolder.str();
    program = root + "/program";
    fs::create_directories(program + "/lib");
    fs::create_directories(root + "/registry");
    fs::create_directories(root + "/c");
    fs::create_directories(root + "/home");
    setenv("VESSA_EXE_PATH", (program + "/stikora").c_str(), 1);
    setenv("VESSA_REGISTRY", (root + "/registry").c_str(), 1);
    setenv("VESSA_DRIVE_C", (root + "/c").c_str(), 1);
    setenv("HOME", (root + "/home").c_str(), 1);
    setenv("XDG_DATA_HOME", (root + "/home/.local/share").c_str(), 1);
    // The program measures new documents with its helper, found beside it.
    fs::create_symlink(PageCheckHelper(), program + "/stikora-pagecheck");
  }
  void TearDown() override { tempFolder.remove(); }

  // The page check helper the build made beside the program.
  static std::string PageCheckHelper() { return std::string(VESSA_BIN_DIR) + "/stikora/stikora-pagecheck"; }

  // The test's own printer store: no print server, and no default printer
  // taken from the user's environment.
  void UsePrivatePrinters() const {
    setenv("VESSA_PRINTERS", (root + "/printers").c_str(), 1);
    setenv("CUPS_SERVER", (root + "/no-cups.sock").c_str(), 1);
    unsetenv("LPDEST");
    unsetenv("PRINTER");
  }

  std::string IniFilePath() const { return program + "/Stikora.ini"; }
  void WriteIni(const std::string& text) const { support::writeFile(IniFilePath(), text); }
  std::string ReadIni() const { return support::readFile(IniFilePath()); }

  support::TempFolder tempFolder{"stikora"};
  std::string root, program;
};

// Runs the Qt event loop until `done` or the deadline.
inline bool PumpUntil(const std::function<bool()>& done, int milliseconds = 5000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(2);
  }
  return true;
}

}  // namespace stikora_test
