// The pictures of the program's windows in docs/: run only when asked, under a
// real X server with the Korean fonts (the desktop bus leaks a block, hence no
// leak check), e.g. from the tree's root:
//   STIKORA_SCREENSHOT=docs/main-window.png QT_QPA_PLATFORM=xcb ASAN_OPTIONS=detect_leaks=0
//   xvfb-run -a -s "-screen 0 1280x800x24" build/<dir>/tests/stikora_screenshot_test
// The main window goes to the path given; the preview and the dialogs go
// beside it (preview.png, set-copies.png, advanced-options.png,
// size-mapping.png, device-paper.png, driver-manager.png). A dialog whose
// unit is not in the program yet is skipped.
#include "Advancedoptions.h"
#include "Common.h"
#include "Configdevicepaper.h"
#include "Configsizemapping.h"
#include "Devicepaper.h"
#include "Drivermanager.h"
#include "Main.h"
#include "Preview.h"
#include "Queue.h"
#include "Setcopiesdialog.h"
#include "Sizemapping.h"
#include "platform/pdf_fixture.h"
#include "platform/shell.h"

#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QPixmap>
#include <QTimer>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>

#include "stikora_fixture.h"

using namespace stikora;

namespace {

// The picture's path: `name` in the folder of STIKORA_SCREENSHOT (the main
// window's own path for an empty name); empty when no pictures are asked for.
QString Target(const char* name) {
  const char* target = std::getenv("STIKORA_SCREENSHOT");
  if (!target || !*target) return QString();
  QString main = QString::fromUtf8(target);
  if (!*name) return main;
  return QFileInfo(main).dir().filePath(QString::fromUtf8(name));
}

// Lets the window show and paint, then saves what it shows.
void Save(QWidget& window, const QString& path) {
  window.show();
  ASSERT_TRUE(stikora_test::PumpUntil([&] { return window.isVisible() && !window.isMinimized(); }));
  stikora_test::PumpUntil([] { return false; }, 500);  // let the window paint
  QPixmap picture = window.grab();
  ASSERT_FALSE(picture.isNull());
  EXPECT_TRUE(picture.save(path)) << path.toStdString();
}

class Screenshot : public stikora_test::World {
 protected:
  void SetUp() override {
    World::SetUp();
    if (Target("").isEmpty()) GTEST_SKIP() << "set STIKORA_SCREENSHOT to the main window picture's path";
    QFont::insertSubstitutions(QStringLiteral("맑은 고딕"), {QStringLiteral("NanumGothic"), QStringLiteral("NanumSquare"),
                                                           QStringLiteral("Noto Sans CJK KR")});
    Platform_SetProgramVersion(STIKORA_VERSION);
    SetTrayAvailableOverride(0);
  }
  void TearDown() override {
    form.reset();
    SetTrayAvailableOverride(-1);
    World::TearDown();
  }

  // The main window with a few rows, kept hidden unless shown.
  TStikoraMainForm& MainWindow() {
    form = std::make_unique<TStikoraMainForm>();
    form->loadTimer->stop();  // the rows below are made by hand
    form->cmbPrinter->addItem(QStringLiteral("PDF File Printer"));
    form->cmbPaperSize->addItem(QStringLiteral("Super Long Paper"));
    form->lblPrinterModel->setText(QStringLiteral("Vessa PDF File Printer"));
    const char* rows[][5] = {{"1", "배송 라벨_2024", "1/2", "100.0 x 150.0", "1"},
                             {"2", "배송 라벨_2024", "2/2", "100.0 x 150.0", "1"},
                             {"3", "주소 스티커", "1/1", "62.0 x 29.0", "2"},
                             {"4", "제품 바코드", "1/1", "40.0 x 30.0", "3"}};
    for (auto& row : rows) {
      QStringList texts;
      for (const char* t : row) texts << QString::fromUtf8(t);
      new QTreeWidgetItem(form->listView, texts);
    }
    for (int c = 0; c < form->listView->columnCount(); ++c) form->listView->resizeColumnToContents(c);
    return *form;
  }

  // A dialog of the system menu, made by its unit's entry point once `fill`
  // has put entries into the lists that the main window's start has loaded.
  void Dialog(QDialog* (*create)(TStikoraMainForm&), const char* name, const std::function<void()>& fill = {}) {
    TStikoraMainForm& main = MainWindow();
    if (fill) fill();
    std::unique_ptr<QDialog> dialog(create(main));
    if (!dialog) GTEST_SKIP() << name << ": the dialog is not in the program yet";
    Save(*dialog, Target(name));
    dialog->reject();
  }

