// The steps of a settings save that a fault can stop, and the checks that a
// failed step leaves the earlier file as it was and nothing beside it: shared
// by the suites of the files the program keeps whole (device modes and the
// ini lists).
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/file.h"

namespace stikora_test {

// The names in a folder: what a failed save must leave as it found it.
inline std::set<std::string> NamesIn(const std::filesystem::path& folder) {
  std::set<std::string> out;
  for (auto& e : std::filesystem::directory_iterator(folder)) out.insert(e.path().filename().string());
  return out;
}

struct SaveFault {
  const char* what;
  DWORD op;
  std::u16string pathPart;
  DWORD error;
};

// The whole-file writer's steps for the file `name`, each with an error a
// user meets there. "/NAME" matches the file itself only; a file filled
// through the ini writer is filled in a temporary ".NAME.<random>.tmp", which
// "/.NAME." alone matches.
inline std::vector<SaveFault> SaveFaults(const std::u16string& name, bool filledThroughIni) {
  const std::u16string file = u"/" + name, temporary = u"/." + name + u".";
  std::vector<SaveFault> faults = {
      {"making the temporary", PLATFORM_FOP_OPEN, file, ERROR_TOO_MANY_OPEN_FILES},
      {"filling it", PLATFORM_FOP_WRITE, filledThroughIni ? temporary : file, ERROR_DISK_FULL},
      {"syncing it", PLATFORM_FOP_FLUSH, file, ERROR_WRITE_FAULT},
      {"renaming it over the old file", PLATFORM_FOP_MOVE, file, ERROR_ACCESS_DENIED},
  };
  // Whether the ini writer wrote anything is read from the temporary's size.
  if (filledThroughIni)
    faults.push_back({"looking at what was filled", PLATFORM_FOP_ATTR, temporary, ERROR_ACCESS_DENIED});
  return faults;
}

// Runs `save` once with each step failing: it must answer false with the
// step's error, and `unchanged` checks what must still hold afterwards.
inline void ExpectEachFailedStepKeepsTheOldFile(const std::vector<SaveFault>& faults,
                                                const std::function<bool()>& save,
                                                const std::function<void()>& unchanged) {
  for (const SaveFault& f : faults) {
    SCOPED_TRACE(f.what);
    Platform_FileFault(f.op, f.error, f.pathPart.c_str(), 0, 1);
    SetLastError(0);
    EXPECT_FALSE(save());
    EXPECT_EQ(GetLastError(), f.error);
    Platform_FileFaultClear();
    unchanged();
  }
}

}  // namespace stikora_test
