#include "Configdevicepaper.h"

#include <QComboBox>

#include <cstring>
#include <memory>
#include <set>

#include "Common.h"
#include "Devicepaper.h"
#include "Printers.h"
#include "Sizemapping.h"
#include "listdialog_fixture.h"
#include "platform/file.h"
#include "platform/print.h"
#include "save_faults.h"
#include "stikora_fixture.h"
#include "support/file_io.h"

using namespace stikora;

using namespace AppSettings;
using namespace stikora_test;

namespace {

constexpr auto& RawBytes = support::readFile;

using stikora_test::NamesIn;

DEVMODEW DevModeIn(const fs::path& path) {
  std::string bytes = RawBytes(path);
  DEVMODEW dm{};
  if (bytes.size() >= sizeof dm) std::memcpy(&dm, bytes.data(), sizeof dm);
  return dm;
}

class DevicePaperDialog : public World {
 protected:
  using Col = TConfigDevicePaperForm::Column;

  void SetUp() override {
    World::SetUp();
    UsePrivatePrinters();
    DevicePath = u"C:\\Stikora\\device\\";
    PrinterName = PLATFORM_DEFAULT_FILE_PRINTER;
    PrinterModel = PLATFORM_FILE_PRINTER_DRIVER;
    DevicePaperList.Clear();
    answers = std::make_unique<DialogAnswers>();
  }
  void TearDown() override {
    Platform_FileFaultClear();
    form.reset();
    answers.reset();
    DevicePaperList.Clear();
    PrinterName.Clear();
    PrinterModel.Clear();
    World::TearDown();
  }
  fs::path Folder() const { return fs::path(root) / "c" / "Stikora" / "device" / "Vessa PDF File Printer"; }
  fs::path DevModeFile(const std::string& name) const { return Folder() / (name + ".devmode"); }
  std::string IniText() const { return FileText(Folder() / "DevicePaper.ini"); }

  MessageBoxReport boxes_{nullptr};  // failures of a paper added without the dialog

  TConfigDevicePaperForm& Open() {
    form = std::make_unique<TConfigDevicePaperForm>();
    form->show();
    return *form;
  }
  void Enter(const char* w, const char* l, const char* offset, const char* marginY) {
    Type(form->edtWidth, QString::fromUtf8(w));
    Type(form->edtLength, QString::fromUtf8(l));
    Type(form->edtOffset, QString::fromUtf8(offset));
    Type(form->edtMarginY, QString::fromUtf8(marginY));
  }
  void Add(const char* w, const char* l, const char* offset = "0", const char* marginY = "0") {
    Click(form->btnAdd);
    Enter(w, l, offset, marginY);
    Click(form->btnAddUpdate);
  }
  QStringList Names() const { return Column(form->listView, Col::colName); }

