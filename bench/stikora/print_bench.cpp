// The print engine on a 100-label job (100 x 150 mm pages) at 300 dpi: pages
// drawn as vectors against pages drawn as 512-row bitmap bands with gamma
// correction.
//
// PrintLabels/*: through the embedded file printer, absolute times and the
// size of the document the printer received (spool_bytes); against them
// `pdftocairo -pdf` of the same source, the same poppler + cairo work.
//
// CupsLabels/*: against a private cupsd started in this process (the test
// suite's harness), one queue whose device keeps each document it receives.
// The same 100-page source PDF goes to that queue once through the engine
// and once through `lp -d <queue>`. Both sides end at the same point: the
// device holds the whole document. Per job:
//   time (manual)   start until the device holds the whole document
//   first_page_ms   start until the device starts receiving the document
//                   (its first page)
//   accepted_ms     start until the submitter returns (the queue took the job)
//   spool_bytes     size of the document the device received
//   first_drawn_ms  (engine only) start until its first page is drawn
// The ratios at the end are peer / ours: above 1.0 we are faster or smaller.
// When cupsd cannot start, the reason is printed and only the file printer
// cases run.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QProgressBar>
#include <QTimer>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Common.h"
#include "Job.h"
#include "Main.h"
#include "platform/file.h"
#include "platform/print.h"
#include "support/temp_folder.h"
#include "tests/platform/cups_server.h"

using namespace stikora;

extern char** environ;

namespace fs = std::filesystem;
using namespace AppSettings;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kLabels = 100;

std::string g_root;
TStikoraMainForm* g_form = nullptr;
cups_harness::CupsServer* g_cups = nullptr;

