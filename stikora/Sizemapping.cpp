#include "Sizemapping.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "Common.h"
#include "Pending.h"
#include "Util.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "platform/profile.h"
#include "vessa/core/number.h"

TSizeMappingList SizeMappingList;

namespace {

constexpr const char16_t* kKeyWidth = u"WIDTH";
constexpr const char16_t* kKeyLength = u"LENGTH";
constexpr const char16_t* kKeyTolerance = u"TOLERANCE";
constexpr const char16_t* kKeyLabelWidth = u"LABEL_WIDTH";
constexpr const char16_t* kKeyLabelLength = u"LABEL_LENGTH";

double ReadNumber(IniFile& file, const char16_t* section, const char16_t* key, const char16_t* fallback) {
  return file.ReadString(section, key, fallback).ToDouble();
}

}  // namespace

vessa::UniStr SizeText(double width, double length) {
  vessa::UniStr text;
  text.Format(u"%.1lf x %.1lf", width, length);
  return text;
}

vessa::UniStr IniNumberText(double value) {
  if (!std::isfinite(value)) return vessa::UniStr(u"0");
  char16_t buffer[400];
  int32_t n = WText_FromDouble(value, buffer, 400, 5, 0);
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

void ReadIniSectionNames(const vessa::UniStr& path, vessa::UniStrArray& names) {
  names.Clear();
  std::vector<char16_t> buffer(4096);
  DWORD n = 0;
  for (;;) {
    n = GetPrivateProfileSectionNamesW(buffer.data(), static_cast<DWORD>(buffer.size()), path.CStr());
    // A list cut short answers size - 2.
    if (n + 2 < buffer.size() || buffer.size() >= (1u << 26)) break;
    buffer.assign(buffer.size() * 2, 0);
  }
  for (DWORD i = 0; i < n && buffer[i];) {
    DWORD end = i;
    while (end < n && buffer[end]) ++end;
    int32_t index = names.Add();
    if (index < 0) break;
    names[index].Assign(&buffer[i], static_cast<int32_t>(end - i));
    i = end + 1;
  }
}

bool ReplaceIniFile(const vessa::UniStr& path, const std::function<bool(const vessa::UniStr& tempPath)>& write) {
  vessa::UniStr temp;
  temp.AssignCopy(path);
  temp.Append(u".tmp");
  // A temporary file left by an interrupted save is stale.
  DeleteFileW(temp.CStr());
  if (!write(temp)) {
    DWORD error = GetLastError();
    DeleteFileW(temp.CStr());
    SetLastError(error ? error : ERROR_WRITE_FAULT);
    return false;
  }
  if (GetFileAttributesW(temp.CStr()) == INVALID_FILE_ATTRIBUTES) {
    // Nothing to keep: the file goes.
    if (!DeleteFileW(path.CStr()) && GetLastError() != ERROR_FILE_NOT_FOUND && GetLastError() != ERROR_PATH_NOT_FOUND)
      return false;
    SetLastError(ERROR_SUCCESS);
    return true;
  }
  if (!MoveFileExW(temp.CStr(), path.CStr(), MOVEFILE_REPLACE_EXISTING)) {
    DWORD error = GetLastError();
    DeleteFileW(temp.CStr());
    SetLastError(error);
    return false;
  }
  return true;
}

vessa::UniStr TSizeMappingList::FilePath() {
  vessa::UniStr path;
  path.AssignCopy(AppSettings::LibPath);
  path.Append(u"SizeMapping.ini");
  return path;
}

void TSizeMappingList::Load() {
  Clear();
  vessa::UniStr path = FilePath();
  vessa::UniStrArray sections;
  ReadIniSectionNames(path, sections);
  IniFile file;
  file.SetPath(path);
  for (int32_t i = 0; i < sections.Count(); ++i) {
    const char16_t* section = sections[i].CStr();
    int32_t index = vessa::ArrayT<SizeMapping>::Add();
    if (index < 0) break;
    SizeMapping& entry = (*this)[index];
    entry.width = ReadNumber(file, section, kKeyWidth, u"0");
    entry.length = ReadNumber(file, section, kKeyLength, u"0");
    entry.tolerance = ReadNumber(file, section, kKeyTolerance, u"1.0");
    entry.labelWidth = ReadNumber(file, section, kKeyLabelWidth, u"0");
    entry.labelLength = ReadNumber(file, section, kKeyLabelLength, u"");
  }
}

bool TSizeMappingList::Save() const {
  return ReplaceIniFile(FilePath(), [this](const vessa::UniStr& tempPath) {
    IniFile file;
    file.SetPath(tempPath);
    for (int32_t i = 0; i < Count(); ++i) {
      const SizeMapping& entry = (*this)[i];
      vessa::UniStr section = SizeText(entry.width, entry.length);
      const char16_t* s = section.CStr();
      // Sections are appended in the order written, which keeps the priority order.
      if (!file.WriteString(s, kKeyWidth, IniNumberText(entry.width).CStr()) ||
          !file.WriteString(s, kKeyLength, IniNumberText(entry.length).CStr()) ||
          !file.WriteString(s, kKeyTolerance, IniNumberText(entry.tolerance).CStr()) ||
          !file.WriteString(s, kKeyLabelWidth, IniNumberText(entry.labelWidth).CStr()) ||
          !file.WriteString(s, kKeyLabelLength, IniNumberText(entry.labelLength).CStr()))
        return false;
    }
    return true;
  });
}

SizeMapping* TSizeMappingList::Add(double width, double length, double tolerance, double labelWidth,
                                   double labelLength) {
  int32_t index = vessa::ArrayT<SizeMapping>::Add();
  if (index < 0) return nullptr;
  SizeMapping& entry = (*this)[index];
  entry.width = width;
  entry.length = length;
  entry.tolerance = tolerance;
  entry.labelWidth = labelWidth;
  entry.labelLength = labelLength;
  return &entry;
}

const SizeMapping* FindSizeMapping(const TSizeMappingList& list, double a, double b) {
  if (list.Count() == 0 || a == 0 || b == 0) return nullptr;
  double small = std::min(a, b), large = std::max(a, b);
  for (int32_t i = 0; i < list.Count(); ++i) {
    const SizeMapping& entry = list[i];
    if (entry.width - entry.tolerance <= small && small <= entry.width + entry.tolerance &&
        entry.length - entry.tolerance <= large && large <= entry.length + entry.tolerance)
      return &entry;
  }
  return nullptr;
}

void LoadSizeMappingList() { SizeMappingList.Load(); }
