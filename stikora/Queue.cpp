// The queue scan: new PDF files in the queue folder claimed and analysed into
// label rows, rows whose file has gone dropped, and the list's rows, menu
// commands and copies helpers.
#include "Queue.h"

#include <QEventLoop>
#include <QTreeWidget>
#include <QTimer>

#include <chrono>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Common.h"
#include "Main.h"
#include "platform/ascii.h"
#include "vessa/ArrayT.h"
#include "vessa/core/datetime.h"

namespace stikora {

using namespace AppSettings;

namespace {

constexpr char16_t kLabelSuffix[] = u".label";
constexpr int32_t kLabelSuffixLength = 6;
// Files younger than this wait for a later timed or refresh scan: the driver
// may still be writing them.
constexpr int64_t kMinAgeMs = 3000;
constexpr int32_t kMaxCollision = 9999;
constexpr uint32_t kFolderAttribute = 0x10;
// Opening a document costs milliseconds however small it is: once a scan has
// spent this long on new files, the rest wait for the following scans, so
// that a folder given thousands of files at once does not hold the window.
constexpr auto kScanBudget = std::chrono::milliseconds(1000);
// New documents checked at once: each check is a helper process, and a
// document that runs to its deadline keeps its process busy that long.
constexpr size_t kParallelChecks = 4;

QTreeWidgetItem* Item(const TStikoraMainForm& form, int index) {
  if (index < 0 || index >= form.listView->topLevelItemCount()) return nullptr;
  return form.listView->topLevelItem(index);
}

vessa::UniStr Concat(const vessa::UniStr& a, const char16_t* b) {
  vessa::UniStr text(a);
  text.Append(b);
  return text;
}

vessa::UniStr Concat(const vessa::UniStr& a, const vessa::UniStr& b) {
  vessa::UniStr text(a);
  text.Append(b);
  return text;
}

// Hash of a file name for the set of names the scan keeps rows for.
struct NameHash {
  size_t operator()(const std::u16string& text) const { return std::hash<std::u16string>()(text); }
};

std::u16string Key(const vessa::UniStr& text) { return std::u16string(text.CStr(), (size_t)text.Length()); }

bool EndsWithLabel(const vessa::UniStr& name) {
  int32_t length = name.Length();
  return length >= kLabelSuffixLength &&
         std::u16string_view(name.CStr() + length - kLabelSuffixLength, kLabelSuffixLength) == kLabelSuffix;
}

bool HasSeparator(const vessa::UniStr& name) {
  const std::u16string_view text(name.CStr(), (size_t)name.Length());
  return text.find_first_of(u"\\/") != std::u16string_view::npos;
}

// The document a row shows, as its text reads.
vessa::UniStr RowDocument(const QTreeWidgetItem* item) { return ToUniStr(item->text(colDocument)); }

LabelRowPtr AppendRow(TStikoraMainForm& form, LabelRowPtr row, const QString& page, const QString& labelSize,
                      const QString& copies) {
  auto* item = new QTreeWidgetItem();
  item->setText(colNo, ToQString(IntText(form.listView->topLevelItemCount() + 1)));
  item->setText(colDocument, ToQString(row->document));
  item->setText(colPage, page);
  item->setText(colLabelSize, labelSize);
  item->setText(colCopies, copies);
  item->setData(colNo, RowObjectRole, QVariant::fromValue(row));
  form.listView->addTopLevelItem(item);
  return row;
}

// ---- new documents -------------------------------------------------------------------
// A new document is measured by the page check helper (Pdfpage.h) before it
// gets rows: the scan starts the checks of its new files, a few at a time,
// and lets the window go on with its messages (timers, driver messages,
// further scans, the list menu) until each has ended; rows are listed as the
// checks end, in the scan's order.

// One new file of a scan, from its claim to its rows.
struct Arrival {
  vessa::UniStr name;  // the claimed file name
  PageCheck* check = nullptr;
  bool finished = false;
  PageCheck::Outcome outcome = PageCheck::Outcome::Running;
  int32_t detail = 0;
  std::vector<PageGeometry> pages;
};

struct ScanBatch {
  TStikoraMainForm* form = nullptr;
  std::vector<Arrival> arrivals;
  size_t started = 0, running = 0, listed = 0;
  std::chrono::steady_clock::time_point began;
  int32_t deadlineMs = kPageCheckDeadlineMs;
  bool added = false;  // rows were listed (Error rows count)
  QEventLoop* loop = nullptr;
  bool Done() const { return listed == arrivals.size(); }
};

// Claimed names whose check runs, per form: a scan that runs while another
// waits for its checks leaves them alone.
std::unordered_map<const TStikoraMainForm*, std::unordered_set<std::u16string, NameHash>>& Checking() {
  static auto* names = new std::unordered_map<const TStikoraMainForm*, std::unordered_set<std::u16string, NameHash>>();
  return *names;
}

void StopChecking(const TStikoraMainForm& form, const vessa::UniStr& name) {
  auto found = Checking().find(&form);
  if (found == Checking().end()) return;
  found->second.erase(Key(name));
  if (found->second.empty()) Checking().erase(found);
}

// The reason an arrival gets an Error row, for the log.
QString CheckFailureText(const Arrival& arrival, int32_t deadlineMs) {
  const QString document = ToQString(vessa::UniStr(arrival.name.CStr(), arrival.name.Length() - kLabelSuffixLength));
  switch (arrival.outcome) {
    case PageCheck::Outcome::TimedOut:
      return QStringLiteral("'%1' 문서의 페이지 검사가 %2초 안에 끝나지 않아 중단했습니다.")
          .arg(document, QString::number(deadlineMs / 1000.0));
    case PageCheck::Outcome::Crashed:
      return QStringLiteral("'%1' 문서를 검사하던 프로그램이 비정상 종료되었습니다. (시그널 %2)")
          .arg(document)
          .arg(arrival.detail);
    case PageCheck::Outcome::Failed:
      return QStringLiteral("'%1' 문서를 검사하던 프로그램이 비정상 종료되었습니다. (종료 코드 %2)")
          .arg(document)
          .arg(arrival.detail);
    case PageCheck::Outcome::BadReport:
      return QStringLiteral("'%1' 문서의 페이지 검사 결과가 올바르지 않습니다.").arg(document);
    case PageCheck::Outcome::NoHelper:
      return QStringLiteral("페이지 검사 프로그램(%1)을 실행할 수 없어 '%2' 문서를 열지 않았습니다.")
          .arg(QString::fromUtf16(kPageCheckProgram), document);
    default:
      return QStringLiteral("'%1' 문서를 PDF 파일로 읽을 수 없습니다.").arg(document);
  }
}

// Lists the arrivals whose checks have ended, in the scan's order: an arrival
// waits for those before it. Once every arrival is listed, the window answers
// the new rows.
void ListFinished(ScanBatch& batch) {
  TStikoraMainForm& form = *batch.form;
  bool added = false;
  PageInfo info;
  for (; batch.listed < batch.arrivals.size() && batch.arrivals[batch.listed].finished; ++batch.listed) {
    const Arrival& arrival = batch.arrivals[batch.listed];
    StopChecking(form, arrival.name);
    const vessa::UniStr document(arrival.name.CStr(), arrival.name.Length() - kLabelSuffixLength);
    if (arrival.outcome != PageCheck::Outcome::Passed) {
      form.DebugLog(CheckFailureText(arrival, batch.deadlineMs));
      AddErrorRow(form, document);
      added = true;
      continue;
    }
    const int32_t count = (int32_t)arrival.pages.size();
    bool any = false;
    for (int32_t i = 0; i < count; ++i) {
      FillPageInfo(arrival.pages[(size_t)i], info);
      if (info.x1 - info.x0 == 0 || info.y1 - info.y0 == 0) continue;
      AddPageRow(form, document, i, count, info, ShowCopiesDialog ? RunState.LastCopies : 1);
      any = added = true;
    }
    if (!any) File_Delete(Concat(QuePath, arrival.name).CStr());
  }
  if (added) {
    RenumberRows(form);
    batch.added = true;
  }
  // Rows of a scan arrive as one: the window comes forward and an automatic
  // print starts once, for all of them.
  if (!batch.added || !batch.Done()) return;
  if (IsIconic(&form)) {
    if (form.Handle()) SendMessageW(form.Handle(), WM_SYSCOMMAND, SC_RESTORE, 0);
    else form.WndProc(WM_SYSCOMMAND, SC_RESTORE, 0);
  } else {
    form.timerTop->start();
  }
  if (form.listView->selectedItems().isEmpty() && RowCount(form) > 0) form.listView->topLevelItem(0)->setSelected(true);
  UpdateByCopyButtons(form);
  if (AppSettings::AutoPrint && !RunState.CopiesDialogOpen && form.Handle())
    PostMessageW(form.Handle(), WM_APP_AUTO_PRINT, 0, 0);
}

void CheckEnded(ScanBatch& batch, size_t index);

// Starts checks while fewer than kParallelChecks run. Once the scan's budget
// is spent no check starts: the files left wait for the following scans.
void StartChecks(ScanBatch& batch) {
  while (batch.running < kParallelChecks && batch.started < batch.arrivals.size()) {
    if (batch.started > 0 && std::chrono::steady_clock::now() - batch.began > kScanBudget) {
      for (size_t i = batch.started; i < batch.arrivals.size(); ++i) StopChecking(*batch.form, batch.arrivals[i].name);
      batch.arrivals.resize(batch.started);
      break;
    }
    const size_t index = batch.started++;
    ++batch.running;
    batch.arrivals[index].check = new PageCheck(Concat(QuePath, batch.arrivals[index].name), RemoveMargin,
                                                batch.deadlineMs, [&batch, index] { CheckEnded(batch, index); });
  }
}

void CheckEnded(ScanBatch& batch, size_t index) {
  Arrival& arrival = batch.arrivals[index];
  arrival.finished = true;
  arrival.outcome = arrival.check->outcome;
  arrival.detail = arrival.check->detail;
  arrival.pages = std::move(arrival.check->pages);
  // This runs inside the check's own signal.
  arrival.check->deleteLater();
  arrival.check = nullptr;
  --batch.running;
  StartChecks(batch);
  ListFinished(batch);
  if (batch.Done() && batch.loop) batch.loop->quit();
}

// Runs the batch's checks and waits for them with the window answering.
void CheckArrivals(ScanBatch& batch) {
  if (batch.arrivals.empty()) return;
  StartChecks(batch);
  if (!batch.Done()) {
    QEventLoop loop;
    batch.loop = &loop;
    loop.exec();
    batch.loop = nullptr;
  }
  if (batch.Done()) return;
  // The application is ending: the checks still running are dropped (their
  // files stay for the next start).
  for (Arrival& arrival : batch.arrivals) {
    delete arrival.check;
    arrival.check = nullptr;
    StopChecking(*batch.form, arrival.name);
  }
}

}  // namespace

// ---- rows -----------------------------------------------------------------------

vessa::UniStr LabelRow::FilePath() const { return Concat(Concat(QuePath, document), kLabelSuffix); }

int RowCount(const TStikoraMainForm& form) { return form.listView->topLevelItemCount(); }

LabelRowPtr RowObject(const QTreeWidgetItem* item) {
  if (!item) return nullptr;
  return item->data(colNo, RowObjectRole).value<LabelRowPtr>();
}

LabelRowPtr RowObject(const TStikoraMainForm& form, int index) { return RowObject(Item(form, index)); }

int RowIndexOf(const TStikoraMainForm& form, const LabelRow* row) {
  if (!row) return -1;
  for (int i = 0, n = RowCount(form); i < n; ++i)
    if (RowObject(form, i).get() == row) return i;
  return -1;
}

LabelRowPtr AddPageRow(TStikoraMainForm& form, const vessa::UniStr& document, int32_t pageIndex,
                       int32_t pageCount, const PageInfo& info, int32_t copies) {
  auto row = std::make_shared<LabelRow>();
  row->document = document;
  row->pageIndex = pageIndex;
  row->pageCount = pageCount;
  row->hasPageInfo = true;
  row->info = info;
  vessa::UniStr page = IntText(pageIndex + 1);
  page.Append(u"/");
  page.Append(IntText(pageCount));
  return AppendRow(form, std::move(row), ToQString(page), ToQString(info.labelName), ToQString(IntText(copies)));
}

LabelRowPtr AddErrorRow(TStikoraMainForm& form, const vessa::UniStr& document) {
  auto row = std::make_shared<LabelRow>();
  row->document = document;
  return AppendRow(form, std::move(row), QStringLiteral("Error"), QStringLiteral("Error"), QStringLiteral("1"));
}

void RemoveRow(TStikoraMainForm& form, int index) {
  if (!Item(form, index)) return;
  delete form.listView->takeTopLevelItem(index);
}

void DeleteRowAndFile(TStikoraMainForm& form, int index) {
  QTreeWidgetItem* item = Item(form, index);
  if (!item) return;
  const QString document = item->text(colDocument);
  bool keep = false;
  for (int i = 0, n = RowCount(form); i < n && !keep; ++i)
    keep = i != index && form.listView->topLevelItem(i)->text(colDocument) == document;
  RemoveRow(form, index);
  if (!keep) File_Delete(Concat(Concat(QuePath, ToUniStr(document)), kLabelSuffix).CStr());
}

void RenumberRows(TStikoraMainForm& form) {
  for (int i = 0, n = RowCount(form); i < n; ++i) {
    QString caption = ToQString(IntText(i + 1));
    QTreeWidgetItem* item = form.listView->topLevelItem(i);
    if (item->text(colNo) != caption) item->setText(colNo, caption);
  }
}

// ---- copies ------------------------------------------------------------------------

QString RowCopiesText(const TStikoraMainForm& form, int index) {
  QTreeWidgetItem* item = Item(form, index);
  return item ? item->text(colCopies) : QString();
}

int32_t RowCopies(const TStikoraMainForm& form, int index) {
  vessa::UniStr text = ToUniStr(RowCopiesText(form, index));
  int32_t n = 0;
  return ParseInt32(text.CStr(), text.Length(), &n) ? n : 0;
}

void SetRowCopies(TStikoraMainForm& form, int index, int32_t copies) {
  if (QTreeWidgetItem* item = Item(form, index)) item->setText(colCopies, ToQString(IntText(copies)));
}

bool RowInRange(const TStikoraMainForm& form, int index) {
  QTreeWidgetItem* item = Item(form, index);
  if (!item) return false;
  // "선택한 라벨": the selected rows; "전체 라벨": every row.
  return form.cmbRange->currentIndex() != 1 || item->isSelected();
}

int32_t GetCommonCopies(const TStikoraMainForm& form) {
  const int n = RowCount(form);
  if (n == 0) return 0;
  int first = -1;
  for (int i = 0; i < n && first < 0; ++i)
    if (RowInRange(form, i)) first = i;
  const QString reference = RowCopiesText(form, first < 0 ? 0 : first);
  for (int i = 0; i < n; ++i)
    if (RowInRange(form, i) && RowCopiesText(form, i) != reference) return 0;
  vessa::UniStr text = ToUniStr(reference);
  int32_t copies = 0;
  return ParseInt32(text.CStr(), text.Length(), &copies) ? copies : 0;
}

void UpdateByCopyButtons(TStikoraMainForm& form) {
  const bool common = GetCommonCopies(form) != 0;
  form.btnPrintByCopy->setEnabled(common);
  form.btnPrintAllByCopy->setEnabled(common);
}

// ---- the scan ------------------------------------------------------------------------

int32_t CompareQueueFiles(const void* a, const void* b) {
  const auto* fa = static_cast<const FILEINFO_*>(a);
  const auto* fb = static_cast<const FILEINFO_*>(b);
  if (int32_t order = DateTime_Compare(fa->written, fb->written)) return order;
  return UniStr_Compare(&fa->name, &fb->name);
}

bool ClaimedQueueName(const vessa::UniStr& folder, const vessa::UniStr& name, vessa::UniStr& claimed) {
  const int32_t length = name.Length();
  if (length <= 4) return false;
  const char16_t* tail = name.CStr() + length - 4;
  using platform::ascii::lower;
  if (tail[0] != u'.' || lower(tail[1]) != u'p' || lower(tail[2]) != u'd' || lower(tail[3]) != u'f') return false;
  const vessa::UniStr base(name.CStr(), length - 4);
  vessa::UniStr candidate = Concat(base, kLabelSuffix);
  for (int32_t n = 2; n <= kMaxCollision && File_Exists(Concat(folder, candidate).CStr()); ++n) {
    candidate = base;
    candidate.Append(u"(");
    candidate.Append(IntText(n));
    candidate.Append(u")");
    candidate.Append(kLabelSuffix);
  }
  claimed = candidate;
  return true;
}

void loadTimerTimer(TStikoraMainForm& form, QObject* sender) {
  form.loadTimer->stop();

  vessa::FileInfoArray files;
  files.List(Concat(QuePath, u"*.label"));
  files.List(Concat(QuePath, u"*.pdf"));

  if (sender) {
    const DATETIME_ now = DateTime_Now(1);
    for (int32_t i = files.Count() - 1; i >= 0; --i)
      if (DateTime_DiffMilliseconds(now, files[i].written) < kMinAgeMs) files.Delete(i);
  }
  files.Sort(&CompareQueueFiles);

  // Names of the files whose rows stay (claimed names).
  std::unordered_set<std::u16string, NameHash> present;
  std::unordered_set<std::u16string, NameHash> shown;
  for (int i = 0, n = RowCount(form); i < n; ++i)
    shown.insert(Key(Concat(RowDocument(form.listView->topLevelItem(i)), kLabelSuffix)));

  ScanBatch batch;
  batch.form = &form;
  batch.began = std::chrono::steady_clock::now();
  batch.deadlineMs = PageCheckDeadlineMs();
  auto& checking = Checking()[&form];
  bool deferring = false;
  for (int32_t f = 0; f < files.Count(); ++f) {
    // A folder named like a queue file is no document (and could never be
    // deleted with its row).
    if (files[f].attributes & kFolderAttribute) continue;
    vessa::UniStr name(files[f].name ? UniStr_CStr(&files[f].name) : u"");
    // Every step names the file as QuePath + name, and the file service reads
    // a separator in a name as one between folders: "..\\x.pdf" would claim,
    // list and delete a file outside the queue. The driver never writes such
    // a name.
    if (HasSeparator(name)) continue;
    // Files are taken in the order written, so those left for later come
    // after every row made now; their rows (if any) stay meanwhile.
    deferring = deferring || std::chrono::steady_clock::now() - batch.began > kScanBudget;
    if (deferring) {
      if (EndsWithLabel(name)) present.insert(Key(name));
      continue;
    }
    vessa::UniStr claimed;
    if (ClaimedQueueName(QuePath, name, claimed)) {
      // A file the driver still holds (or one that cannot be renamed) waits
      // for a later scan: listing it now would give an Error row, and the
      // next print command would delete the document unprinted.
      if (!File_Move(Concat(QuePath, name).CStr(), Concat(QuePath, claimed).CStr())) continue;
      name = claimed;
    }
    // Our claims always end in ".label" exactly; a name in other letters is
    // not one of ours (its rows could never find their file again).
    if (!EndsWithLabel(name)) continue;
    present.insert(Key(name));
    // Listed already, or checked for another scan that is waiting.
    if (shown.count(Key(name)) || checking.count(Key(name))) continue;
    shown.insert(Key(name));
    checking.insert(Key(name));
    batch.arrivals.emplace_back();
    batch.arrivals.back().name = name;
  }
  if (checking.empty()) Checking().erase(&form);

  // Rows whose file has gone (or is too young to count this time).
  for (int i = RowCount(form) - 1; i >= 0; --i)
    if (!present.count(Key(Concat(RowDocument(form.listView->topLevelItem(i)), kLabelSuffix)))) {
      RemoveRow(form, i);
    }
  RenumberRows(form);

  // The new files' rows, as their checks end.
  CheckArrivals(batch);

  form.loadTimer->setInterval(TimerInterval * 1000);
  form.loadTimer->start();
}

// ---- list menu ------------------------------------------------------------------------

void mnuDeleteClick(TStikoraMainForm& form, QObject*) {
  // Deleting moves the rows after it: the selection is taken by row first.
  std::vector<LabelRowPtr> rows;
  for (int i = 0, n = RowCount(form); i < n; ++i)
    if (form.listView->topLevelItem(i)->isSelected()) rows.push_back(RowObject(form, i));
  for (const LabelRowPtr& row : rows) {
    int index = RowIndexOf(form, row.get());
    if (index >= 0) DeleteRowAndFile(form, index);
  }
  RenumberRows(form);
  UpdateByCopyButtons(form);
}

void mnuDeleteAllClick(TStikoraMainForm& form, QObject*) {
  for (int i = 0, n = RowCount(form); i < n; ++i) DeleteRowAndFile(form, 0);
}

}  // namespace stikora
