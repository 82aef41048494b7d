// A document's road into the label list: a PDF arrives in the queue folder
// and the saved-document scan claims it, renders each page at 10 px/mm to
// trim its white margins, chooses its label size and lists its rows. The peer
// is what a user would otherwise run on the same pages at the same
// resolution: `pdftoppm -r 254` (254 dpi = 10 px/mm), one process per
// document. Reported as time per page (per_page) and as the usual ratio.
#include "bench_ratio.h"

#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "../../tests/platform/pdf_fixture.h"
#include "Common.h"
#include "Main.h"
#include "Queue.h"
#include "Winbridge.h"
#include "support/temp_folder.h"

using namespace stikora;

extern char** environ;

namespace {

namespace fs = std::filesystem;
using pdftest::Page;

// A private world for the program (drive C:, registry, home, runtime
// folder), so that the benchmark never meets the user's queue or settings.
struct World {
  support::TempFolder folder{"roadin-bench"};
  std::string root, queue, peerOut;
  std::unique_ptr<QApplication> app;
  std::unique_ptr<TStikoraMainForm> form;

  World() {
    root = folder.str();
    for (const char* sub : {"/program/lib", "/registry", "/c/Stikora/queue", "/home", "/runtime", "/peer"})
      fs::create_directories(root + sub);
    fs::permissions(root + "/runtime", fs::perms::owner_all);
    queue = root + "/c/Stikora/queue";
    peerOut = root + "/peer";
    setenv("XDG_RUNTIME_DIR", (root + "/runtime").c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("VESSA_EXE_PATH", (root + "/program/stikora").c_str(), 1);
    setenv("VESSA_REGISTRY", (root + "/registry").c_str(), 1);
    setenv("VESSA_DRIVE_C", (root + "/c").c_str(), 1);
    setenv("HOME", (root + "/home").c_str(), 1);
    setenv("XDG_DATA_HOME", (root + "/home/.local/share").c_str(), 1);
    // The program measures new documents with its helper, found beside it:
    // the build puts it beside the program, one folder over from this one.
    fs::create_symlink(fs::canonical("/proc/self/exe").parent_path().parent_path() / "stikora" / "stikora-pagecheck",
                       root + "/program/stikora-pagecheck");
    static int argc = 1;
    static char name[] = "roadin_bench";
    static char* argv[] = {name, nullptr};
    app = std::make_unique<QApplication>(argc, argv);
    SetTrayAvailableOverride(1);
    form = std::make_unique<TStikoraMainForm>();
    QCoreApplication::processEvents();
    form->loadTimer->stop();
    for (bool& edge : AppSettings::RemoveMargin) edge = true;
    AppSettings::AutoPrint = false;
  }
  ~World() {
    form.reset();
    app.reset();
    folder.remove();
  }
};

World& TheWorld() {
  static World world;
  return world;
}

// Labels as a label program prints them: a frame, a few text-sized bars and
// a block standing in for a barcode, on the 0.1 mm grid.
Page Label(double w, double h) {
  Page p = Page::Mm(w, h);
  p.RectMm(3, 3, w - 6, 0.5).RectMm(3, h - 3.5, w - 6, 0.5);
  for (int line = 0; line < 4; ++line) p.RectMm(6, 8 + line * 6, w * 0.5, 3, 0.2);
  for (int bar = 0; bar < 30; ++bar) p.RectMm(w * 0.6 + bar * 0.8, h * 0.4, 0.4, h * 0.4);
  return p;
}

struct Document {
  const char* name;
  int pages;
  double w, h;
};
const Document kDocuments[] = {
    {"label100x50", 8, 100, 50}, {"label62x29", 16, 62, 29}, {"a4", 2, 210, 297}, {"label100x150", 100, 100, 150}};

std::string Bytes(const Document& d) { return pdftest::Make(std::vector<Page>(d.pages, Label(d.w, d.h))); }

void Write(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

void PerPage(benchmark::State& s, int pages) {
  // Seconds per page (the counter prints them with their SI prefix).
  s.counters["per_page"] =
      benchmark::Counter(pages, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void Arrival_vessa(benchmark::State& s, const Document& d) {
  World& world = TheWorld();
  const std::string bytes = Bytes(d);
  const std::string pdf = world.queue + "/" + d.name + ".pdf";
  for (auto _ : s) {
    s.PauseTiming();
    Write(pdf, bytes);
    s.ResumeTiming();
    loadTimerTimer(*world.form, nullptr);
    s.PauseTiming();
    world.form->loadTimer->stop();
    if (RowCount(*world.form) != d.pages) s.SkipWithError("the pages did not all become rows");
    mnuDeleteAllClick(*world.form, nullptr);
    s.ResumeTiming();
  }
  PerPage(s, d.pages);
}

void Arrival_pdftoppm(benchmark::State& s, const Document& d) {
  World& world = TheWorld();
  const std::string pdf = world.peerOut + "/" + d.name + ".pdf";
  Write(pdf, Bytes(d));
  std::string prefix = world.peerOut + "/" + d.name;
  for (auto _ : s) {
    const char* args[] = {"pdftoppm", "-r", "254", pdf.c_str(), prefix.c_str(), nullptr};
    pid_t child = 0;
    if (posix_spawnp(&child, "pdftoppm", nullptr, nullptr, const_cast<char**>(args), environ) != 0) {
      s.SkipWithError("pdftoppm is not installed");
      break;
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      s.SkipWithError("pdftoppm failed");
      break;
    }
  }
  PerPage(s, d.pages);
}

const bool kRegistered = [] {
  for (const Document& d : kDocuments) {
    benchmark::RegisterBenchmark((std::string("Arrival/vessa/") + d.name).c_str(), Arrival_vessa, d)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark((std::string("Arrival/pdftoppm/") + d.name).c_str(), Arrival_pdftoppm, d)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  return true;
}();

}  // namespace

VESSA_BENCH_MAIN()
