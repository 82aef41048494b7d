// The program's side of the virtual PDF printer driver: its five registered
// messages, the receiver value that tells the driver where to send them, the
// save options written for each document, and the main window's handlers of
// the driver's messages. The driver's own names and values are its contract
// (driver_protocol.h), shared with the driver's stand-in.
#pragma once
#include "driver_protocol.h"
#include "platform/types.h"
#include "platform/window.h"

namespace vessa {
class UniStr;
}

namespace stikora {

class TStikoraMainForm;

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

}  // namespace stikora
