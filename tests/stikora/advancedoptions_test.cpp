// The advanced options dialog, driven through its controls off screen.
#include "Advancedoptions.h"

#include <unistd.h>

#include <QColorDialog>
#include <QFontDatabase>
#include <QFontDialog>
#include <QRegularExpression>
#include <QTest>

#include "Common.h"
#include "Main.h"
#include "listdialog_fixture.h"
#include "stikora_fixture.h"
#include "support/loopback.h"

using namespace stikora;

using namespace AppSettings;
using stikora_test::Click;
using stikora_test::DialogAnswers;
using stikora_test::Type;
using stikora_test::World;

namespace {

// A check box toggles when its indicator is clicked (the box may be wider than its text).
void Toggle(QCheckBox* box) { QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2)); }

// A listening socket on the loopback (the kernel completes connects to it),
// or, closed, a port where nothing listens.
class Listener {
 public:
  explicit Listener(bool listen) {
    if (listen) {
      fd_ = support::listenOnLoopback(4);
      port_ = support::portOf(fd_);
    } else {
      port_ = support::freeLoopbackPort();
    }
  }
  ~Listener() {
    if (fd_ >= 0) ::close(fd_);
  }
  int Port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

class AdvancedOptions : public World {
 protected:
  void SetUp() override {
    World::SetUp();
    SetTrayAvailableOverride(1);
    form = std::make_unique<TStikoraMainForm>();
    QCoreApplication::processEvents();
    // Settings as LoadSettings would leave them, with values worth seeing.
    ReverseOrder = true;
    PrintAsImage = false;
    Gamma = 2.0;
    RemoveMargin[0] = true;
    RemoveMargin[1] = false;
    RemoveMargin[2] = false;
    RemoveMargin[3] = true;
    AddMargins = 2.5;
    SegmentLabels = 4;
    AppSettings::AutoPrint = false;
    AutoPrintType = AutoPrintByCopy;
    AutoHide = true;
    ShowCopiesDialog = false;
    NumberingInfo.fontName = vessa::UniStr(u"Arial");
    NumberingInfo.fontSize = 12;
    NumberingInfo.fontColor = 0x0000FF;  // red
    NumberingInfo.bold = true;
    NumberingInfo.italic = false;
    NumberingInfo.underline = true;
    NumberingInfo.strikeout = false;
    NumberingInfo.align = AlignRightBottom;
    NumberingInfo.startNo = 41;
    NumberingInfo.serial = true;
    NumberingInfo.x = 15;
    NumberingInfo.y = -3;
    PrecutInfo.on = true;
    PrecutInfo.cutterIp = vessa::UniStr(u"192.168.0.50");
    PrecutInfo.cutterPort = 9100;
    PrecutInfo.addLabel = 2;
  }
  void TearDown() override {
    dialog.reset();
    answers.reset();
    form.reset();
    NumberingInfo = TNumberingInfo{};
    PrecutInfo = TPrecutInfo{};
    SetTrayAvailableOverride(-1);
    World::TearDown();
  }
  TAdvancedOptionsForm& Open() {
    dialog.reset();
    answers.reset();  // before the next one: its end withdraws the hook
    answers = std::make_unique<DialogAnswers>();
    dialog = std::make_unique<TAdvancedOptionsForm>(*form);
    dialog->show();
    QCoreApplication::processEvents();
    return *dialog;
  }

