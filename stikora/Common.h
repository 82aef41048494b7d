// The program's settings (plain globals, read once at start from Stikora.ini
// beside the program), the folder layout, and small utilities shared by the
// units. The state of a run is apart from them (Runstate.h).
#pragma once
#include <QString>

#include "vessa/ArrayT.h"
#include "vessa/MemBuf.h"
#include "vessa/UniStr.h"

namespace stikora {

// The error the program raises inside an operation; caught and shown at the
// command or event level (the message is Korean UI text).
class Exception {
 public:
  explicit Exception(QString message) : message_(std::move(message)) {}
  const QString& Message() const { return message_; }

 private:
  QString message_;
};

// The settings' integer codes, as Stikora.ini and the controls hold them.
// A stored value outside the list is kept as it is and matches none.
enum PrintRangeCode : int32_t { RangeAllLabels = 0, RangeSelectedLabels = 1 };
enum RotateCode : int32_t {
  RotateNone = 0,
  RotateAutoLeft = 1,   // a quarter turn left when label and paper orientations differ
  RotateAutoRight = 2,  // a quarter turn right when they differ
  Rotate180 = 3,
  RotateLeft = 4,
  RotateRight = 5,
};
enum AutoPrintCode : int32_t { AutoPrintByLabel = 0, AutoPrintAllByLabel = 1, AutoPrintByCopy = 2, AutoPrintAllByCopy = 3 };
// The corner of the label the numbering's x and y are measured from.
enum NumberingAlignCode : int32_t { AlignLeftTop = 0, AlignLeftBottom = 1, AlignRightTop = 2, AlignRightBottom = 3 };

struct TNumberingInfo {
  bool on = false;
  int32_t startNo = 0;  // the next number
  bool serial = false;  // carry the counter over to the next command
  vessa::UniStr fontName;
  int32_t fontSize = 0;   // points
  int32_t fontColor = 0;  // 0x00BBGGRR
  bool bold = false, italic = false, underline = false, strikeout = false;
  NumberingAlignCode align = AlignLeftTop;
  int32_t x = 0, y = 0;  // points from the label edges chosen by align
};

struct TPrecutInfo {
  bool on = false;
  vessa::UniStr cutterIp;
  int32_t cutterPort = 0;
  int32_t addLabel = 0;  // labels added to the cut count
};

// The settings live in their own namespace because a few of their names are
// also the names of operations (ShowCopiesDialog).
namespace AppSettings {
// Folders end with a backslash.
extern vessa::UniStr ExePath, IniPath, LibPath, QuePath, DevicePath;
extern int32_t TimerInterval;  // seconds between queue scans, 1..10
extern bool DebugMode;
extern PrintRangeCode PrintRange;
extern vessa::UniStr PrinterName, PaperSize;
extern RotateCode Rotate;
extern bool PrintAsImage, ReverseOrder;
extern double Gamma;
extern bool RemoveMargin[4];  // left, top, right, bottom
extern double AddMargins;     // mm
extern int32_t SegmentLabels;
extern bool ShowCopiesDialog, AutoHide, AutoPrint;
extern AutoPrintCode AutoPrintType;
extern TNumberingInfo NumberingInfo;
extern TPrecutInfo PrecutInfo;
extern vessa::UniStr PrinterModel;
extern vessa::MemBuf CurrentDevMode;
extern vessa::UniStrArray VirtualPrinterList;
}  // namespace AppSettings

// The running program file and its folder (with the trailing backslash).
vessa::UniStr GetProgramPath();
vessa::UniStr GetProgramFolder();

// The start-up step: folders, settings, the program's virtual printer, the
// virtual printer list and the size mapping table.
void InitSettings();
void LoadSettings();
// Every key of PRINT, NUMBERING and PRECUT (CONFIG is never written).
void SaveSettings();
void SaveNumberingStart();

// "%d.%d.%d.%d" of the file's version; empty when it has none.
vessa::UniStr GetFileVersionText(const char16_t* path);
// The system's text for the calling thread's last error.
vessa::UniStr GetLastErrorText();
// In place over `length` characters (negative: up to the NUL): control
// characters and " * / : < > ? \ | become '_'. The name is also cut (on a
// character boundary) so that it still fits a file name of 255 UTF-8 bytes
// once the queue's longest suffix is added; returns the length kept.
int32_t SanitizeFileName(char16_t* text, int32_t length);
// The longest suffix a queue file name receives ("(9999).label").
constexpr int32_t kQueueSuffixBytes = 12;

// Number texts of the program's files, through the library's own formatting
// (never the C library's, which follows the locale Qt sets).
vessa::UniStr IntText(int32_t value);
// Shortest general notation: 1.0 as "1", one half as "0.5" (15 significant digits).
vessa::UniStr RealText(double value);
// At most `decimals` decimals, then trailing zeros and a bare point dropped;
// "0" for what is not a finite number or rounds to nothing.
vessa::UniStr DecimalText(double value, int32_t decimals);
// Strict readers: the whole text must be the number; false otherwise.
bool ParseInt32(const char16_t* text, int32_t length, int32_t* value);
bool ParseReal(const char16_t* text, int32_t length, double* value);

// Between the library's strings and the UI's text.
vessa::UniStr ToUniStr(const QString& text);
QString ToQString(const vessa::UniStr& text);

}  // namespace stikora
