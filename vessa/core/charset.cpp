// Encoding detection and the charset name table.
#include "vessa/core/charset.h"
#include "vessa/core/charset_internal.h"

#include "platform/codepage.h"
#include "vessa/core/number.h"
#include "vessa/core/prim_internal.h"
#include "vessa/core/text.h"

namespace vessa::charset {
namespace {

// In key order: bytewise, a key that begins a longer one first. Two keys occur
// twice (eucjp, iso2022jp); a lookup by name gives the later row.
constexpr Row kRows[] = {
    {708, 7, "asmo708", "asmo-708"},
    {950, 4, "big5", "big5"},
    {21025, 6, "cp1025", "cp1025"},
    {866, 5, "cp866", "cp866"},
    {875, 5, "cp875", "cp875"},
    {50221, 11, "csiso2022jp", "csiso2022jp"},
    {720, 6, "dos720", "dos-720"},
    {862, 6, "dos862", "dos-862"},
    {51936, 5, "euccn", "euc-cn"},
    {20932, 5, "eucjp", "euc-jp"},
    {51932, 5, "eucjp", "euc-jp"},
    {51949, 5, "euckr", "euc-kr"},
    {54936, 7, "gb18030", "gb18030"},
    {936, 6, "gb2312", "gb2312"},
    {52936, 8, "hzgb2312", "hz-gb-2312"},
    {858, 8, "ibm00858", "ibm00858"},
    {20924, 8, "ibm00924", "ibm00924"},
    {1047, 8, "ibm01047", "ibm01047"},
    {1140, 8, "ibm01140", "ibm01140"},
    {1141, 8, "ibm01141", "ibm01141"},
    {1142, 8, "ibm01142", "ibm01142"},
    {1143, 8, "ibm01143", "ibm01143"},
    {1144, 8, "ibm01144", "ibm01144"},
    {1145, 8, "ibm01145", "ibm01145"},
    {1146, 8, "ibm01146", "ibm01146"},
    {1147, 8, "ibm01147", "ibm01147"},
    {1148, 8, "ibm01148", "ibm01148"},
    {1149, 8, "ibm01149", "ibm01149"},
    {37, 6, "ibm037", "ibm037"},
    {1026, 7, "ibm1026", "ibm1026"},
    {20273, 6, "ibm273", "ibm273"},
    {20277, 6, "ibm277", "ibm277"},
    {20278, 6, "ibm278", "ibm278"},
    {20280, 6, "ibm280", "ibm280"},
    {20284, 6, "ibm284", "ibm284"},
    {20285, 6, "ibm285", "ibm285"},
    {20290, 6, "ibm290", "ibm290"},
    {20297, 6, "ibm297", "ibm297"},
    {20420, 6, "ibm420", "ibm420"},
    {20423, 6, "ibm423", "ibm423"},
    {20424, 6, "ibm424", "ibm424"},
    {437, 6, "ibm437", "ibm437"},
    {500, 6, "ibm500", "ibm500"},
    {737, 6, "ibm737", "ibm737"},
    {775, 6, "ibm775", "ibm775"},
    {850, 6, "ibm850", "ibm850"},
    {852, 6, "ibm852", "ibm852"},
    {855, 6, "ibm855", "ibm855"},
    {857, 6, "ibm857", "ibm857"},
    {860, 6, "ibm860", "ibm860"},
    {861, 6, "ibm861", "ibm861"},
    {863, 6, "ibm863", "ibm863"},
    {864, 6, "ibm864", "ibm864"},
    {865, 6, "ibm865", "ibm865"},
    {869, 6, "ibm869", "ibm869"},
    {870, 6, "ibm870", "ibm870"},
    {20871, 6, "ibm871", "ibm871"},
    {20880, 6, "ibm880", "ibm880"},
    {20905, 6, "ibm905", "ibm905"},
    {20838, 7, "ibmthai", "ibm-thai"},
    {50220, 9, "iso2022jp", "iso-2022-jp"},
    {50222, 9, "iso2022jp", "iso-2022-jp"},
    {50225, 9, "iso2022kr", "iso-2022-kr"},
    {28591, 8, "iso88591", "iso-8859-1"},
    {28603, 9, "iso885913", "iso-8859-13"},
    {28605, 9, "iso885915", "iso-8859-15"},
    {28592, 8, "iso88592", "iso-8859-2"},
    {28593, 8, "iso88593", "iso-8859-3"},
    {28594, 8, "iso88594", "iso-8859-4"},
    {28595, 8, "iso88595", "iso-8859-5"},
    {28596, 8, "iso88596", "iso-8859-6"},
    {28597, 8, "iso88597", "iso-8859-7"},
    {28598, 8, "iso88598", "iso-8859-8"},
    {38598, 9, "iso88598i", "iso-8859-8-i"},
    {28599, 8, "iso88599", "iso-8859-9"},
    {1361, 5, "johab", "johab"},
    {20866, 5, "koi8r", "koi8-r"},
    {21866, 5, "koi8u", "koi8-u"},
    {949, 11, "ksc56011987", "ks_c_5601-1987"},
    {10000, 9, "macintosh", "macintosh"},
    {932, 8, "shiftjis", "shift_jis"},
    {1201, 11, "unicodefffe", "unicodefffe"},
    {20127, 7, "usascii", "us-ascii"},
    {1200, 5, "utf16", "utf-16"},
    {12000, 5, "utf32", "utf-32"},
    {12001, 7, "utf32be", "utf-32be"},
    {65000, 4, "utf7", "utf-7"},
    {65001, 4, "utf8", "utf-8"},
    {1250, 11, "windows1250", "windows-1250"},
    {1251, 11, "windows1251", "windows-1251"},
    {1252, 11, "windows1252", "windows-1252"},
    {1253, 11, "windows1253", "windows-1253"},
    {1254, 11, "windows1254", "windows-1254"},
    {1255, 11, "windows1255", "windows-1255"},
    {1256, 11, "windows1256", "windows-1256"},
    {1257, 11, "windows1257", "windows-1257"},
    {1258, 11, "windows1258", "windows-1258"},
    {874, 10, "windows874", "windows-874"},
    {20000, 11, "xchinesecns", "x-chinese_cns"},
    {20002, 12, "xchineseeten", "x_chinese-eten"},
    {20001, 8, "xcp20001", "x-cp20001"},
    {20003, 8, "xcp20003", "x-cp20003"},
    {20004, 8, "xcp20004", "x-cp20004"},
    {20005, 8, "xcp20005", "x-cp20005"},
    {20261, 8, "xcp20261", "x-cp20261"},
    {20269, 8, "xcp20269", "x-cp20269"},
    {20936, 8, "xcp20936", "x-cp20936"},
    {20949, 8, "xcp20949", "x-cp20949"},
    {50227, 8, "xcp50227", "x-cp50227"},
    {20833, 21, "xebcdickoreanextended", "x-ebcdic-koreanextended"},
    {29001, 7, "xeuropa", "x-europa"},
    {20105, 4, "xia5", "x-ia5"},
    {20106, 10, "xia5german", "x-ia5-german"},
    {20108, 13, "xia5norwegian", "x-ia5-norwegian"},
    {20107, 11, "xia5swedish", "x-ia5-swedish"},
    {57006, 8, "xisciias", "x-iscii-as"},
    {57003, 8, "xisciibe", "x-iscii-be"},
    {57002, 8, "xisciide", "x-iscii-de"},
    {57010, 8, "xisciigu", "x-iscii-gu"},
    {57008, 8, "xisciika", "x-iscii-ka"},
    {57009, 8, "xisciima", "x-iscii-ma"},
    {57007, 8, "xisciior", "x-iscii-or"},
    {57011, 8, "xisciipa", "x-iscii-pa"},
    {57004, 8, "xisciita", "x-iscii-ta"},
    {57005, 8, "xisciite", "x-iscii-te"},
    {10004, 10, "xmacarabic", "x-mac-arabic"},
    {10029, 6, "xmacce", "x-mac-ce"},
    {10008, 15, "xmacchinesesimp", "x-mac-chinesesimp"},
    {10002, 15, "xmacchinesetrad", "x-mac-chinesetrad"},
    {10082, 12, "xmaccroatian", "x-mac-croatian"},
    {10007, 12, "xmaccyrillic", "x-mac-cyrillic"},
    {10006, 9, "xmacgreek", "x-mac-greek"},
    {10005, 10, "xmachebrew", "x-mac-hebrew"},
    {10079, 13, "xmacicelandic", "x-mac-icelandic"},
    {10001, 12, "xmacjapanese", "x-mac-japanese"},
    {10003, 10, "xmackorean", "x-mac-korean"},
    {10010, 12, "xmacromanian", "x-mac-romanian"},
    {10021, 8, "xmacthai", "x-mac-thai"},
    {10081, 11, "xmacturkish", "x-mac-turkish"},
    {10017, 13, "xmacukrainian", "x-mac-ukrainian"},
};
constexpr size_t kRowCount = sizeof kRows / sizeof kRows[0];
static_assert(kRowCount == 140, "the charset table has 140 names");

// Longest key is 21; a name of 32 bytes or more is refused before filtering.
constexpr int32_t kMaxName = 32;

int32_t compareKeys(const char* a, int32_t la, const char* b, int32_t lb) {
  int32_t n = la < lb ? la : lb;
  int32_t c = n > 0 ? Prim_MemCompare(a, b, (uint32_t)n) : 0;
  return c ? c : la - lb;
}

}  // namespace

const Row* rows(size_t* count) {
  *count = kRowCount;
  return kRows;
}

}  // namespace vessa::charset

