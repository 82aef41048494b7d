#include "Pdfxchange3.h"

#include <QDialog>
#include <QLineEdit>
#include <QTimer>
#include <QTreeWidget>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Common.h"
#include "Main.h"
#include "Printers.h"
#include "Setcopiesdialog.h"
#include "platform/print.h"
#include "platform/registry.h"
#include "stikora_fixture.h"

using namespace stikora;

using stikora_test::PumpUntil;
using stikora_test::World;

namespace {

std::u16string Text(const vessa::UniStr& s) { return std::u16string(s.CStr(), size_t(s.Length())); }

struct RegValue {
  std::u16string name;
  DWORD type = 0;
  std::vector<uint8_t> data;
};

// Value by value, each in its place (the caller has checked the count).
template <size_t N>
void ExpectValues(const std::vector<RegValue>& values, const RegValue (&expected)[N]) {
  for (size_t i = 0; i < values.size() && i < N; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(values[i].name, expected[i].name);
    EXPECT_EQ(values[i].type, expected[i].type);
    EXPECT_EQ(values[i].data, expected[i].data);
  }
}

// Every value of a key under HKEY_CURRENT_USER, in the order they were written.
std::vector<RegValue> ReadValues(const std::u16string& key) {
  std::vector<RegValue> out;
  HKEY h = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS) return out;
  for (DWORD i = 0;; ++i) {
    char16_t name[256];
    DWORD nameSize = 256, type = 0, size = 0;
    if (RegEnumValueW(h, i, name, &nameSize, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) break;
    RegValue v{std::u16string(name, nameSize), type, std::vector<uint8_t>(size)};
    nameSize = 256;
    RegEnumValueW(h, i, name, &nameSize, nullptr, &type, v.data.data(), &size);
    out.push_back(std::move(v));
  }
  RegCloseKey(h);
  return out;
}

std::vector<uint8_t> Sz(const std::u16string& text) {
  std::vector<uint8_t> bytes((text.size() + 1) * 2, 0);
  std::memcpy(bytes.data(), text.c_str(), text.size() * 2);
  return bytes;
}

std::vector<uint8_t> Dword(uint32_t value) {
  std::vector<uint8_t> bytes(4);
  std::memcpy(bytes.data(), &value, 4);
  return bytes;
}

std::u16string SzText(const std::vector<uint8_t>& bytes) {
  std::u16string text(bytes.size() / 2, u'\0');
  std::memcpy(text.data(), bytes.data(), text.size() * 2);
  while (!text.empty() && text.back() == 0) text.pop_back();
  return text;
}

const std::u16string kControl = kDriverControlKey;
const std::u16string kReceips = kDriverReceiverKey;

// The value "Stikora" under the receiver key: type and data, type 0 when missing.
RegValue Receiver() {
  for (RegValue& v : ReadValues(kReceips))
    if (v.name == kReceiverValueName) return v;
  return {};
}

void SetReceiver(DWORD type, const std::vector<uint8_t>& data) {
  HKEY h = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kReceips.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(h, kReceiverValueName, 0, type, data.data(), DWORD(data.size())), ERROR_SUCCESS);
  RegCloseKey(h);
}

// "yyyymmdd_hhnnss_zzz" of a moment, shifted into a zone `offsetHours` east of UTC.
std::string Stamp(std::chrono::system_clock::time_point t, int offsetHours) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count() +
            int64_t(offsetHours) * 3600 * 1000;
  time_t seconds = time_t(ms / 1000);
  tm parts{};
  gmtime_r(&seconds, &parts);
  char text[80];
  std::snprintf(text, sizeof text, "%04d%02d%02d_%02d%02d%02d_%03d", parts.tm_year + 1900, parts.tm_mon + 1,
                parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, int(ms % 1000));
  return text;
}

