// The driver manager: the printers on the virtual PDF driver, with the paper
// of their current settings. The user adds, renames and deletes them and
// opens the driver's dialog on their default settings; whatever a program
// prints to one of them arrives in the queue. The spooler changes at once;
// the program's printer lists follow when the dialog closes.
#pragma once
#include "Listdialog.h"
#include "ui_Drivermanager.h"

namespace stikora {

class TStikoraMainForm;

class TDriverManagerForm : public TListDialog, public Ui::TDriverManagerForm {
  Q_OBJECT

 public:
  enum Column { colName = 0, colPaper, colOrientation, colLabelSize };

  explicit TDriverManagerForm(TStikoraMainForm& owner);

  // Whether a printer was added, renamed or deleted since the dialog opened.
  bool Changed() const { return changed_; }

 public slots:
  void FormCreate();
  void btnPropertiesClick();
  void btnAddUpdateClick() override;
  bool edtNameKeyPress(int key) { return EditKeyPress(key); }
  void listViewDblClick();

 protected:
  void ClearEdits() override;
  void LoadEdits(int index) override;
  bool DeleteEntry(int index) override;
  void FormClose() override;

 private:
  void FillRow(QTreeWidgetItem* row, const QString& name);
  bool AddDriverPrinter(const QString& name);

  TStikoraMainForm& owner_;
  bool changed_ = false;
};

// The dialog of the main window's system menu: a new dialog owned by the caller.
QDialog* CreateDriverManagerForm(TStikoraMainForm& owner);

}  // namespace stikora
