#include "driver.h"

#include <vector>

#include "driver_protocol.h"
#include "destination.h"
#include "interrupt.h"
#include "output.h"
#include "platform/errors.h"
#include "platform/pdfview.h"
#include "platform/print.h"
#include "platform/registry.h"
#include "platform/window.h"
#include "text.h"

namespace vp {

namespace {

// How long a message other than the start of a document may keep us waiting:
// the program answers those at once, and a hung receiver must not hold the
// document back for ever. The start waits without limit, because the program
// may be asking its user for the number of copies meanwhile.
constexpr UINT kAnswerWait = 30000;

struct Messages {
  UINT startDoc = RegisterWindowMessageW(kMsgStartDoc);
  UINT pageStart = RegisterWindowMessageW(kMsgPageStart);
  UINT pageEnd = RegisterWindowMessageW(kMsgPageEnd);
  UINT endDoc = RegisterWindowMessageW(kMsgEndDoc);
  UINT docSaved = RegisterWindowMessageW(kMsgDocSaved);
};

// The job stays listed while the document is on its way and goes whatever
// the outcome.
class QueuedJob {
 public:
  QueuedJob(std::u16string printer, DWORD id) : printer_(std::move(printer)), id_(id) {}
  ~QueuedJob() {
    if (id_) Platform_PrinterStoreRemoveJob(printer_.c_str(), id_);
    WatchJob({}, 0, {});
  }
  QueuedJob(const QueuedJob&) = delete;
  QueuedJob& operator=(const QueuedJob&) = delete;

 private:
  std::u16string printer_;
  DWORD id_;
};

bool SameNameNoCase(const std::u16string& a, const std::u16string& b) {
  return a.size() == b.size() && EndsWithNoCase(a, b);
}

// Names of the store's printers on the driver. A CUPS queue may carry the
// driver's name too (the queue whose backend is this program); its jobs are
// not ours to list, so only printers with a store job list count.
std::vector<std::u16string> DriverPrinters() {
  std::vector<std::u16string> names;
  DWORD needed = 0, count = 0;
  EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 2, nullptr, 0, &needed, &count);
  if (needed == 0) return names;
  std::vector<uint64_t> buffer((needed + 7) / 8);
  if (!EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 2, reinterpret_cast<BYTE*>(buffer.data()),
                     static_cast<DWORD>(buffer.size() * 8), &needed, &count))
    return names;
  const auto* info = reinterpret_cast<const PRINTER_INFO_2W*>(buffer.data());
  for (DWORD i = 0; i < count; ++i) {
    if (!info[i].pPrinterName || !info[i].pDriverName) continue;
    if (std::u16string(info[i].pDriverName) != kDriverName) continue;
    if (Platform_PrinterStoreJobs(info[i].pPrinterName, nullptr, 0) < 0) continue;
    names.emplace_back(info[i].pPrinterName);
  }
  return names;
}

bool ChoosePrinter(const std::u16string& wanted, std::u16string& chosen, std::string& error) {
  std::vector<std::u16string> printers = DriverPrinters();
  if (!wanted.empty()) {
    for (const auto& name : printers)
      if (SameNameNoCase(name, wanted)) return chosen = name, true;
    error = "\"" + Utf8(wanted) + "\" is not a printer on the virtual PDF driver";
    return false;
  }
  chosen = DefaultDriverPrinter();
  if (chosen.empty()) error = "there is no printer on the virtual PDF driver";
  return !chosen.empty();
}

bool CountPages(const std::string& pdf, LONG& pages, std::string& error) {
  // A PDF's header may follow a little leading junk, but must be there.
  if (pdf.size() > 0xFFFFFFFFu || pdf.find("%PDF-") > 1024) {
    error = "the document is not a PDF";
    return false;
  }
  HPDFVIEW view = nullptr;
  if (PdfView_Create(&view) < 0) {
    error = "cannot read PDF documents here";
    return false;
  }
  bool ok = PdfView_OpenMemory(view, pdf.data(), static_cast<DWORD>(pdf.size()), nullptr) >= 0 &&
            PdfView_GetPageCount(view, &pages) >= 0 && pages > 0;
  PdfView_Delete(view);
  if (!ok) error = "the PDF document cannot be read or has no pages";
  return ok;
}

HWND FindReceiver() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kDriverReceiverKey, 0, KEY_QUERY_VALUE, &key) != 0) return nullptr;
  DWORD type = 0, id = 0, size = sizeof id;
  LONG result = RegQueryValueExW(key, kReceiverValueName, nullptr, &type, reinterpret_cast<BYTE*>(&id), &size);
  RegCloseKey(key);
  if (result != 0 || type != REG_DWORD || size != sizeof id || id == 0) return nullptr;
  HWND window = PLATFORM_HWND_FROM_ID(id);
  return IsWindow(window) ? window : nullptr;
}

