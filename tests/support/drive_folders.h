// Drives C: and D: as folders in a fresh temporary folder, the temporary
// folder (TMPDIR) beside them and the current folder on C:, for the suites of
// the file functions: nothing outside the folder is touched, and the
// environment and the current folder are given back at the end.
#pragma once

#include "support/scoped_env.h"
#include "support/temp_folder.h"

#include <filesystem>
#include <string>

namespace support {

class DriveFolders {
 public:
  explicit DriveFolders(const std::string& prefix) : folder_(prefix) {}
  ~DriveFolders() { leave(); }
  DriveFolders(const DriveFolders&) = delete;
  DriveFolders& operator=(const DriveFolders&) = delete;

  // Makes the folders and points the drives, TMPDIR and the current folder
  // at them; false when there is no temporary folder.
  bool enter() {
    namespace fs = std::filesystem;
    if (!folder_.made()) return false;
    root = folder_.path();
    c = root / "c";
    d = root / "d";
    tmp = root / "t";
    for (const fs::path& p : {c, d, tmp}) fs::create_directories(p);
    env.set("VESSA_DRIVE_C", c.string());
    env.set("VESSA_DRIVE_D", d.string());
    env.set("TMPDIR", tmp.string());
    oldCwd_ = fs::current_path();
    fs::current_path(c);
    return true;
  }
  // Gives back the current folder and every variable set through `env`, and
  // removes the folders.
  void leave() {
    if (!oldCwd_.empty()) std::filesystem::current_path(oldCwd_);
    oldCwd_.clear();
    env.restore();
    folder_.remove();
  }

  std::filesystem::path root, c, d, tmp;
  ScopedEnv env;  // further variables a test points into the folder

 private:
  TempFolder folder_;
  std::filesystem::path oldCwd_;
};

}  // namespace support
