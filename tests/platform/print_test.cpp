#include "platform/print.h"

#include "platform/errors.h"
#include "platform/file.h"
#include "platform/pdf_fixture.h"

#include "support/file_io.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::u16string U(const char16_t* s) { return s ? std::u16string(s) : std::u16string(); }

using support::readFile;
using support::readIni;

// A PDF with one empty page per size (points).
std::string makePdf(const std::vector<std::pair<int, int>>& pages) {
  std::vector<pdftest::Page> made;
  for (auto [w, h] : pages) {
    pdftest::Page page;
    page.width = w;
    page.height = h;
    made.push_back(page);
  }
  return pdftest::Make(made);
}

// Page sizes of a PDF as poppler's pdfinfo reports them, "WxH" in points.
std::vector<std::string> pageSizes(const std::string& path) {
  std::vector<std::string> out;
  std::string cmd = "pdfinfo -f 1 -l 999 '" + path + "' 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char line[512];
  while (std::fgets(line, sizeof line, p)) {
    double w = 0, h = 0;
    int n = 0;
    if (std::sscanf(line, "Page %d size: %lf x %lf", &n, &w, &h) == 3)
      out.push_back(std::to_string(int(w + 0.5)) + "x" + std::to_string(int(h + 0.5)));
  }
  pclose(p);
  return out;
}

struct PrinterRow {
  std::u16string name, driver, port;
  DWORD attributes = 0;
  std::vector<BYTE> devMode;
};

class Print : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.made());
    dir_ = folder_.str();
    fs::create_directories(dir_ + "/home");
    setenv("XDG_DATA_HOME", (dir_ + "/data").c_str(), 1);
    setenv("HOME", (dir_ + "/home").c_str(), 1);
    unsetenv("VESSA_PRINTERS");
    unsetenv("LPDEST");
    unsetenv("PRINTER");
    // No CUPS server here: only the store's printers exist.
    setenv("CUPS_SERVER", (dir_ + "/no-cups.sock").c_str(), 1);
    store_ = dir_ + "/data/vessa/printers";
  }
  void TearDown() override {
    Platform_SetPrinterPropertiesPrompt(nullptr, nullptr);
    folder_.remove();
  }

  std::vector<PrinterRow> enumPrinters(DWORD flags = PRINTER_ENUM_LOCAL) {
    DWORD needed = 0, count = 0;
    std::vector<PrinterRow> rows;
    if (EnumPrintersW(flags, nullptr, 2, nullptr, 0, &needed, &count)) return rows;
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    std::vector<uint64_t> buf((needed + 7) / 8);
    EXPECT_TRUE(EnumPrintersW(flags, nullptr, 2, reinterpret_cast<BYTE*>(buf.data()), needed, &needed, &count));
    auto* info = reinterpret_cast<PRINTER_INFO_2W*>(buf.data());
    for (DWORD i = 0; i < count; ++i) {
      PrinterRow r{U(info[i].pPrinterName), U(info[i].pDriverName), U(info[i].pPortName), info[i].Attributes, {}};
      if (info[i].pDevMode) {
        auto* b = reinterpret_cast<const BYTE*>(info[i].pDevMode);
        r.devMode.assign(b, b + info[i].pDevMode->dmSize + info[i].pDevMode->dmDriverExtra);
      }
      rows.push_back(std::move(r));
    }
    return rows;
  }

  HANDLE open(const char16_t* name, DWORD access = 0) {
    HANDLE h = nullptr;
    PRINTER_DEFAULTSW def{nullptr, nullptr, access};
    EXPECT_TRUE(OpenPrinterW(const_cast<LPWSTR>(name), &h, access ? &def : nullptr)) << GetLastError();
    return h;
  }

  // The printer's current device mode, as the program reads it.
  std::vector<BYTE> devModeOf(const char16_t* name) {
    HANDLE h = open(name);
    LONG size = DocumentPropertiesW(nullptr, h, const_cast<LPWSTR>(name), nullptr, nullptr, 0);
    EXPECT_GE(size, LONG(sizeof(DEVMODEW)));
    std::vector<BYTE> dm(size_t(size > 0 ? size : 0));
    EXPECT_EQ(DocumentPropertiesW(nullptr, h, const_cast<LPWSTR>(name), reinterpret_cast<DEVMODEW*>(dm.data()),
                                  nullptr, DM_OUT_BUFFER),
              IDOK);
    ClosePrinter(h);
    return dm;
  }

  std::vector<BYTE> getPrinter(HANDLE h, DWORD level) {
    DWORD needed = 0;
    EXPECT_FALSE(GetPrinterW(h, level, nullptr, 0, &needed));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_GT(needed, 0u);
    std::vector<BYTE> buf(needed + 8);
    EXPECT_TRUE(GetPrinterW(h, level, buf.data(), needed, &needed));
    return buf;
  }

  struct PaperList {
    std::vector<WORD> ids;
    std::vector<POINT> sizes;
    std::vector<std::u16string> names;
  };
  PaperList papers(const char16_t* name, const DEVMODEW* dm = nullptr) {
    PaperList l;
    int n = DeviceCapabilitiesW(name, nullptr, DC_PAPERS, nullptr, dm);
    EXPECT_GT(n, 0);
    if (n <= 0) return l;
    l.ids.resize(size_t(n));
    l.sizes.resize(size_t(n));
    std::vector<WCHAR> names(size_t(n) * 64);
    EXPECT_EQ(DeviceCapabilitiesW(name, nullptr, DC_PAPERS, reinterpret_cast<LPWSTR>(l.ids.data()), dm), n);
    EXPECT_EQ(DeviceCapabilitiesW(name, nullptr, DC_PAPERSIZE, reinterpret_cast<LPWSTR>(l.sizes.data()), dm), n);
    EXPECT_EQ(DeviceCapabilitiesW(name, nullptr, DC_PAPERNAMES, names.data(), dm), n);
    for (int i = 0; i < n; ++i) l.names.push_back(U(names.data() + i * 64));
    return l;
  }

  std::string writePdf(const std::string& name, const std::vector<std::pair<int, int>>& pages) {
    std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << makePdf(pages);
    return path;
  }

  support::TempFolder folder_{"vessa-print"};
  std::string dir_, store_;
};