class DriverEvents : public World {
 protected:
  void SetUp() override {
    World::SetUp();
    UsePrivatePrinters();
    AppSettings::DebugMode = false;
    AppSettings::ShowCopiesDialog = false;
    AppSettings::AutoPrint = false;
    RunState.CopiesDialogOpen = false;
    RunState.LastCopies = 0;
    RunState.StartDocRowCount = 0;
    AppSettings::VirtualPrinterList.Clear();
    SetTrayAvailableOverride(1);
    SetAutoAnswer(nullptr);
  }
  void TearDown() override {
    form.reset();
    SetAutoAnswer(nullptr);
    SetTrayAvailableOverride(-1);
    AppSettings::VirtualPrinterList.Clear();
    setenv("TZ", "UTC", 1);
    World::TearDown();
  }
  TStikoraMainForm& Create() {
    form = std::make_unique<TStikoraMainForm>();
    // The timed queue scan would rebuild the list from the queue folder, where
    // the rows these cases add have no files, whenever a case runs past its
    // interval (a loaded machine, the prompts' nested loops).
    form->loadTimer->stop();
    QCoreApplication::processEvents();
    // Settings read at creation: the prompt is switched on per test.
    AppSettings::ShowCopiesDialog = showCopies;
    return *form;
  }
  void AddRows(int count, const QString& copies = QStringLiteral("1")) {
    for (int i = 0; i < count; ++i) {
      auto* row = new QTreeWidgetItem(form->listView);
      row->setText(colDocument, QStringLiteral("doc"));
      row->setText(colCopies, copies);
    }
  }
  QStringList Copies() const {
    QStringList out;
    for (int i = 0; i < form->listView->topLevelItemCount(); ++i) out << form->listView->topLevelItem(i)->text(colCopies);
    return out;
  }
  LRESULT StartDoc(LPARAM lParam) { return SendMessageW(form->Handle(), WM_PDFXC3_StartDoc, 0, lParam); }
  std::u16string SavedPath(LPARAM lParam) {
    for (RegValue& v : ReadValues(Text(DriverDocumentKey(lParam))))
      if (v.name == kOptSaveFullFileName) return SzText(v.data);
    return {};
  }
  void AddVirtualPrinterJob(const char16_t* document) {
    PRINTER_INFO_2W info{};
    info.pPrinterName = const_cast<LPWSTR>(u"Queue Driver");
    info.pDriverName = const_cast<LPWSTR>(kDriverName);
    info.pPortName = const_cast<LPWSTR>(kDriverPortName);
    info.pPrintProcessor = const_cast<LPWSTR>(kDriverPrintProcessor);
    info.pDatatype = const_cast<LPWSTR>(kDriverDatatype);
    info.Attributes = kDriverPrinterAttributes;
    info.Priority = kDriverPrinterPriority;
    HANDLE h = AddPrinterW(nullptr, 2, reinterpret_cast<BYTE*>(&info));
    ASSERT_NE(h, nullptr);
    ClosePrinter(h);
    ASSERT_NE(Platform_PrinterStoreAddJob(u"Queue Driver", document, nullptr), 0u);
    RefreshVirtualPrinterList();
  }

  bool showCopies = false;
  std::unique_ptr<TStikoraMainForm> form;
};

// ---- registration ----------------------------------------------------------------

TEST_F(DriverEvents, MessagesAreRegisteredUnderTheDriversNames) {
  TStikoraMainForm& f = Create();
  const UINT messages[] = {WM_PDFXC3_StartDoc, WM_PDFXC3_EndDoc, WM_PDFXC3_DocSaved, WM_PDFXC3_PageStart,
                           WM_PDFXC3_PageEnd};
  const char16_t* names[] = {kMsgStartDoc, kMsgEndDoc, kMsgDocSaved, kMsgPageStart, kMsgPageEnd};
  for (int i = 0; i < 5; ++i) {
    EXPECT_GE(messages[i], 0xC000u);
    EXPECT_EQ(messages[i], RegisterWindowMessageW(names[i]));
    for (int j = 0; j < i; ++j) EXPECT_NE(messages[i], messages[j]);
  }
  // The other three are answered 0 and change nothing.
  EXPECT_EQ(SendMessageW(f.Handle(), WM_PDFXC3_EndDoc, 1, 2), 0);
  EXPECT_EQ(SendMessageW(f.Handle(), WM_PDFXC3_PageStart, 1, 2), 0);
  EXPECT_EQ(SendMessageW(f.Handle(), WM_PDFXC3_PageEnd, 1, 2), 0);
  EXPECT_TRUE(ReadValues(Text(DriverDocumentKey(2))).empty());
}

