// The size mapping table: SizeMapping.ini read into TSizeMappingList, written
// back as a whole on each change, and the first entry matching a content size.
#include "Sizemapping.h"

#include <algorithm>
#include <vector>

#include "Common.h"
#include "Util.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "platform/profile.h"

namespace stikora {

TSizeMappingList SizeMappingList;

namespace {

constexpr const char16_t* kKeyWidth = u"WIDTH";
constexpr const char16_t* kKeyLength = u"LENGTH";
constexpr const char16_t* kKeyTolerance = u"TOLERANCE";
constexpr const char16_t* kKeyLabelWidth = u"LABEL_WIDTH";
constexpr const char16_t* kKeyLabelLength = u"LABEL_LENGTH";

}  // namespace

vessa::UniStr SizeText(double width, double length) {
  vessa::UniStr text;
  text.Format(u"%.1lf x %.1lf", width, length);
  return text;
}

vessa::UniStr IniNumberText(double value) { return DecimalText(value, 5); }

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
  // The temporary's name is fresh for each save, so two saves at once (two
  // threads, or a second instance of the program) never write into the same
  // file, and a temporary some other save still holds is never touched.
  // New ini files get the profile writer's permissions.
  const platform::WholeFileOptions options{.newMode = 0644};
  std::string target, posixTemp;
  if (!platform::toPosixPath(path.CStr(), target) || !platform::beginWholeFile(target, posixTemp, options))
    return false;
  // The same name in `path`'s own form, beside it.
  const char16_t* text = path.CStr();
  int32_t folder = path.Length();
  while (folder > 0 && text[folder - 1] != u'\\' && text[folder - 1] != u'/') --folder;
  vessa::UniStr temp(text, folder);
  std::u16string whole = platform::fromPosixPath(posixTemp);
  temp.Append(whole.c_str() + whole.rfind(u'\\') + 1);
  // Gives the save up: the temporary goes, the failed step's error stays.
  auto giveUp = [&temp] {
    DWORD error = GetLastError();
    DeleteFileW(temp.CStr());
    SetLastError(error ? error : ERROR_WRITE_FAULT);
    return false;
  };
  if (!write(temp)) return giveUp();
  // The temporary starts empty and the ini writer never leaves a file empty
  // once it has written to it. A temporary that cannot be looked at says
  // nothing about the table, which then stays.
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(temp.CStr(), GetFileExInfoStandard, &data)) return giveUp();
  if (data.nFileSizeHigh == 0 && data.nFileSizeLow == 0) {
    DeleteFileW(temp.CStr());
    // Nothing to keep: the file goes.
    if (!DeleteFileW(path.CStr()) && GetLastError() != ERROR_FILE_NOT_FOUND && GetLastError() != ERROR_PATH_NOT_FOUND)
      return false;
    SetLastError(ERROR_SUCCESS);
    return true;
  }
  // Synced, renamed over the old file in one step and the folder synced: a
  // crash leaves the old table or the new one, whole.
  return platform::finishWholeFile(posixTemp, target, options);
}

bool WriteIniFile(const vessa::UniStr& path, const std::function<bool(IniFile& file)>& write) {
  return ReplaceIniFile(path, [&write](const vessa::UniStr& tempPath) {
    IniFile file;
    file.SetPath(tempPath);
    return write(file);
  });
}

void ReadIniSections(const vessa::UniStr& path,
                     const std::function<bool(IniFile& file, const vessa::UniStr& section)>& read) {
  vessa::UniStrArray sections;
  ReadIniSectionNames(path, sections);
  IniFile file;
  file.SetPath(path);
  for (int32_t i = 0; i < sections.Count(); ++i)
    if (!read(file, sections[i])) break;
}

double ReadIniNumber(IniFile& file, const vessa::UniStr& section, const char16_t* key, const char16_t* fallback) {
  return file.ReadString(section.CStr(), key, fallback).ToDouble();
}

bool WriteIniNumber(IniFile& file, const vessa::UniStr& section, const char16_t* key, double value) {
  return file.WriteString(section.CStr(), key, IniNumberText(value).CStr());
}

vessa::UniStr TSizeMappingList::FilePath() {
  vessa::UniStr path;
  path.AssignCopy(AppSettings::LibPath);
  path.Append(u"SizeMapping.ini");
  return path;
}

void TSizeMappingList::Load() {
  Clear();
  ReadIniSections(FilePath(), [this](IniFile& file, const vessa::UniStr& section) {
    int32_t index = vessa::ArrayT<SizeMapping>::Add();
    if (index < 0) return false;
    SizeMapping& entry = (*this)[index];
    entry.width = ReadIniNumber(file, section, kKeyWidth, u"0");
    entry.length = ReadIniNumber(file, section, kKeyLength, u"0");
    entry.tolerance = ReadIniNumber(file, section, kKeyTolerance, u"1.0");
    entry.labelWidth = ReadIniNumber(file, section, kKeyLabelWidth, u"0");
    entry.labelLength = ReadIniNumber(file, section, kKeyLabelLength, u"");
    return true;
  });
}

bool TSizeMappingList::Save() const {
  return WriteIniFile(FilePath(), [this](IniFile& file) {
    for (int32_t i = 0; i < Count(); ++i) {
      const SizeMapping& entry = (*this)[i];
      vessa::UniStr s = SizeText(entry.width, entry.length);
      // Sections are appended in the order written, which keeps the priority order.
      if (!WriteIniNumber(file, s, kKeyWidth, entry.width) || !WriteIniNumber(file, s, kKeyLength, entry.length) ||
          !WriteIniNumber(file, s, kKeyTolerance, entry.tolerance) ||
          !WriteIniNumber(file, s, kKeyLabelWidth, entry.labelWidth) ||
          !WriteIniNumber(file, s, kKeyLabelLength, entry.labelLength))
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

}  // namespace stikora
