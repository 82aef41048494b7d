// The advanced options dialog: its controls filled from the settings when it
// is made, the enabling rules between them, the numbering font and colour
// pickers, and "확인" copying the controls back into the settings.
#include "Advancedoptions.h"

#include <QColorDialog>
#include <QFontDialog>
#include <QMouseEvent>

#include "Common.h"
#include "Main.h"
#include "Precut.h"
#include "Texts.h"
#include "Winbridge.h"

namespace stikora {

using namespace AppSettings;

QColor ColorFromColorRef(int32_t color) {
  auto v = static_cast<uint32_t>(color);
  return QColor(static_cast<int>(v & 0xFF), static_cast<int>((v >> 8) & 0xFF), static_cast<int>((v >> 16) & 0xFF));
}

int32_t ColorRefFromColor(const QColor& color) {
  QColor rgb = color.toRgb();
  return static_cast<int32_t>(static_cast<uint32_t>(rgb.red()) | static_cast<uint32_t>(rgb.green()) << 8 |
                              static_cast<uint32_t>(rgb.blue()) << 16);
}

bool ReadPortText(const QString& text, int32_t* port) {
  vessa::UniStr trimmed = ToUniStr(text.trimmed());
  int32_t value = 0;
  if (!ParseInt32(trimmed.CStr(), trimmed.Length(), &value) || value < 0 || value > 65535) return false;
  *port = value;
  return true;
}

void PrecutTestBtnClick(TAdvancedOptionsForm& dialog, QObject*) {
  const QString failed = QStringLiteral("연결 실패 !!!");
  int32_t port = 0;
  if (!ReadPortText(dialog.PrecutCutterPortEdit->text(), &port)) {
    ShowMessageBox(&dialog, UiText(kTextBadPort), failed, MB_OK | MB_ICONERROR);
    return;
  }
  CutterTestResult test = TestCutterConnection(dialog.PrecutCutterIPEdit->text().trimmed(), port);
  if (!test.connected) {
    ShowMessageBox(&dialog, test.error, failed, MB_OK | MB_ICONERROR);
    return;
  }
  vessa::UniStr text;
  text.Format(u"연결성공 !!! \r\n(연결소요시간:%0.3lf)", test.seconds);
  ShowMessageBox(&dialog, ToQString(text), QStringLiteral("처리결과"), MB_OK | MB_ICONINFORMATION);
}

TAdvancedOptionsForm::TAdvancedOptionsForm(TStikoraMainForm& owner) : QDialog(&owner), owner_(owner) {
  setupUi(this);
  connect(chkPrintAsImage, &QCheckBox::toggled, this, &TAdvancedOptionsForm::chkPrintAsImageClick);
  connect(AutoPrintCheckBox, &QCheckBox::toggled, this, &TAdvancedOptionsForm::AutoPrintCheckBoxClick);
  connect(SelectFontButton, &QPushButton::clicked, this, &TAdvancedOptionsForm::SelectFontButtonClick);
  connect(PrecutTestBtn, &QPushButton::clicked, this, &TAdvancedOptionsForm::PrecutTestBtnClick);
  connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  btnOK->setDefault(true);
  NumberingFontColorShape->installEventFilter(this);
  FormCreate();
}

void TAdvancedOptionsForm::SetShapeColor(int32_t color) {
  shapeColor_ = color;
  QColor c = ColorFromColorRef(color);
  NumberingFontColorShape->setStyleSheet(QStringLiteral("QFrame#NumberingFontColorShape { background-color: %1; }")
                                             .arg(c.name(QColor::HexRgb)));
}

void TAdvancedOptionsForm::FormCreate() {
  PageControl->setCurrentIndex(0);

  chkReverse->setChecked(ReverseOrder);
  chkPrintAsImage->setChecked(PrintAsImage);
  vessa::UniStr gamma;
  gamma.Format(u"%.1lf", Gamma);
  int gammaIndex = cmbGamma->findText(ToQString(gamma), Qt::MatchExactly);
  if (gammaIndex < 0) gammaIndex = cmbGamma->findText(QStringLiteral("1.0"), Qt::MatchExactly);
  cmbGamma->setCurrentIndex(gammaIndex);
  chkLeft->setChecked(RemoveMargin[0]);
  chkTop->setChecked(RemoveMargin[1]);
  chkRight->setChecked(RemoveMargin[2]);
  chkBottom->setChecked(RemoveMargin[3]);
  // Whole millimetres: the stored value rounded half up (the box clamps to its range).
  double margins = AddMargins + 0.5;
  spnAddMargins->setValue(margins >= spnAddMargins->maximum() ? spnAddMargins->maximum()
                          : margins <= spnAddMargins->minimum() ? spnAddMargins->minimum()
                                                                : static_cast<int>(margins));
  spnSegment->setValue(SegmentLabels);
  AutoPrintCheckBox->setChecked(AppSettings::AutoPrint);
  AutoPrintTypeComboBox->setCurrentIndex(AutoPrintType);
  AutoHideCheckBox->setChecked(AutoHide);
  ShowCopiesDialogCheckBox->setChecked(ShowCopiesDialog);

  NumberingFontNameEdit->setText(ToQString(NumberingInfo.fontName));
  NumberingFontSizeEdit->setValue(NumberingInfo.fontSize);
  SetShapeColor(NumberingInfo.fontColor);
  NumberingFontBoldCheckBox->setChecked(NumberingInfo.bold);
  NumberingFontItalicCheckBox->setChecked(NumberingInfo.italic);
  NumberingFontUnderlineCheckBox->setChecked(NumberingInfo.underline);
  NumberingFontStrikeOutCheckBox->setChecked(NumberingInfo.strikeout);
  NumberingAlignComboBox->setCurrentIndex(NumberingInfo.align);
  NumberingStartNoEdit->setValue(NumberingInfo.startNo);
  NumberingSerialCheckBox->setChecked(NumberingInfo.serial);
  NumberingXPosEdit->setValue(NumberingInfo.x);
  NumberingYPosEdit->setValue(NumberingInfo.y);

  PrecutUseCheckBox->setChecked(PrecutInfo.on);
  PrecutCutterIPEdit->setText(ToQString(PrecutInfo.cutterIp));
  PrecutCutterPortEdit->setText(ToQString(IntText(PrecutInfo.cutterPort)));
  PrecutAddLabelSpinEdit->setValue(PrecutInfo.addLabel);

  chkPrintAsImageClick();
  AutoPrintCheckBoxClick();
}

void TAdvancedOptionsForm::chkPrintAsImageClick() {
  bool on = chkPrintAsImage->isChecked();
  cmbGamma->setVisible(on);
  lblGamma->setVisible(on);
}

void TAdvancedOptionsForm::AutoPrintCheckBoxClick() {
  AutoPrintTypeComboBox->setEnabled(AutoPrintCheckBox->isChecked());
}

void TAdvancedOptionsForm::SelectFontButtonClick() {
  QFont font(NumberingFontNameEdit->text());
  font.setPointSize(NumberingFontSizeEdit->value());
  font.setBold(NumberingFontBoldCheckBox->isChecked());
  font.setItalic(NumberingFontItalicCheckBox->isChecked());
  font.setUnderline(NumberingFontUnderlineCheckBox->isChecked());
  font.setStrikeOut(NumberingFontStrikeOutCheckBox->isChecked());
  QFontDialog dialog(font, this);
  dialog.setOption(QFontDialog::DontUseNativeDialog);
  if (ExecModal(&dialog) != QDialog::Accepted) return;
  // The colour has no place in this font dialog: the shape keeps its own.
  QFont chosen = dialog.selectedFont();
  NumberingFontNameEdit->setText(chosen.family());
  if (chosen.pointSize() > 0) NumberingFontSizeEdit->setValue(chosen.pointSize());
  NumberingFontBoldCheckBox->setChecked(chosen.bold());
  NumberingFontItalicCheckBox->setChecked(chosen.italic());
  NumberingFontUnderlineCheckBox->setChecked(chosen.underline());
  NumberingFontStrikeOutCheckBox->setChecked(chosen.strikeOut());
}

void TAdvancedOptionsForm::NumberingFontColorShapeMouseUp() {
  QColorDialog dialog(ColorFromColorRef(shapeColor_), this);
  dialog.setOption(QColorDialog::DontUseNativeDialog);
  if (ExecModal(&dialog) != QDialog::Accepted) return;
  SetShapeColor(ColorRefFromColor(dialog.selectedColor()));
}

void TAdvancedOptionsForm::PrecutTestBtnClick() { stikora::PrecutTestBtnClick(*this, sender()); }

bool TAdvancedOptionsForm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == NumberingFontColorShape && event->type() == QEvent::MouseButtonRelease &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    NumberingFontColorShapeMouseUp();
    return true;
  }
  return QDialog::eventFilter(watched, event);
}

