// The program's layer over the print spooler (no user interface here): the
// printers of the virtual PDF driver, the output printers' paper tables and
// device modes, renames, the driver's dialog on a device mode, and the queued
// document of a virtual printer.
#include "Printers.h"

#include <algorithm>
#include <string>
#include <vector>

#include "Common.h"
#include "Pdfxchange3.h"
#include "Printerproperties.h"
#include "platform/errors.h"
#include "vessa/core/text.h"

namespace stikora {

using namespace AppSettings;

namespace {

// The most a driver's device mode may take; anything larger is a broken answer.
constexpr LONG kMaxDevModeSize = 1 << 20;
// Slack for a paper table that grows between the count query and the read.
constexpr int kTableSlack = 64;

// A spooler answer buffer, aligned for the records it holds.
struct InfoBuffer {
  std::vector<uint64_t> words;
  DWORD size = 0;
  BYTE* Bytes() { return reinterpret_cast<BYTE*>(words.data()); }
  void Allocate(DWORD bytes) {
    words.assign(bytes / 8 + 1, 0);
    size = bytes;
  }
  // Bytes of the buffer from `p` to its end (0 when p lies outside).
  size_t Available(const void* p) {
    const BYTE* at = static_cast<const BYTE*>(p);
    if (at < Bytes() || at >= Bytes() + size) return 0;
    return static_cast<size_t>(Bytes() + size - at);
  }
};

// Printer information of one level: a size query that fails with
// ERROR_INSUFFICIENT_BUFFER (or succeeds) and names a size, then the read.
bool GetPrinterInfo(HANDLE printer, DWORD level, InfoBuffer& out) {
  DWORD needed = 0;
  if (!GetPrinterW(printer, level, nullptr, 0, &needed) && GetLastError() != ERROR_INSUFFICIENT_BUFFER) return false;
  if (needed == 0) {
    SetLastError(ERROR_INVALID_DATA);
    return false;
  }
  out.Allocate(needed);
  return GetPrinterW(printer, level, out.Bytes(), needed, &needed) != 0;
}

// Copies a device mode that sits inside a spooler answer into its own buffer.
bool CopyDevMode(InfoBuffer& info, const DEVMODEW* dm, vessa::MemBuf& out) {
  size_t available = info.Available(dm);
  if (available < sizeof(DEVMODEW)) return false;
  size_t size = std::min<size_t>(available, size_t(dm->dmSize) + dm->dmDriverExtra);
  size = std::max(size, sizeof(DEVMODEW));
  MemBuf_AssignBytes(out.Handle(), dm, static_cast<int32_t>(size));
  return IsCompleteDevMode(out);
}

// dmDeviceName: at most 31 characters and the NUL.
void SetDeviceName(DEVMODEW* dm, const char16_t* name) {
  std::fill(std::begin(dm->dmDeviceName), std::end(dm->dmDeviceName), char16_t(0));
  for (int i = 0; i < CCHDEVICENAME - 1 && name[i]; ++i) dm->dmDeviceName[i] = name[i];
}

template <class T>
int ReadTable(const char16_t* printer, WORD capability, const DEVMODEW* dm, std::vector<T>& table, size_t per) {
  int n = DeviceCapabilitiesW(printer, nullptr, capability, nullptr, dm);
  if (n <= 0) return n;
  table.assign((size_t(n) + kTableSlack) * per, T{});
  int m = DeviceCapabilitiesW(printer, nullptr, capability, reinterpret_cast<LPWSTR>(table.data()), dm);
  return m < 0 ? m : std::min(m, n);
}

}  // namespace

// ---- printers and their device modes ----------------------------------------------------

bool EnumPrinterEntries(DWORD flags, std::vector<PrinterEntry>& out) {
  out.clear();
  DWORD needed = 0, count = 0;
  if (EnumPrintersW(flags, nullptr, 2, nullptr, 0, &needed, &count)) return true;  // none at all
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed == 0) return false;
  InfoBuffer buffer;
  buffer.Allocate(needed);
  if (!EnumPrintersW(flags, nullptr, 2, buffer.Bytes(), needed, &needed, &count)) return false;
  const auto* info = reinterpret_cast<const PRINTER_INFO_2W*>(buffer.Bytes());
  for (DWORD i = 0; i < count; ++i) {
    PrinterEntry entry;
    if (info[i].pPrinterName) entry.name = info[i].pPrinterName;
    if (info[i].pDriverName) entry.driver = info[i].pDriverName;
    out.push_back(std::move(entry));
  }
  return true;
}

