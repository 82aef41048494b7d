// Printers by name and by handle: enumeration, the default printer, opening,
// reading and changing printer information, adding and deleting printers.
#include "platform/utf.h"
#include "platform/file.h"
#include "platform/handles.h"
#include "print_internal.h"

#include <algorithm>

namespace platform::print {

bool findPrinter(std::u16string_view name, Printer& out) {
  if (name.empty()) return false;
  if (storeFind(name, out) == 0) return true;
  return cupsFind(name, out);
}

bool capsOf(const Printer& p, Caps& out) {
  if (p.store()) {
    out = storeCaps(p.kind);
    return true;
  }
  return cupsCaps(p.key, out);
}

namespace {

struct PrinterHandle : KernelObject {
  Printer printer;
  DWORD access = PRINTER_ACCESS_USE;
};

BOOL closePrinterObject(KernelObject* o) {
  releaseKernelObject(o);
  return TRUE;
}

// Names the spooler accepts for its own printers.
bool validName(std::u16string_view name) {
  if (name.empty() || name.size() > 220) return false;
  bool visible = false;
  for (char16_t c : name) {
    if (c < 0x20 || c == u'\\' || c == u',') return false;
    if (c != u' ') visible = true;
  }
  return visible;
}

// Every printer, store printers before CUPS queues of the same name, sorted by name.
std::vector<Printer> allPrinters() {
  std::vector<Printer> out;
  storeList(out);
  std::vector<Printer> queues;
  cupsList(queues);
  for (Printer& q : queues) {
    bool taken = false;
    for (const Printer& p : out) taken = taken || sameName(p.name, q.name);
    if (!taken) out.push_back(std::move(q));
  }
  std::stable_sort(out.begin(), out.end(), [](const Printer& a, const Printer& b) {
    return platform::lowerText(a.name) < platform::lowerText(b.name);
  });
  return out;
}

// The system's default printer: CUPS's own (the user's choice or the
// server's) when it names a queue, else the store's default printer.
std::u16string defaultPrinterName() {
  std::u16string name;
  Printer p;
  if (cupsDefault(name) && findPrinter(name, p)) return p.name;
  std::string key = storeDefaultKey();
  if (!key.empty() && storeByKey(key, p) == 0) return p.name;
  return std::u16string();
}

bool packInfo2(Packer& pk, PRINTER_INFO_2W* rec, const Printer& p, bool isDefault) {
  Caps caps;
  std::vector<BYTE> dm;
  if (capsOf(p, caps)) dm = currentDevMode(p, caps, false);
  PRINTER_INFO_2W r{};
  r.pPrinterName = pk.text(p.name);
  r.pShareName = pk.optText(p.share);
  r.pPortName = pk.text(p.port);
  r.pDriverName = pk.text(p.driver);
  r.pComment = pk.optText(p.comment);
  r.pLocation = pk.optText(p.location);
  r.pDevMode = pk.devMode(dm);
  r.pPrintProcessor = pk.text(u"winprint");
  r.pDatatype = pk.text(u"RAW");
  r.Attributes = p.attributes | (isDefault ? PRINTER_ATTRIBUTE_DEFAULT : 0);
  r.Priority = p.priority;
  r.Status = p.status;
  r.cJobs = p.jobs;
  if (rec && pk.fits()) std::memcpy(static_cast<void*>(rec), &r, sizeof r);
  return true;
}

}  // namespace

namespace {

PrinterHandle* handleOf(HANDLE h) {
  KernelObject* o = asKernelObject(h);
  if (!o || o->kind != KernelKind::Printer) return nullptr;
  return static_cast<PrinterHandle*>(o);
}

}  // namespace

bool printerOf(HANDLE h, Printer& out, DWORD* access) {
  PrinterHandle* ph = handleOf(h);
  if (!ph) return fail(ERROR_INVALID_HANDLE);
  if (access) *access = ph->access;
  if (ph->printer.store()) {
    DWORD err = storeByKey(ph->printer.key, out);
    if (err) return fail(err == ERROR_INVALID_PRINTER_NAME ? ERROR_INVALID_HANDLE : err);
    return true;
  }
  if (!cupsFind(u16(ph->printer.key), out)) return fail(ERROR_INVALID_HANDLE);
  return true;
}

namespace {

HANDLE openHandle(const Printer& p, DWORD access) {
  auto* h = new PrinterHandle();
  h->kind = KernelKind::Printer;
  h->close = closePrinterObject;
  h->printer = p;
  h->access = access ? access : PRINTER_ACCESS_USE;
  return h;
}

}  // namespace
}  // namespace platform::print

using namespace platform::print;

