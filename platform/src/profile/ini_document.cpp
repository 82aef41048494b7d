// Reading, editing and writing initialisation files line by line.
#include "ini_document.h"

#include "platform/utf.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::ini {

namespace {

constexpr size_t npos = std::u16string::npos;

bool isBlank(char16_t c) { return c == u' ' || c == u'\t'; }

std::u16string_view trim(std::u16string_view s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return s;
}

bool readWhole(const std::string& path, std::string& out) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    Platform_SetLastErrorFromErrno(errno, path.c_str(), PLATFORM_EEXIST_FILE);
    return false;
  }
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    close(fd);
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      Platform_SetLastErrorFromErrno(errno, path.c_str(), PLATFORM_EEXIST_FILE);
      close(fd);
      return false;
    }
    if (n == 0) break;
    out.append(buf, size_t(n));
  }
  close(fd);
  return true;
}

std::u16string fromAnsi(std::string_view bytes) {
  if (bytes.empty()) return {};
  INT n = MultiByteToWideChar(CP_ACP, 0, bytes.data(), INT(bytes.size()), nullptr, 0);
  std::u16string out(size_t(n > 0 ? n : 0), u'\0');
  if (n > 0) MultiByteToWideChar(CP_ACP, 0, bytes.data(), INT(bytes.size()), out.data(), n);
  return out;
}

// False when the ANSI code page cannot hold every character of the text.
bool toAnsi(std::u16string_view text, std::string& out) {
  if (text.empty()) return true;
  UINT acp = GetACP();
  if (acp == CP_UTF8) {
    bool ok = true;
    out = utf16ToUtf8(text, &ok);
    return ok;
  }
  BOOL lost = FALSE;
  INT n = WideCharToMultiByte(CP_ACP, 0, text.data(), INT(text.size()), nullptr, 0, nullptr, &lost);
  if (n <= 0 || lost) return false;
  out.assign(size_t(n), '\0');
  WideCharToMultiByte(CP_ACP, 0, text.data(), INT(text.size()), out.data(), n, nullptr, &lost);
  return !lost;
}

}  // namespace

bool parseHeader(std::u16string_view line, std::u16string_view& name) {
  line = trim(line);
  if (line.empty() || line.front() != u'[') return false;
  line.remove_prefix(1);
  size_t close = line.find(u']');
  name = trim(line.substr(0, close));
  return true;
}

bool parseEntry(std::u16string_view line, Entry& out) {
  std::u16string_view t = trim(line);
  if (t.empty() || t.front() == u';' || t.front() == u'[') return false;
  size_t eq = t.find(u'=');
  if (eq == npos) return false;
  out.key = trim(t.substr(0, eq));
  out.value = trim(t.substr(eq + 1));
  if (out.value.size() >= 2 && (out.value.front() == u'"' || out.value.front() == u'\'') &&
      out.value.back() == out.value.front())
    out.value = out.value.substr(1, out.value.size() - 2);
  return !out.key.empty();
}

bool Document::load(const std::string& path) {
  std::string bytes;
  lines.clear();
  if (!readWhole(path, bytes)) return false;
  std::u16string text;
  if (bytes.size() >= 2 && uint8_t(bytes[0]) == 0xFF && uint8_t(bytes[1]) == 0xFE) {
    encoding = Encoding::Utf16Mark;
    text.resize((bytes.size() - 2) / 2);
    for (size_t i = 0; i < text.size(); ++i)
      text[i] = char16_t(uint8_t(bytes[2 + 2 * i]) | uint8_t(bytes[3 + 2 * i]) << 8);
  } else if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) {
    encoding = Encoding::Utf8Mark;
    text = utf8ToUtf16(std::string_view(bytes).substr(3));
  } else {
    bool valid = true;
    text = utf8ToUtf16(bytes, &valid);
    encoding = valid ? Encoding::Utf8 : Encoding::Ansi;
    if (!valid) text = fromAnsi(bytes);
  }
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find(u'\n', pos);
    Line line;
    if (nl == npos) {
      line.text = text.substr(pos);
      pos = text.size();
    } else {
      size_t end = nl;
      if (end > pos && text[end - 1] == u'\r') --end;
      line.text = text.substr(pos, end - pos);
      line.end = text.substr(end, nl + 1 - end);
      pos = nl + 1;
    }
    lines.push_back(std::move(line));
  }
  return true;
}

