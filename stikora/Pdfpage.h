// PDF pages: the analysis of a queue file (each page's size, its content
// rectangle after the optional trimming of white margins, and the label size
// chosen for it), and PDFPage, one document held in memory whose pages the
// print engine and the preview draw into device contexts.
#pragma once
#include <QObject>

#include <functional>
#include <vector>

#include "Pagemeasure.h"
#include "platform/gdi.h"
#include "platform/pdfview.h"
#include "vessa/ArrayT.h"
#include "vessa/MemStream.h"
#include "vessa/UniStr.h"

class QSocketNotifier;
class QTimer;

namespace stikora {

// The analysis of one page: one row of the label list. Millimetres.
struct PageInfo {
  double pageWidth = 0, pageHeight = 0;
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // content rectangle: left, top, right, bottom
  double labelWidth = 0, labelHeight = 0;  // 0 and 0 when no label size was found
  vessa::UniStr labelName;                 // empty when no label size was found
};

using PageInfoArray = vessa::ArrayT<PageInfo>;

// Measures every page of the PDF at `path` into `pages` (one element per page;
// elements of an earlier call are reused) and returns the page count, or 0
// when the file cannot be read, has no pages, or a page cannot be measured.
// `removeMargin` (left, top, right, bottom) selects the edges to trim.
int32_t AnalysePdfFile(const vessa::UniStr& path, PageInfoArray& pages, const bool removeMargin[4]);
// A measured page's row analysis: its size and content rectangle, and the
// label size chosen for that content.
void FillPageInfo(const PageGeometry& page, PageInfo& info);

// The time a new document's check may take: kPageCheckDeadlineMs, or the
// milliseconds in the environment variable STIKORA_PAGE_CHECK_MS (1 to
// 600000) when it holds a number.
constexpr int32_t kPageCheckDeadlineMs = 10000;
int32_t PageCheckDeadlineMs();

// The check of a new document in the page check helper: every page measured
// (and trimmed as `removeMargin` asks) in a process of the program's own,
// under a deadline, so that a document that would render for hours, or crash
// the renderer, never holds or ends the program. The helper reads the file
// through the descriptor of the handle opened here. `done` runs once on the
// window thread when the outcome is known (never from the constructor), from
// within the check's own notification: a check is deleted later (deleteLater),
// not from `done`. Deleting a check that still runs kills its helper.
class PageCheck : public QObject {
 public:
  enum class Outcome {
    Running,
    Passed,      // `pages` holds every page
    Unreadable,  // no readable PDF, or a page that cannot be measured
    TimedOut,    // still running at the deadline: killed
    Crashed,     // the helper ended by a signal (`detail`)
    Failed,      // it ended with a code (`detail`) before it replied
    BadReport,   // its reply does not hold together
    NoHelper,    // the helper cannot be found or started
  };
  PageCheck(const vessa::UniStr& path, const bool removeMargin[4], int32_t deadlineMs, std::function<void()> done);
  ~PageCheck() override;

  Outcome outcome = Outcome::Running;
  int32_t detail = 0;
  std::vector<PageGeometry> pages;

 private:
  void Poll();
  void Finish(Outcome result);

  HPDFVIEWCHECK check_ = nullptr;
  std::function<void()> done_;
  QSocketNotifier* notifier_ = nullptr;
  QTimer* deadline_ = nullptr;
};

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
