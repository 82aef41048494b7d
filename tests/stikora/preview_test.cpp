// The preview window: a row of the label list shown as its PDF page (page,
// content and label box views) fitted into the paint box with a 10-pixel
// allowance on the background colour, stepping through the rows, and the
// rows that have no page.
#include "Preview.h"

#include <QLabel>
#include <QTimer>
#include <QWindow>

#include <fstream>

#include "Common.h"
#include "Main.h"
#include "Queue.h"
#include "platform/pdf_fixture.h"
#include "stikora_fixture.h"

using namespace stikora;

using pdftest::Page;
using stikora_test::PumpUntil;
namespace fs = std::filesystem;

namespace {

const QRgb kBackground = qRgb(0x80, 0x80, 0x96);  // the Windows colour 0x968080
const QRgb kWhite = qRgb(255, 255, 255);

class Preview : public stikora_test::World {
 protected:
  void SetUp() override {
    World::SetUp();
    SetTrayAvailableOverride(1);
    main = std::make_unique<TStikoraMainForm>();
    QCoreApplication::processEvents();
    // The rows of these tests are made by hand; no scan may touch them.
    main->loadTimer->stop();
    queue = root + "/c/Stikora/queue/";
    fs::create_directories(queue);
  }
  void TearDown() override {
    main.reset();
    SetTrayAvailableOverride(-1);
    World::TearDown();
  }

  void WriteLabel(const std::string& document, const std::vector<Page>& pages) {
    std::ofstream(queue + document + ".label", std::ios::binary) << pdftest::Make(pages);
  }
  // A row for page `index` of `count` whose whole page is its content.
  void AddRow(const char16_t* document, int index, int count, PageInfo info) {
    AddPageRow(*main, vessa::UniStr(document), index, count, info, 1);
  }
  static PageInfo Info(double pw, double ph, double x0, double y0, double x1, double y1, double lw = 0,
                       double lh = 0) {
    PageInfo p;
    p.pageWidth = pw, p.pageHeight = ph;
    p.x0 = x0, p.y0 = y0, p.x1 = x1, p.y1 = y1;
    p.labelWidth = lw, p.labelHeight = lh;
    return p;
  }

  // The preview, shown, with a paint box of exactly width x height.
  TPreviewForm& Open(int width, int height) {
    preview = static_cast<TPreviewForm*>(CreatePreviewForm(*main));
    preview->show();
    preview->resize(width, height + preview->statusBar->height());
    EXPECT_TRUE(PumpUntil([&] { return preview->paintBox->size() == QSize(width, height); }));
    return *preview;
  }
  // What the paint box shows on the screen.
  QImage Shown() const { return preview->paintBox->grab().toImage().convertToFormat(QImage::Format_RGB32); }
  static bool Dark(QRgb pixel) { return qGray(pixel) < 64; }

