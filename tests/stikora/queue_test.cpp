// The queue scan and the label list: claiming PDF files, the age filter, the
// order of files, one row per usable page, Error rows, rows whose file has
// gone, row identity across scans, the copies helpers and the list menu.
#include "Queue.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <QTimer>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

#include "Common.h"
#include "Devicepaper.h"
#include "Main.h"
#include "Sizemapping.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "platform/pdf_fixture.h"
#include "stikora_fixture.h"
#include "support/file_io.h"
#include "support/scoped_env.h"

using namespace stikora;

using namespace AppSettings;
using pdftest::Page;
using stikora_test::PumpUntil;
using stikora_test::World;
namespace fs = std::filesystem;

namespace {

class QueueScan : public World {
 protected:
  void SetUp() override {
    World::SetUp();
    DebugMode = false;
    RunState.CopiesDialogOpen = false;
    SetTrayAvailableOverride(1);
    SetAutoAnswer(nullptr);
    queue = root + "/c/Stikora/queue";
    fs::create_directories(queue);
    form = std::make_unique<TStikoraMainForm>();
    QCoreApplication::processEvents();
    form->loadTimer->stop();
    // The settings as a user would leave them, whatever the file said.
    for (bool& edge : RemoveMargin) edge = false;
    ShowCopiesDialog = false;
    AppSettings::AutoPrint = false;
    RunState.LastCopies = 0;
    SizeMappingList.Clear();
    DevicePaperList.Clear();
    AddMargins = 0;
  }
  void TearDown() override {
    Platform_FileFaultClear();
    form.reset();
    SizeMappingList.Clear();
    DevicePaperList.Clear();
    SetTrayAvailableOverride(-1);
    World::TearDown();
  }

  // A file in the queue whose last write lies `ageSeconds` in the past.
  void Put(const std::string& name, const std::string& bytes, double ageSeconds = 10) {
    support::writeFile(queue + "/" + name, bytes);
    Age(name, ageSeconds);
  }
  void Age(const std::string& name, double ageSeconds) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    int64_t ns = (int64_t)now.tv_sec * 1000000000 + now.tv_nsec - (int64_t)(ageSeconds * 1e9);
    timespec times[2] = {{ns / 1000000000, ns % 1000000000}, {ns / 1000000000, ns % 1000000000}};
    ASSERT_EQ(utimensat(AT_FDCWD, (queue + "/" + name).c_str(), times, 0), 0) << name;
  }
  static std::string Pdf(int pages) {
    std::vector<Page> list;
    for (int i = 0; i < pages; ++i) list.push_back(Page::Mm(100, 50).RectMm(10, 10, 20, 20));
    return pdftest::Make(list);
  }
  bool Exists(const std::string& name) const { return fs::exists(queue + "/" + name); }
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(queue)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // The timed scan (with the age filter) or the saved-document scan (none).
  void Scan(bool timed = true) {
    loadTimerTimer(*form, timed ? form->loadTimer : nullptr);
    EXPECT_TRUE(form->loadTimer->isActive());
    EXPECT_EQ(form->loadTimer->interval(), TimerInterval * 1000);
    form->loadTimer->stop();
  }
  // Each row as "number|document|page|label size|copies".
  QStringList Rows() const {
    QStringList rows;
    for (int i = 0; i < form->listView->topLevelItemCount(); ++i) {
      QTreeWidgetItem* item = form->listView->topLevelItem(i);
      QStringList cells;
      for (int c = 0; c < 5; ++c) cells << item->text(c);
      rows << cells.join('|');
    }
    return rows;
  }

  std::string queue;
  std::unique_ptr<TStikoraMainForm> form;
};

