// The queue scan and the label list: PDF files that the virtual printer
// driver writes into the queue folder are claimed (renamed to ".label"),
// analysed, and listed as one row per usable page; rows whose file has gone
// are dropped. Also the list's rows themselves, the list menu commands and the
// copies helpers of the print commands.
//
// Every row of the list owns one LabelRow, kept in column 0 of the row under
// RowObjectRole (Main.h) as a LabelRowPtr. The object is the row's identity:
// it stays the same while the row lives, whatever rows are added, removed or
// renumbered around it, so code that runs across scans (a print run lets the
// window process messages) remembers rows by their LabelRow and finds their
// current index with RowIndexOf, never by a remembered index. A holder of a
// LabelRowPtr keeps the object alive after its row is gone, so an address is
// never handed to a new row while someone still remembers it.
#pragma once
#include <QMetaType>
#include <QString>

#include <memory>

#include "Pdfpage.h"
#include "vessa/UniStr.h"
#include "vessa/core/fileinfo.h"

class QObject;
class QTreeWidgetItem;

namespace stikora {
class TStikoraMainForm;

// The object of one row of the label list.
struct LabelRow {
  // The document name: the queue file's name without ".label".
  vessa::UniStr document;
  // The page from 0 and the document's page count; -1 and 0 for an Error row.
  int32_t pageIndex = -1;
  int32_t pageCount = 0;
  // False for an Error row (a file that could not be analysed): it has no
  // page analysis and `info` is empty.
  bool hasPageInfo = false;
  PageInfo info;

  bool IsError() const { return !hasPageInfo; }
  // The queue file: QuePath + document + ".label".
  vessa::UniStr FilePath() const;
};
using LabelRowPtr = std::shared_ptr<LabelRow>;

}  // namespace stikora

Q_DECLARE_METATYPE(stikora::LabelRowPtr)

namespace stikora {

// ---- rows -----------------------------------------------------------------------

int RowCount(const TStikoraMainForm& form);
// The row's object; null for an index outside the list (or a row that has none).
LabelRowPtr RowObject(const TStikoraMainForm& form, int index);
LabelRowPtr RowObject(const QTreeWidgetItem* item);
// The row's current index, -1 when it is no longer in the list.
int RowIndexOf(const TStikoraMainForm& form, const LabelRow* row);

// Appends a row for page `pageIndex` of `pageCount` with its analysis and
// `copies`: caption the running number, then the document name, "%d/%d" of
// the page, the label size text and the copies. Returns the row's object.
LabelRowPtr AddPageRow(TStikoraMainForm& form, const vessa::UniStr& document, int32_t pageIndex,
                       int32_t pageCount, const PageInfo& info, int32_t copies);
// Appends an Error row: the document name, "Error", "Error", "1".
LabelRowPtr AddErrorRow(TStikoraMainForm& form, const vessa::UniStr& document);
// Removes the row only (its file stays); an index outside the list is ignored.
void RemoveRow(TStikoraMainForm& form, int index);
// Removes the row and, unless another row shows the same document, its file.
void DeleteRowAndFile(TStikoraMainForm& form, int index);
// Each row's caption becomes "%i" of its position from 1 (only where it differs).
void RenumberRows(TStikoraMainForm& form);

// ---- copies ------------------------------------------------------------------------
// A row's copies live in its copies column, which the copies edit and the
// copies prompt change: these read and write that text.

QString RowCopiesText(const TStikoraMainForm& form, int index);
// The copies text as a decimal number; 0 when it is not one.
int32_t RowCopies(const TStikoraMainForm& form, int index);
void SetRowCopies(TStikoraMainForm& form, int index, int32_t copies);
// True when the row is in the range that cmbRange shows: every row for
// "전체 라벨", the selected rows for "선택한 라벨".
bool RowInRange(const TStikoraMainForm& form, int index);
// The copies shared by every row in range (row 0's when none is in range);
// 0 when they differ, when there are no rows, or when the text is no number.
int32_t GetCommonCopies(const TStikoraMainForm& form);
// Enables both by-copy print buttons when GetCommonCopies is not 0.
void UpdateByCopyButtons(TStikoraMainForm& form);

// ---- the scan ------------------------------------------------------------------------

// The scan. sender: the timer or the refresh menu item (files younger than
// 3000 ms wait for a later scan), or null (the driver's saved-document
// message: every file counts).
void loadTimerTimer(TStikoraMainForm& form, QObject* sender);
// Sort order of queue files (two FILEINFO_ records): last write time
// ascending, equal times by name in ordinal order.
int32_t CompareQueueFiles(const void* a, const void* b);
// The claimed name of a queue file: for a name longer than 4 characters that
// ends with ".pdf" in any letter case, base + ".label", or base + "(n).label"
// for the first n from 2 to 9999 whose file does not exist in `folder`; false
// (and `claimed` untouched) for any other name.
bool ClaimedQueueName(const vessa::UniStr& folder, const vessa::UniStr& name, vessa::UniStr& claimed);

// ---- list menu ------------------------------------------------------------------------

void mnuDeleteClick(TStikoraMainForm& form, QObject* sender);
void mnuDeleteAllClick(TStikoraMainForm& form, QObject* sender);

}  // namespace stikora
