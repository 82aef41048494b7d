// Runs a shell command (a peer tool, a helper script) and gives back what it
// wrote to its standard output.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace support {

// The command's standard output, read to its end; in `exitCode` its exit
// status, or -1 when it could not be started or did not exit by itself.
inline std::string commandOutput(const std::string& command, int* exitCode = nullptr) {
  std::string out;
  if (exitCode) *exitCode = -1;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return out;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int status = ::pclose(p);
  if (exitCode && status != -1 && WIFEXITED(status)) *exitCode = WEXITSTATUS(status);
  return out;
}

}  // namespace support
