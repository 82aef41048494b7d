// The print commands: the label rows of the chosen range turned into jobs by
// label or by copy (numbering values and separator pages included), the run
// with its progress panel and cancel button, the precut exchange, and the
// printed rows deleted with their files.
#include "Printcommands.h"

#include <QCoreApplication>
#include <QSignalBlocker>
#include <QTimer>

#include <algorithm>
#include <climits>
#include <unordered_set>
#include <vector>

#include "Common.h"
#include "Job.h"
#include "Main.h"
#include "Precut.h"
#include "Queue.h"
#include "Texts.h"
#include "Winbridge.h"

namespace stikora {

using namespace AppSettings;

namespace {

constexpr char16_t kSegmentFile[] = u"Segment.label";
constexpr double kSegmentPageMm = 297.0;

// The command in progress, if any.
bool runUnderWay = false;
// A command was asked for while a run was under way.
bool refusedDuringRun = false;
// The rows the current command took into its jobs (its range, Error rows
// included): only these are deleted after the run, whatever rows scans add
// or remove while pages print.
std::vector<LabelRowPtr> runRows;

[[noreturn]] void RaiseNothingToPrint() {
  JobList.Clear();
  throw Exception(QStringLiteral("인쇄할 문서가 선택되지 않았습니다."));
}

[[noreturn]] void RaiseTooMany() {
  JobList.Clear();
  QString text = QStringLiteral("한 번에 인쇄할 수 있는 라벨은 ") + ToQString(IntText(kMaxPagesPerCommand)) +
                 QStringLiteral("장까지입니다. 나누어 인쇄하세요.");
  throw Exception(text);
}

// A serial start past the edit's maximum would be shown (and taken by the
// next run) as that maximum, and the numbers after it given out again.
[[noreturn]] void RaiseSerialExhausted() {
  JobList.Clear();
  throw Exception(QStringLiteral("일련번호는 ") + ToQString(IntText(kMaxNumberingStart)) +
                  QStringLiteral("까지입니다. 시작 번호를 바꾸세요."));
}

[[noreturn]] void RaiseBadCopies() {
  JobList.Clear();
  throw Exception(QStringLiteral("복사 매수가 올바르지 않습니다. 1부터 ") + ToQString(IntText(kMaxJobCopies)) +
                  QStringLiteral("까지의 값을 입력하세요."));
}

[[noreturn]] void RaiseCopiesDiffer() {
  JobList.Clear();
  throw Exception(QStringLiteral("복사 매수가 서로 다른 라벨은 부수별로 인쇄할 수 없습니다."));
}

// One row of the range: its object and copies.
struct RangeRow {
  LabelRowPtr row;
  int32_t copies = 0;
};

// What a command builds from: the rows in range in list order, the usable
// ones (not Error rows) apart.
struct Range {
  std::vector<LabelRowPtr> all;
  std::vector<RangeRow> usable;
};

Range CollectRange(const TStikoraMainForm& form) {
  Range range;
  for (int i = 0, n = RowCount(form); i < n; ++i) {
    if (!RowInRange(form, i)) continue;
    LabelRowPtr row = RowObject(form, i);
    if (!row) continue;
    range.all.push_back(row);
    if (!row->IsError()) range.usable.push_back({row, RowCopies(form, i)});
  }
  return range;
}

// Builds the jobs of one command; pages are counted against the limit.
class Builder {
 public:
  explicit Builder(TStikoraMainForm& form) : form_(form), counter_(NumberingInfo.startNo) {}

