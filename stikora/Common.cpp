// The settings: their defaults, Stikora.ini read at start and written back
// key by key, the folder layout beside the program, and the number and text
// helpers every unit shares.
#include "Common.h"

#include <cmath>

#include "Printers.h"
#include "Sizemapping.h"
#include "Util.h"
#include "platform/errors.h"
#include "platform/print.h"
#include "platform/shell.h"
#include "vessa/core/format.h"
#include "vessa/core/number.h"

namespace stikora {

namespace AppSettings {
vessa::UniStr ExePath, IniPath, LibPath, QuePath, DevicePath;
int32_t TimerInterval = 0;
bool DebugMode = false;
PrintRangeCode PrintRange = RangeAllLabels;
vessa::UniStr PrinterName, PaperSize;
RotateCode Rotate = RotateNone;
bool PrintAsImage = false, ReverseOrder = false;
double Gamma = 0;
bool RemoveMargin[4] = {};
double AddMargins = 0;
int32_t SegmentLabels = 0;
bool ShowCopiesDialog = false, AutoHide = false, AutoPrint = false;
AutoPrintCode AutoPrintType = AutoPrintByLabel;
TNumberingInfo NumberingInfo;
TPrecutInfo PrecutInfo;
vessa::UniStr PrinterModel;
vessa::MemBuf CurrentDevMode;
vessa::UniStrArray VirtualPrinterList;
}  // namespace AppSettings

using namespace AppSettings;

namespace {

constexpr const char16_t* kConfig = u"CONFIG";
constexpr const char16_t* kPrint = u"PRINT";
constexpr const char16_t* kNumbering = u"NUMBERING";
constexpr const char16_t* kPrecut = u"PRECUT";

// One settings file, read and written key by key.
class Settings {
 public:
  Settings() { file_.SetPath(IniPath); }

  vessa::UniStr Text(const char16_t* section, const char16_t* key, const char16_t* fallback) {
    return file_.ReadString(section, key, fallback);
  }
  int32_t Int(const char16_t* section, const char16_t* key, int32_t fallback) {
    vessa::UniStr text = file_.ReadString(section, key, u"");
    int32_t value;
    return ParseInt32(text.CStr(), text.Length(), &value) ? value : fallback;
  }
  bool Bool(const char16_t* section, const char16_t* key, bool fallback) {
    return Int(section, key, fallback ? 1 : 0) != 0;
  }
  double Real(const char16_t* section, const char16_t* key, double fallback) {
    vessa::UniStr text = file_.ReadString(section, key, u"");
    double value;
    return ParseReal(text.CStr(), text.Length(), &value) ? value : fallback;
  }

  void Write(const char16_t* section, const char16_t* key, const vessa::UniStr& value) {
    file_.WriteString(section, key, value.CStr());
  }
  void WriteInt(const char16_t* section, const char16_t* key, int32_t value) { Write(section, key, IntText(value)); }
  void WriteBool(const char16_t* section, const char16_t* key, bool value) {
    file_.WriteString(section, key, value ? u"1" : u"0");
  }
  void WriteReal(const char16_t* section, const char16_t* key, double value) {
    Write(section, key, RealText(value));
  }

