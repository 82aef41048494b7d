#include "Setcopiesdialog.h"

#include <QRegularExpressionValidator>
#include <QScreen>
#include <QShowEvent>
#include <QTimer>

#include "Common.h"
#include "Winbridge.h"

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
    AppSettings::CopiesDialogOpen = g_openPrompts > 0;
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
  AppSettings::CopiesDialogOpen = true;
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
  AppSettings::LastCopies = copies_;
  if (open_) {
    open_ = false;
    --g_openPrompts;
  }
  AppSettings::CopiesDialogOpen = g_openPrompts > 0;
}

void TSetCopiesForm::Timer1Timer() {
  if (!isVisible()) return;
  raise();
  activateWindow();
  SetWindowTopmost(this, true);
}