  std::unique_ptr<TStikoraMainForm> form;
  std::unique_ptr<DialogAnswers> answers;
  std::unique_ptr<TAdvancedOptionsForm> dialog;
};

TEST_F(AdvancedOptions, OpensWithTheSettingsInItsControls) {
  TAdvancedOptionsForm& d = Open();
  EXPECT_EQ(d.windowTitle(), QStringLiteral("고급 옵션"));
  EXPECT_EQ(d.PageControl->currentIndex(), 0);
  ASSERT_EQ(d.PageControl->count(), 3);
  EXPECT_EQ(d.PageControl->tabText(0), QStringLiteral("기본 설정"));
  EXPECT_EQ(d.PageControl->tabText(1), QStringLiteral("넘버링(Numbering)"));
  EXPECT_EQ(d.btnOK->text(), QStringLiteral("확인"));
  EXPECT_EQ(d.btnCancel->text(), QStringLiteral("취소"));
  EXPECT_EQ(d.PrecutTestBtn->text(), QStringLiteral("연결 테스트"));
  QStringList gammas;
  for (int i = 0; i < d.cmbGamma->count(); ++i) gammas << d.cmbGamma->itemText(i);
  EXPECT_EQ(gammas, (QStringList{"0.5", "0.6", "0.7", "0.8", "0.9", "1.0", "1.1", "1.2", "1.3", "1.4", "1.5", "1.6",
                                 "1.7", "1.8", "1.9", "2.0"}));
  EXPECT_EQ(d.AutoPrintTypeComboBox->itemText(3), QStringLiteral("부수별 전체 인쇄"));
  EXPECT_EQ(d.NumberingAlignComboBox->itemText(1), QStringLiteral("Left-Bottom"));

  EXPECT_TRUE(d.chkReverse->isChecked());
  EXPECT_FALSE(d.chkPrintAsImage->isChecked());
  EXPECT_EQ(d.cmbGamma->currentText(), QStringLiteral("2.0"));
  EXPECT_TRUE(d.cmbGamma->isHidden());
  EXPECT_TRUE(d.lblGamma->isHidden());
  EXPECT_TRUE(d.chkLeft->isChecked());
  EXPECT_FALSE(d.chkTop->isChecked());
  EXPECT_FALSE(d.chkRight->isChecked());
  EXPECT_TRUE(d.chkBottom->isChecked());
  EXPECT_EQ(d.spnAddMargins->value(), 3);  // 2.5 mm rounds half up
  EXPECT_EQ(d.spnSegment->value(), 4);
  EXPECT_FALSE(d.AutoPrintCheckBox->isChecked());
  EXPECT_FALSE(d.AutoPrintTypeComboBox->isEnabled());
  EXPECT_EQ(d.AutoPrintTypeComboBox->currentIndex(), 2);
  EXPECT_TRUE(d.AutoHideCheckBox->isChecked());
  EXPECT_FALSE(d.ShowCopiesDialogCheckBox->isChecked());

  EXPECT_EQ(d.NumberingFontNameEdit->text(), QStringLiteral("Arial"));
  EXPECT_EQ(d.NumberingFontSizeEdit->value(), 12);
  EXPECT_EQ(d.ShapeColor(), 0x0000FF);
  EXPECT_TRUE(d.NumberingFontBoldCheckBox->isChecked());
  EXPECT_FALSE(d.NumberingFontItalicCheckBox->isChecked());
  EXPECT_TRUE(d.NumberingFontUnderlineCheckBox->isChecked());
  EXPECT_FALSE(d.NumberingFontStrikeOutCheckBox->isChecked());
  EXPECT_EQ(d.NumberingAlignComboBox->currentText(), QStringLiteral("Right-Bottom"));
  EXPECT_EQ(d.NumberingStartNoEdit->value(), 41);
  EXPECT_TRUE(d.NumberingSerialCheckBox->isChecked());
  EXPECT_EQ(d.NumberingXPosEdit->value(), 15);
  EXPECT_EQ(d.NumberingYPosEdit->value(), -3);

  EXPECT_TRUE(d.PrecutUseCheckBox->isChecked());
  EXPECT_EQ(d.PrecutCutterIPEdit->text(), QStringLiteral("192.168.0.50"));
  EXPECT_EQ(d.PrecutCutterPortEdit->text(), QStringLiteral("9100"));
  EXPECT_EQ(d.PrecutAddLabelSpinEdit->value(), 2);
}

TEST_F(AdvancedOptions, GammaSelectsItsOneDecimalEntryElseOne) {
  struct Case {
    double gamma;
    const char* shown;
  } cases[] = {{2.0, "2.0"}, {0.5, "0.5"}, {1.0, "1.0"},  {1.25, "1.3"}, {1.04, "1.0"},
               {0.96, "1.0"}, {3.0, "1.0"}, {0.3, "1.0"}, {-1.0, "1.0"}, {1.74, "1.7"}};
  for (const Case& c : cases) {
    Gamma = c.gamma;
    TAdvancedOptionsForm d(*form);
    EXPECT_EQ(d.cmbGamma->currentText(), QString::fromUtf8(c.shown)) << c.gamma;
  }
}

TEST_F(AdvancedOptions, SwitchesShowTheGammaBoxAndEnableTheAutoPrintType) {
  TAdvancedOptionsForm& d = Open();
  Toggle(d.chkPrintAsImage);
  EXPECT_FALSE(d.cmbGamma->isHidden());
  EXPECT_FALSE(d.lblGamma->isHidden());
  Toggle(d.chkPrintAsImage);
  EXPECT_TRUE(d.cmbGamma->isHidden());
  Toggle(d.AutoPrintCheckBox);
  EXPECT_TRUE(d.AutoPrintTypeComboBox->isEnabled());
  Toggle(d.AutoPrintCheckBox);
  EXPECT_FALSE(d.AutoPrintTypeComboBox->isEnabled());
}

TEST_F(AdvancedOptions, OkCopiesEveryControlBackAndSaves) {
  TAdvancedOptionsForm& d = Open();
  Toggle(d.chkReverse);
  Toggle(d.chkPrintAsImage);
  d.cmbGamma->setCurrentIndex(d.cmbGamma->findText(QStringLiteral("0.7")));
  Toggle(d.chkTop);
  Toggle(d.chkBottom);
  Type(d.spnAddMargins->findChild<QLineEdit*>(), QStringLiteral("7"));
  Toggle(d.AutoPrintCheckBox);
  d.AutoPrintTypeComboBox->setCurrentIndex(1);
  Toggle(d.ShowCopiesDialogCheckBox);
  Type(d.NumberingFontNameEdit, QStringLiteral("Courier New"));
  Toggle(d.NumberingFontItalicCheckBox);
  d.NumberingAlignComboBox->setCurrentIndex(1);
  Type(d.NumberingStartNoEdit->findChild<QLineEdit*>(), QStringLiteral("500"));
  Type(d.NumberingYPosEdit->findChild<QLineEdit*>(), QStringLiteral("20"));
  Toggle(d.PrecutUseCheckBox);
  Type(d.PrecutCutterIPEdit, QStringLiteral("  10.0.0.5 "));
  Type(d.PrecutCutterPortEdit, QStringLiteral(" 9200  "));
  Type(d.PrecutAddLabelSpinEdit->findChild<QLineEdit*>(), QStringLiteral("10"));
  Click(d.btnOK);
  EXPECT_TRUE(d.isHidden());
  EXPECT_EQ(d.result(), QDialog::Accepted);
  EXPECT_TRUE(answers->boxes.empty());

  auto check = [&] {
    EXPECT_FALSE(ReverseOrder);
    EXPECT_TRUE(PrintAsImage);
    EXPECT_DOUBLE_EQ(Gamma, 0.7);
    EXPECT_TRUE(RemoveMargin[0]);
    EXPECT_TRUE(RemoveMargin[1]);
    EXPECT_FALSE(RemoveMargin[3]);
    EXPECT_EQ(AddMargins, 7.0);
    EXPECT_TRUE(AppSettings::AutoPrint);
    EXPECT_EQ(AutoPrintType, 1);
    EXPECT_TRUE(ShowCopiesDialog);
    EXPECT_EQ(ToQString(NumberingInfo.fontName), QStringLiteral("Courier New"));
    EXPECT_TRUE(NumberingInfo.italic);
    EXPECT_EQ(NumberingInfo.fontColor, 0x0000FF);
    EXPECT_EQ(NumberingInfo.align, 1);
    EXPECT_EQ(NumberingInfo.startNo, 500);
    EXPECT_EQ(NumberingInfo.y, 20);
    EXPECT_FALSE(PrecutInfo.on);
    EXPECT_EQ(ToQString(PrecutInfo.cutterIp), QStringLiteral("10.0.0.5"));
    EXPECT_EQ(PrecutInfo.cutterPort, 9200);
    EXPECT_EQ(PrecutInfo.addLabel, 10);
  };
  check();
  EXPECT_EQ(form->NumberingStartNoEdit->value(), 500);

  // The file holds the same: wipe the globals and read it back.
  PrintAsImage = false;
  Gamma = 1;
  AddMargins = 0;
  NumberingInfo = TNumberingInfo{};
  PrecutInfo = TPrecutInfo{};
  LoadSettings();
  check();
  EXPECT_NE(ReadIni().find("CUTTER.PORT=9200"), std::string::npos);
}

TEST_F(AdvancedOptions, HalfMillimetreMarginsAreSavedRounded) {
  TAdvancedOptionsForm& d = Open();
  Click(d.btnOK);
  EXPECT_EQ(AddMargins, 3.0);
  AddMargins = 0;
  LoadSettings();
  EXPECT_EQ(AddMargins, 3.0);
}

TEST_F(AdvancedOptions, CancelAndTheCloseBoxChangeNothing) {
  for (bool closeBox : {false, true}) {
    TAdvancedOptionsForm& d = Open();
    Type(d.PrecutCutterPortEdit, QStringLiteral("1234"));
    Toggle(d.chkReverse);
    if (closeBox) d.close();
    else Click(d.btnCancel);
    EXPECT_TRUE(d.isHidden());
    EXPECT_EQ(d.result(), QDialog::Rejected);
    EXPECT_EQ(PrecutInfo.cutterPort, 9100);
    EXPECT_TRUE(ReverseOrder);
    EXPECT_EQ(ReadIni().find("CUTTER.PORT"), std::string::npos);
  }
}

TEST_F(AdvancedOptions, APortThatIsNoNumberKeepsTheDialogOpen) {
  for (const char* text : {"", "91x", "70000", "-1"}) {
    SCOPED_TRACE(text);
    TAdvancedOptionsForm& d = Open();
    Type(d.PrecutCutterPortEdit, QString::fromUtf8(text));
    Click(d.btnOK);
    EXPECT_FALSE(d.isHidden());
    ASSERT_EQ(answers->boxes.size(), 1u);
    EXPECT_TRUE(answers->SaidError(QStringLiteral("포트 번호가 올바르지 않습니다.")));
    EXPECT_EQ(d.PageControl->currentWidget(), d.tabPrecut);
    EXPECT_EQ(PrecutInfo.cutterPort, 9100);
    Type(d.PrecutCutterPortEdit, QStringLiteral("9300"));
    Click(d.btnOK);
    EXPECT_TRUE(d.isHidden());
    EXPECT_EQ(PrecutInfo.cutterPort, 9300);
    PrecutInfo.cutterPort = 9100;
  }
}

TEST_F(AdvancedOptions, TheSystemMenuOpensItModally) {
  answers = std::make_unique<DialogAnswers>();
  bool seen = false;
  answers->onDialog = [&](QDialog* opened) -> int {
    auto* d = qobject_cast<TAdvancedOptionsForm*>(opened);
    seen = d != nullptr;
    if (!d) return 0;
    Type(d->PrecutCutterPortEdit, QStringLiteral("9400"));
    Click(d->btnOK);
    return -1;
  };
  form->WndProc(WM_SYSCOMMAND, SC_APP_ADVANCED_OPTIONS, 0);
  EXPECT_TRUE(seen);
  EXPECT_EQ(PrecutInfo.cutterPort, 9400);
}

TEST_F(AdvancedOptions, FontDialogStartsFromTheControlsAndFillsThemBack) {
  // An installed family with a bold face, so that the dialog can show the preset.
  QString family;
  for (const QString& f : QFontDatabase::families())
    if (family.isEmpty() && QFontDatabase::styles(f).contains(QStringLiteral("Bold"))) family = f;
  ASSERT_FALSE(family.isEmpty());
  NumberingInfo.fontName = ToUniStr(family);
  TAdvancedOptionsForm& d = Open();
  QFont preset;
  answers->onDialog = [&](QDialog* opened) -> int {
    auto* fonts = qobject_cast<QFontDialog*>(opened);
    if (!fonts) return 0;
    preset = fonts->currentFont();
    QFont chosen(family);
    chosen.setPointSize(24);
    chosen.setBold(false);
    chosen.setItalic(true);
    chosen.setUnderline(false);
    chosen.setStrikeOut(true);
    fonts->setCurrentFont(chosen);
    return QDialog::Accepted;
  };
  Click(d.SelectFontButton);
  EXPECT_EQ(preset.family(), family);
  EXPECT_EQ(preset.pointSize(), 12);
  EXPECT_TRUE(preset.bold());
  EXPECT_FALSE(preset.italic());
  EXPECT_TRUE(preset.underline());
  EXPECT_FALSE(preset.strikeOut());
  EXPECT_EQ(d.NumberingFontNameEdit->text(), family);
  EXPECT_EQ(d.NumberingFontSizeEdit->value(), 24);
  EXPECT_FALSE(d.NumberingFontBoldCheckBox->isChecked());
  EXPECT_TRUE(d.NumberingFontItalicCheckBox->isChecked());
  EXPECT_FALSE(d.NumberingFontUnderlineCheckBox->isChecked());
  EXPECT_TRUE(d.NumberingFontStrikeOutCheckBox->isChecked());
  EXPECT_EQ(d.ShapeColor(), 0x0000FF);  // the colour stays the shape's

  // Cancelled: nothing changes.
  answers->onDialog = [](QDialog*) { return QDialog::Rejected; };
  Click(d.SelectFontButton);
  EXPECT_EQ(d.NumberingFontSizeEdit->value(), 24);
  EXPECT_TRUE(d.NumberingFontStrikeOutCheckBox->isChecked());
}

TEST_F(AdvancedOptions, ColourShapeOpensTheColourDialog) {
  TAdvancedOptionsForm& d = Open();
  d.PageControl->setCurrentWidget(d.tabNumbering);
  QColor preset;
  answers->onDialog = [&](QDialog* opened) -> int {
    auto* colours = qobject_cast<QColorDialog*>(opened);
    if (!colours) return 0;
    preset = colours->currentColor();
    colours->setCurrentColor(QColor(0x12, 0x34, 0x56));
    return QDialog::Accepted;
  };
  QTest::mouseClick(d.NumberingFontColorShape, Qt::LeftButton);
  EXPECT_EQ(preset, QColor(0xFF, 0, 0));
  EXPECT_EQ(d.ShapeColor(), 0x563412);
  answers->onDialog = [](QDialog*) { return QDialog::Rejected; };
  QTest::mouseClick(d.NumberingFontColorShape, Qt::LeftButton);
  EXPECT_EQ(d.ShapeColor(), 0x563412);
  Click(d.btnOK);
  EXPECT_EQ(NumberingInfo.fontColor, 0x563412);
}

TEST_F(AdvancedOptions, ColourValuesConvertBothWays) {
  for (int32_t value : {0x000000, 0x0000FF, 0x00FF00, 0xFF0000, 0x563412, 0xFFFFFF}) {
    QColor c = ColorFromColorRef(value);
    EXPECT_EQ(c.red(), value & 0xFF);
    EXPECT_EQ(c.blue(), (value >> 16) & 0xFF);
    EXPECT_EQ(ColorRefFromColor(c), value);
  }
}

TEST_F(AdvancedOptions, ConnectionTestUsesTheTypedAddressAndReportsTheOutcome) {
  Listener cutter(true);
  TAdvancedOptionsForm& d = Open();
  Type(d.PrecutCutterIPEdit, QStringLiteral(" 127.0.0.1 "));
  Type(d.PrecutCutterPortEdit, QStringLiteral(" ") + QString::number(cutter.Port()));
  Click(d.PrecutTestBtn);
  ASSERT_EQ(answers->boxes.size(), 1u);
  const DialogAnswers::Box& ok = answers->Last();
  EXPECT_EQ(ok.caption, QStringLiteral("처리결과"));
  EXPECT_EQ(ok.icon, QMessageBox::Information);
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^연결성공 !!! \\r\\n\\(연결소요시간:\\d+\\.\\d{3}\\)$")).match(ok.text).hasMatch())
      << ok.text.toStdString();

  Listener nobody(false);
  Type(d.PrecutCutterPortEdit, QString::number(nobody.Port()));
  Click(d.PrecutTestBtn);
  ASSERT_EQ(answers->boxes.size(), 2u);
  const DialogAnswers::Box& failed = answers->Last();
  EXPECT_EQ(failed.caption, QStringLiteral("연결 실패 !!!"));
  EXPECT_EQ(failed.icon, QMessageBox::Critical);
  EXPECT_EQ(failed.text, QStringLiteral("Failed to connect."));

  // The test saves nothing.
  EXPECT_EQ(PrecutInfo.cutterPort, 9100);
  EXPECT_EQ(ToQString(PrecutInfo.cutterIp), QStringLiteral("192.168.0.50"));
}

}  // namespace

const auto* g_world = ::testing::AddGlobalTestEnvironment(new stikora_test::ProcessWorld);
