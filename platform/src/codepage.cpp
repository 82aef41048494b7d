// MultiByteToWideChar / WideCharToMultiByte with the argument and failure rules
// of the Windows calls, the table of code pages we convert, and the ANSI and
// OEM code pages.
#include "platform/codepage.h"

#include "codepage_internal.h"
#include "platform/ascii.h"
#include "platform/errors.h"

#include <langinfo.h>
#include <locale.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

namespace platform::cp {
namespace {

constexpr Kind SB = Kind::kSingleByte;
constexpr Kind MB = Kind::kStream;

// Code page number -> iconv name. Code pages glibc has no converter for are
// left out and so are unknown to us, as a code page missing from a system is.
constexpr Page kPages[] = {
    {37, SB, false, "IBM037"},
    {437, SB, false, "IBM437"},
    {500, SB, false, "IBM500"},
    {708, SB, false, "ISO-8859-6"},
    {737, SB, false, "CP737"},
    {775, SB, false, "IBM775"},
    {850, SB, false, "IBM850"},
    {852, SB, false, "IBM852"},
    {855, SB, false, "IBM855"},
    {857, SB, false, "IBM857"},
    {858, SB, false, "IBM858"},
    {860, SB, false, "IBM860"},
    {861, SB, false, "IBM861"},
    {862, SB, false, "IBM862"},
    {863, SB, false, "IBM863"},
    {864, SB, false, "IBM864"},
    {865, SB, false, "IBM865"},
    {866, SB, false, "IBM866"},
    {869, SB, false, "IBM869"},
    {870, SB, false, "IBM870"},
    {874, SB, false, "WINDOWS-874"},
    {875, SB, false, "CP875"},
    {932, MB, false, "CP932"},
    {936, MB, false, "CP936"},
    {949, MB, false, "CP949"},
    {950, MB, false, "CP950"},
    {1026, SB, false, "IBM1026"},
    {1047, SB, false, "IBM1047"},
    {1140, SB, false, "IBM1140"},
    {1141, SB, false, "IBM1141"},
    {1142, SB, false, "IBM1142"},
    {1143, SB, false, "IBM1143"},
    {1144, SB, false, "IBM1144"},
    {1145, SB, false, "IBM1145"},
    {1146, SB, false, "IBM1146"},
    {1147, SB, false, "IBM1147"},
    {1148, SB, false, "IBM1148"},
    {1149, SB, false, "IBM1149"},
    {1250, SB, false, "WINDOWS-1250"},
    {1251, SB, false, "WINDOWS-1251"},
    {1252, SB, false, "WINDOWS-1252"},
    {1253, SB, false, "WINDOWS-1253"},
    {1254, SB, false, "WINDOWS-1254"},
    {1255, SB, false, "WINDOWS-1255"},
    {1256, SB, false, "WINDOWS-1256"},
    {1257, SB, false, "WINDOWS-1257"},
    {1258, SB, false, "WINDOWS-1258"},
    {1361, MB, false, "JOHAB"},
    {10000, SB, false, "MACINTOSH"},
    {10007, SB, false, "MAC-CYRILLIC"},
    {10017, SB, false, "MACUKRAINIAN"},
    {10029, SB, false, "MAC-CENTRALEUROPE"},
    {10079, SB, false, "MAC-IS"},
    {20106, SB, false, "ISO646-DE"},
    {20107, SB, false, "ISO646-SE"},
    {20108, SB, false, "ISO646-NO"},
    {20127, SB, false, "ASCII"},
    {20269, MB, false, "ISO6937"},
    {20273, SB, false, "IBM273"},
    {20277, SB, false, "IBM277"},
    {20278, SB, false, "IBM278"},
    {20280, SB, false, "IBM280"},
    {20284, SB, false, "IBM284"},
    {20285, SB, false, "IBM285"},
    {20290, SB, false, "IBM290"},
    {20297, SB, false, "IBM297"},
    {20420, SB, false, "IBM420"},
    {20423, SB, false, "IBM423"},
    {20424, SB, false, "IBM424"},
    {20866, SB, false, "KOI8-R"},
    {20871, SB, false, "IBM871"},
    {20880, SB, false, "IBM880"},
    {20905, SB, false, "IBM905"},
    {20932, MB, false, "EUC-JP"},
    {20936, MB, false, "GB2312"},
    {20949, MB, false, "EUC-KR"},
    {21025, SB, false, "IBM1025"},
    {21866, SB, false, "KOI8-U"},
    {28591, SB, false, "ISO-8859-1"},
    {28592, SB, false, "ISO-8859-2"},
    {28593, SB, false, "ISO-8859-3"},
    {28594, SB, false, "ISO-8859-4"},
    {28595, SB, false, "ISO-8859-5"},
    {28596, SB, false, "ISO-8859-6"},
    {28597, SB, false, "ISO-8859-7"},
    {28598, SB, false, "ISO-8859-8"},
    {28599, SB, false, "ISO-8859-9"},
    {28603, SB, false, "ISO-8859-13"},
    {28605, SB, false, "ISO-8859-15"},
    {38598, SB, false, "ISO-8859-8"},
    {50220, MB, true, "ISO-2022-JP"},
    {50221, MB, true, "ISO-2022-JP"},
    {50222, MB, true, "ISO-2022-JP"},
    {50225, MB, true, "ISO-2022-KR"},
    {50227, MB, true, "ISO-2022-CN"},
    {51932, MB, false, "EUC-JP"},
    {51936, MB, false, "EUC-CN"},
    {51949, MB, false, "EUC-KR"},
    {54936, MB, true, "GB18030"},
    {65000, MB, true, "UTF-7"},
    {65001, Kind::kUtf8, true, nullptr},
};

constexpr bool sortedByNumber() {
  for (size_t i = 1; i < sizeof kPages / sizeof kPages[0]; ++i)
    if (kPages[i - 1].codePage >= kPages[i].codePage) return false;
  return true;
}
static_assert(sortedByNumber(), "findPage searches the code pages by number");

// Windows refuses the UTF-16 and UTF-32 code pages in these two calls.
bool refused(uint32_t cp) { return cp == 1200 || cp == 1201 || cp == 12000 || cp == 12001; }

std::string normalise(const char* name) {
  std::string key;
  for (const char* p = name; *p; ++p) {
    char c = ascii::lower(*p);
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) key += c;
  }
  return key;
}

// The locale's character set as a Windows code page.
uint32_t codePageOfCharset(const char* codeset) {
  struct Alias {
    const char* key;
    uint32_t cp;
  };
  // Where the locale's set is a subset of a Windows ANSI code page, the ANSI
  // page is the answer, as a Windows system of that language would give.
  static const Alias kAliases[] = {
      {"utf8", 65001},     {"ansix341968", 1252}, {"ascii", 1252},   {"usascii", 1252},
      {"iso88591", 1252},  {"euckr", 949},        {"cp949", 949},    {"uhc", 949},
      {"gb2312", 936},     {"gbk", 936},          {"euccn", 936},    {"cp936", 936},
      {"gb18030", 54936},  {"big5", 950},         {"big5hkscs", 950}, {"cp950", 950},
      {"sjis", 932},       {"shiftjis", 932},     {"cp932", 932},    {"eucjp", 20932},
      {"tis620", 874},     {"koi8r", 20866},      {"koi8u", 21866},  {"cp1251", 1251},
      {"cp1255", 1255},    {"iso885915", 28605},
  };
  std::string key = normalise(codeset);
  for (const Alias& a : kAliases)
    if (key == a.key) return a.cp;
  for (const Page& p : kPages)
    if (p.iconvName && key == normalise(p.iconvName)) return p.codePage;
  return 1252;
}

uint32_t localeAcp() {
  // newlocale reads LC_ALL / LC_CTYPE / LANG without touching the process
  // locale; remember the answer for the environment it came from.
  thread_local std::string t_key;
  thread_local uint32_t t_acp = 0;
  std::string key;
  for (const char* var : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* v = std::getenv(var);
    key += v ? v : "";
    key += '\n';
  }
  if (t_acp && key == t_key) return t_acp;
  uint32_t acp = 1252;
  locale_t loc = newlocale(LC_CTYPE_MASK, "", (locale_t)0);
  if (loc != (locale_t)0) {
    acp = codePageOfCharset(nl_langinfo_l(CODESET, loc));
    freelocale(loc);
  }
  t_key = key;
  t_acp = acp;
  return acp;
}

uint32_t envAcp() {
  const char* v = std::getenv("VESSA_ACP");
  if (!v || !*v) return 0;
  uint32_t cp = 0;
  for (const char* p = v; *p; ++p) {
    if (*p < '0' || *p > '9' || cp > 65535) return 0;
    cp = cp * 10 + (uint32_t)(*p - '0');
  }
  return cp <= 65535 && findPage(cp) ? cp : 0;
}

uint32_t oemFor(uint32_t acp) {
  switch (acp) {
    case 1250: return 852;
    case 1251: return 866;
    case 1252: return 437;
    case 1253: return 737;
    case 1254: return 857;
    case 1255: return 862;
    case 1256: return 864;
    case 1257: return 775;
    case 874: case 932: case 936: case 949: case 950: case 65001: return acp;
    default: return 437;
  }
}

}  // namespace

