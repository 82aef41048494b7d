// The picture of the main window in docs/: runs only when asked, under a real
// X server with the Korean fonts (the desktop bus leaks a block, hence no
// leak check), e.g. from the tree's root:
//   STIKORA_SCREENSHOT=docs/main-window.png QT_QPA_PLATFORM=xcb ASAN_OPTIONS=detect_leaks=0
//   xvfb-run -a -s "-screen 0 1280x800x24" build/<dir>/tests/stikora_screenshot_test
#include "Main.h"
#include "platform/shell.h"

#include <QFont>
#include <QPixmap>

#include <cstdlib>

#include "stikora_fixture.h"

namespace {

class Screenshot : public stikora_test::World {};

TEST_F(Screenshot, MainWindow) {
  const char* target = std::getenv("STIKORA_SCREENSHOT");
  if (!target || !*target) GTEST_SKIP() << "set STIKORA_SCREENSHOT to the picture's path";
  QFont::insertSubstitutions(QStringLiteral("맑은 고딕"), {QStringLiteral("NanumGothic"), QStringLiteral("NanumSquare"),
                                                         QStringLiteral("Noto Sans CJK KR")});
  Platform_SetProgramVersion(STIKORA_VERSION);
  SetTrayAvailableOverride(0);
  TStikoraMainForm form;
  form.cmbPrinter->addItem(QStringLiteral("PDF File Printer"));
  form.cmbPaperSize->addItem(QStringLiteral("Super Long Paper"));
  form.lblPrinterModel->setText(QStringLiteral("Vessa PDF File Printer"));
  const char* rows[][5] = {{"1", "배송 라벨_2024", "1/2", "100.0 x 150.0", "1"},
                           {"2", "배송 라벨_2024", "2/2", "100.0 x 150.0", "1"},
                           {"3", "주소 스티커", "1/1", "62.0 x 29.0", "2"},
                           {"4", "제품 바코드", "1/1", "40.0 x 30.0", "3"}};
  for (auto& row : rows) {
    QStringList texts;
    for (const char* t : row) texts << QString::fromUtf8(t);
    new QTreeWidgetItem(form.listView, texts);
  }
  form.listView->topLevelItem(2)->setSelected(true);
  for (int c = 0; c < form.listView->columnCount(); ++c) form.listView->resizeColumnToContents(c);
  form.WndProc(WM_SYSCOMMAND, SC_RESTORE, 0);
  stikora_test::PumpUntil([&] { return form.isVisible() && !form.isMinimized(); });
  stikora_test::PumpUntil([] { return false; }, 500);  // let the window paint
  QPixmap picture = form.grab();
  ASSERT_FALSE(picture.isNull());
  EXPECT_TRUE(picture.save(QString::fromUtf8(target)));
  SetTrayAvailableOverride(-1);
}

}  // namespace

const auto* g_world = ::testing::AddGlobalTestEnvironment(new stikora_test::ProcessWorld);