// A PDF of `pages` labels of 80 x 40 mm, each with a few hundred small filled
// boxes and lines (a stand-in for a shipping label's barcode and text), every
// page its own content as in a real batch of labels.
std::string LabelPdf(int pages) {
  const double w = 80 * 72 / 25.4, h = 40 * 72 / 25.4;
  char op[160];
  std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", ""};
  std::string kids;
  for (int p = 0; p < pages; ++p) {
    std::string content;
    for (int i = 0; i < 300; ++i) {
      std::snprintf(op, sizeof op, "0 g %.2f %.2f %.2f %.2f re f\n", 10.0 + (i % 60) * 3.1,
                    20.0 + (i / 60) * 14.0, 1.0 + ((i + p * 7) % 3), 10.0);
      content += op;
    }
    std::snprintf(op, sizeof op, "0.5 g 10 90 %d 6 re f\n", 100 + p);
    content += op;
    const size_t pageObject = objects.size() + 1;
    kids += std::to_string(pageObject) + " 0 R ";
    std::snprintf(op, sizeof op, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 %.4f %.4f] /Contents %zu 0 R >>", w,
                  h, pageObject + 1);
    objects.push_back(op);
    objects.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
  }
  objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>";
  std::string pdf = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t offset : offsets) {
    std::snprintf(op, sizeof op, "%010zu 00000 n \n", offset);
    pdf += op;
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

fs::path SourcePdf() { return fs::path(g_root) / "labels.label"; }

// 100 x 150 mm at 300 dpi on the file printer.
void SetFileDeviceMode() {
  CurrentDevMode.SetLength(sizeof(DEVMODEW));
  auto* dm = reinterpret_cast<DEVMODEW*>(CurrentDevMode.GetBuffer());
  *dm = DEVMODEW{};
  const char16_t name[] = PLATFORM_DEFAULT_FILE_PRINTER;
  for (size_t i = 0; i < sizeof name / sizeof name[0]; ++i) dm->dmDeviceName[i] = name[i];
  dm->dmSpecVersion = DM_SPECVERSION;
  dm->dmSize = sizeof(DEVMODEW);
  dm->dmFields = DM_ORIENTATION | DM_PAPERSIZE | DM_PAPERWIDTH | DM_PAPERLENGTH | DM_PRINTQUALITY | DM_YRESOLUTION;
  dm->dmOrientation = DMORIENT_PORTRAIT;
  dm->dmPaperSize = DMPAPER_USER;
  dm->dmPaperWidth = 1000;
  dm->dmPaperLength = 1500;
  dm->dmPrintQuality = dm->dmYResolution = 300;
}

// The queue's own device mode on its 100 x 150 mm paper at 300 dpi, as the
// program would hold it after the user picked that paper.
std::string SetQueueDeviceMode(const std::u16string& queue) {
  HANDLE h = nullptr;
  if (!OpenPrinterW(const_cast<LPWSTR>(queue.c_str()), &h, nullptr)) return "the queue does not open";
  LONG size = DocumentPropertiesW(nullptr, h, const_cast<LPWSTR>(queue.c_str()), nullptr, nullptr, 0);
  if (size < LONG(sizeof(DEVMODEW))) {
    ClosePrinter(h);
    return "the queue has no device mode";
  }
  CurrentDevMode.SetLength(size);
  auto* dm = reinterpret_cast<DEVMODEW*>(CurrentDevMode.GetBuffer());
  LONG got = DocumentPropertiesW(nullptr, h, const_cast<LPWSTR>(queue.c_str()), dm, nullptr, DM_OUT_BUFFER);
  ClosePrinter(h);
  if (got != IDOK) return "the queue's device mode does not read";

  int n = DeviceCapabilitiesW(queue.c_str(), nullptr, DC_PAPERS, nullptr, nullptr);
  if (n <= 0) return "the queue lists no papers";
  std::vector<WORD> ids(static_cast<size_t>(n));
  std::vector<POINT> sizes(static_cast<size_t>(n));
  DeviceCapabilitiesW(queue.c_str(), nullptr, DC_PAPERS, reinterpret_cast<LPWSTR>(ids.data()), nullptr);
  DeviceCapabilitiesW(queue.c_str(), nullptr, DC_PAPERSIZE, reinterpret_cast<LPWSTR>(sizes.data()), nullptr);
  WORD id = 0;
  for (int i = 0; i < n; ++i)
    if (std::abs(sizes[size_t(i)].x - 1000) <= 3 && std::abs(sizes[size_t(i)].y - 1500) <= 3) id = ids[size_t(i)];
  if (!id) return "the queue has no 100 x 150 mm paper";
  dm->dmFields |= DM_ORIENTATION | DM_PAPERSIZE | DM_PRINTQUALITY | DM_YRESOLUTION;
  dm->dmOrientation = DMORIENT_PORTRAIT;
  dm->dmPaperSize = SHORT(id);
  dm->dmPrintQuality = dm->dmYResolution = 300;
  return {};
}

void BuildJob(int labels) {
  vessa::UniStr path(platform::fromPosixPath(SourcePdf().string()).c_str());
  JobList.Clear();
  Job& job = JobList[JobList.Add()];
  job.copies = 1;
  for (int i = 0; i < labels; ++i) {
    Page& page = job.pages[job.pages.Add()];
    page.path = path;
    page.pageIndex = i;
    page.pageWidth = page.x1 = page.labelWidth = 80;
    page.pageHeight = page.y1 = page.labelHeight = 40;
    page.number = i + 1;
  }
}

void UseMode(bool image) {
  PrintAsImage = image;
  Gamma = image ? 1.8 : 1.0;
  NumberingInfo.on = true;
}

// ---- the file printer ------------------------------------------------------------------

fs::path OutputFolder() { return fs::path(g_root) / "printers" / "output" / "PDF File Printer"; }

int64_t TakeOutput() {
  int64_t bytes = 0;
  for (const auto& entry : fs::directory_iterator(OutputFolder())) {
    if (entry.path().extension() == ".pdf") bytes += (int64_t)entry.file_size();
    fs::remove(entry.path());
  }
  return bytes;
}

void PrintLabels(benchmark::State& state, bool image) {
  SetFileDeviceMode();
  PrinterName = PLATFORM_DEFAULT_FILE_PRINTER;
  UseMode(image);
  int64_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    BuildJob(kLabels);
    g_form->gaugeProgress->setRange(0, kLabels);
    g_form->gaugeProgress->setValue(0);
    state.ResumeTiming();
    PrintJobList(*g_form);
    state.PauseTiming();
    bytes = TakeOutput();
    state.ResumeTiming();
  }
  state.counters["spool_bytes"] = (double)bytes;
  state.counters["labels_per_s"] = benchmark::Counter((double)kLabels, benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK_CAPTURE(PrintLabels, vector, false)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_CAPTURE(PrintLabels, image_gamma, true)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The same poppler + cairo work done by the command a user would reach for:
// `pdftocairo -pdf` draws every page of the source into a cairo PDF surface.
void PrintLabelsPdftocairo(benchmark::State& state) {
  const std::string source = SourcePdf().string(), out = g_root + "/pdftocairo.pdf";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  char* argv[] = {const_cast<char*>("pdftocairo"), const_cast<char*>("-pdf"), const_cast<char*>(source.c_str()),
                  const_cast<char*>(out.c_str()), nullptr};
  int64_t bytes = 0;
  for (auto _ : state) {
    pid_t pid = -1;
    int status = 0;
    if (posix_spawnp(&pid, "pdftocairo", &actions, nullptr, argv, environ) != 0 || waitpid(pid, &status, 0) != pid ||
        !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("pdftocairo did not convert the labels");
      break;
    }
    state.PauseTiming();
    bytes = (int64_t)fs::file_size(out);
    fs::remove(out);
    state.ResumeTiming();
  }
  posix_spawn_file_actions_destroy(&actions);
  state.counters["spool_bytes"] = (double)bytes;
  state.counters["labels_per_s"] = benchmark::Counter((double)kLabels, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(PrintLabelsPdftocairo)->Name("PrintLabels/pdftocairo")->Unit(benchmark::kMillisecond)->MinTime(2.0);

// ---- the CUPS queue --------------------------------------------------------------------

// Watches the keeping device's folder and stamps the moment a document starts
// arriving (".job-N.pdf" created) and the moment it is whole ("job-N.pdf"
// renamed in). A thread of its own, so the stamps are right even while the
// submitter is still busy.
class DeliveryWatch {
 public:
  struct Stamp {
    Clock::time_point first{}, whole{};
    bool hasFirst = false, hasWhole = false;
    std::string name;
  };

  bool Start(const std::string& dir) {
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0 || inotify_add_watch(fd_, dir.c_str(), IN_CREATE | IN_MOVED_TO) < 0) return false;
    thread_ = std::thread([this] { Loop(); });
    return true;
  }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  void Reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    stamp_ = Stamp{};
  }
  bool WaitWhole(Clock::time_point deadline, Stamp& out) {
    std::unique_lock<std::mutex> lock(mutex_);
    bool ok = cv_.wait_until(lock, deadline, [this] { return stamp_.hasWhole; });
    out = stamp_;
    return ok;
  }

 private:
  void Loop() {
    alignas(inotify_event) char buf[4096];
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      ssize_t n = read(fd_, buf, sizeof buf);
      const Clock::time_point now = Clock::now();
      for (ssize_t at = 0; n > 0 && at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
        at += ssize_t(sizeof(inotify_event) + e->len);
        std::string name = e->len ? e->name : "";
        if (name.size() < 4 || name.compare(name.size() - 4, 4, ".pdf") != 0) continue;
        std::lock_guard<std::mutex> lock(mutex_);
        if ((e->mask & IN_CREATE) && name.rfind(".job-", 0) == 0 && !stamp_.hasFirst) {
          stamp_.first = now;
          stamp_.hasFirst = true;
        } else if ((e->mask & IN_MOVED_TO) && name.rfind("job-", 0) == 0 && !stamp_.hasWhole) {
          stamp_.whole = now;
          stamp_.hasWhole = true;
          stamp_.name = name;
          if (!stamp_.hasFirst) stamp_.first = now, stamp_.hasFirst = true;
          cv_.notify_all();
        }
      }
    }
  }

  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable cv_;
  Stamp stamp_;
};

DeliveryWatch* g_watch = nullptr;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void ClearKept() {
  for (const auto& entry : fs::directory_iterator(g_cups->outDir())) fs::remove(entry.path());
}

// `lp -d <queue> <file>`; false with the reason when it does not take the job.
bool RunLp(const std::string& file, std::string& why) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::string queue = g_cups->queue;
  char* argv[] = {const_cast<char*>("lp"), const_cast<char*>("-d"), queue.data(), const_cast<char*>("--"),
                  const_cast<char*>(file.c_str()), nullptr};
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, "lp", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return why = std::string("lp does not start: ") + std::strerror(rc), false;
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return why = "lp did not take the job", false;
  return true;
}

