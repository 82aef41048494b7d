// The bridge between the platform's windows and messages and the Qt forms:
// a form registers a platform window (class and title, found by other
// processes) whose messages reach the form's window procedure on the UI
// thread; window-state calls in the system's shape (hide, minimise, restore,
// topmost); message boxes with Korean captions and icons; modal dialogs with
// an auto-answer hook for tests; the application object that shows escaping
// exceptions.
#pragma once
#include <QApplication>
#include <QObject>
#include <QString>

#include <functional>

#include "platform/window.h"

class QDialog;
class QIcon;
class QSocketNotifier;
class QWidget;

// Message box styles and answers.
#define MB_OK 0x00000000u
#define MB_OKCANCEL 0x00000001u
#define MB_YESNO 0x00000004u
#define MB_ICONERROR 0x00000010u
#define MB_ICONQUESTION 0x00000020u
#define MB_ICONWARNING 0x00000030u
#define MB_ICONINFORMATION 0x00000040u
#define IDOK 1
#define IDCANCEL 2
#define IDYES 6
#define IDNO 7

namespace stikora {

// A form that receives the messages of its platform window.
class MessageTarget {
 public:
  virtual LRESULT WndProc(UINT message, WPARAM wParam, LPARAM lParam) = 0;

 protected:
  ~MessageTarget() = default;
};

// One platform window for one form, withdrawn when destroyed.
class WindowBridge {
 public:
  WindowBridge(const char16_t* className, const char16_t* title, MessageTarget* target);
  WindowBridge(const WindowBridge&) = delete;
  WindowBridge& operator=(const WindowBridge&) = delete;
  ~WindowBridge() { Destroy(); }

  // Null when the window could not be registered (no runtime folder).
  HWND Handle() const { return window_; }
  void Destroy();

 private:
  static LRESULT Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  HWND window_ = nullptr;
  MessageTarget* target_;
};

// Starts watching this thread's platform messages from the Qt event loop
// (once per thread; later calls do nothing).
void StartMessagePump();

// ---- window state ------------------------------------------------------------
// Whether hiding to the notification area is possible. Without a tray, hiding
// minimises instead, so that the window can always come back.
bool TrayAvailable();
// Tests choose the answer (true/false); -1 asks the desktop again.
void SetTrayAvailableOverride(int available);
// SW_HIDE, SW_MINIMIZE, SW_RESTORE, SW_SHOW, SW_SHOWNORMAL.
void ShowWindow(QWidget* window, int command);
// A hidden window counts as minimised.
bool IsIconic(const QWidget* window);
bool IsZoomed(const QWidget* window);
void SetWindowTopmost(QWidget* window, bool topmost);
bool IsWindowTopmost(const QWidget* window);

// ---- message boxes and modal dialogs ----------------------------------------
// MB_* style; answers IDOK, IDCANCEL, IDYES or IDNO.
int ShowMessageBox(QWidget* owner, const QString& text, const QString& caption, unsigned style);
// The frame's exception display: the message with the error icon, captioned
// with the program's title "Stikora".
void ShowException(const QString& message);
// In a catch block: the exception being handled, shown with ShowException
// (the program's own exceptions and the standard ones with their message).
void ShowCurrentException();

// Runs the dialog modally and returns its result. With an auto-answer hook the
// hook is called once the dialog shows; a result >= 0 closes the dialog with
// that result (for a message box: IDOK, IDCANCEL, IDYES, IDNO), a negative one
// leaves it to the hook (which may click the dialog's own buttons).
int ExecModal(QDialog* dialog);
using AutoAnswerHook = std::function<int(QDialog* dialog)>;
void SetAutoAnswer(AutoAnswerHook hook);

// What the last message box said (for tests and the debug log).
struct MessageBoxRecord {
  QString caption;
  QString text;
  unsigned style = 0;
  int answer = 0;
};
const MessageBoxRecord& LastMessageBox();
int MessageBoxCount();

// The program's icon (window and notification area), drawn once.
QIcon ProgramIcon();

// The application: an exception that leaves an event handler is shown with
// ShowException and the program goes on.
class StikoraApplication : public QApplication {
 public:
  StikoraApplication(int& argc, char** argv);
  bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace stikora
