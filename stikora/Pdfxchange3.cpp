// The program's side of the virtual PDF printer driver: its registered
// messages, the receiver value that tells the driver where to send them, the
// save options written for each document, and the main window's handlers.
#include "Pdfxchange3.h"

#include "Common.h"
#include "Main.h"
#include "Printers.h"
#include "Queue.h"
#include "Setcopiesdialog.h"
#include "Util.h"
#include "vessa/Convert.h"
#include "vessa/DateTime.h"

namespace stikora {

UINT WM_PDFXC3_StartDoc = 0;
UINT WM_PDFXC3_EndDoc = 0;
UINT WM_PDFXC3_DocSaved = 0;
UINT WM_PDFXC3_PageStart = 0;
UINT WM_PDFXC3_PageEnd = 0;
int32_t SavedReceiver = 0;

// ---- registration ---------------------------------------------------------------

void RegisterDriverMessages() {
  WM_PDFXC3_StartDoc = RegisterWindowMessageW(kMsgStartDoc);
  WM_PDFXC3_EndDoc = RegisterWindowMessageW(kMsgEndDoc);
  WM_PDFXC3_DocSaved = RegisterWindowMessageW(kMsgDocSaved);
  WM_PDFXC3_PageStart = RegisterWindowMessageW(kMsgPageStart);
  WM_PDFXC3_PageEnd = RegisterWindowMessageW(kMsgPageEnd);
}

namespace {

bool WriteDword(Registry& key, const char16_t* name, uint32_t value) {
  return RegSetValueExW(key.Key(), name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value) ==
         ERROR_SUCCESS;
}

}  // namespace

void RegisterDriverReceiver(bool enter, HWND window) {
  Registry key;
  if (!key.OpenWrite(HKEY_CURRENT_USER, kDriverReceiverKey)) return;
  if (enter) {
    SavedReceiver = 0;
    uint32_t old = 0;
    DWORD type = 0, size = sizeof old;
    if (RegQueryValueExW(key.Key(), kReceiverValueName, nullptr, &type, reinterpret_cast<BYTE*>(&old), &size) ==
            ERROR_SUCCESS &&
        size == sizeof old)
      SavedReceiver = static_cast<int32_t>(old);
    // Window handles are 32-bit ids, the same in every process.
    WriteDword(key, kReceiverValueName, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(window)));
  } else if (SavedReceiver != 0) {
    WriteDword(key, kReceiverValueName, static_cast<uint32_t>(SavedReceiver));
  } else {
    RegDeleteValueW(key.Key(), kReceiverValueName);
  }
}

// ---- per-document options ---------------------------------------------------------

vessa::UniStr DriverDocumentKey(LPARAM lParam) {
  vessa::UniStr key(kDriverControlKey);
  vessa::UniStr id;
  // The driver keeps document ids in 32 bits; both sides name the key by
  // those, as 8 lower-case digits (the library's format pads by width: it
  // gives integers no precision).
  id.Format(u"%08x", static_cast<unsigned>(static_cast<uint32_t>(lParam)));
  key.Append(u"\\");
  key.Append(id);
  return key;
}

void SetDriverDocumentOptions(WPARAM, LPARAM lParam, const char16_t* path, bool appRun, bool embedFonts,
                              bool compress, const char16_t* creator, const char16_t* pdfSpec,
                              const char16_t* whenExists, bool showDialog) {
  Registry key;
  vessa::UniStr name = DriverDocumentKey(lParam);
  if (!key.Open(HKEY_CURRENT_USER, name.CStr(), KEY_WRITE)) return;
  auto given = [](const char16_t* text) { return text && *text; };
  auto text = [&key](const char16_t* value, const char16_t* data) { key.WriteString(value, vessa::UniStr(data)); };

  if (given(path)) text(kOptSaveFullFileName, path);
  text(kOptSaveShowSaveDialog, showDialog ? u"Yes" : u"No");
  if (given(whenExists)) text(kOptSaveWhenExists, whenExists);
  if (pdfSpec && pdfSpec[0] && pdfSpec[1] && pdfSpec[2]) {
    // The minor digit of "1.x" alone, with its terminator.
    const char16_t minor[2] = {pdfSpec[2], 0};
    RegSetValueExW(key.Key(), kOptPdfSpec, 0, REG_SZ, reinterpret_cast<const BYTE*>(minor), sizeof minor);
  }
  if (given(creator)) text(kOptInfoCreator, creator);
  text(kOptCompressionGraphics, compress ? u"Yes" : u"No");
  text(kOptCompressionAscii, u"No");
  text(kOptCompressionText, compress ? u"Yes" : u"No");
  text(kOptCompressionColor, compress ? u"Auto" : u"None");
  text(kOptCompressionIndexed, compress ? u"Auto" : u"None");
  text(kOptCompressionMono, compress ? u"Auto" : u"None");
  text(kOptOverlayEnable, u"No");
  WriteDword(key, kOptEmbedAllFonts, embedFonts ? 1 : 0);
  text(kOptSaveAppRun, appRun ? u"Default" : u"None");
}

vessa::UniStr DriverOutputFileName() {
  vessa::UniStr name = FirstQueuedDocumentName();
  if (!name.IsEmpty()) {
    int32_t kept = SanitizeFileName(name.GetBuffer(), name.Length());
    name.SetLength(kept);
  }
  if (name.IsEmpty()) {
    vessa::Utf8Str stamp = vessa::DateTimeToUtf8Str(vessa::DateTime::Now(true), "yyyymmdd_hhnnss_zzz");
    UniStr_AssignUtf8Str(name.Handle(), stamp.Handle());
  }
  name.Append(u".pdf");
  return name;
}

// ---- the main window's handlers ---------------------------------------------------------

LRESULT OnDriverStartDoc(TStikoraMainForm& form, WPARAM wParam, LPARAM lParam) {
  vessa::UniStr name = DriverOutputFileName();
  vessa::UniStr path = vessa::JoinUniStrs(AppSettings::QuePath, name);
  vessa::UniStr creator = ToUniStr(form.windowTitle());
  SetDriverDocumentOptions(wParam, lParam, path.CStr(), false, true, true, creator.CStr(), u"1.5", u"Autonumber",
                           false);
  if (AppSettings::DebugMode) form.DebugLog(QStringLiteral("OnStartDoc"));
  if (AppSettings::ShowCopiesDialog) {
    RunState.LastCopies = 1;
    RunState.StartDocRowCount = form.listView->topLevelItemCount();
    // Answers the driver only once the prompt has closed.
    ShowCopiesDialog(form, name);
  }
  return 1;
}

LRESULT OnDriverEndDoc(TStikoraMainForm&, WPARAM, LPARAM) { return 0; }
LRESULT OnDriverPageStart(TStikoraMainForm&, WPARAM, LPARAM) { return 0; }
LRESULT OnDriverPageEnd(TStikoraMainForm&, WPARAM, LPARAM) { return 0; }

LRESULT OnDriverDocSaved(TStikoraMainForm& form, WPARAM, LPARAM) {
  if (AppSettings::DebugMode) form.DebugLog(QStringLiteral("OnDocSaved"));
  // The file is complete: scan at once, without waiting for it to age.
  loadTimerTimer(form, nullptr);
  return 0;
}

}  // namespace stikora
