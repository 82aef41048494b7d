// The print engine: the printer document of each job, the device mode chosen
// for its paper, rotation and placement of every page on the device, the page
// drawn whole or as bitmap bands, the numbering text, and the debug dump.
#include "Job.h"

#include <QElapsedTimer>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "Common.h"
#include "Devicepaper.h"
#include "Pdfpage.h"
#include "Printers.h"
#include "platform/errors.h"
#include "vessa/Bitmap.h"

namespace stikora {

using namespace AppSettings;

TJobList JobList;

namespace {

// The millimetre-to-inch factor the placement has always been computed with.
constexpr double kInchPerMm = 0.03937007933;
constexpr int32_t kBandRows = 512;
// The model whose private data carries its own collation byte.
constexpr char16_t kCollateByteModel[] = u"OKI WEB61";
constexpr char16_t kCollateOffPaper[] = u"Super Long Paper";
constexpr int32_t kCollateByteOffset = 1052;

[[noreturn]] void RaiseLastError() { throw Exception(ToQString(GetLastErrorText())); }

[[noreturn]] void RaiseCancelled() { throw Exception(QStringLiteral("취소되었습니다.")); }

[[noreturn]] void RaiseNoBandImage() { throw Exception(QStringLiteral("인쇄용 이미지를 만들 수 없습니다.")); }

// Lets pending events run (a click of the cancel button among them), then stops on a cancel.
void CheckCancel(PrintRunReport& run) {
  run.ProcessEvents();
  if (run.Run().CancelRequested) RaiseCancelled();
}

// The file-name part of a path (after the last backslash or slash).
vessa::UniStr FileNamePart(const vessa::UniStr& path) {
  const char16_t* text = path.CStr();
  int32_t start = 0;
  for (int32_t i = 0; i < path.Length(); ++i)
    if (text[i] == u'\\' || text[i] == u'/') start = i + 1;
  return vessa::UniStr(text + start, path.Length() - start);
}

// The printer document and its device context; aborted and deleted unless
// the document ended.
class PrinterDocument {
 public:
  explicit PrinterDocument(HDC dc) : dc_(dc) {}
  PrinterDocument(const PrinterDocument&) = delete;
  PrinterDocument& operator=(const PrinterDocument&) = delete;
  ~PrinterDocument() {
    if (!dc_) return;
    if (started_) {
      AbortDoc(dc_);
      EndDoc(dc_);
    }
    DeleteDC(dc_);
  }
  HDC Dc() const { return dc_; }
  void Started() { started_ = true; }
  // EndDoc, then DeleteDC; raises the system's text when the document fails.
  void Finish() {
    started_ = false;
    int ended = EndDoc(dc_);
    DWORD error = GetLastError();
    DeleteDC(dc_);
    dc_ = nullptr;
    if (ended < 1) {
      SetLastError(error);
      RaiseLastError();
    }
  }

 private:
  HDC dc_;
  bool started_ = false;
};

// A GDI object selected into a DC for one scope; its owner deletes it.
class Selected {
 public:
  Selected(HDC dc, HGDIOBJ object) : dc_(dc), old_(SelectObject(dc, object)) {}
  Selected(const Selected&) = delete;
  Selected& operator=(const Selected&) = delete;
  ~Selected() { SelectObject(dc_, old_); }