const Page* findPage(uint32_t codePage) {
  size_t lo = 0, hi = sizeof kPages / sizeof kPages[0];
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    if (kPages[mid].codePage < codePage) lo = mid + 1;
    else hi = mid;
  }
  return lo < sizeof kPages / sizeof kPages[0] && kPages[lo].codePage == codePage ? &kPages[lo] : nullptr;
}

const Page* pages(size_t* count) {
  *count = sizeof kPages / sizeof kPages[0];
  return kPages;
}

uint32_t resolve(uint32_t codePage) {
  switch (codePage) {
    case CP_ACP:
    case CP_THREAD_ACP: return GetACP();
    case CP_OEMCP: return GetOEMCP();
    case CP_MACCP: return 10000;
    default: return codePage;
  }
}

}  // namespace platform::cp

using namespace platform::cp;

namespace {

INT fail(DWORD code) {
  SetLastError(code);
  return 0;
}

// The result count as the calls return it, or the failure.
INT finish(int64_t count, bool invalid, bool strict) {
  if (count < 0) return fail(ERROR_INSUFFICIENT_BUFFER);
  if (invalid && strict) return fail(ERROR_NO_UNICODE_TRANSLATION);
  if (count > INT_MAX) return fail(ERROR_INVALID_PARAMETER);
  return (INT)count;
}

}  // namespace

