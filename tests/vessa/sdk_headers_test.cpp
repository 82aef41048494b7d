// The installed development files are the exported interface and nothing else.
// The sdk component is installed into a private prefix; the compiler then lists
// every function its headers declare (-aux-info), so that no macro, line break
// or comment can hide one from the comparison with the export table: each
// exported name must be declared there, and each declared function must be
// exported. C++-only parts of the headers may hold layout checks and nothing
// that declares.
#include "vessa/sdk_install.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
// GCC 12 sees a std::function inside <regex>'s automaton as maybe used
// uninitialised once it is inlined here; the warning is about the library's
// own code, not this suite's.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

using vessa::test::runIn;
using support::readFile;

const fs::path kSourceRoot = fs::path(VESSA_TEST_DATA).parent_path().parent_path();

std::set<std::string> exportTable() {
  std::set<std::string> names;
  std::istringstream in(readFile(kSourceRoot / "vessa" / "vessa.def"));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string first;
    if (!(words >> first) || first[0] == ';' || first == "LIBRARY" || first == "EXPORTS") continue;
    names.insert(first);
  }
  return names;
}

// Comments become one space each (line ends inside them are kept, so that
// preprocessor lines stay lines); string and character literals are copied.
std::string withoutComments(const std::string& text) {
  std::string out;
  char quote = 0;
  for (std::string::size_type i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quote) {
      out += c;
      if (c == '\\' && i + 1 < text.size()) out += text[++i];
      else if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
      out += c;
    } else if (text.compare(i, 2, "//") == 0) {
      while (i < text.size() && text[i] != '\n') ++i;
      out += " \n";
    } else if (text.compare(i, 2, "/*") == 0) {
      const auto end = text.find("*/", i + 2);
      const std::string body = text.substr(i, end == std::string::npos ? std::string::npos : end - i);
      out += ' ';
      out.append(std::count(body.begin(), body.end(), '\n'), '\n');
      i = end == std::string::npos ? text.size() : end + 1;
    } else {
      out += c;
    }
  }
  return out;
}

// The statements of a header that only a C++ compiler sees (inside an
// "#ifdef __cplusplus" or "#if defined(__cplusplus)" branch), preprocessor
// lines left out.
std::vector<std::string> cplusplusStatements(const std::string& header) {
  std::vector<std::string> statements;
  std::istringstream in(withoutComments(header));
  std::vector<bool> open;  // per #if level: inside a C++-only branch
  std::string line, pending;
  auto inside = [&] {
    for (bool b : open)
      if (b) return true;
    return false;
  };
  auto flush = [&](std::string statement) {
    const auto first = statement.find_first_not_of(" \t\n");
    if (first != std::string::npos) statements.push_back(statement.substr(first));
  };
  while (std::getline(in, line)) {
    const auto start = line.find_first_not_of(" \t");
    if (start != std::string::npos && line[start] == '#') {
      flush(pending);
      pending.clear();
      const std::string directive = line.substr(start);
      if (directive.rfind("#if", 0) == 0) {
        open.push_back(directive.find("__cplusplus") != std::string::npos && directive.rfind("#ifndef", 0) != 0 &&
                       directive.find('!') == std::string::npos);
      } else if (directive.rfind("#else", 0) == 0 || directive.rfind("#elif", 0) == 0) {
        if (!open.empty()) open.back() = false;
      } else if (directive.rfind("#endif", 0) == 0) {
        if (!open.empty()) open.pop_back();
      }
      continue;
    }
    if (!inside()) continue;
    // Statements end at a ';' outside string and character literals.
    char quote = 0;
    for (std::string::size_type i = 0; i < line.size(); ++i) {
      const char c = line[i];
      if (quote) {
        if (c == '\\') pending += line[i++];
        else if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == ';') {
        flush(pending);
        pending.clear();
        continue;
      }
      if (i < line.size()) pending += line[i];
    }
    pending += '\n';
  }
  flush(pending);
  return statements;
}