 private:
  HDC dc_;
  HGDIOBJ old_;
};

// The device mode a job prints with, filled with the job's copies and collation.
struct ChosenMode {
  vessa::MemBuf* buffer = nullptr;
  double offset = 0, marginY = 0;  // mm
};

ChosenMode ChooseDeviceMode(const Page& first) {
  ChosenMode chosen;
  if (DevicePaper* paper = FindDevicePaperByName(DevicePaperList, first.labelName)) {
    if (!IsCompleteDevMode(paper->devmode)) throw Exception(DevModeUnusableMessage(*paper));
    chosen.buffer = &paper->devmode;
    chosen.offset = paper->offset;
    chosen.marginY = paper->marginY;
  } else {
    if (!IsCompleteDevMode(CurrentDevMode))
      throw Exception(QStringLiteral("출력 프린터의 설정을 읽을 수 없습니다. 출력할 프린터를 선택하세요."));
    chosen.buffer = &CurrentDevMode;
  }
  return chosen;
}

void FillDeviceMode(vessa::MemBuf& buffer, int32_t copies, bool collate) {
  DEVMODEW* dm = DevModeOf(buffer);
  dm->dmCopies = static_cast<SHORT>(std::clamp(copies, 0, kMaxJobCopies));
  dm->dmCollate = copies >= 2 && collate ? DMCOLLATE_TRUE : DMCOLLATE_FALSE;
  dm->dmFields |= DM_ORIENTATION | DM_PAPERSIZE | DM_COPIES | DM_COLLATE;
  if (!PrinterModel.Equals(kCollateByteModel)) return;
  if (PaperSize.Equals(kCollateOffPaper)) dm->dmCollate = DMCOLLATE_FALSE;
  // The driver reads its own copy of the collation inside its private data;
  // a device mode too short to hold it is left alone.
  int64_t size = std::min<int64_t>(int64_t(dm->dmSize) + dm->dmDriverExtra, buffer.Length());
  if (size > kCollateByteOffset)
    buffer.GetBuffer()[kCollateByteOffset] = static_cast<uint8_t>(dm->dmCollate & 0xFF);
}

// What the labels of one print run share: the open source document (a run's
// labels mostly come from one file, and opening it reads and parses the whole
// file) and the numbering font of each quarter turn at the printer's
// resolution.
class RunCache {
 public:
  RunCache() = default;
  RunCache(const RunCache&) = delete;
  RunCache& operator=(const RunCache&) = delete;
  ~RunCache() {
    for (const Font& f : fonts_) DeleteObject(f.font);
  }

  PDFPage& Document(const vessa::UniStr& path, int32_t index) {
    if (!pdf_.document || !path_.Equals(path)) {
      pdf_.Open(path);
      path_.AssignCopy(path);
    }
    pdf_.SelectPage(index);
    return pdf_;
  }

  // Null when the font cannot be made.
  HFONT NumberingFont(int32_t code, int32_t dpiX) {
    for (const Font& f : fonts_)
      if (f.code == code && f.dpiX == dpiX) return f.font;
    const TNumberingInfo& n = NumberingInfo;
    HFONT font = CreateFontW(-RoundPixels(n.fontSize * double(dpiX) / 72), 0, code * 900, 0,
                             n.bold ? FW_BOLD : FW_NORMAL, n.italic, n.underline, n.strikeout, DEFAULT_CHARSET,
                             OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, NONANTIALIASED_QUALITY,
                             DEFAULT_PITCH | FF_DONTCARE, n.fontName.CStr());
    if (font) fonts_.push_back({code, dpiX, font});
    return font;
  }

 private:
  struct Font {
    int32_t code, dpiX;
    HFONT font;
  };
  PDFPage pdf_;
  vessa::UniStr path_;
  std::vector<Font> fonts_;
};

// The numbering text of a page, on the box rectangle.
void DrawNumbering(HDC dc, HFONT font, const PagePlacement& place, int32_t code, int32_t number, int32_t dpiX,
                   int32_t dpiY) {
  const TNumberingInfo& n = NumberingInfo;
  if (!font) return;
  vessa::UniStr text;
  text.AssignInt32(number);
  Selected selected(dc, font);
  SetTextColor(dc, static_cast<COLORREF>(n.fontColor));
  SetBkMode(dc, TRANSPARENT);
  RECT measure{0, 0, 0, 0};
  DrawTextW(dc, text.CStr(), text.Length(), &measure, DT_CALCRECT | DT_SINGLELINE);
  POINT at = NumberingPoint(place.box, place.boxW, place.boxH, code, n.align, n.x, n.y, dpiX, dpiY,
                            measure.right - measure.left, measure.bottom - measure.top);
  TextOutW(dc, at.x, at.y, text.CStr(), text.Length());
}

// The page as 24-bit bands of at most kBandRows rows, each drawn in memory,
// gamma-corrected when asked and copied unscaled onto the printer.
class BandPrinter {
 public:
  void Print(PrintRunReport& run, HDC printer, PDFPage& pdf, const PagePlacement& place, int32_t code) {
    const int32_t bandW = RoundPixels(place.boxW), totalH = RoundPixels(place.boxH);
    if (bandW <= 0 || totalH <= 0) return;
    if (band_.Width() != bandW || !band_.Record().bitmap) {
      if (!band_.CreateDib(bandW, kBandRows, 24)) RaiseNoBandImage();
    }
    RECT source{RoundPixels(-place.boxLeftPx), RoundPixels(-place.boxTopPx),
                RoundPixels(-place.boxLeftPx + place.pageWPx), RoundPixels(-place.boxTopPx + place.pageHPx)};
    const RECT clip{0, 0, static_cast<LONG>(std::trunc(std::min(place.boxW, double(bandW)))), kBandRows};
    for (int32_t y = 0; y < totalH; y += kBandRows) {
      CheckCancel(run);
      band_.FillRect(0x00FFFFFF, BitmapRect{0, 0, bandW, kBandRows});
      HDC dc = static_cast<HDC>(band_.GetDC());
      if (!dc) RaiseNoBandImage();
      pdf.Draw(dc, source, clip, code, true);
      if (Gamma != 1.0) {
        band_.ReleaseDC(dc);
        band_.Gamma(Gamma);
        dc = static_cast<HDC>(band_.GetDC());
        if (!dc) RaiseNoBandImage();
      }
      const int32_t rows = std::min(kBandRows, totalH - y);
      StretchBlt(printer, place.box.left, place.box.top + y, bandW, rows, dc, 0, 0, bandW, rows, SRCCOPY);
      band_.ReleaseDC(dc);
      source.top -= kBandRows;
      source.bottom -= kBandRows;
    }
  }

