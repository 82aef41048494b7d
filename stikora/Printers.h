// The program's layer over the print spooler: the virtual printers of the PDF
// driver and the real output printers, paper lists and device modes, renames,
// the driver's settings dialog, the queued document of a virtual printer, the
// program's own virtual printer, and the main window's printer and paper
// selection.
#pragma once
#include <QString>

#include "platform/print.h"
#include "vessa/ArrayT.h"
#include "vessa/MemBuf.h"
#include "vessa/UniStr.h"

class QObject;
class QWidget;
class TStikoraMainForm;

// ---- device mode buffers ----------------------------------------------------------
// Whether the bytes hold a whole device mode: at least the public part, and
// at least as many bytes as its dmSize + dmDriverExtra announce.
bool IsCompleteDevMode(const uint8_t* bytes, int32_t length);
bool IsCompleteDevMode(const vessa::MemBuf& devMode);
// The device mode in the buffer, null when the buffer does not hold a whole one.
DEVMODEW* DevModeOf(vessa::MemBuf& devMode);
const DEVMODEW* DevModeOf(const vessa::MemBuf& devMode);

// ---- the virtual printers ------------------------------------------------------------
// Sort callback of VirtualPrinterList: ordinal, case-sensitive (elements are vessa::UniStr*).
int32_t ComparePrinterNames(const void* a, const void* b);
// Appends the names of the local printers on the virtual PDF driver.
void ListVirtualPrinters(vessa::UniStrArray& target);
// VirtualPrinterList read again from the spooler, sorted.
void RefreshVirtualPrinterList();
// Whether any local printer is on the virtual PDF driver.
bool CheckDriverInstalled();
// The start-up's steps on the program's own printer: the installer's printer
// renamed to kDriverPrinterName (true when renamed), then kept at
// kDriverPrinterDpi.
bool PrepareDriverPrinter();
int SetDriverPrinterResolution();  // 1 on success
vessa::UniStr GetQueuedDocumentName(const char16_t* printer);
vessa::UniStr FirstQueuedDocumentName();

// ---- papers and device modes of a printer ------------------------------------------
struct PaperItem {
  int32_t id = 0;      // dmPaperSize
  int32_t width = 0;   // 0.1 mm
  int32_t length = 0;  // 0.1 mm
};

// The paper whose id is the device mode's dmPaperSize among the printer's
// papers; each out pointer may be null. An incomplete device mode fails with
// ERROR_INVALID_DATA; a paper that is not listed fails with the last error 0.
bool GetDevModePaper(const char16_t* printer, const vessa::MemBuf& devMode, vessa::UniStr* name, int32_t* width,
                     int32_t* length);
// The paper and orientation of the printer's current device mode.
bool GetPrinterPaper(const char16_t* printer, vessa::UniStr* name, int32_t* width, int32_t* length,
                     int32_t* orientation);
// The printer's current device mode (its own current setting); true for IDOK.
bool GetPrinterDevMode(const char16_t* printer, vessa::MemBuf& out);
// True when the printer now carries the new name.
bool RenamePrinter(const char16_t* oldName, const char16_t* newName);
// The driver's dialog on the printer's per-user default device mode, stored
// back; `ok` tells whether the user confirmed. False on failure.
bool EditPrinterDefaults(HWND owner, const char16_t* printer, bool* ok);
// The driver's dialog on `devMode`, changed in place (it takes the driver's
// full size). False when the printer cannot be opened, the buffer is not a
// whole device mode or the driver fails.
bool EditDevMode(HWND owner, const char16_t* printer, vessa::MemBuf& devMode, bool* ok);

// ---- the main window's selection --------------------------------------------------------
// The main window's handlers of its printer and paper controls; the combo
// lists the printers that are not on the virtual driver.
void FillPrinterCombo(TStikoraMainForm& form);
void cmbPrinterChange(TStikoraMainForm& form, QObject* sender);
void cmbPaperSizeChange(TStikoraMainForm& form, QObject* sender);
void btnPrinterPropertiesClick(TStikoraMainForm& form, QObject* sender);
void LoadPrinterInfo(TStikoraMainForm& form);
void FillPaperCombo(TStikoraMainForm& form, const char16_t* printer, const vessa::MemBuf& devMode);
void ApplyPaperSelection(TStikoraMainForm& form);
// The object of an entry of cmbPaperSize.
PaperItem PaperItemAt(const TStikoraMainForm& form, int index);

// ---- the driver's settings dialog ---------------------------------------------------------
// The dialog that DocumentPropertiesW shows for a prompt; the operations
// above that prompt install it themselves.
void InstallPrinterPropertiesDialog();
