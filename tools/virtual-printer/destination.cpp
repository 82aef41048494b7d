#include "destination.h"

#include "platform/profile.h"
#include "platform/registry.h"
#include "platform/time.h"

namespace vp {

namespace {

constexpr const char16_t* kDefaultQueue = u"C:\\Stikora\\queue\\";
constexpr const char16_t* kInstallKey = u"Software\\Kevrant\\Stikora";
// Room the queue's own renaming needs later ("(9999).label").
constexpr size_t kSuffixBytes = 12;

std::u16string Trimmed(std::u16string text) {
  size_t begin = 0, end = text.size();
  while (begin < end && (text[begin] == u' ' || text[begin] == u'\t')) ++begin;
  while (end > begin && (text[end - 1] == u' ' || text[end - 1] == u'\t')) --end;
  return text.substr(begin, end - begin);
}

std::u16string RegistryText(HKEY root, const char16_t* keyName, const char16_t* valueName) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, keyName, 0, KEY_QUERY_VALUE, &key) != 0) return {};
  DWORD type = 0, size = 0;
  std::u16string text;
  if (RegQueryValueExW(key, valueName, nullptr, &type, nullptr, &size) == 0 && type == REG_SZ && size >= 2) {
    text.assign(size / 2, u'\0');
    if (RegQueryValueExW(key, valueName, nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &size) != 0)
      text.clear();
    while (!text.empty() && text.back() == u'\0') text.pop_back();
  }
  RegCloseKey(key);
  return text;
}

void TwoDigits(std::u16string& out, int value, int width = 2) {
  char16_t digits[4];
  for (int i = width - 1; i >= 0; --i, value /= 10) digits[i] = static_cast<char16_t>(u'0' + value % 10);
  out.append(digits, static_cast<size_t>(width));
}

}  // namespace

std::u16string QueueFolder() {
  std::u16string program = RegistryText(HKEY_LOCAL_MACHINE, kInstallKey, u"Path");
  std::u16string queue;
  if (!program.empty()) {
    if (program.back() != u'\\' && program.back() != u'/') program += u'\\';
    std::u16string ini = program + u"Stikora.ini";
    char16_t buffer[4096] = {};
    GetPrivateProfileStringW(u"CONFIG", u"QUE_PATH", u"", buffer, 4096, ini.c_str());
    queue = Trimmed(buffer);
  }
  if (queue.empty()) queue = kDefaultQueue;
  if (queue.back() != u'\\') queue += u'\\';
  return queue;
}

std::u16string OwnFileName(const std::u16string& title) {
  if (title.empty()) {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    std::u16string name;
    TwoDigits(name, now.wYear, 4);
    TwoDigits(name, now.wMonth);
    TwoDigits(name, now.wDay);
    name += u'_';
    TwoDigits(name, now.wHour);
    TwoDigits(name, now.wMinute);
    TwoDigits(name, now.wSecond);
    name += u'_';
    TwoDigits(name, now.wMilliseconds, 3);
    return name + u".pdf";
  }
  constexpr size_t kMaxBytes = 255 - kSuffixBytes;
  std::u16string name;
  size_t bytes = 0;
  for (size_t i = 0; i < title.size(); ++i) {
    char16_t c = title[i];
    if (c < 32 || c == u'"' || c == u'*' || c == u'/' || c == u':' || c == u'<' || c == u'>' || c == u'?' ||
        c == u'\\' || c == u'|')
      c = u'_';
    bool pair = c >= 0xD800 && c <= 0xDBFF && i + 1 < title.size() && title[i + 1] >= 0xDC00 && title[i + 1] <= 0xDFFF;
    if (c >= 0xD800 && c <= 0xDFFF && !pair) c = u'_';  // a lone half of a pair has no UTF-8 form
    size_t need = pair ? 4 : c < 0x80 ? 1 : c < 0x800 ? 2 : 3;
    if (bytes + need > kMaxBytes) break;
    bytes += need;
    name += c;
    if (pair) name += title[++i];
  }
  return name + u".pdf";
}

}  // namespace vp
