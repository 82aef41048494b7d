// The PDF page renderer the program measures and draws its labels with: a
// document handle that holds one PDF read from a file or from the caller's
// memory, its page count, each page's size in points, and the drawing of a page
// (or a clip of it) into a device context. Pages are rendered by poppler through
// cairo: printer DCs receive vector drawing on their PDF page, memory DCs over
// 24- and 32-bit DIB sections are rendered in an image first and written into
// their bits, any other DC through the GDI layer's cairo canvas.
//
// Every call returns a LONG: >= 0 is success, a negative PDFVIEW_E_* value a
// failure. A page's size and its drawing both follow the page's own /Rotate, so
// the size is the upright page as it is drawn with no extra turn.
#pragma once
#include "platform/gdi.h"
#include "platform/types.h"

typedef struct PdfViewDocument_* HPDFVIEW;  // null: none

#define PDFVIEW_OK 0
#define PDFVIEW_E_INVALIDARG (-1)  // a null or stale handle, a null pointer, a bad argument
#define PDFVIEW_E_NODOCUMENT (-2)  // nothing has been opened into the handle
#define PDFVIEW_E_OPEN (-3)        // the file cannot be read, or it is no PDF poppler can read
#define PDFVIEW_E_PAGE (-4)        // no such page, or the page cannot be read or has no size
#define PDFVIEW_E_MEMORY (-5)      // an image for the drawing could not be made
#define PDFVIEW_E_DC (-6)          // the device context cannot be drawn on (no bitmap, no page)

// Draw flags: bits 0-1 turn the page clockwise by that many quarter turns
// before it is scaled into the page rectangle; the printing bits (or mode 1)
// render the page as for a printer (annotations meant for print only, no
// screen-only ones).
#define PDFVIEW_FLAG_ROTATE_MASK 0x03
#define PDFVIEW_FLAG_PRINTING 0x14
#define PDFVIEW_MODE_SCREEN 0
#define PDFVIEW_MODE_PRINT 1

typedef struct PDFVIEW_DRAW_ {
  // Where the whole (turned) page lands, in the DC's device pixels; it may
  // start at negative coordinates and reach past the DC's surface.
  const RECT* page;
  // The part of the DC that is drawn; nothing outside it is touched.
  const RECT* clip;
  LONG flags;
  LONG mode;
} PDFVIEW_DRAW;

#ifdef __cplusplus
extern "C" {
#endif

// A new empty document handle in *document.
PLATFORM_API LONG PdfView_Create(HPDFVIEW* document);
// Reads the PDF at `path` (a drive path or a POSIX path) into the handle,
// replacing what it held; `reserved` must be null. On failure the handle holds
// nothing.
PLATFORM_API LONG PdfView_OpenFile(HPDFVIEW document, LPCWSTR path, void* reserved);
// The same over `size` bytes at `data`, which are borrowed: they must stay
// unchanged until the handle is deleted or opened again.
PLATFORM_API LONG PdfView_OpenMemory(HPDFVIEW document, const void* data, DWORD size, void* reserved);
PLATFORM_API LONG PdfView_GetPageCount(HPDFVIEW document, LONG* count);
// Page `page` (from 0) in points (1/72 inch), its /Rotate applied.
PLATFORM_API LONG PdfView_GetPageSize(HPDFVIEW document, LONG page, double* width, double* height);
// Draws page `page` into `dc` as `draw` describes. An empty page or clip
// rectangle draws nothing and succeeds.
PLATFORM_API LONG PdfView_DrawPage(HPDFVIEW document, LONG page, HDC dc, const PDFVIEW_DRAW* draw);
// Frees the handle and what it holds; a null handle is ignored.
PLATFORM_API LONG PdfView_Delete(HPDFVIEW document);

#ifdef __cplusplus
}

static_assert(sizeof(void*) != 8 || (sizeof(PDFVIEW_DRAW) == 24 && offsetof(PDFVIEW_DRAW, flags) == 16),
              "PDFVIEW_DRAW layout");
#endif