const DEVMODEW* DM(const std::vector<BYTE>& b) { return reinterpret_cast<const DEVMODEW*>(b.data()); }
DEVMODEW* DM(std::vector<BYTE>& b) { return reinterpret_cast<DEVMODEW*>(b.data()); }

std::string lastErrorText() {
  const char* t = Platform_ErrorText(GetLastError());
  return t ? t : "";
}

// ---- the embedded default setup, enumeration and the default printer ----

TEST_F(Print, FirstUseSeedsFilePrinterAndVirtualPrinter) {
  auto rows = enumPrinters();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].name, PLATFORM_DEFAULT_FILE_PRINTER);
  EXPECT_EQ(rows[0].driver, PLATFORM_FILE_PRINTER_DRIVER);
  EXPECT_EQ(rows[0].attributes, DWORD(PRINTER_ATTRIBUTE_LOCAL | PRINTER_ATTRIBUTE_DEFAULT));
  EXPECT_EQ(rows[1].name, PLATFORM_DEFAULT_VIRTUAL_PRINTER);
  EXPECT_EQ(rows[1].driver, u"PDF-XChange 3.0");
  EXPECT_EQ(rows[1].attributes, DWORD(PRINTER_ATTRIBUTE_LOCAL));
  for (const auto& r : rows) {
    ASSERT_GE(r.devMode.size(), sizeof(DEVMODEW));
    EXPECT_EQ(DM(r.devMode)->dmSize, sizeof(DEVMODEW));
    EXPECT_EQ(U(DM(r.devMode)->dmDeviceName), r.name);
  }
  EXPECT_EQ(enumPrinters(PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS).size(), 2u);

  WCHAR buf[255];
  DWORD size = 255;
  ASSERT_TRUE(GetDefaultPrinterW(buf, &size));
  EXPECT_EQ(U(buf), PLATFORM_DEFAULT_FILE_PRINTER);
  EXPECT_EQ(size, DWORD(std::u16string(PLATFORM_DEFAULT_FILE_PRINTER).size() + 1));
  size = 3;
  EXPECT_FALSE(GetDefaultPrinterW(buf, &size));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(size, DWORD(std::u16string(PLATFORM_DEFAULT_FILE_PRINTER).size() + 1));
}

TEST_F(Print, EmptyStoreHasNoPrintersAndNoDefault) {
  fs::create_directories(store_);
  DWORD needed = 1, count = 1;
  EXPECT_TRUE(EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 2, nullptr, 0, &needed, &count));
  EXPECT_EQ(needed, 0u);
  EXPECT_EQ(count, 0u);
  WCHAR buf[255];
  DWORD size = 255;
  EXPECT_FALSE(GetDefaultPrinterW(buf, &size));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
}

TEST_F(Print, RefusesBadArgumentsWithMessages) {
  HANDLE h = reinterpret_cast<HANDLE>(1);
  EXPECT_FALSE(OpenPrinterW(const_cast<LPWSTR>(u"No Such Printer"), &h, nullptr));
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PRINTER_NAME));
  EXPECT_FALSE(lastErrorText().empty());
  DWORD needed = 0, count = 0;
  EXPECT_FALSE(EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 1, nullptr, 0, &needed, &count));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(GetPrinterW(reinterpret_cast<HANDLE>(0x1234), 2, nullptr, 0, &needed));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(ClosePrinter(nullptr));
  EXPECT_EQ(DocumentPropertiesW(nullptr, nullptr, const_cast<LPWSTR>(u"Nope"), nullptr, nullptr, 0), -1);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PRINTER_NAME));
  EXPECT_EQ(DeviceCapabilitiesW(u"Nope", nullptr, DC_PAPERS, nullptr, nullptr), -1);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PRINTER_NAME));
  EXPECT_EQ(DeviceCapabilitiesW(PLATFORM_DEFAULT_FILE_PRINTER, nullptr, 999, nullptr, nullptr), -1);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_SUPPORTED));
  EXPECT_FALSE(lastErrorText().empty());
}

// ---- printer information levels 2, 8 and 9; renames ----

