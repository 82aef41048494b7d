// What the program's list dialogs (size mapping, device papers, driver
// manager) have in common: a list with a button bar above it, an edit bar
// that takes the button bar's place while an entry is added or changed, and
// a close button below. While an edit is open the list and the close button
// are disabled, the close entry of the window menu is greyed and the dialog
// refuses to close, so that nothing half-entered is lost. Failures are
// message boxes captioned "오류" with the error icon; questions are captioned
// "확인" with Yes and No.
#pragma once
#include <QDialog>
#include <QString>

#include <initializer_list>
#include <vector>

#include "Report.h"

class QLineEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

namespace stikora {

class TListDialog : public QDialog, public ErrorReport {
  Q_OBJECT

 public:
  enum EditMode { emNone = 0, emAdding = 1, emChanging = 2 };

  explicit TListDialog(QWidget* owner = nullptr);

  EditMode Mode() const { return mode_; }
  bool Editing() const { return mode_ != emNone; }
  // Whether the window menu's close entry is offered (greyed while editing).
  bool CloseEnabled() const { return closeEnabled_; }

  // Closing goes through here in every way (close box, Escape, btnClose,
  // done()): refused while editing; otherwise FormClose runs first.
  void done(int result) override;

 public slots:
  // The handlers every list dialog shares; what differs between the dialogs
  // is in the hooks further down.
  // Empty edits for a new entry.
  void btnAddClick();
  // The selected row's values in the edits; without a selection, an error.
  void btnUpdateClick();
  // The selected row deleted after Yes; without a selection, an error.
  void btnDeleteClick();
  // Every row deleted after Yes; nothing is asked of an empty list (nor in
  // a dialog without a btnDeleteAll).
  void btnDeleteAllClick();
  // Edit mode off without changes.
  void btnAddUpdateCancelClick();
  // Takes the open edit into the list (or refuses it with a message).
  virtual void btnAddUpdateClick() = 0;

 protected:
  struct ListControls {
    QWidget* header1 = nullptr;  // browse mode's button bar
    QWidget* header2 = nullptr;  // edit bar
    QTreeWidget* listView = nullptr;
    QPushButton* btnClose = nullptr;
    QPushButton* btnAdd = nullptr;
    QPushButton* btnUpdate = nullptr;
    QPushButton* btnDelete = nullptr;
    QPushButton* btnDeleteAll = nullptr;        // not every dialog has one
    QPushButton* btnAddUpdate = nullptr;        // "추가" or "수정"
    QPushButton* btnAddUpdateCancel = nullptr;
    QLineEdit* firstEdit = nullptr;             // focused when editing starts
  };
  // The shared controls of a form made by setupUi: every list dialog's form
  // names them alike.
  template <class Form>
  static ListControls ControlsOf(Form& form, QLineEdit* firstEdit) {
    ListControls controls;
    controls.header1 = form.header1;
    controls.header2 = form.header2;
    controls.listView = form.listView;
    controls.btnClose = form.btnClose;
    controls.btnAdd = form.btnAdd;
    controls.btnUpdate = form.btnUpdate;
    controls.btnDelete = form.btnDelete;
    if constexpr (requires { form.btnDeleteAll; }) controls.btnDeleteAll = form.btnDeleteAll;
    controls.btnAddUpdate = form.btnAddUpdate;
    controls.btnAddUpdateCancel = form.btnAddUpdateCancel;
    controls.firstEdit = firstEdit;
    return controls;
  }
  // Called once by the form after setupUi: the shared buttons are connected
  // to the handlers below. Enter in one of `enterEdits` is swallowed and
  // handed to EditKeyPress.
  void AttachListControls(const ListControls& controls, std::initializer_list<QLineEdit*> enterEdits);

  // Edit mode on (adding or changing) or off (emNone).
  void SetEditMode(EditMode mode);
  // The confirm button's caption tells which edit is open.
  bool ConfirmAdds() const;

  // A failure captioned "오류".
  void ShowError(const QString& text);
  void ShowError(const QString& text, const QString& caption) override;
  // True for Yes.
  bool AskYesNo(const QString& text);

  // The selected row's index, -1 without one.
  int SelectedIndex() const;
  // The selected row's index; without one, -1 after `noSelection` was shown.
  int SelectedIndexOrError(const QString& noSelection);
  // The row being changed (-1 while adding or browsing).
  int EditIndex() const { return editIndex_; }
  void SelectRow(int index);
  // Whether a row other than `except` shows `text` in `column`.
  bool OtherRowHasText(int column, const QString& text, int except) const;

  // Enter (13) in an edit runs btnAddUpdateClick: true when it was handled
  // (and is swallowed).
  bool EditKeyPress(int key);

  // Hooks of the shared handlers.
  // Adding starts: the edits get a new entry's values.
  virtual void ClearEdits() = 0;
  // Changing starts: the row's values go into the edits.
  virtual void LoadEdits(int index) = 0;
  // The entry behind the row is deleted; false (after saying why) keeps the row.
  virtual bool DeleteEntry(int index) = 0;
  // Every entry is deleted (only dialogs with a btnDeleteAll).
  virtual void DeleteAllEntries() {}
  // Rows were deleted and the entries with them.
  virtual void EntriesDeleted() {}
  // The dialog is about to close (never while editing).
  virtual void FormClose() {}

  bool eventFilter(QObject* watched, QEvent* event) override;

  ListControls ui_;

 private:
  void SetCloseEnabled(bool enabled);

  EditMode mode_ = emNone;
  int editIndex_ = -1;
  bool closeEnabled_ = true;
  std::vector<QLineEdit*> enterEdits_;
};

// The number in an edit as the dialogs read it: trimmed, then its leading
// decimal number (0 when it has no digit).
double EditNumber(const QLineEdit* edit);
// A number in the short general form the lists show (1.0 as "1").
QString GeneralText(double value);

}  // namespace stikora