TEST(SdkHeadersTest, InstalledHeadersDeclareExactlyTheExportTable) {
  ASSERT_TRUE(fs::exists(fs::path(VESSA_LIB_PATH))) << "build the library first";
  const vessa::test::SdkInstall sdk;
  std::string log;
  ASSERT_TRUE(sdk.install(&log)) << log;
  const fs::path& dir = sdk.dir();
  const fs::path prefix = sdk.prefix();
  const fs::path include = prefix / "include";

  // Every installed header, named as a user includes it.
  std::vector<std::string> headers;
  for (const auto& entry : fs::recursive_directory_iterator(include)) {
    if (!entry.is_regular_file()) continue;
    const std::string rel = fs::relative(entry.path(), include).string();
    EXPECT_EQ(entry.path().extension(), ".h") << rel << " is not a header";
    headers.push_back(rel);
  }
  std::sort(headers.begin(), headers.end());
  ASSERT_FALSE(headers.empty());
  for (const char* internal : {"vessa/codecs/frame_internal.h", "vessa/core/error_internal.h", "vessa/net/http/server_internal.h"})
    EXPECT_FALSE(fs::exists(include / internal)) << internal;

  // All of them at once, as C with only what pkg-config gives and as C++.
  std::string all;
  for (const auto& h : headers) all += "#include \"" + h + "\"\n";
  std::ofstream(dir / "all.c") << all;
  std::ofstream(dir / "all.cpp") << all;
  const std::string cflags = "$(" + sdk.pkgConfigPath() + "pkg-config --cflags vessa)";
  ASSERT_EQ(runIn(dir, "cc -std=c11 -Wall -Wextra -Werror -fsyntax-only -aux-info decls.txt " + cflags +
                          " all.c > c.log 2>&1"),
            0)
      << readFile(dir / "c.log");
  ASSERT_EQ(runIn(dir, "c++ -std=c++20 -Wall -Wextra -Werror -fsyntax-only " + cflags + " all.cpp > cxx.log 2>&1"), 0)
      << readFile(dir / "cxx.log");

  // "/* FILE:LINE:NC */ extern TYPE NAME (ARGS);" per declaration; inline
  // helpers defined in a header are static and link nothing.
  const std::regex row(R"(^/\* (.*):(\d+):\w+ \*/ (.*)$)");
  const std::regex nameOf(R"(([A-Za-z_]\w*) \((?!\*))");
  // pkg-config names the folder through lib/pkgconfig/../..: compare real paths.
  const std::string includeText = fs::weakly_canonical(include).string() + "/";
  std::map<std::string, std::string> declared;  // name -> where
  std::set<std::string> declaring;              // headers that declare an export
  const std::set<std::string> exported = exportTable();
  std::istringstream decls(readFile(dir / "decls.txt"));
  std::string line;
  while (std::getline(decls, line)) {
    std::smatch m, n;
    if (!std::regex_match(line, m, row)) continue;
    const std::string file = fs::weakly_canonical(m[1].str()).string();
    if (file.rfind(includeText, 0) != 0) continue;
    const std::string declaration = m[3].str();
    if (declaration.rfind("static ", 0) == 0) continue;
    ASSERT_TRUE(std::regex_search(declaration, n, nameOf)) << line;
    const std::string header = file.substr(includeText.size());
    declared.emplace(n[1].str(), header + ":" + m[2].str());
    if (exported.count(n[1].str())) declaring.insert(header);
  }
  ASSERT_GT(declared.size(), 1000u) << "the declaration listing is not what it should be";

  for (const auto& [name, where] : declared)
    EXPECT_TRUE(exported.count(name)) << where << " declares " << name << ", which the export table does not export";
  for (const auto& name : exported)
    EXPECT_TRUE(declared.count(name)) << name << " is exported but no installed header declares it";

  // C++-only text: layout checks and the forward declaration of an opaque
  // record, nothing a C user would not see.
  const std::regex forward(R"(struct\s+\w+\s*)");
  for (const auto& h : headers)
    for (const auto& statement : cplusplusStatements(readFile(include / h)))
      EXPECT_TRUE(statement.rfind("static_assert", 0) == 0 || std::regex_match(statement, forward))
          << h << " shows only C++ callers: " << statement;

  // Each header declares part of the interface or is included by one that does.
  std::set<std::string> needed = declaring;
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& h : headers) {
      if (!needed.count(h)) continue;
      static const std::regex includeLine(R"(#include\s+"([^"]+)\")");
      const std::string text = withoutComments(readFile(include / h));
      for (std::sregex_iterator it(text.begin(), text.end(), includeLine), end; it != end; ++it)
        if (needed.insert((*it)[1].str()).second) grew = true;
    }
  }
  for (const auto& h : headers) EXPECT_TRUE(needed.count(h)) << h << " is installed but serves no export";
}

// The checks above must see a fault when there is one: a header that declares
// something the table does not export, and C++-only text that declares.
TEST(SdkHeadersScan, CplusplusStatementsFindOnlyTheCplusplusBranches) {
  const std::string header = R"(#ifndef X_H
#define X_H
/* int in_comment(void); */
int c_visible(void);
#ifdef __cplusplus
static_assert(sizeof(int) == 4,
              "int; with a semicolon in the text");
struct Opaque;
namespace hidden { int internal(); }
#else
int c_only(void);
#endif
#ifndef __cplusplus
int not_for_cplusplus(void);
#endif
#if defined(__cplusplus)
extern int g_counter; // a variable
#endif
#endif
)";
  const std::vector<std::string> statements = cplusplusStatements(header);
  ASSERT_EQ(statements.size(), 5u);
  EXPECT_EQ(statements[0].rfind("static_assert(sizeof(int) == 4,", 0), 0u);
  EXPECT_NE(statements[0].find("semicolon in the text\")"), std::string::npos) << statements[0];
  EXPECT_EQ(statements[1], "struct Opaque");
  EXPECT_EQ(statements[2], "namespace hidden { int internal()");
  EXPECT_EQ(statements[3], "}\n");
  EXPECT_EQ(statements[4], "extern int g_counter");
}

}  // namespace