// One job to the queue per iteration, by the engine (vector or image bands)
// or by lp; the time is until the device holds the whole document.
void CupsLabels(benchmark::State& state, int side) {
  enum { kLp = 0, kVector = 1, kImage = 2 };
  if (side != kLp) {
    std::string why = SetQueueDeviceMode(std::u16string(g_cups->queue.begin(), g_cups->queue.end()));
    if (!why.empty()) return state.SkipWithError(why.c_str());
    const std::u16string queue(g_cups->queue.begin(), g_cups->queue.end());
    PrinterName = queue.c_str();
    UseMode(side == kImage);
  }
  const std::string source = SourcePdf().string();
  double firstMs = 0, acceptedMs = 0, drawnMs = 0;
  int64_t bytes = 0;
  Clock::time_point start{}, drawn{};
  struct Connection {
    QMetaObject::Connection c;
    ~Connection() { QObject::disconnect(c); }
  } onPage;
  if (side != kLp)
    onPage.c = QObject::connect(g_form->gaugeProgress, &QProgressBar::valueChanged, [&drawn](int value) {
      if (value == 2) drawn = Clock::now();  // the second page starts: the first is drawn
    });
  for (auto _ : state) {
    ClearKept();
    g_watch->Reset();
    if (side != kLp) {
      BuildJob(kLabels);
      g_form->gaugeProgress->setRange(0, kLabels);
      g_form->gaugeProgress->setValue(0);
    }
    drawn = Clock::time_point{};
    start = Clock::now();
    std::string why;
    if (side == kLp) {
      if (!RunLp(source, why)) return state.SkipWithError(why.c_str());
    } else {
      try {
        PrintJobList(*g_form);
      } catch (...) {
        return state.SkipWithError("the engine did not print the job");
      }
    }
    const Clock::time_point accepted = Clock::now();
    DeliveryWatch::Stamp stamp;
    if (!g_watch->WaitWhole(Clock::now() + std::chrono::seconds(60), stamp)) {
      std::string log = "the device got no document within 60 s: " +
                        cups_harness::readFile(g_cups->dir + "/log/error_log");
      return state.SkipWithError(log.c_str());
    }
    state.SetIterationTime(std::chrono::duration<double>(stamp.whole - start).count());
    firstMs += Ms(stamp.first - start);
    acceptedMs += Ms(accepted - start);
    if (drawn != Clock::time_point{}) drawnMs += Ms(drawn - start);
    bytes = (int64_t)fs::file_size(fs::path(g_cups->outDir()) / stamp.name);
  }
  state.counters["first_page_ms"] = benchmark::Counter(firstMs, benchmark::Counter::kAvgIterations);
  state.counters["accepted_ms"] = benchmark::Counter(acceptedMs, benchmark::Counter::kAvgIterations);
  if (side != kLp) state.counters["first_drawn_ms"] = benchmark::Counter(drawnMs, benchmark::Counter::kAvgIterations);
  state.counters["spool_bytes"] = (double)bytes;
}