TEST_F(Print, PerUserDefaultLevel9IsSetReadAndCleared) {
  HANDLE h = open(PLATFORM_DEFAULT_VIRTUAL_PRINTER, PRINTER_ALL_ACCESS);
  auto l9 = getPrinter(h, 9);
  EXPECT_EQ(reinterpret_cast<PRINTER_INFO_9W*>(l9.data())->pDevMode, nullptr);
  auto l8 = getPrinter(h, 8);
  DEVMODEW* global = reinterpret_cast<PRINTER_INFO_8W*>(l8.data())->pDevMode;
  ASSERT_NE(global, nullptr);
  EXPECT_EQ(global->dmPrintQuality, 600);

  std::vector<BYTE> mine(global->dmSize + global->dmDriverExtra);
  std::memcpy(mine.data(), global, mine.size());
  DM(mine)->dmOrientation = DMORIENT_LANDSCAPE;
  PRINTER_INFO_9W in{DM(mine)};
  ASSERT_TRUE(SetPrinterW(h, 9, reinterpret_cast<BYTE*>(&in), 0));
  l9 = getPrinter(h, 9);
  DEVMODEW* user = reinterpret_cast<PRINTER_INFO_9W*>(l9.data())->pDevMode;
  ASSERT_NE(user, nullptr);
  EXPECT_EQ(user->dmOrientation, DMORIENT_LANDSCAPE);
  // The per-user default is what the printer's current device mode reads.
  EXPECT_EQ(DM(devModeOf(PLATFORM_DEFAULT_VIRTUAL_PRINTER))->dmOrientation, DMORIENT_LANDSCAPE);

  PRINTER_INFO_9W none{nullptr};
  ASSERT_TRUE(SetPrinterW(h, 9, reinterpret_cast<BYTE*>(&none), 0));
  l9 = getPrinter(h, 9);
  EXPECT_EQ(reinterpret_cast<PRINTER_INFO_9W*>(l9.data())->pDevMode, nullptr);
  EXPECT_FALSE(SetPrinterW(h, 4, reinterpret_cast<BYTE*>(&none), 0));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  ClosePrinter(h);
}

// The program's rename: read levels 9 and 2, put the new name into the
// printer name and the device mode's name, store level 2.
TEST_F(Print, RenameThroughLevel2KeepsHandleAndCutsDeviceName) {
  const char16_t* longName = u"Stikora Driver With A Name Longer Than Thirty-One";
  HANDLE h = open(PLATFORM_DEFAULT_VIRTUAL_PRINTER, PRINTER_ALL_ACCESS);
  auto l2 = getPrinter(h, 2);
  auto* info = reinterpret_cast<PRINTER_INFO_2W*>(l2.data());
  ASSERT_NE(info->pDevMode, nullptr);
  info->pPrinterName = const_cast<LPWSTR>(longName);
  info->pSecurityDescriptor = nullptr;
  std::memset(info->pDevMode->dmDeviceName, 0, sizeof info->pDevMode->dmDeviceName);
  std::memcpy(info->pDevMode->dmDeviceName, longName, 31 * sizeof(WCHAR));
  ASSERT_TRUE(SetPrinterW(h, 2, l2.data(), 0)) << GetLastError();

  auto after = getPrinter(h, 2);  // the open handle follows the rename
  auto* renamed = reinterpret_cast<PRINTER_INFO_2W*>(after.data());
  EXPECT_EQ(U(renamed->pPrinterName), longName);
  EXPECT_EQ(U(renamed->pDevMode->dmDeviceName), std::u16string(longName).substr(0, 31));
  ClosePrinter(h);

  HANDLE gone = nullptr;
  EXPECT_FALSE(OpenPrinterW(const_cast<LPWSTR>(PLATFORM_DEFAULT_VIRTUAL_PRINTER), &gone, nullptr));
  HANDLE again = open(longName);
  EXPECT_NE(again, nullptr);
  ClosePrinter(again);
}

TEST_F(Print, RenameRefusals) {
  struct Case {
    DWORD access;
    const char16_t* name;
    DWORD error;
  } cases[] = {
      {PRINTER_ALL_ACCESS, PLATFORM_DEFAULT_FILE_PRINTER, ERROR_PRINTER_ALREADY_EXISTS},
      {PRINTER_ALL_ACCESS, u"pdf file printer", ERROR_PRINTER_ALREADY_EXISTS},  // names ignore case
      {PRINTER_ALL_ACCESS, u"a,b", ERROR_INVALID_PRINTER_NAME},
      {PRINTER_ALL_ACCESS, u"a\\b", ERROR_INVALID_PRINTER_NAME},
      {PRINTER_ALL_ACCESS, u"   ", ERROR_INVALID_PRINTER_NAME},
      {PRINTER_ACCESS_USE, u"Fresh Name", ERROR_ACCESS_DENIED},
  };
  for (const Case& c : cases) {
    HANDLE h = open(PLATFORM_DEFAULT_VIRTUAL_PRINTER, c.access);
    auto l2 = getPrinter(h, 2);
    reinterpret_cast<PRINTER_INFO_2W*>(l2.data())->pPrinterName = const_cast<LPWSTR>(c.name);
    EXPECT_FALSE(SetPrinterW(h, 2, l2.data(), 0));
    EXPECT_EQ(GetLastError(), c.error);
    ClosePrinter(h);
  }
  EXPECT_EQ(enumPrinters()[1].name, PLATFORM_DEFAULT_VIRTUAL_PRINTER);
}

// ---- adding and deleting ----