 private:
  IniFile file_;
};

void EndWithBackslash(vessa::UniStr& path) {
  int32_t n = path.Length();
  if (n == 0 || path.CStr()[n - 1] != u'\\') path.Append(u"\\");
}

// A folder key that is missing or empty takes its default: an empty queue
// path would otherwise turn the current drive's root into the queue.
vessa::UniStr Folder(Settings& file, const char16_t* key, const char16_t* fallback) {
  vessa::UniStr path = file.Text(kConfig, key, fallback);
  path.Trim();
  if (path.IsEmpty()) path = fallback;
  EndWithBackslash(path);
  return path;
}

vessa::UniStr DefaultPrinterName() {
  char16_t name[256] = {};
  DWORD size = 255;
  if (!GetDefaultPrinterW(name, &size)) return vessa::UniStr();
  name[255] = 0;
  return vessa::UniStr(name);
}

}  // namespace

vessa::UniStr GetProgramPath() {
  char16_t path[4096] = {};
  DWORD n = GetModuleFileNameW(nullptr, path, 4096);
  return vessa::UniStr(path, n < 4096 ? static_cast<int32_t>(n) : 0);
}

vessa::UniStr GetProgramFolder() {
  vessa::UniStr path = GetProgramPath();
  int32_t folderEnd = 0;
  for (int32_t i = 0; i < path.Length(); ++i)
    if (path.CStr()[i] == u'\\') folderEnd = i + 1;
  path.SetLength(folderEnd);
  return path;
}

void InitSettings() {
  ExePath = GetProgramFolder();
  IniPath.AssignCopy(ExePath);
  IniPath.Append(u"Stikora.ini");
  LibPath.AssignCopy(ExePath);
  LibPath.Append(u"lib\\");

  LoadSettings();
  PrepareDriverPrinter();
  SetDriverPrinterResolution();
  RefreshVirtualPrinterList();
  LoadSizeMappingList();
}

void LoadSettings() {
  Settings file;
  QuePath = Folder(file, u"QUE_PATH", u"C:\\Stikora\\queue\\");
  DevicePath = Folder(file, u"DEVICE_PATH", u"C:\\Stikora\\device\\");
  TimerInterval = file.Int(kConfig, u"TIMER_INTERVAL", 3);
  if (!DebugMode) DebugMode = file.Bool(kConfig, u"DEBUGMODE", false);
  if (TimerInterval < 1) TimerInterval = 1;
  if (TimerInterval > 10) TimerInterval = 10;

  PrintRange = PrintRangeCode(file.Int(kPrint, u"RANGE", RangeAllLabels));
  vessa::UniStr defaultPrinter = DefaultPrinterName();
  PrinterName = file.Text(kPrint, u"PRINTER_NAME", defaultPrinter.CStr());
  PaperSize = file.Text(kPrint, u"PAPER_SIZE", u"Super Long Paper");
  Rotate = RotateCode(file.Int(kPrint, u"ROTATE", RotateAutoRight));
  PrintAsImage = file.Bool(kPrint, u"PRINT_AS_IMAGE", false);
  ReverseOrder = file.Bool(kPrint, u"REVERSE_ORDER", false);
  Gamma = file.Real(kPrint, u"GAMMA", 1.0);
  RemoveMargin[0] = file.Bool(kPrint, u"REMOVE_MARGIN.LEFT", false);
  RemoveMargin[1] = file.Bool(kPrint, u"REMOVE_MARGIN.TOP", false);
  RemoveMargin[2] = file.Bool(kPrint, u"REMOVE_MARGIN.RIGHT", false);
  RemoveMargin[3] = file.Bool(kPrint, u"REMOVE_MARGIN.BOTTOM", false);
  AddMargins = file.Real(kPrint, u"ADD_MARGINS", 0);
  SegmentLabels = file.Int(kPrint, u"SEGMENT_LABELS", 0);
  ShowCopiesDialog = file.Bool(kPrint, u"SHOW_COPIES_DIALOG", false);
  AutoHide = file.Bool(kPrint, u"AUTO_HIDE", false);
  AutoPrint = file.Bool(kPrint, u"AUTO_PRINT", false);
  AutoPrintType = AutoPrintCode(file.Int(kPrint, u"AUTO_PRINT_TYPE", AutoPrintByLabel));

  NumberingInfo.on = file.Bool(kNumbering, u"ON", false);
  NumberingInfo.startNo = file.Int(kNumbering, u"START_NO", 1);
  NumberingInfo.serial = file.Bool(kNumbering, u"SERIAL", false);
  NumberingInfo.fontName = file.Text(kNumbering, u"FONT.NAME", u"Arial");
  NumberingInfo.fontSize = file.Int(kNumbering, u"FONT.SIZE", 10);
  NumberingInfo.fontColor = file.Int(kNumbering, u"FONT.COLOR", 0);
  NumberingInfo.bold = file.Bool(kNumbering, u"FONT.STYLE.BOLD", false);
  NumberingInfo.italic = file.Bool(kNumbering, u"FONT.STYLE.ITALIC", false);
  NumberingInfo.underline = file.Bool(kNumbering, u"FONT.STYLE.UNDERLINE", false);
  NumberingInfo.strikeout = file.Bool(kNumbering, u"FONT.STYLE.STRIKEOUT", false);
  NumberingInfo.align = NumberingAlignCode(file.Int(kNumbering, u"ALIGN", AlignLeftTop));
  NumberingInfo.x = file.Int(kNumbering, u"X", 10);
  NumberingInfo.y = file.Int(kNumbering, u"Y", 10);

  PrecutInfo.on = file.Bool(kPrecut, u"ON", false);
  PrecutInfo.cutterIp = file.Text(kPrecut, u"CUTTER.IP", u"");
  PrecutInfo.cutterPort = file.Int(kPrecut, u"CUTTER.PORT", 0);
  PrecutInfo.addLabel = file.Int(kPrecut, u"ADDLABEL", 0);
}

void SaveSettings() {
  Settings file;
  file.WriteInt(kPrint, u"RANGE", PrintRange);
  file.Write(kPrint, u"PRINTER_NAME", PrinterName);
  file.Write(kPrint, u"PAPER_SIZE", PaperSize);
  file.WriteInt(kPrint, u"ROTATE", Rotate);
  file.WriteBool(kPrint, u"PRINT_AS_IMAGE", PrintAsImage);
  file.WriteBool(kPrint, u"REVERSE_ORDER", ReverseOrder);
  file.WriteReal(kPrint, u"GAMMA", Gamma);
  file.WriteBool(kPrint, u"REMOVE_MARGIN.LEFT", RemoveMargin[0]);
  file.WriteBool(kPrint, u"REMOVE_MARGIN.TOP", RemoveMargin[1]);
  file.WriteBool(kPrint, u"REMOVE_MARGIN.RIGHT", RemoveMargin[2]);
  file.WriteBool(kPrint, u"REMOVE_MARGIN.BOTTOM", RemoveMargin[3]);
  file.WriteReal(kPrint, u"ADD_MARGINS", AddMargins);
  file.WriteInt(kPrint, u"SEGMENT_LABELS", SegmentLabels);
  file.WriteBool(kPrint, u"SHOW_COPIES_DIALOG", ShowCopiesDialog);
  file.WriteBool(kPrint, u"AUTO_HIDE", AutoHide);
  file.WriteBool(kPrint, u"AUTO_PRINT", AutoPrint);
  file.WriteInt(kPrint, u"AUTO_PRINT_TYPE", AutoPrintType);

  file.WriteBool(kNumbering, u"ON", NumberingInfo.on);
  file.WriteInt(kNumbering, u"START_NO", NumberingInfo.startNo);
  file.WriteBool(kNumbering, u"SERIAL", NumberingInfo.serial);
  file.Write(kNumbering, u"FONT.NAME", NumberingInfo.fontName);
  file.WriteInt(kNumbering, u"FONT.SIZE", NumberingInfo.fontSize);
  file.WriteInt(kNumbering, u"FONT.COLOR", NumberingInfo.fontColor);
  file.WriteBool(kNumbering, u"FONT.STYLE.BOLD", NumberingInfo.bold);
  file.WriteBool(kNumbering, u"FONT.STYLE.ITALIC", NumberingInfo.italic);
  file.WriteBool(kNumbering, u"FONT.STYLE.UNDERLINE", NumberingInfo.underline);
  file.WriteBool(kNumbering, u"FONT.STYLE.STRIKEOUT", NumberingInfo.strikeout);
  file.WriteInt(kNumbering, u"ALIGN", NumberingInfo.align);
  file.WriteInt(kNumbering, u"X", NumberingInfo.x);
  file.WriteInt(kNumbering, u"Y", NumberingInfo.y);

  file.WriteBool(kPrecut, u"ON", PrecutInfo.on);
  file.Write(kPrecut, u"CUTTER.IP", PrecutInfo.cutterIp);
  file.WriteInt(kPrecut, u"CUTTER.PORT", PrecutInfo.cutterPort);
  file.WriteInt(kPrecut, u"ADDLABEL", PrecutInfo.addLabel);
}

void SaveNumberingStart() {
  Settings file;
  file.WriteBool(kNumbering, u"ON", NumberingInfo.on);
  file.WriteInt(kNumbering, u"START_NO", NumberingInfo.startNo);
}

vessa::UniStr GetFileVersionText(const char16_t* path) {
  vessa::UniStr text;
  DWORD handle = 0;
  DWORD size = GetFileVersionInfoSizeW(path, &handle);
  if (size == 0) return text;
  vessa::MemBuf block;
  block.SetLength(static_cast<int32_t>(size));
  if (block.Length() != static_cast<int32_t>(size)) return text;
  if (!GetFileVersionInfoW(path, handle, size, block.GetBuffer())) return text;
  void* info = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(block.GetBuffer(), u"\\", &info, &length) || !info || length < sizeof(VS_FIXEDFILEINFO))
    return text;
  const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(info);
  text.Format(u"%d.%d.%d.%d", static_cast<int32_t>(HIWORD(fixed->dwFileVersionMS)),
              static_cast<int32_t>(LOWORD(fixed->dwFileVersionMS)),
              static_cast<int32_t>(HIWORD(fixed->dwFileVersionLS)),
              static_cast<int32_t>(LOWORD(fixed->dwFileVersionLS)));
  return text;
}

