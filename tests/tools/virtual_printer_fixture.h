// Shared set-up of the virtual printer's suites: a private world per test
// (registry, drive C:, printer store, home) and one message runtime per
// process, the program run as a child while this thread answers its messages
// as the label queue would, and small PDF documents made with cairo.
#pragma once
#include <gtest/gtest.h>

#include <cairo-pdf.h>
#include <cairo.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "driver_protocol.h"
#include "platform/codepage.h"
#include "platform/print.h"
#include "platform/registry.h"
#include "platform/window.h"
#include "support/file_io.h"
#include "support/temp_folder.h"

extern char** environ;

namespace vp_test {

namespace fs = std::filesystem;

inline const std::string kProgram = std::string(VESSA_BIN_DIR) + "/tools/virtual-printer/virtual-printer";
inline const char16_t* kPrinter = PLATFORM_DEFAULT_VIRTUAL_PRINTER;

using support::readFile;

inline std::string Utf8(const std::u16string& text) {
  if (text.empty()) return {};
  std::string out(text.size() * 3, '\0');
  int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), out.data(), int(out.size()), nullptr,
                              nullptr);
  out.resize(size_t(n > 0 ? n : 0));
  return out;
}

inline bool EndsWithPdfAnyCase(const std::string& name) {
  if (name.size() < 4) return false;
  std::string tail = name.substr(name.size() - 4);
  for (char& c : tail) c = char(std::tolower(static_cast<unsigned char>(c)));
  return tail == ".pdf";
}

// A PDF of `pages` pages of 62 x 100 mm, each with a mark, as a print dialog
// would hand it over.
inline std::string MakePdf(const std::string& path, int pages) {
  cairo_surface_t* surface = cairo_pdf_surface_create(path.c_str(), 176, 283);
  cairo_t* cr = cairo_create(surface);
  for (int i = 0; i < pages; ++i) {
    cairo_rectangle(cr, 10 + i, 10, 50, 50);
    cairo_fill(cr);
    cairo_show_page(cr);
  }
  cairo_destroy(cr);
  cairo_surface_finish(surface);
  cairo_surface_destroy(surface);
  return readFile(path);
}

// Once per process: the message runtime (the child reaches this thread's
// windows through it).
class ProcessWorld : public ::testing::Environment {
 public:
  void SetUp() override {
    tempFolder.emplace("vp-proc");
    ASSERT_TRUE(tempFolder->made());
    root = tempFolder->str();
    fs::create_directories(root + "/runtime");
    fs::permissions(root + "/runtime", fs::perms::owner_all);
    setenv("XDG_RUNTIME_DIR", (root + "/runtime").c_str(), 1);
    setenv("TZ", "UTC", 1);
    // Never the machine's own scheduler.
    setenv("CUPS_SERVER", (root + "/no-cupsd.sock").c_str(), 1);
  }
  void TearDown() override { tempFolder.reset(); }
  // Made in SetUp, not when the environment is registered.
  std::optional<support::TempFolder> tempFolder;
  std::string root;
};

struct RunResult {
  int status = -1;  // exit status, -1 when it did not end in time
  std::string out, err;
};

// What the label queue's window sees and does: it answers the five driver
// messages, names the output file in the per-document key at the start of a
// document, and notes what it finds at each step.
struct Receiver {
  UINT startDoc = RegisterWindowMessageW(kMsgStartDoc);
  UINT pageStart = RegisterWindowMessageW(kMsgPageStart);
  UINT pageEnd = RegisterWindowMessageW(kMsgPageEnd);
  UINT endDoc = RegisterWindowMessageW(kMsgEndDoc);
  UINT docSaved = RegisterWindowMessageW(kMsgDocSaved);
  HWND window = nullptr;

  std::u16string saveAs;  // "Save.FullFileName"; empty: no key written
  std::vector<std::string> events;
  LPARAM document = 0;
  bool sameDocument = true;
  std::vector<std::u16string> jobsAtStart, jobsAtSaved;
  std::function<void()> atStart;  // the test's own step while the start is held
  std::function<void()> atSaved;  // the test's own look at the saved state