TEST_F(QueueScan, ClaimedNamesAvoidEveryExistingFile) {
  Put("a.label", "");
  Put("b.label", "");
  Put("b(2).label", "");
  vessa::UniStr folder = QuePath;
  struct Case {
    const char16_t* name;
    const char16_t* claimed;  // null: not claimed
  } cases[] = {
      {u"a.pdf", u"a(2).label"}, {u"b.pdf", u"b(3).label"}, {u"A.PDF", u"A.label"},   {u"c.Pdf", u"c.label"},
      {u"x.pdf", u"x.label"},    {u".pdf", nullptr},        {u"c.pdfx", nullptr},     {u"c.label", nullptr},
      {u"pdf", nullptr},         {u"a.pd", nullptr},
  };
  for (const Case& c : cases) {
    vessa::UniStr claimed(u"untouched");
    bool made = ClaimedQueueName(folder, vessa::UniStr(c.name), claimed);
    EXPECT_EQ(made, c.claimed != nullptr) << QString::fromUtf16(c.name).toStdString();
    EXPECT_EQ(QString::fromUtf16(claimed.CStr()), QString::fromUtf16(c.claimed ? c.claimed : u"untouched"))
        << QString::fromUtf16(c.name).toStdString();
  }
}

TEST_F(QueueScan, ClaimsNewFilesAndListsTheirPagesInTheOrderWritten) {
  Put("a.label", Pdf(1), 40);  // claimed by an earlier run
  Put("a.pdf", Pdf(2), 30);
  Put("B.PDF", Pdf(1), 20);
  Put("d.pdf", Pdf(1), 35);
  // Equal write times: by name in ordinal order (upper case first).
  Put("c.pdf", Pdf(1), 25);
  Put("C.pdf", Pdf(1));
  struct stat same {};
  ASSERT_EQ(stat((queue + "/c.pdf").c_str(), &same), 0);
  timespec times[2] = {same.st_mtim, same.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, (queue + "/C.pdf").c_str(), times, 0), 0);

  Scan();
  EXPECT_EQ(Rows(), (QStringList{"1|a|1/1||1", "2|d|1/1||1", "3|a(2)|1/2||1", "4|a(2)|2/2||1", "5|C|1/1||1",
                                 "6|c|1/1||1", "7|B|1/1||1"}));
  EXPECT_EQ(Files(), (std::vector<std::string>{"B.label", "C.label", "a(2).label", "a.label", "c.label",
                                               "d.label"}));
  // Rows have arrived: the hidden window comes back and row 0 is selected.
  EXPECT_TRUE(form->isVisible());
  ASSERT_EQ(form->listView->selectedItems().size(), 1);
  EXPECT_EQ(form->listView->indexOfTopLevelItem(form->listView->selectedItems()[0]), 0);

  // A second scan finds every file listed already.
  Scan();
  EXPECT_EQ(Rows().size(), 7);
}

TEST_F(QueueScan, CompareQueueFilesOrdersByTimeThenName) {
  FILEINFO_ a{}, b{};
  vessa::UniStr an(u"b"), bn(u"a");
  UniStr_InitCopy(&a.name, an.Handle());
  UniStr_InitCopy(&b.name, bn.Handle());
  a.written = b.written = DateTime_Now(1);
  EXPECT_GT(CompareQueueFiles(&a, &b), 0);  // same time: "a" first
  EXPECT_EQ(CompareQueueFiles(&a, &a), 0);
  b.written = DateTime_AddTime(a.written, 0, 0, 1, 0);
  EXPECT_LT(CompareQueueFiles(&a, &b), 0);  // older first, whatever the name
  FileInfo_Release(&a);
  FileInfo_Release(&b);
}

TEST_F(QueueScan, YoungFilesWaitForTheTimedScanButNotForTheDriversOne) {
  Put("old.pdf", Pdf(1), 10);
  Put("young.pdf", Pdf(1), 0);
  Scan();
  EXPECT_EQ(Rows(), (QStringList{"1|old|1/1||1"}));
  EXPECT_TRUE(Exists("young.pdf"));  // not even claimed yet

  // The saved-document scan has no age filter.
  Scan(false);
  EXPECT_EQ(Rows(), (QStringList{"1|old|1/1||1", "2|young|1/1||1"}));
  EXPECT_TRUE(Exists("young.label"));

  // A timed scan while the file is still young drops its row; the first scan
  // that finds it old enough adds it again, at the end.
  Put("later.pdf", Pdf(1), 5);
  Scan();
  EXPECT_EQ(Rows(), (QStringList{"1|old|1/1||1", "2|later|1/1||1"}));
  Age("young.label", 4);
  Scan();
  EXPECT_EQ(Rows(), (QStringList{"1|old|1/1||1", "2|later|1/1||1", "3|young|1/1||1"}));
}