  int32_t NewJob(int32_t copies) {
    int32_t index = JobList.Add();
    if (index < 0) RaiseTooMany();
    JobList[index].copies = copies;
    return index;
  }
  // The row's page, numbered with the next counter value when `numbered`.
  void AddRow(int32_t job, const LabelRow& row, bool numbered) {
    Page& page = NewPage(job);
    page.path = row.FilePath();
    page.pageIndex = row.pageIndex;
    const PageInfo& info = row.info;
    page.pageWidth = info.pageWidth;
    page.pageHeight = info.pageHeight;
    page.x0 = info.x0;
    page.y0 = info.y0;
    page.x1 = info.x1;
    page.y1 = info.y1;
    // A page that found no label size (no mapping, no device paper) prints
    // its content at its own size: a 0 x 0 label would put a 2 mm speck on
    // the paper and then delete the document as printed.
    const bool sized = info.labelWidth > 0 && info.labelHeight > 0;
    page.labelWidth = sized ? info.labelWidth : info.x1 - info.x0;
    page.labelHeight = sized ? info.labelHeight : info.y1 - info.y0;
    page.labelName = info.labelName;
    page.number = numbered ? NextNumber() : -1;
  }
  // Separators go between rows: only once the job holds pages.
  void AddSeparators(int32_t job) {
    PageList& pages = JobList[job].pages;
    if (SegmentCount() == 0 || pages.Count() == 0) return;
    const Page& last = pages[pages.Count() - 1];
    vessa::UniStr name = last.labelName;
    AddSegmentPages(form_, job, last.labelWidth, last.labelHeight, name);
    pagesMade_ += SegmentCount();
    if (pagesMade_ > kMaxPagesPerCommand) RaiseTooMany();
  }
  int64_t Counter() const { return counter_; }

  static int32_t SegmentCount() { return std::clamp(SegmentLabels, 0, kMaxSegmentLabels); }

 private:
  Page& NewPage(int32_t job) {
    if (++pagesMade_ > kMaxPagesPerCommand) RaiseTooMany();
    PageList& pages = JobList[job].pages;
    int32_t index = pages.Add();
    if (index < 0) RaiseTooMany();
    return pages[index];
  }
  int32_t NextNumber() {
    // Numbers stay within the int range; -1 would read as "no number".
    if (counter_ >= INT32_MAX) RaiseTooMany();
    return static_cast<int32_t>(counter_++);
  }

