// The driver manager dialog: the virtual driver's printers with their current
// paper, and adding, renaming, deleting them and opening the driver's dialog
// on their default settings through the spooler.
#include "Drivermanager.h"

#include <QTreeWidget>

#include <algorithm>

#include "Common.h"
#include "Main.h"
#include "Pdfxchange3.h"
#include "Printers.h"
#include "Printerselection.h"
#include "Sizemapping.h"
#include "Texts.h"
#include "platform/errors.h"

namespace stikora {

using namespace AppSettings;

namespace {

const QString kSelectPrinter = QStringLiteral("프린터를 먼저 선택하세요.");

const char16_t* Text(const QString& text) { return reinterpret_cast<const char16_t*>(text.utf16()); }

// dmDeviceName holds at most 31 characters and the NUL; a cut never splits a
// surrogate pair.
void SetDeviceName(DEVMODEW* dm, const QString& name) {
  std::fill(std::begin(dm->dmDeviceName), std::end(dm->dmDeviceName), char16_t(0));
  int n = std::min<int>(static_cast<int>(name.size()), CCHDEVICENAME - 1);
  if (n > 0 && n < name.size() && name.at(n - 1).isHighSurrogate()) --n;
  for (int i = 0; i < n; ++i) dm->dmDeviceName[i] = name.at(i).unicode();
}

}  // namespace

TDriverManagerForm::TDriverManagerForm(TStikoraMainForm& owner) : TListDialog(&owner), owner_(owner) {
  setupUi(this);
  AttachListControls(ControlsOf(*this, edtName), {edtName});

  connect(btnProperties, &QPushButton::clicked, this, &TDriverManagerForm::btnPropertiesClick);
  connect(listView, &QTreeWidget::itemDoubleClicked, this, &TDriverManagerForm::listViewDblClick);
  FormCreate();
}

void TDriverManagerForm::FormCreate() {
  listView->clear();
  for (int32_t i = 0; i < VirtualPrinterList.Count(); ++i) {
    auto* row = new QTreeWidgetItem();
    listView->addTopLevelItem(row);
    FillRow(row, ToQString(VirtualPrinterList[i]));
  }
}

void TDriverManagerForm::FillRow(QTreeWidgetItem* row, const QString& name) {
  vessa::UniStr paper;
  int32_t width = 0, length = 0, orientation = 1;
  bool found = GetPrinterPaper(Text(name), &paper, &width, &length, &orientation);
  row->setText(colName, name);
  row->setText(colPaper, found ? ToQString(paper) : QString());
  row->setText(colOrientation, UiText(orientation == DMORIENT_PORTRAIT ? kTextPortrait : kTextLandscape));
  row->setText(colLabelSize, found ? ToQString(SizeText(width * 0.1, length * 0.1)) : QString());
}

void TDriverManagerForm::ClearEdits() { edtName->clear(); }

void TDriverManagerForm::LoadEdits(int index) { edtName->setText(listView->topLevelItem(index)->text(colName)); }

// The printer leaves the spooler first; when it cannot, its row stays.
bool TDriverManagerForm::DeleteEntry(int index) {
  QString name = listView->topLevelItem(index)->text(colName);
  PRINTER_DEFAULTSW defaults{nullptr, nullptr, DELETE};
  HANDLE printer = nullptr;
  if (!OpenPrinterW(Mutable(Text(name)), &printer, &defaults)) {
    ShowError(ToQString(GetLastErrorText()));
    return false;
  }
  if (!DeletePrinter(printer)) {
    DWORD error = GetLastError();
    ClosePrinter(printer);
    SetLastError(error);
    ShowError(ToQString(GetLastErrorText()));
    return false;
  }
  ClosePrinter(printer);
  changed_ = true;
  return true;
}

void TDriverManagerForm::listViewDblClick() {
  if (SelectedIndex() >= 0) btnPropertiesClick();
}

void TDriverManagerForm::btnPropertiesClick() {
  int index = SelectedIndexOrError(kSelectPrinter);
  if (index < 0) return;
  QTreeWidgetItem* row = listView->topLevelItem(index);
  QString name = row->text(colName);
  bool ok = false;
  // Also after Cancel the settings were stored back: the row shows what is there.
  if (!EditPrinterDefaults(nullptr, Text(name), &ok)) {
    ShowError(ToQString(GetLastErrorText()));
    return;
  }
  FillRow(row, name);
}

// A new printer on the driver, with the driver's initial settings carrying
// the printer's name. Without a whole initial device mode nothing is added.
bool TDriverManagerForm::AddDriverPrinter(const QString& name) {
  vessa::UniStr path;
  path.AssignCopy(LibPath);
  path.Append(kDriverInitDevModeFile);
  vessa::MemBuf devMode;
  devMode.LoadFile(path.CStr());
  DEVMODEW* dm = DevModeOf(devMode);
  if (!dm) {
    ShowError(QStringLiteral("'") + ToQString(path) + QStringLiteral("' 파일이 없거나 손상되었습니다."));
    return false;
  }
  SetDeviceName(dm, name);
  PRINTER_INFO_2W info{};
  info.pPrinterName = Mutable(Text(name));
  info.pPortName = Mutable(kDriverPortName);
  info.pDriverName = Mutable(kDriverName);
  info.pDevMode = dm;
  info.pPrintProcessor = Mutable(kDriverPrintProcessor);
  info.pDatatype = Mutable(kDriverDatatype);
  info.Attributes = kDriverPrinterAttributes;
  info.Priority = kDriverPrinterPriority;
  HANDLE printer = AddPrinterW(nullptr, 2, reinterpret_cast<BYTE*>(&info));
  if (!printer) {
    ShowError(ToQString(GetLastErrorText()));
    return false;
  }
  ClosePrinter(printer);
  return true;
}

void TDriverManagerForm::btnAddUpdateClick() {
  if (!Editing()) return;
  QString name = edtName->text().trimmed();
  if (name.isEmpty()) return;
  if (ConfirmAdds()) {
    if (!AddDriverPrinter(name)) return;
    auto* row = new QTreeWidgetItem();
    listView->addTopLevelItem(row);
    FillRow(row, name);
    changed_ = true;
    SetEditMode(emNone);
    SelectRow(listView->indexOfTopLevelItem(row));
    return;
  }
  QTreeWidgetItem* row = listView->topLevelItem(EditIndex());
  if (!row) return;
  QString old = row->text(colName);
  if (old != name) {
    if (!RenamePrinter(Text(old), Text(name))) {
      ShowError(ToQString(GetLastErrorText()));
      return;
    }
    FillRow(row, name);
    changed_ = true;
  }
  SetEditMode(emNone);
  SelectRow(EditIndex());
}

void TDriverManagerForm::FormClose() {
  if (!changed_) return;
  RefreshVirtualPrinterList();
  FillPrinterCombo(owner_);
}

QDialog* CreateDriverManagerForm(TStikoraMainForm& owner) { return new TDriverManagerForm(owner); }

}  // namespace stikora