std::u16string OptionText(HKEY key, const char16_t* name) {
  DWORD type = 0, size = 0;
  if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != 0 || type != REG_SZ || size < 2) return {};
  std::u16string text(size / 2, u'\0');
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &size) != 0) return {};
  text.resize(size / 2);
  while (!text.empty() && text.back() == u'\0') text.pop_back();
  return text;
}

// The file name the receiver chose for this document, read once and then
// removed with the rest of the document's options. The other options
// (compression, fonts, PDF version, creator) shape a PDF that is already
// finished here; a save dialog has nobody to ask; an existing file is never
// replaced, whatever the rule says.
std::u16string TakeSaveName(const std::u16string& keyName) {
  HKEY key = nullptr;
  std::u16string name;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, keyName.c_str(), 0, KEY_QUERY_VALUE, &key) == 0) {
    name = OptionText(key, kOptSaveFullFileName);
    RegCloseKey(key);
  }
  RegDeleteKeyW(HKEY_CURRENT_USER, keyName.c_str());
  return name;
}

}  // namespace

std::u16string DefaultDriverPrinter() {
  std::vector<std::u16string> printers = DriverPrinters();
  for (const char16_t* preferred : {kDriverPrinterName, kInstallerPrinterName})
    for (const auto& name : printers)
      if (SameNameNoCase(name, preferred)) return name;
  return printers.empty() ? std::u16string() : printers.front();
}

Outcome PrintDocument(const Document& document) {
  Outcome outcome;
  LONG pages = 0;
  if (!CountPages(document.pdf, pages, outcome.error)) {
    outcome.refused = true;
    return outcome;
  }
  std::u16string printer;
  if (!ChoosePrinter(document.printer, printer, outcome.error)) return outcome;

  // The job's document name is what the receiver names the file by, adding
  // ".pdf": a title that ends in it already ("label.pdf", as a PDF viewer
  // titles its job) would otherwise be saved as "label.pdf.pdf".
  const std::u16string title = WithoutPdfExtension(document.title);
  DWORD job = Platform_PrinterStoreAddJob(printer.c_str(), title.c_str(), nullptr);
  if (!job) {
    outcome.error = "cannot queue the job on \"" + Utf8(printer) + "\": " + ErrorText(GetLastError());
    return outcome;
  }
  const std::u16string keyName = std::u16string(kDriverControlKey) + u"\\" + Hex8(job);
  WatchJob(printer, job, keyName);
  QueuedJob queued(printer, job);
  const LPARAM documentId = static_cast<LPARAM>(job);

  Messages messages;
  HWND receiver = FindReceiver();
  std::u16string target;
  if (receiver) {
    // Options left behind under this number by an earlier document must not
    // pass for this one's.
    RegDeleteKeyW(HKEY_CURRENT_USER, keyName.c_str());
    SetLastError(0);
    LRESULT answer = SendMessageW(receiver, messages.startDoc, 0, documentId);
    if (answer == 0 && GetLastError() == ERROR_INVALID_WINDOW_HANDLE) {
      receiver = nullptr;  // its process is gone: nobody listens after all
    } else {
      target = TakeSaveName(keyName);
    }
  }

  // Without a name from the receiver (or without a receiver) the document
  // goes to the program's queue folder, where the timed scan finds it.
  if (target.empty()) {
    target = QueueFolder() + OwnFileName(title);
  } else if (target.back() == u'\\' || target.back() == u'/') {
    target += OwnFileName(title);
  } else if (FolderOf(target).empty()) {
    target = QueueFolder() + target;
  }

  auto tell = [&](UINT message) {
    if (!receiver) return false;
    DWORD_PTR answer = 0;
    if (SendMessageTimeoutW(receiver, message, 0, documentId, SMTO_NORMAL, kAnswerWait, &answer)) return true;
    if (GetLastError() == ERROR_INVALID_WINDOW_HANDLE) receiver = nullptr;
    return false;
  };
  for (LONG page = 0; page < pages && receiver; ++page) {
    tell(messages.pageStart);
    tell(messages.pageEnd);
  }
  tell(messages.endDoc);

  Saved saved = SaveDocument(document.pdf, target, job);
  if (!saved.ok) {
    // A place the receiver named but that cannot be written (a drive that is
    // not there, a folder without rights) must not cost the document: the
    // queue folder still takes it, and the scan finds it there.
    std::u16string fallback = QueueFolder() + OwnFileName(title);
    if (fallback != target) {
      Saved second = SaveDocument(document.pdf, fallback, job);
      if (second.ok) saved = second;
    }
  }
  if (!saved.ok) {
    outcome.error = "cannot save \"" + Utf8(target) + "\": " + ErrorText(saved.error);
    return outcome;
  }
  outcome.ok = true;
  outcome.path = saved.path;
  outcome.announced = tell(messages.docSaved);
  return outcome;
}

}  // namespace vp
