// The precut exchange: after a print run the cutter is told over TCP how many
// labels are coming ("CUT<n>\r\nPRE\r\n"), and its reply lines are followed
// until it reports "Job Complete"; the advanced options dialog tests a
// connection to the same device.
#pragma once
#include <QString>

#include <cstdint>

namespace stikora {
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

// A connection test: connected, with the seconds the connect took, or the
// library's reason.
struct CutterTestResult {
  bool connected = false;
  double seconds = 0;
  QString error;
};
// Connects to the cutter at host:port (receive and send time-outs 5000 ms,
// the connect time-out the client's own) and closes the line again.
CutterTestResult TestCutterConnection(const QString& host, int32_t port);

}  // namespace stikora
