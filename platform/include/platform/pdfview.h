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

// ---- checks in a helper process ----------------------------------------------------
// poppler has no deadline and no way to stop a drawing: forms that draw one
// another twice over at every level cost 2^depth operations, and a damaged
// file can crash it. A program that must stay answering reads a document it
// has not seen in a helper process of its own first, and kills the helper
// when it stops waiting.
//
// The helper's standard input and output are one end of a Unix socket. For
// each document it receives one message, a short text with the document's
// open descriptor (SCM_RIGHTS), and writes one reply: its length in 4 bytes
// (host order), then the reply. It then waits for the next message: loading
// and warming a helper costs more than checking a label job, so a helper that
// replied in full is kept for the next check (a few at most), while one that
// failed, ran out of time or said too much is killed. Each check has a helper
// to itself.
typedef struct PdfViewCheck_* HPDFVIEWCHECK;  // null: none

#define PDFVIEW_CHECK_RUNNING 1         // no reply yet, and the helper has not ended
#define PDFVIEW_E_HELPER (-7)           // the helper program cannot be found or started
#define PDFVIEW_E_HELPER_EXIT (-8)      // it ended without a reply, with its exit code in *detail
#define PDFVIEW_E_HELPER_SIGNAL (-9)    // it was ended by a signal (the signal in *detail) before it replied
#define PDFVIEW_E_HELPER_OUTPUT (-10)   // its reply is longer than the caller's limit

// Hands the open file `file` (a handle of the platform's file layer, open for
// reading) with the text `argument` to a helper: the program `helper`, a file
// name looked up beside the program's module path and then beside the running
// executable (a build tree runs the program from there while its module path
// names the data folder). Replies longer than `outputLimit` bytes fail.
PLATFORM_API LONG PdfView_CheckStart(LPCWSTR helper, HANDLE file, LPCWSTR argument, DWORD outputLimit,
                                     HPDFVIEWCHECK* check);
// A descriptor that turns readable when the helper replies or ends (for an
// event loop's notifier); -1 for a handle that is not a check.
PLATFORM_API int PdfView_CheckFd(HPDFVIEWCHECK check);
// Takes what the helper has written. PDFVIEW_CHECK_RUNNING until its reply is
// whole; then PDFVIEW_OK with the reply in *data and *size (valid until
// PdfView_CheckEnd), or a PDFVIEW_E_HELPER_* failure with its code or signal
// in *detail. Never waits for the helper's work.
PLATFORM_API LONG PdfView_CheckPoll(HPDFVIEWCHECK check, const void** data, DWORD* size, LONG* detail);
// Frees the handle: a helper that replied waits for the next check, any other
// is killed and collected. A null handle is ignored.
PLATFORM_API LONG PdfView_CheckEnd(HPDFVIEWCHECK check);

#ifdef __cplusplus
}

static_assert(sizeof(void*) != 8 || (sizeof(PDFVIEW_DRAW) == 24 && offsetof(PDFVIEW_DRAW, flags) == 16),
              "PDFVIEW_DRAW layout");
#endif
