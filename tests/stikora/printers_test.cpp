#include "Printers.h"
#include "Printerselection.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Common.h"
#include "Devicepaper.h"
#include "Main.h"
#include "Pdfxchange3.h"
#include "Winbridge.h"
#include "platform/errors.h"
#include "support/qt_app.h"
#include "support/temp_folder.h"

using namespace stikora;

namespace fs = std::filesystem;
using namespace AppSettings;

namespace {

using support::App;

std::u16string Text(const vessa::UniStr& s) { return std::u16string(s.CStr(), size_t(s.Length())); }

LPWSTR W(const char16_t* s) { return const_cast<LPWSTR>(s); }

bool AddStorePrinter(const char16_t* name, const char16_t* driver) {
  PRINTER_INFO_2W info{};
  info.pPrinterName = W(name);
  info.pDriverName = W(driver);
  info.pPortName = W(kDriverPortName);
  info.pPrintProcessor = W(kDriverPrintProcessor);
  info.pDatatype = W(kDriverDatatype);
  info.Attributes = kDriverPrinterAttributes;
  info.Priority = kDriverPrinterPriority;
  HANDLE h = AddPrinterW(nullptr, 2, reinterpret_cast<BYTE*>(&info));
  if (!h) return false;
  ClosePrinter(h);
  return true;
}

bool DeleteStorePrinter(const char16_t* name) {
  PRINTER_DEFAULTSW defaults{nullptr, nullptr, DELETE};
  HANDLE h = nullptr;
  if (!OpenPrinterW(W(name), &h, &defaults)) return false;
  bool ok = DeletePrinter(h) != 0;
  ClosePrinter(h);
  return ok;
}

// The printer's current device mode (per-user default first), as the spooler gives it.
std::vector<uint8_t> CurrentMode(const char16_t* name) {
  HANDLE h = nullptr;
  if (!OpenPrinterW(W(name), &h, nullptr)) return {};
  LONG size = DocumentPropertiesW(nullptr, h, W(name), nullptr, nullptr, 0);
  std::vector<uint8_t> out(size > 0 ? size_t(size) : 0);
  if (size <= 0 ||
      DocumentPropertiesW(nullptr, h, W(name), reinterpret_cast<DEVMODEW*>(out.data()), nullptr, DM_OUT_BUFFER) != IDOK)
    out.clear();
  ClosePrinter(h);
  return out;
}

const DEVMODEW* Dm(const std::vector<uint8_t>& bytes) { return reinterpret_cast<const DEVMODEW*>(bytes.data()); }

// Stores a level-2 (global) or level-9 (the user's) device mode carrying only `fields`.
bool StoreMode(const char16_t* name, DWORD level, DWORD fields, SHORT quality, SHORT orientation) {
  PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ALL_ACCESS};
  HANDLE h = nullptr;
  if (!OpenPrinterW(W(name), &h, &defaults)) return false;
  std::vector<uint8_t> mode = CurrentMode(name);
  auto* dm = reinterpret_cast<DEVMODEW*>(mode.data());
  dm->dmFields = fields;
  dm->dmPrintQuality = dm->dmYResolution = quality;
  dm->dmOrientation = orientation;
  bool ok = false;
  if (level == 9) {
    PRINTER_INFO_9W info{dm};
    ok = SetPrinterW(h, 9, reinterpret_cast<BYTE*>(&info), 0) != 0;
  } else {
    DWORD needed = 0;
    GetPrinterW(h, 2, nullptr, 0, &needed);
    std::vector<uint64_t> buffer(needed / 8 + 1);
    if (GetPrinterW(h, 2, reinterpret_cast<BYTE*>(buffer.data()), needed, &needed)) {
      auto* pi = reinterpret_cast<PRINTER_INFO_2W*>(buffer.data());
      pi->pDevMode = dm;
      ok = SetPrinterW(h, 2, reinterpret_cast<BYTE*>(buffer.data()), 0) != 0;
    }
  }
  ClosePrinter(h);
  return ok;
}

// The spooler's level-9 device mode of a printer, empty when the user has none.
std::vector<uint8_t> UserMode(const char16_t* name) {
  HANDLE h = nullptr;
  if (!OpenPrinterW(W(name), &h, nullptr)) return {};
  DWORD needed = 0;
  GetPrinterW(h, 9, nullptr, 0, &needed);
  std::vector<uint64_t> buffer(needed / 8 + 1);
  std::vector<uint8_t> out;
  if (GetPrinterW(h, 9, reinterpret_cast<BYTE*>(buffer.data()), needed, &needed)) {
    const DEVMODEW* dm = reinterpret_cast<PRINTER_INFO_9W*>(buffer.data())->pDevMode;
    if (dm) out.assign(reinterpret_cast<const uint8_t*>(dm), reinterpret_cast<const uint8_t*>(dm) + dm->dmSize);
  }
  ClosePrinter(h);
  return out;
}

