// Device modes and capabilities of a printer: DocumentPropertiesW with the
// program's printer-properties prompt, DeviceCapabilitiesW, and the page a
// device mode gives (for the printer device context).
#include "print_internal.h"

#include <mutex>

namespace platform::print {

namespace {

std::mutex g_promptLock;
PLATFORM_PRINTER_PROMPT g_prompt = nullptr;
void* g_promptContext = nullptr;

template <typename T>
void put(LPWSTR output, size_t index, const T& value) {
  std::memcpy(reinterpret_cast<BYTE*>(output) + index * sizeof(T), &value, sizeof(T));
}

}  // namespace

// The printer's current device mode with `in` merged onto it.
bool jobDevMode(std::u16string_view name, const DEVMODEW* in, Printer& p, Caps& caps, std::vector<BYTE>& dm) {
  if (!findPrinter(name, p)) return fail(ERROR_INVALID_PRINTER_NAME);
  if (!capsOf(p, caps)) return false;
  dm = currentDevMode(p, caps, true);
  if (in) {
    if (!readableDevMode(in)) return fail(ERROR_INVALID_PARAMETER);
    mergeDevMode(dm, in, p, caps);
  }
  return true;
}

void pageSetup(const std::vector<BYTE>& b, const Caps& caps, PLATFORM_PAGE_SETUP& s) {
  const DEVMODEW& d = *dmOf(b);
  const Paper* paper = nullptr;
  LONG w = 0, l = 0;
  paperSize(d, caps, w, l, &paper);
  s = PLATFORM_PAGE_SETUP{};
  LONG m[4] = {0, 0, 0, 0};
  if (paper) m[0] = paper->left, m[1] = paper->top, m[2] = paper->right, m[3] = paper->bottom;
  s.orientation = d.dmOrientation;
  if (d.dmOrientation == DMORIENT_LANDSCAPE) {
    // The paper turns a quarter counter-clockwise under the drawing.
    s.width = l * 10, s.height = w * 10;
    s.marginLeft = m[1], s.marginTop = m[2], s.marginRight = m[3], s.marginBottom = m[0];
  } else {
    s.width = w * 10, s.height = l * 10;
    s.marginLeft = m[0], s.marginTop = m[1], s.marginRight = m[2], s.marginBottom = m[3];
  }
  s.dpiX = d.dmPrintQuality;
  s.dpiY = d.dmYResolution;
  s.paperId = d.dmPaperSize;
  copyName(s.paperName, 64, paper ? std::u16string_view(paper->name) : std::u16string_view(u"Custom"));
  std::string media = paper && d.dmPaperSize != DMPAPER_USER ? paper->media : customMedia(w, l);
  std::strncpy(s.media, media.c_str(), sizeof s.media - 1);
}

}  // namespace platform::print

using namespace platform::print;

extern "C" {

void Platform_SetPrinterPropertiesPrompt(PLATFORM_PRINTER_PROMPT prompt, void* context) {
  std::lock_guard<std::mutex> g(g_promptLock);
  g_prompt = prompt;
  g_promptContext = prompt ? context : nullptr;
}

LONG DocumentPropertiesW(HWND owner, HANDLE printer, LPWSTR deviceName, DEVMODEW* output, DEVMODEW* input,
                         DWORD mode) {
  Printer p;
  if (printer) {
    if (!printerOf(printer, p, nullptr)) return -1;
  } else if (!deviceName || !findPrinter(view(deviceName), p)) {
    SetLastError(ERROR_INVALID_PRINTER_NAME);
    return -1;
  }
  Caps caps;
  if (!capsOf(p, caps)) return -1;
  if (mode == 0) {
    SetLastError(ERROR_SUCCESS);
    return LONG(kDevModeSize);
  }
  if ((mode & DM_OUT_BUFFER) && !output) return fail(ERROR_INVALID_PARAMETER), -1;
  if ((mode & DM_IN_BUFFER) && input && !readableDevMode(input)) return fail(ERROR_INVALID_PARAMETER), -1;
  std::vector<BYTE> dm = currentDevMode(p, caps, true);
  if ((mode & DM_IN_BUFFER) && input) mergeDevMode(dm, input, p, caps);
  LONG result = IDOK;
  if (mode & DM_IN_PROMPT) {
    PLATFORM_PRINTER_PROMPT prompt;
    void* context;
    {
      std::lock_guard<std::mutex> g(g_promptLock);
      prompt = g_prompt;
      context = g_promptContext;
    }
    std::vector<BYTE> edit = dm;
    std::u16string name = p.name;
    LONG answer = prompt ? prompt(owner, name.c_str(), dmOf(edit), context) : IDCANCEL;
    if (answer == IDOK) {
      normaliseDevMode(edit, p, caps);  // whatever the dialog did, the result is a device mode we can use
      dm = std::move(edit);
    } else {
      result = IDCANCEL;
    }
  }
  if (mode & DM_OUT_BUFFER) std::memcpy(static_cast<void*>(output), dm.data(), dm.size());
  SetLastError(ERROR_SUCCESS);
  return result;
}

int DeviceCapabilitiesW(LPCWSTR device, LPCWSTR /*port*/, WORD capability, LPWSTR output, const DEVMODEW* devMode) {
  Printer p;
  Caps caps;
  std::vector<BYTE> dm;
  if (!device) return fail(ERROR_INVALID_PRINTER_NAME), -1;
  if (!jobDevMode(view(device), devMode, p, caps, dm)) return -1;
  const DEVMODEW& d = *dmOf(dm);
  int n = int(caps.papers.size());
  SetLastError(ERROR_SUCCESS);
  switch (capability) {
    case DC_PAPERS:
      if (output)
        for (int i = 0; i < n; ++i) put<WORD>(output, size_t(i), caps.papers[size_t(i)].id);
      return n;
    case DC_PAPERSIZE:
      if (output)
        for (int i = 0; i < n; ++i) {
          const Paper& paper = caps.papers[size_t(i)];
          POINT size{paper.width, paper.length};
          // A user-sized paper measures what the device mode asks of it.
          if (paper.id == DMPAPER_USER && d.dmPaperSize == DMPAPER_USER) size = POINT{d.dmPaperWidth, d.dmPaperLength};
          put<POINT>(output, size_t(i), size);
        }
      return n;
    case DC_PAPERNAMES:
      if (output)
        for (int i = 0; i < n; ++i) copyName(output + size_t(i) * 64, 64, caps.papers[size_t(i)].name);
      return n;
    case DC_ENUMRESOLUTIONS:
      if (output)
        for (size_t i = 0; i < caps.resolutions.size(); ++i) {
          put<LONG>(output, 2 * i, caps.resolutions[i]);
          put<LONG>(output, 2 * i + 1, caps.resolutions[i]);
        }
      return int(caps.resolutions.size());
    case DC_FIELDS: return int(d.dmFields);
    case DC_SIZE: return int(d.dmSize);
    case DC_EXTRA: return int(d.dmDriverExtra);
    case DC_COPIES: return caps.maxCopies;
    case DC_COLLATE: return 1;
    default: return fail(ERROR_NOT_SUPPORTED), -1;
  }
}

BOOL Platform_GetPageSetup(LPCWSTR printerName, const DEVMODEW* devMode, PLATFORM_PAGE_SETUP* setup) {
  if (!printerName || !setup) return fail(ERROR_INVALID_PARAMETER);
  Printer p;
  Caps caps;
  std::vector<BYTE> dm;
  if (!jobDevMode(view(printerName), devMode, p, caps, dm)) return FALSE;
  pageSetup(dm, caps, *setup);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

}  // extern "C"
