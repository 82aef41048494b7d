// The print commands end to end: rows of the label list (made through the
// queue's row API over label files in the queue folder, or by a scan of
// dropped PDFs) printed by each command on the store's file printer, the
// printed documents read back with poppler (which label each page shows, in
// which order, with which number, and the copies and collation the job asked
// for), the rows and files deleted afterwards, and the refusals.
// poppler's headers before Qt's (Qt's keyword macros clash with glib).
#include "print_fixture.h"

#include "Printcommands.h"

#include <QProgressBar>
#include <QTimer>

#include <cstring>
#include <functional>
#include <memory>

#include "Devicepaper.h"
#include "Job.h"
#include "Main.h"
#include "Queue.h"
#include "Winbridge.h"

using namespace stikora;

using namespace AppSettings;
using namespace printtest;
using stikora_test::PumpUntil;

namespace {

// Each label shows one black bar 10 mm high whose width names it.
struct Kind {
  char letter;
  double barMm;
};
constexpr Kind kKinds[] = {{'A', 20}, {'B', 40}, {'S', 60}, {'M', 30}, {'N', 50}};

double BarOf(char letter) {
  for (const Kind& k : kKinds)
    if (k.letter == letter) return k.barMm;
  return 0;
}

// The labels the document's pages show, e.g. "A7 A8" or "ABAB" (numbers
// after the letter when the page carries one).
std::string Sequence(const fs::path& path) {
  Pdf pdf(path);
  std::string out;
  for (int i = 0; i < pdf.Pages(); ++i) {
    PdfPage page(pdf, i);
    Raster r(page);
    int dark = 0;
    for (int x = 0; x < r.width; ++x) dark += r.Dark(x + 0.5, 75.5);
    char letter = '?';
    for (const Kind& k : kKinds)
      if (std::abs(dark - k.barMm) <= 2) letter = k.letter;
    std::string digits;
    for (char c : page.Text())
      if (c >= '0' && c <= '9') digits += c;
    if (!digits.empty() && !out.empty()) out += ' ';
    out += letter;
    out += digits;
  }
  return out;
}

class Commands : public PrintWorld {
 protected:
  void SetUp() override {
    PrintWorld::SetUp();
    WriteIni("[PRINT]\nPAPER_SIZE=100 x 150 mm\nROTATE=0\n");
    SetAutoAnswer([](QDialog*) { return IDOK; });
    SetTrayAvailableOverride(1);
    JobList.Clear();
    DevicePaperList.Clear();
    form = std::make_unique<TStikoraMainForm>();
    form->loadTimer->stop();
    RunState.CancelRequested = false;
    DebugMode = false;
    AppSettings::AutoPrint = false;
    AutoHide = false;
    SegmentLabels = 0;
    PrecutInfo.on = false;
    NumberingInfo.serial = false;
    NumberingInfo.fontName = u"Arial";
    NumberingInfo.fontSize = 10;
    NumberingInfo.x = NumberingInfo.y = 10;
    NumberingInfo.align = AlignLeftTop;
    PrintAsImage = false;
    ReverseOrder = false;
    Gamma = 1.0;
    ASSERT_EQ(form->cmbPrinter->currentText(), QString::fromUtf16(PLATFORM_DEFAULT_FILE_PRINTER));
    SetBuffer(CurrentDevMode, MakeDevMode(1000, 1500));
    form->cmbRotate->setCurrentIndex(0);
    form->cmbRange->setCurrentIndex(0);
    SetNumbering(false, 1);
    // The separator label: a 297 mm square with the bar where an 80 x 40 label sits.
    pdftest::Page segment = pdftest::Page::Mm(297, 297);
    segment.RectMm(108.5 + 10, 128.5 + 15, BarOf('S'), 10);
    WritePdf(fs::path(program) / "lib" / "Segment.label", {segment});
  }
  void TearDown() override {
    form.reset();
    JobList.Clear();
    DevicePaperList.Clear();
    MemBuf_Clear(CurrentDevMode.Handle());
    AppSettings::AutoPrint = false;
    AutoHide = false;
    PrecutInfo.on = false;
    SetAutoAnswer(nullptr);
    SetTrayAvailableOverride(-1);
    PrintWorld::TearDown();
  }

