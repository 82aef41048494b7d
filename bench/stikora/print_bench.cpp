// The print engine on a 100-label job at 300 dpi, through the embedded file
// printer: pages drawn as vectors against pages drawn as 512-row bitmap bands
// with gamma correction. Reports the time per job and the size of the
// document the printer received (spool_bytes).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTimer>

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Common.h"
#include "Job.h"
#include "Main.h"
#include "platform/file.h"
#include "platform/print.h"

namespace fs = std::filesystem;
using namespace AppSettings;

namespace {

std::string g_root;
TStikoraMainForm* g_form = nullptr;

// A label of 80 x 40 mm with a few hundred small filled boxes and lines, a
// stand-in for a shipping label's barcode and text.
std::string LabelPdf() {
  const double w = 80 * 72 / 25.4, h = 40 * 72 / 25.4;
  std::string content;
  char op[128];
  for (int i = 0; i < 300; ++i) {
    std::snprintf(op, sizeof op, "0 g %.2f %.2f %.2f %.2f re f\n", 10.0 + (i % 60) * 3.1, 20.0 + (i / 60) * 14.0,
                  1.0 + (i % 3), 10.0);
    content += op;
  }
  content += "0.5 g 10 90 200 6 re f\n";
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
  };
  std::snprintf(op, sizeof op, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 %.4f %.4f] /Contents 4 0 R >>", w, h);
  objects.push_back(op);
  objects.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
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

// 100 x 150 mm at 300 dpi on the file printer.
void SetDeviceMode() {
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

void BuildJob(const vessa::UniStr& path, int labels) {
  JobList.Clear();
  Job& job = JobList[JobList.Add()];
  job.copies = 1;
  for (int i = 0; i < labels; ++i) {
    Page& page = job.pages[job.pages.Add()];
    page.path = path;
    page.pageWidth = page.x1 = page.labelWidth = 80;
    page.pageHeight = page.y1 = page.labelHeight = 40;
    page.number = i + 1;
  }
}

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
  fs::path file = fs::path(g_root) / "label.label";
  std::ofstream(file, std::ios::binary) << LabelPdf();
  vessa::UniStr path(platform::fromPosixPath(file.string()).c_str());
  SetDeviceMode();
  PrinterName = PLATFORM_DEFAULT_FILE_PRINTER;
  PrintAsImage = image;
  Gamma = image ? 1.8 : 1.0;
  NumberingInfo.on = true;
  const int labels = 100;
  int64_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    BuildJob(path, labels);
    g_form->gaugeProgress->setRange(0, labels);
    g_form->gaugeProgress->setValue(0);
    state.ResumeTiming();
    PrintJobList(*g_form);
    state.PauseTiming();
    bytes = TakeOutput();
    state.ResumeTiming();
  }
  state.counters["spool_bytes"] = (double)bytes;
  state.counters["labels_per_s"] = benchmark::Counter((double)labels, benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK_CAPTURE(PrintLabels, vector, false)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_CAPTURE(PrintLabels, image_gamma, true)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// A private world: program folder, registry, drives, printer store, runtime.
std::string MakeWorld() {
  char pattern[] = "/tmp/stikora-print-bench-XXXXXX";
  if (!mkdtemp(pattern)) return {};
  std::string root = pattern;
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
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  return root;
}

}  // namespace

int main(int argc, char** argv) {
  g_root = MakeWorld();
  if (g_root.empty()) return 1;
  int exit = 0;
  {
    QApplication app(argc, argv);
    auto form = std::make_unique<TStikoraMainForm>();
    form->loadTimer->stop();
    g_form = form.get();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_form = nullptr;
    JobList.Clear();
  }
  fs::remove_all(g_root);
  return exit;
}