bool Document::save(const std::string& path) const {
  std::u16string text;
  for (auto& l : lines) text += l.text + l.end;
  std::string bytes;
  Encoding enc = encoding;
  if (enc == Encoding::Ansi && !toAnsi(text, bytes)) enc = Encoding::Utf8Mark;  // nothing is lost
  switch (enc) {
    case Encoding::Utf16Mark:
      bytes = "\xFF\xFE";
      for (char16_t c : text) bytes.push_back(char(c & 0xFF)), bytes.push_back(char(c >> 8));
      break;
    case Encoding::Utf8Mark:
      bytes = "\xEF\xBB\xBF" + utf16ToUtf8(text);
      break;
    case Encoding::Utf8:
      bytes = utf16ToUtf8(text);
      break;
    case Encoding::Ansi:
      break;
  }
  // The new text replaces the old file whole, so a reader never sees half a
  // file. A link is followed so that the file it names is the one replaced.
  std::string target = path;
  if (char* real = realpath(path.c_str(), nullptr)) {
    target = real;
    free(real);
  }
  return platform::writeWholeFile(target, bytes, {.newMode = 0644});
}

size_t Document::findSection(std::u16string_view section) const {
  std::u16string_view name;
  for (size_t i = 0; i < lines.size(); ++i)
    if (parseHeader(lines[i].text, name) && equalNoCase(name, section)) return i;
  return npos;
}

size_t Document::sectionEnd(size_t header) const {
  std::u16string_view name;
  size_t i = header + 1;
  while (i < lines.size() && !parseHeader(lines[i].text, name)) ++i;
  return i;
}

std::vector<std::u16string> Document::sections() const {
  std::vector<std::u16string> out;
  std::u16string_view name;
  for (auto& l : lines) {
    if (!parseHeader(l.text, name)) continue;
    bool seen = false;
    for (auto& s : out) seen = seen || equalNoCase(s, name);
    if (!seen) out.emplace_back(name);
  }
  return out;
}

std::vector<std::u16string> Document::keys(std::u16string_view section) const {
  std::vector<std::u16string> out;
  size_t h = findSection(section);
  if (h == npos) return out;
  Entry e;
  for (size_t i = h + 1, end = sectionEnd(h); i < end; ++i) {
    if (!parseEntry(lines[i].text, e)) continue;
    bool seen = false;
    for (auto& k : out) seen = seen || equalNoCase(k, e.key);
    if (!seen) out.emplace_back(e.key);
  }
  return out;
}

bool Document::value(std::u16string_view section, std::u16string_view key, std::u16string& out) const {
  size_t h = findSection(section);
  if (h == npos) return false;
  Entry e;
  for (size_t i = h + 1, end = sectionEnd(h); i < end; ++i)
    if (parseEntry(lines[i].text, e) && equalNoCase(e.key, key)) {
      out.assign(e.value);
      return true;
    }
  return false;
}

std::u16string Document::newline() const {
  for (auto& l : lines)
    if (!l.end.empty()) return l.end;
  return u"\r\n";
}

bool Document::set(std::u16string_view section, std::u16string_view key, std::u16string_view value) {
  std::u16string nl = newline();
  size_t h = findSection(section);
  if (h == npos) {
    if (!lines.empty() && lines.back().end.empty()) lines.back().end = nl;
    lines.push_back({u"[" + std::u16string(section) + u"]", nl});
    lines.push_back({std::u16string(key) + u"=" + std::u16string(value), nl});
    return true;
  }
  size_t end = sectionEnd(h), last = h;
  Entry e;
  for (size_t i = h + 1; i < end; ++i) {
    if (!trim(lines[i].text).empty()) last = i;
    if (parseEntry(lines[i].text, e) && equalNoCase(e.key, key)) {
      std::u16string text = std::u16string(e.key) + u"=" + std::u16string(value);
      if (text == lines[i].text) return false;
      lines[i].text = std::move(text);
      return true;
    }
  }
  // A new key goes after the section's last line that is not blank.
  if (lines[last].end.empty()) lines[last].end = nl;
  lines.insert(lines.begin() + ptrdiff_t(last + 1), Line{std::u16string(key) + u"=" + std::u16string(value), nl});
  return true;
}

bool Document::removeKey(std::u16string_view section, std::u16string_view key) {
  size_t h = findSection(section);
  if (h == npos) return false;
  bool changed = false;
  Entry e;
  for (size_t i = h + 1, end = sectionEnd(h); i < end;) {
    if (parseEntry(lines[i].text, e) && equalNoCase(e.key, key)) {
      lines.erase(lines.begin() + ptrdiff_t(i));
      --end;
      changed = true;
    } else {
      ++i;
    }
  }
  return changed;
}

bool Document::removeSection(std::u16string_view section) {
  bool changed = false;
  for (size_t h = findSection(section); h != npos; h = findSection(section)) {
    lines.erase(lines.begin() + ptrdiff_t(h), lines.begin() + ptrdiff_t(sectionEnd(h)));
    changed = true;
  }
  return changed;
}

}  // namespace platform::ini