std::u16string DeviceName(const DEVMODEW* dm) { return std::u16string(dm->dmDeviceName); }

// Picks a paper and orientation in the driver's settings dialog, or cancels it.
void AnswerPropertiesDialog(const QString& paper, int orientationIndex, bool confirm) {
  SetAutoAnswer([=](QDialog* dialog) {
    if (dialog->objectName() != QStringLiteral("TPrinterPropertiesForm")) return IDOK;
    auto* papers = dialog->findChild<QComboBox*>(QStringLiteral("cmbPaper"));
    auto* orientation = dialog->findChild<QComboBox*>(QStringLiteral("cmbOrientation"));
    if (papers && !paper.isEmpty()) papers->setCurrentIndex(papers->findText(paper));
    if (orientation && orientationIndex >= 0) orientation->setCurrentIndex(orientationIndex);
    return confirm ? IDOK : IDCANCEL;
  });
}

class PrintersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.made());
    root_ = folder_.path();
    fs::create_directories(root_ / "run");
    chmod((root_ / "run").c_str(), 0700);
    setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    setenv("HOME", root_.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (root_ / "run").c_str(), 1);
    setenv("VESSA_DRIVE_C", (root_ / "c").c_str(), 1);
    setenv("VESSA_REGISTRY", (root_ / "registry").c_str(), 1);
    setenv("VESSA_PRINTERS", (root_ / "printers").c_str(), 1);
    // No CUPS server here: only the store's printers exist.
    setenv("CUPS_SERVER", (root_ / "no-cups.sock").c_str(), 1);
    unsetenv("LPDEST");
    unsetenv("PRINTER");
    App();
    VirtualPrinterList.Clear();
    PrinterName.Clear();
    PaperSize.Clear();
    PrinterModel.Clear();
    MemBuf_Clear(CurrentDevMode.Handle());
  }
  void TearDown() override {
    SetAutoAnswer(nullptr);
    Platform_SetPrinterPropertiesPrompt(nullptr, nullptr);
    VirtualPrinterList.Clear();
    DevicePaperList.Clear();
    MemBuf_Clear(CurrentDevMode.Handle());
    folder_.remove();
  }

  // The program itself, run with one command word; its exit code.
  int RunProgram(const char* word) {
    std::string command = std::string("ASAN_OPTIONS=detect_leaks=0 QT_QPA_PLATFORM=offscreen '") + VESSA_BIN_DIR +
                          "/stikora/stikora' " + word + " >/dev/null 2>&1";
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  support::TempFolder folder_{"stikora-printers"};
  fs::path root_;
};

// ---- virtual and output printers ---------------------------------------------------------

TEST_F(PrintersTest, VirtualPrintersAreTheDriversLocalPrintersSortedOrdinally) {
  ASSERT_TRUE(AddStorePrinter(u"alpha", kDriverName));
  ASSERT_TRUE(AddStorePrinter(u"Zeta", kDriverName));
  ASSERT_TRUE(AddStorePrinter(u"Label File", PLATFORM_FILE_PRINTER_DRIVER));
  VirtualPrinterList.Add();  // refilled, not appended to
  RefreshVirtualPrinterList();
  std::vector<std::u16string> names;
  for (int32_t i = 0; i < VirtualPrinterList.Count(); ++i) names.push_back(Text(VirtualPrinterList[i]));
  EXPECT_EQ(names, (std::vector<std::u16string>{kInstallerPrinterName, u"Zeta", u"alpha"}));
  EXPECT_TRUE(CheckDriverInstalled());

  for (const auto& name : names) ASSERT_TRUE(DeleteStorePrinter(name.c_str()));
  EXPECT_FALSE(CheckDriverInstalled());
  RefreshVirtualPrinterList();
  EXPECT_EQ(VirtualPrinterList.Count(), 0);
}