vessa::UniStr GetLastErrorText() {
  char16_t buffer[1024] = {};
  DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, GetLastError(), 0x400,
                           buffer, 1024, nullptr);
  return vessa::UniStr(buffer, n < 1024 ? static_cast<int32_t>(n) : 1023);
}

int32_t SanitizeFileName(char16_t* text, int32_t length) {
  if (!text) return 0;
  if (length < 0) {
    length = 0;
    while (text[length]) ++length;
  }
  constexpr int32_t kMaxBytes = 255 - kQueueSuffixBytes;
  int32_t bytes = 0, kept = length;
  for (int32_t i = 0; i < length; ++i) {
    char16_t c = text[i];
    if (c < 32 || c == u'"' || c == u'*' || c == u'/' || c == u':' || c == u'<' || c == u'>' || c == u'?' ||
        c == u'\\' || c == u'|')
      text[i] = c = u'_';
    bool pair = c >= 0xD800 && c <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF;
    int32_t need = pair ? 4 : c < 0x80 ? 1 : c < 0x800 ? 2 : 3;
    if (kept == length && bytes + need > kMaxBytes) kept = i;
    bytes += need;
    if (pair) ++i;
  }
  if (kept < length) text[kept] = 0;
  return kept;
}

vessa::UniStr IntText(int32_t value) {
  char16_t buffer[16];
  int32_t n = WText_FromInt32(value, buffer, 16, 0);
  return vessa::UniStr(buffer, n);
}