TEST_F(Print, AddVirtualPrinterWithInitialDeviceModeThenDelete) {
  std::vector<BYTE> init = devModeOf(PLATFORM_DEFAULT_FILE_PRINTER);
  DM(init)->dmPrintQuality = 600;
  DM(init)->dmYResolution = 600;
  DM(init)->dmPaperSize = DMPAPER_A5;
  PRINTER_INFO_2W info{};
  info.pPrinterName = const_cast<LPWSTR>(u"Queue Two");
  info.pPortName = const_cast<LPWSTR>(u"PDF-XChange");
  info.pDriverName = const_cast<LPWSTR>(u"PDF-XChange 3.0");
  info.pPrintProcessor = const_cast<LPWSTR>(u"winprint");
  info.pDatatype = const_cast<LPWSTR>(u"RAW");
  info.pDevMode = DM(init);
  info.Attributes = PRINTER_ATTRIBUTE_LOCAL;
  info.Priority = 1;
  HANDLE h = AddPrinterW(nullptr, 2, reinterpret_cast<BYTE*>(&info));
  ASSERT_NE(h, nullptr) << GetLastError();
  ClosePrinter(h);
  auto dm = devModeOf(u"Queue Two");
  EXPECT_EQ(DM(dm)->dmPaperSize, DMPAPER_A5);
  EXPECT_EQ(DM(dm)->dmPrintQuality, 600);
  EXPECT_EQ(U(DM(dm)->dmDeviceName), u"Queue Two");  // the file printer's name is not taken over

  EXPECT_EQ(AddPrinterW(nullptr, 2, reinterpret_cast<BYTE*>(&info)), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_PRINTER_ALREADY_EXISTS));
  EXPECT_NE(lastErrorText().find("already exists"), std::string::npos);
  info.pPrinterName = const_cast<LPWSTR>(u"Queue Three");
  info.pDriverName = const_cast<LPWSTR>(u"Some Other Driver");
  EXPECT_EQ(AddPrinterW(nullptr, 2, reinterpret_cast<BYTE*>(&info)), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_UNKNOWN_PRINTER_DRIVER));

  HANDLE user = open(u"Queue Two");
  EXPECT_FALSE(DeletePrinter(user));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
  ClosePrinter(user);
  HANDLE del = open(u"Queue Two", DELETE);
  ASSERT_TRUE(DeletePrinter(del));
  ClosePrinter(del);
  EXPECT_EQ(enumPrinters().size(), 2u);
}

TEST_F(Print, ConcurrentProcessesAddPrintersWithoutLosingAny) {
  enumPrinters();  // seed first, so the children share one store
  constexpr int kChildren = 6;
  std::vector<pid_t> pids;
  for (int i = 0; i < kChildren; ++i) {
    pid_t pid = fork();
    if (pid == 0) {
      std::u16string name = u"Child " + std::u16string(1, char16_t(u'A' + i));
      PRINTER_INFO_2W info{};
      info.pPrinterName = name.data();
      info.pDriverName = const_cast<LPWSTR>(PLATFORM_FILE_PRINTER_DRIVER);
      HANDLE h = AddPrinterW(nullptr, 2, reinterpret_cast<BYTE*>(&info));
      _exit(h ? 0 : 1);
    }
    pids.push_back(pid);
  }
  for (pid_t pid : pids) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(enumPrinters().size(), size_t(2 + kChildren));
}

// ---- device modes ----

TEST_F(Print, DocumentPropertiesSizeAndMergeRules) {
  const char16_t* name = PLATFORM_DEFAULT_FILE_PRINTER;
  HANDLE h = open(name);
  LONG size = DocumentPropertiesW(nullptr, h, const_cast<LPWSTR>(name), nullptr, nullptr, 0);
  ASSERT_GE(size, LONG(sizeof(DEVMODEW)));
  std::vector<BYTE> dm = devModeOf(name);
  ASSERT_EQ(dm.size(), size_t(size));
  EXPECT_EQ(DM(dm)->dmPaperSize, DMPAPER_A4);

  // Only the fields named in dmFields are taken: the resolution, not the paper.
  std::vector<BYTE> in = dm;
  DM(in)->dmFields = DM_PRINTQUALITY | DM_YRESOLUTION;
  DM(in)->dmPrintQuality = 600;
  DM(in)->dmYResolution = 600;
  DM(in)->dmPaperSize = DMPAPER_LETTER;
  ASSERT_EQ(DocumentPropertiesW(nullptr, h, const_cast<LPWSTR>(name), DM(in), DM(in), DM_IN_BUFFER | DM_OUT_BUFFER),
            IDOK);
  EXPECT_EQ(DM(in)->dmPrintQuality, 600);
  EXPECT_EQ(DM(in)->dmPaperSize, DMPAPER_A4);
  EXPECT_EQ(DM(in)->dmFields & (DM_PAPERSIZE | DM_ORIENTATION | DM_COPIES | DM_COLLATE), 0x8103u);

  // A device-mode file of another printer of the model: its name and its
  // foreign private part are not taken, its public fields are.
  std::vector<BYTE> foreign(sizeof(DEVMODEW) + 1100, 0xAB);
  std::memset(foreign.data(), 0, sizeof(DEVMODEW));
  DEVMODEW* f = DM(foreign);
  std::memcpy(f->dmDeviceName, u"Another Printer", 16 * sizeof(WCHAR));
  f->dmSize = sizeof(DEVMODEW);
  f->dmDriverExtra = 1100;
  f->dmFields = DM_PAPERSIZE | DM_ORIENTATION | DM_COPIES | DM_COLLATE;
  f->dmPaperSize = DMPAPER_A5;
  f->dmOrientation = DMORIENT_LANDSCAPE;
  f->dmCopies = 3;
  f->dmCollate = 1;
  std::vector<BYTE> out(size_t(size), 0);
  ASSERT_EQ(DocumentPropertiesW(nullptr, h, const_cast<LPWSTR>(name), DM(out), f, DM_IN_BUFFER | DM_OUT_BUFFER), IDOK);
  EXPECT_EQ(U(DM(out)->dmDeviceName), name);
  EXPECT_EQ(DM(out)->dmPaperSize, DMPAPER_A5);
  EXPECT_EQ(DM(out)->dmOrientation, DMORIENT_LANDSCAPE);
  EXPECT_EQ(DM(out)->dmCopies, 3);
  EXPECT_EQ(DM(out)->dmCollate, 1);
  EXPECT_EQ(DM(out)->dmDriverExtra, size - LONG(sizeof(DEVMODEW)));
  EXPECT_EQ(std::memcmp(out.data() + sizeof(DEVMODEW), "VSPD", 4), 0);

  // Values the printer cannot take leave the current ones; fields past the
  // input's own dmSize are never read.
  std::vector<BYTE> odd = dm;
  DM(odd)->dmFields = DM_PAPERSIZE | DM_ORIENTATION | DM_COLLATE;
  DM(odd)->dmPaperSize = 4321;
  DM(odd)->dmOrientation = 7;
  DM(odd)->dmSize = offsetof(DEVMODEW, dmCollate);
  DM(odd)->dmCollate = 1;
  ASSERT_EQ(DocumentPropertiesW(nullptr, h, const_cast<LPWSTR>(name), DM(out), DM(odd), DM_IN_BUFFER | DM_OUT_BUFFER),
            IDOK);
  EXPECT_EQ(DM(out)->dmPaperSize, DMPAPER_A4);
  EXPECT_EQ(DM(out)->dmOrientation, DMORIENT_PORTRAIT);
  EXPECT_EQ(DM(out)->dmCollate, 0);
  EXPECT_EQ(DM(out)->dmSize, sizeof(DEVMODEW));

  DM(odd)->dmSize = 10;  // not even dmFields
  EXPECT_LT(DocumentPropertiesW(nullptr, h, const_cast<LPWSTR>(name), DM(out), DM(odd), DM_IN_BUFFER | DM_OUT_BUFFER),
            0);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  ClosePrinter(h);
}