  void SetNumbering(bool on, int start) {
    form->NumberingCheckBox->setChecked(on);
    form->NumberingStartNoEdit->setValue(start);
  }
  static PageInfo LabelInfo() {
    PageInfo info;
    info.pageWidth = info.x1 = info.labelWidth = 80;
    info.pageHeight = info.y1 = info.labelHeight = 40;
    info.labelName = u"80.0 x 40.0";
    return info;
  }
  // A one-page label document in the queue folder and its row.
  LabelRowPtr Row(char letter, int copies) {
    std::string document(1, letter);
    fs::path file = QueueFolder() / (document + ".label");
    if (!fs::exists(file)) WritePdf(file, {pdftest::Page::Mm(80, 40).RectMm(10, 15, BarOf(letter), 10)});
    return AddPageRow(*form, vessa::UniStr(std::u16string(1, char16_t(letter)).c_str()), 0, 1, LabelInfo(), copies);
  }
  LabelRowPtr ErrorRow(const char* document) {
    std::ofstream(QueueFolder() / (std::string(document) + ".label")) << "not a pdf";
    return AddErrorRow(*form, vessa::UniStr(std::u16string(document, document + strlen(document)).c_str()));
  }
  bool QueueFile(char letter) const { return fs::exists(QueueFolder() / (std::string(1, letter) + ".label")); }
  QStringList Documents_() const {
    QStringList out;
    for (int i = 0; i < RowCount(*form); ++i) out << form->listView->topLevelItem(i)->text(colDocument);
    return out;
  }
  std::vector<std::string> Sequences() const {
    std::vector<std::string> out;
    for (const Printed& p : Documents()) out.push_back(Sequence(p.pdf));
    return out;
  }

