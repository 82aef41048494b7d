// The library's development files installed as an outside user installs them:
// the sdk component of the build into a private prefix under a fresh temporary
// folder, which goes away with the holder.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/file_io.h"
#include "support/temp_folder.h"

namespace vessa::test {

// The command's exit status, run by the shell in the folder.
inline int runIn(const std::filesystem::path& dir, const std::string& command) {
  return std::system(("cd '" + dir.string() + "' && " + command).c_str());
}

class SdkInstall {
 public:
  SdkInstall() = default;
  SdkInstall(const SdkInstall&) = delete;
  SdkInstall& operator=(const SdkInstall&) = delete;

  // Installs the build's sdk component into prefix(); false with the
  // installer's output in *log.
  bool install(std::string* log) const {
    if (!folder_.made()) {
      *log = "no temporary folder";
      return false;
    }
    const int rc = runIn(dir(), "cmake --install '" + std::string(VESSA_BIN_DIR) + "' --prefix '" + prefix().string() +
                                   "' --component vessa-sdk > install.log 2>&1");
    *log = support::readFile(dir() / "install.log");
    return rc == 0;
  }

  const std::filesystem::path& dir() const { return folder_.path(); }
  std::filesystem::path prefix() const { return dir() / "prefix"; }
  // What a user puts before "pkg-config" to find the installed vessa.pc.
  std::string pkgConfigPath() const { return "PKG_CONFIG_PATH='" + (prefix() / "lib" / "pkgconfig").string() + "' "; }

 private:
  support::TempFolder folder_{"vessa-sdk"};
};

}  // namespace vessa::test