 private:
  vessa::Bitmap band_;
};

// Debug mode: each page is drawn a second time into a 24-bit bitmap of the
// printable area, saved as "E:\Stikora_n.bmp" with n counting the dumped
// pages of the program run. A dump that cannot be made or saved is skipped:
// it must never stop the printing.
class PageDump {
 public:
  void Create(int32_t width, int32_t height, int32_t dpiX, int32_t dpiY) {
    if (!bitmap_.CreateDib(width, height, 24)) return;
    bitmap_.Record().dpiX = dpiX;
    bitmap_.Record().dpiY = dpiY;
  }
  // The context that repeats the page's drawing, or null.
  HDC Begin() {
    if (!bitmap_.Record().bitmap) return nullptr;
    bitmap_.FillRect(0x00FFFFFF, BitmapRect{0, 0, bitmap_.Width(), bitmap_.Height()});
    dc_ = static_cast<HDC>(bitmap_.GetDC());
    return dc_;
  }
  void Save() {
    if (!dc_) return;
    bitmap_.ReleaseDC(dc_);
    dc_ = nullptr;
    static int32_t counter = 0;
    vessa::UniStr name;
    name.Format(u"E:\\Stikora_%d.bmp", ++counter);
    bitmap_.SaveBmpFile(name.CStr());
  }
  ~PageDump() {
    if (dc_) bitmap_.ReleaseDC(dc_);
  }

