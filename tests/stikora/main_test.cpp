#include "Main.h"

#include <gmock/gmock.h>

#include <QAction>
#include <QDialog>
#include <QHeaderView>
#include <QHelpEvent>
#include <QMenu>
#include <QMessageBox>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QToolTip>
#include <QValidator>

#include <climits>
#include <functional>
#include <stdexcept>

#include "Common.h"
#include "platform/window.h"
#include "stikora_fixture.h"
#include "support/qt_app.h"

using namespace stikora;

using namespace AppSettings;
using stikora_test::PumpUntil;
using stikora_test::World;

namespace {

// The program's own application object, made before the shared world would
// make a plain one, so that events here pass its exception display.
class ProgramApplication : public ::testing::Environment {
 public:
  void SetUp() override {
    if (!QCoreApplication::instance()) app = support::startApplication<StikoraApplication>();
  }
  void TearDown() override {
    delete app;
    app = nullptr;
  }
  StikoraApplication* app = nullptr;
};
const auto* g_application = ::testing::AddGlobalTestEnvironment(new ProgramApplication);

// An object whose handler of a user event runs `handler`.
class Receiver : public QObject {
 public:
  explicit Receiver(std::function<void()> handler) : handler_(std::move(handler)) {}
  bool event(QEvent* event) override {
    if (event->type() != QEvent::User) return QObject::event(event);
    handler_();
    return true;
  }