TEST_F(DriverEvents, ReceiverIsEnteredAndHandedBackOnExit) {
  struct Case {
    const char* what;
    DWORD type;  // 0: no value before
    std::vector<uint8_t> before;
    int32_t saved;
    bool restored;  // else removed
  } cases[] = {
      {"none", 0, {}, 0, false},
      {"an old handle left by a killed run", REG_DWORD, Dword(0x1234), 0x1234, true},
      {"a value of another size", REG_SZ, Sz(u"abc"), 0, false},
      {"eight bytes", REG_QWORD, std::vector<uint8_t>(8, 1), 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.type) SetReceiver(c.type, c.before);
    TStikoraMainForm& f = Create();
    ASSERT_NE(f.Handle(), nullptr);
    EXPECT_EQ(SavedReceiver, c.saved);
    RegValue now = Receiver();
    EXPECT_EQ(now.type, DWORD(REG_DWORD));
    EXPECT_EQ(now.data, Dword(uint32_t(reinterpret_cast<uintptr_t>(f.Handle()))));
    f.Close();  // the program ends
    RegValue after = Receiver();
    if (c.restored) {
      EXPECT_EQ(after.type, DWORD(REG_DWORD));
      EXPECT_EQ(after.data, c.before);
    } else {
      EXPECT_EQ(after.type, 0u) << "value left behind";
    }
    form.reset();
    EXPECT_EQ(Receiver().type, c.restored ? DWORD(REG_DWORD) : 0u);  // the destructor does not repeat it
  }
}

// ---- per-document options ----------------------------------------------------------

TEST_F(DriverEvents, StartDocWritesTheOptionsInOrderAndAnswersOne) {
  TStikoraMainForm& f = Create();
  EXPECT_EQ(SendMessageW(f.Handle(), WM_PDFXC3_StartDoc, 99, 0x1234ABCD), 1);
  std::u16string key = kControl + u"\\1234abcd";
  EXPECT_EQ(Text(DriverDocumentKey(0x1234ABCD)), key);
  std::vector<RegValue> values = ReadValues(key);
  ASSERT_EQ(values.size(), 14u);
  std::u16string path = SzText(values[0].data);
  std::u16string que = Text(AppSettings::QuePath);
  ASSERT_FALSE(que.empty());
  EXPECT_EQ(path.substr(0, que.size()), que);
  EXPECT_EQ(path.substr(path.size() - 4), u".pdf");
  const RegValue expected[] = {
      {kOptSaveFullFileName, REG_SZ, Sz(path)},
      {kOptSaveShowSaveDialog, REG_SZ, Sz(u"No")},
      {kOptSaveWhenExists, REG_SZ, Sz(u"Autonumber")},
      {kOptPdfSpec, REG_SZ, {u'5', 0, 0, 0}},
      {kOptInfoCreator, REG_SZ, Sz(u"Stikora")},
      {kOptCompressionGraphics, REG_SZ, Sz(u"Yes")},
      {kOptCompressionAscii, REG_SZ, Sz(u"No")},
      {kOptCompressionText, REG_SZ, Sz(u"Yes")},
      {kOptCompressionColor, REG_SZ, Sz(u"Auto")},
      {kOptCompressionIndexed, REG_SZ, Sz(u"Auto")},
      {kOptCompressionMono, REG_SZ, Sz(u"Auto")},
      {kOptOverlayEnable, REG_SZ, Sz(u"No")},
      {kOptEmbedAllFonts, REG_DWORD, Dword(1)},
      {kOptSaveAppRun, REG_SZ, Sz(u"None")},
  };
  ExpectValues(values, expected);
}