TEST_F(QueueScan, BlankPagesGiveNoRowAndAFileWithoutRowsIsDeleted) {
  for (bool& edge : RemoveMargin) edge = true;
  Page blank = Page::Mm(100, 50);
  Put("three.pdf", pdftest::Make({Page::Mm(100, 50).RectMm(10, 10, 20, 20), blank,
                                  Page::Mm(100, 50).RectMm(50, 5, 30, 10)}));
  Put("empty.pdf", pdftest::Make({blank, blank}), 9);
  Scan();
  EXPECT_EQ(Rows(), (QStringList{"1|three|1/3||1", "2|three|3/3||1"}));
  EXPECT_EQ(Files(), (std::vector<std::string>{"three.label"}));
  // The rows carry the trimmed content.
  LabelRowPtr row = RowObject(*form, 1);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->pageIndex, 2);
  EXPECT_EQ(row->pageCount, 3);
  EXPECT_NEAR(row->info.x0, 50, 1e-9);
  EXPECT_NEAR(row->info.y0, 5, 1e-9);
  EXPECT_NEAR(row->info.x1, 80, 1e-9);
  EXPECT_NEAR(row->info.y1, 15, 1e-9);
}

TEST_F(QueueScan, LabelSizesFromTheMappingAndTheNearestPaper) {
  SizeMappingList.Add(50, 100, 1, 52, 104);
  int32_t i = DevicePaperList.Add();
  ASSERT_GE(i, 0);
  DevicePaperList[i].name = u"Small";
  DevicePaperList[i].width = 40;
  DevicePaperList[i].length = 60;
  Put("mixed.pdf", pdftest::Make({Page::Mm(100, 50), Page::Mm(38, 59)}));
  Scan();
  EXPECT_EQ(Rows(), (QStringList{"1|mixed|1/2|52.0 x 104.0|1", "2|mixed|2/2|Small|1"}));
  EXPECT_EQ(RowObject(*form, 0)->info.labelWidth, 104);
  EXPECT_EQ(RowObject(*form, 1)->info.labelHeight, 60);
}

TEST_F(QueueScan, ADamagedFileGivesOneErrorRowThatStays) {
  Put("bad.pdf", "%PDF-1.4\nnot a document\n");
  fs::create_directories(queue + "/folder.pdf");
  fs::create_directories(queue + "/folder.label");
  Age("folder.pdf", 10);
  Age("folder.label", 10);
  Scan();
  EXPECT_TRUE(fs::is_directory(queue + "/folder.pdf"));  // folders are left alone
  EXPECT_EQ(Rows(), (QStringList{"1|bad|Error|Error|1"}));
  LabelRowPtr row = RowObject(*form, 0);
  ASSERT_TRUE(row);
  EXPECT_TRUE(row->IsError());
  EXPECT_EQ(row->pageIndex, -1);
  EXPECT_TRUE(Exists("bad.label"));
  Scan();
  Scan(false);
  EXPECT_EQ(Rows(), (QStringList{"1|bad|Error|Error|1"}));
  EXPECT_EQ(RowObject(*form, 0), row);  // the same row, not analysed again
}

