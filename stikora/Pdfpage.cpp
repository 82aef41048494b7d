// PDF page analysis: each page of a queue file measured in millimetres, its
// white margins trimmed on a rendering of the page when asked, and a label
// size chosen for it; and PDFPage, the document the print engine and the
// preview draw from.
#include "Pdfpage.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "Common.h"
#include "Devicepaper.h"
#include "Sizemapping.h"
#include "platform/file.h"
#include "platform/thread.h"
#include "vessa/Bitmap.h"

namespace stikora {

namespace {

// Points to millimetres, multiplied first and divided last: the order decides
// the last bit, and with it where a page edge falls on the 0.1 mm grid.
inline double MmFromPoints(double points) { return points * 25.4 / 72; }
constexpr double kTrimPixelsPerMm = 10;
constexpr uint32_t kDarkBelow = 245;

// Rounded Rec. 709 luma of a 32-bit pixel (blue in the low byte); the weights
// sum to 16384.
inline bool IsDark(uint32_t pixel) {
  uint32_t b = pixel & 0xFF, g = (pixel >> 8) & 0xFF, r = (pixel >> 16) & 0xFF;
  return (3483 * r + 11718 * g + 1183 * b + 8192) >> 14 < kDarkBelow;
}

inline const uint32_t* Row(const vessa::Bitmap& bitmap, int32_t y) {
  return reinterpret_cast<const uint32_t*>(bitmap.ScanLine(y));
}

bool RowHasDark(const uint32_t* row, int32_t width) {
  for (int32_t x = 0; x < width; ++x)
    if (IsDark(row[x])) return true;
  return false;
}

// Owns the renderer's document for the length of one analysis.
struct ViewDocument {
  HPDFVIEW handle = nullptr;
  ~ViewDocument() { PdfView_Delete(handle); }
};

// The bitmap the trimming renders into: it grows to the largest page seen
// and is reused by the following pages, but never past kTrimMaxPixels.
class TrimCanvas {
 public:
  // False when the bitmap cannot be made.
  bool Fit(int32_t width, int32_t height) {
    if (bitmap_.Record().bitmap && bitmap_.Width() >= width && bitmap_.Height() >= height) return true;
    int64_t w = std::max(width, bitmap_.Width()), h = std::max(height, bitmap_.Height());
    // Growing both ways at once (a long page after a wide one) could pass
    // the cap that each page keeps on its own.
    if (w * h > kTrimMaxPixels) w = width, h = height;
    return bitmap_.CreateDib((int32_t)w, (int32_t)h, 32);
  }
  vessa::Bitmap& Bitmap() { return bitmap_; }

