// stikora-setup: prepares the embedded default setup of the program under the
// user's data folder, keeping whatever is already there: the queue and device
// folders on drive C:, the program folder's Stikora.ini, and its lib folder
// with SizeMapping.ini, the separator page Segment.label (297 x 297 mm) and
// the virtual printer's initial device mode Stikora_Driver_Init.devmode.
//
//   stikora-setup PROGRAM_FOLDER      (a POSIX folder)
#include <cairo-pdf.h>
#include <cairo.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/devmode.h"
#include "platform/file.h"
#include "platform/print.h"

namespace fs = std::filesystem;

namespace {

void WriteIfMissing(const fs::path& path, const std::string& text) {
  if (fs::exists(path)) return;
  std::ofstream(path, std::ios::binary) << text;
  std::printf("  made %s\n", path.c_str());
}

// Every folder of a drive-shaped path, as the program would see them.
void MakeDriveFolder(const char16_t* path) {
  std::u16string whole(path);
  for (size_t i = 3; i <= whole.size(); ++i)
    if (i == whole.size() || whole[i] == u'\\') CreateDirectoryW(whole.substr(0, i).c_str(), nullptr);
  char posix[4096];
  if (Platform_PathToPosix(path, posix, sizeof posix)) std::printf("  folder %s\n", posix);
}

// A plain separator page: a frame and a broad band across the middle, so that
// it stands out between the labels.
bool MakeSeparatorPage(const fs::path& path) {
  const double side = 297.0 / 25.4 * 72.0;  // points
  cairo_surface_t* surface = cairo_pdf_surface_create(path.c_str(), side, side);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_set_line_width(cr, 4);
  cairo_rectangle(cr, 20, 20, side - 40, side - 40);
  cairo_stroke(cr);
  cairo_rectangle(cr, 20, side / 2 - 30, side - 40, 60);
  cairo_fill(cr);
  cairo_show_page(cr);
  cairo_destroy(cr);
  cairo_surface_finish(surface);
  bool ok = cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  return ok;
}

// The device mode of the program's virtual printer as the driver made it; a
// plain A4 portrait mode at 600 dpi when the spooler has none to give.
std::vector<uint8_t> DriverDevMode() {
  std::vector<uint8_t> bytes;
  for (const char16_t* name : {u"Stikora Driver", PLATFORM_DEFAULT_VIRTUAL_PRINTER}) {
    std::u16string printerName(name);
    HANDLE printer = nullptr;
    if (!OpenPrinterW(printerName.data(), &printer, nullptr)) continue;
    LONG size = DocumentPropertiesW(nullptr, printer, printerName.data(), nullptr, nullptr, 0);
    if (size >= static_cast<LONG>(sizeof(DEVMODEW))) {
      bytes.assign(size, 0);
      if (DocumentPropertiesW(nullptr, printer, printerName.data(), reinterpret_cast<DEVMODEW*>(bytes.data()),
                              nullptr, DM_OUT_BUFFER) != 1)
        bytes.clear();
    }
    ClosePrinter(printer);
    if (!bytes.empty()) break;
  }
  if (bytes.empty()) {
    bytes.assign(sizeof(DEVMODEW), 0);
    auto* mode = reinterpret_cast<DEVMODEW*>(bytes.data());
    const char16_t device[] = u"Stikora Driver";
    for (size_t i = 0; i < sizeof device / 2; ++i) mode->dmDeviceName[i] = device[i];
    mode->dmSpecVersion = 0x0401;
    mode->dmSize = sizeof(DEVMODEW);
    mode->dmFields = DM_ORIENTATION | DM_PAPERSIZE | DM_COPIES | DM_PRINTQUALITY | DM_YRESOLUTION;
    mode->dmOrientation = DMORIENT_PORTRAIT;
    mode->dmPaperSize = DMPAPER_A4;
    mode->dmCopies = 1;
    mode->dmPrintQuality = 600;
    mode->dmYResolution = 600;
  }
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: stikora-setup PROGRAM_FOLDER\n");
    return 2;
  }
  fs::path program(argv[1]);
  std::error_code error;
  fs::create_directories(program / "lib", error);
  if (error) {
    std::fprintf(stderr, "stikora-setup: cannot make %s: %s\n", (program / "lib").c_str(), error.message().c_str());
    return 1;
  }
  std::printf("stikora-setup: %s\n", program.c_str());
  MakeDriveFolder(u"C:\\Stikora\\queue");
  MakeDriveFolder(u"C:\\Stikora\\device");

  WriteIfMissing(program / "Stikora.ini",
                 "[CONFIG]\nQUE_PATH=C:\\Stikora\\queue\\\nDEVICE_PATH=C:\\Stikora\\device\\\nTIMER_INTERVAL=3\n");
  WriteIfMissing(program / "lib" / "SizeMapping.ini",
                 "[105.0 x 148.0]\nWIDTH=105\nLENGTH=148\nTOLERANCE=1\nLABEL_WIDTH=100\nLABEL_LENGTH=150\n");

  fs::path segment = program / "lib" / "Segment.label";
  if (!fs::exists(segment)) {
    if (!MakeSeparatorPage(segment)) {
      std::fprintf(stderr, "stikora-setup: cannot write %s\n", segment.c_str());
      return 1;
    }
    std::printf("  made %s\n", segment.c_str());
  }

  fs::path devMode = program / "lib" / "Stikora_Driver_Init.devmode";
  if (!fs::exists(devMode)) {
    std::vector<uint8_t> bytes = DriverDevMode();
    std::ofstream(devMode, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    std::printf("  made %s (%zu bytes)\n", devMode.c_str(), bytes.size());
  }
  return 0;
}
