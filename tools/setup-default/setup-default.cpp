// stikora-setup: prepares the embedded default setup of the program under the
// user's data folder, keeping whatever is already there: the queue and device
// folders on drive C:, the program folder's Stikora.ini, and its lib folder
// with SizeMapping.ini, the separator page Segment.label (297 x 297 mm) and
// the virtual printer's initial device mode Stikora_Driver_Init.devmode.
//
// So that a first document already gets its label sizes, the file printer's
// label papers are set up as its model's device papers (DevicePaper.ini and
// one .devmode per paper, as the device-paper dialog writes them), and the
// file printer on its first label paper becomes the program's output printer
// and, for this user, the printer's own current paper.
//
//   stikora-setup PROGRAM_FOLDER      (a POSIX folder)
#include <cairo-pdf.h>
#include <cairo.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/devmode.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "platform/print.h"
#include "platform/profile.h"

namespace fs = std::filesystem;

namespace {

// Every file of the setup is made whole or not at all (a run cut short must
// not leave a cut file that the next run would keep as the user's), and never
// over a file that is already there, also one made while this run works.
// False with the last error set; a file already there is ERROR_FILE_EXISTS.
bool MakeWhole(const fs::path& path, std::string_view data, unsigned mode = 0666) {
  return platform::writeWholeFile(path.string(), data, {.newMode = mode, .replace = false});
}

void WriteIfMissing(const fs::path& path, std::string_view data) {
  if (MakeWhole(path, data))
    std::printf("  made %s (%zu bytes)\n", path.c_str(), data.size());
  else if (GetLastError() != ERROR_FILE_EXISTS)
    std::fprintf(stderr, "stikora-setup: cannot write %s (error %u)\n", path.c_str(), unsigned(GetLastError()));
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
  std::string pdf;
  cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(
      [](void* out, const unsigned char* data, unsigned int length) {
        static_cast<std::string*>(out)->append(reinterpret_cast<const char*>(data), length);
        return CAIRO_STATUS_SUCCESS;
      },
      &pdf, side, side);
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
  return ok && (MakeWhole(path, pdf) || GetLastError() == ERROR_FILE_EXISTS);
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

// One paper of a printer's list; sizes in 0.1 mm as the spooler gives them.
struct Paper {
  WORD id = 0;
  std::u16string name;
  LONG width = 0, length = 0;
};

std::u16string Utf16(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

std::string Ascii(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) out += c < 0x80 ? char(c) : '?';
  return out;
}

// "%.1lf x %.1lf": how the program names a size in its lists and files.
std::u16string SizeText(double width, double length) {
  char text[64];
  std::snprintf(text, sizeof text, "%.1lf x %.1lf", width, length);
  return Utf16(text);
}

// A number as the program's ini files keep it: at most 5 decimals, trailing
// zeros and a bare decimal point dropped.
std::u16string IniNumber(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.5f", value);
  std::string t = text;
  while (t.back() == '0') t.pop_back();
  if (t.back() == '.') t.pop_back();
  if (t == "-0") t = "0";
  return Utf16(t);
}

std::u16string DriveOf(const fs::path& posix) {
  char16_t drive[4096] = {};
  DWORD n = Platform_PathFromPosix(posix.c_str(), drive, 4096);
  return n > 0 && n < 4096 ? std::u16string(drive, n) : std::u16string();
}

std::u16string ReadIni(const std::u16string& file, const char16_t* section, const char16_t* key,
                       const char16_t* fallback) {
  char16_t text[1024] = {};
  DWORD n = GetPrivateProfileStringW(section, key, fallback, text, 1024, file.c_str());
  return std::u16string(text, std::min<DWORD>(n, 1023));
}

bool IniHasKey(const std::u16string& file, const char16_t* section, const char16_t* key) {
  // A value the program never writes stands for a missing key.
  return ReadIni(file, section, key, u"\x01missing") != u"\x01missing";
}

// The printer's papers, in the driver's order.
std::vector<Paper> PapersOf(const std::u16string& printer) {
  std::vector<Paper> papers;
  int count = DeviceCapabilitiesW(printer.c_str(), nullptr, DC_PAPERS, nullptr, nullptr);
  if (count <= 0) return papers;
  std::vector<WORD> ids(static_cast<size_t>(count));
  std::vector<char16_t> names(size_t(count) * 64);
  std::vector<POINT> sizes(static_cast<size_t>(count));
  if (DeviceCapabilitiesW(printer.c_str(), nullptr, DC_PAPERS, reinterpret_cast<LPWSTR>(ids.data()), nullptr) !=
          count ||
      DeviceCapabilitiesW(printer.c_str(), nullptr, DC_PAPERNAMES, names.data(), nullptr) != count ||
      DeviceCapabilitiesW(printer.c_str(), nullptr, DC_PAPERSIZE, reinterpret_cast<LPWSTR>(sizes.data()),
                          nullptr) != count)
    return papers;
  for (int i = 0; i < count; ++i) {
    Paper p;
    p.id = ids[size_t(i)];
    const char16_t* name = &names[size_t(i) * 64];
    p.name.assign(name, std::find(name, name + 64, u'\0'));
    p.width = sizes[size_t(i)].x;
    p.length = sizes[size_t(i)].y;
    papers.push_back(p);
  }
  return papers;
}

// The printer's current device mode with `paper` chosen (portrait), merged
// and checked by the driver as the printer dialog would; empty on failure.
std::vector<uint8_t> DevModeFor(HANDLE handle, std::u16string name, const Paper& paper) {
  LONG size = DocumentPropertiesW(nullptr, handle, name.data(), nullptr, nullptr, 0);
  if (size < static_cast<LONG>(sizeof(DEVMODEW))) return {};
  std::vector<uint8_t> current(size_t(size), 0), merged(size_t(size), 0);
  auto* dm = reinterpret_cast<DEVMODEW*>(current.data());
  if (DocumentPropertiesW(nullptr, handle, name.data(), dm, nullptr, DM_OUT_BUFFER) != IDOK) return {};
  dm->dmFields = (dm->dmFields | DM_PAPERSIZE | DM_ORIENTATION) & ~(DM_PAPERWIDTH | DM_PAPERLENGTH);
  dm->dmPaperSize = SHORT(paper.id);
  dm->dmOrientation = DMORIENT_PORTRAIT;
  auto* out = reinterpret_cast<DEVMODEW*>(merged.data());
  if (DocumentPropertiesW(nullptr, handle, name.data(), out, dm, DM_IN_BUFFER | DM_OUT_BUFFER) != IDOK ||
      WORD(out->dmPaperSize) != paper.id)
    return {};
  return merged;
}

// A device mode the user (or another run) made meanwhile is theirs and kept.
bool WriteBytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::string_view data(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return MakeWhole(path, data) || GetLastError() == ERROR_FILE_EXISTS;
}

// The label papers the file printer offers (the sizes its store keeps beyond
// the standard ones, the user-sized long paper left out), each as a device
// paper of the printer's model with its device mode. A DevicePaper.ini that
// exists already is the user's and stays as it is. Answers the papers set up
// (or found), first one first.
std::vector<Paper> SetUpDevicePapers(const std::u16string& ini, const std::u16string& printer) {
  std::vector<Paper> labels;
  std::u16string name = printer;
  HANDLE handle = nullptr;
  if (!OpenPrinterW(name.data(), &handle, nullptr)) {
    std::printf("  no printer \"%s\": no device papers set up\n", Ascii(printer).c_str());
    return labels;
  }
  std::u16string model;
  DWORD needed = 0;
  GetPrinterW(handle, 2, nullptr, 0, &needed);
  std::vector<uint8_t> info(needed ? needed : 1);
  if (needed && GetPrinterW(handle, 2, info.data(), needed, &needed)) {
    const auto* pi = reinterpret_cast<const PRINTER_INFO_2W*>(info.data());
    if (pi->pDriverName) model = pi->pDriverName;
  }
  for (const Paper& p : PapersOf(printer))
    if (p.id > DMPAPER_USER) labels.push_back(p);
  if (model.empty() || labels.empty()) {
    ClosePrinter(handle);
    return {};
  }
  // The model's folder as the program names it: characters a file name cannot
  // hold become "_".
  for (char16_t& c : model)
    if (c < 32 || std::u16string_view(u"\"*/:<>?\\|").find(c) != std::u16string_view::npos) c = u'_';
  std::u16string device = ReadIni(ini, u"CONFIG", u"DEVICE_PATH", u"C:\\Stikora\\device\\");
  if (device.empty()) device = u"C:\\Stikora\\device\\";
  if (device.back() != u'\\') device += u'\\';
  std::u16string folder = device + model;
  MakeDriveFolder(folder.c_str());
  char posix[4096];
  if (!Platform_PathToPosix(folder.c_str(), posix, sizeof posix)) {
    ClosePrinter(handle);
    return {};
  }
  fs::path modelFolder(posix);
  const std::string listPath = (modelFolder / "DevicePaper.ini").string();
  if (fs::exists(listPath)) {
    ClosePrinter(handle);
    std::printf("  kept %s\n", listPath.c_str());
    return labels;
  }
  // The list is filled in a temporary beside its place and takes its name
  // only when whole: a run cut short leaves no partial list that the next run
  // would keep as the user's.
  const platform::WholeFileOptions listOptions{.newMode = 0644, .replace = false};
  std::error_code error;
  std::string listTemp;
  std::u16string paperIni;
  if (!platform::beginWholeFile(listPath, listTemp, listOptions) || (paperIni = DriveOf(listTemp)).empty()) {
    std::fprintf(stderr, "stikora-setup: cannot write %s (error %u)\n", listPath.c_str(), unsigned(GetLastError()));
    if (!listTemp.empty()) fs::remove(listTemp, error);
    ClosePrinter(handle);
    return {};
  }
  std::vector<Paper> made;
  for (const Paper& p : labels) {
    double width = std::min(p.width, p.length) * 0.1, length = std::max(p.width, p.length) * 0.1;
    std::u16string section = SizeText(width, length);
    fs::path devModeFile = modelFolder / (Ascii(section) + ".devmode");
    if (!fs::exists(devModeFile)) {
      std::vector<uint8_t> bytes = DevModeFor(handle, printer, p);
      if (bytes.empty() || !WriteBytes(devModeFile, bytes)) {
        std::fprintf(stderr, "stikora-setup: no device mode for %s\n", Ascii(p.name).c_str());
        continue;
      }
    }
    const struct {
      const char16_t* key;
      std::u16string value;
    } keys[] = {{u"WIDTH", IniNumber(width)},
                {u"LENGTH", IniNumber(length)},
                {u"OFFSET", u"0"},
                {u"MARGIN_Y", u"0"},
                {u"ORIENTATION", u"1"},
                {u"PRINTSIZE", SizeText(p.width * 0.1, p.length * 0.1)}};
    bool written = true;
    for (const auto& k : keys)
      written = written && WritePrivateProfileStringW(section.c_str(), k.key, k.value.c_str(), paperIni.c_str());
    if (!written) {
      std::fprintf(stderr, "stikora-setup: cannot write %s\n", listPath.c_str());
      made.clear();
      break;
    }
    made.push_back(p);
  }
  ClosePrinter(handle);
  if (made.empty()) {
    fs::remove(listTemp, error);
  } else if (platform::finishWholeFile(listTemp, listPath, listOptions)) {
    std::printf("  made %s (%zu label papers)\n", listPath.c_str(), made.size());
  } else if (GetLastError() == ERROR_FILE_EXISTS) {
    std::printf("  kept %s\n", listPath.c_str());  // made meanwhile: the user's
    return labels;
  } else {
    std::fprintf(stderr, "stikora-setup: cannot write %s (error %u)\n", listPath.c_str(), unsigned(GetLastError()));
    return {};
  }
  return made;
}

// The program prints on the file printer and its first label paper unless the
// settings already name a printer or paper; the printer's own current paper
// for this user becomes that label paper unless the user has set one.
void ChooseLabelPrinter(const std::u16string& ini, const std::u16string& printer, const Paper& paper) {
  if (!IniHasKey(ini, u"PRINT", u"PRINTER_NAME") && !IniHasKey(ini, u"PRINT", u"PAPER_SIZE")) {
    WritePrivateProfileStringW(u"PRINT", u"PRINTER_NAME", printer.c_str(), ini.c_str());
    WritePrivateProfileStringW(u"PRINT", u"PAPER_SIZE", paper.name.c_str(), ini.c_str());
    std::printf("  output printer \"%s\" on \"%s\"\n", Ascii(printer).c_str(), Ascii(paper.name).c_str());
  }
  std::u16string name = printer;
  HANDLE handle = nullptr;
  if (!OpenPrinterW(name.data(), &handle, nullptr)) return;
  DWORD needed = 0;
  GetPrinterW(handle, 9, nullptr, 0, &needed);
  std::vector<uint8_t> info(needed ? needed : 1);
  bool userHasOne = needed && GetPrinterW(handle, 9, info.data(), needed, &needed) &&
                    reinterpret_cast<const PRINTER_INFO_9W*>(info.data())->pDevMode;
  if (!userHasOne) {
    std::vector<uint8_t> bytes = DevModeFor(handle, printer, paper);
    PRINTER_INFO_9W set{reinterpret_cast<DEVMODEW*>(bytes.data())};
    if (!bytes.empty() && SetPrinterW(handle, 9, reinterpret_cast<BYTE*>(&set), 0))
      std::printf("  \"%s\" prints on \"%s\"\n", Ascii(printer).c_str(), Ascii(paper.name).c_str());
  }
  ClosePrinter(handle);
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
    WriteIfMissing(devMode, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }

  std::u16string ini = DriveOf(program / "Stikora.ini");
  if (ini.empty()) {
    std::fprintf(stderr, "stikora-setup: %s has no drive path\n", (program / "Stikora.ini").c_str());
    return 1;
  }
  std::vector<Paper> labels = SetUpDevicePapers(ini, PLATFORM_DEFAULT_FILE_PRINTER);
  if (!labels.empty()) ChooseLabelPrinter(ini, PLATFORM_DEFAULT_FILE_PRINTER, labels.front());
  return 0;
}
