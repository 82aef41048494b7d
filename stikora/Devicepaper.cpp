// Device papers of one printer model: DevicePaper.ini and the .devmode files
// in the model folder read into TDevicePaperList, written back on each
// change, and the paper a label size names looked up for printing.
#include "Devicepaper.h"

#include <cmath>

#include "Common.h"
#include "Printers.h"
#include "Sizemapping.h"
#include "Util.h"
#include "Texts.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "platform/thread.h"
#include "vessa/core/dir.h"

namespace stikora {

using namespace AppSettings;

TDevicePaperList DevicePaperList;

namespace {

constexpr const char16_t* kKeyWidth = u"WIDTH";
constexpr const char16_t* kKeyLength = u"LENGTH";
constexpr const char16_t* kKeyOffset = u"OFFSET";
constexpr const char16_t* kKeyMarginY = u"MARGIN_Y";
constexpr const char16_t* kKeyOrientation = u"ORIENTATION";
constexpr const char16_t* kKeyPrintSize = u"PRINTSIZE";

vessa::UniStr IniPathOfModel() {
  vessa::UniStr path = ModelFolder();
  path.Append(u"\\DevicePaper.ini");
  return path;
}

bool EnsureModelFolder() {
  vessa::UniStr folder = ModelFolder();
  if (Dir_ExistsUniStr(folder.Handle())) return true;
  Dir_CreateUniStr(folder.Handle(), 1);
  return Dir_ExistsUniStr(folder.Handle()) != 0;
}

// The bytes reach the disk under a temporary name of their own beside
// `path` and then take its name in one step: another save running at the
// same time, a failed write or a crash leaves the old file or the new one,
// never a mix or a cut.
bool WriteFileReplacing(const vessa::UniStr& path, const uint8_t* bytes, int32_t count) {
  std::string target;
  if (!platform::toPosixPath(path.CStr(), target)) return false;
  std::string_view data(reinterpret_cast<const char*>(bytes), count > 0 ? size_t(count) : 0);
  return platform::writeWholeFile(target, data, {.newMode = 0666});
}

bool WriteDevMode(const vessa::UniStr& name, const vessa::MemBuf& devMode) {
  vessa::UniStr path = DevModeFilePath(name);
  if (path.IsEmpty()) {
    SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  if (!EnsureModelFolder()) return false;
  return WriteFileReplacing(path, MemBuf_Data(devMode.Handle()), devMode.Length());
}

bool IsBadFileNameChar(char16_t c) {
  return c < 32 || c == u'"' || c == u'*' || c == u'/' || c == u':' || c == u'<' || c == u'>' || c == u'?' ||
         c == u'\\' || c == u'|';
}

void ShowError(ErrorReport& errors, const QString& text) { errors.ShowError(text, UiText(kCaptionError)); }

}  // namespace

vessa::UniStr ModelFolder() {
  vessa::UniStr model;
  model.AssignCopy(PrinterModel);
  int32_t kept = SanitizeFileName(model.GetBuffer(), model.Length());
  model.SetLength(kept);
  // "." and ".." would name the device folder itself or its parent.
  char16_t* text = model.GetBuffer();
  bool dots = kept > 0;
  for (int32_t i = 0; i < kept; ++i) dots = dots && text[i] == u'.';
  if (dots)
    for (int32_t i = 0; i < kept; ++i) text[i] = u'_';
  vessa::UniStr folder;
  folder.AssignCopy(DevicePath);
  folder.Append(model);
  return folder;
}

vessa::UniStr DevModeFilePath(const vessa::UniStr& name) {
  int32_t n = name.Length();
  const char16_t* text = name.CStr();
  bool dots = true;
  for (int32_t i = 0; i < n; ++i) {
    if (IsBadFileNameChar(text[i])) return vessa::UniStr();
    dots = dots && text[i] == u'.';
  }
  if (n == 0 || dots) return vessa::UniStr();
  vessa::UniStr path = ModelFolder();
  path.Append(u"\\");
  path.Append(name);
  path.Append(u".devmode");
  return path;
}

void TDevicePaperList::Load() {
  Clear();
  if (PrinterModel.IsEmpty()) return;
  ReadIniSections(IniPathOfModel(), [this](IniFile& file, const vessa::UniStr& section) {
    int32_t index = vessa::ArrayT<DevicePaper>::Add();
    if (index < 0) return false;
    DevicePaper& paper = (*this)[index];
    paper.name.Assign(section);
    paper.width = ReadIniNumber(file, section, kKeyWidth, u"0");
    paper.length = ReadIniNumber(file, section, kKeyLength, u"0");
    paper.offset = ReadIniNumber(file, section, kKeyOffset, u"0");
    paper.marginY = ReadIniNumber(file, section, kKeyMarginY, u"0");
    vessa::UniStr orientation = file.ReadString(section.CStr(), kKeyOrientation, u"");
    paper.orientation = orientation.Equals(kTextLandscape) || orientation.Equals(u"2") ? 2 : 1;
    paper.printSize = file.ReadString(section.CStr(), kKeyPrintSize, u"");
    vessa::UniStr devModePath = DevModeFilePath(paper.name);
    if (!devModePath.IsEmpty()) paper.devmode.LoadFile(devModePath.CStr());
    // A cut or foreign file must never reach the spooler as a device mode.
    if (!IsCompleteDevMode(paper.devmode)) MemBuf_Clear(paper.devmode.Handle());
    return true;
  });
}

bool TDevicePaperList::Save() const {
  if (PrinterModel.IsEmpty()) {
    SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  if (!EnsureModelFolder()) return false;
  return WriteIniFile(IniPathOfModel(), [this](IniFile& file) {
    for (int32_t i = 0; i < Count(); ++i) {
      const DevicePaper& paper = (*this)[i];
      const vessa::UniStr& s = paper.name;
      if (!WriteIniNumber(file, s, kKeyWidth, paper.width) || !WriteIniNumber(file, s, kKeyLength, paper.length) ||
          !WriteIniNumber(file, s, kKeyOffset, paper.offset) || !WriteIniNumber(file, s, kKeyMarginY, paper.marginY) ||
          !file.WriteString(s.CStr(), kKeyOrientation, paper.orientation == 2 ? u"2" : u"1") ||
          !file.WriteString(s.CStr(), kKeyPrintSize, paper.printSize.CStr()))
        return false;
    }
    return true;
  });
}

DevicePaper* TDevicePaperList::Add(ErrorReport& errors, const vessa::UniStr& name, double width, double length,
                                   double offset, double marginY) {
  if (PrinterName.IsEmpty()) {
    ShowError(errors, DriverMissingMessage());
    return nullptr;
  }
  vessa::UniStr printer;
  printer.AssignCopy(PrinterName);
  vessa::MemBuf devMode;
  if (!GetPrinterDevMode(printer.CStr(), devMode) || !WriteDevMode(name, devMode)) {
    ShowError(errors, ToQString(GetLastErrorText()));
    return nullptr;
  }
  int32_t paperWidth = 0, paperLength = 0;
  if (!GetDevModePaper(printer.CStr(), devMode, nullptr, &paperWidth, &paperLength)) {
    if (GetLastError() != ERROR_SUCCESS)
      ShowError(errors, ToQString(GetLastErrorText()));
    else
      ShowError(errors, QStringLiteral("프린터의 현재 용지를 프린터의 용지 목록에서 찾을 수 없습니다."));
    return nullptr;
  }
  int32_t index = vessa::ArrayT<DevicePaper>::Add();
  if (index < 0) {
    ShowError(errors, QStringLiteral("Not enough memory."));
    return nullptr;
  }
  DevicePaper& paper = (*this)[index];
  paper.name.AssignCopy(name);
  paper.width = width;
  paper.length = length;
  paper.offset = offset;
  paper.marginY = marginY;
  paper.printSize = SizeText(paperWidth * 0.1, paperLength * 0.1);
  paper.orientation = DevModeOf(devMode)->dmOrientation == DMORIENT_PORTRAIT ? 1 : 2;
  paper.devmode.AssignCopy(devMode);
  return &paper;
}

void TDevicePaperList::Delete(int32_t index) {
  if (index < 0 || index >= Count()) return;
  vessa::UniStr path = DevModeFilePath((*this)[index].name);
  if (!path.IsEmpty()) DeleteFileW(path.CStr());
  vessa::ArrayT<DevicePaper>::Delete(index);
}

bool SaveDevModeFile(const DevicePaper& paper) {
  if (paper.devmode.Length() == 0) {
    SetLastError(ERROR_INVALID_DATA);
    return false;
  }
  return WriteDevMode(paper.name, paper.devmode);
}

bool RenameDevModeFile(DevicePaper& paper, const vessa::UniStr& newName) {
  vessa::UniStr oldPath = DevModeFilePath(paper.name);
  vessa::UniStr newPath = DevModeFilePath(newName);
  if (newPath.IsEmpty()) {
    SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  bool sameFile = oldPath.IsEmpty() || oldPath.Equals(newPath);
  if (paper.devmode.Length() > 0) {
    if (!WriteDevMode(newName, paper.devmode)) return false;
    if (!sameFile) DeleteFileW(oldPath.CStr());
  } else if (!sameFile) {
    // Nothing usable in memory: whatever file there is follows the paper,
    // and stays where it is when it cannot move.
    MoveFileExW(oldPath.CStr(), newPath.CStr(), MOVEFILE_REPLACE_EXISTING);
  }
  paper.name.AssignCopy(newName);
  SetLastError(ERROR_SUCCESS);
  return true;
}

const DevicePaper* FindNearestDevicePaper(const TDevicePaperList& list, double a, double b) {
  if (list.Count() == 0 || a == 0 || b == 0) return nullptr;
  double small = std::fmin(a, b), large = std::fmax(a, b);
  // The single-precision value of 1e11: a distance must come below it.
  double best = 99999997952.0;
  const DevicePaper* nearest = nullptr;
  for (int32_t i = 0; i < list.Count(); ++i) {
    const DevicePaper& paper = list[i];
    double distance = std::fabs(paper.width - small) + std::fabs(paper.length - large);
    if (distance < best) {
      best = distance;
      nearest = &paper;
    }
  }
  return nearest;
}

DevicePaper* FindDevicePaperByName(const TDevicePaperList& list, const vessa::UniStr& name) {
  if (list.Count() == 0 || name.IsEmpty()) return nullptr;
  for (int32_t i = 0; i < list.Count(); ++i)
    if (list[i].name.Equals(name)) return &list[i];
  return nullptr;
}

QString DriverMissingMessage() {
  return QStringLiteral("'") + ToQString(PrinterModel) + QStringLiteral("' 드라이버가 설치되어 있지 않습니다.");
}

QString DevModeUnusableMessage(const DevicePaper& paper) {
  return QStringLiteral("'") + ToQString(paper.name) +
         QStringLiteral("' 용지의 프린터 설정 파일이 없거나 손상되었습니다. 용지를 다시 등록하세요.");
}

}  // namespace stikora