void RegisterCupsCases() {
  for (auto [name, side] : {std::pair{"CupsLabels/lp", 0}, std::pair{"CupsLabels/vector", 1},
                            std::pair{"CupsLabels/image_gamma", 2}})
    benchmark::RegisterBenchmark(name, CupsLabels, side)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->MinTime(2.0);
}

// The console table, then per engine mode the ratios lp / ours of the total
// time, the time to the first page at the device, and the spool size.
class PrintRatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
      Result& out = results_[r.run_name.function_name];
      out.total = r.GetAdjustedRealTime();
      auto counter = [&r](const char* key) {
        auto it = r.counters.find(key);
        return it == r.counters.end() ? 0.0 : double(it->second);
      };
      out.first = counter("first_page_ms");
      out.spool = counter("spool_bytes");
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void PrintRatios() const {
    auto cairo = results_.find("PrintLabels/pdftocairo"), vector = results_.find("PrintLabels/vector");
    if (cairo != results_.end() && vector != results_.end() && vector->second.total > 0) {
      const double ratio = cairo->second.total / vector->second.total;
      std::printf("\n%-40s %-12s %9.2fx (goal: at least 1.0x): %s\n", "PrintLabels/vector", "pdftocairo", ratio,
                  ratio >= 1.0 ? "met" : "not met");
    }
    auto peer = results_.find("CupsLabels/lp");
    if (peer == results_.end()) return;
    std::printf("\n%-40s %-12s %10s %10s %10s\n", "case", "peer", "total", "first_page", "spool");
    for (const char* mode : {"vector", "image_gamma"}) {
      auto ours = results_.find(std::string("CupsLabels/") + mode);
      if (ours == results_.end()) continue;
      auto ratio = [](double theirs, double mine) { return mine > 0 ? theirs / mine : 0.0; };
      std::printf("%-40s %-12s %9.2fx %9.2fx %9.2fx\n", (std::string("CupsLabels/") + mode).c_str(), "lp",
                  ratio(peer->second.total, ours->second.total), ratio(peer->second.first, ours->second.first),
                  ratio(peer->second.spool, ours->second.spool));
    }
    if (auto vector = results_.find("CupsLabels/vector"); vector != results_.end() && vector->second.total > 0) {
      const double slower = vector->second.total / peer->second.total;
      std::printf("vector printing takes %.2fx lp's time (goal: within 1.5x): %s\n", slower,
                  slower <= 1.5 ? "met" : "not met");
    }
  }

 private:
  struct Result {
    double total = 0, first = 0, spool = 0;
  };
  std::map<std::string, Result> results_;
};

