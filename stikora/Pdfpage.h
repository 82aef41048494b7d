// PDF pages: the analysis of a queue file (each page's size, its content
// rectangle after the optional trimming of white margins, and the label size
// chosen for it), and PDFPage, one document held in memory whose pages the
// print engine and the preview draw into device contexts.
#pragma once
#include "platform/gdi.h"
#include "platform/pdfview.h"
#include "vessa/ArrayT.h"
#include "vessa/MemStream.h"
#include "vessa/UniStr.h"

namespace stikora {

// The analysis of one page: one row of the label list. Millimetres.
struct PageInfo {
  double pageWidth = 0, pageHeight = 0;
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // content rectangle: left, top, right, bottom
  double labelWidth = 0, labelHeight = 0;  // 0 and 0 when no label size was found
  vessa::UniStr labelName;                 // empty when no label size was found
};

using PageInfoArray = vessa::ArrayT<PageInfo>;

// The trimming renders pages at 10 pixels per millimetre; a page larger than
// this many pixels is rendered at the coarser scale that fits it.
constexpr int64_t kTrimMaxPixels = int64_t(1) << 24;
// Pixels one document's oversized pages (those rendered at the coarser scale)
// may use: once they have, each further oversized page is rendered at the
// scale that fits kTrimLatePixels, so that a small file listing thousands of
// huge pages cannot hold the window for minutes. Pages that fit the full
// scale, every label's, never count and never change scale.
constexpr int64_t kTrimDocumentPixels = int64_t(1) << 30;
constexpr int64_t kTrimLatePixels = int64_t(1) << 16;

// The largest file PDFPage reads into memory: the renderer refuses to
// analyse larger ones, so no row ever names one.
constexpr int64_t kMaxDocumentBytes = int64_t(256) << 20;

// Measures every page of the PDF at `path` into `pages` (one element per page;
// elements of an earlier call are reused) and returns the page count, or 0
// when the file cannot be read, has no pages, or a page cannot be measured.
// `removeMargin` (left, top, right, bottom) selects the edges to trim.
int32_t AnalysePdfFile(const vessa::UniStr& path, PageInfoArray& pages, const bool removeMargin[4]);

// One open PDF document, read whole into memory so that its pages can be
// drawn again and again without reading the file.
class PDFPage {
 public:
  PDFPage() = default;
  PDFPage(const PDFPage&) = delete;
  PDFPage& operator=(const PDFPage&) = delete;
  ~PDFPage() { Close(); }

  // Reads the file anew and opens it; raises Exception when it is no
  // readable PDF (the handle is then closed).
  void Open(const vessa::UniStr& path);
  // Makes `index` the current page and reads its size (0 x 0 when the page
  // has none).
  void SelectPage(int32_t index);
  void OpenPage(const vessa::UniStr& path, int32_t index) {
    Open(path);
    SelectPage(index);
  }
  // Draws the current page: the whole page, turned by `rotation` (0 none,
  // 1 a quarter turn to the left, 2 half a turn, 3 a quarter turn to the
  // right), scaled into `pageRect`; only `clipRect` is drawn. The renderer's
  // result (negative: failure).
  int32_t Draw(HDC dc, const RECT& pageRect, const RECT& clipRect, int32_t rotation, bool printing);
  // Drops the document; the bytes stay until the next Open or the end.
  void Close();

  int32_t currentPage = -1;
  HPDFVIEW document = nullptr;
  vessa::MemStream data;
  double pageWidthMm = 0, pageHeightMm = 0;
};

}  // namespace stikora
