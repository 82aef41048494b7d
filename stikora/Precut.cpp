// The precut exchange with the cutter over TCP: the cut count sent after a
// print run, the reply lines followed to "Job Complete" within the time-outs,
// and the connection test of the advanced options dialog.
#include "Precut.h"

#include <algorithm>
#include <climits>
#include <string_view>

#include "Common.h"
#include "Job.h"
#include "Report.h"
#include "Texts.h"
#include "platform/thread.h"
#include "vessa/Convert.h"
#include "vessa/TcpClient.h"
#include "vessa/core/error.h"

namespace stikora {

using namespace AppSettings;

namespace {

constexpr uint32_t kCutterReceiveTimeout = 300;  // one silent read, then the window's turn
constexpr uint32_t kCutterSendTimeout = 5000;
constexpr uint32_t kTestTimeout = 5000;

// A connect that failed without recording why.
constexpr char16_t kConnectFailed[] = u"Failed to connect.";

void ClearError() { Err_Set(0, nullptr, 0); }
bool ErrorRecorded() { return Err_GetCode() != 0; }
QString ErrorText() {
  const char16_t* message = Err_GetMessage();
  return message ? QString::fromUtf16(message) : QString();
}
// A receive that only timed out: the cutter is quiet, not gone.
bool OnlyTimedOut() {
  const char16_t* message = Err_GetMessage();
  return message && std::u16string_view(message) == u"Read timed out.";
}

void RaiseIfFailed() {
  if (ErrorRecorded()) throw Exception(ErrorText());
}

// The reply line being received, kept to kCutterLineMax bytes.
class CutterLine {
 public:
  // True when the byte ends the line.
  bool Add(char byte) {
    if (length_ < kCutterLineMax) buffer_[length_++] = byte;
    return byte == '\n';
  }
  vessa::Utf8Str Take() {
    vessa::Utf8Str line;
    line.AssignUtf8(buffer_, length_);
    line.Trim(" \t\r\n");
    length_ = 0;
    return line;
  }

 private:
  char buffer_[kCutterLineMax];
  int32_t length_ = 0;
};

// The request goes out whole, however the socket splits it.
void WriteAll(vessa::TcpClient& client, const vessa::Utf8Str& request) {
  const char* bytes = request.CStr();
  int32_t left = request.Length();
  while (left > 0) {
    ClearError();
    int32_t sent = client.Write(bytes, left);
    RaiseIfFailed();
    if (sent <= 0) throw Exception(QStringLiteral("Write timed out."));
    bytes += sent;
    left -= sent;
  }
}

// Reads reply lines until "Job Complete" or a cancel; progress lines go to the label.
void FollowReplies(PrintRunReport& run, vessa::TcpClient& client) {
  CutterLine line;
  while (!run.Run().CancelRequested) {
    ClearError();
    char byte = 0;
    int32_t n = client.Read(&byte, 1, false);
    if (ErrorRecorded() && !OnlyTimedOut()) throw Exception(ErrorText());
    if (n == 1 && line.Add(byte)) {
      vessa::Utf8Str text = line.Take();
      if (text.Length() > 0) {
        if (DebugMode) run.DebugLog(vessa::Utf8StrToUnicodeString(text));
        if (text.Equals("Job Complete")) break;
        if (text.Find("Count") >= 0) run.CutterStatus(vessa::Utf8StrToUnicodeString(text));
      }
    }
    run.ProcessEvents();
  }
}

// Closes the cutter's line gracefully however the exchange ends.
struct GracefulClose {
  vessa::TcpClient& client;
  ~GracefulClose() { client.Disconnect(true); }
};

}  // namespace

int32_t PrecutCount() {
  int64_t count = 5;
  if (JobList.Count() > 0) {
    const Job& job = JobList[0];
    count = static_cast<int64_t>(job.copies) * job.pages.Count();
  }
  // The dialog offers 0 to 10 added labels; a settings file edited below 0
  // would announce fewer labels than print (or a negative count).
  count += std::max<int32_t>(PrecutInfo.addLabel, 0);
  return count > INT32_MAX ? INT32_MAX : count < 0 ? 0 : static_cast<int32_t>(count);
}

void SendPrecut(PrintRunReport& run) {
  run.CutterStatus(QStringLiteral("라벨 출력 준비중..."));
  run.ProcessEvents();

  vessa::TcpClient client;
  GracefulClose closer{client};
  try {
    // The client keeps only the low 16 bits of a port: one out of range in
    // the settings would reach some other port.
    if (PrecutInfo.cutterPort < 0 || PrecutInfo.cutterPort > 65535)
      throw Exception(UiText(kTextBadPort));
    client.SetHost(vessa::Utf8Str(PrecutInfo.cutterIp));
    client.SetPort(static_cast<uint32_t>(PrecutInfo.cutterPort));
    // There is no socket yet, so this records an error that the connect
    // clears; the connection switches Nagle off itself.
    client.SetNagle(false);
    client.SetReceiveTimeout(kCutterReceiveTimeout);
    client.SetSendTimeout(kCutterSendTimeout);

    ClearError();
    bool connected = client.Connect(-1);
    RaiseIfFailed();
    if (!connected) throw Exception(UiText(kConnectFailed));

    vessa::Utf8Str request;
    request.Format("CUT%d\r\nPRE\r\n", PrecutCount());
    if (DebugMode) {
      QString logged = vessa::Utf8StrToUnicodeString(request);
      run.DebugLog(logged.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).trimmed());
    }
    WriteAll(client, request);

    FollowReplies(run, client);

    client.Disconnect(true);
    run.CutterStatus(QStringLiteral("라벨 출력 완료"));
  } catch (const Exception& e) {
    run.ShowError(e.Message(), QStringLiteral("프리컷 오류"));
    // The print command then keeps its rows and files and stays on screen.
    run.Run().CancelRequested = true;
  }
}

CutterTestResult TestCutterConnection(const QString& host, int32_t port) {
  CutterTestResult result;
  if (port < 0 || port > 65535) {
    result.error = UiText(kTextBadPort);
    return result;
  }
  vessa::TcpClient client;
  client.SetHost(vessa::Utf8Str(ToUniStr(host)));
  client.SetPort(static_cast<uint32_t>(port));
  client.SetNagle(false);
  client.SetReceiveTimeout(kTestTimeout);
  client.SetSendTimeout(kTestTimeout);
  ClearError();
  DWORD before = GetTickCount();
  bool connected = client.Connect(-1);
  if (ErrorRecorded() || !connected) {
    result.error = ErrorRecorded() ? ErrorText() : UiText(kConnectFailed);
    return result;
  }
  result.seconds = static_cast<double>(GetTickCount() - before) * 0.001;
  result.connected = true;
  client.Disconnect(true);
  return result;
}

}  // namespace stikora
