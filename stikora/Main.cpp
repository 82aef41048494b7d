// The main window: its menus, timers and handlers, the tray transitions, the
// window procedure for the driver's and the program's messages, and the
// system menu's dialogs.
#include "Main.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QContextMenuEvent>
#include <QDialog>
#include <QHeaderView>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QToolTip>

#include <algorithm>
#include <climits>

#include "Advancedoptions.h"
#include "Common.h"
#include "Configdevicepaper.h"
#include "Configsizemapping.h"
#include "Drivermanager.h"
#include "Pdfxchange3.h"
#include "Preview.h"
#include "Printcommands.h"
#include "Printers.h"
#include "Printerselection.h"
#include "Queue.h"

namespace stikora {

using namespace AppSettings;

TRunState RunState;

namespace {

constexpr char16_t kClassName[] = u"TStikoraMainForm";
constexpr char16_t kCaption[] = u"Stikora";

// The numbering controls' change handlers act only while the tag is 0.
constexpr const char* kTag = "tag";

void SetCopiesText(TStikoraMainForm& form, int64_t n) {
  if (n > INT32_MAX) n = INT32_MAX;
  form.edtCopies->setText(ToQString(IntText(static_cast<int32_t>(n))));
}

}  // namespace

// ---- creation and destruction ---------------------------------------------------------

TStikoraMainForm::TStikoraMainForm(QWidget* parent)
    : QWidget(parent), bridge_(kClassName, kCaption, this) {
  setupUi(this);
  setWindowIcon(ProgramIcon());
  BuildMenus();
  BuildTimers();
  ConnectHandlers();
  FormCreate();
}

TStikoraMainForm::~TStikoraMainForm() {
  FormDestroy();
  bridge_.Destroy();
}

void TStikoraMainForm::BuildMenus() {
  trayMenu = new QMenu(this);
  trayMenu->addAction(mnuViewDlg);
  trayMenu->addSeparator();
  trayMenu->addAction(mnuExit);

  listViewMenu = new QMenu(this);
  listViewMenu->addAction(mnuRefresh);
  listViewMenu->addAction(mnuSelectAll);
  listViewMenu->addSeparator();
  listViewMenu->addAction(mnuDelete);
  listViewMenu->addAction(mnuDeleteAll);
  // The list's shortcuts work while the list has the focus.
  for (QAction* action : {mnuRefresh, mnuSelectAll, mnuDelete, mnuDeleteAll}) {
    action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    listView->addAction(action);
  }

  systemMenu = new QMenu(this);

  trayIcon = new QSystemTrayIcon(ProgramIcon(), this);
  trayIcon->setContextMenu(trayMenu);
}

void TStikoraMainForm::BuildTimers() {
  loadTimer = new QTimer(this);
  loadTimer->setObjectName(QStringLiteral("loadTimer"));
  loadTimer->setInterval(1000);
  timerTop = new QTimer(this);
  timerTop->setObjectName(QStringLiteral("timerTop"));
  timerTop->setInterval(500);
  timerTop->setSingleShot(true);
  HideTimer = new QTimer(this);
  HideTimer->setObjectName(QStringLiteral("HideTimer"));
  HideTimer->setInterval(1000);
  HideTimer->setSingleShot(true);
  loadTimer->start();
}

void TStikoraMainForm::ConnectHandlers() {
  connect(btnPrintByLabel, &QPushButton::clicked, this, &TStikoraMainForm::btnPrintByLabelClick);
  connect(btnPrintAllByLabel, &QPushButton::clicked, this, &TStikoraMainForm::btnPrintAllByLabelClick);
  connect(btnPrintByCopy, &QPushButton::clicked, this, &TStikoraMainForm::btnPrintByCopyClick);
  connect(btnPrintAllByCopy, &QPushButton::clicked, this, &TStikoraMainForm::btnPrintAllByCopyClick);
  connect(cmbRange, &QComboBox::activated, this, &TStikoraMainForm::cmbRangeChange);
  connect(cmbPrinter, &QComboBox::activated, this, &TStikoraMainForm::cmbPrinterChange);
  connect(cmbPaperSize, &QComboBox::activated, this, &TStikoraMainForm::cmbPaperSizeChange);
  connect(btnPrinterProperties, &QPushButton::clicked, this, &TStikoraMainForm::btnPrinterPropertiesClick);
  connect(NumberingCheckBox, &QCheckBox::toggled, this, &TStikoraMainForm::NumberingCheckBoxClick);
  connect(NumberingStartNoEdit, &QSpinBox::valueChanged, this, &TStikoraMainForm::NumberingStartNoEditChange);
  connect(edtCopies, &QLineEdit::textChanged, this, &TStikoraMainForm::edtCopiesChange);
  connect(spnBtnUp, &QToolButton::clicked, this, &TStikoraMainForm::spnBtnUpClick);
  connect(spnBtnDown, &QToolButton::clicked, this, &TStikoraMainForm::spnBtnDownClick);
  connect(btnCancel, &QPushButton::clicked, this, &TStikoraMainForm::btnCancelClick);

  connect(listView, &QTreeWidget::itemDoubleClicked, this, &TStikoraMainForm::listViewDblClick);
  connect(listView, &QTreeWidget::itemSelectionChanged, this, &TStikoraMainForm::listViewSelectItem);
  connect(listView, &QWidget::customContextMenuRequested, this, &TStikoraMainForm::listViewContextPopup);
  connect(mnuRefresh, &QAction::triggered, this, &TStikoraMainForm::mnuRefreshClick);
  connect(mnuSelectAll, &QAction::triggered, this, &TStikoraMainForm::mnuSelectAllClick);
  connect(mnuDelete, &QAction::triggered, this, &TStikoraMainForm::mnuDeleteClick);
  connect(mnuDeleteAll, &QAction::triggered, this, &TStikoraMainForm::mnuDeleteAllClick);

  connect(trayIcon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::Trigger) trayIconMouseUp(Qt::LeftButton);
    else if (reason == QSystemTrayIcon::Context) trayIconMouseUp(Qt::RightButton);
  });
  connect(mnuViewDlg, &QAction::triggered, this, &TStikoraMainForm::mnuViewDlgClick);
  connect(mnuExit, &QAction::triggered, this, &TStikoraMainForm::mnuExitClick);

  connect(loadTimer, &QTimer::timeout, this, &TStikoraMainForm::loadTimerTimer);
  connect(timerTop, &QTimer::timeout, this, &TStikoraMainForm::timerTopTimer);
  connect(HideTimer, &QTimer::timeout, this, &TStikoraMainForm::HideTimerTimer);

  edtCopies->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), edtCopies));
  edtCopies->installEventFilter(this);

  // The document's name takes the room the other columns leave, which keep
  // the width their texts need; a name still too long shows whole as the
  // tooltip of its cell.
  QHeaderView* header = listView->header();
  header->setStretchLastSection(false);
  for (int column = 0; column < listView->columnCount(); ++column)
    header->setSectionResizeMode(column, column == colDocument ? QHeaderView::Stretch : QHeaderView::ResizeToContents);
  listView->viewport()->installEventFilter(this);
}