  std::unique_ptr<TStikoraMainForm> form;
};

TEST_F(Screenshot, MainWindow) {
  TStikoraMainForm& main = MainWindow();
  main.listView->topLevelItem(2)->setSelected(true);
  main.WndProc(WM_SYSCOMMAND, SC_RESTORE, 0);
  stikora_test::PumpUntil([&] { return main.isVisible() && !main.isMinimized(); });
  Save(main, Target(""));
}

// A shipping label of 100 x 150 mm in the label box view (104 x 154 mm).
TEST_F(Screenshot, Preview) {
  using pdftest::Page;
  TStikoraMainForm& main = MainWindow();
  main.listView->clear();
  Page label = Page::Mm(100, 150);
  label.RectMm(4, 4, 92, 1).RectMm(4, 145, 92, 1).RectMm(4, 4, 1, 142).RectMm(95, 4, 1, 142);  // frame
  label.RectMm(10, 12, 50, 6).RectMm(10, 22, 70, 3, 0.4).RectMm(10, 28, 60, 3, 0.4).RectMm(10, 34, 40, 3, 0.4);
  label.RectMm(4, 45, 92, 0.6).RectMm(10, 52, 80, 30, 0.85).RectMm(14, 56, 40, 4).RectMm(14, 64, 60, 3, 0.4);
  label.RectMm(14, 70, 52, 3, 0.4).RectMm(4, 88, 92, 0.6);
  const double bars[] = {1, 0.5, 1.5, 0.5, 0.5, 2, 1, 0.5, 1.5, 1, 0.5, 0.5, 2, 0.5, 1, 1.5, 0.5, 1, 0.5, 2,
                         1, 0.5, 0.5, 1.5, 1, 0.5, 2, 0.5, 1, 0.5, 1.5, 0.5, 1, 2, 0.5, 0.5, 1, 1.5, 0.5, 1};
  double x = 14;
  for (size_t i = 0; i < std::size(bars); ++i) {
    if (i % 2 == 0) label.RectMm(x, 96, bars[i] * 1.6, 32);  // bars and gaps by turns
    x += bars[i] * 1.6;
  }
  label.RectMm(14, 131, 72, 3, 0.4);
  std::string queue = root + "/c/Stikora/queue/";
  std::filesystem::create_directories(queue);
  std::ofstream(queue + "배송 라벨_2024.label", std::ios::binary) << pdftest::Make({label, Page::Mm(100, 150)});
  PageInfo info;
  info.pageWidth = info.x1 = 100;
  info.pageHeight = info.y1 = 150;
  info.labelWidth = 104;
  info.labelHeight = 154;
  info.labelName = u"104.0 x 154.0";
  for (int i = 0; i < 2; ++i) AddPageRow(main, vessa::UniStr(u"배송 라벨_2024"), i, 2, info, 1);

  QWidget* preview = CreatePreviewForm(main);
  ASSERT_NE(preview, nullptr);
  ShowPreview(preview, 0);
  Save(*preview, Target("preview.png"));
}

TEST_F(Screenshot, SetCopies) {
  TSetCopiesForm prompt;
  Save(prompt, Target("set-copies.png"));
  prompt.reject();
}

TEST_F(Screenshot, AdvancedOptions) { Dialog(&CreateAdvancedOptionsForm, "advanced-options.png"); }

TEST_F(Screenshot, SizeMapping) {
  Dialog(&CreateSizeMappingForm, "size-mapping.png", [] {
    SizeMappingList.Clear();
    SizeMappingList.Add(50, 100, 1, 52, 104);
    SizeMappingList.Add(29, 62, 0.5, 30, 64);
    SizeMappingList.Add(30, 40, 1, 32, 42);
  });
  SizeMappingList.Clear();
}

TEST_F(Screenshot, DevicePaper) {
  Dialog(&CreateDevicePaperForm, "device-paper.png", [] {
    AppSettings::PrinterModel = u"Vessa PDF File Printer";
    DevicePaperList.Clear();
    const double papers[][4] = {{100, 150, 0, 2}, {29, 62, 1.5, 0}, {30, 40, 0, 1}};
    for (const auto& p : papers) {
      int32_t i = DevicePaperList.vessa::ArrayT<DevicePaper>::Add();
      if (i < 0) continue;
      DevicePaper& paper = DevicePaperList[i];
      paper.name = SizeText(p[0], p[1]);
      paper.width = p[0];
      paper.length = p[1];
      paper.offset = p[2];
      paper.marginY = p[3];
      paper.printSize = SizeText(p[0], p[1]);
    }
  });
  DevicePaperList.Clear();
}

TEST_F(Screenshot, DriverManager) { Dialog(&CreateDriverManagerForm, "driver-manager.png"); }

}  // namespace

const auto* g_world = ::testing::AddGlobalTestEnvironment(new stikora_test::ProcessWorld);