// Grows the buffer (zero-filled) to at least `size` bytes.
bool EnsureLength(vessa::MemBuf& buffer, int32_t size) {
  int32_t old = buffer.Length();
  if (old >= size) return true;
  buffer.SetLength(size);
  if (buffer.Length() != size) return false;
  std::fill(buffer.GetBuffer() + old, buffer.GetBuffer() + size, uint8_t(0));
  return true;
}

// The size of the printer's device mode; 0 with a last error when the driver
// names none or one smaller than the public part.
LONG DevModeSize(HWND owner, const Printer& printer, const char16_t* name) {
  LONG size = DocumentPropertiesW(owner, printer.Handle(), Mutable(name), nullptr, nullptr, 0);
  if (size < static_cast<LONG>(sizeof(DEVMODEW)) || size > kMaxDevModeSize) {
    if (size >= 0 || GetLastError() == ERROR_SUCCESS) SetLastError(ERROR_INVALID_DATA);
    return 0;
  }
  return size;
}

// The printer's current device mode, sized by the driver and zeroed before
// the driver fills it; empty on failure.
bool ReadCurrentDevMode(HWND owner, const Printer& printer, const char16_t* name, vessa::MemBuf& out) {
  MemBuf_Clear(out.Handle());
  LONG size = DevModeSize(owner, printer, name);
  if (size == 0 || !EnsureLength(out, size)) {
    MemBuf_Clear(out.Handle());
    return false;
  }
  auto* dm = reinterpret_cast<DEVMODEW*>(out.GetBuffer());
  if (DocumentPropertiesW(owner, printer.Handle(), Mutable(name), dm, nullptr, DM_OUT_BUFFER) != IDOK ||
      !IsCompleteDevMode(out)) {
    if (GetLastError() == ERROR_SUCCESS) SetLastError(ERROR_INVALID_DATA);
    MemBuf_Clear(out.Handle());
    return false;
  }
  return true;
}

bool ReadPaperList(const char16_t* printer, const DEVMODEW* dm, PaperList& list) {
  list = PaperList();
  int papers = ReadTable(printer, DC_PAPERS, dm, list.ids, 1);
  if (papers < 0) return false;
  int names = ReadTable(printer, DC_PAPERNAMES, dm, list.names, kPaperNameLength);
  if (names < 0) return false;
  int sizes = ReadTable(printer, DC_PAPERSIZE, dm, list.sizes, 1);
  if (sizes < 0) return false;
  list.count = std::min({papers, names, sizes});
  return true;
}

std::vector<LONG> ReadResolutions(const char16_t* printer, const DEVMODEW* dm) {
  std::vector<LONG> pairs;
  int count = ReadTable(printer, DC_ENUMRESOLUTIONS, dm, pairs, 2);
  std::vector<LONG> dpi;
  for (int i = 0; i < count; ++i) dpi.push_back(pairs[size_t(i) * 2]);
  return dpi;
}
vessa::UniStr PrinterDriverName(const Printer& printer) {
  InfoBuffer info;
  if (!GetPrinterInfo(printer.Handle(), 2, info)) return vessa::UniStr();
  const auto* pi = reinterpret_cast<const PRINTER_INFO_2W*>(info.Bytes());
  return vessa::UniStr(pi->pDriverName ? pi->pDriverName : u"");
}

