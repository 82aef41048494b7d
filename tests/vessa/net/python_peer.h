// Runs a short python3 program as an independent peer: the input bytes go to its
// standard input through a file in a folder the helper makes and removes, and
// its standard output comes back as bytes.
#pragma once

#include "support/command.h"
#include "support/file_io.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace python_peer {

// `program` reads sys.stdin.buffer and writes sys.stdout.buffer.
inline std::string run(const std::string& program, const std::string& input) {
  support::TempFolder dir("vessa_pypeer");
  if (!dir.made()) {
    ADD_FAILURE() << "no temporary folder";
    return {};
  }
  std::string in = dir.at("in"), script = dir.at("peer.py");
  support::writeFile(in, input);
  support::writeFile(script, "import sys\n" + program + "\n");
  int status = -1;
  std::string out = support::commandOutput("python3 " + script + " < " + in, &status);
  EXPECT_EQ(status, 0) << "python3 peer failed";
  return out;
}

}  // namespace python_peer