  std::unique_ptr<DialogAnswers> answers;
  std::unique_ptr<TConfigDevicePaperForm> form;
};

TEST_F(DevicePaperDialog, ShowsThePapersOfTheModel) {
  ASSERT_NE(DevicePaperList.Add(boxes_, SizeText(62, 100), 62, 100, -1.5, 2.25), nullptr);
  DevicePaperList[0].orientation = 2;
  TConfigDevicePaperForm& f = Open();
  EXPECT_EQ(f.objectName(), QStringLiteral("TConfigDevicePaperForm"));
  EXPECT_EQ(f.windowTitle(), QStringLiteral("출력장치 용지 설정 - Vessa PDF File Printer"));
  struct Named {
    QAbstractButton* button;
    const char* text;
  } buttons[] = {{f.btnAdd, "추가"},        {f.btnUpdate, "수정"},
                 {f.btnDelete, "삭제"},     {f.btnDeleteAll, "모두 삭제"},
                 {f.btnProperties, "프린터 인쇄 설정"}, {f.btnAddUpdateCancel, "취소"},
                 {f.btnClose, "닫기"}};
  for (const Named& b : buttons) EXPECT_EQ(b.button->text(), QString::fromUtf8(b.text));
  QStringList headers;
  for (int i = 0; i < f.listView->columnCount(); ++i) headers << f.listView->headerItem()->text(i);
  EXPECT_EQ(headers, (QStringList{"라벨 크기", "Width", "Length", "가로 오프셋", "상하 여백", "인쇄 방향", "인쇄 크기"}));
  EXPECT_TRUE(f.listView->isColumnHidden(Col::colWidth));
  EXPECT_TRUE(f.listView->isColumnHidden(Col::colLength));
  ASSERT_EQ(f.listView->topLevelItemCount(), 1);
  QStringList row;
  for (int i = 0; i < 7; ++i) row << f.listView->topLevelItem(0)->text(i);
  EXPECT_EQ(row, (QStringList{"62.0 x 100.0", "62", "100", "-1.5", "2.25", "가로", "210.0 x 297.0"}));
}

TEST_F(DevicePaperDialog, AddingCapturesThePrintersSettings) {
  TConfigDevicePaperForm& f = Open();
  Click(f.btnAdd);
  EXPECT_EQ(f.btnAddUpdate->text(), QStringLiteral("추가"));
  EXPECT_FALSE(f.listView->isEnabled());
  EXPECT_FALSE(f.btnClose->isEnabled());
  Enter("150", "100", "-1.5", "-2");
  PressEnter(f.edtMarginY);
  EXPECT_TRUE(answers->boxes.empty());
  EXPECT_FALSE(f.Editing());
  ASSERT_EQ(DevicePaperList.Count(), 1);
  const DevicePaper& paper = DevicePaperList[0];
  EXPECT_EQ(paper.width, 100);
  EXPECT_EQ(paper.length, 150);
  EXPECT_EQ(paper.offset, -1.5);
  EXPECT_EQ(paper.marginY, 0);  // no negative bands
  QStringList row;
  for (int i = 0; i < 7; ++i) row << f.listView->topLevelItem(0)->text(i);
  EXPECT_EQ(row, (QStringList{"100.0 x 150.0", "100", "150", "-1.5", "0", "세로", "210.0 x 297.0"}));
  EXPECT_EQ(SelectedRow(f.listView), 0);
  EXPECT_TRUE(fs::exists(DevModeFile("100.0 x 150.0")));
  EXPECT_EQ(IniText(),
            "[100.0 x 150.0]\nWIDTH=100\nLENGTH=150\nOFFSET=-1.5\nMARGIN_Y=0\nORIENTATION=1\nPRINTSIZE=210.0 x 297.0\n");
}

TEST_F(DevicePaperDialog, RefusedInputKeepsTheEditOpen) {
  ASSERT_NE(DevicePaperList.Add(boxes_, SizeText(50, 80), 50, 80, 0, 0), nullptr);
  TConfigDevicePaperForm& f = Open();
  const QString bad = QStringLiteral("잘 못 입력된 값이 있습니다.");
  struct Case {
    const char *w, *l;
    QString message;
  } cases[] = {
      {"0", "40", bad}, {"40", "", bad}, {"abc", "40", bad}, {"-10", "40", bad},
      {"80", "50", QStringLiteral("같은 크기가 이미 있습니다.")}, {"50.04", "80", QStringLiteral("같은 크기가 이미 있습니다.")},
  };
  for (const Case& c : cases) {
    Add(c.w, c.l);
    EXPECT_TRUE(answers->SaidError(c.message)) << c.w << " x " << c.l;
    EXPECT_TRUE(f.Editing());
    Click(f.btnAddUpdateCancel);
  }
  // Without an output printer nothing can be captured.
  PrinterName.Clear();
  Add("30", "40");
  EXPECT_TRUE(answers->SaidError(QStringLiteral("'Vessa PDF File Printer' 드라이버가 설치되어 있지 않습니다.")));
  EXPECT_TRUE(f.Editing());
  EXPECT_EQ(DevicePaperList.Count(), 1);
  EXPECT_EQ(Names(), QStringList{"50.0 x 80.0"});
  EXPECT_FALSE(fs::exists(DevModeFile("30.0 x 40.0")));
}

TEST_F(DevicePaperDialog, ChangingASizeRenamesItsSettingsFile) {
  TConfigDevicePaperForm& f = Open();
  Add("50", "30");
  Add("100", "150");
  ASSERT_EQ(Names(), (QStringList{"30.0 x 50.0", "100.0 x 150.0"}));
  const std::string bytes = RawBytes(DevModeFile("30.0 x 50.0"));
  ASSERT_FALSE(bytes.empty());
  size_t boxes = answers->boxes.size();

  f.listView->clearSelection();  // an added paper is selected
  Click(f.btnUpdate);
  EXPECT_TRUE(answers->SaidError(QStringLiteral("수정할 항목을 먼저 선택하세요.")));
  ClickRow(f.listView, 0);
  Click(f.btnUpdate);
  EXPECT_EQ(f.btnAddUpdate->text(), QStringLiteral("수정"));
  EXPECT_EQ(f.edtWidth->text(), QStringLiteral("30"));
  EXPECT_EQ(f.edtLength->text(), QStringLiteral("50"));
  // The offset alone: the same name, the same file.
  Type(f.edtOffset, QStringLiteral("2"));
  Click(f.btnAddUpdate);
  EXPECT_EQ(answers->boxes.size(), boxes + 1);
  EXPECT_FALSE(f.Editing());
  EXPECT_EQ(DevicePaperList[0].offset, 2);
  EXPECT_EQ(f.listView->topLevelItem(0)->text(Col::colOffset), QStringLiteral("2"));
  EXPECT_EQ(RawBytes(DevModeFile("30.0 x 50.0")), bytes);

  ClickRow(f.listView, 0);
  Click(f.btnUpdate);
  Type(f.edtLength, QStringLiteral("150"));
  Type(f.edtWidth, QStringLiteral("100"));
  Click(f.btnAddUpdate);
  EXPECT_TRUE(answers->SaidError(QStringLiteral("같은 크기가 이미 있습니다.")));
  Type(f.edtWidth, QStringLiteral("60"));
  Type(f.edtLength, QStringLiteral("30"));
  Click(f.btnAddUpdate);
  EXPECT_FALSE(f.Editing());
  EXPECT_EQ(Names(), (QStringList{"30.0 x 60.0", "100.0 x 150.0"}));
  EXPECT_FALSE(fs::exists(DevModeFile("30.0 x 50.0")));
  EXPECT_EQ(RawBytes(DevModeFile("30.0 x 60.0")), bytes);
  EXPECT_EQ(f.listView->topLevelItem(0)->text(Col::colPrintSize), QStringLiteral("210.0 x 297.0"));
  DevicePaperList.Load();
  ASSERT_EQ(DevicePaperList.Count(), 2);
  EXPECT_EQ(ToQString(DevicePaperList[0].name), QStringLiteral("30.0 x 60.0"));
  EXPECT_EQ(DevicePaperList[0].offset, 2);
  EXPECT_EQ(RawBytes(DevModeFile("30.0 x 60.0")).size(), size_t(DevicePaperList[0].devmode.Length()));
}

TEST_F(DevicePaperDialog, FilesThatCannotBeWrittenAreSaid) {
  TConfigDevicePaperForm& f = Open();
  Add("50", "30");
  const std::string bytes = RawBytes(DevModeFile("30.0 x 50.0"));
  // A new settings file is written beside its place first: a full disk stops it.
  Platform_FileFault(PLATFORM_FOP_WRITE, ERROR_DISK_FULL, u"30.0 x 60.0.devmode", 0, -1);
  Click(f.btnUpdate);
  Type(f.edtLength, QStringLiteral("60"));
  Type(f.edtOffset, QStringLiteral("3"));
  Click(f.btnAddUpdate);
  ASSERT_FALSE(answers->boxes.empty());
  EXPECT_EQ(answers->Last().caption, QStringLiteral("오류"));
  EXPECT_TRUE(f.Editing());
  EXPECT_EQ(ToQString(DevicePaperList[0].name), QStringLiteral("30.0 x 50.0"));
  EXPECT_EQ(DevicePaperList[0].offset, 0);
  EXPECT_EQ(RawBytes(DevModeFile("30.0 x 50.0")), bytes);
  Platform_FileFaultClear();
  EXPECT_EQ(NamesIn(Folder()), (std::set<std::string>{"30.0 x 50.0.devmode", "DevicePaper.ini"}));
  Click(f.btnAddUpdateCancel);

  // The list file likewise: the change stays on screen and the failure is said.
  const std::string list = IniText();
  Platform_FileFault(PLATFORM_FOP_MOVE, ERROR_ACCESS_DENIED, u"/DevicePaper.ini", 0, -1);
  size_t boxes = answers->boxes.size();
  Add("70", "80");
  ASSERT_EQ(answers->boxes.size(), boxes + 1);
  EXPECT_TRUE(answers->Last().text.startsWith(QStringLiteral("용지 설정을 저장할 수 없습니다.")));
  EXPECT_EQ(Names(), (QStringList{"30.0 x 50.0", "70.0 x 80.0"}));
  EXPECT_EQ(IniText(), list);
  EXPECT_EQ(NamesIn(Folder()),
            (std::set<std::string>{"30.0 x 50.0.devmode", "70.0 x 80.0.devmode", "DevicePaper.ini"}));
}

TEST_F(DevicePaperDialog, PropertiesEditTheCapturedSettingsAndKeepThem) {
  TConfigDevicePaperForm& f = Open();
  Add("62", "100");
  ASSERT_EQ(DevicePaperList.Count(), 1);
  f.listView->clearSelection();
  Click(f.btnProperties);
  EXPECT_TRUE(answers->SaidError(QStringLiteral("변경할 항목을 먼저 선택하세요.")));
  EXPECT_EQ(answers->otherDialogs, 0);

  answers->onDialog = [](QDialog* dialog) {
    auto* paper = dialog->findChild<QComboBox*>(QStringLiteral("cmbPaper"));
    auto* orientation = dialog->findChild<QComboBox*>(QStringLiteral("cmbOrientation"));
    EXPECT_NE(paper, nullptr);
    EXPECT_NE(orientation, nullptr);
    if (paper) paper->setCurrentIndex(paper->findData(int(DMPAPER_A5)));
    if (orientation) orientation->setCurrentIndex(1);  // landscape
    return int(QDialog::Accepted);
  };
  size_t boxes = answers->boxes.size();
  ClickRow(f.listView, 0);
  Click(f.btnProperties);
  EXPECT_EQ(answers->otherDialogs, 1);
  EXPECT_EQ(answers->boxes.size(), boxes);
  EXPECT_EQ(f.listView->topLevelItem(0)->text(Col::colOrientation), QStringLiteral("가로"));
  EXPECT_EQ(f.listView->topLevelItem(0)->text(Col::colPrintSize), QStringLiteral("148.0 x 210.0"));
  DEVMODEW saved = DevModeIn(DevModeFile("62.0 x 100.0"));
  EXPECT_EQ(saved.dmOrientation, DMORIENT_LANDSCAPE);
  EXPECT_EQ(saved.dmPaperSize, DMPAPER_A5);
  EXPECT_NE(IniText().find("ORIENTATION=2\nPRINTSIZE=148.0 x 210.0\n"), std::string::npos);

  // Cancel in the driver's dialog still stores what the paper holds.
  fs::remove(DevModeFile("62.0 x 100.0"));
  answers->onDialog = [](QDialog*) { return int(QDialog::Rejected); };
  DoubleClickRow(f.listView, 0);
  EXPECT_EQ(answers->otherDialogs, 2);
  EXPECT_EQ(answers->boxes.size(), boxes);
  EXPECT_EQ(DevModeIn(DevModeFile("62.0 x 100.0")).dmOrientation, DMORIENT_LANDSCAPE);
}

TEST_F(DevicePaperDialog, PropertiesRefuseWhatCannotBeEdited) {
  // A paper whose settings file is missing has nothing to hand to the driver.
  fs::create_directories(Folder());
  std::ofstream(Folder() / "DevicePaper.ini") << "[40.0 x 60.0]\nWIDTH=40\nLENGTH=60\n";
  DevicePaperList.Load();
  ASSERT_EQ(DevicePaperList.Count(), 1);
  TConfigDevicePaperForm& f = Open();
  ClickRow(f.listView, 0);
  Click(f.btnProperties);
  EXPECT_TRUE(answers->SaidError(DevModeUnusableMessage(DevicePaperList[0])));
  EXPECT_EQ(answers->otherDialogs, 0);
  EXPECT_FALSE(fs::exists(DevModeFile("40.0 x 60.0")));

  PrinterName.Clear();
  Click(f.btnProperties);
  EXPECT_TRUE(answers->SaidError(QStringLiteral("'Vessa PDF File Printer' 드라이버가 설치되어 있지 않습니다.")));
  EXPECT_EQ(answers->otherDialogs, 0);
}

TEST_F(DevicePaperDialog, DeletingAsksFirstAndRemovesTheFiles) {
  TConfigDevicePaperForm& f = Open();
  Add("30", "40");
  Add("50", "60");
  Add("70", "80");
  f.listView->clearSelection();
  Click(f.btnDelete);
  EXPECT_TRUE(answers->SaidError(QStringLiteral("삭제할 항목을 먼저 선택하세요.")));
  ClickRow(f.listView, 1);
  answers->Answer({IDNO});
  Click(f.btnDelete);
  EXPECT_TRUE(answers->Asked(QStringLiteral("선택한 항목을 삭제하시겠습니까?")));
  EXPECT_EQ(DevicePaperList.Count(), 3);
  Click(f.btnDelete);
  EXPECT_EQ(Names(), (QStringList{"30.0 x 40.0", "70.0 x 80.0"}));
  EXPECT_FALSE(fs::exists(DevModeFile("50.0 x 60.0")));
  EXPECT_EQ(IniText().find("[50.0 x 60.0]"), std::string::npos);

  answers->Answer({IDNO});
  Click(f.btnDeleteAll);
  EXPECT_TRUE(answers->Asked(QStringLiteral("모두 삭제하시겠습니까?")));
  EXPECT_EQ(DevicePaperList.Count(), 2);
  Click(f.btnDeleteAll);
  EXPECT_EQ(f.listView->topLevelItemCount(), 0);
  EXPECT_EQ(DevicePaperList.Count(), 0);
  EXPECT_FALSE(fs::exists(DevModeFile("30.0 x 40.0")));
  EXPECT_FALSE(fs::exists(Folder() / "DevicePaper.ini"));
}

TEST_F(DevicePaperDialog, ClosingIsRefusedWhileEditing) {
  TConfigDevicePaperForm& f = Open();
  Click(f.btnAdd);
  EXPECT_FALSE(f.CloseEnabled());
  f.close();
  EXPECT_TRUE(f.isVisible());
  Click(f.btnAddUpdateCancel);
  EXPECT_TRUE(f.CloseEnabled());
  Click(f.btnClose);
  EXPECT_FALSE(f.isVisible());
}

}  // namespace

const auto* g_world = ::testing::AddGlobalTestEnvironment(new stikora_test::ProcessWorld);