 private:
  std::function<void()> handler_;
};

class MainWindow : public World {
 protected:
  void SetUp() override {
    World::SetUp();
    DebugMode = false;
    RunState.CopiesDialogOpen = false;
    SetTrayAvailableOverride(1);
    SetAutoAnswer(nullptr);
  }
  void TearDown() override {
    form.reset();
    SetTrayAvailableOverride(-1);
    SetAutoAnswer(nullptr);
    World::TearDown();
  }
  // Creates the window and lets the message loop run its first messages.
  TStikoraMainForm& Create() {
    form = std::make_unique<TStikoraMainForm>();
    QCoreApplication::processEvents();
    return *form;
  }
  void AddRows(int count, const char* copies = "1") {
    for (int i = 0; i < count; ++i) {
      auto* row = new QTreeWidgetItem(form->listView);
      row->setText(colNo, QString::number(i + 1));
      row->setText(colDocument, QStringLiteral("doc"));
      row->setText(colCopies, QString::fromUtf8(copies));
    }
  }
  QStringList Copies() const {
    QStringList out;
    for (int i = 0; i < form->listView->topLevelItemCount(); ++i) out << form->listView->topLevelItem(i)->text(colCopies);
    return out;
  }
  std::unique_ptr<TStikoraMainForm> form;
};

TEST_F(MainWindow, ControlsCarryTheirNamesAndTexts) {
  TStikoraMainForm& f = Create();
  EXPECT_EQ(f.windowTitle(), QStringLiteral("Stikora"));
  EXPECT_EQ(f.font().family(), QStringLiteral("맑은 고딕"));
  EXPECT_EQ(f.font().pointSize(), 9);
  struct Named {
    const char* name;
    const char* text;
  } buttons[] = {{"btnPrintByLabel", "라벨별 인쇄"},   {"btnPrintAllByLabel", "라벨별 전체 인쇄"},
                 {"btnPrintByCopy", "부수별 인쇄"},   {"btnPrintAllByCopy", "부수별 전체 인쇄"},
                 {"btnPrinterProperties", "프린터 속성"}, {"btnCancel", "취소"}};
  for (const Named& b : buttons) {
    auto* button = f.findChild<QAbstractButton*>(QString::fromUtf8(b.name));
    ASSERT_NE(button, nullptr) << b.name;
    EXPECT_EQ(button->text(), QString::fromUtf8(b.text));
  }
  EXPECT_EQ(f.NumberingCheckBox->text(), QStringLiteral("넘버링 - 시작번호 :"));
  EXPECT_EQ(f.chkFileDelete->text(), QStringLiteral("출력 후 삭제"));
  EXPECT_EQ(f.ProgressLabel->text(), QStringLiteral("준비중..."));
  EXPECT_EQ(f.NumberingStartNoEdit->minimum(), 1);
  EXPECT_EQ(f.NumberingStartNoEdit->maximum(), 999999999);
  EXPECT_EQ(f.edtCopies->text(), QStringLiteral("1"));
  EXPECT_EQ(f.cmbRange->itemText(1), QStringLiteral("선택한 라벨"));
  ASSERT_EQ(f.cmbRotate->count(), 6);
  EXPECT_EQ(f.cmbRotate->itemText(2), QStringLiteral("자동 회전(오른쪽)"));
  EXPECT_EQ(f.cmbRotate->currentIndex(), 2);  // ROTATE's default
  QStringList headers;
  for (int i = 0; i < f.listView->columnCount(); ++i) headers << f.listView->headerItem()->text(i);
  EXPECT_EQ(headers, (QStringList{"순번", "문서명", "페이지", "라벨 크기", "복사 매수"}));
  EXPECT_EQ(f.listView->selectionMode(), QAbstractItemView::ExtendedSelection);
  EXPECT_TRUE(f.chkFileDelete->isHidden());
  EXPECT_TRUE(f.mmoDebug->isHidden());
  EXPECT_TRUE(f.pnlProgress->isHidden());
  EXPECT_EQ(f.statusBarPanel->text(), QStringLiteral("Ver ") + ToQString(GetFileVersionText(GetProgramPath().CStr())));
  EXPECT_EQ(f.statusBarPanel->alignment(), Qt::AlignCenter);

  // Menus: the list menu, the tray menu with the system entries first.
  QStringList list;
  for (QAction* a : f.listViewMenu->actions()) list << (a->isSeparator() ? "-" : a->text() + "|" + a->shortcut().toString());
  EXPECT_EQ(list, (QStringList{"새로 고침|F5", "전체 선택|Ctrl+A", "-", "삭제|Del", "모두 삭제|Ctrl+Del"}));
  QStringList system;
  for (QAction* a : f.systemMenu->actions())
    system << (a->isSeparator() ? QStringLiteral("-") : a->text() + "=" + QString::number(a->data().toULongLong()));
  EXPECT_EQ(system, (QStringList{"고급 옵션=2053", "Stikora 드라이버 관리=2052", "라벨 크기 매핑=2054",
                                 "출력장치 용지 설정=2050", "-", "프로그램 종료=2048"}));
  QStringList tray;
  for (QAction* a : f.trayMenu->actions()) tray << (a->isSeparator() ? QStringLiteral("-") : a->text());
  EXPECT_EQ(tray, (QStringList{"고급 옵션", "Stikora 드라이버 관리", "라벨 크기 매핑", "출력장치 용지 설정", "-",
                               "Stikora", "-", "프로그램 종료"}));
  EXPECT_EQ(f.trayIcon->toolTip(), QStringLiteral("Stikora"));

  // Timers.
  // The first scan comes after a second, the later ones every TimerInterval
  // seconds; on a loaded machine the first may already have run by now.
  EXPECT_TRUE(f.loadTimer->isActive());
  EXPECT_THAT(f.loadTimer->interval(), ::testing::AnyOf(1000, AppSettings::TimerInterval * 1000));
  EXPECT_FALSE(f.timerTop->isActive());
  EXPECT_EQ(f.timerTop->interval(), 500);
  EXPECT_FALSE(f.HideTimer->isActive());
  EXPECT_EQ(f.HideTimer->interval(), 1000);
}

TEST_F(MainWindow, DebugModeShowsTheLogAndTheDeleteSwitch) {
  WriteIni("[CONFIG]\nDEBUGMODE=1\n");
  TStikoraMainForm& f = Create();
  EXPECT_FALSE(f.chkFileDelete->isHidden());
  EXPECT_FALSE(f.mmoDebug->isHidden());
  f.DebugLog(QStringLiteral("OnStartDoc"));
  EXPECT_EQ(f.mmoDebug->toPlainText(), QStringLiteral("OnStartDoc"));
}

TEST_F(MainWindow, StartsHiddenAndFoundByOtherStarts) {
  TStikoraMainForm& f = Create();
  EXPECT_FALSE(f.isVisible());
  ASSERT_NE(f.Handle(), nullptr);
  EXPECT_EQ(FindWindowW(u"TStikoraMainForm", u"Stikora"), f.Handle());
  // Another start asks for the front: a hidden window stays hidden.
  EXPECT_EQ(SendMessageW(f.Handle(), PLATFORM_WM_SETFOREGROUND, 0, 0), 0);
  EXPECT_FALSE(f.isVisible());
}

TEST_F(MainWindow, CloseBoxAndMinimiseHideRestoreShowsThroughTheTray) {
  TStikoraMainForm& f = Create();
  f.trayIconMouseUp(Qt::LeftButton);
  EXPECT_TRUE(f.isVisible());
  EXPECT_FALSE(f.isMinimized());
  EXPECT_TRUE(f.timerTop->isActive());
  EXPECT_TRUE(IsWindowTopmost(&f));
  EXPECT_EQ(SendMessageW(f.Handle(), PLATFORM_WM_SETFOREGROUND, 0, 0), 1);

  // The close box hides; the program goes on and the window is still found.
  EXPECT_FALSE(f.close());
  EXPECT_FALSE(f.isVisible());
  EXPECT_FALSE(f.IsClosed());
  EXPECT_EQ(FindWindowW(u"TStikoraMainForm", u"Stikora"), f.Handle());

  f.mnuViewDlgClick();
  EXPECT_TRUE(f.isVisible());
  f.showMinimized();
  EXPECT_TRUE(PumpUntil([&] { return !f.isVisible(); }));

  // Through the platform, as the tray's left click does.
  SendMessageW(f.Handle(), WM_SYSCOMMAND, SC_RESTORE, 0);
  EXPECT_TRUE(f.isVisible());
  f.WndProc(WM_SYSCOMMAND, SC_MINIMIZE, 0);
  EXPECT_FALSE(f.isVisible());
}

TEST_F(MainWindow, WithoutATrayHidingMinimises) {
  SetTrayAvailableOverride(0);
  TStikoraMainForm& f = Create();
  EXPECT_TRUE(IsIconic(&f));
  EXPECT_TRUE(f.isMinimized());
  f.trayIconMouseUp(Qt::LeftButton);
  EXPECT_TRUE(f.isVisible());
  EXPECT_FALSE(f.isMinimized());
  f.WndProc(WM_SYSCOMMAND, SC_CLOSE, 0);
  EXPECT_TRUE(f.isVisible());
  EXPECT_TRUE(f.isMinimized());
  f.WndProc(WM_SYSCOMMAND, SC_RESTORE, 0);
  EXPECT_FALSE(f.isMinimized());
}

TEST_F(MainWindow, RestoreWhileTheCopiesPromptIsOpenOnlyArmsTheTimer) {
  TStikoraMainForm& f = Create();
  RunState.CopiesDialogOpen = true;
  f.WndProc(WM_SYSCOMMAND, SC_RESTORE, 0);
  EXPECT_FALSE(f.isVisible());
  EXPECT_TRUE(f.timerTop->isActive());
  f.timerTopTimer();
  EXPECT_FALSE(f.timerTop->isActive());
  EXPECT_FALSE(f.isVisible());
  RunState.CopiesDialogOpen = false;
}

TEST_F(MainWindow, HideTimerAndPrivateMessageHide) {
  TStikoraMainForm& f = Create();
  f.trayIconMouseUp(Qt::LeftButton);
  f.HideTimer->start();
  EXPECT_TRUE(PumpUntil([&] { return !f.isVisible(); }));
  EXPECT_FALSE(f.HideTimer->isActive());
  f.trayIconMouseUp(Qt::LeftButton);
  ASSERT_TRUE(PostMessageW(f.Handle(), WM_APP_HIDE_TO_TRAY, 0, 0));
  EXPECT_TRUE(PumpUntil([&] { return !f.isVisible(); }));
}

TEST_F(MainWindow, CopiesEditSetsTheRows) {
  TStikoraMainForm& f = Create();
  AddRows(3);
  // Typing "12": first 1, then 12, into every row when none is selected.
  f.edtCopies->clear();
  EXPECT_EQ(Copies(), (QStringList{"1", "1", "1"}));
  f.edtCopies->setText(QStringLiteral("0"));
  EXPECT_EQ(Copies(), (QStringList{"1", "1", "1"}));
  f.edtCopies->setText(QStringLiteral("1"));
  f.edtCopies->setText(QStringLiteral("12"));
  EXPECT_EQ(Copies(), (QStringList{"12", "12", "12"}));
  // Only the selected rows when some are selected.
  f.listView->topLevelItem(1)->setSelected(true);
  f.spnBtnUpClick();
  EXPECT_EQ(f.edtCopies->text(), QStringLiteral("13"));
  EXPECT_EQ(Copies(), (QStringList{"12", "13", "12"}));
  f.spnBtnDownClick();
  EXPECT_EQ(Copies(), (QStringList{"12", "12", "12"}));
  // Down stops at 1; up never passes the largest number.
  f.edtCopies->setText(QStringLiteral("1"));
  f.spnBtnDownClick();
  EXPECT_EQ(f.edtCopies->text(), QStringLiteral("1"));
  f.edtCopies->setText(QStringLiteral("2147483647"));
  f.spnBtnUpClick();
  EXPECT_EQ(f.edtCopies->text(), QStringLiteral("2147483647"));
  EXPECT_EQ(Copies()[1], QStringLiteral("2147483647"));
  // A number too big for the edit counts as no number.
  f.edtCopies->setText(QStringLiteral("99999999999"));
  EXPECT_EQ(Copies()[1], QStringLiteral("2147483647"));
  f.edtCopies->clear();
  f.spnBtnUpClick();
  EXPECT_EQ(f.edtCopies->text(), QStringLiteral("1"));
  // Digits only; Enter is swallowed and applies the number again.
  QString typed = QStringLiteral("1a");
  int position = 0;
  EXPECT_EQ(f.edtCopies->validator()->validate(typed, position), QValidator::Invalid);
  f.listView->topLevelItem(1)->setText(colCopies, QStringLiteral("5"));
  EXPECT_TRUE(f.edtCopiesKeyPress(Qt::Key_Return));
  EXPECT_EQ(Copies()[1], QStringLiteral("1"));
  EXPECT_FALSE(f.edtCopiesKeyPress(Qt::Key_A));
}

TEST_F(MainWindow, NumberingControlsFollowAndSaveTheSettings) {
  WriteIni("[NUMBERING]\nON=1\nSTART_NO=77\n");
  TStikoraMainForm& f = Create();
  EXPECT_TRUE(f.NumberingCheckBox->isChecked());
  EXPECT_EQ(f.NumberingStartNoEdit->value(), 77);
  EXPECT_TRUE(f.NumberingStartNoEdit->isEnabled());
  // Filling the controls wrote nothing.
  EXPECT_EQ(ReadIni(), "[NUMBERING]\nON=1\nSTART_NO=77\n");
  f.NumberingCheckBox->setChecked(false);
  EXPECT_FALSE(f.NumberingStartNoEdit->isEnabled());
  EXPECT_FALSE(NumberingInfo.on);
  EXPECT_NE(ReadIni().find("ON=0"), std::string::npos);
  f.NumberingStartNoEdit->setValue(5);
  EXPECT_EQ(NumberingInfo.startNo, 5);
  EXPECT_NE(ReadIni().find("START_NO=5"), std::string::npos);
}

TEST_F(MainWindow, ResizingBelowTheLeastSizeIsRefused) {
  TStikoraMainForm& f = Create();
  EXPECT_FALSE(f.FormCanResize(399, 400));
  EXPECT_FALSE(f.FormCanResize(500, 299));
  EXPECT_TRUE(f.FormCanResize(400, 300));
  f.resize(200, 100);
  EXPECT_GE(f.width(), 400);
  EXPECT_GE(f.height(), 300);
}

// The document's name is what tells rows apart: its column takes the width the
// others leave (they keep what their texts need), and its cell's tooltip
// shows the whole name.
TEST_F(MainWindow, DocumentNameTakesTheSpareWidthAndShowsWholeAsItsTooltip) {
  TStikoraMainForm& f = Create();
  f.resize(803, 451);
  f.show();
  const QString name = QStringLiteral("배송 라벨 테스트 2026년 12월 출고분 A동 3층");
  auto* row = new QTreeWidgetItem(f.listView);
  const QString texts[] = {QStringLiteral("1"), name, QStringLiteral("1/1"), QStringLiteral("101.6 x 152.4"),
                           QStringLiteral("1")};
  for (int column = 0; column < 5; ++column) row->setText(column, texts[column]);
  QCoreApplication::processEvents();

  QHeaderView* header = f.listView->header();
  int total = 0;
  for (int column = 0; column < header->count(); ++column) {
    total += header->sectionSize(column);
    if (column == colDocument) continue;
    SCOPED_TRACE(column);
    // Each other column is as wide as its texts need, no wider.
    const QAbstractItemView* view = f.listView;  // the tree view keeps its own form protected
    int needed = std::max(view->sizeHintForColumn(column), header->sectionSizeHint(column));
    EXPECT_EQ(header->sectionSize(column), needed);
    EXPECT_GT(header->sectionSize(colDocument), header->sectionSize(column));
  }
  EXPECT_EQ(total, f.listView->viewport()->width()) << "the name column takes all the spare width";
  EXPECT_GE(header->sectionSize(colDocument), f.listView->fontMetrics().horizontalAdvance(name));

  // Asked over the size first: a tooltip shown once lingers a moment after it is hidden.
  auto tooltipAt = [&](int column) {
    QRect cell = f.listView->visualRect(f.listView->indexFromItem(row, column));
    QPoint at = cell.center();
    QHelpEvent help(QEvent::ToolTip, at, f.listView->viewport()->mapToGlobal(at));
    QCoreApplication::sendEvent(f.listView->viewport(), &help);
    return QToolTip::isVisible() ? QToolTip::text() : QString();
  };
  EXPECT_EQ(tooltipAt(colLabelSize), QString());
  EXPECT_EQ(tooltipAt(colDocument), name);
  QToolTip::hideText();
}

TEST_F(MainWindow, AutoPrintWithAnUnknownTypeSelectsEveryRowAndPrintsNothing) {
  TStikoraMainForm& f = Create();
  AddRows(4);
  AutoPrintType = AutoPrintCode(7);
  ASSERT_TRUE(PostMessageW(f.Handle(), WM_APP_AUTO_PRINT, 0, 0));
  EXPECT_TRUE(PumpUntil([&] { return f.listView->selectedItems().size() == 4; }));
  AutoPrintType = AutoPrintByLabel;
}

TEST_F(MainWindow, CancelSetsTheFlag) {
  TStikoraMainForm& f = Create();
  RunState.CancelRequested = false;
  f.btnCancel->click();
  EXPECT_TRUE(RunState.CancelRequested);
  RunState.CancelRequested = false;
}

TEST_F(MainWindow, ProgramEndsFromTheTrayMenuOnceOnly) {
  TStikoraMainForm& f = Create();
  int closed = 0;
  QObject::connect(&f, &TStikoraMainForm::closed, [&] { ++closed; });
  HWND window = f.Handle();
  f.mnuExitClick();
  EXPECT_TRUE(f.IsClosed());
  EXPECT_EQ(closed, 1);
  EXPECT_FALSE(IsWindow(window));
  EXPECT_EQ(FindWindowW(u"TStikoraMainForm", u"Stikora"), nullptr);
  f.WndProc(WM_SYSCOMMAND, SC_APP_EXIT, 0);
  EXPECT_EQ(closed, 1);
}

TEST_F(MainWindow, CloseMessageAndSessionEndEndTheProgram) {
  TStikoraMainForm& f = Create();
  int closed = 0;
  QObject::connect(&f, &TStikoraMainForm::closed, [&] { ++closed; });
  // The end of the session agrees and closes once the message arrives.
  EXPECT_EQ(f.WndProc(WM_QUERYENDSESSION, 0, 0), 1);
  EXPECT_FALSE(f.IsClosed());
  EXPECT_TRUE(PumpUntil([&] { return f.IsClosed(); }));
  EXPECT_EQ(closed, 1);

  form.reset();
  TStikoraMainForm& g = Create();
  ASSERT_TRUE(PostMessageW(g.Handle(), WM_CLOSE, 0, 0));
  EXPECT_TRUE(PumpUntil([&] { return g.IsClosed(); }));
  // System menu's own exit entry.
  form.reset();
  TStikoraMainForm& h = Create();
  h.systemMenu->actions().last()->trigger();
  EXPECT_TRUE(h.IsClosed());
}

TEST_F(MainWindow, MessageBoxesAnswerThroughTheHook) {
  int asked = 0;
  SetAutoAnswer([&](QDialog* dialog) {
    ++asked;
    auto* box = qobject_cast<QMessageBox*>(dialog);
    EXPECT_NE(box, nullptr);
    if (box) {
      EXPECT_EQ(box->windowTitle(), QStringLiteral("확인"));
    }
    return IDYES;
  });
  EXPECT_EQ(ShowMessageBox(nullptr, QStringLiteral("모두 삭제하시겠습니까?"), QStringLiteral("확인"),
                           MB_YESNO | MB_ICONQUESTION),
            IDYES);
  EXPECT_EQ(LastMessageBox().text, QStringLiteral("모두 삭제하시겠습니까?"));
  SetAutoAnswer([](QDialog*) { return IDNO; });
  EXPECT_EQ(ShowMessageBox(nullptr, QStringLiteral("?"), QStringLiteral("확인"), MB_YESNO), IDNO);
  SetAutoAnswer([](QDialog*) { return IDOK; });
  ShowException(QStringLiteral("취소되었습니다."));
  EXPECT_EQ(LastMessageBox().caption, QStringLiteral("Stikora"));
  EXPECT_EQ(LastMessageBox().style & 0xF0u, MB_ICONERROR);
  EXPECT_EQ(asked, 1);
  // A plain dialog closes with the hook's result.
  QDialog dialog;
  SetAutoAnswer([](QDialog* d) {
    EXPECT_TRUE(d->isVisible());
    return static_cast<int>(QDialog::Accepted);
  });
  EXPECT_EQ(ExecModal(&dialog), QDialog::Accepted);
}

TEST_F(MainWindow, AnExceptionLeavingAHandlerIsShownAndTheProgramGoesOn) {
  ASSERT_NE(dynamic_cast<StikoraApplication*>(QCoreApplication::instance()), nullptr);
  SetAutoAnswer([](QDialog*) { return IDOK; });
  struct Case {
    std::function<void()> raise;
    QString shown;
  } cases[] = {
      {[] { throw Exception(QStringLiteral("인쇄할 문서가 선택되지 않았습니다.")); },
       QStringLiteral("인쇄할 문서가 선택되지 않았습니다.")},
      {[] { throw std::runtime_error("disk full"); }, QStringLiteral("disk full")},
      {[] { throw 42; }, QString()},  // not an exception class: an empty message
  };
  for (const Case& c : cases) {
    int before = MessageBoxCount();
    Receiver receiver(c.raise);
    QEvent event(QEvent::User);
    EXPECT_FALSE(QCoreApplication::sendEvent(&receiver, &event));
    EXPECT_EQ(MessageBoxCount(), before + 1);
    EXPECT_EQ(LastMessageBox().caption, QStringLiteral("Stikora"));
    EXPECT_EQ(LastMessageBox().text, c.shown);
    EXPECT_EQ(LastMessageBox().style & 0xF0u, MB_ICONERROR);
  }
  // The window and its loop go on.
  TStikoraMainForm& f = Create();
  bool ran = false;
  QTimer::singleShot(0, &f, [&] { ran = true; });
  EXPECT_TRUE(PumpUntil([&] { return ran; }));
  EXPECT_FALSE(f.IsClosed());
}

}  // namespace

const auto* g_world = ::testing::AddGlobalTestEnvironment(new stikora_test::ProcessWorld);