  Receiver() {
    window = Platform_CreateWindow(u"TStikoraMainForm", u"Stikora", &Procedure, this);
    HKEY key = nullptr;
    RegCreateKeyExW(HKEY_CURRENT_USER, kDriverReceiverKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr);
    DWORD id = PLATFORM_HWND_ID(window);
    RegSetValueExW(key, kReceiverValueName, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&id), sizeof id);
    RegCloseKey(key);
  }
  ~Receiver() {
    if (IsWindow(window)) DestroyWindow(window);
  }

  static std::u16string KeyName(LPARAM document) {
    char16_t hex[9] = {};
    for (int i = 7; i >= 0; --i) hex[i] = u"0123456789abcdef"[(uint64_t(document) >> (4 * (7 - i))) & 15];
    return std::u16string(kDriverControlKey) + u"\\" + hex;
  }

  static std::vector<std::u16string> Jobs(const char16_t* printerName) {
    std::vector<std::u16string> names;
    HANDLE printer = nullptr;
    std::u16string name(printerName);
    if (!OpenPrinterW(name.data(), &printer, nullptr)) return names;
    DWORD needed = 0, count = 0;
    EnumJobsW(printer, 0, 16, 1, nullptr, 0, &needed, &count);
    std::vector<uint64_t> buffer(needed / 8 + 1);
    if (needed && EnumJobsW(printer, 0, 16, 1, reinterpret_cast<BYTE*>(buffer.data()), needed, &needed, &count))
      for (DWORD i = 0; i < count; ++i) {
        const auto* job = reinterpret_cast<const JOB_INFO_1W*>(buffer.data()) + i;
        names.emplace_back(job->pDocument ? job->pDocument : u"");
      }
    ClosePrinter(printer);
    return names;
  }

  void WriteOptions(LPARAM lParam) {
    if (saveAs.empty()) return;
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, KeyName(lParam).c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                        nullptr) != 0)
      return;
    auto text = [&](const char16_t* name, const std::u16string& value) {
      RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                     DWORD((value.size() + 1) * 2));
    };
    text(kOptSaveFullFileName, saveAs);
    text(kOptSaveShowSaveDialog, u"No");
    text(kOptSaveWhenExists, u"Autonumber");
    text(kOptPdfSpec, u"5");
    text(kOptInfoCreator, u"Stikora");
    text(kOptCompressionGraphics, u"Yes");
    DWORD embed = 1;
    RegSetValueExW(key, kOptEmbedAllFonts, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&embed), sizeof embed);
    text(kOptSaveAppRun, u"None");
    RegCloseKey(key);
  }

  static LRESULT Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = static_cast<Receiver*>(Platform_GetWindowContext(window));
    if (!self) return DefWindowProcW(window, message, wParam, lParam);
    const char* name = message == self->startDoc    ? "StartDoc"
                       : message == self->pageStart ? "PageStart"
                       : message == self->pageEnd   ? "PageEnd"
                       : message == self->endDoc    ? "EndDoc"
                       : message == self->docSaved  ? "DocSaved"
                                                    : nullptr;
    if (!name) return DefWindowProcW(window, message, wParam, lParam);
    self->events.emplace_back(name);
    if (message == self->startDoc) {
      self->document = lParam;
      self->jobsAtStart = Jobs(kPrinter);
      self->WriteOptions(lParam);
      if (self->atStart) self->atStart();
      return 1;
    }
    if (lParam != self->document) self->sameDocument = false;
    if (message == self->docSaved) {
      self->jobsAtSaved = Jobs(kPrinter);
      if (self->atSaved) self->atSaved();
    }
    return 0;
  }

  bool Saw(const char* name) const { return std::find(events.begin(), events.end(), name) != events.end(); }
  bool KeyExists() const {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, KeyName(document).c_str(), 0, KEY_READ, &key) != 0) return false;
    RegCloseKey(key);
    return true;
  }
};

// Names that appear in a folder (created, or moved in) while it is watched.
class FolderWatch {
 public:
  explicit FolderWatch(const std::string& folder) {
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ >= 0) inotify_add_watch(fd_, folder.c_str(), IN_CREATE | IN_MOVED_TO);
  }
  ~FolderWatch() {
    if (fd_ >= 0) close(fd_);
  }
  void Drain() {
    alignas(inotify_event) char buffer[8192];
    for (;;) {
      ssize_t n = read(fd_, buffer, sizeof buffer);
      if (n <= 0) return;
      for (char* p = buffer; p < buffer + n;) {
        auto* event = reinterpret_cast<inotify_event*>(p);
        if (event->len) (event->mask & IN_MOVED_TO ? movedIn : created).emplace_back(event->name);
        p += sizeof(inotify_event) + event->len;
      }
    }
  }
  std::vector<std::string> created, movedIn;

 private:
  int fd_ = -1;
};

// Per test: registry, drive C:, printer store, home.
class World : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tempFolder.made());
    root = tempFolder.str();
    for (const char* sub : {"registry", "c", "home", "docs"}) fs::create_directories(root + "/" + sub);
    setenv("VESSA_REGISTRY", (root + "/registry").c_str(), 1);
    setenv("VESSA_DRIVE_C", (root + "/c").c_str(), 1);
    setenv("VESSA_PRINTERS", (root + "/printers").c_str(), 1);
    setenv("HOME", (root + "/home").c_str(), 1);
    setenv("XDG_DATA_HOME", (root + "/home/.local/share").c_str(), 1);
    queue = root + "/c/Stikora/queue";
  }
  void TearDown() override { tempFolder.remove(); }

  // Runs the program (under `argv0` when given) and answers messages until it ends.
  RunResult Run(const std::vector<std::string>& args, const std::string& argv0 = "",
                FolderWatch* watch = nullptr, const std::string& input = "", int seconds = 30) {
    RunResult result;
    std::string outPath = root + "/out.txt", errPath = root + "/err.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 0, input.empty() ? "/dev/null" : input.c_str(), O_RDONLY, 0);
    std::vector<std::string> all{argv0.empty() ? kProgram : argv0};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    int spawned = posix_spawn(&pid, kProgram.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return result;
    running = pid;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > end) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        ADD_FAILURE() << "the program did not end within " << seconds << " s";
        return result;
      }
      Platform_WaitMessage(10);
      Platform_DispatchMessages();
      if (watch) watch->Drain();
    }
    Platform_DispatchMessages();
    if (watch) watch->Drain();
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = readFile(outPath);
    result.err = readFile(errPath);
    return result;
  }

  std::vector<std::string> QueueFiles() const { return FilesIn(queue); }
  static std::vector<std::string> FilesIn(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // Waits (without reaping it) until the running program has ended.
  bool WaitForEnd(int seconds) const {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
      siginfo_t info{};
      if (waitid(P_PID, id_t(running), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == running)
        return true;
      usleep(2000);
    }
    return false;
  }

  support::TempFolder tempFolder{"vp"};
  std::string root, queue;
  pid_t running = -1;  // the program while Run waits for it
};

}  // namespace vp_test