void TStikoraMainForm::FormCreate() {
  InitSettings();

  // Bottom-right corner of the work area.
  if (QScreen* screen = this->screen()) {
    QRect area = screen->availableGeometry();
    QRect frame = frameGeometry();
    move(area.left() + area.width() - frame.width(), area.top() + area.height() - frame.height());
  }

  trayIcon->setToolTip(windowTitle());
  raise();
  if (TrayAvailable()) trayIcon->show();

  HideToTray(*this);

  FillPrinterCombo(*this);

  cmbRange->setCurrentIndex(PrintRange >= 0 && PrintRange < cmbRange->count() ? PrintRange : -1);
  cmbRotate->setCurrentIndex(Rotate >= 0 && Rotate < cmbRotate->count() ? Rotate : -1);

  NumberingCheckBox->setProperty(kTag, 1);
  NumberingCheckBox->setChecked(NumberingInfo.on);
  NumberingStartNoEdit->setValue(NumberingInfo.startNo);
  NumberingStartNoEdit->setEnabled(NumberingInfo.on);
  NumberingCheckBox->setProperty(kTag, 0);

  if (DebugMode) {
    chkFileDelete->setVisible(true);
    mmoDebug->setVisible(true);
  }

  AddSystemMenuEntries();

  statusBarPanel = new QLabel(this);
  statusBarPanel->setAlignment(Qt::AlignCenter);
  statusBar->addWidget(statusBarPanel, 1);
  vessa::UniStr version = GetFileVersionText(GetProgramPath().CStr());
  statusBarPanel->setText(QStringLiteral("Ver ") + ToQString(version));

  RegisterDriverMessages();
  RegisterDriverReceiver(true, Handle());

  if (Handle()) PostMessageW(Handle(), WM_APP_HIDE_TO_TRAY, 0, 0);
}

