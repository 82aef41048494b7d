// The command line: the process's arguments quoted by the Windows rules, and
// the splitter that reads them back.
#include "platform/errors.h"
#include "platform/heap.h"
#include "platform/shell.h"
#include "shell_internal.h"
#include "platform/utf.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <vector>

namespace {

bool isBlank(char16_t c) { return c == u' ' || c == u'\t'; }

void appendQuoted(std::u16string& out, const std::u16string& arg) {
  if (!arg.empty() && arg.find_first_of(u" \t\n\v\"") == std::u16string::npos) {
    out += arg;
    return;
  }
  out += u'"';
  size_t slashes = 0;
  for (char16_t c : arg) {
    if (c == u'\\') {
      ++slashes;
      continue;
    }
    // Backslashes before a quote are doubled and the quote escaped; others stay.
    if (c == u'"') out.append(slashes * 2 + 1, u'\\');
    else out.append(slashes, u'\\');
    slashes = 0;
    out += c;
  }
  out.append(slashes * 2, u'\\');  // before the closing quote
  out += u'"';
}

std::u16string buildCommandLine() {
  std::string raw;
  int fd = open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) raw.append(buf, size_t(n));
    close(fd);
  }
  std::vector<std::u16string> args;
  for (size_t pos = 0; pos < raw.size();) {
    size_t end = raw.find('\0', pos);
    if (end == std::string::npos) end = raw.size();
    args.push_back(platform::utf8ToUtf16(std::string_view(raw).substr(pos, end - pos)));
    pos = end + 1;
  }
  std::u16string line;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i == 0) {
      // The program name is read up to its closing quote, without escapes.
      std::u16string name;
      for (char16_t c : args[0])
        if (c != u'"') name += c;
      bool quote = name.empty() || name.find_first_of(u" \t") != std::u16string::npos;
      line += quote ? u"\"" + name + u"\"" : name;
      continue;
    }
    line += u' ';
    appendQuoted(line, args[i]);
  }
  return line;
}

}  // namespace

extern "C" {

LPCWSTR GetCommandLineW(void) {
  static const std::u16string line = buildCommandLine();
  return line.c_str();
}

LPWSTR* CommandLineToArgvW(LPCWSTR commandLine, INT* count) {
  if (!count) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::u16string_view s = platform::textView(commandLine);
  std::vector<std::u16string> args;
  if (s.empty()) {
    args.push_back(platform::shell::programPath());
  } else {
    size_t i = 0;
    std::u16string name;
    if (s[0] == u'"') {
      for (i = 1; i < s.size() && s[i] != u'"'; ++i) name += s[i];
      if (i < s.size()) ++i;
    } else {
      for (; i < s.size() && !isBlank(s[i]); ++i) name += s[i];
    }
    args.push_back(std::move(name));
    for (;;) {
      while (i < s.size() && isBlank(s[i])) ++i;
      if (i >= s.size()) break;
      std::u16string arg;
      bool quoted = false;
      while (i < s.size() && (quoted || !isBlank(s[i]))) {
        if (s[i] == u'\\') {
          size_t n = 0;
          while (i < s.size() && s[i] == u'\\') ++n, ++i;
          if (i < s.size() && s[i] == u'"') {
            arg.append(n / 2, u'\\');
            if (n % 2) {
              arg += u'"';
              ++i;
            }
          } else {
            arg.append(n, u'\\');
          }
          continue;
        }
        if (s[i] == u'"') {
          if (quoted && i + 1 < s.size() && s[i + 1] == u'"') {
            arg += u'"';  // "" inside quotes is one literal quote
            i += 2;
            continue;
          }
          quoted = !quoted;
          ++i;
          continue;
        }
        arg += s[i++];
      }
      args.push_back(std::move(arg));
    }
  }
  // One block: the pointer array (with a null after the last), then the texts.
  size_t bytes = (args.size() + 1) * sizeof(LPWSTR);
  for (auto& a : args) bytes += (a.size() + 1) * sizeof(char16_t);
  auto* block = static_cast<LPWSTR*>(LocalAlloc(LMEM_FIXED, bytes));
  if (!block) return nullptr;
  auto* text = reinterpret_cast<char16_t*>(block + args.size() + 1);
  for (size_t k = 0; k < args.size(); ++k) {
    block[k] = text;
    std::memcpy(text, args[k].data(), args[k].size() * sizeof(char16_t));
    text[args[k].size()] = 0;
    text += args[k].size() + 1;
  }
  block[args.size()] = nullptr;
  *count = INT(args.size());
  return block;
}

}  // extern "C"
