// The copies prompt: asked when a document starts on the virtual printer (with
// the setting ShowCopiesDialog on), it keeps itself in front of the printing
// program and leaves the number entered in the run state's LastCopies.
#pragma once
#include <QDialog>

#include "ui_Setcopiesdialog.h"

class QTimer;

namespace vessa {
class UniStr;
}

namespace stikora {

class TStikoraMainForm;

class TSetCopiesForm : public QDialog, public Ui::TSetCopiesForm {
  Q_OBJECT

 public:
  explicit TSetCopiesForm(QWidget* owner = nullptr);
  ~TSetCopiesForm() override;

  // Enabled from the start; brings the prompt to the front every second while shown.
  QTimer* Timer1 = nullptr;

  // The number this prompt closed with (1 until it closes). Kept per prompt,
  // so that a prompt still open below another one applies its own number.
  int32_t Copies() const { return copies_; }

 public slots:
  void FormShow();
  // Runs on every way of closing (OK, the close box, done()).
  void FormClose();
  void Timer1Timer();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  bool open_ = false;  // counted among the open prompts
  int32_t copies_ = 1;
};

// The copies edit's text as a number of copies: 1 when it is below 1 or not
// a decimal integer.
int32_t CopiesFromText(const QString& text);

// The modal copies prompt for a document starting on the virtual printer;
// afterwards the rows added since the document started carry the number
// entered, and the main window comes back (and auto-prints when asked to).
void ShowCopiesDialog(TStikoraMainForm& form, const vessa::UniStr& documentName);

}  // namespace stikora