TEST_F(PrintersTest, PrepareRenamesTheInstallersPrinterAndItsDeviceModes) {
  ASSERT_TRUE(StoreMode(kInstallerPrinterName, 9, DM_ORIENTATION, 300, DMORIENT_LANDSCAPE));
  EXPECT_TRUE(PrepareDriverPrinter());
  RefreshVirtualPrinterList();
  ASSERT_EQ(VirtualPrinterList.Count(), 1);
  EXPECT_EQ(Text(VirtualPrinterList[0]), kDriverPrinterName);
  std::vector<uint8_t> mode = CurrentMode(kDriverPrinterName);
  ASSERT_FALSE(mode.empty());
  EXPECT_EQ(DeviceName(Dm(mode)), kDriverPrinterName);
  std::vector<uint8_t> user = UserMode(kDriverPrinterName);
  ASSERT_FALSE(user.empty());
  EXPECT_EQ(DeviceName(Dm(user)), kDriverPrinterName);
  EXPECT_EQ(Dm(user)->dmOrientation, DMORIENT_LANDSCAPE);

  // Already done at an earlier start: nothing to rename.
  EXPECT_FALSE(PrepareDriverPrinter());
  EXPECT_TRUE(RenamePrinter(kDriverPrinterName, u"A printer name longer than thirty-one characters"));
  mode = CurrentMode(u"A printer name longer than thirty-one characters");
  ASSERT_FALSE(mode.empty());
  EXPECT_EQ(DeviceName(Dm(mode)), u"A printer name longer than thir");
  // Another printer's name is refused and the printer keeps its own.
  EXPECT_FALSE(RenamePrinter(u"A printer name longer than thirty-one characters", PLATFORM_DEFAULT_FILE_PRINTER));
  EXPECT_NE(GetLastError(), DWORD(ERROR_SUCCESS));
  EXPECT_FALSE(RenamePrinter(u"No such printer", u"Other"));
}

TEST_F(PrintersTest, DriverPrinterIsForcedTo600Dpi) {
  EXPECT_EQ(SetDriverPrinterResolution(), 0);  // not renamed yet
  ASSERT_TRUE(PrepareDriverPrinter());
  ASSERT_TRUE(StoreMode(kDriverPrinterName, 2, DM_PRINTQUALITY | DM_YRESOLUTION | DM_ORIENTATION, 300,
                        DMORIENT_LANDSCAPE));
  ASSERT_EQ(Dm(CurrentMode(kDriverPrinterName))->dmPrintQuality, 300);
  EXPECT_EQ(SetDriverPrinterResolution(), 1);
  std::vector<uint8_t> mode = CurrentMode(kDriverPrinterName);
  EXPECT_EQ(Dm(mode)->dmPrintQuality, 600);
  EXPECT_EQ(Dm(mode)->dmYResolution, 600);
  EXPECT_EQ(Dm(mode)->dmOrientation, DMORIENT_LANDSCAPE);  // only the resolution was asked for
  EXPECT_EQ(SetDriverPrinterResolution(), 1);                // already there
}

TEST_F(PrintersTest, CheckDriverAndInitWordsOfTheProgram) {
  EXPECT_EQ(RunProgram("-checkdriver"), 1);
  ASSERT_TRUE(StoreMode(kInstallerPrinterName, 2, DM_PRINTQUALITY | DM_YRESOLUTION, 300, DMORIENT_PORTRAIT));
  EXPECT_EQ(RunProgram("/init"), 0);
  RefreshVirtualPrinterList();
  ASSERT_EQ(VirtualPrinterList.Count(), 1);
  EXPECT_EQ(Text(VirtualPrinterList[0]), kDriverPrinterName);
  EXPECT_EQ(Dm(CurrentMode(kDriverPrinterName))->dmPrintQuality, 600);

  ASSERT_TRUE(DeleteStorePrinter(kDriverPrinterName));
  EXPECT_EQ(RunProgram("-checkdriver"), 0);
}

// ---- papers and device modes ----------------------------------------------------------

