// The printer properties dialog "인쇄 설정": what the driver's dialog on a
// device mode shows when the spooler asks for a prompt (paper, orientation,
// resolution). The spooler operations that prompt install it themselves.
#pragma once
#include "platform/print.h"

namespace stikora {

// Makes the dialog the spooler's prompt for device modes.
void InstallPrinterPropertiesDialog();
// The prompt: edits `devMode` in place; IDOK when the user confirmed, else IDCANCEL.
LONG PrinterPropertiesPrompt(HWND owner, LPCWSTR printerName, DEVMODEW* devMode, void* context);

}  // namespace stikora