LONG promptPicksLetterLandscape(HWND, LPCWSTR printer, DEVMODEW* dm, void* context) {
  *static_cast<std::u16string*>(context) = U(printer);
  dm->dmPaperSize = DMPAPER_LETTER;
  dm->dmOrientation = DMORIENT_LANDSCAPE;
  dm->dmSize = 12;  // a careless dialog: the spooler keeps the layout whole
  return IDOK;
}

LONG promptCancels(HWND, LPCWSTR, DEVMODEW* dm, void*) {
  dm->dmPaperSize = DMPAPER_LETTER;
  return IDCANCEL;
}

TEST_F(Print, PromptHookDecidesTheAnswer) {
  const char16_t* name = PLATFORM_DEFAULT_VIRTUAL_PRINTER;
  HANDLE h = open(name, PRINTER_ALL_ACCESS);
  std::vector<BYTE> dm = devModeOf(name);
  constexpr DWORD kEdit = DM_IN_BUFFER | DM_IN_PROMPT | DM_OUT_BUFFER;

  // Without a dialog the prompt answers Cancel and the device mode stays.
  EXPECT_EQ(DocumentPropertiesW(nullptr, h, const_cast<LPWSTR>(name), DM(dm), DM(dm), kEdit), IDCANCEL);
  EXPECT_EQ(DM(dm)->dmPaperSize, DMPAPER_A4);

  Platform_SetPrinterPropertiesPrompt(promptCancels, nullptr);
  EXPECT_EQ(DocumentPropertiesW(nullptr, h, const_cast<LPWSTR>(name), DM(dm), DM(dm), kEdit), IDCANCEL);
  EXPECT_EQ(DM(dm)->dmPaperSize, DMPAPER_A4);

  std::u16string seen;
  Platform_SetPrinterPropertiesPrompt(promptPicksLetterLandscape, &seen);
  EXPECT_EQ(DocumentPropertiesW(nullptr, h, const_cast<LPWSTR>(name), DM(dm), DM(dm), kEdit), IDOK);
  EXPECT_EQ(seen, name);
  EXPECT_EQ(DM(dm)->dmPaperSize, DMPAPER_LETTER);
  EXPECT_EQ(DM(dm)->dmOrientation, DMORIENT_LANDSCAPE);
  EXPECT_EQ(DM(dm)->dmSize, sizeof(DEVMODEW));
  ClosePrinter(h);
}

// ---- paper lists ----

TEST_F(Print, PaperListOfStorePrinters) {
  PaperList l = papers(PLATFORM_DEFAULT_FILE_PRINTER);
  ASSERT_EQ(l.ids.size(), l.names.size());
  std::map<std::u16string, std::pair<WORD, POINT>> byName;
  for (size_t i = 0; i < l.ids.size(); ++i) byName[l.names[i]] = {l.ids[i], l.sizes[i]};
  EXPECT_EQ(byName[u"A4"].first, DMPAPER_A4);
  EXPECT_EQ(byName[u"A4"].second.x, 2100);
  EXPECT_EQ(byName[u"A4"].second.y, 2970);
  EXPECT_EQ(byName[u"Letter"].first, DMPAPER_LETTER);
  EXPECT_EQ(byName[u"Super Long Paper"].first, DMPAPER_USER);
  EXPECT_GT(byName[u"62 x 100 mm"].first, DMPAPER_USER);
  EXPECT_EQ(byName[u"62 x 100 mm"].second.x, 620);
  EXPECT_EQ(papers(PLATFORM_DEFAULT_VIRTUAL_PRINTER).ids, l.ids);

  // A user-sized paper measures what the device mode asks of it.
  std::vector<BYTE> dm = devModeOf(PLATFORM_DEFAULT_FILE_PRINTER);
  DM(dm)->dmFields = DM_PAPERSIZE | DM_PAPERWIDTH | DM_PAPERLENGTH;
  DM(dm)->dmPaperSize = DMPAPER_USER;
  DM(dm)->dmPaperWidth = 580;
  DM(dm)->dmPaperLength = 2500;
  PaperList custom = papers(PLATFORM_DEFAULT_FILE_PRINTER, DM(dm));
  for (size_t i = 0; i < custom.ids.size(); ++i) {
    if (custom.ids[i] == DMPAPER_USER) {
      EXPECT_EQ(custom.sizes[i].x, 580);
      EXPECT_EQ(custom.sizes[i].y, 2500);
    }
  }

  EXPECT_EQ(DeviceCapabilitiesW(PLATFORM_DEFAULT_FILE_PRINTER, nullptr, DC_SIZE, nullptr, nullptr),
            int(sizeof(DEVMODEW)));
  EXPECT_GT(DeviceCapabilitiesW(PLATFORM_DEFAULT_FILE_PRINTER, nullptr, DC_ENUMRESOLUTIONS, nullptr, nullptr), 0);
}

