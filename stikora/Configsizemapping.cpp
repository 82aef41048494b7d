// The size mapping dialog: the mapping table listed in priority order,
// entries added, changed, moved and deleted through the edit bar, each change
// written to SizeMapping.ini at once.
#include "Configsizemapping.h"

#include <QScreen>
#include <QTreeWidget>

#include <utility>

#include "Common.h"
#include "Main.h"
#include "Sizemapping.h"
#include "Texts.h"

namespace stikora {

namespace {

const QString kSelectToMove = QStringLiteral("이동할 항목을 먼저 선택하세요.");

}  // namespace

TConfigSizeMappingForm::TConfigSizeMappingForm(QWidget* owner) : TListDialog(owner) {
  setupUi(this);
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint);
  // Centred on the screen, not on the main window (which sits in a corner).
  if (QScreen* screen = this->screen()) move(screen->availableGeometry().center() - rect().center());
  AttachListControls(ControlsOf(*this, edtWidth), {edtWidth, edtLength, edtTolerance, edtLabelWidth, edtLabelLength});
  for (int column : {colWidth, colLength, colLabelWidth, colLabelLength}) listView->setColumnHidden(column, true);

  connect(btnUp, &QPushButton::clicked, this, &TConfigSizeMappingForm::btnUpClick);
  connect(btnDown, &QPushButton::clicked, this, &TConfigSizeMappingForm::btnDownClick);
  FormCreate();
}

void TConfigSizeMappingForm::FormCreate() { FillList(); }

void TConfigSizeMappingForm::FillRow(int index) {
  const SizeMapping& entry = SizeMappingList[index];
  QTreeWidgetItem* row = listView->topLevelItem(index);
  row->setText(colWidth, GeneralText(entry.width));
  row->setText(colLength, GeneralText(entry.length));
  row->setText(colLabelWidth, GeneralText(entry.labelWidth));
  row->setText(colLabelLength, GeneralText(entry.labelLength));
  row->setText(colSize, ToQString(SizeText(entry.width, entry.length)));
  row->setText(colTolerance, GeneralText(entry.tolerance));
  row->setText(colLabelSize, ToQString(SizeText(entry.labelWidth, entry.labelLength)));
}

void TConfigSizeMappingForm::FillList() {
  int count = SizeMappingList.Count();
  for (int i = 0; i < count; ++i) {
    if (i >= listView->topLevelItemCount()) listView->addTopLevelItem(new QTreeWidgetItem());
    FillRow(i);
  }
  while (listView->topLevelItemCount() > count) delete listView->takeTopLevelItem(count);
  Renumber();
}

void TConfigSizeMappingForm::Renumber() {
  for (int i = 0; i < listView->topLevelItemCount(); ++i)
    listView->topLevelItem(i)->setText(colPriority, ToQString(IntText(i + 1)));
}

// The table and its file are kept in step after every command; a file that
// cannot be written is said at once, while the user still knows what changed.
void TConfigSizeMappingForm::SaveList() {
  if (SizeMappingList.Save()) return;
  ShowError(QStringLiteral("'") + ToQString(TSizeMappingList::FilePath()) +
            QStringLiteral("' 파일을 저장할 수 없습니다.\n") + ToQString(GetLastErrorText()));
}

// A new entry is not in the list yet: no row stays selected.
void TConfigSizeMappingForm::ClearEdits() {
  edtWidth->clear();
  edtLength->clear();
  edtLabelWidth->clear();
  edtLabelLength->clear();
  edtTolerance->setText(QStringLiteral("1.0"));
  listView->clearSelection();
}

void TConfigSizeMappingForm::LoadEdits(int index) {
  QTreeWidgetItem* row = listView->topLevelItem(index);
  edtWidth->setText(row->text(colWidth));
  edtLength->setText(row->text(colLength));
  edtLabelWidth->setText(row->text(colLabelWidth));
  edtLabelLength->setText(row->text(colLabelLength));
  edtTolerance->setText(row->text(colTolerance));
}

void TConfigSizeMappingForm::btnAddUpdateClick() {
  if (!Editing()) return;
  double width = EditNumber(edtWidth);
  double length = EditNumber(edtLength);
  double tolerance = EditNumber(edtTolerance);
  double labelWidth = EditNumber(edtLabelWidth);
  double labelLength = EditNumber(edtLabelLength);
  if (width <= 0 || length <= 0 || labelWidth <= 0 || labelLength <= 0 || tolerance < 0) {
    ShowError(UiText(kTextBadValue));
    return;
  }
  if (width > length) std::swap(width, length);
  if (labelWidth > labelLength) std::swap(labelWidth, labelLength);

  bool adding = ConfirmAdds();
  int except = adding ? -1 : EditIndex();
  if (!adding && (except < 0 || except >= SizeMappingList.Count())) return;
  if (OtherRowHasText(colSize, ToQString(SizeText(width, length)), except)) {
    ShowError(UiText(kTextDuplicateSize));
    return;
  }
  int index = except;
  if (adding) {
    if (!SizeMappingList.Add(width, length, tolerance, labelWidth, labelLength)) return;
    index = SizeMappingList.Count() - 1;
    listView->addTopLevelItem(new QTreeWidgetItem());
  } else {
    SizeMapping& entry = SizeMappingList[index];
    entry.width = width;
    entry.length = length;
    entry.tolerance = tolerance;
    entry.labelWidth = labelWidth;
    entry.labelLength = labelLength;
  }
  FillRow(index);
  SetEditMode(emNone);
  SelectRow(index);
  Renumber();
  SaveList();
}

bool TConfigSizeMappingForm::DeleteEntry(int index) {
  SizeMappingList.Delete(index);
  return true;
}

void TConfigSizeMappingForm::DeleteAllEntries() {
  for (int i = SizeMappingList.Count() - 1; i >= 0; --i) SizeMappingList.Delete(i);
}

void TConfigSizeMappingForm::EntriesDeleted() {
  Renumber();
  SaveList();
}

void TConfigSizeMappingForm::MoveEntry(int from, int to) {
  std::swap(SizeMappingList[from], SizeMappingList[to]);
  SaveList();
  FillList();
  SelectRow(to);
}

void TConfigSizeMappingForm::btnUpClick() {
  int index = SelectedIndexOrError(kSelectToMove);
  if (index <= 0) return;
  MoveEntry(index, index - 1);
}

void TConfigSizeMappingForm::btnDownClick() {
  int index = SelectedIndexOrError(kSelectToMove);
  if (index < 0 || index >= SizeMappingList.Count() - 1) return;
  MoveEntry(index, index + 1);
}

QDialog* CreateSizeMappingForm(TStikoraMainForm& owner) {
  return new TConfigSizeMappingForm(&owner);
}

}  // namespace stikora
