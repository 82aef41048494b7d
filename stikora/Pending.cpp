// Weak defaults of the entry points declared in Pending.h: each does nothing
// until its unit defines it.
#include "Pending.h"

#define PENDING __attribute__((weak))

PENDING bool PrepareDriverPrinter() { return false; }
PENDING int SetDriverPrinterResolution() { return 0; }
PENDING void RefreshVirtualPrinterList() {}
PENDING bool CheckDriverInstalled() { return false; }
PENDING void FillPrinterCombo(TStikoraMainForm&) {}
PENDING void cmbPrinterChange(TStikoraMainForm&, QObject*) {}
PENDING void cmbPaperSizeChange(TStikoraMainForm&, QObject*) {}
PENDING void btnPrinterPropertiesClick(TStikoraMainForm&, QObject*) {}

PENDING void LoadSizeMappingList() {}

PENDING UINT WM_PDFXC3_StartDoc = 0;
PENDING UINT WM_PDFXC3_EndDoc = 0;
PENDING UINT WM_PDFXC3_DocSaved = 0;
PENDING UINT WM_PDFXC3_PageStart = 0;
PENDING UINT WM_PDFXC3_PageEnd = 0;
PENDING void RegisterDriverMessages() {}
PENDING void RegisterDriverReceiver(bool, HWND) {}
PENDING LRESULT OnDriverStartDoc(TStikoraMainForm&, WPARAM, LPARAM) { return 1; }
PENDING LRESULT OnDriverEndDoc(TStikoraMainForm&, WPARAM, LPARAM) { return 0; }
PENDING LRESULT OnDriverDocSaved(TStikoraMainForm&, WPARAM, LPARAM) { return 0; }
PENDING LRESULT OnDriverPageStart(TStikoraMainForm&, WPARAM, LPARAM) { return 0; }
PENDING LRESULT OnDriverPageEnd(TStikoraMainForm&, WPARAM, LPARAM) { return 0; }

PENDING void loadTimerTimer(TStikoraMainForm&, QObject*) {}
PENDING void UpdateByCopyButtons(TStikoraMainForm&) {}
PENDING void mnuDeleteClick(TStikoraMainForm&, QObject*) {}
PENDING void mnuDeleteAllClick(TStikoraMainForm&, QObject*) {}

PENDING void btnPrintByLabelClick(TStikoraMainForm&, QObject*) {}
PENDING void btnPrintAllByLabelClick(TStikoraMainForm&, QObject*) {}
PENDING void btnPrintByCopyClick(TStikoraMainForm&, QObject*) {}
PENDING void btnPrintAllByCopyClick(TStikoraMainForm&, QObject*) {}

PENDING void SendPrecut(TStikoraMainForm&) {}

PENDING QWidget* CreatePreviewForm(TStikoraMainForm&) { return nullptr; }
PENDING void ShowPreview(QWidget*, int) {}

PENDING QDialog* CreateAdvancedOptionsForm(TStikoraMainForm&) { return nullptr; }
PENDING QDialog* CreateDriverManagerForm(TStikoraMainForm&) { return nullptr; }
PENDING QDialog* CreateSizeMappingForm(TStikoraMainForm&) { return nullptr; }
PENDING QDialog* CreateDevicePaperForm(TStikoraMainForm&) { return nullptr; }
