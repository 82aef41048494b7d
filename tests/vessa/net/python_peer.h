// Runs a short python3 program as an independent peer: the input bytes go to its
// standard input through a file in a folder the helper makes and removes, and
// its standard output comes back as bytes.
#pragma once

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
  std::ofstream(in, std::ios::binary) << input;
  std::ofstream(script) << "import sys\n" << program << "\n";
  std::string cmd = "python3 " + script + " < " + in;
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int status = pclose(p);
    EXPECT_EQ(status, 0) << "python3 peer failed";
  } else {
    ADD_FAILURE() << "cannot start python3";
  }
  return out;
}

}  // namespace python_peer
