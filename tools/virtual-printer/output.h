// Putting a finished document into its folder so that no reader ever sees a
// part of it: written whole under a temporary name first, then moved to its
// name in one step, never over a file that is already there.
#pragma once
#include <cstdint>
#include <string>

namespace vp {

struct Saved {
  bool ok = false;
  uint32_t error = 0;   // Windows error number when not ok
  std::u16string path;  // the name the document got (drive-shaped)
};

// Creates the folder and every missing folder above it (drive-shaped or POSIX).
bool MakeFolders(const std::u16string& folder);

// Saves `data` as `target`; when that name is taken (a file of that name, or
// for "stem.pdf" the label queue's claimed "stem.label"), as the first free
// "stem(N).ext" for N = 2, 3, ... 9999. The temporary name ends in ".part"
// and starts with "~", so a scan for "*.pdf" (in any letter case) never
// takes a half-written file. `tag` makes the temporary name unique.
Saved SaveDocument(const std::string& data, const std::u16string& target, uint32_t tag);

}  // namespace vp
