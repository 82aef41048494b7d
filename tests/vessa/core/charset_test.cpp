#include "vessa/core/charset.h"
#include "vessa/core/charset_internal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using vessa::charset::Row;

const Row* table(size_t* n) { return vessa::charset::rows(n); }

std::string keyOf(const char* name) {
  std::string k;
  for (const char* p = name; *p; ++p)
    if (std::isalnum((unsigned char)*p)) k += (char)std::tolower((unsigned char)*p);
  return k;
}

}  // namespace

TEST(CharsetTable, HundredFortyRowsInKeyOrder) {
  size_t n;
  const Row* rows = table(&n);
  ASSERT_EQ(n, 140u);
  EXPECT_STREQ(rows[0].name, "asmo-708");
  EXPECT_STREQ(rows[139].name, "x-mac-ukrainian");
  size_t longest = 0;
  for (size_t i = 0; i < n; ++i) {
    SCOPED_TRACE(rows[i].name);
    EXPECT_EQ(std::string(rows[i].key), keyOf(rows[i].name));
    EXPECT_EQ(rows[i].keyLength, std::strlen(rows[i].key));
    longest = std::max<size_t>(longest, rows[i].keyLength);
    if (i) {
      // Bytewise, a key that begins a longer one first (std::string's order).
      EXPECT_LE(std::string(rows[i - 1].key), std::string(rows[i].key));
    }
  }
  EXPECT_EQ(longest, 21u);
}

// Every row, name and code page, in the order the lookup searches them.
TEST(CharsetTable, RowsAreExactlyTheNamedCharsets) {
  const std::string expected =
      "asmo-708 708|big5 950|cp1025 21025|cp866 866|cp875 875|csiso2022jp 50221|dos-720 720|dos-862 862|"
      "euc-cn 51936|euc-jp 20932|euc-jp 51932|euc-kr 51949|gb18030 54936|gb2312 936|hz-gb-2312 52936|"
      "ibm00858 858|ibm00924 20924|ibm01047 1047|ibm01140 1140|ibm01141 1141|ibm01142 1142|ibm01143 1143|"
      "ibm01144 1144|ibm01145 1145|ibm01146 1146|ibm01147 1147|ibm01148 1148|ibm01149 1149|ibm037 37|"
      "ibm1026 1026|ibm273 20273|ibm277 20277|ibm278 20278|ibm280 20280|ibm284 20284|ibm285 20285|"
      "ibm290 20290|ibm297 20297|ibm420 20420|ibm423 20423|ibm424 20424|ibm437 437|ibm500 500|ibm737 737|"
      "ibm775 775|ibm850 850|ibm852 852|ibm855 855|ibm857 857|ibm860 860|ibm861 861|ibm863 863|ibm864 864|"
      "ibm865 865|ibm869 869|ibm870 870|ibm871 20871|ibm880 20880|ibm905 20905|ibm-thai 20838|"
      "iso-2022-jp 50220|iso-2022-jp 50222|iso-2022-kr 50225|iso-8859-1 28591|iso-8859-13 28603|"
      "iso-8859-15 28605|iso-8859-2 28592|iso-8859-3 28593|iso-8859-4 28594|iso-8859-5 28595|"
      "iso-8859-6 28596|iso-8859-7 28597|iso-8859-8 28598|iso-8859-8-i 38598|iso-8859-9 28599|johab 1361|"
      "koi8-r 20866|koi8-u 21866|ks_c_5601-1987 949|macintosh 10000|shift_jis 932|unicodefffe 1201|"
      "us-ascii 20127|utf-16 1200|utf-32 12000|utf-32be 12001|utf-7 65000|utf-8 65001|windows-1250 1250|"
      "windows-1251 1251|windows-1252 1252|windows-1253 1253|windows-1254 1254|windows-1255 1255|"
      "windows-1256 1256|windows-1257 1257|windows-1258 1258|windows-874 874|x-chinese_cns 20000|"
      "x_chinese-eten 20002|x-cp20001 20001|x-cp20003 20003|x-cp20004 20004|x-cp20005 20005|"
      "x-cp20261 20261|x-cp20269 20269|x-cp20936 20936|x-cp20949 20949|x-cp50227 50227|"
      "x-ebcdic-koreanextended 20833|x-europa 29001|x-ia5 20105|x-ia5-german 20106|x-ia5-norwegian 20108|"
      "x-ia5-swedish 20107|x-iscii-as 57006|x-iscii-be 57003|x-iscii-de 57002|x-iscii-gu 57010|"
      "x-iscii-ka 57008|x-iscii-ma 57009|x-iscii-or 57007|x-iscii-pa 57011|x-iscii-ta 57004|"
      "x-iscii-te 57005|x-mac-arabic 10004|x-mac-ce 10029|x-mac-chinesesimp 10008|x-mac-chinesetrad 10002|"
      "x-mac-croatian 10082|x-mac-cyrillic 10007|x-mac-greek 10006|x-mac-hebrew 10005|"
      "x-mac-icelandic 10079|x-mac-japanese 10001|x-mac-korean 10003|x-mac-romanian 10010|"
      "x-mac-thai 10021|x-mac-turkish 10081|x-mac-ukrainian 10017|";
  size_t n;
  const Row* rows = table(&n);
  std::string actual;
  for (size_t i = 0; i < n; ++i)
    actual += std::string(rows[i].name) + " " + std::to_string(rows[i].codePage) + "|";
  EXPECT_EQ(actual, expected);
}