// A private world in `folder`: program folder, registry, drives, printer
// store, runtime.
std::string MakeWorld(const support::TempFolder& folder) {
  if (!folder.made()) return {};
  std::string root = folder.str();
  for (const char* sub : {"/program/lib", "/registry", "/c", "/home", "/runtime"}) fs::create_directories(root + sub);
  fs::permissions(root + "/runtime", fs::perms::owner_all);
  setenv("VESSA_EXE_PATH", (root + "/program/stikora").c_str(), 1);
  setenv("VESSA_REGISTRY", (root + "/registry").c_str(), 1);
  setenv("VESSA_DRIVE_C", (root + "/c").c_str(), 1);
  setenv("HOME", (root + "/home").c_str(), 1);
  setenv("XDG_DATA_HOME", (root + "/home/.local/share").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (root + "/runtime").c_str(), 1);
  setenv("VESSA_PRINTERS", (root + "/printers").c_str(), 1);
  setenv("CUPS_SERVER", (root + "/no-cups.sock").c_str(), 1);
  unsetenv("LPDEST");
  unsetenv("PRINTER");
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  std::ofstream(root + "/labels.label", std::ios::binary) << LabelPdf(kLabels);
  return root;
}

// The private cupsd with a 100 x 150 mm paper (no margins) as the queue's
// default; null with the reason printed when it cannot run here.
cups_harness::CupsServer* StartCups() {
  auto sizes = cups_harness::defaultPpdSizes();
  sizes.push_back({"w283h425", "100 x 150 mm", "283.46 425.20", "0 0 283.46 425.20"});
  auto* server = new cups_harness::CupsServer();
  std::string why;
  if (server->start(why, cups_harness::labelPpd(sizes, "w283h425"))) {
    auto* watch = new DeliveryWatch();
    if (watch->Start(server->outDir())) {
      g_watch = watch;
      return server;
    }
    delete watch;
    why = "the device's folder cannot be watched";
  }
  std::fprintf(stderr, "no private cupsd, only the file printer cases run: %s\n", why.c_str());
  server->stop();
  delete server;
  setenv("CUPS_SERVER", (g_root + "/no-cups.sock").c_str(), 1);
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  support::TempFolder world("stikora-print-bench");
  g_root = MakeWorld(world);
  if (g_root.empty()) return 1;
  g_cups = StartCups();
  {
    QApplication app(argc, argv);
    auto form = std::make_unique<TStikoraMainForm>();
    form->loadTimer->stop();
    g_form = form.get();
    if (g_cups) RegisterCupsCases();
    benchmark::Initialize(&argc, argv);
    PrintRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    g_form = nullptr;
    JobList.Clear();
  }
  if (g_watch) g_watch->Stop();
  delete g_watch;
  if (g_cups) g_cups->stop();
  delete g_cups;
  world.remove();
  return 0;
}
