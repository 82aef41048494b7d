// The print engine: the jobs of the last print command (each job one printer
// document of pages drawn from PDF files), and the printing of them on the
// output printer with its device paper's device mode, rotation, placement,
// bitmap bands, white bands and the numbering text.
#pragma once
#include "Common.h"
#include "Report.h"
#include "platform/gdi.h"
#include "vessa/ArrayT.h"
#include "vessa/UniStr.h"

namespace stikora {

// One page to print. Millimetres.
struct Page {
  vessa::UniStr path;  // the PDF file: a queue file or the separator label
  int32_t pageIndex = 0;  // 0-based page of that file
  double pageWidth = 0, pageHeight = 0;
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // content rectangle: left, top, right, bottom
  double labelWidth = 0, labelHeight = 0;  // labelHeight lies along the page's vertical axis
  vessa::UniStr labelName;
  int32_t number = -1;  // the numbering value, -1 for none
};

using PageList = vessa::ArrayT<Page>;

struct Job {
  int32_t copies = 0;  // copies the printer makes of the whole document
  PageList pages;
};

using TJobList = vessa::ArrayT<Job>;

// The jobs of the last print command.
extern TJobList JobList;

// The most copies one document can ask of the printer (the device mode holds
// them in 16 bits).
constexpr int32_t kMaxJobCopies = 32767;

// Every job of JobList, first to last (last to first with ReverseOrder). The
// run's view sees every page start and lets events run between pages and
// bands; its CancelRequested stops the run, its CollateCopies collates.
void PrintJobList(PrintRunReport& run);
// One job as one printer document; raises Exception on every failure and on
// cancel ("취소되었습니다."), after aborting the document.
void PrintJob(PrintRunReport& run, Job& job);

// Quarter and half turns of a page's size, content rectangle and label size, in place.
void RotatePageLeft(Page& page);   // counter-clockwise, rotation code 1
void RotatePage180(Page& page);    // code 2
void RotatePageRight(Page& page);  // clockwise, code 3

// ---- the arithmetic of a page's placement ----------------------------------------------
// Millimetres to device pixels at `dpi` (unrounded).
double MmToPixels(double mm, int32_t dpi);
// v + 0.5 truncated toward zero (kept inside the int range).
int32_t RoundPixels(double v);
// The rotation code for the setting `rotate` of a label of
// that orientation on a device of that orientation ('P' or 'L'); applies the
// turn to the page.
int32_t RotateForDevice(Page& page, RotateCode rotate, char labelOrientation, char deviceOrientation);

struct PagePlacement {
  double boxW = 0, boxH = 0;  // the label plus 1 mm on every side, pixels
  double boxLeftPx = 0, boxTopPx = 0;  // the box on the page
  double pageWPx = 0, pageHPx = 0;
  RECT page{};  // where the whole page lands on the device
  RECT box{};   // the box on the device
};
// The box centred on the printable area (horzRes x vertRes), shifted right by offsetPx.
PagePlacement PlacePage(const Page& page, int32_t horzRes, int32_t vertRes, int32_t dpiX, int32_t dpiY,
                        int32_t offsetPx);

// Where the numbering text of textW x textH pixels starts (TextOutW's point),
// for the box rectangle, the box's unrounded size, the rotation code and the
// numbering's align and offsets (points).
POINT NumberingPoint(const RECT& box, double boxW, double boxH, int32_t code, NumberingAlignCode align, int32_t xPt,
                     int32_t yPt, int32_t dpiX, int32_t dpiY, int32_t textW, int32_t textH);

}  // namespace stikora
