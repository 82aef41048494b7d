// The precut exchange: after a print run the cutter is told over TCP how many
// labels are coming ("CUT<n>\r\nPRE\r\n"), and its reply lines are followed
// until it reports "Job Complete"; the advanced options dialog tests a
// connection to the same device.
#pragma once
#include <cstdint>

class QObject;

namespace stikora {
class TAdvancedOptionsForm;
class PrintRunReport;

// The labels announced to the cutter: copies x pages of the first job of the
// last print command (5 when it made none), plus PrecutInfo.addLabel (none
// when it is below 0).
int32_t PrecutCount();

// The longest reply line kept; the rest of a longer line is dropped up to its
// line feed, so a cutter that never ends a line cannot exhaust memory.
constexpr int32_t kCutterLineMax = 1024;

// Runs the exchange on the window thread, its status lines shown by the
// run's view. Failures are shown captioned "프리컷 오류" and set the run's
// CancelRequested; a CancelRequested set meanwhile (the cancel button) ends it.
void SendPrecut(PrintRunReport& run);

// The dialog's "연결 테스트": connects to the address and port typed in the
// dialog and reports the outcome in a message box.
void PrecutTestBtnClick(TAdvancedOptionsForm& dialog, QObject* sender);

}  // namespace stikora
