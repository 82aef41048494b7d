// The print engine: the placement arithmetic and rotations as tables, then
// whole jobs printed on the store's file printer and read back with poppler
// (page size, where the label lands for each rotation choice, bitmap bands
// with gamma, white bands and offsets of a device paper, the numbering text,
// copies and collation, reverse order), and the refusals that print nothing.
// poppler's headers before Qt's (Qt's keyword macros clash with glib).
#include "print_fixture.h"

#include "Job.h"

#include <QProgressBar>
#include <QTimer>

#include <cstring>
#include <functional>
#include <memory>

#include "Devicepaper.h"
#include "Main.h"
#include "Printers.h"
#include "vessa/Bitmap.h"

using namespace stikora;

using namespace AppSettings;
using namespace printtest;

namespace {

// ---- arithmetic ------------------------------------------------------------------------------------

TEST(JobArithmetic, MillimetresToPixelsAndRounding) {
  EXPECT_EQ(RoundPixels(MmToPixels(5, 300)), 59);  // 5 mm white bands at 300 dpi
  EXPECT_NEAR(MmToPixels(25.4, 600), 600.0, 1e-4);
  struct {
    double v;
    int32_t rounded;
  } cases[] = {{2.5, 3}, {2.49, 2}, {-0.5, 0}, {-1.7, -1}, {-2.6, -2}, {1e12, 2147483647}, {-1e12, -2147483647}};
  for (auto c : cases) EXPECT_EQ(RoundPixels(c.v), c.rounded) << c.v;
}

Page MakePage(double w, double h, double x0, double y0, double x1, double y1, double lw, double lh) {
  Page p;
  p.pageWidth = w;
  p.pageHeight = h;
  p.x0 = x0;
  p.y0 = y0;
  p.x1 = x1;
  p.y1 = y1;
  p.labelWidth = lw;
  p.labelHeight = lh;
  return p;
}

TEST(JobArithmetic, RotationsTurnSizeContentAndLabel) {
  struct Case {
    void (*turn)(Page&);
    double w, h, x0, y0, x1, y1, lw, lh;
  } cases[] = {
      {&RotatePageLeft, 50, 100, 5, 40, 45, 90, 50, 100},
      {&RotatePage180, 100, 50, 40, 5, 90, 45, 100, 50},
      {&RotatePageRight, 50, 100, 5, 10, 45, 60, 50, 100},
  };
  for (const Case& c : cases) {
    Page p = MakePage(100, 50, 10, 5, 60, 45, 100, 50);
    c.turn(p);
    EXPECT_EQ(p.pageWidth, c.w);
    EXPECT_EQ(p.pageHeight, c.h);
    EXPECT_EQ(p.x0, c.x0);
    EXPECT_EQ(p.y0, c.y0);
    EXPECT_EQ(p.x1, c.x1);
    EXPECT_EQ(p.y1, c.y1);
    EXPECT_EQ(p.labelWidth, c.lw);
    EXPECT_EQ(p.labelHeight, c.lh);
  }
}

TEST(JobArithmetic, RotationChoiceAgainstDeviceOrientation) {
  struct Case {
    int32_t rotate;
    char label, device;
    int32_t code;
  } cases[] = {
      {0, 'L', 'P', 0}, {1, 'L', 'P', 1}, {1, 'P', 'P', 0}, {2, 'P', 'L', 3}, {2, 'L', 'L', 0},
      {3, 'P', 'P', 2}, {4, 'P', 'P', 1}, {5, 'L', 'L', 3}, {7, 'L', 'P', 0},
  };
  for (const Case& c : cases) {
    Page p = MakePage(100, 50, 0, 0, 100, 50, 100, 50);
    EXPECT_EQ(RotateForDevice(p, RotateCode(c.rotate), c.label, c.device), c.code) << c.rotate << c.label << c.device;
    const bool quarter = c.code == 1 || c.code == 3;
    EXPECT_EQ(p.pageWidth, quarter ? 50 : 100);
  }
}

TEST(JobArithmetic, BoxIsCentredOnThePrintableAreaAndShiftedByTheOffset) {
  // 80 x 40 mm label filling its page, on 100 x 150 mm at 300 dpi (1181 x 1772).
  Page p = MakePage(80, 40, 0, 0, 80, 40, 80, 40);
  PagePlacement a = PlacePage(p, 1181, 1772, 300, 300, 0);
  EXPECT_NEAR(a.boxW, 968.504, 1e-3);
  EXPECT_NEAR(a.boxH, 496.063, 1e-3);
  EXPECT_NEAR(a.boxLeftPx, -11.811, 1e-3);
  EXPECT_EQ(a.page.left, 118);
  EXPECT_EQ(a.page.top, 650);
  EXPECT_EQ(a.page.right, 1063);
  EXPECT_EQ(a.page.bottom, 1122);
  EXPECT_EQ(a.box.left, 106);
  EXPECT_EQ(a.box.top, 638);
  EXPECT_EQ(a.box.right, 1075);
  EXPECT_EQ(a.box.bottom, 1134);
  PagePlacement b = PlacePage(p, 1181, 1772, 300, 300, 59);
  EXPECT_EQ(b.page.left, 177);
  EXPECT_EQ(b.box.left, 165);
  EXPECT_EQ(b.box.top, 638);
  // A label larger than its content is centred on the content.
  Page q = MakePage(80, 40, 10, 10, 30, 20, 40, 20);
  PagePlacement c = PlacePage(q, 1181, 1772, 300, 300, 0);
  EXPECT_NEAR(c.boxLeftPx, MmToPixels(10 - (40 - 20) / 2.0 - 1, 300), 1e-9);
  EXPECT_NEAR(c.boxTopPx, MmToPixels(10 - (20 - 10) / 2.0 - 1, 300), 1e-9);
}

TEST(JobArithmetic, NumberingPointForEachRotationAndAlignment) {
  const RECT box{100, 200, 400, 300};  // 300 x 100 pixels
  struct Case {
    int32_t code, align;
    LONG x, y;
  } cases[] = {
      {0, 0, 110, 205}, {0, 1, 110, 287}, {0, 2, 370, 205}, {0, 3, 370, 287},
      {2, 3, 130, 213},  // upside down, standing at the box's upper left
      {1, 0, 105, 290}, {3, 0, 395, 210},
  };
  for (const Case& c : cases) {
    POINT at = NumberingPoint(box, 300, 100, c.code, NumberingAlignCode(c.align), 10, 5, 72, 72, 20, 8);
    EXPECT_EQ(at.x, c.x) << c.code << "/" << c.align;
    EXPECT_EQ(at.y, c.y) << c.code << "/" << c.align;
  }
}

// ---- printing --------------------------------------------------------------------------------------

class Engine : public PrintWorld {
 protected:
  void SetUp() override {
    PrintWorld::SetUp();
    SetAutoAnswer([](QDialog*) { return IDOK; });
    form = std::make_unique<TStikoraMainForm>();
    form->loadTimer->stop();
    DebugMode = false;
    RunState.CancelRequested = false;
    PrinterName = PLATFORM_DEFAULT_FILE_PRINTER;
    PrinterModel = PLATFORM_FILE_PRINTER_DRIVER;
    PaperSize = u"100 x 150 mm";
    SetBuffer(CurrentDevMode, MakeDevMode(1000, 1500));
    Rotate = RotateNone;
    PrintAsImage = false;
    ReverseOrder = false;
    Gamma = 1.0;
    RunState.CollateCopies = false;
    NumberingInfo.on = false;
    NumberingInfo.fontName = u"Arial";
    NumberingInfo.fontSize = 10;
    NumberingInfo.fontColor = 0;
    NumberingInfo.bold = NumberingInfo.italic = NumberingInfo.underline = NumberingInfo.strikeout = false;
    NumberingInfo.align = AlignLeftTop;
    NumberingInfo.x = NumberingInfo.y = 10;
    DevicePaperList.Clear();
    JobList.Clear();
    fs::create_directories(root + "/labels");
  }
  void TearDown() override {
    JobList.Clear();
    DevicePaperList.Clear();
    MemBuf_Clear(CurrentDevMode.Handle());
    form.reset();
    SetAutoAnswer(nullptr);
    PrintWorld::TearDown();
  }

