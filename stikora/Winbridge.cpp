// The bridge between the platform's windows and the Qt forms: a form's
// platform window and its messages, modal loops, topmost handling, message
// boxes with the tests' auto-answer hook, and the application object.
#include "Winbridge.h"

#include <QDialog>
#include <QIcon>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QSocketNotifier>
#include <QSystemTrayIcon>
#include <QThreadStorage>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <exception>

#include "Common.h"

namespace stikora {

// ---- platform window ------------------------------------------------------------

WindowBridge::WindowBridge(const char16_t* className, const char16_t* title, MessageTarget* target)
    : target_(target) {
  StartMessagePump();
  window_ = Platform_CreateWindow(className, title, &WindowBridge::Procedure, this);
}

void WindowBridge::Destroy() {
  if (!window_) return;
  HWND window = window_;
  target_ = nullptr;  // WM_DESTROY finds no form any more
  window_ = nullptr;
  DestroyWindow(window);
}

LRESULT WindowBridge::Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* bridge = static_cast<WindowBridge*>(Platform_GetWindowContext(window));
  if (!bridge || !bridge->target_) return message == WM_CLOSE ? 0 : DefWindowProcW(window, message, wParam, lParam);
  return bridge->target_->WndProc(message, wParam, lParam);
}

void StartMessagePump() {
  static QThreadStorage<QSocketNotifier*> pumps;
  if (pumps.hasLocalData()) return;
  int fd = Platform_MessageFd();
  if (fd < 0) {
    pumps.setLocalData(nullptr);
    return;
  }
  auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read);
  QObject::connect(notifier, &QSocketNotifier::activated, [] { Platform_DispatchMessages(); });
  pumps.setLocalData(notifier);
}

// ---- window state -------------------------------------------------------------------

namespace {
int g_trayOverride = -1;
}

bool TrayAvailable() {
  if (g_trayOverride >= 0) return g_trayOverride != 0;
  return QSystemTrayIcon::isSystemTrayAvailable();
}

void SetTrayAvailableOverride(int available) { g_trayOverride = available; }

void ShowWindow(QWidget* window, int command) {
  switch (command) {
    case SW_HIDE:
      if (TrayAvailable()) window->hide();
      else if (!window->isMinimized() || !window->isVisible()) window->showMinimized();
      break;
    case SW_MINIMIZE:
    case SW_SHOWMINIMIZED:
    case SW_SHOWMINNOACTIVE:
      window->showMinimized();
      break;
    case SW_RESTORE:
      window->showNormal();
      break;
    case SW_SHOWMAXIMIZED:
      window->showMaximized();
      break;
    case SW_SHOWNORMAL:
      window->showNormal();
      window->activateWindow();
      break;
    default:
      window->show();
      break;
  }
}

bool IsIconic(const QWidget* window) { return !window->isVisible() || window->isMinimized(); }

bool IsZoomed(const QWidget* window) { return window->isVisible() && window->isMaximized(); }

// Through the native window's flag: changing the widget's flags would hide it.
void SetWindowTopmost(QWidget* window, bool topmost) {
  if (!window->windowHandle()) window->winId();
  if (QWindow* native = window->windowHandle()) native->setFlag(Qt::WindowStaysOnTopHint, topmost);
}

bool IsWindowTopmost(const QWidget* window) {
  const QWindow* native = window->windowHandle();
  return native && (native->flags() & Qt::WindowStaysOnTopHint);
}

// ---- message boxes and modal dialogs -----------------------------------------------

namespace {

AutoAnswerHook g_autoAnswer;
MessageBoxRecord g_lastBox;
int g_boxCount = 0;

QMessageBox::StandardButton ButtonFor(int answer) {
  switch (answer) {
    case IDYES: return QMessageBox::Yes;
    case IDNO: return QMessageBox::No;
    case IDCANCEL: return QMessageBox::Cancel;
    default: return QMessageBox::Ok;
  }
}

int AnswerFor(int button) {
  switch (button) {
    case QMessageBox::Yes: return IDYES;
    case QMessageBox::No: return IDNO;
    case QMessageBox::Cancel: return IDCANCEL;
    default: return IDOK;
  }
}

}  // namespace

