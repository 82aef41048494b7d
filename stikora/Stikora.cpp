// The program entry: the command-line words that run without a window, the
// single-instance rule, then the main window in the notification area.
#include <QFont>
#include <QObject>

#include <cstdlib>
#include <string>

#include "Common.h"
#include "Main.h"
#include "Printers.h"
#include "Util.h"
#include "Winbridge.h"
#include "platform/heap.h"
#include "platform/shell.h"
#include "platform/thread.h"
#include "vessa/core/number.h"

using namespace stikora;

namespace {

constexpr char16_t kClassName[] = u"TStikoraMainForm";
constexpr char16_t kCaption[] = u"Stikora";

// The decimal integer of a whole parameter; false when it is not one.
bool ReadDelay(const std::u16string& text, int32_t* seconds) {
  return ParseInt32(text.data(), static_cast<int32_t>(text.size()), seconds);
}

// Korean text where the requested face is missing (a Windows font name in
// the form and the numbering settings).
void AddFontFallbacks() {
  QFont::insertSubstitutions(QStringLiteral("맑은 고딕"),
                             {QStringLiteral("Malgun Gothic"), QStringLiteral("NanumGothic"),
                              QStringLiteral("Noto Sans CJK KR"), QStringLiteral("Noto Sans KR")});
}

int RunWindow(int argc, char** argv) {
  // Without a display the window still runs, off screen.
  if (!std::getenv("QT_QPA_PLATFORM") && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  StikoraApplication app(argc, argv);
  app.setApplicationDisplayName(QStringLiteral("Stikora"));
  app.setApplicationName(QStringLiteral("Stikora"));
  app.setQuitOnLastWindowClosed(false);
  AddFontFallbacks();
  // The desktop's log-off ends the session as for any other window of the system.
  QObject::connect(&app, &QGuiApplication::commitDataRequest, [] { Platform_EndSession(ENDSESSION_LOGOFF); });
  try {
    TStikoraMainForm form;
    QObject::connect(&form, &TStikoraMainForm::closed, &app, &QCoreApplication::quit, Qt::QueuedConnection);
    app.exec();
  } catch (...) {
    ShowCurrentException();
  }
  return 0;
}

int WinMain(int argc, char** argv) {
  Platform_SetProgramVersion(STIKORA_VERSION);

  INT count = 0;
  LPWSTR* parameters = CommandLineToArgvW(GetCommandLineW(), &count);
  std::u16string programPath(GetProgramPath().CStr());
  for (INT i = 1; parameters && i < count; ++i) {
    std::u16string parameter(parameters[i]);
    if (parameter.empty()) continue;
    CharLowerBuffW(parameter.data(), static_cast<DWORD>(parameter.size()));
    if (parameter[0] != u'-' && parameter[0] != u'/') continue;
    std::u16string word = parameter.substr(1, 256);

    int exitCode = -1;
    if (word == u"close") {
      for (int round = 0; round < 10; ++round) {
        HWND window = FindWindowW(kClassName, kCaption);
        if (!window) break;
        PostMessageW(window, WM_CLOSE, 0, 0);
        Sleep(1000);
      }
      exitCode = 0;
    } else if (word == u"init") {
      StoreInstallPath();
      AddFirewallException(u"Stikora", programPath.c_str());
      PrepareDriverPrinter();
      SetDriverPrinterResolution();
      exitCode = 0;
    } else if (word == u"fin") {
      RemoveFirewallException(programPath.c_str());
      exitCode = 0;
    } else if (word == u"delay") {
      int32_t seconds = 0;
      ++i;  // the next parameter is consumed whatever it holds
      if (i < count && ReadDelay(parameters[i], &seconds) && seconds >= 1)
        Sleep(static_cast<DWORD>(seconds) * 1000u);
    } else if (word == u"debugmode") {
      AppSettings::DebugMode = true;
    } else if (word == u"checkdriver") {
      exitCode = CheckDriverInstalled() ? 1 : 0;
    }
    if (exitCode >= 0) {
      LocalFree(parameters);
      return exitCode;
    }
  }
  if (parameters) LocalFree(parameters);

  if (HWND window = FindWindowW(kClassName, kCaption)) {
    BringWindowToFront(window);
    return 0;
  }
  return RunWindow(argc, argv);
}

}  // namespace

int main(int argc, char** argv) { return WinMain(argc, argv); }
