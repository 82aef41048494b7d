// The size mapping table: content sizes (with a tolerance) mapped to label
// sizes, in priority order, kept in "SizeMapping.ini" of the library folder.
#pragma once
#include <functional>

#include "vessa/ArrayT.h"
#include "vessa/UniStr.h"

namespace stikora {

class IniFile;

// One entry; millimetres. The dialog stores the smaller side first.
struct SizeMapping {
  double width = 0;
  double length = 0;
  double tolerance = 0;  // on each side, inclusive
  double labelWidth = 0;
  double labelLength = 0;
};

class TSizeMappingList : public vessa::ArrayT<SizeMapping> {
 public:
  // Replaces the list with the entries of the file (none when it is missing).
  void Load();
  // Rewrites the file from the list. The new file is written beside the old
  // one and then put in its place, so a failed write keeps the old table.
  bool Save() const;
  // Appends an entry (lowest priority); null when the list cannot grow.
  SizeMapping* Add(double width, double length, double tolerance, double labelWidth, double labelLength);
  // An index outside the list is ignored.
  void Delete(int32_t index) { vessa::ArrayT<SizeMapping>::Delete(index); }

  // The file: LibPath + "SizeMapping.ini".
  static vessa::UniStr FilePath();
};

extern TSizeMappingList SizeMappingList;

// The start-up's step: SizeMappingList.Load().
void LoadSizeMappingList();

// The first entry matching a content of sides a and b (in either order), or
// null; a side of 0 matches nothing.
const SizeMapping* FindSizeMapping(const TSizeMappingList& list, double a, double b);

// "%.1lf x %.1lf": the name of a size in the program's lists and files.
vessa::UniStr SizeText(double width, double length);

// A number as the program's ini files keep it: at most 5 decimals, trailing
// zeros and a bare decimal point dropped (50.0 -> "50", 62.5 -> "62.5").
vessa::UniStr IniNumberText(double value);

// Section names of an initialisation file, in file order (none when it is missing).
void ReadIniSectionNames(const vessa::UniStr& path, vessa::UniStrArray& names);

// Writes a whole initialisation file through `write` (which gets the path of
// an empty temporary file of a fresh name beside `path` and answers false on
// any failed write), then puts it, synced, in place of `path` in one step.
// Nothing written leaves no file at all. On failure the old file stays as it
// was and the temporary is gone; a save running at the same time never
// shares or removes this one's temporary.
bool ReplaceIniFile(const vessa::UniStr& path, const std::function<bool(const vessa::UniStr& tempPath)>& write);
// ReplaceIniFile with the temporary file opened for `write`.
bool WriteIniFile(const vessa::UniStr& path, const std::function<bool(IniFile& file)>& write);

// Hands each section of the file to `read` in file order (none when the file
// is missing), until `read` answers false.
void ReadIniSections(const vessa::UniStr& path,
                     const std::function<bool(IniFile& file, const vessa::UniStr& section)>& read);

// A number as IniNumberText writes it; `fallback` stands for a missing key.
double ReadIniNumber(IniFile& file, const vessa::UniStr& section, const char16_t* key, const char16_t* fallback);
// False when the write fails.
bool WriteIniNumber(IniFile& file, const vessa::UniStr& section, const char16_t* key, double value);

}  // namespace stikora
