// PDF page analysis: each page of a queue file measured in millimetres, its
// white margins trimmed on a rendering of the page when asked, and a label
// size chosen for it; and PDFPage, the document the print engine and the
// preview draw from.
#include "Pdfpage.h"

#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "Common.h"
#include "Devicepaper.h"
#include "Sizemapping.h"
#include "platform/file.h"
#include "platform/thread.h"
#include "vessa/Bitmap.h"

namespace stikora {

namespace {

// Owns the renderer's document for the length of one analysis.
struct ViewDocument {
  HPDFVIEW handle = nullptr;
  ~ViewDocument() { PdfView_Delete(handle); }
};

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

void FillPageInfo(const PageGeometry& page, PageInfo& info) {
  info.pageWidth = page.pageWidth;
  info.pageHeight = page.pageHeight;
  info.x0 = page.x0;
  info.y0 = page.y0;
  info.x1 = page.x1;
  info.y1 = page.y1;
  ChooseLabel(info);
}

int32_t AnalysePdfFile(const vessa::UniStr& path, PageInfoArray& pages, const bool removeMargin[4]) {
  ViewDocument document;
  if (PdfView_Create(&document.handle) < 0 || PdfView_OpenFile(document.handle, path.CStr(), nullptr) < 0) return 0;
  std::vector<PageGeometry> measured;
  const int32_t count = MeasurePages(document.handle, removeMargin, false, measured);
  if (count <= 0) return 0;
  pages.SetCount(count);
  if (pages.Count() != count) return 0;
  for (int32_t i = 0; i < count; ++i) FillPageInfo(measured[(size_t)i], pages[i]);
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

// ---- the page check ---------------------------------------------------------------

namespace {

// The most a helper may report: one record per page of a document within
// kMaxDocumentBytes has room to spare (a page costs a PDF far more bytes).
constexpr DWORD kMaxReportBytes = 64u << 20;

}  // namespace

int32_t PageCheckDeadlineMs() {
  const char* text = std::getenv("STIKORA_PAGE_CHECK_MS");
  if (!text || !*text) return kPageCheckDeadlineMs;
  char* end = nullptr;
  const long ms = std::strtol(text, &end, 10);
  return *end || ms < 1 || ms > kMaxPageCheckDeadlineMs ? kPageCheckDeadlineMs : (int32_t)ms;
}

PageCheck::PageCheck(const vessa::UniStr& path, const bool removeMargin[4], int32_t deadlineMs,
                     std::function<void()> done)
    : done_(std::move(done)) {
  // The helper reads the file through this handle: whatever the name leads
  // to later, it checks the regular file that stood there now.
  HANDLE file = platform::openRegularFile(path.CStr());
  if (file == INVALID_HANDLE_VALUE) {
    QTimer::singleShot(0, this, [this] { Finish(Outcome::Unreadable); });
    return;
  }
  const std::u16string word = PageCheckWord(removeMargin);
  LONG started = PdfView_CheckStart(kPageCheckProgram, file, word.c_str(), kMaxReportBytes, &check_);
  CloseHandle(file);
  if (started < 0) {
    QTimer::singleShot(0, this, [this] { Finish(Outcome::NoHelper); });
    return;
  }
  notifier_ = new QSocketNotifier(PdfView_CheckFd(check_), QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, [this] { Poll(); });
  deadline_ = new QTimer(this);
  deadline_->setSingleShot(true);
  deadline_->setTimerType(Qt::PreciseTimer);
  connect(deadline_, &QTimer::timeout, this, [this] { Finish(Outcome::TimedOut); });
  deadline_->start(deadlineMs);
}

PageCheck::~PageCheck() {
  delete notifier_;  // before its descriptor closes
  PdfView_CheckEnd(check_);
}

void PageCheck::Poll() {
  if (outcome != Outcome::Running) return;
  const void* data = nullptr;
  DWORD size = 0;
  LONG status = 0;
  LONG result = PdfView_CheckPoll(check_, &data, &size, &status);
  if (result == PDFVIEW_CHECK_RUNNING) return;
  detail = status;
  if (result == PDFVIEW_OK) {
    const int32_t count = DecodeCheckReport(data, size, pages);
    Finish(count > 0 ? Outcome::Passed : count == 0 ? Outcome::Unreadable : Outcome::BadReport);
  } else if (result == PDFVIEW_E_HELPER_SIGNAL) {
    Finish(Outcome::Crashed);
  } else {
    Finish(result == PDFVIEW_E_HELPER_OUTPUT ? Outcome::BadReport : Outcome::Failed);
  }
}

void PageCheck::Finish(Outcome result) {
  if (outcome != Outcome::Running) return;
  outcome = result;
  if (result != Outcome::Passed) pages.clear();
  // The helper goes now: killed when it still runs (the deadline). The
  // notifier may be the one reporting: it is only switched off here.
  if (notifier_) notifier_->setEnabled(false);
  if (deadline_) deadline_->stop();
  PdfView_CheckEnd(check_);
  check_ = nullptr;
  if (done_) {
    auto done = std::move(done_);
    done_ = nullptr;
    done();
  }
}

}  // namespace stikora
