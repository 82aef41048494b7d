// The main window's printer and paper controls: the output printers (those
// not on the virtual driver) in cmbPrinter, the papers of the chosen printer's
// current device mode in cmbPaperSize, and the printer's own dialog.
#include "Printerselection.h"

#include <QComboBox>
#include <QLabel>

#include <algorithm>
#include <vector>

#include "Common.h"
#include "Devicepaper.h"
#include "Main.h"
#include "Pdfxchange3.h"
#include "Printerproperties.h"
#include "Printers.h"
#include "Winbridge.h"

namespace stikora {

using namespace AppSettings;

namespace {

constexpr DWORD kPaperFields = DM_ORIENTATION | DM_PAPERSIZE | DM_COPIES | DM_COLLATE;  // 0x8103
constexpr DWORD kUserPaperFields = DM_PAPERLENGTH | DM_PAPERWIDTH | DM_PELSWIDTH | DM_PELSHEIGHT;  // 0x18000C

constexpr int kPaperIdRole = Qt::UserRole;
constexpr int kPaperWidthRole = Qt::UserRole + 1;
constexpr int kPaperLengthRole = Qt::UserRole + 2;

}  // namespace

PaperItem PaperItemAt(const TStikoraMainForm& form, int index) {
  PaperItem item;
  if (index < 0 || index >= form.cmbPaperSize->count()) return item;
  item.id = form.cmbPaperSize->itemData(index, kPaperIdRole).toInt();
  item.width = form.cmbPaperSize->itemData(index, kPaperWidthRole).toInt();
  item.length = form.cmbPaperSize->itemData(index, kPaperLengthRole).toInt();
  return item;
}

void FillPrinterCombo(TStikoraMainForm& form) {
  QString remembered = form.cmbPrinter->currentText();
  form.cmbPrinter->clear();
  std::vector<PrinterEntry> printers;
  EnumPrinterEntries(PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS, printers);
  for (const PrinterEntry& p : printers)
    if (p.driver != kDriverName) form.cmbPrinter->addItem(QString::fromStdU16String(p.name));

  auto find = [&](const QString& text) {
    return text.isEmpty() ? -1 : form.cmbPrinter->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
  };
  int index = find(remembered);
  if (index < 0) index = find(ToQString(PrinterName));
  if (index < 0) {
    char16_t name[256] = {};
    DWORD size = 255;
    if (GetDefaultPrinterW(name, &size)) index = find(QString::fromUtf16(name));
  }
  if (index < 0 && form.cmbPrinter->count() > 0) index = 0;
  form.cmbPrinter->setCurrentIndex(index);

  PrinterName = ToUniStr(form.cmbPrinter->currentText());
  if (PrinterName.IsEmpty()) {
    MemBuf_Clear(CurrentDevMode.Handle());
    return;
  }
  LoadPrinterInfo(form);
  DevicePaperList.Load();
}

void LoadPrinterInfo(TStikoraMainForm& form) {
  MemBuf_Clear(CurrentDevMode.Handle());
  if (PrinterName.IsEmpty()) return;
  vessa::UniStr name;
  name.AssignCopy(PrinterName);
  Printer printer;
  if (!printer.Open(name.CStr())) return;
  ReadCurrentDevMode(form.Handle(), printer, name.CStr(), CurrentDevMode);

  PrinterModel = PrinterDriverName(printer);
  form.lblPrinterModel->setText(ToQString(PrinterModel));
  FillPaperCombo(form, name.CStr(), CurrentDevMode);
}

void FillPaperCombo(TStikoraMainForm& form, const char16_t* printer, const vessa::MemBuf& devMode) {
  PaperList list;
  ReadPaperList(printer, DevModeOf(devMode), list);
  QComboBox* box = form.cmbPaperSize;
  box->clear();
  for (int i = 0; i < list.count; ++i) {
    std::u16string_view paperName = list.Name(i);
    box->addItem(QString::fromUtf16(paperName.data(), qsizetype(paperName.size())));
    box->setItemData(i, int(list.ids[size_t(i)]), kPaperIdRole);
    box->setItemData(i, int(list.sizes[size_t(i)].x), kPaperWidthRole);
    box->setItemData(i, int(list.sizes[size_t(i)].y), kPaperLengthRole);
  }
  int index = -1;
  if (const DEVMODEW* current = DevModeOf(CurrentDevMode))
    for (int i = 0; i < list.count; ++i)
      if (list.ids[size_t(i)] == WORD(current->dmPaperSize)) index = i;
  if (!PaperSize.IsEmpty()) {
    int named = box->findText(ToQString(PaperSize), Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (named >= 0) index = named;
  }
  box->setCurrentIndex(index);
  ApplyPaperSelection(form);
}

void ApplyPaperSelection(TStikoraMainForm& form) {
  int index = form.cmbPaperSize->currentIndex();
  if (!DevModeOf(CurrentDevMode) || index < 0) return;
  vessa::UniStr name;
  name.AssignCopy(PrinterName);
  Printer printer;
  if (!printer.Open(name.CStr())) return;
  LONG size = DevModeSize(form.Handle(), printer, name.CStr());
  if (size == 0 || !EnsureLength(CurrentDevMode, size)) return;
  PaperItem item = PaperItemAt(form, index);
  DEVMODEW* dm = DevModeOf(CurrentDevMode);
  dm->dmPaperSize = SHORT(item.id);
  dm->dmFields |= kPaperFields;
  if (item.id == DMPAPER_USER) {
    dm->dmPaperWidth = ClampShort(item.width);
    dm->dmPaperLength = ClampShort(item.length);
    dm->dmPelsWidth = DWORD(std::max(item.width, 0));
    dm->dmPelsHeight = DWORD(std::max(item.length, 0));
    dm->dmFields |= kUserPaperFields;
  }
  DocumentPropertiesW(form.Handle(), printer.Handle(), Mutable(name.CStr()), dm, dm, DM_IN_BUFFER | DM_OUT_BUFFER);
}

void cmbPrinterChange(TStikoraMainForm& form, QObject* /*sender*/) {
  PrinterName = ToUniStr(form.cmbPrinter->currentText());
  form.lblPrinterModel->clear();
  LoadPrinterInfo(form);
  DevicePaperList.Load();
}

void cmbPaperSizeChange(TStikoraMainForm& form, QObject* /*sender*/) { ApplyPaperSelection(form); }

void btnPrinterPropertiesClick(TStikoraMainForm& form, QObject* /*sender*/) {
  if (!DevModeOf(CurrentDevMode)) LoadPrinterInfo(form);
  if (PrinterName.IsEmpty()) return;
  vessa::UniStr name;
  name.AssignCopy(PrinterName);
  InstallPrinterPropertiesDialog();
  Printer printer;
  if (!printer.Open(name.CStr())) return;
  LONG size = DevModeSize(form.Handle(), printer, name.CStr());
  if (!DevModeOf(CurrentDevMode) || size == 0 || !EnsureLength(CurrentDevMode, size)) return;
  DEVMODEW* dm = DevModeOf(CurrentDevMode);
  dm->dmFields |= kPaperFields;
  SetWindowTopmost(&form, false);
  LONG result = DocumentPropertiesW(form.Handle(), printer.Handle(), Mutable(name.CStr()), dm, dm,
                                    DM_IN_BUFFER | DM_IN_PROMPT | DM_OUT_BUFFER);
  SetWindowTopmost(&form, true);
  printer.Close();
  if (result == IDOK) FillPaperCombo(form, name.CStr(), CurrentDevMode);
}

}  // namespace stikora