vessa::UniStr RealText(double value) {
  if (!std::isfinite(value) || value == 0) return vessa::UniStr(u"0");
  // 15 significant digits, then trailing zeros and a bare point dropped.
  int32_t whole = std::fabs(value) < 1 ? 0 : 1;
  for (double v = std::fabs(value); v >= 10 && whole < 309; v /= 10) ++whole;
  int32_t decimals = 15 - whole;
  if (decimals < 0) decimals = 0;
  if (std::fabs(value) < 1) {
    // Leading zeros after the point are not significant.
    for (double v = std::fabs(value); v < 0.1 && decimals < 340; v *= 10) ++decimals;
  }
  return DecimalText(value, decimals);
}

vessa::UniStr DecimalText(double value, int32_t decimals) {
  if (!std::isfinite(value)) return vessa::UniStr(u"0");
  char16_t buffer[400];
  int32_t n = WText_FromDouble(value, buffer, 400, decimals, 0);
  if (n <= 0 || n >= 400) return vessa::UniStr(u"0");
  int32_t point = -1;
  for (int32_t i = 0; i < n; ++i)
    if (buffer[i] == u'.') point = i;
  if (point >= 0) {
    while (n > point + 1 && buffer[n - 1] == u'0') --n;
    if (n == point + 1) --n;
  }
  // A value that rounds to nothing is written without its sign.
  if (n == 2 && buffer[0] == u'-' && buffer[1] == u'0') return vessa::UniStr(u"0");
  return vessa::UniStr(buffer, n);
}

bool ParseInt32(const char16_t* text, int32_t length, int32_t* value) {
  if (!text || length <= 0) return false;
  int32_t i = text[0] == u'-' || text[0] == u'+' ? 1 : 0;
  if (i == length || length - i > 10) return false;
  for (int32_t k = i; k < length; ++k)
    if (text[k] < u'0' || text[k] > u'9') return false;
  int32_t used = 0;
  int64_t v = WText_ToInt64(text, length, &used);
  if (used != length || v < INT32_MIN || v > INT32_MAX) return false;
  *value = static_cast<int32_t>(v);
  return true;
}

bool ParseReal(const char16_t* text, int32_t length, double* value) {
  if (!text || length <= 0) return false;
  // Only plain decimal forms: the library's reader accepts more than the file holds.
  bool digit = false;
  for (int32_t k = 0; k < length; ++k) {
    char16_t c = text[k];
    if (c >= u'0' && c <= u'9') digit = true;
    else if (c != u'.' && c != u'-' && c != u'+' && c != u'e' && c != u'E') return false;
  }
  if (!digit) return false;
  int32_t used = 0;
  double v = WText_ToDouble(text, length, &used);
  if (used != length || !std::isfinite(v)) return false;
  *value = v;
  return true;
}

vessa::UniStr ToUniStr(const QString& text) {
  return vessa::UniStr(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<int32_t>(text.size()));
}

QString ToQString(const vessa::UniStr& text) { return QString::fromUtf16(text.CStr(), text.Length()); }

}  // namespace stikora
