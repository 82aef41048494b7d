#include "Drivermanager.h"

#include <QComboBox>

#include <memory>
#include <vector>

#include "Common.h"
#include "Main.h"
#include "Pdfxchange3.h"
#include "Printers.h"
#include "listdialog_fixture.h"
#include "platform/errors.h"
#include "platform/print.h"
#include "stikora_fixture.h"

using namespace stikora;

using namespace AppSettings;
using namespace stikora_test;

namespace {

LPWSTR Mutable(const char16_t* text) { return const_cast<LPWSTR>(text); }

// What the spooler keeps of a printer (level 2), read back for the checks.
struct StoredPrinter {
  bool exists = false;
  std::u16string port, driver, deviceName;
  DWORD attributes = 0, priority = 0;
};

StoredPrinter ReadPrinter(const std::u16string& name) {
  StoredPrinter out;
  HANDLE printer = nullptr;
  if (!OpenPrinterW(Mutable(name.c_str()), &printer, nullptr)) return out;
  DWORD needed = 0;
  GetPrinterW(printer, 2, nullptr, 0, &needed);
  std::vector<uint64_t> buffer(needed / 8 + 1);
  if (needed && GetPrinterW(printer, 2, reinterpret_cast<BYTE*>(buffer.data()), needed, &needed)) {
    const auto* info = reinterpret_cast<const PRINTER_INFO_2W*>(buffer.data());
    out.exists = true;
    if (info->pPortName) out.port = info->pPortName;
    if (info->pDriverName) out.driver = info->pDriverName;
    if (info->pDevMode) out.deviceName = info->pDevMode->dmDeviceName;
    out.attributes = info->Attributes;
    out.priority = info->Priority;
  }
  ClosePrinter(printer);
  return out;
}

class DriverManager : public World {
 protected:
  using Col = TDriverManagerForm::Column;

  void SetUp() override {
    World::SetUp();
    UsePrivatePrinters();
    SetTrayAvailableOverride(1);
    answers = std::make_unique<DialogAnswers>();
    // The main window prepares the program's own printer ("Stikora Driver").
    main = std::make_unique<TStikoraMainForm>();
    QCoreApplication::processEvents();
    ASSERT_EQ(VirtualPrinterList.Count(), 1);
    // The driver's initial settings, as the installer leaves them in lib\.
    vessa::MemBuf devMode;
    ASSERT_TRUE(GetPrinterDevMode(kDriverPrinterName, devMode));
    initBytes.assign(reinterpret_cast<const char*>(MemBuf_Data(devMode.Handle())), size_t(devMode.Length()));
    WriteInit(initBytes);
  }
  void TearDown() override {
    form.reset();
    main.reset();
    answers.reset();
    SetTrayAvailableOverride(-1);
    VirtualPrinterList.Clear();
    World::TearDown();
  }
  void WriteInit(const std::string& bytes) const {
    std::ofstream(program + "/lib/Stikora_Driver_Init.devmode", std::ios::binary) << bytes;
  }
  TDriverManagerForm& Open() {
    form = std::make_unique<TDriverManagerForm>(*main);
    form->show();
    return *form;
  }
  void Add(const QString& name) {
    Click(form->btnAdd);
    Type(form->edtName, name);
    Click(form->btnAddUpdate);
  }
  QStringList Names() const { return Column(form->listView, Col::colName); }
  QStringList Row(int index) const {
    QStringList out;
    for (int i = 0; i < 4; ++i) out << form->listView->topLevelItem(index)->text(i);
    return out;
  }
  // The row of a printer as GetPrinterPaper sees it.
  static QStringList Expected(const QString& name) {
    vessa::UniStr paper;
    int32_t width = 0, length = 0, orientation = 1;
    std::u16string text(reinterpret_cast<const char16_t*>(name.utf16()), size_t(name.size()));
    EXPECT_TRUE(GetPrinterPaper(text.c_str(), &paper, &width, &length, &orientation));
    vessa::UniStr size;
    size.Format(u"%.1lf x %.1lf", width * 0.1, length * 0.1);
    return {name, ToQString(paper), orientation == 1 ? QStringLiteral("세로") : QStringLiteral("가로"),
            ToQString(size)};
  }

