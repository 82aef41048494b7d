// The copies prompt: the dialog that asks for the number of copies of a
// document starting on the virtual printer, and the bookkeeping that gives
// each open prompt's number to the rows of its own document.
#include "Setcopiesdialog.h"

#include <QPointer>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QShowEvent>
#include <QTimer>

#include <memory>
#include <vector>

#include "Common.h"
#include "Main.h"
#include "Winbridge.h"

namespace stikora {

namespace {

// Prompts may nest (a second document starts while one is open); the main
// window keeps out of the way until the last of them has closed.
int g_openPrompts = 0;

}  // namespace

int32_t CopiesFromText(const QString& text) {
  vessa::UniStr value = ToUniStr(text);
  int32_t n = 0;
  if (!ParseInt32(value.CStr(), value.Length(), &n) || n < 1) return 1;
  return n;
}

TSetCopiesForm::TSetCopiesForm(QWidget* owner) : QDialog(owner) {
  setupUi(this);
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
  CopiesEdit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), CopiesEdit));
  connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
  connect(this, &QDialog::finished, this, &TSetCopiesForm::FormClose);

  Timer1 = new QTimer(this);
  Timer1->setObjectName(QStringLiteral("Timer1"));
  Timer1->setInterval(1000);
  connect(Timer1, &QTimer::timeout, this, &TSetCopiesForm::Timer1Timer);
  Timer1->start();
}

TSetCopiesForm::~TSetCopiesForm() {
  // Freed without closing (an exception on the way): it no longer counts as open.
  if (open_) {
    open_ = false;
    --g_openPrompts;
    RunState.CopiesDialogOpen = g_openPrompts > 0;
  }
}

void TSetCopiesForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (!event->spontaneous()) FormShow();
}

void TSetCopiesForm::FormShow() {
  if (!open_) {
    open_ = true;
    ++g_openPrompts;
  }
  RunState.CopiesDialogOpen = true;
  if (QScreen* screen = this->screen()) {
    QRect area = screen->geometry();
    QRect frame = frameGeometry();
    move(area.left() + (area.width() - frame.width()) / 2, area.top() + (area.height() - frame.height()) / 2);
  }
  SetWindowTopmost(this, true);
  CopiesEdit->setFocus();
}

void TSetCopiesForm::FormClose() {
  copies_ = CopiesFromText(CopiesEdit->text());
  RunState.LastCopies = copies_;
  if (open_) {
    open_ = false;
    --g_openPrompts;
  }
  RunState.CopiesDialogOpen = g_openPrompts > 0;
}

void TSetCopiesForm::Timer1Timer() {
  if (!isVisible()) return;
  raise();
  activateWindow();
  SetWindowTopmost(this, true);
}

// ---- the copies prompt ------------------------------------------------------------------

namespace {

// One open prompt: the rows it gives its number to start at `start` and stop
// where the next prompt, opened on top of it, began (end < 0: no such prompt
// yet). A later prompt's rows carry that prompt's own number.
struct OpenPrompt {
  int32_t start = 0;
  int32_t end = -1;
};
std::vector<OpenPrompt*> g_prompts;

void FinishPrompt(TStikoraMainForm& form, OpenPrompt& prompt, int updated) {
  for (auto it = g_prompts.begin(); it != g_prompts.end(); ++it) {
    if (*it == &prompt) {
      g_prompts.erase(it);
      break;
    }
  }
  if (!g_prompts.empty()) RunState.StartDocRowCount = g_prompts.back()->start;
  if (updated <= 0) return;
  if (form.Handle()) SendMessageW(form.Handle(), WM_SYSCOMMAND, SC_RESTORE, 0);
  else form.WndProc(WM_SYSCOMMAND, SC_RESTORE, 0);
  if (AppSettings::AutoPrint) {
    if (form.Handle()) {
      PostMessageW(form.Handle(), WM_APP_AUTO_PRINT, 0, 0);
    } else {
      QPointer<TStikoraMainForm> target(&form);
      QTimer::singleShot(0, &form, [target] {
        if (target) target->WndProc(WM_APP_AUTO_PRINT, 0, 0);
      });
    }
  }
}

}  // namespace

void ShowCopiesDialog(TStikoraMainForm& form, const vessa::UniStr& documentName) {
  OpenPrompt prompt;
  prompt.start = RunState.StartDocRowCount;
  for (OpenPrompt* below : g_prompts)
    if (below->end < 0) below->end = prompt.start;
  g_prompts.push_back(&prompt);

  int updated = 0;
  try {
    auto dialog = std::make_unique<TSetCopiesForm>(&form);
    SetWindowTopmost(&form, false);
    dialog->DocumentNameEdit->setText(ToQString(documentName));
    ExecModal(dialog.get());
    // This prompt's own number: another prompt closing after it must not
    // leave its number for this document's rows, which arrive next.
    int32_t copies = dialog->Copies();
    RunState.LastCopies = copies;
    int32_t count = form.listView->topLevelItemCount();
    int32_t end = prompt.end < 0 || prompt.end > count ? count : prompt.end;
    QString text = ToQString(IntText(copies));
    for (int32_t i = prompt.start < 0 ? 0 : prompt.start; i < end; ++i) {
      form.listView->topLevelItem(i)->setText(colCopies, text);
      ++updated;
    }
  } catch (...) {
    FinishPrompt(form, prompt, updated);
    throw;
  }
  FinishPrompt(form, prompt, updated);
}

}  // namespace stikora
