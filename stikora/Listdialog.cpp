// The list dialogs' shared behaviour: the button bar and the edit bar that
// replaces it, the locks while an edit is open, and the message boxes.
#include "Listdialog.h"

#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTreeWidget>
#include <QWindow>

#include <algorithm>
#include <cmath>

#include "Common.h"
#include "Texts.h"
#include "Winbridge.h"
#include "vessa/core/number.h"

namespace stikora {

namespace {

const QString kConfirmAdd = QStringLiteral("추가");
const QString kConfirmChange = QStringLiteral("수정");
const QString kSelectToChange = QStringLiteral("수정할 항목을 먼저 선택하세요.");
const QString kSelectToDelete = QStringLiteral("삭제할 항목을 먼저 선택하세요.");
const QString kAskDelete = QStringLiteral("선택한 항목을 삭제하시겠습니까?");
const QString kAskDeleteAll = QStringLiteral("모두 삭제하시겠습니까?");

// Report-view grid lines: a thin line along the right and bottom of each cell.
class GridLineDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QStyledItemDelegate::paint(painter, option, index);
    painter->save();
    painter->setPen(option.palette.color(QPalette::Mid));
    painter->drawLine(option.rect.topRight(), option.rect.bottomRight());
    painter->drawLine(option.rect.bottomLeft(), option.rect.bottomRight());
    painter->restore();
  }
};

}  // namespace

TListDialog::TListDialog(QWidget* owner) : QDialog(owner) {}

void TListDialog::AttachListControls(const ListControls& controls, std::initializer_list<QLineEdit*> enterEdits) {
  ui_ = controls;
  enterEdits_.assign(enterEdits.begin(), enterEdits.end());
  for (QLineEdit* edit : enterEdits_) edit->installEventFilter(this);
  ui_.listView->setItemDelegate(new GridLineDelegate(ui_.listView));
  // Enter belongs to the edits: no button of the dialog is clicked by it.
  for (QPushButton* button : findChildren<QPushButton*>()) {
    button->setAutoDefault(false);
    button->setDefault(false);
  }
  connect(ui_.btnClose, &QPushButton::clicked, this, &QDialog::close);
  connect(ui_.btnAdd, &QPushButton::clicked, this, &TListDialog::btnAddClick);
  connect(ui_.btnUpdate, &QPushButton::clicked, this, &TListDialog::btnUpdateClick);
  connect(ui_.btnDelete, &QPushButton::clicked, this, &TListDialog::btnDeleteClick);
  if (ui_.btnDeleteAll) connect(ui_.btnDeleteAll, &QPushButton::clicked, this, &TListDialog::btnDeleteAllClick);
  connect(ui_.btnAddUpdate, &QPushButton::clicked, this, &TListDialog::btnAddUpdateClick);
  connect(ui_.btnAddUpdateCancel, &QPushButton::clicked, this, &TListDialog::btnAddUpdateCancelClick);
  ui_.header2->hide();
  ui_.header1->show();
}

void TListDialog::SetEditMode(EditMode mode) {
  mode_ = mode;
  bool editing = mode != emNone;
  if (editing) ui_.btnAddUpdate->setText(mode == emAdding ? kConfirmAdd : kConfirmChange);
  ui_.header1->setVisible(!editing);
  ui_.header2->setVisible(editing);
  ui_.listView->setEnabled(!editing);
  ui_.btnClose->setEnabled(!editing);
  SetCloseEnabled(!editing);
  if (editing && ui_.firstEdit) ui_.firstEdit->setFocus();
}

bool TListDialog::ConfirmAdds() const { return ui_.btnAddUpdate->text() == kConfirmAdd; }

// The window menu's close entry follows the native window's close button
// hint; the widget's own flags stay untouched, since changing them would hide
// the dialog.
void TListDialog::SetCloseEnabled(bool enabled) {
  closeEnabled_ = enabled;
  if (QWindow* native = windowHandle()) native->setFlag(Qt::WindowCloseButtonHint, enabled);
}

void TListDialog::done(int result) {
  if (Editing()) return;
  FormClose();
  QDialog::done(result);
}

void TListDialog::ShowError(const QString& text) { ShowError(text, UiText(kCaptionError)); }

void TListDialog::ShowError(const QString& text, const QString& caption) {
  ShowMessageBox(this, text, caption, MB_OK | MB_ICONERROR);
}

bool TListDialog::AskYesNo(const QString& text) {
  return ShowMessageBox(this, text, UiText(kTextConfirm), MB_YESNO | MB_ICONQUESTION) == IDYES;
}

int TListDialog::SelectedIndex() const {
  const QList<QTreeWidgetItem*> selected = ui_.listView->selectedItems();
  return selected.isEmpty() ? -1 : ui_.listView->indexOfTopLevelItem(selected.first());
}

void TListDialog::SelectRow(int index) {
  QTreeWidgetItem* item = ui_.listView->topLevelItem(index);
  if (!item) return;
  ui_.listView->setCurrentItem(item);
  ui_.listView->clearSelection();
  item->setSelected(true);
  ui_.listView->scrollToItem(item);
}

int TListDialog::SelectedIndexOrError(const QString& noSelection) {
  int index = SelectedIndex();
  if (index < 0) ShowError(noSelection);
  return index;
}

void TListDialog::btnAddClick() {
  ClearEdits();
  editIndex_ = -1;
  SetEditMode(emAdding);
}

void TListDialog::btnUpdateClick() {
  int index = SelectedIndexOrError(kSelectToChange);
  if (index < 0) return;
  LoadEdits(index);
  editIndex_ = index;
  SetEditMode(emChanging);
}

void TListDialog::btnDeleteClick() {
  int index = SelectedIndexOrError(kSelectToDelete);
  if (index < 0) return;
  if (!AskYesNo(kAskDelete)) return;
  if (!DeleteEntry(index)) return;
  delete ui_.listView->takeTopLevelItem(index);
  EntriesDeleted();
}

void TListDialog::btnDeleteAllClick() {
  // A dialog without the button has no way to delete everything at once.
  if (!ui_.btnDeleteAll || ui_.listView->topLevelItemCount() == 0) return;
  if (!AskYesNo(kAskDeleteAll)) return;
  DeleteAllEntries();
  ui_.listView->clear();
  EntriesDeleted();
}

void TListDialog::btnAddUpdateCancelClick() { SetEditMode(emNone); }

bool TListDialog::EditKeyPress(int key) {
  if (key != 13) return false;
  btnAddUpdateClick();
  return true;
}

bool TListDialog::OtherRowHasText(int column, const QString& text, int except) const {
  for (int i = 0; i < ui_.listView->topLevelItemCount(); ++i)
    if (i != except && ui_.listView->topLevelItem(i)->text(column) == text) return true;
  return false;
}

bool TListDialog::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    auto* edit = qobject_cast<QLineEdit*>(watched);
    auto key = static_cast<QKeyEvent*>(event)->key();
    if (edit && (key == Qt::Key_Return || key == Qt::Key_Enter) &&
        std::find(enterEdits_.begin(), enterEdits_.end(), edit) != enterEdits_.end())
      return EditKeyPress(13);
  }
  return QDialog::eventFilter(watched, event);
}

double EditNumber(const QLineEdit* edit) {
  const QString text = edit->text().trimmed();
  double value = WText_ToDouble(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<int32_t>(text.size()),
                                nullptr);
  // Only a finite number is a length; anything else reads as no number.
  return std::isfinite(value) ? value : 0;
}

QString GeneralText(double value) { return ToQString(RealText(value)); }

}  // namespace stikora