SHORT ClampShort(LONG value) { return SHORT(std::clamp<LONG>(value, 0, 32767)); }

// ---- device mode buffers ---------------------------------------------------------------

bool IsCompleteDevMode(const uint8_t* bytes, int32_t length) {
  if (!bytes || length < static_cast<int32_t>(sizeof(DEVMODEW))) return false;
  DEVMODEW head;
  std::copy(bytes, bytes + sizeof(DEVMODEW), reinterpret_cast<uint8_t*>(&head));
  return int64_t(head.dmSize) + head.dmDriverExtra <= length;
}

bool IsCompleteDevMode(const vessa::MemBuf& devMode) {
  return IsCompleteDevMode(MemBuf_Data(devMode.Handle()), devMode.Length());
}

DEVMODEW* DevModeOf(vessa::MemBuf& devMode) {
  return IsCompleteDevMode(devMode) ? reinterpret_cast<DEVMODEW*>(devMode.GetBuffer()) : nullptr;
}

const DEVMODEW* DevModeOf(const vessa::MemBuf& devMode) {
  return IsCompleteDevMode(devMode) ? reinterpret_cast<const DEVMODEW*>(MemBuf_Data(devMode.Handle())) : nullptr;
}

// ---- the virtual printers ----------------------------------------------------------------

int32_t ComparePrinterNames(const void* a, const void* b) {
  return static_cast<const vessa::UniStr*>(a)->Compare(*static_cast<const vessa::UniStr*>(b));
}

void ListVirtualPrinters(vessa::UniStrArray& target) {
  std::vector<PrinterEntry> printers;
  EnumPrinterEntries(PRINTER_ENUM_LOCAL, printers);
  for (const PrinterEntry& p : printers) {
    if (p.driver != kDriverName) continue;
    int32_t index = target.Add();
    if (index >= 0) target[index].Assign(p.name.c_str(), static_cast<int32_t>(p.name.size()));
  }
}

void RefreshVirtualPrinterList() {
  VirtualPrinterList.Clear();
  ListVirtualPrinters(VirtualPrinterList);
  VirtualPrinterList.Sort(&ComparePrinterNames);
}

bool CheckDriverInstalled() {
  std::vector<PrinterEntry> printers;
  EnumPrinterEntries(PRINTER_ENUM_LOCAL, printers);
  for (const PrinterEntry& p : printers)
    if (p.driver == kDriverName) return true;
  return false;
}

vessa::UniStr GetQueuedDocumentName(const char16_t* printer) {
  Printer p;
  if (!p.Open(printer)) return vessa::UniStr();
  DWORD needed = 0, returned = 0;
  if (EnumJobsW(p.Handle(), 0, 1, 1, nullptr, 0, &needed, &returned) || GetLastError() != ERROR_INSUFFICIENT_BUFFER ||
      needed == 0)
    return vessa::UniStr();
  InfoBuffer buffer;
  buffer.Allocate(needed);
  if (!EnumJobsW(p.Handle(), 0, 1, 1, buffer.Bytes(), needed, &needed, &returned) || returned == 0)
    return vessa::UniStr();
  const auto* job = reinterpret_cast<const JOB_INFO_1W*>(buffer.Bytes());
  return vessa::UniStr(job->pDocument ? job->pDocument : u"");
}

vessa::UniStr FirstQueuedDocumentName() {
  for (int32_t i = 0; i < VirtualPrinterList.Count(); ++i) {
    vessa::UniStr name = GetQueuedDocumentName(VirtualPrinterList[i].CStr());
    if (!name.IsEmpty()) return name;
  }
  return vessa::UniStr();
}

bool PrepareDriverPrinter() { return RenamePrinter(kInstallerPrinterName, kDriverPrinterName); }