TEST_F(DriverEvents, DocumentKeyUsesTheLow32Bits) {
  struct Case {
    LPARAM lParam;
    const char16_t* name;
  } cases[] = {{0, u"00000000"}, {0x2A, u"0000002a"}, {-1, u"ffffffff"}, {LPARAM(0x7FFFFFFF80000001LL), u"80000001"}};
  for (const Case& c : cases) EXPECT_EQ(Text(DriverDocumentKey(c.lParam)), kControl + u"\\" + c.name);
}

TEST_F(DriverEvents, OptionsWithoutCompressionAndWithoutTheOptionalTexts) {
  SetDriverDocumentOptions(0, 7, nullptr, true, false, false, u"", u"1.", nullptr, true);
  std::vector<RegValue> values = ReadValues(Text(DriverDocumentKey(7)));
  const RegValue expected[] = {
      {kOptSaveShowSaveDialog, REG_SZ, Sz(u"Yes")},
      {kOptCompressionGraphics, REG_SZ, Sz(u"No")},
      {kOptCompressionAscii, REG_SZ, Sz(u"No")},
      {kOptCompressionText, REG_SZ, Sz(u"No")},
      {kOptCompressionColor, REG_SZ, Sz(u"None")},
      {kOptCompressionIndexed, REG_SZ, Sz(u"None")},
      {kOptCompressionMono, REG_SZ, Sz(u"None")},
      {kOptOverlayEnable, REG_SZ, Sz(u"No")},
      {kOptEmbedAllFonts, REG_DWORD, Dword(0)},
      {kOptSaveAppRun, REG_SZ, Sz(u"Default")},
  };
  ASSERT_EQ(values.size(), std::size(expected));
  ExpectValues(values, expected);
}

// ---- the output file name -------------------------------------------------------------

TEST_F(DriverEvents, FileNameIsTheWaitingJobsNameMadeSafe) {
  TStikoraMainForm& f = Create();
  AddVirtualPrinterJob(u"Report: draft?\t1");
  EXPECT_EQ(Text(DriverOutputFileName()), u"Report_ draft__1.pdf");
  EXPECT_EQ(SendMessageW(f.Handle(), WM_PDFXC3_StartDoc, 0, 5), 1);
  EXPECT_EQ(SavedPath(5), Text(AppSettings::QuePath) + u"Report_ draft__1.pdf");
}

TEST_F(DriverEvents, FileNameWithoutAWaitingJobIsTheLocalTime) {
  TStikoraMainForm& f = Create();
  setenv("TZ", "KST-9", 1);
  auto before = std::chrono::system_clock::now();
  EXPECT_EQ(SendMessageW(f.Handle(), WM_PDFXC3_StartDoc, 0, 6), 1);
  auto after = std::chrono::system_clock::now();
  std::u16string path = SavedPath(6);
  std::u16string que = Text(AppSettings::QuePath);
  ASSERT_EQ(path.size(), que.size() + 23) << std::string(path.begin(), path.end());
  EXPECT_EQ(path.substr(0, que.size()), que);
  std::u16string name = path.substr(que.size());
  EXPECT_EQ(name.substr(19), u".pdf");
  std::string stamp(name.begin(), name.begin() + 19);
  EXPECT_LE(Stamp(before, 9), stamp);
  EXPECT_GE(Stamp(after, 9), stamp);
}

// ---- the copies prompt ----------------------------------------------------------------

