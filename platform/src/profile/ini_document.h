// An initialisation file as lines of UTF-16 text, with the encoding it was
// read in, so that a change rewrites only the lines it touches and keeps the
// file in one encoding.
#pragma once
#include "platform/types.h"

#include <string>
#include <string_view>
#include <vector>

namespace platform::ini {

enum class Encoding { Utf8, Utf8Mark, Utf16Mark, Ansi };

struct Line {
  std::u16string text;
  std::u16string end;  // "\r\n", "\n" or empty for a last line without one
};

struct Entry {
  std::u16string_view key, value;
};

class Document {
 public:
  // Reads the file at a POSIX path; false with the last error set when it
  // cannot be read (a missing file sets ERROR_FILE_NOT_FOUND).
  bool load(const std::string& path);
  // Replaces the file atomically in its encoding (UTF-8 for a new file; an ANSI
  // file that cannot hold the new text becomes UTF-8 with a mark).
  bool save(const std::string& path) const;

  // Section names in file order, each once (the first spelling).
  std::vector<std::u16string> sections() const;
  // Keys of the first section of that name, in file order, each once.
  std::vector<std::u16string> keys(std::u16string_view section) const;
  // The value of the key in the first section of that name; false when absent.
  bool value(std::u16string_view section, std::u16string_view key, std::u16string& out) const;

  // Each returns whether the document changed.
  bool set(std::u16string_view section, std::u16string_view key, std::u16string_view value);
  bool removeKey(std::u16string_view section, std::u16string_view key);
  bool removeSection(std::u16string_view section);

  Encoding encoding = Encoding::Utf8;
  std::vector<Line> lines;

 private:
  std::u16string newline() const;
  // Index of the header line of the first section of that name, or npos.
  size_t findSection(std::u16string_view section) const;
  // One past the last line of the section whose header is at `header`.
  size_t sectionEnd(size_t header) const;
};

// Splits a line into a key and a value; false for blank, comment, header and
// lines without '='. Both are trimmed; a value in matching quotes loses them.
bool parseEntry(std::u16string_view line, Entry& out);
// The name of a "[name]" line; false when the line is not a header.
bool parseHeader(std::u16string_view line, std::u16string_view& name);

}  // namespace platform::ini