  std::string initBytes;
  std::unique_ptr<DialogAnswers> answers;
  std::unique_ptr<TStikoraMainForm> main;
  std::unique_ptr<TDriverManagerForm> form;
};

TEST_F(DriverManager, ListsTheDriversPrintersWithTheirPaper) {
  TDriverManagerForm& f = Open();
  EXPECT_EQ(f.objectName(), QStringLiteral("TDriverManagerForm"));
  EXPECT_EQ(f.windowTitle(), QStringLiteral("Stikora 드라이버 관리"));
  struct Named {
    QAbstractButton* button;
    const char* text;
  } buttons[] = {{f.btnAdd, "추가"},   {f.btnUpdate, "수정"}, {f.btnDelete, "삭제"}, {f.btnProperties, "인쇄 기본 설정"},
                 {f.btnAddUpdateCancel, "취소"}, {f.btnClose, "닫기"}};
  for (const Named& b : buttons) EXPECT_EQ(b.button->text(), QString::fromUtf8(b.text));
  EXPECT_EQ(f.lblName->text(), QStringLiteral("프린터 이름 : "));
  QStringList headers;
  for (int i = 0; i < f.listView->columnCount(); ++i) headers << f.listView->headerItem()->text(i);
  EXPECT_EQ(headers, (QStringList{"프린터 이름", "용지", "용지 방향", "라벨 크기"}));
  ASSERT_EQ(f.listView->topLevelItemCount(), 1);
  EXPECT_EQ(Row(0), Expected(QStringLiteral("Stikora Driver")));
  EXPECT_FALSE(Row(0)[1].isEmpty());
}

TEST_F(DriverManager, AddingMakesAPrinterOnTheDriver) {
  TDriverManagerForm& f = Open();
  Click(f.btnAdd);
  EXPECT_EQ(f.btnAddUpdate->text(), QStringLiteral("추가"));
  EXPECT_FALSE(f.listView->isEnabled());
  EXPECT_FALSE(f.btnClose->isEnabled());
  // An empty name does nothing: the edit stays open.
  Type(f.edtName, QStringLiteral("   "));
  Click(f.btnAddUpdate);
  EXPECT_TRUE(f.Editing());
  EXPECT_TRUE(answers->boxes.empty());
  // Enter adds; the whole name names the printer, its settings carry 31 characters.
  const QString name = QStringLiteral("Label Printer With A Rather Long Name 2");
  Type(f.edtName, QStringLiteral(" ") + name + QStringLiteral(" "));
  PressEnter(f.edtName);
  EXPECT_TRUE(answers->boxes.empty());
  EXPECT_FALSE(f.Editing());
  EXPECT_TRUE(f.Changed());
  EXPECT_EQ(Names(), (QStringList{"Stikora Driver", name}));
  EXPECT_EQ(SelectedRow(f.listView), 1);
  EXPECT_EQ(Row(1), Expected(name));
  StoredPrinter stored = ReadPrinter(name.toStdU16String());
  ASSERT_TRUE(stored.exists);
  EXPECT_EQ(stored.driver, u"PDF-XChange 3.0");
  EXPECT_EQ(stored.port, u"PDF-XChange");
  EXPECT_TRUE(stored.attributes & PRINTER_ATTRIBUTE_LOCAL);
  EXPECT_EQ(stored.priority, 1u);
  EXPECT_EQ(stored.deviceName, name.left(31).toStdU16String());

  // The spooler refuses a name that is taken; its reason is shown.
  Add(QStringLiteral("stikora driver"));
  SetLastError(ERROR_PRINTER_ALREADY_EXISTS);
  EXPECT_TRUE(answers->SaidError(ToQString(GetLastErrorText())));
  EXPECT_TRUE(f.Editing());
  EXPECT_EQ(f.listView->topLevelItemCount(), 2);
}

TEST_F(DriverManager, AddingNeedsWholeInitialSettings) {
  TDriverManagerForm& f = Open();
  const QString refused = QStringLiteral("'") + ToQString(LibPath) +
                          QStringLiteral("Stikora_Driver_Init.devmode' 파일이 없거나 손상되었습니다.");
  for (const std::string& bytes : {std::string(), initBytes.substr(0, 100), initBytes.substr(0, initBytes.size() - 1)}) {
    WriteInit(bytes);
    Add(QStringLiteral("New Label Printer"));
    EXPECT_TRUE(answers->SaidError(refused)) << bytes.size();
    EXPECT_TRUE(f.Editing());
    Click(f.btnAddUpdateCancel);
  }
  fs::remove(program + "/lib/Stikora_Driver_Init.devmode");
  Add(QStringLiteral("New Label Printer"));
  EXPECT_TRUE(answers->SaidError(refused));
  EXPECT_FALSE(ReadPrinter(u"New Label Printer").exists);
  EXPECT_FALSE(f.Changed());
}

TEST_F(DriverManager, RenamingAndDeleting) {
  TDriverManagerForm& f = Open();
  Add(QStringLiteral("Second"));
  f.listView->clearSelection();
  Click(f.btnUpdate);
  EXPECT_TRUE(answers->SaidError(QStringLiteral("수정할 항목을 먼저 선택하세요.")));
  Click(f.btnDelete);
  EXPECT_TRUE(answers->SaidError(QStringLiteral("삭제할 항목을 먼저 선택하세요.")));
  size_t boxes = answers->boxes.size();

  // The same name: nothing happens but leaving the edit.
  ClickRow(f.listView, 1);
  Click(f.btnUpdate);
  EXPECT_EQ(f.btnAddUpdate->text(), QStringLiteral("수정"));
  EXPECT_EQ(f.edtName->text(), QStringLiteral("Second"));
  Click(f.btnAddUpdate);
  EXPECT_FALSE(f.Editing());
  EXPECT_EQ(answers->boxes.size(), boxes);

  // A name that is taken is refused with the spooler's reason.
  ClickRow(f.listView, 1);
  Click(f.btnUpdate);
  Type(f.edtName, QStringLiteral("Stikora Driver"));
  Click(f.btnAddUpdate);
  ASSERT_EQ(answers->boxes.size(), boxes + 1);
  EXPECT_EQ(answers->Last().caption, QStringLiteral("오류"));
  EXPECT_TRUE(f.Editing());
  Type(f.edtName, QStringLiteral("Third"));
  Click(f.btnAddUpdate);
  EXPECT_FALSE(f.Editing());
  EXPECT_EQ(Names(), (QStringList{"Stikora Driver", "Third"}));
  EXPECT_EQ(Row(1), Expected(QStringLiteral("Third")));
  EXPECT_FALSE(ReadPrinter(u"Second").exists);
  EXPECT_EQ(ReadPrinter(u"Third").deviceName, u"Third");

  ClickRow(f.listView, 1);
  answers->Answer({IDNO});
  Click(f.btnDelete);
  EXPECT_TRUE(answers->Asked(QStringLiteral("선택한 항목을 삭제하시겠습니까?")));
  EXPECT_TRUE(ReadPrinter(u"Third").exists);
  Click(f.btnDelete);
  EXPECT_FALSE(ReadPrinter(u"Third").exists);
  EXPECT_EQ(Names(), QStringList{"Stikora Driver"});
}

TEST_F(DriverManager, APrinterGoneBehindTheListIsSaid) {
  TDriverManagerForm& f = Open();
  Add(QStringLiteral("Ghost"));
  ASSERT_EQ(f.listView->topLevelItemCount(), 2);
  HANDLE printer = nullptr;
  PRINTER_DEFAULTSW defaults{nullptr, nullptr, DELETE};
  ASSERT_TRUE(OpenPrinterW(Mutable(u"Ghost"), &printer, &defaults));
  ASSERT_TRUE(DeletePrinter(printer));
  ClosePrinter(printer);

  SetLastError(ERROR_INVALID_PRINTER_NAME);
  const QString gone = ToQString(GetLastErrorText());
  ClickRow(f.listView, 1);
  Click(f.btnProperties);
  EXPECT_TRUE(answers->SaidError(gone));
  EXPECT_EQ(answers->otherDialogs, 0);
  Click(f.btnDelete);
  EXPECT_TRUE(answers->SaidError(gone));
  EXPECT_EQ(f.listView->topLevelItemCount(), 2);
  Click(f.btnUpdate);
  Type(f.edtName, QStringLiteral("Ghost 2"));
  Click(f.btnAddUpdate);
  EXPECT_TRUE(answers->SaidError(gone));
  EXPECT_TRUE(f.Editing());
}

TEST_F(DriverManager, PropertiesEditThePrintersDefaults) {
  TDriverManagerForm& f = Open();
  f.listView->clearSelection();
  Click(f.btnProperties);
  EXPECT_TRUE(answers->SaidError(QStringLiteral("프린터를 먼저 선택하세요.")));
  size_t boxes = answers->boxes.size();
  answers->onDialog = [](QDialog* dialog) {
    auto* orientation = dialog->findChild<QComboBox*>(QStringLiteral("cmbOrientation"));
    EXPECT_NE(orientation, nullptr);
    if (orientation) orientation->setCurrentIndex(1);
    return int(QDialog::Accepted);
  };
  ClickRow(f.listView, 0);
  Click(f.btnProperties);
  EXPECT_EQ(answers->otherDialogs, 1);
  EXPECT_EQ(answers->boxes.size(), boxes);
  EXPECT_EQ(Row(0)[Col::colOrientation], QStringLiteral("가로"));
  EXPECT_EQ(Row(0), Expected(QStringLiteral("Stikora Driver")));
  // Cancel in the driver's dialog is no failure; a double-click opens it too.
  answers->onDialog = [](QDialog*) { return int(QDialog::Rejected); };
  DoubleClickRow(f.listView, 0);
  EXPECT_EQ(answers->otherDialogs, 2);
  EXPECT_EQ(answers->boxes.size(), boxes);
  EXPECT_FALSE(f.Changed());
}

TEST_F(DriverManager, ClosingRefreshesThePrinterListsOnlyAfterAChange) {
  const QString marker = QStringLiteral("left as it was");
  main->cmbPrinter->addItem(marker);
  {
    TDriverManagerForm& f = Open();
    Click(f.btnAdd);
    f.close();
    EXPECT_TRUE(f.isVisible());  // refused while editing
    Click(f.btnAddUpdateCancel);
    Click(f.btnClose);
    EXPECT_FALSE(f.isVisible());
  }
  EXPECT_NE(main->cmbPrinter->findText(marker), -1);

  // Through the main window's menu entry, as the user opens it.
  answers->onDialog = [this](QDialog* dialog) {
    auto* manager = qobject_cast<TDriverManagerForm*>(dialog);
    EXPECT_NE(manager, nullptr);
    if (!manager) return 0;
    Click(manager->btnAdd);
    Type(manager->edtName, QStringLiteral("Office Labels"));
    Click(manager->btnAddUpdate);
    EXPECT_TRUE(manager->Changed());
    return int(QDialog::Rejected);
  };
  ShowDriverManagerDialog(*main);
  EXPECT_EQ(answers->otherDialogs, 1);
  EXPECT_EQ(main->cmbPrinter->findText(marker), -1);
  ASSERT_EQ(VirtualPrinterList.Count(), 2);
  EXPECT_EQ(ToQString(VirtualPrinterList[0]), QStringLiteral("Office Labels"));
  // The program's own virtual printers never appear among the output printers.
  EXPECT_EQ(main->cmbPrinter->findText(QStringLiteral("Office Labels")), -1);
}

}  // namespace

const auto* g_world = ::testing::AddGlobalTestEnvironment(new stikora_test::ProcessWorld);
