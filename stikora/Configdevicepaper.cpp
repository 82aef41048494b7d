// The device paper dialog: the model's papers listed with size, offsets and
// orientation, added, changed and deleted through the edit bar, each change
// written to the model folder at once.
#include "Configdevicepaper.h"

#include <QTreeWidget>

#include <utility>

#include "Common.h"
#include "Devicepaper.h"
#include "Main.h"
#include "Printers.h"
#include "Sizemapping.h"
#include "Texts.h"
#include "platform/errors.h"

namespace stikora {

using namespace AppSettings;

namespace {

const QString kSelectToEdit = QStringLiteral("변경할 항목을 먼저 선택하세요.");
const QString kPaperNotListed = QStringLiteral("선택한 용지를 프린터의 용지 목록에서 찾을 수 없습니다.");

QString OrientationText(int32_t orientation) {
  return UiText(orientation == 2 ? kTextLandscape : kTextPortrait);
}

// The system's text for the last error; a failure that left no reason gets `fallback`.
QString LastErrorOr(const QString& fallback) {
  return GetLastError() != ERROR_SUCCESS ? ToQString(GetLastErrorText()) : fallback;
}

}  // namespace

TConfigDevicePaperForm::TConfigDevicePaperForm(QWidget* owner) : TListDialog(owner) {
  setupUi(this);
  AttachListControls(ControlsOf(*this, edtWidth), {edtWidth, edtLength, edtOffset, edtMarginY});
  listView->setColumnHidden(colWidth, true);
  listView->setColumnHidden(colLength, true);

  connect(btnProperties, &QPushButton::clicked, this, &TConfigDevicePaperForm::btnPropertiesClick);
  connect(listView, &QTreeWidget::itemDoubleClicked, this, &TConfigDevicePaperForm::listViewDblClick);
  FormCreate();
}

void TConfigDevicePaperForm::FormCreate() {
  setWindowTitle(QStringLiteral("출력장치 용지 설정 - ") + ToQString(PrinterModel));
  listView->clear();
  for (int i = 0; i < DevicePaperList.Count(); ++i) {
    listView->addTopLevelItem(new QTreeWidgetItem());
    FillRow(i);
  }
}

void TConfigDevicePaperForm::FillRow(int index) {
  const DevicePaper& paper = DevicePaperList[index];
  QTreeWidgetItem* row = listView->topLevelItem(index);
  row->setText(colName, ToQString(paper.name));
  row->setText(colWidth, GeneralText(paper.width));
  row->setText(colLength, GeneralText(paper.length));
  row->setText(colOffset, GeneralText(paper.offset));
  row->setText(colMarginY, GeneralText(paper.marginY));
  row->setText(colOrientation, OrientationText(paper.orientation));
  row->setText(colPrintSize, ToQString(paper.printSize));
}

// The list and its files are kept in step after every command; a file that
// cannot be written is said at once, while the user still knows what changed.
void TConfigDevicePaperForm::SaveList() {
  if (DevicePaperList.Save()) return;
  ShowError(QStringLiteral("용지 설정을 저장할 수 없습니다.\n") + ToQString(GetLastErrorText()));
}

// A new paper is not in the list yet: no row stays selected.
void TConfigDevicePaperForm::ClearEdits() {
  edtWidth->clear();
  edtLength->clear();
  edtOffset->clear();
  edtMarginY->clear();
  listView->clearSelection();
}

void TConfigDevicePaperForm::LoadEdits(int index) {
  QTreeWidgetItem* row = listView->topLevelItem(index);
  edtWidth->setText(row->text(colWidth));
  edtLength->setText(row->text(colLength));
  edtOffset->setText(row->text(colOffset));
  edtMarginY->setText(row->text(colMarginY));
}

bool TConfigDevicePaperForm::DeleteEntry(int index) {
  DevicePaperList.Delete(index);
  return true;
}

void TConfigDevicePaperForm::DeleteAllEntries() {
  for (int i = DevicePaperList.Count() - 1; i >= 0; --i) DevicePaperList.Delete(i);
}

void TConfigDevicePaperForm::btnAddUpdateClick() {
  if (!Editing()) return;
  double width = EditNumber(edtWidth);
  double length = EditNumber(edtLength);
  double offset = EditNumber(edtOffset);
  double marginY = EditNumber(edtMarginY);
  // A label has a size: no side of it can be nothing or less.
  if (width <= 0 || length <= 0) {
    ShowError(UiText(kTextBadValue));
    return;
  }
  if (marginY < 0) marginY = 0;
  if (width > length) std::swap(width, length);
  vessa::UniStr name = SizeText(width, length);

  bool adding = ConfirmAdds();
  int except = adding ? -1 : EditIndex();
  if (!adding && (except < 0 || except >= DevicePaperList.Count())) return;
  if (OtherRowHasText(colName, ToQString(name), except)) {
    ShowError(UiText(kTextDuplicateSize));
    return;
  }
  int index = except;
  if (adding) {
    if (!DevicePaperList.Add(*this, name, width, length, offset, marginY)) return;
    index = DevicePaperList.Count() - 1;
    listView->addTopLevelItem(new QTreeWidgetItem());
  } else {
    DevicePaper& paper = DevicePaperList[index];
    // The settings file follows the new name before anything else changes;
    // when it cannot, the paper stays as it was and the edit stays open.
    if (!paper.name.Equals(name) && !RenameDevModeFile(paper, name)) {
      ShowError(ToQString(GetLastErrorText()));
      return;
    }
    paper.width = width;
    paper.length = length;
    paper.offset = offset;
    paper.marginY = marginY;
  }
  FillRow(index);
  SetEditMode(emNone);
  SelectRow(index);
  SaveList();
}

void TConfigDevicePaperForm::listViewDblClick() {
  if (SelectedIndex() >= 0) btnPropertiesClick();
}

void TConfigDevicePaperForm::btnPropertiesClick() {
  int index = SelectedIndex();
  if (index < 0 || index >= DevicePaperList.Count()) {
    ShowError(kSelectToEdit);
    return;
  }
  if (PrinterName.IsEmpty()) {
    ShowError(DriverMissingMessage());
    return;
  }
  DevicePaper& paper = DevicePaperList[index];
  // Settings that were never captured (or whose file is damaged) must not
  // reach the driver as a device mode.
  if (!IsCompleteDevMode(paper.devmode)) {
    ShowError(DevModeUnusableMessage(paper));
    return;
  }
  vessa::UniStr printer;
  printer.AssignCopy(PrinterName);
  bool ok = false;
  if (!EditDevMode(nullptr, printer.CStr(), paper.devmode, &ok)) {
    ShowError(ToQString(GetLastErrorText()));
    return;
  }
  // Also after Cancel: the driver's answer is what the paper holds from now on.
  int32_t paperWidth = 0, paperLength = 0;
  if (!GetDevModePaper(printer.CStr(), paper.devmode, nullptr, &paperWidth, &paperLength)) {
    ShowError(LastErrorOr(kPaperNotListed));
    return;
  }
  if (!SaveDevModeFile(paper)) {
    ShowError(ToQString(GetLastErrorText()));
    return;
  }
  paper.printSize = SizeText(paperWidth * 0.1, paperLength * 0.1);
  paper.orientation = DevModeOf(paper.devmode)->dmOrientation == DMORIENT_PORTRAIT ? 1 : 2;
  QTreeWidgetItem* row = listView->topLevelItem(index);
  row->setText(colOrientation, OrientationText(paper.orientation));
  row->setText(colPrintSize, ToQString(paper.printSize));
  SaveList();
}

QDialog* CreateDevicePaperForm(TStikoraMainForm& owner) { return new TConfigDevicePaperForm(&owner); }

}  // namespace stikora
