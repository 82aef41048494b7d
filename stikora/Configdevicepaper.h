// The device paper dialog: the label papers of the output printer's model,
// each with its size, placement and the printer settings captured for it.
// Every change is written to the model folder at once.
#pragma once
#include "Listdialog.h"
#include "ui_Configdevicepaper.h"

namespace stikora {

class TStikoraMainForm;

class TConfigDevicePaperForm : public TListDialog, public Ui::TConfigDevicePaperForm {
  Q_OBJECT

 public:
  // Columns of listView; Width and Length are hidden and fill the edits.
  enum Column {
    colName = 0,
    colWidth,
    colLength,
    colOffset,
    colMarginY,
    colOrientation,
    colPrintSize,
  };

  explicit TConfigDevicePaperForm(QWidget* owner = nullptr);

 public slots:
  void FormCreate();
  void btnAddUpdateClick() override;
  void btnPropertiesClick();
  bool edtWidthKeyPress(int key) { return EditKeyPress(key); }
  void listViewDblClick();

 protected:
  void ClearEdits() override;
  void LoadEdits(int index) override;
  bool DeleteEntry(int index) override;
  void DeleteAllEntries() override;
  void EntriesDeleted() override { SaveList(); }

 private:
  void FillRow(int index);
  void SaveList();
};

// The dialog of the main window's system menu: a new dialog owned by the caller.
QDialog* CreateDevicePaperForm(TStikoraMainForm& owner);

}  // namespace stikora
