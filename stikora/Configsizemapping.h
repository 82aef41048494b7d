// The size mapping dialog: the user's table of content sizes (with a
// tolerance) and the label sizes they map to, in priority order. Every change
// is written to SizeMapping.ini at once.
#pragma once
#include "Listdialog.h"
#include "ui_Configsizemapping.h"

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
  void btnAddClick();
  void btnUpdateClick();
  void btnDeleteClick();
  void btnDeleteAllClick();
  void btnUpClick();
  void btnDownClick();
  void btnAddUpdateClick();
  void btnAddUpdateCancelClick();
  bool edtWidthKeyPress(int key);

 protected:
  bool EditKeyPress(int key) override { return edtWidthKeyPress(key); }

 private:
  void FillList();
  void FillRow(int index);
  void Renumber();
  void SaveList();
  void MoveEntry(int from, int to);

  int editIndex_ = -1;  // the entry being changed
};
