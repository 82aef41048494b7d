// What the units that do the work tell the user, without knowing the
// windows: failures to show, and a print run's progress. The windows
// implement these; tests implement them to watch or steer a run.
#pragma once
#include <QString>

#include "Runstate.h"

class QWidget;

namespace stikora {

class ErrorReport {
 public:
  virtual ~ErrorReport() = default;
  // A failure the user must see, in a message box with that caption and the error icon.
  virtual void ShowError(const QString& text, const QString& caption) = 0;
};

// Failures shown as message boxes on `owner` (which may be null).
class MessageBoxReport : public ErrorReport {
 public:
  explicit MessageBoxReport(QWidget* owner) : owner_(owner) {}
  void ShowError(const QString& text, const QString& caption) override;

 private:
  QWidget* owner_;
};

// A print run as the print engine and the cutter exchange see it.
class PrintRunReport : public ErrorReport {
 public:
  // The run's state: both poll CancelRequested (the exchange sets it when it
  // fails), the engine reads CollateCopies.
  virtual TRunState& Run() = 0;
  // One more page has started printing.
  virtual void PageStarted() = 0;
  // The cutter exchange's status line, shown in the place of the page progress.
  virtual void CutterStatus(const QString& text) = 0;
  // A line of the debug log; the callers write it in debug mode only.
  virtual void DebugLog(const QString& line) = 0;
  // Lets pending events run: the cancel button, the driver's messages, timers.
  virtual void ProcessEvents() = 0;
};

}  // namespace stikora
