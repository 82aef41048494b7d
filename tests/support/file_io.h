// Whole files as the suites read and write them: a file's bytes in one string,
// a file made (or replaced) with given bytes, and the key=value lines of the
// small settings files the printing suites check.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>

namespace support {

// All of a file's bytes; empty when it is missing or unreadable. Reads to the
// end rather than trusting the size, so files under /proc read whole too.
inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The file's text with its line ends as "\n" (every "\r" dropped).
inline std::string readFileLf(const std::filesystem::path& path) {
  std::string out;
  for (char c : readFile(path))
    if (c != '\r') out += c;
  return out;
}

// Makes or replaces the file with exactly these bytes; false when it could not
// be written whole.
inline bool writeFile(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
  out.close();
  return bool(out);
}

// The same, with the file's permission bits set to `mode` afterwards.
inline bool writeFileWithMode(const std::filesystem::path& path, std::string_view bytes, mode_t mode) {
  return writeFile(path, bytes) && ::chmod(path.c_str(), mode) == 0;
}

// The same, making the folders above the file first.
inline bool writeFileMakingFolders(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  return writeFile(path, bytes);
}

// The key=value lines of a settings file, keys as written: lines without "="
// (section heads among them) are passed over, and a later key wins. Line ends
// "\r\n" or "\n".
inline std::map<std::string, std::string> readIni(const std::filesystem::path& path) {
  std::map<std::string, std::string> values;
  std::istringstream in(readFile(path));
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t eq = line.find('=');
    if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return values;
}

}  // namespace support
