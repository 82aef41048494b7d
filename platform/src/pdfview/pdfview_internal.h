// The document handle behind the PDF page renderer, shared by its opening and
// its drawing halves.
#pragma once
#include "platform/pdfview.h"

#include <poppler.h>

struct PdfViewDocument_ {
  PopplerDocument* document = nullptr;  // null until something has been opened
  GBytes* bytes = nullptr;              // the PDF's bytes: owned for a file, borrowed for memory
  // The page met last: measuring and drawing usually ask for one page in turn.
  PopplerPage* page = nullptr;
  int pageIndex = -1;
};

namespace platform::pdfview {

// The live document for a handle (null for a null, deleted or foreign one).
PdfViewDocument_* lookup(HPDFVIEW handle);
// The page, kept as the handle's current one; null when it does not exist.
PopplerPage* page(PdfViewDocument_& doc, LONG index);
// The page's size in points with its /Rotate applied; false when it has none.
bool pageSize(PopplerPage* page, double& width, double& height);

}  // namespace platform::pdfview