// Every row is found by its own name, the duplicated keys by their later row;
// every code page names the first row that has it.
TEST(CharsetTable, EveryRowIsFoundBothWays) {
  size_t n;
  const Row* rows = table(&n);
  for (size_t i = 0; i < n; ++i) {
    SCOPED_TRACE(rows[i].name);
    size_t last = i;
    while (last + 1 < n && std::strcmp(rows[last + 1].key, rows[i].key) == 0) ++last;
    EXPECT_EQ(Charset_CodePageFromName(rows[i].name, -1), rows[last].codePage);
    size_t first = 0;
    while (rows[first].codePage != rows[i].codePage) ++first;
    EXPECT_STREQ(Charset_NameFromCodePage(rows[i].codePage), rows[first].name);
  }
}

TEST(Charset, CodePageFromName) {
  struct Case {
    const char* name;
    int32_t length;
    int32_t codePage;
  } cases[] = {
      {"UTF-8", -1, 65001},
      {"utf8", -1, 65001},
      {"Utf_8", -1, 65001},
      {"KS_C_5601-1987", -1, 949},
      {"cp1252", -1, 1252},
      {"CP-1252", -1, 1252},
      {"ms932", -1, 932},
      {"MS_949", -1, 949},
      {"cp1025", -1, 21025},  // a row of its own, not the digits
      {"windows-31j", -1, 0},
      {"", -1, 0},
      {"EUC-JP", -1, 51932},
      {"ISO-2022-JP", -1, 50222},
      {"csISO2022JP", -1, 50221},
      {"Shift_JIS", -1, 932},
      {"x-mac-korean", -1, 10003},
      {"iso-8859-8-i", -1, 38598},
      {"iso-8859-8", -1, 28598},
      {"us-ascii", -1, 20127},
      {"utf-8xyz", 5, 65001},
      {"utf\xC2\xA0-8", -1, 65001},  // bytes above ASCII are never letters
      {"\xE9utf8", -1, 65001},
      {"cp", -1, 0},
      {"cpx", -1, 0},
      {"cp12ab", -1, 12},
      {"xcp1252", -1, 0},
      {"latin1", -1, 0},
      {"utf-8" "--------------------------", -1, 65001},   // 31 bytes
      {"utf-8" "---------------------------", -1, 0},      // 32 bytes: refused before filtering
      {"utf-8" "---------------------------", 5, 65001},   // the length decides
  };
  for (const Case& c : cases)
    EXPECT_EQ(Charset_CodePageFromName(c.name, c.length), c.codePage) << c.name << " / " << c.length;
  // A null name is the empty name, whatever length comes with it.
  EXPECT_EQ(Charset_CodePageFromName(nullptr, -1), 0);
  EXPECT_EQ(Charset_CodePageFromName(nullptr, 0), 0);
  EXPECT_EQ(Charset_CodePageFromName(nullptr, 8), 0);
}

TEST(Charset, NameFromCodePage) {
  EXPECT_STREQ(Charset_NameFromCodePage(65001), "utf-8");
  EXPECT_STREQ(Charset_NameFromCodePage(1252), "windows-1252");
  EXPECT_STREQ(Charset_NameFromCodePage(949), "ks_c_5601-1987");
  EXPECT_STREQ(Charset_NameFromCodePage(20932), "euc-jp");
  EXPECT_STREQ(Charset_NameFromCodePage(51932), "euc-jp");
  EXPECT_STREQ(Charset_NameFromCodePage(50220), "iso-2022-jp");
  EXPECT_STREQ(Charset_NameFromCodePage(50222), "iso-2022-jp");
  EXPECT_EQ(Charset_NameFromCodePage(0), nullptr);
  EXPECT_EQ(Charset_NameFromCodePage(12345), nullptr);
  // The same static text every time.
  EXPECT_EQ(Charset_NameFromCodePage(65001), Charset_NameFromCodePage(65001));
}

TEST(Charset, DetectFromMarksThenTheUnicodeTest) {
  struct Case {
    const char* label;
    std::string bytes;
    int32_t codePage;
  } cases[] = {
      {"utf-8 mark", "\xEF\xBB\xBF" "A", 65001},
      {"utf-8 mark alone", "\xEF\xBB\xBF", 65001},
      {"utf-16le mark", std::string("\xFF\xFE\x41\x00", 4), 1200},
      {"utf-16be mark", std::string("\xFE\xFF\x00\x41", 4), 1201},
      {"utf-32le mark", std::string("\xFF\xFE\x00\x00", 4), 12000},
      {"utf-32be mark", std::string("\x00\x00\xFE\xFF", 4), 12001},
      {"three bytes FF FE 41", "\xFF\xFE\x41", 1200},
      {"three bytes FE FF 00", std::string("\xFE\xFF\x00", 3), 1201},
      {"two bytes FF FE: the test's answer", "\xFF\xFE", 1200},
      {"two bytes FE FF: the test's answer", "\xFE\xFF", 0},
      {"plain ascii", "Hello there", 0},
      {"utf-8 without mark", "\xED\x95\x9C\xEA\xB5\xAD", 0},
      {"utf-16le without mark", std::string("H\0i\0 \0!\0", 8), 1200},
      {"one byte", "A", 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Charset_Detect(c.bytes.data(), (int32_t)c.bytes.size()), c.codePage) << c.label;
  EXPECT_EQ(Charset_Detect(nullptr, 4), 0);
  EXPECT_EQ(Charset_Detect("\xEF\xBB\xBF", 0), 0);
  EXPECT_EQ(Charset_Detect("\xEF\xBB\xBF", -1), 0);
}
