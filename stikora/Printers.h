// The program's layer over the print spooler (no user interface here): the
// virtual printers of the PDF driver and the real output printers, paper
// tables and device modes, renames, the driver's dialog on a device mode, the
// queued document of a virtual printer and the program's own virtual printer.
// The main window's printer and paper controls are in Printerselection, the
// dialog a prompt shows in Printerproperties.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors.h"
#include "platform/print.h"
#include "vessa/ArrayT.h"
#include "vessa/MemBuf.h"
#include "vessa/UniStr.h"

namespace stikora {

// ---- printers ---------------------------------------------------------------------------
// The spooler's calls take names as mutable text that they never change.
inline LPWSTR Mutable(const char16_t* text) { return const_cast<LPWSTR>(text); }

// One open printer, closed when it goes.
class Printer {
 public:
  Printer() = default;
  Printer(const Printer&) = delete;
  Printer& operator=(const Printer&) = delete;
  ~Printer() { Close(); }

  // access 0: no defaults (reading); otherwise that access with no data type or device mode.
  bool Open(const char16_t* name, DWORD access = 0) {
    Close();
    if (!name) {
      SetLastError(ERROR_INVALID_PRINTER_NAME);
      return false;
    }
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, access};
    return OpenPrinterW(Mutable(name), &handle_, access ? &defaults : nullptr) != 0;
  }
  void Close() {
    if (handle_) ClosePrinter(handle_);
    handle_ = nullptr;
  }
  HANDLE Handle() const { return handle_; }

 private:
  HANDLE handle_ = nullptr;
};

struct PrinterEntry {
  std::u16string name, driver;
};
// The printers of `flags` (PRINTER_ENUM_*) with their driver names.
bool EnumPrinterEntries(DWORD flags, std::vector<PrinterEntry>& out);
// The printer's driver name (its model); empty when it cannot be read.
vessa::UniStr PrinterDriverName(const Printer& printer);

// The size of the printer's device mode; 0 with a last error when the driver
// names none or one smaller than the public part.
LONG DevModeSize(HWND owner, const Printer& printer, const char16_t* name);
// The printer's current device mode, sized by the driver and zeroed before
// the driver fills it; empty on failure.
bool ReadCurrentDevMode(HWND owner, const Printer& printer, const char16_t* name, vessa::MemBuf& out);
// Grows the buffer (zero-filled) to at least `size` bytes.
bool EnsureLength(vessa::MemBuf& buffer, int32_t size);

// ---- paper tables -------------------------------------------------------------------------
constexpr int kPaperNameLength = 64;
// The three parallel paper tables of a printer; `count` usable entries.
struct PaperList {
  std::vector<WORD> ids;
  std::vector<char16_t> names;  // kPaperNameLength characters each
  std::vector<POINT> sizes;     // 0.1 mm
  int count = 0;

  std::u16string_view Name(int i) const {
    const char16_t* name = &names[size_t(i) * kPaperNameLength];
    size_t n = 0;
    while (n < kPaperNameLength && name[n]) ++n;
    return std::u16string_view(name, n);
  }
};

bool ReadPaperList(const char16_t* printer, const DEVMODEW* dm, PaperList& list);
// The horizontal resolutions (dpi) the printer offers.
std::vector<LONG> ReadResolutions(const char16_t* printer, const DEVMODEW* dm);
// A paper dimension (0.1 mm) as a device mode field holds it.
SHORT ClampShort(LONG value);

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

}  // namespace stikora