// Device papers match by id: a fresh store gives the same ids, and a stored
// device mode keeps its paper.
TEST_F(Print, PaperIdsAreStable) {
  PaperList first = papers(PLATFORM_DEFAULT_FILE_PRINTER);
  std::vector<BYTE> dm = devModeOf(PLATFORM_DEFAULT_FILE_PRINTER);
  WORD label = 0;
  for (size_t i = 0; i < first.ids.size(); ++i)
    if (first.names[i] == u"100 x 150 mm") label = first.ids[i];
  ASSERT_GT(label, DMPAPER_USER);
  DM(dm)->dmPaperSize = SHORT(label);
  std::string saved(reinterpret_cast<char*>(dm.data()), dm.size());

  setenv("XDG_DATA_HOME", (dir_ + "/other").c_str(), 1);
  EXPECT_EQ(papers(PLATFORM_DEFAULT_FILE_PRINTER).ids, first.ids);
  std::vector<BYTE> loaded(saved.begin(), saved.end());
  HANDLE h = open(PLATFORM_DEFAULT_FILE_PRINTER);
  std::vector<BYTE> out(loaded.size());
  ASSERT_EQ(DocumentPropertiesW(nullptr, h, const_cast<LPWSTR>(PLATFORM_DEFAULT_FILE_PRINTER), DM(out), DM(loaded),
                                DM_IN_BUFFER | DM_OUT_BUFFER),
            IDOK);
  EXPECT_EQ(WORD(DM(out)->dmPaperSize), label);
  ClosePrinter(h);
}

TEST_F(Print, PageSetupFollowsPaperOrientationAndResolution) {
  std::vector<BYTE> dm = devModeOf(PLATFORM_DEFAULT_FILE_PRINTER);
  PLATFORM_PAGE_SETUP s;
  ASSERT_TRUE(Platform_GetPageSetup(PLATFORM_DEFAULT_FILE_PRINTER, DM(dm), &s));
  EXPECT_EQ(s.width, 21000);
  EXPECT_EQ(s.height, 29700);
  EXPECT_EQ(s.dpiX, 300);
  EXPECT_EQ(s.marginLeft + s.marginTop + s.marginRight + s.marginBottom, 0);
  EXPECT_STREQ(s.media, "iso_a4_210x297mm");

  DM(dm)->dmFields = DM_PAPERSIZE | DM_PAPERWIDTH | DM_PAPERLENGTH | DM_ORIENTATION | DM_PRINTQUALITY;
  DM(dm)->dmPaperSize = DMPAPER_USER;
  DM(dm)->dmPaperWidth = 620;
  DM(dm)->dmPaperLength = 1000;
  DM(dm)->dmOrientation = DMORIENT_LANDSCAPE;
  DM(dm)->dmPrintQuality = 600;
  ASSERT_TRUE(Platform_GetPageSetup(PLATFORM_DEFAULT_FILE_PRINTER, DM(dm), &s));
  EXPECT_EQ(s.width, 10000);
  EXPECT_EQ(s.height, 6200);
  EXPECT_EQ(s.dpiX, 600);
  EXPECT_EQ(s.dpiY, 600);
  EXPECT_EQ(s.paperId, DMPAPER_USER);
  EXPECT_EQ(U(s.paperName), u"Super Long Paper");
  EXPECT_STREQ(s.media, "custom_62x100mm_62x100mm");
}

// ---- jobs ----

