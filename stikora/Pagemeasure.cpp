// Page measuring: sizes in millimetres and, for the trimmed edges, the content
// rectangle found on a rendering of the page; and the page check helper's
// report of them.
#include "Pagemeasure.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "vessa/Bitmap.h"

namespace stikora {

namespace {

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

// The bitmap the pages are rendered into: it grows to the largest page seen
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

// Renders page `index` at `pixelsPerMm` (or coarser, so that at most
// `maxPixels` pixels are drawn, added to `spent`). With `edge` the content
// rectangle of the chosen edges is cut from the rendering into info.x0..y1.
// False when a page to trim cannot be rendered.
bool DrawPage(HPDFVIEW document, int32_t index, double pixelsPerMm, const bool* edge, int64_t maxPixels,
              TrimCanvas& canvas, PageGeometry& info, int64_t& spent) {
  double scale = pixelsPerMm;
  double area = info.pageWidth * info.pageHeight * scale * scale;
  if (area > (double)maxPixels) scale *= std::sqrt((double)maxPixels / area);
  double w = std::trunc(info.pageWidth * scale), h = std::trunc(info.pageHeight * scale);
  // A page too thin for one pixel at this scale has nothing to examine.
  int32_t pxW = w >= 1 ? (int32_t)std::min(w, (double)maxPixels) : 0;
  int32_t pxH = h >= 1 ? (int32_t)std::min(h, (double)maxPixels) : 0;
  spent += (int64_t)pxW * pxH;

  if (pxW > 0 && pxH > 0) {
    if (!canvas.Fit(pxW, pxH)) return !edge;
    vessa::Bitmap& bitmap = canvas.Bitmap();
    static const uint8_t white[4] = {255, 255, 255, 255};
    bitmap.FillRectPixel(white, BitmapRect{0, 0, pxW, pxH});
    HDC dc = static_cast<HDC>(bitmap.GetDC());
    if (!dc) return !edge;
    RECT rect{0, 0, pxW, pxH};
    PDFVIEW_DRAW draw{&rect, &rect, 0, PDFVIEW_MODE_SCREEN};
    LONG drawn = PdfView_DrawPage(document, index, dc, &draw);
    bitmap.ReleaseDC(dc);
    if (drawn < 0 && edge) return false;
  }
  if (!edge) return true;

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

constexpr uint32_t kReportMagic = 0x4B435053;  // "SPCK"
struct ReportHeader {
  uint32_t magic;
  int32_t count;
};

}  // namespace

int32_t MeasurePages(HPDFVIEW document, const bool removeMargin[4], bool drawEvery,
                     std::vector<PageGeometry>& pages) {
  LONG count = 0;
  if (PdfView_GetPageCount(document, &count) < 0 || count <= 0) return 0;
  pages.clear();
  pages.resize((size_t)count);
  TrimCanvas canvas;
  const bool trim = removeMargin[0] || removeMargin[1] || removeMargin[2] || removeMargin[3];
  const double pixelsPerMm = trim ? kTrimPixelsPerMm : kCheckPixelsPerMm;
  int64_t rendered = 0;
  for (int32_t i = 0; i < count; ++i) {
    double width = 0, height = 0;
    if (PdfView_GetPageSize(document, i, &width, &height) < 0) return 0;
    PageGeometry& info = pages[(size_t)i];
    info.pageWidth = MmFromPoints(width);
    info.pageHeight = MmFromPoints(height);
    info.x0 = info.y0 = 0;
    info.x1 = info.pageWidth;
    info.y1 = info.pageHeight;
    if (!trim && !drawEvery) continue;
    // Only pages too large for the full scale draw on the document's share:
    // a label job of any length keeps its pages' full scale.
    const double fullPixels = info.pageWidth * info.pageHeight * pixelsPerMm * pixelsPerMm;
    const bool oversized = fullPixels > (double)kTrimMaxPixels;
    const int64_t maxPixels = oversized && rendered >= kTrimDocumentPixels ? kTrimLatePixels : kTrimMaxPixels;
    int64_t spent = 0;
    if (!DrawPage(document, i, pixelsPerMm, trim ? removeMargin : nullptr, maxPixels, canvas, info, spent)) return 0;
    if (oversized) rendered += spent;
  }
  return count;
}

std::string EncodeCheckReport(const std::vector<PageGeometry>& pages) {
  ReportHeader header{kReportMagic, (int32_t)pages.size()};
  std::string out(reinterpret_cast<const char*>(&header), sizeof header);
  out.append(reinterpret_cast<const char*>(pages.data()), pages.size() * sizeof(PageGeometry));
  return out;
}

int32_t DecodeCheckReport(const void* data, size_t size, std::vector<PageGeometry>& pages) {
  pages.clear();
  ReportHeader header{};
  if (!data || size < sizeof header) return -1;
  std::memcpy(&header, data, sizeof header);
  const size_t body = size - sizeof header;
  if (header.magic != kReportMagic || header.count < 0 || body % sizeof(PageGeometry) != 0 ||
      body / sizeof(PageGeometry) != (size_t)header.count)
    return -1;
  pages.resize((size_t)header.count);
  if (body) std::memcpy(pages.data(), static_cast<const char*>(data) + sizeof header, body);
  for (const PageGeometry& p : pages)
    for (double v : {p.pageWidth, p.pageHeight, p.x0, p.y0, p.x1, p.y1})
      if (!std::isfinite(v) || v < 0) {
        pages.clear();
        return -1;
      }
  return header.count;
}

std::u16string PageCheckWord(const bool removeMargin[4]) {
  std::u16string word;
  for (int i = 0; i < 4; ++i) word += removeMargin[i] ? u'1' : u'0';
  return word;
}

bool ParsePageCheckWord(const char* word, bool removeMargin[4]) {
  if (!word || std::strlen(word) != 4) return false;
  for (int i = 0; i < 4; ++i) {
    if (word[i] != '0' && word[i] != '1') return false;
    removeMargin[i] = word[i] == '1';
  }
  return true;
}

}  // namespace stikora
