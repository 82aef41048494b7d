// The program's main window: the label list and the print controls, the
// notification-area icon, the system menu entries and the window procedure
// that receives the driver's and the program's own messages.
//
// The controls of Main.ui are public members (listView, btnPrintByLabel,
// cmbPrinter...), so that the units working on the window reach them as
// form.listView. The published handlers are the slots below, named after
// their controls; those whose work belongs to another unit call that unit's
// free function of the same name with the form, declared in that unit's
// header.
#pragma once
#include <QWidget>

#include <memory>

#include "Report.h"
#include "Runstate.h"
#include "Winbridge.h"
#include "ui_Main.h"

class QMenu;
class QSystemTrayIcon;
class QTimer;

namespace stikora {

// The private messages of the main window.
constexpr UINT WM_APP_HIDE_TO_TRAY = WM_USER + 1027;  // 2051
constexpr UINT WM_APP_AUTO_PRINT = WM_USER + 3000;    // 4024

// System menu commands added by the program (WM_SYSCOMMAND values).
constexpr WPARAM SC_APP_EXIT = 2048;
constexpr WPARAM SC_APP_DEVICE_PAPER = 2050;
constexpr WPARAM SC_APP_DRIVER_MANAGER = 2052;
constexpr WPARAM SC_APP_ADVANCED_OPTIONS = 2053;
constexpr WPARAM SC_APP_SIZE_MAPPING = 2054;

// Columns of the label list; a row's object sits in column 0 under RowObjectRole.
enum ListColumn { colNo = 0, colDocument = 1, colPage = 2, colLabelSize = 3, colCopies = 4 };
constexpr int RowObjectRole = Qt::UserRole;

// The run state of the program's one main window: its cancel button, the
// copies prompts it waits behind, the print commands it runs.
extern TRunState RunState;

// The window is the print run's view: the engine's pages move its gauge, the
// cutter's lines take the gauge's place, failures are boxes on it.
class TStikoraMainForm : public QWidget, public Ui::TStikoraMainForm, public MessageTarget, public PrintRunReport {
  Q_OBJECT

 public:
  explicit TStikoraMainForm(QWidget* parent = nullptr);
  ~TStikoraMainForm() override;

  // The platform window ("TStikoraMainForm", "Stikora"); null when none could be made.
  HWND Handle() const { return bridge_.Handle(); }
  LRESULT WndProc(UINT message, WPARAM wParam, LPARAM lParam) override;

  // Ends the program: FormDestroy once, the window goes, closed() is emitted.
  void Close();
  bool IsClosed() const { return closed_; }

  // The print run's view.
  TRunState& Run() override { return RunState; }
  void PageStarted() override;
  void CutterStatus(const QString& text) override;
  // A line in the debug log (shown in debug mode).
  void DebugLog(const QString& line) override;
  void ProcessEvents() override;
  void ShowError(const QString& text, const QString& caption) override;

  // Controls made in code.
  QSystemTrayIcon* trayIcon = nullptr;
  QMenu* trayMenu = nullptr;
  QMenu* listViewMenu = nullptr;
  QMenu* systemMenu = nullptr;
  QTimer* loadTimer = nullptr;
  QTimer* timerTop = nullptr;
  QTimer* HideTimer = nullptr;
  QLabel* statusBarPanel = nullptr;
  QWidget* preview = nullptr;  // made on the first double-click, kept for the program's lifetime

  bool FormCanResize(int newWidth, int newHeight) const;

 signals:
  void closed();

 public slots:
  void FormCreate();
  void FormDestroy();

  void btnPrintByLabelClick();
  void btnPrintAllByLabelClick();
  void btnPrintByCopyClick();
  void btnPrintAllByCopyClick();
  void cmbRangeChange();
  void cmbPrinterChange();
  void cmbPaperSizeChange();
  void btnPrinterPropertiesClick();
  void NumberingCheckBoxClick();
  void NumberingStartNoEditChange();
  void edtCopiesChange();
  bool edtCopiesKeyPress(int key);
  void spnBtnUpClick();
  void spnBtnDownClick();
  void btnCancelClick();

  void listViewDblClick();
  void listViewSelectItem();
  void listViewContextPopup(const QPoint& position);
  void mnuRefreshClick();
  void mnuSelectAllClick();
  void mnuDeleteClick();
  void mnuDeleteAllClick();

  void trayIconMouseUp(Qt::MouseButton button);
  void mnuViewDlgClick();
  void mnuExitClick();

  void loadTimerTimer();
  void timerTopTimer();
  void HideTimerTimer();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildMenus();
  void BuildTimers();
  void ConnectHandlers();
  void AddSystemMenuEntries();

  WindowBridge bridge_;
  bool closed_ = false;
  bool destroyed_ = false;
};

// The window's transitions between the desktop and the notification area.
void HideToTray(TStikoraMainForm& form);
void RestoreFromTray(TStikoraMainForm& form);
void AnimateTrayTransition(TStikoraMainForm& form, bool toTray);
void SetMinimizeAnimation(bool on);

// The system menu's modal dialogs: owned by the main window, which stops being
// topmost while one is open.
void ShowDevicePaperDialog(TStikoraMainForm& form);
void ShowDriverManagerDialog(TStikoraMainForm& form);
void ShowSizeMappingDialog(TStikoraMainForm& form);
void ShowAdvancedOptionsDialog(TStikoraMainForm& form);

// Selects every row, then runs the print command that AutoPrintType names.
void AutoPrint(TStikoraMainForm& form);

// The print controls into the settings (then SaveSettings), and the numbering
// controls into NumberingInfo (then SaveNumberingStart).
void ApplyUiChoices(TStikoraMainForm& form);
void UpdateNumberingStart(TStikoraMainForm& form);

// The copies edit's number: 0 when its text is not a decimal integer.
int32_t CopiesEditValue(const TStikoraMainForm& form);

}  // namespace stikora