void TStikoraMainForm::FormDestroy() {
  if (destroyed_) return;
  destroyed_ = true;
  RegisterDriverReceiver(false, nullptr);
}

void TStikoraMainForm::AddSystemMenuEntries() {
  struct Entry {
    WPARAM id;
    const char16_t* text;
  };
  // Inserted at positions 0..3 of the system menu, then a separator at 4.
  static const Entry entries[] = {
      {SC_APP_ADVANCED_OPTIONS, u"고급 옵션"},
      {SC_APP_DRIVER_MANAGER, u"Stikora 드라이버 관리"},
      {SC_APP_SIZE_MAPPING, u"라벨 크기 매핑"},
      {SC_APP_DEVICE_PAPER, u"출력장치 용지 설정"},
  };
  auto makeAction = [this](WPARAM id, const char16_t* text) {
    auto* action = new QAction(QString::fromUtf16(text), this);
    action->setData(static_cast<qulonglong>(id));
    connect(action, &QAction::triggered, this, [this, id] { WndProc(WM_SYSCOMMAND, id, 0); });
    return action;
  };
  QAction* first = trayMenu->actions().value(0);
  for (const Entry& entry : entries) {
    QAction* action = makeAction(entry.id, entry.text);
    systemMenu->addAction(action);
    trayMenu->insertAction(first, action);
  }
  systemMenu->addSeparator();
  trayMenu->insertSeparator(first);
  systemMenu->addAction(makeAction(SC_APP_EXIT, u"프로그램 종료"));
}

// ---- window procedure ---------------------------------------------------------------------

LRESULT TStikoraMainForm::WndProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_SYSCOMMAND:
      switch (wParam) {
        case SC_MINIMIZE:
        case SC_CLOSE:
          HideToTray(*this);
          ShowWindow(this, SW_HIDE);
          return 0;
        case SC_RESTORE:
          if (!RunState.CopiesDialogOpen) {
            if (!isVisible() || isMinimized()) RestoreFromTray(*this);
            else if (isMaximized()) ShowWindow(this, SW_RESTORE);
            if (Handle()) SetForegroundWindow(Handle());
            SetWindowTopmost(this, true);
          }
          timerTop->start();
          return 0;
        case SC_APP_EXIT:
          Close();
          return 0;
        case SC_APP_DEVICE_PAPER:
          ShowDevicePaperDialog(*this);
          return 0;
        case SC_APP_DRIVER_MANAGER:
          ShowDriverManagerDialog(*this);
          return 0;
        case SC_APP_ADVANCED_OPTIONS:
          ShowAdvancedOptionsDialog(*this);
          return 0;
        case SC_APP_SIZE_MAPPING:
          ShowSizeMappingDialog(*this);
          return 0;
        default:
          break;
      }
      break;
    case WM_QUERYENDSESSION:
      if (Handle()) PostMessageW(Handle(), WM_CLOSE, 0, 0);
      return 1;
    case WM_CLOSE:
      Close();
      return 0;
    case WM_DESTROY:
      return 0;
    case PLATFORM_WM_SETFOREGROUND:
      // Another start asks for the window: it comes forward only when shown.
      if (!isVisible() || isMinimized()) return 0;
      raise();
      activateWindow();
      return 1;
    case WM_APP_HIDE_TO_TRAY:
      HideToTray(*this);
      ShowWindow(this, SW_HIDE);
      return 0;
    case WM_APP_AUTO_PRINT:
      stikora::AutoPrint(*this);
      return 0;
    default:
      break;
  }
  if (message != 0) {
    if (message == WM_PDFXC3_PageStart) return OnDriverPageStart(*this, wParam, lParam);
    if (message == WM_PDFXC3_PageEnd) return OnDriverPageEnd(*this, wParam, lParam);
    if (message == WM_PDFXC3_StartDoc) return OnDriverStartDoc(*this, wParam, lParam);
    if (message == WM_PDFXC3_EndDoc) return OnDriverEndDoc(*this, wParam, lParam);
    if (message == WM_PDFXC3_DocSaved) return OnDriverDocSaved(*this, wParam, lParam);
  }
  return Handle() ? DefWindowProcW(Handle(), message, wParam, lParam) : 0;
}