int SetDriverPrinterResolution() {
  Printer printer;
  if (!printer.Open(kDriverPrinterName, PRINTER_ALL_ACCESS)) return 0;
  InfoBuffer info;
  if (!GetPrinterInfo(printer.Handle(), 2, info)) return 0;
  auto* pi = reinterpret_cast<PRINTER_INFO_2W*>(info.Bytes());
  vessa::MemBuf devMode;
  if (pi->pDevMode) {
    if (!CopyDevMode(info, pi->pDevMode, devMode)) return 0;
  } else if (!ReadCurrentDevMode(nullptr, printer, kDriverPrinterName, devMode)) {
    return 0;
  }
  if (DevModeOf(devMode)->dmPrintQuality == kDriverPrinterDpi) return 1;
  // The merge must see only the resolution as asked for.
  LONG size = DevModeSize(nullptr, printer, kDriverPrinterName);
  if (size == 0 || !EnsureLength(devMode, size)) return 0;
  DEVMODEW* dm = reinterpret_cast<DEVMODEW*>(devMode.GetBuffer());
  dm->dmFields = DM_PRINTQUALITY | DM_YRESOLUTION;
  dm->dmPrintQuality = kDriverPrinterDpi;
  dm->dmYResolution = kDriverPrinterDpi;
  pi->pSecurityDescriptor = nullptr;
  if (DocumentPropertiesW(nullptr, printer.Handle(), Mutable(kDriverPrinterName), dm, dm,
                          DM_IN_BUFFER | DM_OUT_BUFFER) != IDOK)
    return 0;
  pi->pDevMode = dm;
  return SetPrinterW(printer.Handle(), 2, info.Bytes(), 0) ? 1 : 0;
}

// ---- papers and device modes of a printer ----------------------------------------------------

bool GetDevModePaper(const char16_t* printer, const vessa::MemBuf& devMode, vessa::UniStr* name, int32_t* width,
                     int32_t* length) {
  SetLastError(ERROR_SUCCESS);
  const DEVMODEW* dm = DevModeOf(devMode);
  if (!dm) {
    SetLastError(ERROR_INVALID_DATA);
    return false;
  }
  PaperList list;
  if (!ReadPaperList(printer, dm, list)) return false;
  for (int i = 0; i < list.count; ++i) {
    if (list.ids[size_t(i)] != WORD(dm->dmPaperSize)) continue;
    if (name) {
      std::u16string_view text = list.Name(i);
      name->Assign(text.data(), static_cast<int32_t>(text.size()));
    }
    if (width) *width = list.sizes[size_t(i)].x;
    if (length) *length = list.sizes[size_t(i)].y;
    SetLastError(ERROR_SUCCESS);
    return true;
  }
  SetLastError(ERROR_SUCCESS);
  return false;
}

bool GetPrinterPaper(const char16_t* printer, vessa::UniStr* name, int32_t* width, int32_t* length,
                     int32_t* orientation) {
  vessa::MemBuf devMode;
  {
    Printer p;
    if (!p.Open(printer) || !ReadCurrentDevMode(nullptr, p, printer, devMode)) return false;
  }
  if (orientation) *orientation = DevModeOf(devMode)->dmOrientation;
  return GetDevModePaper(printer, devMode, name, width, length);
}

bool GetPrinterDevMode(const char16_t* printer, vessa::MemBuf& out) {
  Printer p;
  if (!p.Open(printer)) {
    MemBuf_Clear(out.Handle());
    return false;
  }
  return ReadCurrentDevMode(nullptr, p, printer, out);
}