  std::unique_ptr<TStikoraMainForm> main;
  TPreviewForm* preview = nullptr;  // owned by the main window
  std::string queue;
};

TEST_F(Preview, ControlsCarryTheirNamesAndTexts) {
  TPreviewForm& f = *static_cast<TPreviewForm*>(CreatePreviewForm(*main));
  EXPECT_EQ(f.parent(), main.get());
  EXPECT_EQ(f.windowTitle(), QStringLiteral("미리보기"));
  EXPECT_EQ(f.size(), QSize(796, 535));
  ASSERT_EQ(f.cmbSize->count(), 3);
  EXPECT_EQ(f.cmbSize->itemText(0), QStringLiteral("원본 크기"));
  EXPECT_EQ(f.cmbSize->itemText(1), QStringLiteral("이미지 크기"));
  EXPECT_EQ(f.cmbSize->itemText(2), QStringLiteral("라벨 크기"));
  EXPECT_EQ(f.cmbSize->currentIndex(), TPreviewForm::viewLabel);
  for (const char* name : {"paintBox", "statusBar", "btnClose", "btnPrev", "btnNext", "cmbSize"})
    EXPECT_NE(f.findChild<QWidget*>(QString::fromUtf8(name)), nullptr) << name;
  const int widths[] = {145, 50, 290, 100, 50, 100, 50};
  for (int i : {1, 3, 5, 6}) EXPECT_EQ(f.StatusPanelWidth(i), widths[i]) << i;

  // Shown: the buttons sit in panel 0, which ends 4 pixels after btnNext;
  // the combo box covers panel 4.
  f.show();
  ASSERT_TRUE(PumpUntil([&] { return f.isVisible(); }));
  // A window of its own on the desktop, not a transient of the main window.
  ASSERT_NE(f.windowHandle(), nullptr);
  EXPECT_EQ(f.windowHandle()->transientParent(), nullptr);
  EXPECT_EQ(f.btnClose->x(), 2);
  EXPECT_EQ(f.btnPrev->x(), f.btnClose->width() + 4);
  EXPECT_EQ(f.btnNext->x(), f.btnPrev->x() + f.btnPrev->width() + 2);
  EXPECT_EQ(f.StatusPanelWidth(0), f.btnNext->x() + f.btnNext->width() + 4);
  EXPECT_EQ(f.StatusPanelWidth(4), f.cmbSize->width());
  EXPECT_EQ(f.cmbSize->x(), f.StatusPanel(4)->x());
  int others = 0;
  for (int i : {0, 1, 3, 4, 5}) others += f.StatusPanelWidth(i);
  EXPECT_EQ(f.StatusPanelWidth(2), f.statusBar->width() - others - 30);

  // Too small a size is refused.
  EXPECT_FALSE(f.FormCanResize(390, 500));
  EXPECT_FALSE(f.FormCanResize(500, 299));
  EXPECT_TRUE(f.FormCanResize(400, 300));
  f.resize(390, 500);
  QCoreApplication::processEvents();
  EXPECT_GE(f.width(), 400);

  // Closing only hides it.
  f.btnClose->click();
  EXPECT_FALSE(f.isVisible());
  EXPECT_EQ(main->findChild<TPreviewForm*>(), &f);
}

// The page view of a 100 x 50 mm page in a 610 x 401 paint box: 600 x 300
// pixels of page (the width less 10), at (5, 50): the odd remainder of the
// height is halved with truncation.
TEST_F(Preview, PageViewFitsWithTenPixelAllowance) {
  WriteLabel("배송 라벨", {Page::Mm(100, 50).RectMm(0, 0, 50, 50)});  // left half black
  AddRow(u"배송 라벨", 0, 1, Info(100, 50, 0, 0, 100, 50, 104, 52));
  TPreviewForm& f = Open(610, 401);
  f.cmbSize->setCurrentIndex(TPreviewForm::viewPage);
  f.LoadRow(0);
  ASSERT_NE(f.page.document, nullptr);
  EXPECT_EQ(f.WhiteArea().left, 5);
  EXPECT_EQ(f.WhiteArea().top, 50);
  EXPECT_EQ(f.WhiteArea().right, 605);
  EXPECT_EQ(f.WhiteArea().bottom, 350);
  EXPECT_EQ(f.StatusPanel(TPreviewForm::panelSize)->text(), QStringLiteral("100.0 x 50.0"));
  EXPECT_EQ(f.StatusPanel(TPreviewForm::panelDocument)->text(), QStringLiteral("배송 라벨"));
  EXPECT_EQ(f.StatusPanel(TPreviewForm::panelPage)->text(), QStringLiteral("1/1"));
  EXPECT_EQ(f.StatusPanel(TPreviewForm::panelNo)->text(), QStringLiteral("1"));

  ASSERT_TRUE(PumpUntil([&] { return Dark(Shown().pixel(100, 200)); }));
  QImage shown = Shown();
  ASSERT_EQ(shown.size(), QSize(610, 401));
  struct Sample {
    int x, y;
    QRgb expected;  // 0: dark page content
  } samples[] = {{2, 200, kBackground},   {4, 200, kBackground}, {300, 49, kBackground}, {300, 350, kBackground},
                 {606, 200, kBackground}, {300, 400, kBackground}, {5, 50, 0},        {290, 200, 0},
                 {310, 200, kWhite},      {604, 349, kWhite},    {500, 100, kWhite}};
  for (const Sample& s : samples) {
    QRgb pixel = shown.pixel(s.x, s.y);
    if (s.expected == 0) EXPECT_TRUE(Dark(pixel)) << s.x << "," << s.y;
    else EXPECT_EQ(pixel, s.expected) << s.x << "," << s.y << " " << std::hex << pixel;
  }
}

// The content and label box views scale the whole page so that the view's
// rectangle covers the white area; the label box is centred on the content.
TEST_F(Preview, ContentAndLabelViewsPlaceThePage) {
  WriteLabel("doc", {Page::Mm(100, 50).RectMm(50, 0, 50, 25)});  // top-right quarter black
  // Content: the right half of the page; label 60 x 60 around it.
  AddRow(u"doc", 0, 1, Info(100, 50, 50, 0, 100, 50, 60, 60));
  TPreviewForm& f = Open(610, 401);

  struct Case {
    int view;
    const char* size;
    RECT white;
    struct {
      int x, y;
      QRgb expected;  // 0: dark
    } samples[5];
  } cases[] = {
      // 50 x 50 mm into 391 x 391 at (109, 5); the page is (-282, 5, 500, 396).
      {TPreviewForm::viewContent,
       "50.0 x 50.0",
       {109, 5, 500, 396},
       {{300, 100, 0}, {300, 300, kWhite}, {110, 10, 0}, {105, 100, kBackground}, {502, 100, kBackground}}},
      // 60 x 60 mm from (45, -5): the page is (-183, 37, 468, 362), its black
      // quarter from x 142 and down to y 199; white label margin around it.
      {TPreviewForm::viewLabel,
       "60.0 x 60.0",
       {109, 5, 500, 396},
       {{300, 20, kWhite}, {300, 100, 0}, {480, 100, kWhite}, {120, 100, kWhite}, {300, 300, kWhite}}},
  };
  for (const Case& c : cases) {
    f.cmbSize->setCurrentIndex(c.view);  // reloads the row
    ASSERT_EQ(f.RowIndex(), 0);
    EXPECT_EQ(f.StatusPanel(TPreviewForm::panelSize)->text(), QString::fromUtf8(c.size));
    EXPECT_EQ(f.WhiteArea().left, c.white.left) << c.view;
    EXPECT_EQ(f.WhiteArea().top, c.white.top) << c.view;
    EXPECT_EQ(f.WhiteArea().right, c.white.right) << c.view;
    EXPECT_EQ(f.WhiteArea().bottom, c.white.bottom) << c.view;
    QImage picture = f.Picture().convertToFormat(QImage::Format_RGB32);
    for (const auto& s : c.samples) {
      QRgb pixel = picture.pixel(s.x, s.y);
      if (s.expected == 0) EXPECT_TRUE(Dark(pixel)) << c.view << ": " << s.x << "," << s.y;
      else EXPECT_EQ(pixel, s.expected) << c.view << ": " << s.x << "," << s.y << " " << std::hex << pixel;
    }
  }
}

// Views of no size (a content width of 0, a page without a label size) show
// only the background.
TEST_F(Preview, ViewWithoutSizeShowsBackgroundOnly) {
  WriteLabel("doc", {Page::Mm(100, 50).RectMm(0, 0, 100, 50)});
  AddRow(u"doc", 0, 1, Info(100, 50, 20, 0, 20, 50, 0, 0));
  TPreviewForm& f = Open(500, 300);
  for (int view : {TPreviewForm::viewContent, TPreviewForm::viewLabel}) {
    f.cmbSize->setCurrentIndex(view);
    EXPECT_EQ(f.WhiteArea().right, 0);
    QImage picture = f.Picture().convertToFormat(QImage::Format_RGB32);
    for (QPoint p : {QPoint(0, 0), QPoint(250, 150), QPoint(499, 299)})
      EXPECT_EQ(picture.pixel(p), kBackground) << view << ": " << p.x() << "," << p.y();
  }
  f.cmbSize->setCurrentIndex(TPreviewForm::viewPage);
  EXPECT_TRUE(Dark(f.Picture().pixel(250, 150)));
}

// Every step between rows reads the file anew; the arrow buttons follow the
// row's place in the list.
TEST_F(Preview, RowChangeReopensTheFile) {
  WriteLabel("doc", {Page::Mm(50, 50), Page::Mm(50, 50)});  // two white pages
  for (int i = 0; i < 2; ++i) AddRow(u"doc", i, 2, Info(50, 50, 0, 0, 50, 50, 50, 50));
  TPreviewForm& f = Open(400, 300);
  ShowPreview(&f, 0);
  EXPECT_EQ(f.RowIndex(), 0);
  EXPECT_FALSE(f.btnPrev->isEnabled());
  EXPECT_TRUE(f.btnNext->isEnabled());
  EXPECT_EQ(f.Picture().pixel(200, 150), kWhite);

  // The file changes under the preview: page 2 now black, then page 1.
  WriteLabel("doc", {Page::Mm(50, 50), Page::Mm(50, 50).RectMm(0, 0, 50, 50)});
  f.btnNext->click();
  EXPECT_EQ(f.RowIndex(), 1);
  EXPECT_EQ(f.page.currentPage, 1);
  EXPECT_EQ(f.StatusPanel(TPreviewForm::panelPage)->text(), QStringLiteral("2/2"));
  EXPECT_TRUE(f.btnPrev->isEnabled());
  EXPECT_FALSE(f.btnNext->isEnabled());
  EXPECT_TRUE(Dark(f.Picture().pixel(200, 150)));

  WriteLabel("doc", {Page::Mm(50, 50).RectMm(0, 0, 50, 50), Page::Mm(50, 50)});
  f.btnPrev->click();
  EXPECT_EQ(f.RowIndex(), 0);
  EXPECT_EQ(f.page.currentPage, 0);
  EXPECT_TRUE(Dark(f.Picture().pixel(200, 150)));

  // An index past the list is clamped to the last row.
  ShowPreview(&f, 7);
  EXPECT_EQ(f.RowIndex(), 1);
  EXPECT_EQ(f.Picture().pixel(200, 150), kWhite);
}

// An Error row has no analysis: its texts show, the page is closed and the
// view is background only; the next page row draws again.
TEST_F(Preview, ErrorRowShowsNoPage) {
  WriteLabel("good", {Page::Mm(50, 50).RectMm(0, 0, 50, 50)});
  AddRow(u"good", 0, 1, Info(50, 50, 0, 0, 50, 50, 50, 50));
  AddErrorRow(*main, vessa::UniStr(u"broken"));
  std::ofstream(queue + "broken.label", std::ios::binary) << "no pdf";
  TPreviewForm& f = Open(400, 300);
  f.LoadRow(0);
  ASSERT_NE(f.page.document, nullptr);
  EXPECT_TRUE(Dark(f.Picture().pixel(200, 150)));

  f.LoadRow(1);
  EXPECT_EQ(f.page.document, nullptr);
  EXPECT_EQ(f.Info().pageWidth, 0);
  EXPECT_EQ(f.StatusPanel(TPreviewForm::panelNo)->text(), QStringLiteral("2"));
  EXPECT_EQ(f.StatusPanel(TPreviewForm::panelDocument)->text(), QStringLiteral("broken"));
  EXPECT_EQ(f.StatusPanel(TPreviewForm::panelPage)->text(), QStringLiteral("Error"));
  EXPECT_TRUE(f.StatusPanel(TPreviewForm::panelSize)->text().isEmpty());
  for (int view : {TPreviewForm::viewPage, TPreviewForm::viewContent, TPreviewForm::viewLabel}) {
    f.cmbSize->setCurrentIndex(view);
    QImage picture = f.Picture().convertToFormat(QImage::Format_RGB32);
    for (QPoint p : {QPoint(0, 0), QPoint(200, 150), QPoint(399, 299)})
      EXPECT_EQ(picture.pixel(p), kBackground) << view;
  }

  f.btnPrev->click();
  EXPECT_NE(f.page.document, nullptr);
  EXPECT_TRUE(Dark(f.Picture().pixel(200, 150)));
}

// An empty list: nothing to show, both arrows disabled.
TEST_F(Preview, EmptyListClearsTheView) {
  WriteLabel("doc", {Page::Mm(50, 50).RectMm(0, 0, 50, 50)});
  AddRow(u"doc", 0, 1, Info(50, 50, 0, 0, 50, 50, 50, 50));
  TPreviewForm& f = Open(400, 300);
  f.LoadRow(0);
  ASSERT_NE(f.page.document, nullptr);
  RemoveRow(*main, 0);
  f.LoadRow(0);
  EXPECT_EQ(f.RowIndex(), -1);
  EXPECT_EQ(f.page.document, nullptr);
  for (int panel : {1, 2, 3, 5}) EXPECT_TRUE(f.StatusPanel(panel)->text().isEmpty()) << panel;
  EXPECT_FALSE(f.btnPrev->isEnabled());
  EXPECT_FALSE(f.btnNext->isEnabled());
  EXPECT_EQ(f.Picture().pixel(200, 150), kBackground);
}

// A row whose file has gone: the open fails with the program's message and
// the view no longer shows the previous page.
TEST_F(Preview, MissingFileRaisesAndShowsNoPage) {
  WriteLabel("a", {Page::Mm(50, 50).RectMm(0, 0, 50, 50)});
  AddRow(u"a", 0, 1, Info(50, 50, 0, 0, 50, 50, 50, 50));
  AddRow(u"gone", 0, 1, Info(50, 50, 0, 0, 50, 50, 50, 50));
  TPreviewForm& f = Open(400, 300);
  f.LoadRow(0);
  EXPECT_TRUE(Dark(f.Picture().pixel(200, 150)));
  try {
    f.LoadRow(1);
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), QStringLiteral("PDF 파일을 읽을 수 없습니다. (PDFPage::OpenDoc)"));
  }
  EXPECT_EQ(f.page.document, nullptr);
  EXPECT_EQ(f.Picture().pixel(200, 150), kBackground);
}

// A double-click on a row makes the preview once and shows that row.
TEST_F(Preview, DoubleClickOpensThePreview) {
  WriteLabel("doc", {Page::Mm(50, 50), Page::Mm(50, 50)});
  for (int i = 0; i < 2; ++i) AddRow(u"doc", i, 2, Info(50, 50, 0, 0, 50, 50, 50, 50));
  main->listView->topLevelItem(1)->setSelected(true);
  main->listViewDblClick();
  auto* shown = qobject_cast<TPreviewForm*>(main->preview);
  ASSERT_NE(shown, nullptr);
  EXPECT_TRUE(shown->isVisible());
  EXPECT_EQ(shown->RowIndex(), 1);
  shown->showMinimized();
  main->listView->clearSelection();
  main->listView->topLevelItem(0)->setSelected(true);
  main->listViewDblClick();
  EXPECT_EQ(main->preview, shown);
  EXPECT_EQ(shown->RowIndex(), 0);
  EXPECT_FALSE(shown->isMinimized());
}

}  // namespace

const auto* g_world = ::testing::AddGlobalTestEnvironment(new stikora_test::ProcessWorld);