// What any program can leave in the queue folder under a ".pdf" name: a pipe
// (opening one to read waits for a writer that never comes), a link to one,
// an empty file, a cut-off PDF. None may hold the window; each is one Error
// row, and a PDF named with a line break or with bytes that are no UTF-8 is
// listed and deleted like any other.
TEST_F(QueueScan, OddEntriesGiveErrorRowsWithoutHoldingTheScan) {
  ASSERT_EQ(mkfifo((queue + "/pipe.pdf").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo((queue + "/target").c_str(), 0600), 0);
  fs::create_symlink(queue + "/target", queue + "/link.pdf");
  Put("empty.pdf", "");
  std::string whole = Pdf(1);
  Put("cut.pdf", whole.substr(0, whole.size() / 2));
  Put("line\nbreak.pdf", Pdf(1));
  Put("latin\xE9.pdf", Pdf(2));
  for (const char* name : {"pipe.pdf", "target"}) Age(name, 10);
  timespec old[2] = {{time(nullptr) - 10, 0}, {time(nullptr) - 10, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, (queue + "/link.pdf").c_str(), old, AT_SYMLINK_NOFOLLOW), 0);

  // A scan held by a pipe is let go after a while, so that the test ends.
  std::atomic<bool> done{false};
  std::thread release([&] {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (std::chrono::steady_clock::now() + std::chrono::seconds(15) < until) continue;
      for (const char* name : {"/pipe.label", "/target"}) {
        int fd = ::open((queue + name).c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
      }
    }
  });
  auto start = std::chrono::steady_clock::now();
  Scan();
  auto elapsed = std::chrono::steady_clock::now() - start;
  done = true;
  release.join();
  EXPECT_LT(elapsed, std::chrono::seconds(3));

  QStringList rows = Rows();
  for (QString& row : rows) row = row.section('|', 1);
  rows.sort();
  QString latin = QString::fromUtf16(u"latin") + QChar(0xDCE9);
  EXPECT_EQ(rows, (QStringList{"cut|Error|Error|1", "empty|Error|Error|1", latin + "|1/2||1", latin + "|2/2||1",
                               "line\nbreak|1/1||1", "link|Error|Error|1", "pipe|Error|Error|1"}));
  EXPECT_TRUE(Exists("line\nbreak.label"));
  EXPECT_TRUE(Exists("latin\xE9.label"));
  mnuDeleteAllClick(*form, nullptr);
  EXPECT_EQ(Files(), (std::vector<std::string>{"target"}));
}

// A name with a backslash is a path to the file service: "..\\victim.pdf" in
// the queue named the folder above, whose victim.pdf the scan renamed and
// listed, and whose file the row's deletion then deleted. The driver never
// writes such names; they are left alone.
TEST_F(QueueScan, NamesThatArePathsAreLeftAlone) {
  const std::string parent = queue + "/..";
  std::ofstream(parent + "/victim.pdf") << Pdf(1);
  std::ofstream(parent + "/other.label") << Pdf(1);
  Put("..\\victim.pdf", Pdf(1));
  Put("..\\other.label", Pdf(1));
  Put("plain.pdf", Pdf(1));
  Scan();
  EXPECT_EQ(Rows(), (QStringList{"1|plain|1/1||1"}));
  mnuDeleteAllClick(*form, nullptr);
  EXPECT_TRUE(fs::exists(parent + "/victim.pdf"));
  EXPECT_FALSE(fs::exists(parent + "/victim.label"));
  EXPECT_TRUE(fs::exists(parent + "/other.label"));
  EXPECT_EQ(Files(), (std::vector<std::string>{"..\\other.label", "..\\victim.pdf"}));
}

// Opening a document costs milliseconds even when it is tiny, so a folder
// given thousands of files at once would hold the window for as many seconds
// in one scan. A scan stops taking new files after about a second; the rest are
// taken by the following scans, still in the order written.
TEST_F(QueueScan, AFloodOfFilesIsTakenOverSeveralScans) {
  const int count = 900;
  const std::string one = Pdf(1);
  for (int i = 0; i < count; ++i) Put("f" + std::to_string(10000 + i) + ".pdf", i % 3 ? one : "junk", 100 - i * 0.01);
  auto start = std::chrono::steady_clock::now();
  Scan();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  EXPECT_GT(RowCount(*form), 0);
  for (int scans = 0; scans < 200 && RowCount(*form) < count; ++scans) Scan();
  ASSERT_EQ(RowCount(*form), count);
  for (int i = 0; i < count; ++i) {
    ASSERT_EQ(form->listView->topLevelItem(i)->text(colDocument), QString("f%1").arg(10000 + i));
    ASSERT_EQ(form->listView->topLevelItem(i)->text(colPage), i % 3 ? QString("1/1") : QString("Error"));
  }
}

// A file the driver still holds cannot be renamed: it waits for a later scan
// instead of becoming an Error row (which a print command would take as
// printed and delete with its unprinted document).
TEST_F(QueueScan, AFileThatCannotBeClaimedWaitsForTheNextScan) {
  Put("locked.pdf", Pdf(2));
  Put("free.pdf", Pdf(1), 5);
  Platform_FileFault(PLATFORM_FOP_MOVE, ERROR_SHARING_VIOLATION, u"locked", 0, -1);
  Scan();
  EXPECT_EQ(Rows(), (QStringList{"1|free|1/1||1"}));
  EXPECT_TRUE(Exists("locked.pdf"));
  EXPECT_FALSE(Exists("locked.label"));
  Platform_FileFaultClear();
  Scan();
  EXPECT_EQ(Rows(), (QStringList{"1|free|1/1||1", "2|locked|1/2||1", "3|locked|2/2||1"}));
  EXPECT_TRUE(Exists("locked.label"));
}

TEST_F(QueueScan, RowsKeepTheirObjectWhileOthersComeAndGo) {
  Put("one.pdf", Pdf(2), 30);
  Put("two.pdf", Pdf(2), 20);
  Scan();
  ASSERT_EQ(RowCount(*form), 4);
  LabelRowPtr kept = RowObject(*form, 3);
  ASSERT_TRUE(kept);
  EXPECT_EQ(QString::fromUtf16(kept->document.CStr()), "two");
  EXPECT_EQ(kept->pageIndex, 1);
  EXPECT_EQ(QString::fromUtf16(kept->FilePath().CStr()), QString::fromUtf16(QuePath.CStr()) + "two.label");
  EXPECT_EQ(RowIndexOf(*form, kept.get()), 3);
  EXPECT_EQ(RowObject(*form, 4), nullptr);
  EXPECT_EQ(RowObject(*form, -1), nullptr);

  // The first document goes by other means: its rows leave, the others
  // move up and are numbered anew, and each keeps its object.
  fs::remove(queue + "/one.label");
  Put("three.pdf", Pdf(1), 5);
  Scan();
  EXPECT_EQ(Rows(), (QStringList{"1|two|1/2||1", "2|two|2/2||1", "3|three|1/1||1"}));
  EXPECT_EQ(RowIndexOf(*form, kept.get()), 1);
  EXPECT_EQ(RowObject(*form, 1), kept);

  // Gone from the list, the object lives on for whoever still holds it.
  fs::remove(queue + "/two.label");
  Scan();
  EXPECT_EQ(RowIndexOf(*form, kept.get()), -1);
  EXPECT_EQ(kept->pageIndex, 1);
  EXPECT_EQ(RowIndexOf(*form, nullptr), -1);

  // Rows added and removed by hand.
  PageInfo info;
  info.labelName = u"62.0 x 29.0";
  LabelRowPtr added = AddPageRow(*form, vessa::UniStr(u"hand"), 0, 1, info, 3);
  EXPECT_EQ(Rows().last(), "2|hand|1/1|62.0 x 29.0|3");
  EXPECT_EQ(RowObject(*form, 1), added);
  LabelRowPtr error = AddErrorRow(*form, vessa::UniStr(u"oops"));
  EXPECT_EQ(Rows().last(), "3|oops|Error|Error|1");
  RemoveRow(*form, 1);
  RemoveRow(*form, 7);  // ignored
  EXPECT_EQ(RowIndexOf(*form, added.get()), -1);
  EXPECT_EQ(RowIndexOf(*form, error.get()), 1);
  EXPECT_TRUE(Exists("three.label"));  // removing a row leaves its file
}

TEST_F(QueueScan, CopiesComeFromThePromptWhenItIsOn) {
  ShowCopiesDialog = true;
  RunState.LastCopies = 4;
  Put("doc.pdf", Pdf(2));
  Scan();
  EXPECT_EQ(Rows(), (QStringList{"1|doc|1/2||4", "2|doc|2/2||4"}));
  EXPECT_EQ(RowCopies(*form, 1), 4);
}

TEST_F(QueueScan, CommonCopiesFollowTheRange) {
  EXPECT_EQ(GetCommonCopies(*form), 0);  // no rows
  Put("doc.pdf", Pdf(3));
  Scan();
  form->listView->clearSelection();
  SetRowCopies(*form, 0, 2);
  SetRowCopies(*form, 1, 2);
  SetRowCopies(*form, 2, 3);
  form->cmbRange->setCurrentIndex(0);  // "전체 라벨"
  EXPECT_EQ(GetCommonCopies(*form), 0);
  UpdateByCopyButtons(*form);
  EXPECT_FALSE(form->btnPrintByCopy->isEnabled());
  EXPECT_FALSE(form->btnPrintAllByCopy->isEnabled());

  form->cmbRange->setCurrentIndex(1);  // "선택한 라벨"
  EXPECT_EQ(GetCommonCopies(*form), 2);  // nothing selected: row 0's copies
  form->listView->topLevelItem(0)->setSelected(true);
  form->listView->topLevelItem(1)->setSelected(true);
  EXPECT_EQ(GetCommonCopies(*form), 2);
  UpdateByCopyButtons(*form);
  EXPECT_TRUE(form->btnPrintByCopy->isEnabled());
  EXPECT_TRUE(form->btnPrintAllByCopy->isEnabled());
  form->listView->topLevelItem(2)->setSelected(true);
  EXPECT_EQ(GetCommonCopies(*form), 0);
  form->listView->clearSelection();
  form->listView->topLevelItem(2)->setSelected(true);
  EXPECT_EQ(GetCommonCopies(*form), 3);
  EXPECT_TRUE(RowInRange(*form, 2));
  EXPECT_FALSE(RowInRange(*form, 0));

  // A copies text that is no number counts as 0.
  form->listView->topLevelItem(2)->setText(colCopies, "x");
  EXPECT_EQ(GetCommonCopies(*form), 0);
  EXPECT_EQ(RowCopies(*form, 2), 0);
}

TEST_F(QueueScan, DeletingRowsDeletesAFileWithItsLastRow) {
  Put("pair.pdf", Pdf(2), 30);
  Put("single.pdf", Pdf(1), 20);
  Scan();
  ASSERT_EQ(RowCount(*form), 3);
  DeleteRowAndFile(*form, 0);
  EXPECT_TRUE(Exists("pair.label"));  // its second row still shows it
  DeleteRowAndFile(*form, 0);
  EXPECT_FALSE(Exists("pair.label"));
  EXPECT_EQ(RowCount(*form), 1);

  // The menu's delete: the selected rows, then numbers and buttons anew.
  Put("more.pdf", Pdf(3), 10);
  Scan();
  ASSERT_EQ(Rows(), (QStringList{"1|single|1/1||1", "2|more|1/3||1", "3|more|2/3||1", "4|more|3/3||1"}));
  form->listView->clearSelection();
  form->listView->topLevelItem(0)->setSelected(true);
  form->listView->topLevelItem(2)->setSelected(true);
  form->listView->topLevelItem(3)->setSelected(true);
  form->btnPrintByCopy->setEnabled(false);
  mnuDeleteClick(*form, nullptr);
  EXPECT_EQ(Rows(), (QStringList{"1|more|1/3||1"}));
  EXPECT_FALSE(Exists("single.label"));
  EXPECT_TRUE(Exists("more.label"));
  EXPECT_TRUE(form->btnPrintByCopy->isEnabled());

  Put("last.pdf", Pdf(1), 5);
  Scan();
  ASSERT_EQ(RowCount(*form), 2);
  mnuDeleteAllClick(*form, nullptr);
  EXPECT_EQ(RowCount(*form), 0);
  EXPECT_TRUE(Files().empty());
}

TEST_F(QueueScan, ArrivingRowsStartTheAutoPrint) {
  AppSettings::AutoPrint = true;
  AutoPrintType = AutoPrintCode(7);  // prints nothing, but selects every row
  Put("auto.pdf", Pdf(2));
  Scan();
  ASSERT_NE(form->Handle(), nullptr);
  EXPECT_TRUE(PumpUntil([&] { return form->listView->selectedItems().size() == 2; }));

  // Not while the copies prompt is open.
  form->listView->clearSelection();
  RunState.CopiesDialogOpen = true;
  Put("more.pdf", Pdf(1));
  Scan();
  QCoreApplication::processEvents();
  EXPECT_EQ(form->listView->selectedItems().size(), 1);  // row 0 only
  RunState.CopiesDialogOpen = false;
  AppSettings::AutoPrint = false;
}

// A one-page PDF of `depth` chained form XObjects, each drawing the next one
// twice: no form draws itself, so the renderer's recursion check never fires,
// and the page costs 2^depth drawings of the innermost square.
std::string NestedForms(int depth) {
  std::vector<std::string> objects;  // object n + 1 at index n
  objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
  objects.push_back("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 283.46 141.73] /Contents 4 0 R "
                    "/Resources << /XObject << /F1 5 0 R >> >> >>");
  auto stream = [](const std::string& dict, const std::string& body) {
    return "<< " + dict + " /Length " + std::to_string(body.size()) + " >>\nstream\n" + body + "\nendstream";
  };
  objects.push_back(stream("", "/F1 Do"));
  for (int level = 1; level <= depth; ++level) {
    std::string dict = "/Type /XObject /Subtype /Form /BBox [0 0 283.46 141.73]";
    std::string body = "0 0 0 rg 10 10 20 20 re f";
    if (level < depth) {
      const std::string next = "/F" + std::to_string(level + 1);
      dict += " /Resources << /XObject << " + next + " " + std::to_string(5 + level) + " 0 R >> >>";
      body = next + " Do " + next + " Do";
    }
    objects.push_back(stream(dict, body));
  }
  std::string pdf = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t offset : offsets) {
    char line[24];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
    pdf += line;
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

// The run state ("R", "S", "Z", ...) of each child of this process.
std::vector<std::string> ChildStates() {
  std::vector<std::string> states;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream children(task.path() / "children");
    for (int pid; children >> pid;) {
      std::string line = support::readFile("/proc/" + std::to_string(pid) + "/stat");
      size_t close = line.rfind(')');
      if (close != std::string::npos && close + 2 < line.size()) states.push_back(line.substr(close + 2, 1));
    }
  }
  return states;
}

// Sets an environment variable for the length of a test.
// Depth 30 would render for hours, on the window thread, with the margins
// trimmed at arrival or (trimming off) at the first preview or print. The
// check gives up at its deadline: an Error row with its reason in the log,
// while the window went on with its timers and listed a second document that
// arrived meanwhile. Both settings of the trimming draw the whole document.
TEST_F(QueueScan, NestedFormsGiveAnErrorRowAtTheDeadlineWhileTheWindowAnswers) {
  const std::string nested = NestedForms(30);
  ASSERT_LT(nested.size(), 8000u);
  const int deadlineMs = 1500;
  support::ScopedEnv deadline;
  deadline.set("STIKORA_PAGE_CHECK_MS", std::to_string(deadlineMs));
  for (bool trim : {false, true}) {
    SCOPED_TRACE(trim ? "trimmed" : "not trimmed");
    for (bool& edge : RemoveMargin) edge = trim;
    mnuDeleteAllClick(*form, nullptr);
    form->mmoDebug->clear();
    Put("nested.pdf", nested);

    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(100);
    // The driver's saved-document message for a second document, while the
    // first is being checked.
    QStringList listedMeanwhile;
    QTimer::singleShot(300, [&] {
      Put("second.pdf", Pdf(2));
      loadTimerTimer(*form, nullptr);
      listedMeanwhile = Rows();
    });
    const auto start = std::chrono::steady_clock::now();
    Scan();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    ticker.stop();

    EXPECT_GE(elapsed, std::chrono::milliseconds(deadlineMs - 100));
    EXPECT_LT(elapsed, std::chrono::milliseconds(deadlineMs + 2500));
    EXPECT_GE(ticks, 8);
    EXPECT_EQ(listedMeanwhile.join(' ').toStdString(), "1|second|1/2||1 2|second|2/2||1");
    EXPECT_EQ(Rows().join(' ').toStdString(), "1|second|1/2||1 2|second|2/2||1 3|nested|Error|Error|1");
    EXPECT_TRUE(Exists("nested.label"));
    EXPECT_TRUE(form->mmoDebug->toPlainText().contains(
        QStringLiteral("'nested' 문서의 페이지 검사가 1.5초 안에 끝나지 않아 중단했습니다.")))
        << form->mmoDebug->toPlainText().toStdString();
    // The helper was killed and collected: what is left of this process's
    // children are helpers waiting for the next document.
    for (const std::string& state : ChildStates()) EXPECT_EQ(state, "S");
    // Not checked again by the following scans: the row stays.
    Scan();
    EXPECT_EQ(Rows().size(), 3);
  }
}

// Whatever ends the helper (a crash of the renderer on a hostile file, a
// failure, a helper that is missing), the document becomes an Error row with
// the reason in the log, and the program goes on listing documents.
TEST_F(QueueScan, AHelperThatFailsGivesAnErrorRowAndTheProgramGoesOn) {
  const std::string helper = program + "/stikora-pagecheck";
  struct Case {
    const char* script;  // null: no helper at all
    QString logged;
  } cases[] = {
      {"#!/bin/sh\nkill -SEGV $$\n", QStringLiteral("'doc' 문서를 검사하던 프로그램이 비정상 종료되었습니다. (시그널 11)")},
      {"#!/bin/sh\nkill -ABRT $$\n", QStringLiteral("'doc' 문서를 검사하던 프로그램이 비정상 종료되었습니다. (시그널 6)")},
      {"#!/bin/sh\nexit 3\n", QStringLiteral("'doc' 문서를 검사하던 프로그램이 비정상 종료되었습니다. (종료 코드 3)")},
      // A reply that does not hold together is no report.
      {"#!/bin/sh\nprintf 'SPCK'\n", QStringLiteral("'doc' 문서의 페이지 검사 결과가 올바르지 않습니다.")},
      {"#!/bin/sh\nprintf '\\010\\0\\0\\0SPCK\\001\\0\\0\\0'\n",
       QStringLiteral("'doc' 문서의 페이지 검사 결과가 올바르지 않습니다.")},
      {nullptr, QStringLiteral("페이지 검사 프로그램(stikora-pagecheck)을 실행할 수 없어 'doc' 문서를 열지 않았습니다.")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script ? c.script : "no helper");
    mnuDeleteAllClick(*form, nullptr);
    form->mmoDebug->clear();
    fs::remove(helper);
    if (c.script) {
      std::ofstream(helper) << c.script;
      fs::permissions(helper, fs::perms::owner_all);
    }
    Put("doc.pdf", Pdf(2));
    Scan();
    EXPECT_EQ(Rows(), (QStringList{"1|doc|Error|Error|1"}));
    EXPECT_TRUE(form->mmoDebug->toPlainText().contains(c.logged)) << form->mmoDebug->toPlainText().toStdString();
  }
  // With the helper back, documents are listed as ever.
  fs::remove(helper);
  fs::create_symlink(PageCheckHelper(), helper);
  Put("fine.pdf", Pdf(1));
  Scan();
  EXPECT_EQ(Rows(), (QStringList{"1|doc|Error|Error|1", "2|fine|1/1||1"}));
}

}  // namespace

const auto* g_world = ::testing::AddGlobalTestEnvironment(new stikora_test::ProcessWorld);
