#include "vessa/core/charset.h"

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
