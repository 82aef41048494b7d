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

class QLineEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

class TListDialog : public QDialog {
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

 protected:
  struct ListControls {
    QWidget* header1 = nullptr;  // browse mode's button bar
    QWidget* header2 = nullptr;  // edit bar
    QTreeWidget* listView = nullptr;
    QPushButton* btnClose = nullptr;
    QPushButton* btnAddUpdate = nullptr;        // "추가" or "수정"
    QLineEdit* firstEdit = nullptr;             // focused when editing starts
  };
  // Called once by the form after setupUi. Enter in one of `enterEdits` is
  // swallowed and handed to EditKeyPress.
  void AttachListControls(const ListControls& controls, std::initializer_list<QLineEdit*> enterEdits);

  // Edit mode on (adding or changing) or off (emNone).
  void SetEditMode(EditMode mode);
  // The confirm button's caption tells which edit is open.
  bool ConfirmAdds() const;

  void ShowError(const QString& text);
  // True for Yes.
  bool AskYesNo(const QString& text);

  // The selected row's index, -1 without one.
  int SelectedIndex() const;
  void SelectRow(int index);
  // Whether a row other than `except` shows `text` in `column`.
  bool OtherRowHasText(int column, const QString& text, int except) const;

  // Enter (13) in an edit: true when it was handled (and is swallowed).
  virtual bool EditKeyPress(int key) = 0;
  // The dialog is about to close (never while editing).
  virtual void FormClose() {}

  bool eventFilter(QObject* watched, QEvent* event) override;

  ListControls ui_;

 private:
  void SetCloseEnabled(bool enabled);

  EditMode mode_ = emNone;
  bool closeEnabled_ = true;
  std::vector<QLineEdit*> enterEdits_;
};

// The number in an edit as the dialogs read it: trimmed, then its leading
// decimal number (0 when it has no digit).
double EditNumber(const QLineEdit* edit);
// A number in the short general form the lists show (1.0 as "1").
QString GeneralText(double value);