void TStikoraMainForm::Close() {
  if (closed_) return;
  closed_ = true;
  loadTimer->stop();
  timerTop->stop();
  HideTimer->stop();
  FormDestroy();
  trayIcon->hide();
  bridge_.Destroy();
  QWidget::close();
  emit closed();
}

void TStikoraMainForm::DebugLog(const QString& line) { mmoDebug->appendPlainText(line); }

// ---- the print run's view -------------------------------------------------------------------

void TStikoraMainForm::PageStarted() {
  gaugeProgress->setValue(std::min(gaugeProgress->value() + 1, gaugeProgress->maximum()));
  gaugeProgress->repaint();
}

void TStikoraMainForm::CutterStatus(const QString& text) {
  // The label takes the gauge's place in the progress panel.
  gaugeProgress->hide();
  ProgressLabel->setGeometry(gaugeProgress->geometry());
  ProgressLabel->setText(text);
  ProgressLabel->show();
}

void TStikoraMainForm::ProcessEvents() { QCoreApplication::processEvents(); }

void TStikoraMainForm::ShowError(const QString& text, const QString& caption) {
  ShowMessageBox(this, text, caption, MB_OK | MB_ICONERROR);
}

bool TStikoraMainForm::FormCanResize(int newWidth, int newHeight) const { return newWidth >= 400 && newHeight >= 300; }

// ---- window events ----------------------------------------------------------------------------

void TStikoraMainForm::closeEvent(QCloseEvent* event) {
  if (closed_) {
    event->accept();
    return;
  }
  // The close box only hides the window.
  event->ignore();
  WndProc(WM_SYSCOMMAND, SC_CLOSE, 0);
}

void TStikoraMainForm::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() != QEvent::WindowStateChange || closed_) return;
  if (isVisible() && isMinimized() && TrayAvailable()) {
    // The minimise button hides the window to the tray, once the state change is done.
    QTimer::singleShot(0, this, [this] {
      if (isVisible() && isMinimized() && !closed_) WndProc(WM_SYSCOMMAND, SC_MINIMIZE, 0);
    });
  }
}

void TStikoraMainForm::contextMenuEvent(QContextMenuEvent* event) {
  systemMenu->popup(event->globalPos());
  event->accept();
}

