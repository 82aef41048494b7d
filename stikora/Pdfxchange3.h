// The outside virtual PDF printer driver: the names and values its printers,
// its messages and its registry protocol use. Everything here is the driver's
// contract; the program's side of the conversation builds on it.
#pragma once
#include "platform/types.h"
#include "platform/window.h"

// ---- the driver's printers ------------------------------------------------------
// A local printer is one of the driver's when its driver name is exactly this.
constexpr const char16_t* kDriverName = u"PDF-XChange 3.0";
// What a printer on the driver is created with.
constexpr const char16_t* kDriverPortName = u"PDF-XChange";
constexpr const char16_t* kDriverPrintProcessor = u"winprint";
constexpr const char16_t* kDriverDatatype = u"RAW";
constexpr DWORD kDriverPrinterAttributes = 0x40;  // PRINTER_ATTRIBUTE_LOCAL
constexpr DWORD kDriverPrinterPriority = 1;
// The device mode a new printer on the driver starts with (in the library folder).
constexpr const char16_t* kDriverInitDevModeFile = u"Stikora_Driver_Init.devmode";
// The installer leaves the program's own printer under the first name; the
// program gives it the second and keeps it at kDriverPrinterDpi.
constexpr const char16_t* kInstallerPrinterName = u"PDF-XChange for Stikora";
constexpr const char16_t* kDriverPrinterName = u"Stikora Driver";
constexpr int32_t kDriverPrinterDpi = 600;

// ---- messages -----------------------------------------------------------------
// Registered window message names; the lParam identifies the document.
constexpr const char16_t* kMsgStartDoc = u"PDFXC3_StartDoc";
constexpr const char16_t* kMsgPageStart = u"PDFXC3_PageStart";
constexpr const char16_t* kMsgPageEnd = u"PDFXC3_PageEnd";
constexpr const char16_t* kMsgEndDoc = u"PDFXC3_EndDoc";
constexpr const char16_t* kMsgDocSaved = u"PDFXC3_DocSaved";

// ---- registry -------------------------------------------------------------------
// Under HKEY_CURRENT_USER: the receiver key holds the REG_DWORD value
// kReceiverValueName = the window that receives the messages; the per-document
// options live in the control key's subkey "%.8lx" of the lParam.
constexpr const char16_t* kDriverControlKey = u"Software\\Tracker Software\\PDF-XChange 3.0\\Drivers\\Control";
constexpr const char16_t* kDriverReceiverKey =
    u"Software\\Tracker Software\\PDF-XChange 3.0\\Drivers\\Control\\Receips";
constexpr const char16_t* kReceiverValueName = u"Stikora";
// The per-document values the driver reads at the start of a document.
constexpr const char16_t* kOptSaveFullFileName = u"Save.FullFileName";
constexpr const char16_t* kOptSaveShowSaveDialog = u"Save.ShowSaveDialog";
constexpr const char16_t* kOptSaveWhenExists = u"Save.WhenExists";
constexpr const char16_t* kOptPdfSpec = u"General.PDFSpec";
constexpr const char16_t* kOptInfoCreator = u"Info.Creator";
constexpr const char16_t* kOptCompressionGraphics = u"Compression.Graphics";
constexpr const char16_t* kOptCompressionAscii = u"Compression.ASCII";
constexpr const char16_t* kOptCompressionText = u"Compression.Text";
constexpr const char16_t* kOptCompressionColor = u"Compression.Color.Method";
constexpr const char16_t* kOptCompressionIndexed = u"Compression.Indexed.Method";
constexpr const char16_t* kOptCompressionMono = u"Compression.Mono.Method";
constexpr const char16_t* kOptOverlayEnable = u"Overlay.Enable";
constexpr const char16_t* kOptEmbedAllFonts = u"Fonts.Embedd.All";  // REG_DWORD, the rest REG_SZ
constexpr const char16_t* kOptSaveAppRun = u"Save.App.Run";

// ---- the program's side of the conversation ----------------------------------------
class TStikoraMainForm;
namespace vessa {
class UniStr;
}

// The driver's five registered messages (0 until registered).
extern UINT WM_PDFXC3_StartDoc, WM_PDFXC3_EndDoc, WM_PDFXC3_DocSaved, WM_PDFXC3_PageStart, WM_PDFXC3_PageEnd;
// What the receiver value held before the program entered its own window; 0
// when there was none or it was not 4 bytes.
extern int32_t SavedReceiver;

void RegisterDriverMessages();
// enter: remember the old receiver and enter `window`; otherwise give the old
// one back (or remove the value when there was none).
void RegisterDriverReceiver(bool enter, HWND window);

// The per-document key under HKEY_CURRENT_USER: the control key + "\" + the
// document's lParam as 8 lower-case hexadecimal digits (its low 32 bits, as the
// driver keeps them).
vessa::UniStr DriverDocumentKey(LPARAM lParam);
// Writes the driver's save options for one document. Texts that are null or
// empty (path, creator, whenExists) are not written; pdfSpec is written (its
// minor digit) only when it has at least three characters.
void SetDriverDocumentOptions(WPARAM wParam, LPARAM lParam, const char16_t* path, bool appRun, bool embedFonts,
                              bool compress, const char16_t* creator, const char16_t* pdfSpec,
                              const char16_t* whenExists, bool showDialog);
// The output file name for a starting document: the first waiting job's
// document name made safe + ".pdf", else the local time
// "yyyymmdd_hhnnss_zzz.pdf".
vessa::UniStr DriverOutputFileName();

// The main window's handlers of the driver's messages; the result goes back
// to the driver. StartDoc answers 1 once its options are written and the
// copies prompt (when asked for) has closed.
LRESULT OnDriverStartDoc(TStikoraMainForm& form, WPARAM wParam, LPARAM lParam);
LRESULT OnDriverEndDoc(TStikoraMainForm& form, WPARAM wParam, LPARAM lParam);
LRESULT OnDriverDocSaved(TStikoraMainForm& form, WPARAM wParam, LPARAM lParam);
LRESULT OnDriverPageStart(TStikoraMainForm& form, WPARAM wParam, LPARAM lParam);
LRESULT OnDriverPageEnd(TStikoraMainForm& form, WPARAM wParam, LPARAM lParam);

// The modal copies prompt for a starting document; afterwards the rows added
// since the document started carry the number entered.
void ShowCopiesDialog(TStikoraMainForm& form, const vessa::UniStr& documentName);
