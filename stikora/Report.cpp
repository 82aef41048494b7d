// Failures shown as message boxes.
#include "Report.h"

#include "Winbridge.h"

namespace stikora {

void MessageBoxReport::ShowError(const QString& text, const QString& caption) {
  ShowMessageBox(owner_, text, caption, MB_OK | MB_ICONERROR);
}

}  // namespace stikora