bool TStikoraMainForm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == edtCopies && event->type() == QEvent::KeyPress)
    return edtCopiesKeyPress(static_cast<QKeyEvent*>(event)->key());
  if (watched == listView->viewport() && event->type() == QEvent::ToolTip) {
    const auto* help = static_cast<QHelpEvent*>(event);
    QTreeWidgetItem* item = listView->itemAt(help->pos());
    if (item && listView->columnAt(help->pos().x()) == colDocument && !item->text(colDocument).isEmpty()) {
      QRect cell = listView->visualRect(listView->indexFromItem(item, colDocument));
      QToolTip::showText(help->globalPos(), item->text(colDocument), listView->viewport(), cell);
    } else {
      QToolTip::hideText();
    }
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

// ---- tray -----------------------------------------------------------------------------------------

void HideToTray(TStikoraMainForm& form) {
  AnimateTrayTransition(form, true);
  SetMinimizeAnimation(false);
  ShowWindow(&form, SW_MINIMIZE);
  SetMinimizeAnimation(true);
  ShowWindow(&form, SW_HIDE);
}

void RestoreFromTray(TStikoraMainForm& form) {
  AnimateTrayTransition(form, false);
  SetMinimizeAnimation(false);
  ShowWindow(&form, SW_RESTORE);
  SetMinimizeAnimation(true);
  ShowWindow(&form, SW_SHOW);
  form.activateWindow();
}

// The desktop animates minimising and restoring itself; nothing to draw.
void AnimateTrayTransition(TStikoraMainForm&, bool) {}
void SetMinimizeAnimation(bool) {}

void TStikoraMainForm::trayIconMouseUp(Qt::MouseButton button) {
  if (button == Qt::LeftButton) {
    if (Handle()) SendMessageW(Handle(), WM_SYSCOMMAND, SC_RESTORE, 0);
    else WndProc(WM_SYSCOMMAND, SC_RESTORE, 0);
  } else if (button == Qt::RightButton && trayIcon->contextMenu() != trayMenu) {
    trayMenu->popup(QCursor::pos());
  }
}

void TStikoraMainForm::mnuViewDlgClick() { trayIconMouseUp(Qt::LeftButton); }

void TStikoraMainForm::mnuExitClick() { Close(); }

// ---- timers -----------------------------------------------------------------------------------------

void TStikoraMainForm::loadTimerTimer() { stikora::loadTimerTimer(*this, loadTimer); }

void TStikoraMainForm::timerTopTimer() {
  timerTop->stop();
  if (RunState.CopiesDialogOpen) return;
  if (Handle()) SetForegroundWindow(Handle());
  SetWindowTopmost(this, true);
}

void TStikoraMainForm::HideTimerTimer() {
  HideTimer->stop();
  HideToTray(*this);
  ShowWindow(this, SW_HIDE);
}

// ---- print controls -------------------------------------------------------------------------------

void TStikoraMainForm::btnPrintByLabelClick() { stikora::btnPrintByLabelClick(*this, sender()); }
void TStikoraMainForm::btnPrintAllByLabelClick() { stikora::btnPrintAllByLabelClick(*this, sender()); }
void TStikoraMainForm::btnPrintByCopyClick() { stikora::btnPrintByCopyClick(*this, sender()); }
void TStikoraMainForm::btnPrintAllByCopyClick() { stikora::btnPrintAllByCopyClick(*this, sender()); }
void TStikoraMainForm::cmbRangeChange() { UpdateByCopyButtons(*this); }
void TStikoraMainForm::cmbPrinterChange() { stikora::cmbPrinterChange(*this, sender()); }
void TStikoraMainForm::cmbPaperSizeChange() { stikora::cmbPaperSizeChange(*this, sender()); }
void TStikoraMainForm::btnPrinterPropertiesClick() { stikora::btnPrinterPropertiesClick(*this, sender()); }
void TStikoraMainForm::btnCancelClick() { RunState.CancelRequested = true; }

void TStikoraMainForm::NumberingCheckBoxClick() {
  if (NumberingCheckBox->property(kTag).toInt() != 0) return;
  NumberingStartNoEdit->setEnabled(NumberingCheckBox->isChecked());
  UpdateNumberingStart(*this);
}

void TStikoraMainForm::NumberingStartNoEditChange() {
  if (NumberingCheckBox->property(kTag).toInt() != 0) return;
  NumberingInfo.startNo = NumberingStartNoEdit->value();
  UpdateNumberingStart(*this);
}

int32_t CopiesEditValue(const TStikoraMainForm& form) {
  vessa::UniStr text = ToUniStr(form.edtCopies->text());
  int32_t n = 0;
  return ParseInt32(text.CStr(), text.Length(), &n) ? n : 0;
}

void TStikoraMainForm::edtCopiesChange() {
  int32_t n = CopiesEditValue(*this);
  if (n < 1) return;
  QString copies = ToQString(IntText(n));
  QList<QTreeWidgetItem*> rows = listView->selectedItems();
  if (rows.isEmpty())
    for (int i = 0; i < listView->topLevelItemCount(); ++i) rows.append(listView->topLevelItem(i));
  for (QTreeWidgetItem* row : rows) row->setText(colCopies, copies);
  UpdateByCopyButtons(*this);
}

bool TStikoraMainForm::edtCopiesKeyPress(int key) {
  if (key != Qt::Key_Return && key != Qt::Key_Enter) return false;
  edtCopiesChange();
  return true;
}

// The count never steps past the largest number the edit can hold.
void TStikoraMainForm::spnBtnUpClick() { SetCopiesText(*this, static_cast<int64_t>(CopiesEditValue(*this)) + 1); }

void TStikoraMainForm::spnBtnDownClick() {
  int32_t n = CopiesEditValue(*this);
  SetCopiesText(*this, n < 2 ? 1 : n - 1);
}

// ---- label list ----------------------------------------------------------------------------------------

void TStikoraMainForm::listViewDblClick() {
  QList<QTreeWidgetItem*> selected = listView->selectedItems();
  if (selected.isEmpty()) return;
  if (!preview) preview = CreatePreviewForm(*this);
  if (preview) ShowPreview(preview, listView->indexOfTopLevelItem(selected.first()));
}

void TStikoraMainForm::listViewSelectItem() { UpdateByCopyButtons(*this); }

void TStikoraMainForm::listViewContextPopup(const QPoint& position) {
  listViewMenu->popup(listView->viewport()->mapToGlobal(position));
}

void TStikoraMainForm::mnuRefreshClick() { stikora::loadTimerTimer(*this, mnuRefresh); }
void TStikoraMainForm::mnuSelectAllClick() { listView->selectAll(); }
void TStikoraMainForm::mnuDeleteClick() { stikora::mnuDeleteClick(*this, sender()); }
void TStikoraMainForm::mnuDeleteAllClick() { stikora::mnuDeleteAllClick(*this, sender()); }

// ---- dialogs and auto-print ------------------------------------------------------------------------------

namespace {

void ShowModalDialog(TStikoraMainForm& form, QDialog* (*create)(TStikoraMainForm&)) {
  std::unique_ptr<QDialog> dialog(create(form));
  if (!dialog) return;
  SetWindowTopmost(&form, false);
  try {
    ExecModal(dialog.get());
  } catch (...) {
    dialog.reset();
    SetWindowTopmost(&form, true);
    throw;
  }
  dialog.reset();
  SetWindowTopmost(&form, true);
}

}  // namespace

void ShowDevicePaperDialog(TStikoraMainForm& form) { ShowModalDialog(form, &CreateDevicePaperForm); }
void ShowDriverManagerDialog(TStikoraMainForm& form) { ShowModalDialog(form, &CreateDriverManagerForm); }
void ShowSizeMappingDialog(TStikoraMainForm& form) { ShowModalDialog(form, &CreateSizeMappingForm); }
void ShowAdvancedOptionsDialog(TStikoraMainForm& form) { ShowModalDialog(form, &CreateAdvancedOptionsForm); }

void AutoPrint(TStikoraMainForm& form) {
  form.mnuSelectAllClick();
  switch (AutoPrintType) {
    case AutoPrintByLabel: form.btnPrintByLabelClick(); break;
    case AutoPrintAllByLabel: form.btnPrintAllByLabelClick(); break;
    case AutoPrintByCopy: form.btnPrintByCopyClick(); break;
    case AutoPrintAllByCopy: form.btnPrintAllByCopyClick(); break;
    default: break;
  }
}

void ApplyUiChoices(TStikoraMainForm& form) {
  PrintRange = PrintRangeCode(form.cmbRange->currentIndex());
  PrinterName = ToUniStr(form.cmbPrinter->currentText());
  PaperSize = ToUniStr(form.cmbPaperSize->currentText());
  Rotate = RotateCode(form.cmbRotate->currentIndex());
  NumberingInfo.on = form.NumberingCheckBox->isChecked();
  NumberingInfo.startNo = form.NumberingStartNoEdit->value();
  SaveSettings();
}

void UpdateNumberingStart(TStikoraMainForm& form) {
  NumberingInfo.on = form.NumberingCheckBox->isChecked();
  NumberingInfo.startNo = form.NumberingStartNoEdit->value();
  SaveNumberingStart();
}

}  // namespace stikora
