// The size mapping dialog: the user's table of content sizes (with a
// tolerance) and the label sizes they map to, in priority order. Every change
// is written to SizeMapping.ini at once.
#pragma once
#include "Listdialog.h"
#include "ui_Configsizemapping.h"

namespace stikora {

class TStikoraMainForm;

class TConfigSizeMappingForm : public TListDialog, public Ui::TConfigSizeMappingForm {
  Q_OBJECT

 public:
  // Columns of listView; the four numbers are hidden and fill the edits.
  enum Column {
    colPriority = 0,
    colWidth,
    colLength,
    colLabelWidth,
    colLabelLength,
    colSize,
    colTolerance,
    colLabelSize,
  };

  explicit TConfigSizeMappingForm(QWidget* owner = nullptr);

 public slots:
  void FormCreate();
  void btnUpClick();
  void btnDownClick();
  void btnAddUpdateClick() override;
  bool edtWidthKeyPress(int key) { return EditKeyPress(key); }

 protected:
  void ClearEdits() override;
  void LoadEdits(int index) override;
  bool DeleteEntry(int index) override;
  void DeleteAllEntries() override;
  void EntriesDeleted() override;

 private:
  void FillList();
  void FillRow(int index);
  void Renumber();
  void SaveList();
  void MoveEntry(int from, int to);
};

// The dialog of the main window's system menu: a new dialog owned by the caller.
QDialog* CreateSizeMappingForm(TStikoraMainForm& owner);

}  // namespace stikora
