// What the spooler's files share: printer records, paper lists, the printer
// store, the CUPS back end and the device-mode rules. Internal to the
// platform layer.
#pragma once
#include "platform/errors.h"
#include "platform/print.h"

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace platform::print {

enum class Kind : uint16_t { File = 1, Virtual = 2, Cups = 3 };

// One paper of a printer's list. Sizes in 0.1 mm (portrait: width <= length
// as the driver states it), margins in 0.01 mm.
struct Paper {
  WORD id = 0;
  std::u16string name;
  LONG width = 0, length = 0;
  std::string media;  // PWG media name
  LONG left = 0, top = 0, right = 0, bottom = 0;
};

struct Caps {
  std::vector<Paper> papers;
  std::vector<LONG> resolutions;  // dots per inch, square
  WORD defaultPaper = DMPAPER_A4;
  LONG defaultDpi = 300;
  SHORT maxCopies = 999;
  bool customSize = false;  // DMPAPER_USER sizes are accepted
  const Paper* find(WORD id) const {
    for (const Paper& p : papers)
      if (p.id == id) return &p;
    return nullptr;
  }
};

// A printer as level 2 shows it. `key` finds it again: the store folder of a
// store printer, the queue name of a CUPS printer.
struct Printer {
  Kind kind = Kind::File;
  std::string key;
  std::u16string name, driver, port, comment, location, share;
  DWORD attributes = PRINTER_ATTRIBUTE_LOCAL, priority = 1, status = 0, jobs = 0;
  bool isDefault = false;
  bool store() const { return kind != Kind::Cups; }
};

struct Job {
  DWORD id = 0;
  std::u16string document, user;
  int64_t submittedMs = 0;  // Unix time in ms
  DWORD status = 0, priority = 1, pages = 0;
  std::string spoolFile;
};

inline bool fail(DWORD code) {
  SetLastError(code);
  return false;
}

// ---- printer store (store.cpp) ----
// Each call finds the store anew (its folder may change with the environment).
// Failures return a Windows error number, 0 on success.
std::string storeRoot(DWORD* err = nullptr);
DWORD storeList(std::vector<Printer>& out);
DWORD storeFind(std::u16string_view name, Printer& out);  // ERROR_INVALID_PRINTER_NAME when absent
DWORD storeByKey(const std::string& key, Printer& out);
DWORD storeAdd(Printer& p, const std::vector<BYTE>* devMode);  // fills p.key
DWORD storeUpdate(const Printer& p);                           // name, comment, location, port
DWORD storeDelete(const std::string& key);
// Device-mode blobs of a printer: `user` picks the per-user default. An
// absent blob leaves `out` empty. Saving an empty blob removes it.
DWORD blobLoad(const Printer& p, bool user, std::vector<BYTE>& out);
DWORD blobSave(const Printer& p, bool user, const std::vector<BYTE>& data);
DWORD storeJobs(const Printer& p, std::vector<Job>& out);
DWORD storeAddJob(const Printer& p, std::u16string_view document, const char* pdfPath, DWORD& id);
DWORD storeRemoveJob(const Printer& p, DWORD id);
DWORD storeNextJobId(DWORD& id);
// The stable paper id of a PWG media name without a standard id (>= 257).
WORD mediaId(const std::string& media);
// Whether the store's own default flag names this printer.
std::string storeDefaultKey();

// ---- papers (papers.cpp) ----
Caps storeCaps(Kind kind);
// The Windows id of a standard size, by PWG name or by size (0.1 mm); 0 when none.
WORD standardId(const std::string& media, LONG width, LONG length);
// "custom_62x100mm" style name of a size in 0.1 mm.
std::string customMedia(LONG width, LONG length);
std::string seedMediaTable();

// ---- CUPS (cups.cpp) ----
bool cupsList(std::vector<Printer>& out);  // false when the server cannot be reached
bool cupsFind(std::u16string_view name, Printer& out);
bool cupsCaps(const std::string& queue, Caps& out);
bool cupsDefault(std::u16string& name);
bool cupsJobs(const std::string& queue, std::vector<Job>& out);
DWORD cupsPrint(const std::string& queue, const char* pdfPath, const std::string& title, int copies, bool collate,
                const std::string& media, LONG dpi, DWORD& jobId);

// ---- printers by name (spooler.cpp) ----
// Store printers first, then CUPS queues.
bool findPrinter(std::u16string_view name, Printer& out);
bool capsOf(const Printer& p, Caps& out);
// The printer behind an open handle, read anew (it may have been renamed);
// false with the last error set when the handle is not an open printer.
bool printerOf(HANDLE h, Printer& out, DWORD* access);

// ---- device modes (devmode.cpp) ----
constexpr WORD kPrivateSize = 128;
constexpr size_t kDevModeSize = sizeof(DEVMODEW) + kPrivateSize;
// The printer's current device mode: the per-user default when `user` and
// one exists, else the global default, else the built-in one; always checked
// against `caps` and named after the printer.
std::vector<BYTE> currentDevMode(const Printer& p, const Caps& caps, bool user);
std::vector<BYTE> builtInDevMode(const Printer& p, const Caps& caps);
// Whether a caller's device mode can be read: its public size covers the
// fields up to dmFields and is not larger than ours.
bool readableDevMode(const DEVMODEW* dm);
// Takes the fields `in` names in dmFields into `dm` (a device mode of ours),
// then checks the result against `caps`.
void mergeDevMode(std::vector<BYTE>& dm, const DEVMODEW* in, const Printer& p, const Caps& caps);
void normaliseDevMode(std::vector<BYTE>& dm, const Printer& p, const Caps& caps);
inline DEVMODEW* dmOf(std::vector<BYTE>& b) { return reinterpret_cast<DEVMODEW*>(b.data()); }
inline const DEVMODEW* dmOf(const std::vector<BYTE>& b) { return reinterpret_cast<const DEVMODEW*>(b.data()); }
// The size a device mode puts on the page (0.1 mm, before orientation).
void paperSize(const DEVMODEW& dm, const Caps& caps, LONG& width, LONG& length, const Paper** paper);

// ---- properties (properties.cpp) ----
// The printer named `name`, its capabilities, and its current device mode
// with `in` (may be null) merged onto it.
bool jobDevMode(std::u16string_view name, const DEVMODEW* in, Printer& p, Caps& caps, std::vector<BYTE>& dm);
void pageSetup(const std::vector<BYTE>& dm, const Caps& caps, PLATFORM_PAGE_SETUP& setup);

// ---- text ----
std::u16string u16(std::string_view utf8);
std::string u8(std::u16string_view text);
std::u16string_view view(const char16_t* s);
bool sameName(std::u16string_view a, std::u16string_view b);
// Copies text into a fixed WCHAR array with its NUL, cut to fit.
void copyName(WCHAR* dst, size_t capacity, std::u16string_view text);

// Fills a Windows-style result buffer: the fixed records first, then the
// texts and device modes they point to. Run once with a null buffer to
// measure, then for real.
class Packer {
 public:
  Packer(BYTE* buffer, size_t size, size_t fixed) : buf_(buffer), cap_(size), pos_(fixed) {}
  WCHAR* text(std::u16string_view s) {
    align(2);
    size_t at = pos_;
    pos_ += (s.size() + 1) * sizeof(WCHAR);
    if (!fits()) return nullptr;
    std::memcpy(buf_ + at, s.data(), s.size() * sizeof(WCHAR));
    std::memset(buf_ + at + s.size() * sizeof(WCHAR), 0, sizeof(WCHAR));
    return reinterpret_cast<WCHAR*>(buf_ + at);
  }
  WCHAR* optText(std::u16string_view s) { return s.empty() ? nullptr : text(s); }
  DEVMODEW* devMode(const std::vector<BYTE>& b) {
    if (b.empty()) return nullptr;
    align(8);
    size_t at = pos_;
    pos_ += b.size();
    if (!fits()) return nullptr;
    std::memcpy(buf_ + at, b.data(), b.size());
    return reinterpret_cast<DEVMODEW*>(buf_ + at);
  }
  size_t used() const { return pos_; }
  bool fits() const { return buf_ && pos_ <= cap_; }

 private:
  void align(size_t a) { pos_ = (pos_ + a - 1) / a * a; }
  BYTE* buf_;
  size_t cap_;
  size_t pos_;
};

// Runs `fill` once to measure and once to write; ERROR_INSUFFICIENT_BUFFER
// with the size when the caller's buffer is short.
template <typename Fill>
BOOL twoPass(BYTE* buffer, DWORD size, DWORD* needed, size_t fixed, Fill fill) {
  Packer measure(nullptr, 0, fixed);
  fill(measure, nullptr);
  size_t total = measure.used();
  if (total > 0xFFFFFFFFu) return fail(ERROR_NOT_ENOUGH_MEMORY);
  *needed = DWORD(total);
  if (total && (!buffer || size < total)) return fail(ERROR_INSUFFICIENT_BUFFER);
  Packer real(buffer, size, fixed);
  if (total) fill(real, buffer);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

}  // namespace platform::print
