// Measuring a document's pages: each page's size and its content rectangle
// after the optional trimming of white margins, rendered at 10 pixels per
// millimetre. Shared by the program and its page check helper, which measures
// a new document in a process of its own, so this unit stands on the library
// and the platform only.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/pdfview.h"

namespace stikora {

// Points to millimetres, multiplied first and divided last: the order decides
// the last bit, and with it where a page edge falls on the 0.1 mm grid.
inline double MmFromPoints(double points) { return points * 25.4 / 72; }

// The longest deadline a page check may be given (STIKORA_PAGE_CHECK_MS);
// a helper ends itself a little after it whatever happens.
constexpr int32_t kMaxPageCheckDeadlineMs = 600000;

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
// Pages that are not trimmed are still drawn once by the page check, at this
// coarser scale: what it looks for is a drawing that does not end, or one
// that crashes the renderer, and that shows at any scale.
constexpr double kCheckPixelsPerMm = 2;

// The largest file read into memory: the renderer refuses to analyse larger
// ones, so no row ever names one.
constexpr int64_t kMaxDocumentBytes = int64_t(256) << 20;

// One page, in millimetres.
struct PageGeometry {
  double pageWidth = 0, pageHeight = 0;
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // content rectangle: left, top, right, bottom
};

// Measures every page of `document` into `pages` and returns the page count,
// or 0 when the document has no pages or a page cannot be measured (or, when
// trimmed, drawn). `removeMargin` (left, top, right, bottom) selects the edges
// to trim; with `drawEvery` the pages that are not trimmed are drawn too, at
// kCheckPixelsPerMm.
int32_t MeasurePages(HPDFVIEW document, const bool removeMargin[4], bool drawEvery,
                     std::vector<PageGeometry>& pages);

// The page check helper's report: a small header, then one PageGeometry per
// page; a count of 0 (and no pages) for a file that is no readable PDF or has
// a page that cannot be measured. Decoding gives the count (0 for such a
// file) or -1 for a report that does not hold together (a count that does not
// fit its size, values that are no sizes).
std::string EncodeCheckReport(const std::vector<PageGeometry>& pages);
int32_t DecodeCheckReport(const void* data, size_t size, std::vector<PageGeometry>& pages);

// The helper's file name (beside the program) and the word that tells it the
// edges to trim: four digits '0' or '1', left, top, right, bottom.
constexpr char16_t kPageCheckProgram[] = u"stikora-pagecheck";
std::u16string PageCheckWord(const bool removeMargin[4]);
bool ParsePageCheckWord(const char* word, bool removeMargin[4]);

}  // namespace stikora