TEST_F(Print, QueuedDocumentNameOfVirtualPrinter) {
  const char16_t* name = PLATFORM_DEFAULT_VIRTUAL_PRINTER;
  HANDLE h = open(name);
  DWORD needed = 7, count = 7;
  EXPECT_TRUE(EnumJobsW(h, 0, 1, 1, nullptr, 0, &needed, &count));
  EXPECT_EQ(needed, 0u);
  EXPECT_EQ(count, 0u);

  std::string pdf = writePdf("in.pdf", {{200, 300}});
  DWORD first = Platform_PrinterStoreAddJob(name, u"첫 문서.txt", pdf.c_str());
  DWORD second = Platform_PrinterStoreAddJob(name, u"second", nullptr);
  ASSERT_GT(first, 0u);
  ASSERT_GT(second, first);

  auto firstDocument = [&]() -> std::u16string {
    DWORD n = 0, c = 0;
    if (EnumJobsW(h, 0, 1, 1, nullptr, 0, &n, &c)) return u"";
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    std::vector<uint64_t> buf((n + 7) / 8);
    EXPECT_TRUE(EnumJobsW(h, 0, 1, 1, reinterpret_cast<BYTE*>(buf.data()), n, &n, &c));
    EXPECT_EQ(c, 1u);
    return U(reinterpret_cast<JOB_INFO_1W*>(buf.data())->pDocument);
  };
  EXPECT_EQ(firstDocument(), u"첫 문서.txt");

  PLATFORM_STORE_JOB jobs[4];
  ASSERT_EQ(Platform_PrinterStoreJobs(name, jobs, 4), 2);
  EXPECT_EQ(jobs[0].jobId, first);
  EXPECT_EQ(readFile(jobs[0].spoolFile), readFile(pdf));
  EXPECT_STREQ(jobs[1].spoolFile, "");

  ASSERT_TRUE(Platform_PrinterStoreRemoveJob(name, first));
  EXPECT_EQ(firstDocument(), u"second");
  EXPECT_FALSE(Platform_PrinterStoreRemoveJob(name, first));
  EXPECT_EQ(Platform_PrinterStoreAddJob(u"Nope", u"x", nullptr), 0u);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PRINTER_NAME));
  ClosePrinter(h);
}

// ---- printing a document ----

struct Layout {
  SHORT copies, collate;
  std::vector<std::string> pages;
};

TEST_F(Print, FilePrinterLaysOutCopiesInPrintOrder) {
  std::string pdf = writePdf("ab.pdf", {{200, 300}, {300, 200}});
  std::string out = dir_ + "/data/vessa/printers/output/" + std::string("PDF File Printer");
  const Layout cases[] = {
      {2, 0, {"200x300", "200x300", "300x200", "300x200"}},
      {2, 1, {"200x300", "300x200", "200x300", "300x200"}},
      {3, 1, {"200x300", "300x200", "200x300", "300x200", "200x300", "300x200"}},
  };
  int n = 0;
  for (const Layout& c : cases) {
    std::vector<BYTE> dm = devModeOf(PLATFORM_DEFAULT_FILE_PRINTER);
    DM(dm)->dmCopies = c.copies;
    DM(dm)->dmCollate = c.collate;
    DM(dm)->dmFields |= 0x8103;
    std::u16string doc = u"job" + std::u16string(1, char16_t(u'0' + n++)) + u".label";
    DWORD id = Platform_PrintDocumentFile(PLATFORM_DEFAULT_FILE_PRINTER, pdf.c_str(), DM(dm), doc.c_str());
    ASSERT_GT(id, 0u) << GetLastError();
    std::string file = out + "/" + std::string(doc.begin(), doc.end()) + ".pdf";
    ASSERT_TRUE(fs::exists(file)) << file;
    EXPECT_EQ(pageSizes(file), c.pages);
    auto ini = readIni(file + ".ini");
    EXPECT_EQ(ini["Copies"], std::to_string(c.copies));
    EXPECT_EQ(ini["Collate"], std::to_string(c.collate));
    EXPECT_EQ(ini["Media"], "iso_a4_210x297mm");
    EXPECT_EQ(ini["PaperSize"], "9");
    EXPECT_EQ(ini["Resolution"], "300x300");
    EXPECT_EQ(ini["Pages"], "2");
    EXPECT_EQ(ini["Sheets"], std::to_string(2 * c.copies));
    EXPECT_EQ(ini["JobId"], std::to_string(id));
  }
}

TEST_F(Print, FilePrinterKeepsEveryDocumentAndRefusesBadInput) {
  std::string pdf = writePdf("one.pdf", {{100, 100}});
  std::string out = dir_ + "/data/vessa/printers/output/PDF File Printer";
  for (int i = 0; i < 2; ++i)
    ASSERT_GT(Platform_PrintDocumentFile(PLATFORM_DEFAULT_FILE_PRINTER, pdf.c_str(), nullptr, u"a/b:c"), 0u);
  // One copy is the document byte for byte; a second document never replaces the first.
  EXPECT_EQ(readFile(out + "/a_b_c.pdf"), readFile(pdf));
  EXPECT_EQ(readFile(out + "/a_b_c (2).pdf"), readFile(pdf));
  EXPECT_EQ(readIni(out + "/a_b_c.pdf.ini")["Copies"], "1");

  std::string junk = dir_ + "/junk.pdf";
  std::ofstream(junk) << "not a pdf";
  EXPECT_EQ(Platform_PrintDocumentFile(PLATFORM_DEFAULT_FILE_PRINTER, junk.c_str(), nullptr, u"junk"), 0u);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_DATA));
  EXPECT_EQ(Platform_PrintDocumentFile(PLATFORM_DEFAULT_FILE_PRINTER, (dir_ + "/missing.pdf").c_str(), nullptr, u"m"),
            0u);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(Platform_PrintDocumentFile(u"Nope", pdf.c_str(), nullptr, u"x"), 0u);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PRINTER_NAME));
  EXPECT_FALSE(fs::exists(out + "/junk.pdf"));
}

// A document that cannot be flushed to the disk is refused, and nothing
// stands under its name: a half-written PDF there would be printed or
// archived as if whole.
TEST_F(Print, AFilePrinterDocumentThatCannotReachTheDiskLeavesNothing) {
  std::string pdf = writePdf("d.pdf", {{100, 100}});
  std::string out = dir_ + "/data/vessa/printers/output/PDF File Printer";
  Platform_FileFault(PLATFORM_FOP_FLUSH, ERROR_DISK_FULL, u".print-", 0, 1);
  EXPECT_EQ(Platform_PrintDocumentFile(PLATFORM_DEFAULT_FILE_PRINTER, pdf.c_str(), nullptr, u"Disk"), 0u);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_DISK_FULL));
  Platform_FileFaultClear();
  if (fs::exists(out))
    for (const auto& e : fs::directory_iterator(out)) ADD_FAILURE() << "left behind: " << e.path();
  ASSERT_GT(Platform_PrintDocumentFile(PLATFORM_DEFAULT_FILE_PRINTER, pdf.c_str(), nullptr, u"Disk"), 0u);
  EXPECT_EQ(readFile(out + "/Disk.pdf"), readFile(pdf));
}

