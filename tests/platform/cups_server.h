// A private cupsd for the CUPS suites and benchmarks: its own configuration
// and spool folders, a Unix socket as its only listener, and one queue
// "Label" whose device is a small backend that keeps every document it
// receives beside what the job asked for. Starting it sets CUPS_SERVER.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "../support/file_io.h"
#include "../support/temp_folder.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace cups_harness {

using support::readFile;
using support::writeFileWithMode;

// One media size of the queue's PPD: keyword, shown name, paper and printable
// area in points ("left bottom right top").
struct PpdSize {
  std::string keyword, text, dimension, imageable;
};

// The queue's sizes unless a caller asks for others.
inline std::vector<PpdSize> defaultPpdSizes() {
  return {{"A4", "A4", "595 842", "18 36 577 806"},
          {"Letter", "US Letter", "612 792", "18 36 594 756"},
          {"w176h283", "62 x 100 mm", "176 283", "0 0 176 283"}};
}

// A monochrome 300/600 dpi PDF printer; the queue takes PDF as it is, so
// the backend keeps exactly the document that was submitted.
inline std::string labelPpd(const std::vector<PpdSize>& sizes = defaultPpdSizes(),
                            const std::string& defaultSize = "A4") {
  std::string ppd = R"PPD(*PPD-Adobe: "4.3"
*FormatVersion: "4.3"
*FileVersion: "1.0"
*LanguageVersion: English
*LanguageEncoding: ISOLatin1
*PCFileName: "LABEL.PPD"
*Manufacturer: "Test"
*Product: "(Label Keeper)"
*ModelName: "Test Label/Keeper 1"
*ShortNickName: "Test Label/Keeper 1"
*NickName: "Test Label/Keeper 1"
*PSVersion: "(3010.000) 0"
*LanguageLevel: "3"
*ColorDevice: False
*DefaultColorSpace: Gray
*FileSystem: False
*Throughput: "1"
*LandscapeOrientation: Plus90
*TTRasterizer: Type42
*cupsFilter2: "application/pdf application/pdf 0 -"
)PPD";
  for (const char* ui : {"PageSize", "PageRegion"}) {
    std::string name = ui;
    ppd += "*OpenUI *" + name + (name == "PageSize" ? "/Media Size" : "") + ": PickOne\n";
    ppd += "*OrderDependency: 10 AnySetup *" + name + "\n*Default" + name + ": " + defaultSize + "\n";
    for (const PpdSize& s : sizes)
      ppd += "*" + name + " " + s.keyword + "/" + s.text + ": \"<</PageSize[" + s.dimension +
             "]>>setpagedevice\"\n";
    ppd += "*CloseUI: *" + name + "\n";
  }
  ppd += "*DefaultImageableArea: " + defaultSize + "\n";
  for (const PpdSize& s : sizes) ppd += "*ImageableArea " + s.keyword + "/" + s.text + ": \"" + s.imageable + "\"\n";
  ppd += "*DefaultPaperDimension: " + defaultSize + "\n";
  for (const PpdSize& s : sizes) ppd += "*PaperDimension " + s.keyword + "/" + s.text + ": \"" + s.dimension + "\"\n";
  ppd += R"PPD(*OpenUI *Resolution/Resolution: PickOne
*OrderDependency: 10 AnySetup *Resolution
*DefaultResolution: 300dpi
*Resolution 300dpi/300 DPI: ""
*Resolution 600dpi/600 DPI: ""
*CloseUI: *Resolution
)PPD";
  return ppd;
}

// The device: copies the document to the folder named by its URI and writes
// down the copies, options and title the job came with. ".job-N.pdf" appears
// when the document starts arriving, "job-N.pdf" once it is whole.
inline const char kKeepBackend[] = R"SH(#!/bin/sh
if [ $# -eq 0 ]; then echo 'direct keep "Unknown" "Keep documents"'; exit 0; fi
dir="${DEVICE_URI#keep:}"
if [ -n "$6" ]; then cat "$6" > "$dir/.job-$1.pdf"; else cat > "$dir/.job-$1.pdf"; fi
printf 'copies=%s\noptions=%s\ntitle=%s\n' "$4" "$5" "$3" > "$dir/.job-$1.txt"
mv "$dir/.job-$1.pdf" "$dir/job-$1.pdf"
mv "$dir/.job-$1.txt" "$dir/job-$1.txt"
)SH";