 private:
  vessa::Bitmap bitmap_;
  HDC dc_ = nullptr;
};

void DebugLine(PrintRunReport& run, const vessa::UniStr& line) {
  if (DebugMode) run.DebugLog(ToQString(line));
}

}  // namespace

// ---- rotation ---------------------------------------------------------------------------------

void RotatePageLeft(Page& p) {
  const double w = p.pageWidth, x0 = p.x0, y0 = p.y0, x1 = p.x1, y1 = p.y1;
  std::swap(p.pageWidth, p.pageHeight);
  p.x0 = y0;
  p.y0 = w - x1;
  p.x1 = y1;
  p.y1 = w - x0;
  std::swap(p.labelWidth, p.labelHeight);
}

void RotatePage180(Page& p) {
  const double w = p.pageWidth, h = p.pageHeight, x0 = p.x0, y0 = p.y0, x1 = p.x1, y1 = p.y1;
  p.x0 = w - x1;
  p.y0 = h - y1;
  p.x1 = w - x0;
  p.y1 = h - y0;
}

void RotatePageRight(Page& p) {
  const double h = p.pageHeight, x0 = p.x0, y0 = p.y0, x1 = p.x1, y1 = p.y1;
  std::swap(p.pageWidth, p.pageHeight);
  p.x0 = h - y1;
  p.y0 = x0;
  p.x1 = h - y0;
  p.y1 = x1;
  std::swap(p.labelWidth, p.labelHeight);
}

int32_t RotateForDevice(Page& page, RotateCode rotate, char labelOrientation, char deviceOrientation) {
  const bool differ = labelOrientation != deviceOrientation;
  if (rotate == Rotate180) {
    RotatePage180(page);
    return 2;
  }
  if (rotate == RotateLeft || (rotate == RotateAutoLeft && differ)) {
    RotatePageLeft(page);
    return 1;
  }
  if (rotate == RotateRight || (rotate == RotateAutoRight && differ)) {
    RotatePageRight(page);
    return 3;
  }
  return 0;
}

// ---- placement --------------------------------------------------------------------------------

double MmToPixels(double mm, int32_t dpi) { return mm * kInchPerMm * dpi; }

int32_t RoundPixels(double v) {
  double r = std::trunc(v + 0.5);
  if (!(r > -2147483647.0)) return -2147483647;  // NaN lands here too
  if (r > 2147483647.0) return 2147483647;
  return static_cast<int32_t>(r);
}

PagePlacement PlacePage(const Page& page, int32_t horzRes, int32_t vertRes, int32_t dpiX, int32_t dpiY,
                        int32_t offsetPx) {
  PagePlacement p;
  const double boxLeftMm = page.x0 - (page.labelWidth - (page.x1 - page.x0)) / 2 - 1;
  const double boxTopMm = page.y0 - (page.labelHeight - (page.y1 - page.y0)) / 2 - 1;
  p.boxW = MmToPixels(page.labelWidth + 2, dpiX);
  p.boxH = MmToPixels(page.labelHeight + 2, dpiY);
  p.boxLeftPx = MmToPixels(boxLeftMm, dpiX);
  p.boxTopPx = MmToPixels(boxTopMm, dpiY);
  p.pageWPx = MmToPixels(page.pageWidth, dpiX);
  p.pageHPx = MmToPixels(page.pageHeight, dpiY);
  p.page.left = RoundPixels((horzRes - p.boxW) / 2 + offsetPx - p.boxLeftPx);
  p.page.top = RoundPixels((vertRes - p.boxH) / 2 - p.boxTopPx);
  p.page.right = RoundPixels(p.page.left + p.pageWPx);
  p.page.bottom = RoundPixels(p.page.top + p.pageHPx);
  p.box.left = RoundPixels(p.page.left + p.boxLeftPx);
  p.box.top = RoundPixels(p.page.top + p.boxTopPx);
  p.box.right = RoundPixels(p.box.left + p.boxW);
  p.box.bottom = RoundPixels(p.box.top + p.boxH);
  return p;
}

POINT NumberingPoint(const RECT& box, double boxW, double boxH, int32_t code, NumberingAlignCode align, int32_t xPt,
                     int32_t yPt, int32_t dpiX, int32_t dpiY, int32_t textW, int32_t textH) {
  const bool quarter = code == 1 || code == 3;
  const int32_t wb = RoundPixels(quarter ? boxH : boxW), hb = RoundPixels(quarter ? boxW : boxH);
  int32_t x = RoundPixels(xPt * double(dpiX) / 72), y = RoundPixels(yPt * double(dpiY) / 72);
  if (align == AlignLeftBottom || align == AlignRightBottom) y = hb - y - textH;
  if (align == AlignRightTop || align == AlignRightBottom) x = wb - x - textW;
  switch (code) {
    case 1: return POINT{box.left + y, box.bottom - x};
    case 2: return POINT{box.right - x, box.bottom - y};
    case 3: return POINT{box.right - y, box.top + x};
    default: return POINT{box.left + x, box.top + y};
  }
}

// ---- printing ---------------------------------------------------------------------------------

namespace {

void PrintJobWith(PrintRunReport& run, Job& job, RunCache& cache);

}  // namespace

void PrintJobList(PrintRunReport& run) {
  RunCache cache;
  const int32_t count = JobList.Count();
  for (int32_t i = 0; i < count; ++i) PrintJobWith(run, JobList[ReverseOrder ? count - 1 - i : i], cache);
}

void PrintJob(PrintRunReport& run, Job& job) {
  RunCache cache;
  PrintJobWith(run, job, cache);
}

namespace {

void PrintJobWith(PrintRunReport& run, Job& job, RunCache& cache) {
  const int32_t pageCount = job.pages.Count();
  // A job without pages has nothing to put in a document.
  if (pageCount == 0) return;
  const Page& first = job.pages[0];

  ChosenMode mode = ChooseDeviceMode(first);
  if (DebugMode) {
    vessa::UniStr line;
    line.Format(u"Label Size : %.1lf x %.1lf  Xoffset : %.1lf, marginY: %.1lf", first.labelWidth, first.labelHeight,
                mode.offset, mode.marginY);
    DebugLine(run, line);
    line.Format(u"Print Size : %s  Orientation : %c", first.labelName.CStr(),
                int(DevModeOf(*mode.buffer)->dmOrientation == DMORIENT_PORTRAIT ? u'P' : u'L'));
    DebugLine(run, line);
  }
  FillDeviceMode(*mode.buffer, job.copies, run.Run().CollateCopies);

  HDC dc = CreateDCW(u"WINSPOOL", PrinterName.CStr(), nullptr, DevModeOf(*mode.buffer));
  if (!dc) RaiseLastError();
  PrinterDocument document(dc);

  const int32_t horzRes = GetDeviceCaps(dc, HORZRES), vertRes = GetDeviceCaps(dc, VERTRES);
  const int32_t dpiX = GetDeviceCaps(dc, LOGPIXELSX), dpiY = GetDeviceCaps(dc, LOGPIXELSY);
  PageDump dump;
  if (DebugMode) {
    vessa::UniStr line;
    line.Format(u"DC Size : %.1lf x %.1lf", horzRes / double(dpiX) * 25.4, vertRes / double(dpiY) * 25.4);
    DebugLine(run, line);
    if (PrintAsImage) {
      line.Format(u"Gamma : %.2lf", Gamma);
      DebugLine(run, line);
    }
    dump.Create(horzRes, vertRes, dpiX, dpiY);
  }
  const char deviceOrientation = horzRes > vertRes ? 'L' : 'P';
  const int32_t offsetPx = RoundPixels(MmToPixels(mode.offset, dpiX));
  const int32_t marginPx = RoundPixels(MmToPixels(mode.marginY, dpiY));

  vessa::UniStr docName = FileNamePart(first.path);
  DOCINFOW info{};
  info.cbSize = DOCINFOW_SIZE_32;
  info.lpszDocName = docName.CStr();
  if (StartDocW(dc, &info) < 1) RaiseLastError();
  document.Started();

  BandPrinter bands;
  HBRUSH white = CreateSolidBrush(RGB(255, 255, 255));
  struct BrushGuard {
    HBRUSH brush;
    ~BrushGuard() { DeleteObject(brush); }
  } brushGuard{white};

  for (int32_t n = 0; n < pageCount; ++n) {
    Page& page = job.pages[ReverseOrder ? pageCount - 1 - n : n];
    if (StartPage(dc) < 1) RaiseLastError();
    HDC dumpDc = dump.Begin();

    run.PageStarted();
    CheckCancel(run);

    PDFPage& pdf = cache.Document(page.path, page.pageIndex);
    const char labelOrientation = page.labelWidth <= page.labelHeight ? 'P' : 'L';
    const int32_t code = RotateForDevice(page, Rotate, labelOrientation, deviceOrientation);
    const PagePlacement place = PlacePage(page, horzRes, vertRes, dpiX, dpiY, offsetPx);

    for (HDC target : {dc, dumpDc}) {
      if (!target) continue;
      if (PrintAsImage) bands.Print(run, target, pdf, place, code);
      else pdf.Draw(target, place.page, place.box, code, true);

      if (marginPx > 0) {
        RECT top{place.box.left, 0, place.box.right, marginPx};
        RECT bottom{place.box.left, vertRes - marginPx, place.box.right, vertRes};
        FillRect(target, &top, white);
        FillRect(target, &bottom, white);
      }
      if (NumberingInfo.on && page.number != -1)
        DrawNumbering(target, cache.NumberingFont(code, dpiX), place, code, page.number, dpiX, dpiY);
    }
    dump.Save();

    if (EndPage(dc) < 1) RaiseLastError();
  }
  document.Finish();
  // Debug mode gives the printer a moment between documents; the window
  // keeps answering meanwhile.
  if (DebugMode) {
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 1000) run.ProcessEvents();
  }
}

}  // namespace

}  // namespace stikora