TEST_F(DriverEvents, StartDocAnswersOnlyAfterThePromptClosesAndRowsTakeItsNumber) {
  showCopies = true;
  TStikoraMainForm& f = Create();
  AppSettings::AutoPrint = true;
  AppSettings::AutoPrintType = AutoPrintCode(7);  // selects every row, prints nothing
  AddRows(2);
  std::atomic<bool> answered{false};
  std::atomic<LRESULT> result{-1};
  int prompts = 0;
  SetAutoAnswer([&](QDialog* d) {
    auto* prompt = qobject_cast<TSetCopiesForm*>(d);
    EXPECT_NE(prompt, nullptr);
    if (!prompt) return IDOK;
    ++prompts;
    EXPECT_FALSE(answered.load()) << "the driver got its answer while the prompt was open";
    EXPECT_TRUE(RunState.CopiesDialogOpen);
    EXPECT_EQ(RunState.StartDocRowCount, 2);
    EXPECT_EQ(RunState.LastCopies, 1);
    EXPECT_EQ(prompt->DocumentNameEdit->text().right(4), QStringLiteral(".pdf"));
    EXPECT_EQ(prompt->CopiesEdit->text(), QStringLiteral("1"));
    // Another document's rows arrive while the prompt is open.
    AddRows(2, ToQString(IntText(RunState.LastCopies)));
    prompt->CopiesEdit->setText(QStringLiteral("4"));
    return IDOK;
  });
  // The driver sends from its own process and waits for the answer.
  HWND window = f.Handle();
  UINT message = WM_PDFXC3_StartDoc;
  std::thread driver([&] {
    result = SendMessageW(window, message, 0, 0x77);
    answered = true;
  });
  bool done = PumpUntil([&] { return answered.load(); }, 10000);
  driver.join();
  ASSERT_TRUE(done);
  EXPECT_EQ(prompts, 1);
  EXPECT_EQ(result.load(), 1);
  EXPECT_FALSE(RunState.CopiesDialogOpen);
  EXPECT_EQ(RunState.LastCopies, 4);
  EXPECT_EQ(Copies(), (QStringList{"1", "1", "4", "4"}));
  // The prompt's end shows the window and posts the auto-print.
  EXPECT_TRUE(f.isVisible());
  EXPECT_TRUE(PumpUntil([&] { return f.listView->selectedItems().size() == 4; }));
}

TEST_F(DriverEvents, WithoutThePromptSettingNothingIsAsked) {
  TStikoraMainForm& f = Create();
  AddRows(1);
  int prompts = 0;
  SetAutoAnswer([&](QDialog*) {
    ++prompts;
    return IDOK;
  });
  RunState.LastCopies = 3;
  EXPECT_EQ(SendMessageW(f.Handle(), WM_PDFXC3_StartDoc, 0, 8), 1);
  EXPECT_EQ(prompts, 0);
  EXPECT_EQ(RunState.LastCopies, 3);
  EXPECT_EQ(Copies(), QStringList{"1"});
}