  TStikoraMainForm& form_;
  int64_t counter_;
  int64_t pagesMade_ = 0;
};

// Row copies drive the page count or the printer's copies: each must be a
// count the printer can make.
void CheckRowCopies(const Range& range) {
  for (const RangeRow& r : range.usable)
    if (r.copies < 1 || r.copies > kMaxJobCopies) RaiseBadCopies();
}

// The by-copy commands need one count shared by every row in range.
void CheckCommonCopies(const Range& range, int32_t common) {
  if (range.usable.empty()) return;
  if (common == 0) RaiseCopiesDiffer();
  if (common < 1 || common > kMaxJobCopies) RaiseBadCopies();
}

// The pages a command is about to build, refused above the limit before any is made.
void CheckPlanned(int64_t pages) {
  if (pages > kMaxPagesPerCommand) RaiseTooMany();
}

int64_t SumOfCopies(const Range& range) {
  int64_t sum = 0;
  for (const RangeRow& r : range.usable) sum += r.copies;
  return sum;
}

// Separators between `groups` groups of pages.
int64_t SeparatorPages(int64_t groups) { return groups > 1 ? (groups - 1) * Builder::SegmentCount() : 0; }

void BuildByLabel(Builder& b, const Range& range) {
  CheckRowCopies(range);
  CheckPlanned(NumberingInfo.on ? SumOfCopies(range) : (int64_t)range.usable.size());
  for (const RangeRow& r : range.usable) {
    if (NumberingInfo.on) {
      int32_t job = b.NewJob(1);
      for (int32_t c = 0; c < r.copies; ++c) b.AddRow(job, *r.row, true);
    } else {
      b.AddRow(b.NewJob(r.copies), *r.row, false);
    }
  }
}

void BuildAllByLabel(Builder& b, const Range& range, int32_t common) {
  CheckRowCopies(range);
  if (common == 0 || Builder::SegmentCount() != 0 || NumberingInfo.on) {
    CheckPlanned(SumOfCopies(range) + SeparatorPages((int64_t)range.usable.size()));
    int32_t job = b.NewJob(1);
    for (const RangeRow& r : range.usable) {
      b.AddSeparators(job);
      for (int32_t c = 0; c < r.copies; ++c) b.AddRow(job, *r.row, NumberingInfo.on);
    }
  } else {
    CheckPlanned((int64_t)range.usable.size());
    int32_t job = b.NewJob(common);
    for (const RangeRow& r : range.usable) b.AddRow(job, *r.row, false);
  }
}

void BuildByCopy(Builder& b, const Range& range, int32_t common) {
  CheckCommonCopies(range, common);
  const int64_t rows = (int64_t)range.usable.size();
  if (NumberingInfo.on) {
    CheckPlanned(rows * common);
    int32_t job = b.NewJob(1);
    for (int32_t round = 0; round < common && rows > 0; ++round)
      for (const RangeRow& r : range.usable) b.AddRow(job, *r.row, true);
  } else {
    CheckPlanned(rows);
    int32_t job = b.NewJob(common);
    for (const RangeRow& r : range.usable) b.AddRow(job, *r.row, false);
  }
}

void BuildAllByCopy(Builder& b, const Range& range, int32_t common) {
  CheckCommonCopies(range, common);
  const int64_t rows = (int64_t)range.usable.size();
  if (rows > 0) CheckPlanned(rows * common + SeparatorPages(common));
  int32_t job = b.NewJob(1);
  for (int32_t round = 0; round < common && rows > 0; ++round) {
    b.AddSeparators(job);
    for (const RangeRow& r : range.usable) b.AddRow(job, *r.row, NumberingInfo.on);
  }
}

enum class Command { ByLabel, AllByLabel, ByCopy, AllByCopy };

// Marks the command as running for its whole length, and forgets its rows at the end.
class RunScope {
 public:
  RunScope() {
    runUnderWay = true;
    refusedDuringRun = false;
  }
  RunScope(const RunScope&) = delete;
  RunScope& operator=(const RunScope&) = delete;
  ~RunScope() {
    runUnderWay = false;
    runRows.clear();
  }
};

void RunCommand(TStikoraMainForm& form, Command command) {
  // A second command would rebuild the jobs of the one that is printing.
  if (runUnderWay) {
    refusedDuringRun = true;
    return;
  }
  bool completed = false;
  {
    RunScope scope;

    RunState.CollateCopies = command == Command::ByCopy || command == Command::AllByCopy;
    ApplyUiChoices(form);
    JobList.Clear();
    const int32_t common = command == Command::ByLabel ? 0 : GetCommonCopies(form);

    Range range = CollectRange(form);
    Builder builder(form);
    switch (command) {
      case Command::ByLabel: BuildByLabel(builder, range); break;
      case Command::AllByLabel: BuildAllByLabel(builder, range, common); break;
      case Command::ByCopy: BuildByCopy(builder, range, common); break;
      case Command::AllByCopy: BuildAllByCopy(builder, range, common); break;
    }
    runRows = std::move(range.all);

    if (PrecutInfo.on && JobList.Count() > 1) {
      JobList.Clear();
      ShowMessageBox(&form, QStringLiteral("프리컷(precut)을 적용할 수 없습니다.\r\n한 묶음씩 인쇄하세요."),
                     UiText(kCaptionError), MB_OK | MB_ICONERROR);
      return;
    }

    if (NumberingInfo.on && NumberingInfo.serial) {
      if (builder.Counter() > kMaxNumberingStart) RaiseSerialExhausted();
      NumberingInfo.startNo = static_cast<int32_t>(builder.Counter());
      {
        const QSignalBlocker blocker(form.NumberingStartNoEdit);
        form.NumberingStartNoEdit->setValue(NumberingInfo.startNo);
      }
      SaveNumberingStart();
    }

    RunPrintJobs(form);
    DeletePrintedRows(form);
    if (!RunState.CancelRequested && AutoHide) form.HideTimer->start();
    completed = !RunState.CancelRequested;
  }
  // Rows that arrived while this run printed asked for their own auto-print,
  // which was refused then: ask again now.
  if (completed && refusedDuringRun && AppSettings::AutoPrint && RowCount(form) > 0) {
    refusedDuringRun = false;
    if (form.Handle()) PostMessageW(form.Handle(), WM_APP_AUTO_PRINT, 0, 0);
    else QTimer::singleShot(0, &form, [&form] { stikora::AutoPrint(form); });
  }
}

int32_t TotalPages() {
  int64_t total = 0;
  for (int32_t i = 0; i < JobList.Count(); ++i) total += JobList[i].pages.Count();
  return static_cast<int32_t>(std::min<int64_t>(total, INT_MAX));
}

}  // namespace

bool PrintRunUnderWay() { return runUnderWay; }

void btnPrintByLabelClick(TStikoraMainForm& form, QObject*) { RunCommand(form, Command::ByLabel); }
void btnPrintAllByLabelClick(TStikoraMainForm& form, QObject*) { RunCommand(form, Command::AllByLabel); }
void btnPrintByCopyClick(TStikoraMainForm& form, QObject*) { RunCommand(form, Command::ByCopy); }
void btnPrintAllByCopyClick(TStikoraMainForm& form, QObject*) { RunCommand(form, Command::AllByCopy); }

void AddSegmentPages(TStikoraMainForm&, int32_t jobIndex, double labelWidth, double labelHeight,
                     const vessa::UniStr& labelName) {
  if (jobIndex < 0 || jobIndex >= JobList.Count()) return;
  PageList& pages = JobList[jobIndex].pages;
  vessa::UniStr path(LibPath);
  path.Append(kSegmentFile);
  const double x0 = (kSegmentPageMm - labelWidth) / 2, y0 = (kSegmentPageMm - labelHeight) / 2;
  for (int32_t i = 0, n = std::clamp(SegmentLabels, 0, kMaxSegmentLabels); i < n; ++i) {
    int32_t index = pages.Add();
    if (index < 0) return;
    Page& page = pages[index];
    page.path = path;
    page.pageIndex = 0;
    page.number = -1;
    page.pageWidth = page.pageHeight = kSegmentPageMm;
    page.labelWidth = labelWidth;
    page.labelHeight = labelHeight;
    page.labelName = labelName;
    page.x0 = x0;
    page.y0 = y0;
    page.x1 = x0 + labelWidth;
    page.y1 = y0 + labelHeight;
  }
}

void RunPrintJobs(TStikoraMainForm& form) {
  if (JobList.Count() >= 1 && JobList[0].pages.Count() == 0) RaiseNothingToPrint();
  RunState.CancelRequested = false;

  form.loadTimer->stop();
  form.leftPanel->setEnabled(false);
  struct Restore {
    TStikoraMainForm& form;
    ~Restore() {
      form.pnlProgress->hide();
      form.loadTimer->start();
      form.leftPanel->setEnabled(true);
    }
  } restore{form};

  form.ProgressLabel->hide();
  form.gaugeProgress->setRange(0, std::max(TotalPages(), 1));
  form.gaugeProgress->setValue(0);
  form.gaugeProgress->show();
  form.pnlProgress->show();
  form.gaugeProgress->repaint();
  QCoreApplication::processEvents();

  PrintJobList(form);
  if (!RunState.CancelRequested && PrecutInfo.on) SendPrecut(form);
}

void DeletePrintedRows(TStikoraMainForm& form) {
  if ((!form.chkFileDelete->isHidden() && !form.chkFileDelete->isChecked()) || RunState.CancelRequested) return;
  std::unordered_set<const LabelRow*> printed;
  for (const LabelRowPtr& row : runRows) printed.insert(row.get());
  for (int i = 0; i < RowCount(form);) {
    LabelRowPtr row = RowObject(form, i);
    if (row && printed.count(row.get())) DeleteRowAndFile(form, i);
    else ++i;
  }
  if (form.listView->selectedItems().isEmpty() && RowCount(form) > 0)
    form.listView->setCurrentItem(form.listView->topLevelItem(0));
}

}  // namespace stikora