  // A label file of one or more pages; its path as the program writes it.
  vessa::UniStr Label(const std::string& name, const std::vector<pdftest::Page>& pages) {
    fs::path path = fs::path(root) / "labels" / name;
    WritePdf(path, pages);
    return Drive(path);
  }
  // The page of a label whose content fills its page.
  static Page Whole(const vessa::UniStr& path, int32_t index, double w, double h, int32_t number = -1) {
    Page p = MakePage(w, h, 0, 0, w, h, w, h);
    p.path = path;
    p.pageIndex = index;
    p.number = number;
    return p;
  }
  Job& AddJob(int32_t copies, const std::vector<Page>& pages) {
    Job& job = JobList[JobList.Add()];
    job.copies = copies;
    for (const Page& p : pages) {
      Page& to = job.pages[job.pages.Add()];
      to = p;
    }
    return job;
  }

  std::unique_ptr<TStikoraMainForm> form;
};

// 80 x 40 mm with a black bar 60 x 10 mm at (10, 5) and a grey one below it.
pdftest::Page BarPage() {
  pdftest::Page p = pdftest::Page::Mm(80, 40);
  p.RectMm(10, 5, 60, 10);
  p.RectMm(10, 25, 60, 10, 0.5);
  return p;
}

TEST_F(Engine, EachRotationChoicePlacesTheLabelOnThePrintableArea) {
  vessa::UniStr path = Label("bar.label", {BarPage()});
  // The 80 x 40 label ('L') on a portrait 100 x 150 mm area: without a turn
  // the page lands at (10, 55) mm; a quarter turn puts the 40 x 80 page at
  // (30, 35). The gap between the two bars is at (50, 75) in every case.
  struct Case {
    int32_t rotate;
    double darkX, darkY, greyX, greyY;
  } cases[] = {
      {0, 50, 65, 50, 85}, {3, 50, 85, 50, 65}, {1, 40, 75, 60, 75},
      {4, 40, 75, 60, 75}, {2, 60, 75, 40, 75}, {5, 60, 75, 40, 75},
  };
  for (const Case& c : cases) {
    JobList.Clear();
    Rotate = RotateCode(c.rotate);
    AddJob(1, {Whole(path, 0, 80, 40)});
    PrintJobList(*form);
    std::vector<Printed> docs = Documents();
    ASSERT_FALSE(docs.empty()) << c.rotate;
    Pdf pdf(docs.back().pdf);
    ASSERT_EQ(pdf.Pages(), 1);
    PdfPage page(pdf, 0);
    auto [w, h] = page.SizeMm();
    EXPECT_NEAR(w, 100, 0.1);
    EXPECT_NEAR(h, 150, 0.1);
    Raster r(page);
    EXPECT_TRUE(r.Dark(c.darkX, c.darkY)) << "rotate " << c.rotate << " " << r.At(c.darkX, c.darkY);
    EXPECT_NEAR(r.At(c.greyX, c.greyY), 128, 40) << "rotate " << c.rotate;
    EXPECT_TRUE(r.White(50, 75)) << "rotate " << c.rotate << " " << r.At(50, 75);
    EXPECT_TRUE(r.White(5, 5));
    EXPECT_EQ(page.Images(), 0);  // drawn as vectors
    EXPECT_EQ(docs.back().pdf.filename().string(), "bar.label.pdf");  // named after the label file
    fs::remove(docs.back().pdf);
    fs::remove(docs.back().pdf.string() + ".ini");
  }
}

TEST_F(Engine, PrintAsImageDrawsBandsWithGamma) {
  // 80 x 100 mm: the box is 1205 rows at 300 dpi, so three bands; one bar in each.
  pdftest::Page tall = pdftest::Page::Mm(80, 100);
  tall.RectMm(10, 5, 60, 5).RectMm(10, 50, 60, 5).RectMm(10, 90, 60, 5).RectMm(10, 70, 60, 8, 0.5);
  vessa::UniStr path = Label("tall.label", {tall});
  PrintAsImage = true;
  int grey[2] = {};
  const double gammas[2] = {1.0, 2.2};
  for (int i = 0; i < 2; ++i) {
    Gamma = gammas[i];
    JobList.Clear();
    AddJob(1, {Whole(path, 0, 80, 100)});
    PrintJobList(*form);
    std::vector<Printed> docs = Documents();
    ASSERT_EQ(docs.size(), size_t(i + 1));
    Pdf pdf(docs.back().pdf);
    PdfPage page(pdf, 0);
    EXPECT_GE(page.Images(), 3);  // one image per band
    Raster r(page, 2);
    // The page lands at (10, 25) mm.
    for (double y : {32.5, 77.5, 117.5}) EXPECT_TRUE(r.Dark(50, y)) << y << " " << r.At(50, y);
    for (double y : {29.0, 50.0, 110.0, 121.5}) EXPECT_TRUE(r.White(50, y)) << y << " " << r.At(50, y);
    EXPECT_TRUE(r.White(5, 77.5));
    grey[i] = r.At(50, 99);
  }
  EXPECT_GT(grey[0], 100);
  EXPECT_LT(grey[0], 160);
  EXPECT_GT(std::abs(grey[1] - grey[0]), 20) << grey[0] << " " << grey[1];
}

TEST_F(Engine, DevicePaperGivesDeviceModeOffsetAndWhiteBands) {
  pdftest::Page black = pdftest::Page::Mm(80, 46);
  black.RectMm(0, 0, 80, 46);
  vessa::UniStr path = Label("black.label", {black});
  DevicePaper& paper = DevicePaperList[DevicePaperList.Add()];
  paper.name = u"46.0 x 80.0";
  paper.width = 46;
  paper.length = 80;
  paper.offset = 10;
  paper.marginY = 5;
  SetBuffer(paper.devmode, MakeDevMode(1000, 500));  // 100 x 50 mm, wider than high
  Rotate = RotateAutoRight;  // both landscape: no turn
  Page page = Whole(path, 0, 80, 46);
  page.labelName = paper.name;
  AddJob(1, {page});
  PrintJobList(*form);
  std::vector<Printed> docs = Documents();
  ASSERT_EQ(docs.size(), 1u);
  Pdf pdf(docs[0].pdf);
  PdfPage out(pdf, 0);
  auto [w, h] = out.SizeMm();
  EXPECT_NEAR(w, 100, 0.1);  // the paper's device mode, not the printer's current one
  EXPECT_NEAR(h, 50, 0.1);
  Raster r(out, 2);
  // The page spans x 20..100 (10 mm offset) and y 2..48; bands of 59 rows cover y < 5 and y > 45.
  EXPECT_TRUE(r.Dark(21, 25));
  EXPECT_TRUE(r.White(18, 25));
  EXPECT_TRUE(r.Dark(50, 6));
  EXPECT_TRUE(r.White(50, 3.5));
  EXPECT_TRUE(r.Dark(50, 44));
  EXPECT_TRUE(r.White(50, 46.5));
}

TEST_F(Engine, NumberingTextStandsWhereItsAlignmentSays) {
  vessa::UniStr path = Label("num.label", {BarPage(), BarPage()});
  NumberingInfo.on = true;
  // Box of the 80 x 40 label: (106, 638)-(1075, 1134) pixels at 300 dpi; 10 pt is 42 pixels.
  struct Case {
    int32_t align;
    double left, top, right, bottom;  // mm, the corner that counts; < 0 to skip
  } cases[] = {
      {0, (106 + 42) / 300.0 * 25.4, (638 + 42) / 300.0 * 25.4, -1, -1},
      {3, -1, -1, (1075 - 42) / 300.0 * 25.4, (1134 - 42) / 300.0 * 25.4},
  };
  for (const Case& c : cases) {
    NumberingInfo.align = NumberingAlignCode(c.align);
    JobList.Clear();
    Page separator = Whole(path, 1, 80, 40, -1);
    AddJob(1, {Whole(path, 0, 80, 40, 4711), separator});
    PrintJobList(*form);
    std::vector<Printed> docs = Documents();
    ASSERT_FALSE(docs.empty());
    Pdf pdf(docs.back().pdf);
    ASSERT_EQ(pdf.Pages(), 2);
    PdfPage first(pdf, 0);
    double l, t, r, b;
    ASSERT_TRUE(first.WordBoxMm("4711", l, t, r, b)) << first.Text();
    if (c.left >= 0) {
      EXPECT_NEAR(l, c.left, 0.8);
      EXPECT_NEAR(t, c.top, 1.2);
    } else {
      EXPECT_NEAR(r, c.right, 0.8);
      EXPECT_NEAR(b, c.bottom, 1.5);
    }
    EXPECT_LT(r - l, 12.0);
    PdfPage second(pdf, 1);
    EXPECT_EQ(second.Text().find_first_of("0123456789"), std::string::npos) << "a page numbered -1 prints none";
    fs::remove(docs.back().pdf);
    fs::remove(docs.back().pdf.string() + ".ini");
  }
  // A quarter turn turns the text too: its digits stand one above the other.
  NumberingInfo.align = AlignLeftTop;
  Rotate = RotateAutoLeft;
  JobList.Clear();
  AddJob(1, {Whole(path, 0, 80, 40, 12345)});
  PrintJobList(*form);
  Pdf pdf(Documents().back().pdf);
  PdfPage page(pdf, 0);
  double l, t, r, b;
  ASSERT_TRUE(page.WordBoxMm("12345", l, t, r, b)) << page.Text();
  EXPECT_GT(b - t, r - l);
}

TEST_F(Engine, CopiesAndCollationGoIntoTheDeviceMode) {
  vessa::UniStr path = Label("c.label", {BarPage()});
  struct Case {
    int32_t copies;
    bool collate;
    const char* model;
    const char16_t* paper;
    int dmCollate, privateByte;  // -1: the byte is not there to write
    int driverExtra;
  } cases[] = {
      {1, true, "", u"100 x 150 mm", 0, -1, 0},
      {3, true, "", u"100 x 150 mm", 1, -1, 0},
      {3, false, "", u"100 x 150 mm", 0, -1, 0},
      {3, true, "OKI WEB61", u"Super Long Paper", 0, 0, 900},
      {3, true, "OKI WEB61", u"A4", 1, 1, 900},
      {2, true, "OKI WEB61", u"A4", 1, -1, 800},  // 1020 bytes: nothing written past them
  };
  for (const Case& c : cases) {
    SetBuffer(CurrentDevMode, MakeDevMode(1000, 1500, 300, DMORIENT_PORTRAIT, c.driverExtra));
    if (c.privateByte >= 0) CurrentDevMode.GetBuffer()[1052] = 0x7F;
    const int32_t length = CurrentDevMode.Length();
    RunState.CollateCopies = c.collate;
    PrinterModel = std::u16string(c.model, c.model + strlen(c.model)).c_str();
    PaperSize = c.paper;
    JobList.Clear();
    AddJob(c.copies, {Whole(path, 0, 80, 40)});
    PrintJobList(*form);
    const DEVMODEW* dm = DmOf(CurrentDevMode);
    EXPECT_EQ(dm->dmCopies, c.copies);
    EXPECT_EQ(dm->dmCollate, c.dmCollate) << c.model << " " << c.copies;
    EXPECT_EQ(dm->dmFields & 0x8103u, 0x8103u);
    EXPECT_EQ(CurrentDevMode.Length(), length);
    if (c.privateByte >= 0) {
      EXPECT_EQ(CurrentDevMode.GetBuffer()[1052], c.privateByte);
    }
    std::vector<Printed> docs = Documents();
    ASSERT_FALSE(docs.empty());
    EXPECT_EQ(docs.back().ini["Copies"], std::to_string(c.copies));
    EXPECT_EQ(docs.back().ini["Collate"], std::to_string(c.dmCollate));
    EXPECT_EQ(Pdf(docs.back().pdf).Pages(), c.copies);
  }
}

TEST_F(Engine, ReverseOrderPrintsLastJobFirstAndPagesBackwards) {
  vessa::UniStr a = Label("a.label", {BarPage(), BarPage(), BarPage()});
  vessa::UniStr b = Label("b.label", {BarPage(), BarPage(), BarPage()});
  NumberingInfo.on = true;
  ReverseOrder = true;
  AddJob(1, {Whole(a, 0, 80, 40, 1), Whole(a, 1, 80, 40, 2), Whole(a, 2, 80, 40, 3)});
  AddJob(1, {Whole(b, 0, 80, 40, 4), Whole(b, 1, 80, 40, 5), Whole(b, 2, 80, 40, 6)});
  PrintJobList(*form);
  std::vector<Printed> docs = Documents();
  ASSERT_EQ(docs.size(), 2u);
  EXPECT_EQ(docs[0].pdf.filename().string(), "b.label.pdf");
  EXPECT_EQ(docs[1].pdf.filename().string(), "a.label.pdf");
  const char* expected[2][3] = {{"6", "5", "4"}, {"3", "2", "1"}};
  for (int d = 0; d < 2; ++d) {
    Pdf pdf(docs[d].pdf);
    ASSERT_EQ(pdf.Pages(), 3);
    for (int p = 0; p < 3; ++p) EXPECT_EQ(PdfPage(pdf, p).Text().substr(0, 1), expected[d][p]) << d << "/" << p;
  }
  EXPECT_EQ(form->gaugeProgress->value(), 6);
}

TEST_F(Engine, JobsWithoutAUsableDeviceModeOrPrinterAreRefused) {
  vessa::UniStr path = Label("r.label", {BarPage()});
  AddJob(1, {Whole(path, 0, 80, 40)});

  MemBuf_Clear(CurrentDevMode.Handle());
  EXPECT_FALSE(Raised([&] { PrintJobList(*form); }).isEmpty());

  DevicePaper& paper = DevicePaperList[DevicePaperList.Add()];
  paper.name = u"40.0 x 80.0";
  JobList[0].pages[0].labelName = paper.name;
  SetBuffer(CurrentDevMode, MakeDevMode(1000, 1500));
  EXPECT_EQ(Raised([&] { PrintJobList(*form); }), DevModeUnusableMessage(paper));
  SetBuffer(paper.devmode, std::vector<uint8_t>(100, 0));  // shorter than a device mode
  EXPECT_EQ(Raised([&] { PrintJobList(*form); }), DevModeUnusableMessage(paper));

  JobList[0].pages[0].labelName.Clear();
  PrinterName = u"No Such Printer";
  EXPECT_FALSE(Raised([&] { PrintJobList(*form); }).isEmpty());

  PrinterName = PLATFORM_DEFAULT_FILE_PRINTER;
  JobList[0].pages[0].path = Drive(fs::path(root) / "labels" / "missing.label");
  EXPECT_EQ(Raised([&] { PrintJobList(*form); }), QStringLiteral("PDF 파일을 읽을 수 없습니다. (PDFPage::OpenDoc)"));
  EXPECT_TRUE(Documents().empty());
}

TEST_F(Engine, CancelStopsTheRunAndAbortsTheDocument) {
  vessa::UniStr path = Label("x.label", {BarPage(), BarPage(), BarPage()});
  AddJob(1, {Whole(path, 0, 80, 40), Whole(path, 1, 80, 40), Whole(path, 2, 80, 40)});
  AddJob(1, {Whole(path, 0, 80, 40)});
  form->gaugeProgress->setRange(0, 10);
  form->gaugeProgress->setValue(0);
  QObject::connect(form->gaugeProgress, &QProgressBar::valueChanged, form.get(), [](int value) {
    if (value == 2) RunState.CancelRequested = true;
  });
  for (bool image : {false, true}) {
    PrintAsImage = image;
    RunState.CancelRequested = false;
    form->gaugeProgress->setValue(0);
    EXPECT_EQ(Raised([&] { PrintJobList(*form); }), QStringLiteral("취소되었습니다."));
    EXPECT_EQ(form->gaugeProgress->value(), 2);
  }
  RunState.CancelRequested = false;
  EXPECT_TRUE(Documents().empty());
}

// A run's view that is no window: it keeps its own state, counts the pages
// and cancels once `cancelAt` pages have started.
class CountingRun : public PrintRunReport {
 public:
  TRunState state;
  int pages = 0, cancelAt = 0, errors = 0;
  QStringList log;
  TRunState& Run() override { return state; }
  void PageStarted() override {
    if (++pages == cancelAt) state.CancelRequested = true;
  }
  void CutterStatus(const QString&) override {}
  void DebugLog(const QString& line) override { log << line; }
  void ProcessEvents() override {}
  void ShowError(const QString&, const QString&) override { ++errors; }
};

TEST_F(Engine, AnyViewFollowsTheRunWithItsOwnState) {
  vessa::UniStr path = Label("v.label", {BarPage(), BarPage()});
  AddJob(3, {Whole(path, 0, 80, 40), Whole(path, 1, 80, 40)});
  RunState.CollateCopies = false;
  RunState.CancelRequested = false;
  CountingRun run;
  run.state.CollateCopies = true;
  PrintJobList(run);
  EXPECT_EQ(run.pages, 2);
  EXPECT_EQ(DmOf(CurrentDevMode)->dmCollate, DMCOLLATE_TRUE);  // the view's collation, not the window's
  EXPECT_EQ(form->gaugeProgress->value(), 0);
  ASSERT_EQ(Documents().size(), 1u);

  CountingRun cancelling;
  cancelling.cancelAt = 2;
  EXPECT_EQ(Raised([&] { PrintJobList(cancelling); }), QStringLiteral("취소되었습니다."));
  EXPECT_EQ(cancelling.pages, 2);
  EXPECT_EQ(Documents().size(), 1u);  // the cancelled document was aborted
  EXPECT_FALSE(RunState.CancelRequested);
  EXPECT_EQ(cancelling.errors, 0);  // the engine raises; it shows nothing itself
}

TEST_F(Engine, DebugModeLogsTheJobsGeometry) {
  vessa::UniStr path = Label("d.label", {BarPage()});
  const fs::path dumps = fs::path(root) / "e";
  fs::create_directories(dumps);
  setenv("VESSA_DRIVE_E", dumps.c_str(), 1);
  DebugMode = true;
  PrintAsImage = true;
  Gamma = 1.5;
  AddJob(1, {Whole(path, 0, 80, 40)});
  PrintJobList(*form);
  DebugMode = false;
  const QString log = form->mmoDebug->toPlainText();
  EXPECT_TRUE(log.contains(QStringLiteral("Label Size : 80.0 x 40.0  Xoffset : 0.0, marginY: 0.0"))) << log.toStdString();
  EXPECT_TRUE(log.contains(QStringLiteral("Print Size :   Orientation : P"))) << log.toStdString();
  EXPECT_TRUE(log.contains(QStringLiteral("DC Size : 100.0 x 150.0"))) << log.toStdString();
  EXPECT_TRUE(log.contains(QStringLiteral("Gamma : 1.50"))) << log.toStdString();
  EXPECT_EQ(Documents().size(), 1u);
  // The page as drawn, dumped as E:\Stikora_n.bmp at the printer's size and resolution.
  unsetenv("VESSA_DRIVE_E");
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(dumps)) files.push_back(e.path());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].filename().string().rfind("Stikora_", 0), 0u);
  vessa::Bitmap dump;
  std::string name = files[0].string();
  Bitmap_LoadBmpFile(&dump.Record(), std::u16string(name.begin(), name.end()).c_str());
  ASSERT_EQ(Err_GetCode(), 0);
  const int32_t dpi = dump.Record().dpiX;
  ASSERT_GT(dpi, 0);
  EXPECT_NEAR(dump.Width(), 100 / 25.4 * dpi, 2);
  EXPECT_NEAR(dump.Height(), 150 / 25.4 * dpi, 2);
  auto at = [&](double xMm, double yMm) {
    return Bitmap_GetPixel(&dump.Record(), int32_t(xMm / 25.4 * dpi), int32_t(yMm / 25.4 * dpi)) & 0xFF;
  };
  EXPECT_LT(at(50, 65), 60u);   // the black bar
  EXPECT_EQ(at(50, 75), 255u);  // the gap between the bars
  EXPECT_EQ(at(5, 5), 255u);
}

const auto* g_world = ::testing::AddGlobalTestEnvironment(new stikora_test::ProcessWorld);

}  // namespace