  std::unique_ptr<TStikoraMainForm> form;
};

using Handler = void (*)(TStikoraMainForm&, QObject*);

TEST_F(Commands, EachCommandBuildsItsJobsAndDeletesThePrintedRows) {
  struct Case {
    const char* what;
    Handler handler;
    bool numbering;
    int segments;
    std::vector<std::pair<char, int>> rows;
    std::vector<std::string> sequences;  // one per printed document
    std::vector<std::pair<int, int>> copiesCollate;
  } cases[] = {
      {"by label", &btnPrintByLabelClick, false, 0, {{'A', 2}, {'B', 2}}, {"AA", "BB"}, {{2, 0}, {2, 0}}},
      {"by label numbered", &btnPrintByLabelClick, true, 0, {{'A', 2}, {'B', 2}}, {"A7 A8", "B9 B10"},
       {{1, 0}, {1, 0}}},
      {"by label one row", &btnPrintByLabelClick, false, 0, {{'A', 3}}, {"AAA"}, {{3, 0}}},
      {"all by label", &btnPrintAllByLabelClick, false, 0, {{'A', 2}, {'B', 2}}, {"AABB"}, {{2, 0}}},
      {"all by label separators", &btnPrintAllByLabelClick, false, 2, {{'M', 1}, {'N', 2}}, {"MSSNN"}, {{1, 0}}},
      {"all by label differing", &btnPrintAllByLabelClick, false, 0, {{'M', 1}, {'N', 3}}, {"MNNN"}, {{1, 0}}},
      {"all by label numbered", &btnPrintAllByLabelClick, true, 0, {{'A', 2}, {'B', 1}}, {"A7 A8 B9"}, {{1, 0}}},
      {"by copy", &btnPrintByCopyClick, false, 0, {{'A', 2}, {'B', 2}}, {"ABAB"}, {{2, 1}}},
      {"by copy one", &btnPrintByCopyClick, false, 0, {{'A', 1}, {'B', 1}}, {"AB"}, {{1, 0}}},
      {"by copy numbered", &btnPrintByCopyClick, true, 0, {{'A', 2}, {'B', 2}}, {"A7 B8 A9 B10"}, {{1, 0}}},
      {"all by copy", &btnPrintAllByCopyClick, false, 1, {{'A', 2}, {'B', 2}}, {"ABSAB"}, {{1, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(OutputFolder());
    SetNumbering(c.numbering, 7);
    SegmentLabels = c.segments;
    for (auto [letter, copies] : c.rows) Row(letter, copies);
    c.handler(*form, nullptr);
    EXPECT_EQ(Sequences(), c.sequences);
    std::vector<Printed> docs = Documents();
    ASSERT_EQ(docs.size(), c.copiesCollate.size());
    for (size_t i = 0; i < docs.size(); ++i) {
      EXPECT_EQ(docs[i].ini["Copies"], std::to_string(c.copiesCollate[i].first));
      EXPECT_EQ(docs[i].ini["Collate"], std::to_string(c.copiesCollate[i].second));
    }
    EXPECT_EQ(RowCount(*form), 0);
    for (auto [letter, copies] : c.rows) EXPECT_FALSE(QueueFile(letter)) << letter;
    EXPECT_EQ(NumberingInfo.startNo, 7) << "the start moves on only with serial numbering";
  }
}

TEST_F(Commands, SelectedRangePrintsOnlyTheSelectedRows) {
  Row('A', 1);
  Row('B', 1);
  form->cmbRange->setCurrentIndex(1);
  form->listView->clearSelection();
  form->listView->topLevelItem(1)->setSelected(true);
  btnPrintAllByLabelClick(*form, nullptr);
  EXPECT_EQ(Sequences(), std::vector<std::string>{"B"});
  EXPECT_EQ(Documents_(), QStringList{"A"});
  EXPECT_TRUE(QueueFile('A'));
  EXPECT_FALSE(QueueFile('B'));
  EXPECT_TRUE(form->listView->topLevelItem(0)->isSelected()) << "row 0 is selected when none is";
  EXPECT_EQ(PrintRange, 1);
}

// A page that found no label size prints its content at its own size, not as
// a 2 mm speck that is then deleted as printed.
TEST_F(Commands, APageWithoutALabelSizePrintsItsContent) {
  WritePdf(QueueFolder() / "B.label", {pdftest::Page::Mm(80, 40).RectMm(10, 15, BarOf('B'), 10)});
  PageInfo info = LabelInfo();
  info.labelWidth = info.labelHeight = 0;
  info.labelName.Clear();
  AddPageRow(*form, vessa::UniStr(u"B"), 0, 1, info, 1);
  btnPrintAllByLabelClick(*form, nullptr);
  EXPECT_EQ(Sequences(), std::vector<std::string>{"B"});
}

TEST_F(Commands, ByCopyRefusesRowsWhoseCopiesDiffer) {
  Row('A', 2);
  Row('B', 3);
  for (Handler handler : {&btnPrintByCopyClick, &btnPrintAllByCopyClick}) {
    EXPECT_EQ(Raised([&] { handler(*form, nullptr); }),
              QStringLiteral("복사 매수가 서로 다른 라벨은 부수별로 인쇄할 수 없습니다."));
    EXPECT_EQ(JobList.Count(), 0);
  }
  EXPECT_TRUE(Documents().empty());
  EXPECT_EQ(RowCount(*form), 2);
  EXPECT_TRUE(QueueFile('A') && QueueFile('B'));
}

TEST_F(Commands, CopiesAndPageCountsAreBoundedBeforeAnythingPrints) {
  Row('A', kMaxJobCopies + 1);
  EXPECT_FALSE(Raised([&] { btnPrintByLabelClick(*form, nullptr); }).isEmpty());
  SetRowCopies(*form, 0, 0);
  EXPECT_FALSE(Raised([&] { btnPrintAllByLabelClick(*form, nullptr); }).isEmpty());
  // Numbered, 4 x 30000 pages would be more than one command builds.
  SetRowCopies(*form, 0, 30000);
  for (char letter : {'B', 'M', 'N'}) Row(letter, 30000);
  SetNumbering(true, 1);
  EXPECT_TRUE(Raised([&] { btnPrintAllByLabelClick(*form, nullptr); }).contains(QStringLiteral("100000")));
  EXPECT_EQ(JobList.Count(), 0);
  EXPECT_EQ(RowCount(*form), 4);
  // Separators above the limit count as the limit.
  SetNumbering(false, 1);
  for (int i = RowCount(*form) - 1; i >= 0; --i) RemoveRow(*form, i);
  Row('A', 1);
  Row('B', 1);
  SegmentLabels = 100000;
  btnPrintAllByLabelClick(*form, nullptr);
  ASSERT_EQ(Documents().size(), 1u);
  EXPECT_EQ(Pdf(Documents()[0].pdf).Pages(), 2 + kMaxSegmentLabels);
  EXPECT_TRUE(Documents().size() == 1 && RowCount(*form) == 0);
}

TEST_F(Commands, NoUsableRowInRange) {
  ErrorRow("broken");
  // By label: nothing to print and no error; the Error row goes with its file.
  btnPrintByLabelClick(*form, nullptr);
  EXPECT_TRUE(Documents().empty());
  EXPECT_EQ(RowCount(*form), 0);
  EXPECT_FALSE(fs::exists(QueueFolder() / "broken.label"));
  // The others: their one job has no pages.
  ErrorRow("broken");
  for (Handler handler : {&btnPrintAllByLabelClick, &btnPrintByCopyClick, &btnPrintAllByCopyClick}) {
    EXPECT_EQ(Raised([&] { handler(*form, nullptr); }), QStringLiteral("인쇄할 문서가 선택되지 않았습니다."));
    EXPECT_EQ(RowCount(*form), 1);
  }
  EXPECT_TRUE(fs::exists(QueueFolder() / "broken.label"));
  EXPECT_TRUE(form->leftPanel->isEnabled());
}

TEST_F(Commands, PrecutRefusesMoreThanOneJob) {
  PrecutInfo.on = true;
  Row('A', 1);
  Row('B', 1);
  const int boxes = MessageBoxCount();
  btnPrintByLabelClick(*form, nullptr);
  EXPECT_EQ(MessageBoxCount(), boxes + 1);
  EXPECT_EQ(LastMessageBox().caption, QStringLiteral("오류"));
  EXPECT_EQ(LastMessageBox().text, QStringLiteral("프리컷(precut)을 적용할 수 없습니다.\r\n한 묶음씩 인쇄하세요."));
  EXPECT_EQ(JobList.Count(), 0);
  EXPECT_TRUE(Documents().empty());
  EXPECT_EQ(RowCount(*form), 2);
}

TEST_F(Commands, SerialNumberingMovesTheStartOnEvenWhenCancelled) {
  NumberingInfo.serial = true;
  SetNumbering(true, 5);
  Row('A', 2);
  Row('B', 2);
  btnPrintByLabelClick(*form, nullptr);
  EXPECT_EQ(Sequences(), (std::vector<std::string>{"A5 A6", "B7 B8"}));
  EXPECT_EQ(NumberingInfo.startNo, 9);
  EXPECT_EQ(form->NumberingStartNoEdit->value(), 9);
  EXPECT_NE(ReadIni().find("START_NO=9"), std::string::npos);

  Row('A', 2);
  Row('B', 2);
  QObject::connect(form->gaugeProgress, &QProgressBar::valueChanged, form.get(), [](int value) {
    if (value == 1) RunState.CancelRequested = true;
  });
  EXPECT_EQ(Raised([&] { btnPrintByLabelClick(*form, nullptr); }), QStringLiteral("취소되었습니다."));
  EXPECT_EQ(NumberingInfo.startNo, 13);
  EXPECT_EQ(RowCount(*form), 2) << "a cancelled run keeps its rows";
  EXPECT_TRUE(QueueFile('A') && QueueFile('B'));
  EXPECT_EQ(Documents().size(), 2u);
  EXPECT_TRUE(form->leftPanel->isEnabled());
  EXPECT_TRUE(form->pnlProgress->isHidden());
  EXPECT_TRUE(form->loadTimer->isActive());
}

// The start number's edit holds at most 999999999. A serial run that would
// move the start past it left the edit at 999999999, so the next run gave
// out numbers that had been printed already; such a run is refused before
// anything prints, and one that leaves the start at the maximum still prints.
TEST_F(Commands, SerialNumbersAreNeverGivenOutTwice) {
  NumberingInfo.serial = true;
  SetNumbering(true, 999999997);
  Row('A', 3);
  EXPECT_FALSE(Raised([&] { btnPrintByLabelClick(*form, nullptr); }).isEmpty());
  EXPECT_TRUE(Documents().empty());
  EXPECT_EQ(RowCount(*form), 1);
  EXPECT_EQ(NumberingInfo.startNo, 999999997);
  EXPECT_EQ(JobList.Count(), 0);

  SetRowCopies(*form, 0, 2);
  btnPrintByLabelClick(*form, nullptr);
  EXPECT_EQ(Sequences(), (std::vector<std::string>{"A999999997 A999999998"}));
  EXPECT_EQ(form->NumberingStartNoEdit->value(), 999999999);
  // The last number would leave no start to move on to.
  Row('B', 1);
  EXPECT_TRUE(Raised([&] { btnPrintByLabelClick(*form, nullptr); }).contains(QStringLiteral("999999999")));
  EXPECT_EQ(Sequences().size(), 1u);
  EXPECT_EQ(RowCount(*form), 1);
  EXPECT_EQ(NumberingInfo.startNo, 999999999);
  EXPECT_TRUE(form->leftPanel->isEnabled());
  // Without serial numbering the start stays put, and the numbers may pass it.
  NumberingInfo.serial = false;
  SetRowCopies(*form, 0, 2);
  btnPrintByLabelClick(*form, nullptr);
  ASSERT_EQ(Sequences().size(), 2u);
  EXPECT_EQ(Sequences()[1], "B999999999 B1000000000");
  EXPECT_EQ(form->NumberingStartNoEdit->value(), 999999999);
}

TEST_F(Commands, DuringARunAnotherCommandIsRefusedAndNewRowsSurvive) {
  Row('A', 1);
  Row('B', 1);
  bool wasRunning = false;
  int jobsSeen = -1;
  QObject::connect(form->gaugeProgress, &QProgressBar::valueChanged, form.get(), [&](int value) {
    if (value != 1) return;
    wasRunning = PrintRunUnderWay();
    // What a scan does meanwhile: a row goes, and a new one arrives at the end.
    RemoveRow(*form, 0);
    Row('M', 1);
    btnPrintAllByLabelClick(*form, nullptr);
    jobsSeen = JobList.Count();
  });
  btnPrintByLabelClick(*form, nullptr);
  EXPECT_TRUE(wasRunning);
  EXPECT_EQ(jobsSeen, 2) << "the refused command left the run's jobs alone";
  EXPECT_FALSE(PrintRunUnderWay());
  EXPECT_EQ(Sequences(), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(Documents_(), QStringList{"M"});
  EXPECT_TRUE(QueueFile('M'));
  EXPECT_FALSE(QueueFile('B'));
  // The row the scan removed was no longer the run's to delete.
  EXPECT_TRUE(QueueFile('A'));
}

// Rows that arrive during a run ask for auto-print, which is refused then and
// asked again once the run is over.
TEST_F(Commands, AutoPrintAskedDuringARunFollowsIt) {
  AppSettings::AutoPrint = true;
  AutoPrintType = AutoPrintByLabel;
  Row('A', 1);
  bool asked = false;
  QObject::connect(form->gaugeProgress, &QProgressBar::valueChanged, form.get(), [&](int value) {
    if (value != 1 || asked) return;
    asked = true;
    Row('M', 2);
    stikora::AutoPrint(*form);
  });
  btnPrintByLabelClick(*form, nullptr);
  EXPECT_EQ(Documents().size(), 1u);
  EXPECT_EQ(Documents_(), QStringList{"M"});
  ASSERT_TRUE(PumpUntil([&] { return Documents().size() == 2 && RowCount(*form) == 0; }))
      << Documents().size() << " " << RowCount(*form);
  EXPECT_EQ(Sequences(), (std::vector<std::string>{"A", "MM"}));
  EXPECT_FALSE(QueueFile('M'));
}

TEST_F(Commands, DebugDeleteSwitchAndAutoHide) {
  AutoHide = true;
  form->chkFileDelete->setVisible(true);
  form->chkFileDelete->setChecked(false);
  Row('A', 1);
  btnPrintByLabelClick(*form, nullptr);
  EXPECT_EQ(Documents().size(), 1u);
  EXPECT_EQ(RowCount(*form), 1) << "kept while the debug switch is off";
  EXPECT_TRUE(form->HideTimer->isActive());
  form->HideTimer->stop();
  form->chkFileDelete->setChecked(true);
  btnPrintByLabelClick(*form, nullptr);
  EXPECT_EQ(RowCount(*form), 0);
  EXPECT_FALSE(QueueFile('A'));
}

TEST_F(Commands, AutoPrintPrintsArrivingDocuments) {
  // The label size comes from the printer model's paper, whose device mode prints it.
  DevicePaper& paper = DevicePaperList[DevicePaperList.Add()];
  paper.name = u"40.0 x 80.0";
  paper.width = 40;
  paper.length = 80;
  SetBuffer(paper.devmode, MakeDevMode(1000, 1500));
  AppSettings::AutoPrint = true;
  AutoPrintType = AutoPrintAllByCopy;
  WritePdf(QueueFolder() / "A.pdf", {pdftest::Page::Mm(80, 40).RectMm(10, 15, BarOf('A'), 10)});
  WritePdf(QueueFolder() / "B.pdf", {pdftest::Page::Mm(80, 40).RectMm(10, 15, BarOf('B'), 10)});
  ::loadTimerTimer(*form, nullptr);
  ASSERT_TRUE(PumpUntil([&] { return Documents().size() == 1 && RowCount(*form) == 0; }, 15000))
      << Documents().size() << " " << RowCount(*form);
  std::vector<std::string> seq = Sequences();
  ASSERT_EQ(seq.size(), 1u);
  EXPECT_TRUE(seq[0] == "AB" || seq[0] == "BA") << seq[0];
  EXPECT_FALSE(QueueFile('A'));
  EXPECT_FALSE(QueueFile('B'));
  EXPECT_FALSE(fs::exists(QueueFolder() / "A.pdf"));
}

const auto* g_world = ::testing::AddGlobalTestEnvironment(new stikora_test::ProcessWorld);

}  // namespace