TEST_F(DriverEvents, PromptClosedWithoutOkStillCounts) {
  showCopies = true;
  Create();
  struct Case {
    const char* text;
    const char* rows;
  } cases[] = {{"7", "7"}, {"", "1"}, {"0", "1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    form->listView->clear();
    SetAutoAnswer([&](QDialog* d) {
      AddRows(1);
      static_cast<TSetCopiesForm*>(d)->CopiesEdit->setText(QString::fromUtf8(c.text));
      d->close();  // the system menu's close
      return -1;
    });
    EXPECT_EQ(StartDoc(9), 1);
    EXPECT_EQ(Copies(), QStringList{QString::fromUtf8(c.rows)});
    EXPECT_FALSE(RunState.CopiesDialogOpen);
  }
}

// A second document starting while the first prompt is open has its own
// prompt: each prompt's number goes to the rows of its own period, and the
// window stays out of the way until the last prompt has closed.
TEST_F(DriverEvents, SecondStartDocDuringThePromptKeepsEachPromptsRowsAndNumber) {
  showCopies = true;
  Create();
  AddRows(2);  // before the first document
  int depth = 0;
  SetAutoAnswer([&](QDialog* d) {
    auto* prompt = static_cast<TSetCopiesForm*>(d);
    if (++depth == 1) {
      AddRows(2, ToQString(IntText(RunState.LastCopies)));  // an earlier document's rows arrive
      EXPECT_EQ(StartDoc(0x202), 1);                          // the second document, with its prompt
      EXPECT_TRUE(RunState.CopiesDialogOpen) << "the first prompt is still open";
      EXPECT_EQ(RunState.StartDocRowCount, 2);
      AddRows(2, ToQString(IntText(RunState.LastCopies)));  // the second document's rows
      prompt->CopiesEdit->setText(QStringLiteral("5"));
    } else {
      EXPECT_EQ(RunState.StartDocRowCount, 4);
      prompt->CopiesEdit->setText(QStringLiteral("3"));
    }
    return IDOK;
  });
  EXPECT_EQ(StartDoc(0x101), 1);
  EXPECT_EQ(depth, 2);
  EXPECT_EQ(Copies(), (QStringList{"1", "1", "5", "5", "3", "3"}));
  EXPECT_EQ(RunState.LastCopies, 5);  // for the first document's rows, which arrive next
  EXPECT_FALSE(RunState.CopiesDialogOpen);
}

// The first prompt closes, and before its loop returns the second prompt opens
// and closes: the first still applies the number entered in it.
TEST_F(DriverEvents, PromptAppliesItsOwnNumberWhenAnotherClosesAfterIt) {
  showCopies = true;
  Create();
  AddRows(1);
  int depth = 0;
  SetAutoAnswer([&](QDialog* d) {
    auto* prompt = static_cast<TSetCopiesForm*>(d);
    if (++depth == 1) {
      AddRows(1);
      prompt->CopiesEdit->setText(QStringLiteral("6"));
      prompt->done(QDialog::Accepted);
      EXPECT_EQ(StartDoc(0x302), 1);
      return -1;
    }
    prompt->CopiesEdit->setText(QStringLiteral("2"));
    return IDOK;
  });
  EXPECT_EQ(StartDoc(0x301), 1);
  EXPECT_EQ(depth, 2);
  EXPECT_EQ(Copies(), (QStringList{"1", "6"}));
  EXPECT_EQ(RunState.LastCopies, 6);
}

TEST_F(DriverEvents, DocSavedScansAtOnceWithoutWaitingForTheFileToAge) {
  TStikoraMainForm& f = Create();
  std::string queue = root + "/c/Stikora/queue";
  ASSERT_EQ(Text(AppSettings::QuePath), u"C:\\Stikora\\queue\\");
  stikora_test::fs::create_directories(queue);
  std::ofstream(queue + "/fresh.pdf") << "just written";
  EXPECT_EQ(SendMessageW(f.Handle(), WM_PDFXC3_DocSaved, 0, 1), 0);
  EXPECT_FALSE(stikora_test::fs::exists(queue + "/fresh.pdf"));
  EXPECT_TRUE(stikora_test::fs::exists(queue + "/fresh.label"));
}

TEST_F(DriverEvents, DocSavedAndStartDocLogInDebugMode) {
  TStikoraMainForm& f = Create();
  AppSettings::DebugMode = true;
  EXPECT_EQ(SendMessageW(f.Handle(), WM_PDFXC3_DocSaved, 0, 1), 0);
  EXPECT_EQ(SendMessageW(f.Handle(), WM_PDFXC3_StartDoc, 0, 1), 1);
  EXPECT_EQ(f.mmoDebug->toPlainText(), QStringLiteral("OnDocSaved\nOnStartDoc"));
}

}  // namespace

const auto* g_world = ::testing::AddGlobalTestEnvironment(new stikora_test::ProcessWorld);
