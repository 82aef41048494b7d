// A copy of the running suite with instruction levels turned off. The library
// reads VESSA_CPU_DISABLE once per process, so a suite that holds a family's
// forms against each other runs the narrower forms in a copy of itself.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "support/command.h"

namespace support {

// Set in the copy's environment, so that a test knows it runs as the copy.
inline constexpr const char* kCpuCopyMark = "VESSA_CPU_COPY";

inline bool inCpuCopy() { return std::getenv(kCpuCopyMark) != nullptr; }

struct CpuCopy {
  int status = -1;     // the copy's exit status; -1 when it could not run
  std::string output;  // what it printed, standard error included
};

// Runs the tests `filter` names (a --gtest_filter value) in a copy of this
// program with VESSA_CPU_DISABLE set to `disable`. Both come from the suite
// itself and hold no single quote.
inline CpuCopy runCpuCopy(const std::string& disable, const std::string& filter) {
  CpuCopy copy;
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return copy;
  self[n] = 0;
  const std::string command = std::string(kCpuCopyMark) + "=1 VESSA_CPU_DISABLE='" + disable + "' '" + self +
                              "' --gtest_filter='" + filter + "' 2>&1";
  copy.output = commandOutput(command, &copy.status);
  return copy;
}

}  // namespace support