TEST_F(PrintersTest, PaperOfDeviceModeAndPrinter) {
  vessa::MemBuf mode;
  ASSERT_TRUE(GetPrinterDevMode(PLATFORM_DEFAULT_FILE_PRINTER, mode));
  ASSERT_TRUE(IsCompleteDevMode(mode));
  vessa::UniStr name;
  int32_t width = 0, length = 0, orientation = 0;
  ASSERT_TRUE(GetDevModePaper(PLATFORM_DEFAULT_FILE_PRINTER, mode, &name, &width, &length));
  EXPECT_EQ(Text(name), u"A4");
  EXPECT_EQ(width, 2100);
  EXPECT_EQ(length, 2970);
  EXPECT_TRUE(GetDevModePaper(PLATFORM_DEFAULT_FILE_PRINTER, mode, nullptr, nullptr, nullptr));

  ASSERT_TRUE(StoreMode(PLATFORM_DEFAULT_FILE_PRINTER, 9, DM_ORIENTATION, 300, DMORIENT_LANDSCAPE));
  ASSERT_TRUE(GetPrinterPaper(PLATFORM_DEFAULT_FILE_PRINTER, &name, &width, &length, &orientation));
  EXPECT_EQ(orientation, DMORIENT_LANDSCAPE);
  EXPECT_EQ(Text(name), u"A4");
  EXPECT_FALSE(GetPrinterPaper(u"No such printer", &name, &width, &length, &orientation));
  EXPECT_FALSE(GetPrinterDevMode(u"No such printer", mode));
  EXPECT_EQ(mode.Length(), 0);

  // A paper the printer does not list: not found, and no reason in the last error.
  ASSERT_TRUE(GetPrinterDevMode(PLATFORM_DEFAULT_FILE_PRINTER, mode));
  DevModeOf(mode)->dmPaperSize = 9999;
  EXPECT_FALSE(GetDevModePaper(PLATFORM_DEFAULT_FILE_PRINTER, mode, &name, &width, &length));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_SUCCESS));
}

TEST_F(PrintersTest, IncompleteDeviceModesAreRefused) {
  vessa::MemBuf mode;
  ASSERT_TRUE(GetPrinterDevMode(PLATFORM_DEFAULT_FILE_PRINTER, mode));
  const int32_t full = mode.Length();
  struct Case {
    int32_t length;
    bool complete;
  } cases[] = {{0, false}, {100, false}, {int32_t(sizeof(DEVMODEW)) - 1, false}, {full - 1, false}, {full, true}};
  for (const Case& c : cases) {
    vessa::MemBuf cut;
    MemBuf_AssignBytes(cut.Handle(), MemBuf_Data(mode.Handle()), c.length);
    EXPECT_EQ(IsCompleteDevMode(cut), c.complete) << c.length;
    EXPECT_EQ(DevModeOf(cut) != nullptr, c.complete) << c.length;
    if (c.complete) continue;
    EXPECT_FALSE(GetDevModePaper(PLATFORM_DEFAULT_FILE_PRINTER, cut, nullptr, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_DATA));
    bool ok = true;
    EXPECT_FALSE(EditDevMode(nullptr, PLATFORM_DEFAULT_FILE_PRINTER, cut, &ok));
    EXPECT_FALSE(ok);
    EXPECT_EQ(cut.Length(), c.length);
  }
}

TEST_F(PrintersTest, EditDevModeRunsTheDriversDialogInPlace) {
  vessa::MemBuf mode;
  ASSERT_TRUE(GetPrinterDevMode(PLATFORM_DEFAULT_FILE_PRINTER, mode));
  const int32_t full = mode.Length();

  AnswerPropertiesDialog(QStringLiteral("A5"), 1, true);
  bool ok = false;
  ASSERT_TRUE(EditDevMode(nullptr, PLATFORM_DEFAULT_FILE_PRINTER, mode, &ok));
  EXPECT_TRUE(ok);
  EXPECT_EQ(DevModeOf(mode)->dmPaperSize, DMPAPER_A5);
  EXPECT_EQ(DevModeOf(mode)->dmOrientation, DMORIENT_LANDSCAPE);

  AnswerPropertiesDialog(QStringLiteral("A3"), 0, false);
  ASSERT_TRUE(EditDevMode(nullptr, PLATFORM_DEFAULT_FILE_PRINTER, mode, &ok));
  EXPECT_FALSE(ok);
  EXPECT_EQ(DevModeOf(mode)->dmPaperSize, DMPAPER_A5);

  // A whole device mode of a driver with no private part: the buffer grows
  // to the driver's size instead of being written past its end.
  vessa::MemBuf small;
  MemBuf_AssignBytes(small.Handle(), MemBuf_Data(mode.Handle()), sizeof(DEVMODEW));
  reinterpret_cast<DEVMODEW*>(small.GetBuffer())->dmDriverExtra = 0;
  ASSERT_TRUE(IsCompleteDevMode(small));
  AnswerPropertiesDialog(QString(), -1, true);
  ASSERT_TRUE(EditDevMode(nullptr, PLATFORM_DEFAULT_FILE_PRINTER, small, &ok));
  EXPECT_EQ(small.Length(), full);
  EXPECT_TRUE(IsCompleteDevMode(small));

  EXPECT_FALSE(EditDevMode(nullptr, u"No such printer", mode, &ok));
}

