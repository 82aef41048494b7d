// The outside virtual PDF printer driver's contract: the names and values its
// printers, its registered messages and its registry protocol use. Both sides
// of the conversation build on it: the program (stikora/Pdfxchange3) and the
// driver's stand-in (tools/virtual-printer), so neither reaches into the
// other's folder for it.
#pragma once
#include "platform/types.h"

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

