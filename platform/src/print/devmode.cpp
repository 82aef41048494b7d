// Device modes of our printers: the built-in default, the check against the
// printer's capabilities, and the merge of a caller's device mode into the
// printer's current one. Device-mode files are kept per printer model and
// handed between printers, so a merge takes only the public fields the
// input names in dmFields, never its device name, and reads its private part
// only when it is ours (today that part holds nothing a merge must keep).
#include "print_internal.h"

#include <cstdlib>

namespace platform::print {

namespace {

struct PrivatePart {
  char signature[4];  // "VSPD"
  uint16_t version;
  uint16_t kind;   // Kind of the printer that made it
  char media[64];  // the paper as a PWG media name, for the job back end
  uint8_t reserved[56];
};
static_assert(sizeof(PrivatePart) == kPrivateSize);

constexpr DWORD kOurFields = DM_ORIENTATION | DM_PAPERSIZE | DM_PAPERLENGTH | DM_PAPERWIDTH | DM_SCALE | DM_COPIES |
                             DM_DEFAULTSOURCE | DM_PRINTQUALITY | DM_COLOR | DM_DUPLEX | DM_YRESOLUTION |
                             DM_TTOPTION | DM_COLLATE | DM_FORMNAME | DM_MEDIATYPE;

#define END_OF(field) (offsetof(DEVMODEW, field) + sizeof(DEVMODEW::field))

const Paper* fallbackPaper(const Caps& caps) {
  if (const Paper* p = caps.find(caps.defaultPaper)) return p;
  return caps.papers.empty() ? nullptr : &caps.papers[0];
}

SHORT nearestDpi(const Caps& caps, LONG dpi) {
  if (caps.resolutions.empty()) return SHORT(dpi > 0 ? dpi : caps.defaultDpi);
  LONG best = caps.resolutions[0];
  for (LONG r : caps.resolutions)
    if (std::labs(r - dpi) < std::labs(best - dpi)) best = r;
  return SHORT(best);
}

bool hasResolution(const Caps& caps, LONG dpi) {
  for (LONG r : caps.resolutions)
    if (r == dpi) return true;
  return false;
}

}  // namespace

bool readableDevMode(const DEVMODEW* dm) { return dm && dm->dmSize >= END_OF(dmFields); }

void paperSize(const DEVMODEW& dm, const Caps& caps, LONG& width, LONG& length, const Paper** paper) {
  const Paper* p = caps.find(WORD(dm.dmPaperSize));
  if (!p && dm.dmPaperSize != DMPAPER_USER) p = fallbackPaper(caps);
  if (paper) *paper = p;
  if (dm.dmPaperSize == DMPAPER_USER && dm.dmPaperWidth > 0 && dm.dmPaperLength > 0) {
    width = dm.dmPaperWidth;
    length = dm.dmPaperLength;
  } else if (p) {
    width = p->width;
    length = p->length;
  } else {
    width = 2100, length = 2970;
  }
}

void normaliseDevMode(std::vector<BYTE>& b, const Printer& p, const Caps& caps) {
  b.resize(kDevModeSize, 0);
  DEVMODEW* d = dmOf(b);
  d->dmSpecVersion = DM_SPECVERSION;
  d->dmDriverVersion = 0x0100;
  d->dmSize = sizeof(DEVMODEW);
  d->dmDriverExtra = kPrivateSize;
  copyName(d->dmDeviceName, CCHDEVICENAME, p.name);
  if (d->dmOrientation != DMORIENT_PORTRAIT && d->dmOrientation != DMORIENT_LANDSCAPE)
    d->dmOrientation = DMORIENT_PORTRAIT;

  const Paper* paper = caps.find(WORD(d->dmPaperSize));
  bool user = d->dmPaperSize == DMPAPER_USER && caps.customSize;
  if (!paper && !user) {
    paper = fallbackPaper(caps);
    d->dmPaperSize = SHORT(paper ? paper->id : DMPAPER_A4);
  }
  if (user) {
    if (d->dmPaperWidth <= 0 || d->dmPaperLength <= 0) {
      const Paper* nominal = paper ? paper : fallbackPaper(caps);
      d->dmPaperWidth = SHORT(nominal ? nominal->width : 2100);
      d->dmPaperLength = SHORT(nominal ? nominal->length : 2970);
    }
    // Smaller than a millimetre cannot be drawn on.
    if (d->dmPaperWidth < 10) d->dmPaperWidth = 10;
    if (d->dmPaperLength < 10) d->dmPaperLength = 10;
  } else if (paper) {
    d->dmPaperWidth = SHORT(paper->width);
    d->dmPaperLength = SHORT(paper->length);
  }
  copyName(d->dmFormName, CCHFORMNAME, paper ? std::u16string_view(paper->name) : std::u16string_view(u"Custom"));

  if (d->dmScale <= 0 || d->dmScale > 1000) d->dmScale = 100;
  if (d->dmCopies < 1) d->dmCopies = 1;
  if (d->dmCopies > caps.maxCopies) d->dmCopies = caps.maxCopies;
  if (d->dmCollate != DMCOLLATE_TRUE) d->dmCollate = DMCOLLATE_FALSE;
  if (!hasResolution(caps, d->dmPrintQuality))
    d->dmPrintQuality = d->dmPrintQuality > 0 ? nearestDpi(caps, d->dmPrintQuality) : SHORT(caps.defaultDpi);
  d->dmYResolution = d->dmPrintQuality;
  if (d->dmColor != DMCOLOR_MONOCHROME) d->dmColor = DMCOLOR_COLOR;
  if (d->dmDuplex < DMDUP_SIMPLEX || d->dmDuplex > DMDUP_HORIZONTAL) d->dmDuplex = DMDUP_SIMPLEX;
  if (d->dmTTOption < 1 || d->dmTTOption > 4) d->dmTTOption = 2;
  d->dmFields = kOurFields | (d->dmPelsWidth ? DM_PELSWIDTH : 0) | (d->dmPelsHeight ? DM_PELSHEIGHT : 0);

  PrivatePart priv{};
  std::memcpy(priv.signature, "VSPD", 4);
  priv.version = 1;
  priv.kind = uint16_t(p.kind);
  std::string media;
  if (paper && !user)
    media = paper->media;
  else
    media = customMedia(d->dmPaperWidth, d->dmPaperLength);
  std::strncpy(priv.media, media.c_str(), sizeof priv.media - 1);
  std::memcpy(b.data() + sizeof(DEVMODEW), &priv, sizeof priv);
}

std::vector<BYTE> builtInDevMode(const Printer& p, const Caps& caps) {
  std::vector<BYTE> b(kDevModeSize, 0);
  DEVMODEW* d = dmOf(b);
  d->dmOrientation = DMORIENT_PORTRAIT;
  d->dmPaperSize = SHORT(caps.defaultPaper);
  d->dmScale = 100;
  d->dmCopies = 1;
  d->dmPrintQuality = SHORT(caps.defaultDpi);
  d->dmColor = DMCOLOR_COLOR;
  d->dmDuplex = DMDUP_SIMPLEX;
  d->dmTTOption = 2;
  d->dmCollate = DMCOLLATE_FALSE;
  normaliseDevMode(b, p, caps);
  return b;
}

void mergeDevMode(std::vector<BYTE>& b, const DEVMODEW* in, const Printer& p, const Caps& caps) {
  if (b.size() < kDevModeSize) b = builtInDevMode(p, caps);
  if (!readableDevMode(in)) {
    normaliseDevMode(b, p, caps);
    return;
  }
  // Only the public part the input says it has is read.
  size_t pub = std::min<size_t>(in->dmSize, sizeof(DEVMODEW));
  DEVMODEW s{};
  std::memcpy(&s, in, pub);
  DEVMODEW* d = dmOf(b);
  auto has = [&](DWORD flag, size_t end) { return (s.dmFields & flag) && end <= pub; };

  if (has(DM_ORIENTATION, END_OF(dmOrientation)) &&
      (s.dmOrientation == DMORIENT_PORTRAIT || s.dmOrientation == DMORIENT_LANDSCAPE))
    d->dmOrientation = s.dmOrientation;
  bool paperTaken = false;
  if (has(DM_PAPERSIZE, END_OF(dmPaperSize))) {
    WORD id = WORD(s.dmPaperSize);
    if (caps.find(id) || (id == DMPAPER_USER && caps.customSize)) {
      d->dmPaperSize = SHORT(id);
      paperTaken = true;
    }
  }
  if (!paperTaken && has(DM_FORMNAME, END_OF(dmFormName))) {
    std::u16string_view form(s.dmFormName, CCHFORMNAME);
    form = form.substr(0, std::min(form.find(u'\0'), form.size()));
    for (const Paper& paper : caps.papers)
      if (!form.empty() && sameName(paper.name.substr(0, CCHFORMNAME - 1), form)) {
        d->dmPaperSize = SHORT(paper.id);
        break;
      }
  }
  if (has(DM_PAPERWIDTH, END_OF(dmPaperWidth)) && s.dmPaperWidth > 0) d->dmPaperWidth = s.dmPaperWidth;
  if (has(DM_PAPERLENGTH, END_OF(dmPaperLength)) && s.dmPaperLength > 0) d->dmPaperLength = s.dmPaperLength;
  if (has(DM_SCALE, END_OF(dmScale)) && s.dmScale > 0) d->dmScale = s.dmScale;
  if (has(DM_COPIES, END_OF(dmCopies)) && s.dmCopies > 0) d->dmCopies = s.dmCopies;
  if (has(DM_DEFAULTSOURCE, END_OF(dmDefaultSource))) d->dmDefaultSource = s.dmDefaultSource;
  if (has(DM_PRINTQUALITY, END_OF(dmPrintQuality)) && s.dmPrintQuality > 0) d->dmPrintQuality = s.dmPrintQuality;
  if (has(DM_COLOR, END_OF(dmColor))) d->dmColor = s.dmColor;
  if (has(DM_DUPLEX, END_OF(dmDuplex))) d->dmDuplex = s.dmDuplex;
  if (has(DM_TTOPTION, END_OF(dmTTOption))) d->dmTTOption = s.dmTTOption;
  if (has(DM_COLLATE, END_OF(dmCollate))) d->dmCollate = s.dmCollate;
  if (has(DM_PELSWIDTH, END_OF(dmPelsWidth))) d->dmPelsWidth = s.dmPelsWidth;
  if (has(DM_PELSHEIGHT, END_OF(dmPelsHeight))) d->dmPelsHeight = s.dmPelsHeight;
  if (has(DM_MEDIATYPE, END_OF(dmMediaType))) d->dmMediaType = s.dmMediaType;
  if (has(DM_DITHERTYPE, END_OF(dmDitherType))) d->dmDitherType = s.dmDitherType;
  if (has(DM_ICMMETHOD, END_OF(dmICMMethod))) d->dmICMMethod = s.dmICMMethod;
  if (has(DM_ICMINTENT, END_OF(dmICMIntent))) d->dmICMIntent = s.dmICMIntent;
  normaliseDevMode(b, p, caps);
}

std::vector<BYTE> currentDevMode(const Printer& p, const Caps& caps, bool user) {
  std::vector<BYTE> stored;
  if (user) blobLoad(p, true, stored);
  if (stored.empty()) blobLoad(p, false, stored);
  std::vector<BYTE> dm = builtInDevMode(p, caps);
  // A stored file too short for the public size it states is left alone.
  if (stored.size() >= END_OF(dmFields) &&
      stored.size() >= std::min<size_t>(dmOf(stored)->dmSize, sizeof(DEVMODEW)))
    mergeDevMode(dm, dmOf(stored), p, caps);
  return dm;
}

}  // namespace platform::print