TEST_F(PrintersTest, EditPrinterDefaultsStoresTheUsersDefault) {
  ASSERT_TRUE(UserMode(PLATFORM_DEFAULT_FILE_PRINTER).empty());
  AnswerPropertiesDialog(QStringLiteral("A6"), 1, true);
  bool ok = false;
  ASSERT_TRUE(EditPrinterDefaults(nullptr, PLATFORM_DEFAULT_FILE_PRINTER, &ok));
  EXPECT_TRUE(ok);
  std::vector<uint8_t> user = UserMode(PLATFORM_DEFAULT_FILE_PRINTER);
  ASSERT_FALSE(user.empty());
  EXPECT_EQ(Dm(user)->dmPaperSize, DMPAPER_A6);
  vessa::UniStr name;
  int32_t width = 0, length = 0, orientation = 0;
  ASSERT_TRUE(GetPrinterPaper(PLATFORM_DEFAULT_FILE_PRINTER, &name, &width, &length, &orientation));
  EXPECT_EQ(Text(name), u"A6");
  EXPECT_EQ(orientation, DMORIENT_LANDSCAPE);

  // Cancelled: still stored (unchanged), and reported as not confirmed.
  AnswerPropertiesDialog(QStringLiteral("A3"), 0, false);
  ASSERT_TRUE(EditPrinterDefaults(nullptr, PLATFORM_DEFAULT_FILE_PRINTER, &ok));
  EXPECT_FALSE(ok);
  EXPECT_EQ(Dm(UserMode(PLATFORM_DEFAULT_FILE_PRINTER))->dmPaperSize, DMPAPER_A6);
  EXPECT_FALSE(EditPrinterDefaults(nullptr, u"No such printer", &ok));
}

TEST_F(PrintersTest, QueuedDocumentNameIsTheFirstWaitingJob) {
  ASSERT_TRUE(PrepareDriverPrinter());
  ASSERT_TRUE(AddStorePrinter(u"Another Driver", kDriverName));
  RefreshVirtualPrinterList();
  EXPECT_TRUE(GetQueuedDocumentName(kDriverPrinterName).IsEmpty());
  EXPECT_TRUE(FirstQueuedDocumentName().IsEmpty());
  EXPECT_TRUE(GetQueuedDocumentName(u"No such printer").IsEmpty());

  ASSERT_NE(Platform_PrinterStoreAddJob(kDriverPrinterName, u"second list.pdf", nullptr), 0u);
  EXPECT_EQ(Text(FirstQueuedDocumentName()), u"second list.pdf");
  ASSERT_NE(Platform_PrinterStoreAddJob(u"Another Driver", u"first.pdf", nullptr), 0u);
  ASSERT_NE(Platform_PrinterStoreAddJob(u"Another Driver", u"later.pdf", nullptr), 0u);
  EXPECT_EQ(Text(GetQueuedDocumentName(u"Another Driver")), u"first.pdf");
  // "Another Driver" sorts before "Stikora Driver".
  EXPECT_EQ(Text(FirstQueuedDocumentName()), u"first.pdf");
}

// ---- the main window's printer and paper selection ---------------------------------------

class MainWindowPrintersTest : public PrintersTest {
 protected:
  void SetUp() override {
    PrintersTest::SetUp();
    fs::create_directories(root_ / "c" / "Stikora");
    setenv("VESSA_EXE_PATH", (root_ / "c" / "Stikora" / "stikora").c_str(), 1);
    SetTrayAvailableOverride(0);
    form_ = std::make_unique<TStikoraMainForm>();
  }
  void TearDown() override {
    form_.reset();
    SetTrayAvailableOverride(-1);
    unsetenv("VESSA_EXE_PATH");
    PrintersTest::TearDown();
  }
  QStringList PrinterItems() const {
    QStringList items;
    for (int i = 0; i < form_->cmbPrinter->count(); ++i) items << form_->cmbPrinter->itemText(i);
    return items;
  }

  std::unique_ptr<TStikoraMainForm> form_;
};