 private:
  vessa::Bitmap bitmap_;
};

// The content rectangle of page `index` with the white margins of the chosen
// edges cut away, into info.x0..y1, rendering at most `maxPixels` pixels
// (added to `spent`). False when the page cannot be rendered.
bool TrimPage(HPDFVIEW document, int32_t index, const bool edge[4], int64_t maxPixels, TrimCanvas& canvas,
              PageInfo& info, int64_t& spent) {
  // 10 pixels per millimetre, or coarser for a page too large to render so.
  double scale = kTrimPixelsPerMm;
  double area = info.pageWidth * info.pageHeight * scale * scale;
  if (area > (double)maxPixels) scale *= std::sqrt((double)maxPixels / area);
  double w = std::trunc(info.pageWidth * scale), h = std::trunc(info.pageHeight * scale);
  // A page too thin for one pixel at this scale has nothing to examine.
  int32_t pxW = w >= 1 ? (int32_t)std::min(w, (double)maxPixels) : 0;
  int32_t pxH = h >= 1 ? (int32_t)std::min(h, (double)maxPixels) : 0;
  spent += (int64_t)pxW * pxH;

  if (pxW > 0 && pxH > 0) {
    if (!canvas.Fit(pxW, pxH)) return false;
    vessa::Bitmap& bitmap = canvas.Bitmap();
    static const uint8_t white[4] = {255, 255, 255, 255};
    bitmap.FillRectPixel(white, BitmapRect{0, 0, pxW, pxH});
    HDC dc = static_cast<HDC>(bitmap.GetDC());
    if (!dc) return false;
    RECT rect{0, 0, pxW, pxH};
    PDFVIEW_DRAW draw{&rect, &rect, 0, PDFVIEW_MODE_SCREEN};
    LONG drawn = PdfView_DrawPage(document, index, dc, &draw);
    bitmap.ReleaseDC(dc);
    if (drawn < 0) return false;
  }

  const vessa::Bitmap& bitmap = canvas.Bitmap();
  const bool trimLeft = edge[0], trimTop = edge[1], trimRight = edge[2], trimBottom = edge[3];
  int32_t top = 0, bottom = pxH;
  if (trimTop) {
    top = pxH;
    for (int32_t y = 0; y < pxH; ++y)
      if (RowHasDark(Row(bitmap, y), pxW)) {
        top = y;
        break;
      }
  }
  if (trimBottom) {
    bottom = top;
    for (int32_t y = pxH - 1; y >= top; --y)
      if (RowHasDark(Row(bitmap, y), pxW)) {
        bottom = y + 1;
        break;
      }
  }
  int32_t left = trimLeft ? pxW : 0, right = trimRight ? -1 : pxW;
  if (trimLeft || trimRight) {
    for (int32_t y = top; y < bottom; ++y) {
      const uint32_t* row = Row(bitmap, y);
      if (trimLeft)
        for (int32_t x = 0; x < left; ++x)
          if (IsDark(row[x])) {
            left = x;
            break;
          }
      if (trimRight)
        for (int32_t x = pxW - 1; x > right; --x)
          if (IsDark(row[x])) {
            right = x;
            break;
          }
    }
    if (trimRight) right += 1;
  }
  if (left >= right) left = right = 0;
  if (top >= bottom) top = bottom = 0;
  const double mmPerPixel = scale == kTrimPixelsPerMm ? 0.1 : 1 / scale;
  info.x0 = left * mmPerPixel;
  info.y0 = top * mmPerPixel;
  info.x1 = right * mmPerPixel;
  info.y1 = bottom * mmPerPixel;
  return true;
}

// The label size for a content of w x h mm: the size mapping table first,
// then the nearest paper of the printer model (with the added margins).
void ChooseLabel(PageInfo& info) {
  double w = info.x1 - info.x0, h = info.y1 - info.y0;
  if (const SizeMapping* entry = FindSizeMapping(SizeMappingList, w, h)) {
    info.labelName = SizeText(entry->labelWidth, entry->labelLength);
    info.labelWidth = w > h ? entry->labelLength : entry->labelWidth;
    info.labelHeight = w > h ? entry->labelWidth : entry->labelLength;
    return;
  }
  double margin = 2 * AppSettings::AddMargins;
  if (const DevicePaper* paper = FindNearestDevicePaper(DevicePaperList, w + margin, h + margin)) {
    info.labelName = paper->name;
    info.labelWidth = w > h ? paper->length : paper->width;
    info.labelHeight = w > h ? paper->width : paper->length;
    return;
  }
  info.labelWidth = info.labelHeight = 0;
  info.labelName.Clear();
}

}  // namespace

int32_t AnalysePdfFile(const vessa::UniStr& path, PageInfoArray& pages, const bool removeMargin[4]) {
  TrimCanvas canvas;
  ViewDocument document;
  LONG count = 0;
  if (PdfView_Create(&document.handle) < 0 || PdfView_OpenFile(document.handle, path.CStr(), nullptr) < 0 ||
      PdfView_GetPageCount(document.handle, &count) < 0)
    return 0;
  pages.SetCount(count);
  if (count <= 0 || pages.Count() != count) return 0;
  const bool trim = removeMargin[0] || removeMargin[1] || removeMargin[2] || removeMargin[3];
  int64_t rendered = 0;
  for (int32_t i = 0; i < count; ++i) {
    double width = 0, height = 0;
    if (PdfView_GetPageSize(document.handle, i, &width, &height) < 0) return 0;
    PageInfo& info = pages[i];
    info.pageWidth = MmFromPoints(width);
    info.pageHeight = MmFromPoints(height);
    if (trim) {
      // Only pages too large for the full scale draw on the document's
      // share: a label job of any length keeps its pages' full scale.
      const double fullPixels = info.pageWidth * info.pageHeight * kTrimPixelsPerMm * kTrimPixelsPerMm;
      const bool oversized = fullPixels > (double)kTrimMaxPixels;
      const int64_t maxPixels = oversized && rendered >= kTrimDocumentPixels ? kTrimLatePixels : kTrimMaxPixels;
      int64_t spent = 0;
      if (!TrimPage(document.handle, i, removeMargin, maxPixels, canvas, info, spent)) return 0;
      if (oversized) rendered += spent;
    } else {
      info.x0 = info.y0 = 0;
      info.x1 = info.pageWidth;
      info.y1 = info.pageHeight;
    }
    ChooseLabel(info);
  }
  return count;
}

namespace {

// The whole regular file at `path` into `data` (left empty when there is
// none). A row's file is opened again by its name when it is printed, and
// anything may stand there by then: a pipe would hold the print run until
// something wrote to it, so the name is opened once without waiting and only
// a regular file is read, through that handle.
bool LoadRegularFile(const vessa::UniStr& path, vessa::MemStream& data) {
  MemStream_Clear(data.Record());
  HANDLE file = platform::openRegularFile(path.CStr());
  if (file == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER size{};
  bool whole = GetFileSizeEx(file, &size) && size.QuadPart <= kMaxDocumentBytes;
  std::vector<char> buffer(whole ? 1 << 16 : 0);
  for (int64_t left = whole ? size.QuadPart : 0; left > 0;) {
    DWORD done = 0;
    if (!ReadFile(file, buffer.data(), (DWORD)std::min<int64_t>(left, (int64_t)buffer.size()), &done, nullptr) ||
        done == 0 || data.Write(buffer.data(), (int32_t)done) != (int32_t)done) {
      whole = false;
      break;
    }
    left -= done;
  }
  CloseHandle(file);
  return whole;
}

}  // namespace

void PDFPage::Open(const vessa::UniStr& path) {
  Close();
  const bool loaded = LoadRegularFile(path, data);
  int64_t size = data.Size();
  if (loaded && size > 0 && size <= UINT32_MAX && PdfView_Create(&document) >= 0 &&
      PdfView_OpenMemory(document, data.Data(), (DWORD)size, nullptr) >= 0)
    return;
  Close();
  throw Exception(QStringLiteral("PDF 파일을 읽을 수 없습니다. (PDFPage::OpenDoc)"));
}

void PDFPage::SelectPage(int32_t index) {
  if (index == currentPage) return;
  currentPage = index;
  double width = 0, height = 0;
  if (PdfView_GetPageSize(document, index, &width, &height) < 0) width = height = 0;
  pageWidthMm = MmFromPoints(width);
  pageHeightMm = MmFromPoints(height);
}

int32_t PDFPage::Draw(HDC dc, const RECT& pageRect, const RECT& clipRect, int32_t rotation, bool printing) {
  RECT page = pageRect, clip = clipRect;
  PDFVIEW_DRAW draw{&page, &clip, (4 - (rotation & 3)) & 3, PDFVIEW_MODE_SCREEN};
  if (printing) {
    draw.flags |= PDFVIEW_FLAG_PRINTING;
    draw.mode = PDFVIEW_MODE_PRINT;
  }
  return PdfView_DrawPage(document, currentPage, dc, &draw);
}

void PDFPage::Close() {
  if (!document) return;
  PdfView_Delete(document);
  document = nullptr;
  currentPage = -1;
  pageWidthMm = pageHeightMm = 0;
}

}  // namespace stikora