extern "C" {

PLATFORM_API UINT GetACP(void) {
  uint32_t cp = envAcp();
  return cp ? cp : localeAcp();
}

PLATFORM_API UINT GetOEMCP(void) { return oemFor(GetACP()); }

PLATFORM_API const char* Platform_CodePageIconvName(UINT codePage) {
  const Page* p = findPage(resolve(codePage));
  return p ? p->iconvName : nullptr;
}

PLATFORM_API INT MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR mb, INT mbLen, LPWSTR wide,
                                     INT wideLen) {
  if (!mb || mbLen == 0 || wideLen < 0 || (!wide && wideLen) ||
      (wide && static_cast<const void*>(mb) == static_cast<const void*>(wide)))
    return fail(ERROR_INVALID_PARAMETER);
  uint32_t cp = resolve(codePage);
  const Page* page = refused(cp) ? nullptr : findPage(cp);
  if (!page) return fail(ERROR_INVALID_PARAMETER);
  const DWORD known = MB_PRECOMPOSED | MB_COMPOSITE | MB_USEGLYPHCHARS | MB_ERR_INVALID_CHARS;
  if ((flags & ~known) || ((flags & MB_PRECOMPOSED) && (flags & MB_COMPOSITE)))
    return fail(ERROR_INVALID_FLAGS);
  if (page->strictFlags) {
    bool errOk = cp == CP_UTF8 || cp == 54936;
    if (flags & ~(errOk ? (DWORD)MB_ERR_INVALID_CHARS : 0u)) return fail(ERROR_INVALID_FLAGS);
  }
  if (wideLen == 0) wide = nullptr;  // room 0 measures, whatever the pointer
  size_t n = mbLen < 0 ? std::strlen(mb) + 1 : (size_t)mbLen;
  const uint8_t* src = reinterpret_cast<const uint8_t*>(mb);
  bool invalid = false;
  int64_t count;
  if (page->kind == Kind::kUtf8) {
    count = utf8ToUtf16(src, n, wide, (size_t)wideLen, &invalid);
  } else {
    bool ok;
    count = mbToUtf16(*page, src, n, wide, (size_t)wideLen, &invalid, &ok);
    if (!ok) return fail(ERROR_INVALID_PARAMETER);
  }
  return finish(count, invalid, flags & MB_ERR_INVALID_CHARS);
}

PLATFORM_API INT WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wide, INT wideLen, LPSTR mb,
                                     INT mbLen, LPCSTR defaultChar, BOOL* usedDefaultChar) {
  if (!wide || wideLen == 0 || mbLen < 0 || (!mb && mbLen) ||
      (mb && static_cast<const void*>(mb) == static_cast<const void*>(wide)))
    return fail(ERROR_INVALID_PARAMETER);
  uint32_t cp = resolve(codePage);
  const Page* page = refused(cp) ? nullptr : findPage(cp);
  if (!page) return fail(ERROR_INVALID_PARAMETER);
  const DWORD known = WC_DISCARDNS | WC_SEPCHARS | WC_DEFAULTCHAR | WC_ERR_INVALID_CHARS |
                      WC_COMPOSITECHECK | WC_NO_BEST_FIT_CHARS;
  bool errOk = cp == CP_UTF8 || cp == 54936;
  if ((flags & ~known) || ((flags & WC_ERR_INVALID_CHARS) && !errOk)) return fail(ERROR_INVALID_FLAGS);
  if (page->strictFlags && (flags & ~(DWORD)WC_ERR_INVALID_CHARS)) return fail(ERROR_INVALID_FLAGS);
  if ((cp == CP_UTF8 || cp == CP_UTF7) && (defaultChar || usedDefaultChar))
    return fail(ERROR_INVALID_PARAMETER);
  if (mbLen == 0) mb = nullptr;
  size_t n = 0;
  if (wideLen < 0) {
    while (wide[n]) ++n;
    ++n;
  } else {
    n = (size_t)wideLen;
  }
  bool invalid = false;
  int64_t count;
  if (page->kind == Kind::kUtf8) {
    count = utf16ToUtf8(wide, n, mb, (size_t)mbLen, &invalid);
  } else {
    bool ok;
    count = utf16ToMb(*page, wide, n, mb, (size_t)mbLen, defaultChar, &invalid, &ok);
    if (!ok) return fail(ERROR_INVALID_PARAMETER);
    if (usedDefaultChar) *usedDefaultChar = invalid ? TRUE : FALSE;
  }
  return finish(count, invalid, flags & WC_ERR_INVALID_CHARS);
}

}  // extern "C"
