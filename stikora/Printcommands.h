// The four print commands of the main window: the rows of the label list
// become the jobs of JobList (copies, numbering values, separator pages), the
// jobs are printed with the progress panel showing, the cutter is told when
// precut is on, and the printed rows are deleted with their files.
#pragma once
#include <cstdint>

#include "vessa/UniStr.h"

class QObject;

namespace stikora {
class TStikoraMainForm;

// The published click handlers of the four print buttons.
void btnPrintByLabelClick(TStikoraMainForm& form, QObject* sender);
void btnPrintAllByLabelClick(TStikoraMainForm& form, QObject* sender);
void btnPrintByCopyClick(TStikoraMainForm& form, QObject* sender);
void btnPrintAllByCopyClick(TStikoraMainForm& form, QObject* sender);

// The most pages one command builds (copies made by the printer not counted).
constexpr int32_t kMaxPagesPerCommand = 100000;
// The largest start number the main window's edit holds: a serial run never
// moves the start past it.
constexpr int32_t kMaxNumberingStart = 999999999;
// SEGMENT_LABELS is used within 0..kMaxSegmentLabels.
constexpr int32_t kMaxSegmentLabels = 100;

// Appends SEGMENT_LABELS separator pages (LibPath "Segment.label") of that
// label size and name to job `jobIndex` of JobList.
void AddSegmentPages(TStikoraMainForm& form, int32_t jobIndex, double labelWidth, double labelHeight,
                     const vessa::UniStr& labelName);
// Prints JobList with the progress panel showing; the precut exchange follows
// when precut is on and the run was not cancelled.
void RunPrintJobs(TStikoraMainForm& form);
// Removes the rows the finished run printed, with their files.
void DeletePrintedRows(TStikoraMainForm& form);

// True from the start of a print command to its end; a command asked for
// meanwhile (an auto-print message dispatched while pages print) is refused.
bool PrintRunUnderWay();

}  // namespace stikora