// A file printer's port is its output folder; a port that is no absolute
// path leaves the default folder under the store.
TEST_F(Print, FilePrinterWritesIntoItsPortFolder) {
  std::string pdf = writePdf("p.pdf", {{100, 100}});
  struct Case {
    std::u16string name, port;
    std::string folder;
  } cases[] = {
      {u"To Folder", std::u16string(dir_.begin(), dir_.end()) + u"/chosen", dir_ + "/chosen"},
      {u"To FILE", u"FILE:", store_ + "/output/To FILE"},
  };
  for (Case& c : cases) {
    PRINTER_INFO_2W info{};
    info.pPrinterName = c.name.data();
    info.pDriverName = const_cast<LPWSTR>(PLATFORM_FILE_PRINTER_DRIVER);
    info.pPortName = c.port.data();
    HANDLE h = AddPrinterW(nullptr, 2, reinterpret_cast<BYTE*>(&info));
    ASSERT_NE(h, nullptr) << GetLastError();
    ClosePrinter(h);
    ASSERT_GT(Platform_PrintDocumentFile(c.name.c_str(), pdf.c_str(), nullptr, u"doc"), 0u) << GetLastError();
    EXPECT_EQ(readFile(c.folder + "/doc.pdf"), readFile(pdf)) << c.folder;
  }
}

TEST_F(Print, VirtualPrinterQueuesTheDocument) {
  std::string pdf = writePdf("v.pdf", {{100, 100}});
  DWORD id = Platform_PrintDocumentFile(PLATFORM_DEFAULT_VIRTUAL_PRINTER, pdf.c_str(), nullptr, u"Invoice 7");
  ASSERT_GT(id, 0u);
  PLATFORM_STORE_JOB jobs[2];
  ASSERT_EQ(Platform_PrinterStoreJobs(PLATFORM_DEFAULT_VIRTUAL_PRINTER, jobs, 2), 1);
  EXPECT_EQ(jobs[0].jobId, id);
  EXPECT_EQ(U(jobs[0].document), u"Invoice 7");
  EXPECT_EQ(readFile(jobs[0].spoolFile), readFile(pdf));
}

// A job's sidecar that a crash left half-made, under the name the next
// document takes, does not stop that document.
TEST_F(Print, AStaleSidecarTemporaryDoesNotBlockTheNextDocument) {
  std::string pdf = writePdf("r.pdf", {{100, 100}});
  enumPrinters();  // seeds the store with its file printer
  std::string out = store_ + "/output/PDF File Printer";
  fs::create_directories(out);
  std::ofstream(out + "/Report.pdf.ini.tmp") << "[Job]\r\nJobId=";
  ASSERT_GT(Platform_PrintDocumentFile(PLATFORM_DEFAULT_FILE_PRINTER, pdf.c_str(), nullptr, u"Report"), 0u)
      << GetLastError();
  EXPECT_EQ(readFile(out + "/Report.pdf"), readFile(pdf));
  EXPECT_EQ(readIni(out + "/Report.pdf.ini")["Document"], "Report");
}

// A store file that cannot be written whole leaves the store as it was: the
// printer is refused, the others are listed unchanged, nothing is left over.
TEST_F(Print, AFailedStoreWriteLeavesTheStoreAsItWas) {
  auto before = enumPrinters();
  ASSERT_EQ(before.size(), 2u);
  auto temporaries = [&] {
    std::vector<std::string> out;
    for (auto& e : fs::recursive_directory_iterator(store_)) {
      std::string n = e.path().filename().string();
      if (n.size() > 4 && n.compare(n.size() - 4, 4, ".tmp") == 0) out.push_back(n);
    }
    return out;
  };
  PRINTER_INFO_2W info{};
  info.pPrinterName = const_cast<LPWSTR>(u"Queue Two");
  info.pPortName = const_cast<LPWSTR>(u"PDF-XChange");
  info.pDriverName = const_cast<LPWSTR>(u"PDF-XChange 3.0");
  const DWORD steps[] = {PLATFORM_FOP_WRITE, PLATFORM_FOP_FLUSH, PLATFORM_FOP_MOVE};
  for (DWORD op : steps) {
    SCOPED_TRACE(op);
    Platform_FileFault(op, ERROR_DISK_FULL, u"printer.ini", 0, 1);
    EXPECT_EQ(AddPrinterW(nullptr, 2, reinterpret_cast<BYTE*>(&info)), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_DISK_FULL));
    Platform_FileFaultClear();
    auto after = enumPrinters();
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < after.size(); ++i) EXPECT_EQ(after[i].name, before[i].name);
    EXPECT_EQ(temporaries(), std::vector<std::string>{});
  }
  HANDLE h = AddPrinterW(nullptr, 2, reinterpret_cast<BYTE*>(&info));
  ASSERT_NE(h, nullptr) << GetLastError();
  ClosePrinter(h);
  EXPECT_EQ(enumPrinters().size(), 3u);
}

}  // namespace