bool TAdvancedOptionsForm::FormClose(int result) {
  if (result != QDialog::Accepted) return true;
  int32_t port = 0;
  if (!ReadPortText(PrecutCutterPortEdit->text(), &port)) {
    // A port that is not a number would otherwise be saved as something else.
    ShowMessageBox(this, UiText(kTextBadPort), UiText(kCaptionError), MB_OK | MB_ICONERROR);
    PageControl->setCurrentWidget(tabPrecut);
    PrecutCutterPortEdit->setFocus();
    return false;
  }

  ReverseOrder = chkReverse->isChecked();
  PrintAsImage = chkPrintAsImage->isChecked();
  vessa::UniStr gamma = ToUniStr(cmbGamma->currentText());
  double gammaValue = 1.0;
  if (ParseReal(gamma.CStr(), gamma.Length(), &gammaValue)) Gamma = gammaValue;
  RemoveMargin[0] = chkLeft->isChecked();
  RemoveMargin[1] = chkTop->isChecked();
  RemoveMargin[2] = chkRight->isChecked();
  RemoveMargin[3] = chkBottom->isChecked();
  AddMargins = spnAddMargins->value();
  SegmentLabels = spnSegment->value();
  AppSettings::AutoPrint = AutoPrintCheckBox->isChecked();
  AutoPrintType = AutoPrintCode(AutoPrintTypeComboBox->currentIndex());
  AutoHide = AutoHideCheckBox->isChecked();
  ShowCopiesDialog = ShowCopiesDialogCheckBox->isChecked();

  NumberingInfo.fontName = ToUniStr(NumberingFontNameEdit->text());
  NumberingInfo.fontSize = NumberingFontSizeEdit->value();
  NumberingInfo.fontColor = shapeColor_;
  NumberingInfo.bold = NumberingFontBoldCheckBox->isChecked();
  NumberingInfo.italic = NumberingFontItalicCheckBox->isChecked();
  NumberingInfo.underline = NumberingFontUnderlineCheckBox->isChecked();
  NumberingInfo.strikeout = NumberingFontStrikeOutCheckBox->isChecked();
  NumberingInfo.align = NumberingAlignCode(NumberingAlignComboBox->currentIndex());
  NumberingInfo.startNo = NumberingStartNoEdit->value();
  NumberingInfo.serial = NumberingSerialCheckBox->isChecked();
  NumberingInfo.x = NumberingXPosEdit->value();
  NumberingInfo.y = NumberingYPosEdit->value();

  PrecutInfo.on = PrecutUseCheckBox->isChecked();
  PrecutInfo.cutterIp = ToUniStr(PrecutCutterIPEdit->text().trimmed());
  PrecutInfo.cutterPort = port;
  PrecutInfo.addLabel = PrecutAddLabelSpinEdit->value();

  owner_.NumberingStartNoEdit->setValue(NumberingInfo.startNo);
  SaveSettings();
  return true;
}

void TAdvancedOptionsForm::done(int result) {
  if (!FormClose(result)) return;
  QDialog::done(result);
}

QDialog* CreateAdvancedOptionsForm(TStikoraMainForm& owner) { return new TAdvancedOptionsForm(owner); }

}  // namespace stikora
