// Document handles of the PDF page renderer: making, opening from a file or
// from borrowed memory, page count and page size, deleting.
#include "pdfview_internal.h"

#include "platform/errors.h"
#include "platform/file.h"
#include "platform/thread.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <unordered_set>

namespace platform::pdfview {

namespace {

// Handles are pointers the caller holds; the set lets a stale or foreign one
// fail instead of being followed.
std::mutex liveLock;
std::unordered_set<PdfViewDocument_*>& live() {
  static auto* set = new std::unordered_set<PdfViewDocument_*>();
  return *set;
}

void dropPage(PdfViewDocument_& doc) {
  if (doc.page) g_object_unref(doc.page);
  doc.page = nullptr;
  doc.pageIndex = -1;
}

void unload(PdfViewDocument_& doc) {
  dropPage(doc);
  if (doc.document) g_object_unref(doc.document);
  doc.document = nullptr;
  if (doc.bytes) g_bytes_unref(doc.bytes);
  doc.bytes = nullptr;
}

// Takes the bytes (a reference) and reads the PDF from them.
LONG load(PdfViewDocument_& doc, GBytes* bytes) {
  GError* error = nullptr;
  PopplerDocument* document = poppler_document_new_from_bytes(bytes, nullptr, &error);
  if (error) g_error_free(error);
  if (!document) {
    g_bytes_unref(bytes);
    return PDFVIEW_E_OPEN;
  }
  doc.document = document;
  doc.bytes = bytes;
  return PDFVIEW_OK;
}

// The largest file read: it is held in memory whole, and a document whose
// cross-reference is missing is found by reading every byte, so a file of
// gigabytes (a sparse one costs nothing to make) would take that much memory
// and minutes. A label document is a few megabytes; this leaves it ample room.
constexpr LONGLONG kMaxFileBytes = LONGLONG(256) << 20;

// The whole file, read through the platform's file service.
GBytes* readFile(LPCWSTR path) {
  HANDLE file = platform::openRegularFile(path);
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  LARGE_INTEGER size{};
  GBytes* bytes = nullptr;
  if (GetFileSizeEx(file, &size) && size.QuadPart > 0 && size.QuadPart <= kMaxFileBytes) {
    size_t total = (size_t)size.QuadPart;
    auto* data = static_cast<uint8_t*>(g_try_malloc(total));
    size_t have = 0;
    while (data && have < total) {
      DWORD want = (DWORD)std::min<size_t>(total - have, 1u << 30), done = 0;
      if (!ReadFile(file, data + have, want, &done, nullptr) || done == 0) break;
      have += done;
    }
    // A file that shrank while it was read is read as far as it goes.
    if (data && have > 0) bytes = g_bytes_new_take(data, have);
    else g_free(data);
  }
  CloseHandle(file);
  return bytes;
}

}  // namespace

PdfViewDocument_* lookup(HPDFVIEW handle) {
  if (!handle) return nullptr;
  std::lock_guard<std::mutex> hold(liveLock);
  return live().count(handle) ? handle : nullptr;
}

PopplerPage* page(PdfViewDocument_& doc, LONG index) {
  if (!doc.document || index < 0) return nullptr;
  if (doc.page && doc.pageIndex == index) return doc.page;
  if (index >= poppler_document_get_n_pages(doc.document)) return nullptr;
  PopplerPage* page = poppler_document_get_page(doc.document, index);
  if (!page) return nullptr;
  dropPage(doc);
  doc.page = page;
  doc.pageIndex = index;
  return page;
}

bool pageSize(PopplerPage* page, double& width, double& height) {
  poppler_page_get_size(page, &width, &height);
  return std::isfinite(width) && std::isfinite(height) && width > 0 && height > 0;
}

}  // namespace platform::pdfview

using namespace platform::pdfview;

extern "C" {

LONG PdfView_Create(HPDFVIEW* document) {
  if (!document) return PDFVIEW_E_INVALIDARG;
  auto* doc = new PdfViewDocument_();
  {
    std::lock_guard<std::mutex> hold(liveLock);
    live().insert(doc);
  }
  *document = doc;
  return PDFVIEW_OK;
}

LONG PdfView_OpenFile(HPDFVIEW document, LPCWSTR path, void* reserved) {
  PdfViewDocument_* doc = lookup(document);
  if (!doc || !path || reserved) return PDFVIEW_E_INVALIDARG;
  unload(*doc);
  GBytes* bytes = readFile(path);
  if (!bytes) return PDFVIEW_E_OPEN;
  return load(*doc, bytes);
}

LONG PdfView_OpenMemory(HPDFVIEW document, const void* data, DWORD size, void* reserved) {
  PdfViewDocument_* doc = lookup(document);
  if (!doc || (!data && size) || reserved) return PDFVIEW_E_INVALIDARG;
  unload(*doc);
  if (!size) return PDFVIEW_E_OPEN;
  return load(*doc, g_bytes_new_static(data, size));
}

LONG PdfView_GetPageCount(HPDFVIEW document, LONG* count) {
  PdfViewDocument_* doc = lookup(document);
  if (!doc || !count) return PDFVIEW_E_INVALIDARG;
  if (!doc->document) return PDFVIEW_E_NODOCUMENT;
  *count = poppler_document_get_n_pages(doc->document);
  return PDFVIEW_OK;
}

LONG PdfView_GetPageSize(HPDFVIEW document, LONG index, double* width, double* height) {
  PdfViewDocument_* doc = lookup(document);
  if (!doc || !width || !height) return PDFVIEW_E_INVALIDARG;
  if (!doc->document) return PDFVIEW_E_NODOCUMENT;
  PopplerPage* p = page(*doc, index);
  double w = 0, h = 0;
  if (!p || !pageSize(p, w, h)) return PDFVIEW_E_PAGE;
  *width = w;
  *height = h;
  return PDFVIEW_OK;
}

LONG PdfView_Delete(HPDFVIEW document) {
  if (!document) return PDFVIEW_OK;
  {
    std::lock_guard<std::mutex> hold(liveLock);
    if (!live().erase(document)) return PDFVIEW_E_INVALIDARG;
  }
  unload(*document);
  delete document;
  return PDFVIEW_OK;
}

}  // extern "C"