bool RenamePrinter(const char16_t* oldName, const char16_t* newName) {
  if (!newName || !*newName) {
    SetLastError(ERROR_INVALID_PRINTER_NAME);
    return false;
  }
  InfoBuffer user, info;
  {
    Printer printer;
    if (!printer.Open(oldName, PRINTER_ALL_ACCESS)) return false;
    if (!GetPrinterInfo(printer.Handle(), 9, user) || !GetPrinterInfo(printer.Handle(), 2, info)) return false;
    auto* pi = reinterpret_cast<PRINTER_INFO_2W*>(info.Bytes());
    pi->pSecurityDescriptor = nullptr;
    pi->pPrinterName = Mutable(newName);
    if (pi->pDevMode && info.Available(pi->pDevMode) >= sizeof(DEVMODEW)) SetDeviceName(pi->pDevMode, newName);
    if (!SetPrinterW(printer.Handle(), 2, info.Bytes(), 0)) return false;
  }
  // The user's own default follows the new name; its failure does not undo the rename.
  auto* pi9 = reinterpret_cast<PRINTER_INFO_9W*>(user.Bytes());
  if (pi9->pDevMode && user.Available(pi9->pDevMode) >= sizeof(DEVMODEW)) {
    Printer renamed;
    if (renamed.Open(newName, PRINTER_ALL_ACCESS)) {
      SetDeviceName(pi9->pDevMode, newName);
      SetPrinterW(renamed.Handle(), 9, user.Bytes(), 0);
    }
  }
  SetLastError(ERROR_SUCCESS);
  return true;
}

bool EditPrinterDefaults(HWND owner, const char16_t* printer, bool* ok) {
  if (ok) *ok = false;
  InstallPrinterPropertiesDialog();
  Printer p;
  if (!p.Open(printer, PRINTER_ALL_ACCESS)) return false;
  InfoBuffer info;
  if (!GetPrinterInfo(p.Handle(), 9, info)) return false;
  if (!reinterpret_cast<PRINTER_INFO_9W*>(info.Bytes())->pDevMode && !GetPrinterInfo(p.Handle(), 8, info)) return false;
  const DEVMODEW* stored = reinterpret_cast<PRINTER_INFO_9W*>(info.Bytes())->pDevMode;
  // The dialog writes the driver's whole device mode: give it a buffer of that size.
  vessa::MemBuf devMode;
  LONG size = DevModeSize(owner, p, printer);
  if (size == 0) return false;
  if (stored && !CopyDevMode(info, stored, devMode)) MemBuf_Clear(devMode.Handle());
  if (!EnsureLength(devMode, size)) return false;
  DEVMODEW* dm = reinterpret_cast<DEVMODEW*>(devMode.GetBuffer());
  LONG result = DocumentPropertiesW(owner, p.Handle(), Mutable(printer), dm, stored ? dm : nullptr,
                                    DM_IN_BUFFER | DM_IN_PROMPT | DM_OUT_BUFFER);
  if (result < 0) return false;
  if (ok) *ok = result == IDOK;
  PRINTER_INFO_9W userDefault{dm};
  return SetPrinterW(p.Handle(), 9, reinterpret_cast<BYTE*>(&userDefault), 0) != 0;
}

bool EditDevMode(HWND owner, const char16_t* printer, vessa::MemBuf& devMode, bool* ok) {
  if (ok) *ok = false;
  if (!IsCompleteDevMode(devMode)) {
    SetLastError(ERROR_INVALID_DATA);
    return false;
  }
  InstallPrinterPropertiesDialog();
  Printer p;
  if (!p.Open(printer)) return false;
  LONG size = DevModeSize(owner, p, printer);
  if (size == 0) return false;
  // The driver answers with its own full size: the buffer gets at least that room.
  vessa::MemBuf work;
  work.AssignCopy(devMode);
  if (!EnsureLength(work, size)) return false;
  DEVMODEW* dm = reinterpret_cast<DEVMODEW*>(work.GetBuffer());
  LONG result = DocumentPropertiesW(owner, p.Handle(), Mutable(printer), dm, dm,
                                    DM_IN_BUFFER | DM_IN_PROMPT | DM_OUT_BUFFER);
  if (result < 0) return false;
  work.SetLength(size);
  if (!IsCompleteDevMode(work)) {
    SetLastError(ERROR_INVALID_DATA);
    return false;
  }
  devMode.AssignCopy(work);
  if (ok) *ok = result == IDOK;
  return true;
}

}  // namespace stikora