extern "C" {

BOOL EnumPrintersW(DWORD flags, LPWSTR name, DWORD level, BYTE* buffer, DWORD size, DWORD* needed, DWORD* returned) {
  if (!needed || !returned) return fail(ERROR_INVALID_PARAMETER);
  *needed = 0;
  *returned = 0;
  if (level != 2) return fail(ERROR_INVALID_PARAMETER);
  if ((flags & PRINTER_ENUM_NAME) && name && *name) return fail(ERROR_INVALID_PRINTER_NAME);
  std::vector<Printer> list;
  std::u16string def = defaultPrinterName();
  if (flags & (PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS | PRINTER_ENUM_NAME)) {
    list = allPrinters();
  } else if (flags & PRINTER_ENUM_DEFAULT) {
    Printer p;
    if (!def.empty() && findPrinter(def, p)) list.push_back(std::move(p));
  } else {
    return fail(ERROR_INVALID_PARAMETER);
  }
  BOOL ok = twoPass(buffer, size, needed, list.size() * sizeof(PRINTER_INFO_2W), [&](Packer& pk, BYTE* base) {
    for (size_t i = 0; i < list.size(); ++i) {
      auto* rec = base ? reinterpret_cast<PRINTER_INFO_2W*>(base) + i : nullptr;
      packInfo2(pk, rec, list[i], sameName(list[i].name, def));
    }
  });
  if (ok) *returned = DWORD(list.size());
  return ok;
}

BOOL GetDefaultPrinterW(LPWSTR buffer, DWORD* size) {
  if (!size) return fail(ERROR_INVALID_PARAMETER);
  std::u16string name = defaultPrinterName();
  if (name.empty()) return fail(ERROR_FILE_NOT_FOUND);
  DWORD need = DWORD(name.size() + 1);
  if (!buffer || *size < need) {
    *size = need;
    return fail(ERROR_INSUFFICIENT_BUFFER);
  }
  copyName(buffer, need, name);
  *size = need;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL OpenPrinterW(LPWSTR name, HANDLE* printer, PRINTER_DEFAULTSW* defaults) {
  if (!printer) return fail(ERROR_INVALID_PARAMETER);
  *printer = nullptr;
  Printer p;
  if (!name || !findPrinter(view(name), p)) return fail(ERROR_INVALID_PRINTER_NAME);
  *printer = openHandle(p, defaults ? defaults->DesiredAccess : 0);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL ClosePrinter(HANDLE printer) {
  PrinterHandle* h = handleOf(printer);
  if (!h) return fail(ERROR_INVALID_HANDLE);
  releaseKernelObject(h);
  return TRUE;
}

BOOL GetPrinterW(HANDLE printer, DWORD level, BYTE* buffer, DWORD size, DWORD* needed) {
  if (!needed) return fail(ERROR_INVALID_PARAMETER);
  *needed = 0;
  Printer p;
  if (!printerOf(printer, p, nullptr)) return FALSE;
  switch (level) {
    case 2: {
      std::u16string def = defaultPrinterName();
      return twoPass(buffer, size, needed, sizeof(PRINTER_INFO_2W), [&](Packer& pk, BYTE* base) {
        packInfo2(pk, reinterpret_cast<PRINTER_INFO_2W*>(base), p, sameName(p.name, def));
      });
    }
    case 8:
    case 9: {
      Caps caps;
      if (!capsOf(p, caps)) return FALSE;
      std::vector<BYTE> dm;
      if (level == 8) {
        dm = currentDevMode(p, caps, false);
      } else {
        std::vector<BYTE> user;
        if (DWORD err = blobLoad(p, true, user)) return fail(err);
        if (!user.empty()) dm = currentDevMode(p, caps, true);
      }
      return twoPass(buffer, size, needed, sizeof(PRINTER_INFO_9W), [&](Packer& pk, BYTE* base) {
        PRINTER_INFO_9W r{pk.devMode(dm)};
        if (base && pk.fits()) std::memcpy(base, &r, sizeof r);
      });
    }
    default: return fail(ERROR_INVALID_PARAMETER);
  }
}

BOOL SetPrinterW(HANDLE printer, DWORD level, BYTE* info, DWORD command) {
  Printer p;
  DWORD access = 0;
  if (!printerOf(printer, p, &access)) return FALSE;
  if (command != 0) return fail(ERROR_NOT_SUPPORTED);
  if (!info) return fail(ERROR_INVALID_PARAMETER);
  Caps caps;
  if (level == 2) {
    if (!(access & PRINTER_ACCESS_ADMINISTER)) return fail(ERROR_ACCESS_DENIED);
    PRINTER_INFO_2W in;
    std::memcpy(&in, info, sizeof in);
    std::u16string_view name = view(in.pPrinterName);
    if (p.store()) {
      Printer changed = p;
      if (!name.empty() && name != p.name) {
        if (!validName(name)) return fail(ERROR_INVALID_PRINTER_NAME);
        Printer other;
        if (!sameName(name, p.name) && cupsFind(name, other)) return fail(ERROR_PRINTER_ALREADY_EXISTS);
        changed.name = name;
      }
      changed.comment = view(in.pComment);
      changed.location = view(in.pLocation);
      if (p.kind == Kind::File && in.pPortName && *in.pPortName) changed.port = view(in.pPortName);
      if (DWORD err = storeUpdate(changed)) return fail(err);
      p = changed;
    } else if (!name.empty() && name != p.name) {
      return fail(ERROR_ACCESS_DENIED);  // CUPS queues are the system's, not ours to rename
    }
    if (in.pDevMode) {
      if (!readableDevMode(in.pDevMode)) return fail(ERROR_INVALID_PARAMETER);
      if (!capsOf(p, caps)) return FALSE;
      std::vector<BYTE> dm = currentDevMode(p, caps, false);
      mergeDevMode(dm, in.pDevMode, p, caps);
      if (DWORD err = blobSave(p, false, dm)) return fail(err);
    }
  } else if (level == 9) {
    PRINTER_INFO_9W in;
    std::memcpy(&in, info, sizeof in);
    if (!in.pDevMode) {
      if (DWORD err = blobSave(p, true, {})) return fail(err);
    } else {
      if (!readableDevMode(in.pDevMode)) return fail(ERROR_INVALID_PARAMETER);
      if (!capsOf(p, caps)) return FALSE;
      std::vector<BYTE> dm = currentDevMode(p, caps, true);
      mergeDevMode(dm, in.pDevMode, p, caps);
      if (DWORD err = blobSave(p, true, dm)) return fail(err);
    }
  } else {
    return fail(ERROR_INVALID_PARAMETER);
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

HANDLE AddPrinterW(LPWSTR server, DWORD level, BYTE* info) {
  if ((server && *server) || level != 2 || !info) return fail(ERROR_INVALID_PARAMETER), nullptr;
  PRINTER_INFO_2W in;
  std::memcpy(&in, info, sizeof in);
  Printer p;
  p.name = view(in.pPrinterName);
  if (!validName(p.name)) return fail(ERROR_INVALID_PRINTER_NAME), nullptr;
  std::u16string_view driver = view(in.pDriverName);
  if (driver == PLATFORM_VIRTUAL_PRINTER_DRIVER)
    p.kind = Kind::Virtual;
  else if (driver == PLATFORM_FILE_PRINTER_DRIVER)
    p.kind = Kind::File;
  else
    return fail(ERROR_UNKNOWN_PRINTER_DRIVER), nullptr;
  p.driver = driver;
  p.port = view(in.pPortName);
  if (p.kind == Kind::File) {
    // A file printer's port is its output folder; anything but an absolute
    // path ("FILE:", a port name) leaves it the default folder.
    const std::u16string& port = p.port;
    bool absolute = (!port.empty() && port[0] == u'/') ||
                    (port.size() >= 3 && port[1] == u':' && (port[2] == u'\\' || port[2] == u'/'));
    std::string posix;
    if (!absolute || !platform::toPosixPath(port.c_str(), posix)) p.port.clear();
  }
  p.comment = view(in.pComment);
  p.location = view(in.pLocation);
  p.attributes = in.Attributes | PRINTER_ATTRIBUTE_LOCAL;
  p.priority = in.Priority >= 1 && in.Priority <= 99 ? in.Priority : 1;
  Printer other;
  if (cupsFind(p.name, other)) return fail(ERROR_PRINTER_ALREADY_EXISTS), nullptr;
  std::vector<BYTE> dm;
  if (in.pDevMode) {
    if (!readableDevMode(in.pDevMode)) return fail(ERROR_INVALID_PARAMETER), nullptr;
    Caps caps = storeCaps(p.kind);
    dm = builtInDevMode(p, caps);
    mergeDevMode(dm, in.pDevMode, p, caps);
  }
  if (DWORD err = storeAdd(p, dm.empty() ? nullptr : &dm)) return fail(err), nullptr;
  SetLastError(ERROR_SUCCESS);
  return openHandle(p, PRINTER_ALL_ACCESS);
}

BOOL DeletePrinter(HANDLE printer) {
  Printer p;
  DWORD access = 0;
  if (!printerOf(printer, p, &access)) return FALSE;
  if (!(access & DELETE) || !p.store()) return fail(ERROR_ACCESS_DENIED);
  if (DWORD err = storeDelete(p.key)) return fail(err);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

DWORD Platform_PrinterStorePath(char* buffer, DWORD size) {
  DWORD err = 0;
  std::string root = storeRoot(&err);
  if (root.empty()) return fail(err), 0;
  if (!buffer || size < root.size() + 1) return fail(ERROR_INSUFFICIENT_BUFFER), 0;
  std::memcpy(buffer, root.c_str(), root.size() + 1);
  return DWORD(root.size());
}

}  // extern "C"