void SetAutoAnswer(AutoAnswerHook hook) { g_autoAnswer = std::move(hook); }

int ExecModal(QDialog* dialog) {
  if (g_autoAnswer) {
    QPointer<QDialog> guard(dialog);
    AutoAnswerHook hook = g_autoAnswer;
    QTimer::singleShot(0, dialog, [guard, hook] {
      if (!guard) return;
      int answer = hook(guard);
      if (!guard || answer < 0) return;
      if (auto* box = qobject_cast<QMessageBox*>(guard.data())) {
        if (QAbstractButton* button = box->button(ButtonFor(answer))) button->click();
        else box->done(ButtonFor(answer));
      } else {
        guard->done(answer);
      }
    });
  }
  return dialog->exec();
}

int ShowMessageBox(QWidget* owner, const QString& text, const QString& caption, unsigned style) {
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  switch (style & 0xF0u) {
    case MB_ICONERROR: icon = QMessageBox::Critical; break;
    case MB_ICONQUESTION: icon = QMessageBox::Question; break;
    case MB_ICONWARNING: icon = QMessageBox::Warning; break;
    case MB_ICONINFORMATION: icon = QMessageBox::Information; break;
  }
  QMessageBox::StandardButtons buttons = QMessageBox::Ok;
  QMessageBox::StandardButton preferred = QMessageBox::Ok;
  switch (style & 0x0Fu) {
    case MB_OKCANCEL: buttons = QMessageBox::Ok | QMessageBox::Cancel; break;
    case MB_YESNO:
      buttons = QMessageBox::Yes | QMessageBox::No;
      preferred = QMessageBox::Yes;
      break;
  }
  QMessageBox box(icon, caption, text, buttons, owner);
  box.setDefaultButton(preferred);
  ++g_boxCount;
  g_lastBox = {caption, text, style, 0};
  int result = ExecModal(&box);
  g_lastBox.answer = AnswerFor(result);
  if ((style & 0x0Fu) == MB_YESNO && g_lastBox.answer != IDYES) g_lastBox.answer = IDNO;
  return g_lastBox.answer;
}

void ShowException(const QString& message) {
  ShowMessageBox(QApplication::activeWindow(), message, QStringLiteral("Stikora"), MB_OK | MB_ICONERROR);
}

const MessageBoxRecord& LastMessageBox() { return g_lastBox; }

int MessageBoxCount() { return g_boxCount; }

QIcon ProgramIcon() {
  static QIcon icon = [] {
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(0x2B, 0x57, 0x9A), 2));
    painter.setBrush(Qt::white);
    painter.drawRoundedRect(QRectF(4, 7, 24, 18), 3, 3);
    painter.setPen(QPen(QColor(0x2B, 0x57, 0x9A), 2, Qt::DashLine));
    painter.drawLine(QPointF(12, 8), QPointF(12, 24));
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x2B, 0x57, 0x9A));
    painter.drawRect(QRectF(15, 12, 10, 3));
    painter.drawRect(QRectF(15, 17, 7, 3));
    painter.end();
    return QIcon(pixmap);
  }();
  return icon;
}

// ---- application ----------------------------------------------------------------------

StikoraApplication::StikoraApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool StikoraApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (...) {
    ShowCurrentException();
  }
  return false;
}

void ShowCurrentException() {
  std::exception_ptr current = std::current_exception();
  if (!current) {
    ShowException(QString());
    return;
  }
  try {
    std::rethrow_exception(current);
  } catch (const Exception& error) {
    ShowException(error.Message());
  } catch (const std::exception& error) {
    ShowException(QString::fromUtf8(error.what()));
  } catch (...) {
    ShowException(QString());
  }
}

}  // namespace stikora