TEST_F(MainWindowPrintersTest, PrinterComboListsOutputPrintersAndFallsBackToTheDefault) {
  ASSERT_TRUE(AddStorePrinter(u"Aaa Label", PLATFORM_FILE_PRINTER_DRIVER));
  ASSERT_TRUE(AddStorePrinter(u"Bbb Virtual", kDriverName));
  fs::path papers = root_ / "c" / "Stikora" / "device" / "Vessa PDF File Printer" / "DevicePaper.ini";
  fs::create_directories(papers.parent_path());
  std::ofstream(papers) << "[100.0 x 150.0]\nWIDTH=100\nLENGTH=150\n";

  form_->cmbPrinter->clear();
  PrinterName = u"Aaa Label";
  FillPrinterCombo(*form_);
  EXPECT_EQ(PrinterItems(), (QStringList{QStringLiteral("Aaa Label"), QStringLiteral("PDF File Printer")}));
  EXPECT_EQ(Text(PrinterName), u"Aaa Label");
  EXPECT_EQ(Text(PrinterModel), PLATFORM_FILE_PRINTER_DRIVER);
  EXPECT_EQ(form_->lblPrinterModel->text(), QStringLiteral("Vessa PDF File Printer"));
  EXPECT_TRUE(IsCompleteDevMode(CurrentDevMode));
  EXPECT_EQ(DevicePaperList.Count(), 1);

  // The remembered entry went away and PRINTER_NAME names nothing: the system's default.
  ASSERT_TRUE(DeleteStorePrinter(u"Aaa Label"));
  FillPrinterCombo(*form_);
  EXPECT_EQ(Text(PrinterName), PLATFORM_DEFAULT_FILE_PRINTER);

  // No output printer at all.
  ASSERT_TRUE(DeleteStorePrinter(PLATFORM_DEFAULT_FILE_PRINTER));
  FillPrinterCombo(*form_);
  EXPECT_EQ(form_->cmbPrinter->count(), 0);
  EXPECT_TRUE(PrinterName.IsEmpty());
  EXPECT_EQ(CurrentDevMode.Length(), 0);
}

TEST_F(MainWindowPrintersTest, PaperComboPrefersThePaperSizeSettingAndWritesItIntoTheDeviceMode) {
  PrinterName = PLATFORM_DEFAULT_FILE_PRINTER;
  PaperSize = u"Super Long Paper";
  cmbPrinterChange(*form_, nullptr);
  ASSERT_TRUE(IsCompleteDevMode(CurrentDevMode));
  EXPECT_EQ(form_->cmbPaperSize->currentText(), QStringLiteral("Super Long Paper"));
  PaperItem item = PaperItemAt(*form_, form_->cmbPaperSize->currentIndex());
  EXPECT_EQ(item.id, DMPAPER_USER);
  const DEVMODEW* dm = DevModeOf(CurrentDevMode);
  EXPECT_EQ(dm->dmPaperSize, DMPAPER_USER);
  EXPECT_EQ(dm->dmPaperWidth, item.width);
  EXPECT_EQ(dm->dmPaperLength, item.length);

  // Without a PAPER_SIZE entry the device mode's own paper is selected.
  PaperSize = u"Not a paper";
  LoadPrinterInfo(*form_);
  EXPECT_EQ(form_->cmbPaperSize->currentText(), QStringLiteral("A4"));

  // The user's choice in the box goes into the device mode.
  form_->cmbPaperSize->setCurrentIndex(form_->cmbPaperSize->findText(QStringLiteral("A5")));
  cmbPaperSizeChange(*form_, nullptr);
  EXPECT_EQ(DevModeOf(CurrentDevMode)->dmPaperSize, DMPAPER_A5);
}

TEST_F(MainWindowPrintersTest, PropertiesButtonFollowsTheDialogsChoice) {
  PrinterName = PLATFORM_DEFAULT_FILE_PRINTER;
  PaperSize.Clear();
  MemBuf_Clear(CurrentDevMode.Handle());
  AnswerPropertiesDialog(QStringLiteral("A6"), 1, true);
  btnPrinterPropertiesClick(*form_, nullptr);  // loads the device mode first
  ASSERT_TRUE(IsCompleteDevMode(CurrentDevMode));
  EXPECT_EQ(DevModeOf(CurrentDevMode)->dmPaperSize, DMPAPER_A6);
  EXPECT_EQ(DevModeOf(CurrentDevMode)->dmOrientation, DMORIENT_LANDSCAPE);
  EXPECT_EQ(form_->cmbPaperSize->currentText(), QStringLiteral("A6"));

  AnswerPropertiesDialog(QStringLiteral("A3"), 0, false);
  btnPrinterPropertiesClick(*form_, nullptr);
  EXPECT_EQ(DevModeOf(CurrentDevMode)->dmPaperSize, DMPAPER_A6);
  EXPECT_EQ(form_->cmbPaperSize->currentText(), QStringLiteral("A6"));
}

}  // namespace
