// The printer properties dialog, built in code: the paper, orientation and
// resolution choices of the printer's tables, written back into the device
// mode only when the user confirms.
#include "Printerproperties.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QPushButton>

#include <vector>

#include "Printers.h"
#include "Texts.h"
#include "Winbridge.h"

namespace stikora {

LONG PrinterPropertiesPrompt(HWND /*owner*/, LPCWSTR printerName, DEVMODEW* devMode, void* /*context*/) {
  if (!devMode || !QApplication::instance()) return IDCANCEL;
  QDialog dialog(QApplication::activeWindow());
  dialog.setObjectName(QStringLiteral("TPrinterPropertiesForm"));
  dialog.setWindowTitle(QString::fromUtf16(printerName) + QStringLiteral(" - 인쇄 설정"));
  auto* layout = new QFormLayout(&dialog);

  auto* paper = new QComboBox(&dialog);
  paper->setObjectName(QStringLiteral("cmbPaper"));
  PaperList list;
  ReadPaperList(printerName, devMode, list);
  for (int i = 0; i < list.count; ++i) {
    std::u16string_view name = list.Name(i);
    paper->addItem(QString::fromUtf16(name.data(), qsizetype(name.size())), int(list.ids[size_t(i)]));
    if (list.ids[size_t(i)] == WORD(devMode->dmPaperSize)) paper->setCurrentIndex(i);
  }
  layout->addRow(QStringLiteral("용지 :"), paper);

  auto* orientation = new QComboBox(&dialog);
  orientation->setObjectName(QStringLiteral("cmbOrientation"));
  orientation->addItem(UiText(kTextPortrait), int(DMORIENT_PORTRAIT));
  orientation->addItem(UiText(kTextLandscape), int(DMORIENT_LANDSCAPE));
  orientation->setCurrentIndex(devMode->dmOrientation == DMORIENT_LANDSCAPE ? 1 : 0);
  layout->addRow(QStringLiteral("용지 방향 :"), orientation);

  auto* resolution = new QComboBox(&dialog);
  resolution->setObjectName(QStringLiteral("cmbResolution"));
  std::vector<LONG> resolutions = ReadResolutions(printerName, devMode);
  for (size_t i = 0; i < resolutions.size(); ++i) {
    LONG dpi = resolutions[i];
    resolution->addItem(QString::number(dpi) + QStringLiteral(" dpi"), int(dpi));
    if (dpi == devMode->dmPrintQuality) resolution->setCurrentIndex(int(i));
  }
  layout->addRow(QStringLiteral("해상도 :"), resolution);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
  buttons->button(QDialogButtonBox::Ok)->setText(UiText(kTextConfirm));
  buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("취소"));
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  layout->addRow(buttons);

  if (ExecModal(&dialog) != QDialog::Accepted) return IDCANCEL;
  if (paper->currentIndex() >= 0) {
    devMode->dmPaperSize = SHORT(paper->currentData().toInt());
    devMode->dmFields |= DM_PAPERSIZE;
  }
  devMode->dmOrientation = SHORT(orientation->currentData().toInt());
  devMode->dmFields |= DM_ORIENTATION;
  if (resolution->currentIndex() >= 0) {
    devMode->dmPrintQuality = devMode->dmYResolution = SHORT(resolution->currentData().toInt());
    devMode->dmFields |= DM_PRINTQUALITY | DM_YRESOLUTION;
  }
  return IDOK;
}

void InstallPrinterPropertiesDialog() { Platform_SetPrinterPropertiesPrompt(&PrinterPropertiesPrompt, nullptr); }

}  // namespace stikora