using vessa::charset::kRows;
using vessa::charset::kRowCount;

extern "C" {

VESSA_API int32_t Charset_Detect(const void* bytes, int32_t length) {
  if (!bytes || length <= 0) return 0;
  const uint8_t* b = static_cast<const uint8_t*>(bytes);
  if (length >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) return 65001;
  if (length >= 4) {
    if (b[0] == 0xFF && b[1] == 0xFE && b[2] == 0 && b[3] == 0) return 12000;
    if (b[0] == 0 && b[1] == 0 && b[2] == 0xFE && b[3] == 0xFF) return 12001;
  }
  if (length >= 3) {
    if (b[0] == 0xFF && b[1] == 0xFE) return 1200;
    if (b[0] == 0xFE && b[1] == 0xFF) return 1201;
  }
  return IsTextUnicode(bytes, length, nullptr) ? 1200 : 0;
}

VESSA_API int32_t Charset_CodePageFromName(const char* name, int32_t length) {
  // A null name is the empty name, whatever length comes with it.
  if (!name) return 0;
  int32_t n = length < 0 ? (int32_t)Prim_StrNLen(name, vessa::charset::kMaxName) : length;
  if (n >= vessa::charset::kMaxName) return 0;

  char key[vessa::charset::kMaxName];
  int32_t k = 0;
  for (int32_t i = 0; i < n; ++i) {
    char c = name[i];
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) key[k++] = c;
  }
  CText_ToLower(key, k);

  // The last row whose key is not after ours; equal keys resolve to the later row.
  int32_t lo = 0, hi = (int32_t)kRowCount - 1, found = -1;
  while (lo <= hi) {
    int32_t mid = (lo + hi) / 2;
    if (vessa::charset::compareKeys(kRows[mid].key, kRows[mid].keyLength, key, k) <= 0) {
      found = mid;
      lo = mid + 1;
    } else {
      hi = mid - 1;
    }
  }
  if (found >= 0 && vessa::charset::compareKeys(kRows[found].key, kRows[found].keyLength, key, k) == 0)
    return kRows[found].codePage;

  if (k >= 3 && ((key[0] == 'c' && key[1] == 'p') || (key[0] == 'm' && key[1] == 's')))
    return CText_ToInt32(key + 2, k - 2, nullptr);
  return 0;
}

VESSA_API const char* Charset_NameFromCodePage(uint16_t codePage) {
  for (const auto& row : kRows)
    if (row.codePage == codePage) return row.name;
  return nullptr;
}

}  // extern "C"