class CupsServer {
 public:
  // Starts cupsd and adds the queue "Label" with the given PPD; on failure
  // says why (the caller stops the server to clean up).
  bool start(std::string& why, const std::string& ppd = labelPpd()) {
    namespace fs = std::filesystem;
    // Under /tmp whatever TMPDIR says: the scheduler's helpers run as another
    // user and must reach the folder.
    folder.emplace("vessa-cups", "/tmp");
    if (!folder->made()) return why = "no temporary folder", false;
    dir = folder->str();
    chmod(dir.c_str(), 0755);
    for (const char* sub : {"spool", "cache", "state", "tmp", "log", "bin", "bin/backend", "out", "home", "data"})
      fs::create_directories(dir + "/" + sub);
    chmod((dir + "/out").c_str(), 01777);
    for (const char* link : {"filter", "daemon", "notifier", "cgi-bin"})
      fs::create_symlink(std::string("/usr/lib/cups/") + link, dir + "/bin/" + link);
    writeFileWithMode(dir + "/bin/backend/keep", kKeepBackend, 0700);
    writeFileWithMode(dir + "/label.ppd", ppd, 0644);
    socketPath = dir + "/cups.sock";
    writeFileWithMode(dir + "/cupsd.conf",
                      "Listen " + socketPath +
                          "\nLogLevel warn\nBrowsing No\nDefaultAuthType None\nWebInterface No\n"
                          "<Policy default>\n<Limit All>\nOrder deny,allow\nAllow all\n</Limit>\n"
                          "</Policy>\n<Location />\nOrder allow,deny\nAllow all\n</Location>\n",
                      0644);
    writeFileWithMode(dir + "/cups-files.conf",
                      "ServerRoot " + dir + "\nRequestRoot " + dir + "/spool\nCacheDir " + dir + "/cache\nStateDir " +
                          dir + "/state\nTempDir " + dir + "/tmp\nErrorLog " + dir + "/log/error_log\nAccessLog " +
                          dir + "/log/access_log\nPageLog " + dir + "/log/page_log\nServerBin " + dir +
                          "/bin\nPrintcap " + dir + "/printcap\n",
                      0644);
    if (access("/usr/sbin/cupsd", X_OK) != 0) return why = "cupsd is not installed", false;
    pid = fork();
    if (pid == 0) {
      int null = ::open("/dev/null", O_RDWR);
      dup2(null, 1);
      dup2(null, 2);
      execl("/usr/sbin/cupsd", "cupsd", "-f", "-c", (dir + "/cupsd.conf").c_str(), "-s",
            (dir + "/cups-files.conf").c_str(), (char*)nullptr);
      _exit(127);
    }
    if (pid < 0) return why = "fork failed", false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!listening()) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        return why = "cupsd exited at start: " + readFile(dir + "/log/error_log"), false;
      }
      if (std::chrono::steady_clock::now() > deadline) return why = "cupsd did not listen within 10 s", false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    setenv("CUPS_SERVER", socketPath.c_str(), 1);
    std::string add = "lpadmin -p " + queue + " -E -v keep:" + dir + "/out -P " + dir + "/label.ppd >" + dir +
                      "/log/lpadmin 2>&1";
    if (std::system(add.c_str()) != 0) return why = "lpadmin failed: " + readFile(dir + "/log/lpadmin"), false;
    return true;
  }

  void stop() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      int status = 0;
      waitpid(pid, &status, 0);
      pid = -1;
    }
    folder.reset();
  }

  bool listening() const {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socketPath.c_str(), sizeof addr.sun_path - 1);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    return ok;
  }

  int run(const std::string& cmd) const { return std::system((cmd + " >/dev/null 2>&1").c_str()); }

  // Where the backend keeps what it receives.
  std::string outDir() const { return dir + "/out"; }

  std::optional<support::TempFolder> folder;
  std::string dir, socketPath;
  std::string queue = "Label";
  pid_t pid = -1;
};

}  // namespace cups_harness
