#include "platform/profile.h"
#include "platform/errors.h"
#include "platform/file.h"

#include "support/file_io.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

class Profile : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.made());
    dir_ = folder_.str();
    fs::create_directories(dir_ + "/c/Stikora");
    setenv("VESSA_DRIVE_C", (dir_ + "/c").c_str(), 1);
    setenv("VESSA_ACP", "949", 1);
  }
  void TearDown() override { folder_.remove(); }

  std::string bytes(const std::string& posix = "/c/Stikora/Stikora.ini") { return support::readFile(dir_ + posix); }
  void put(const std::string& content, const std::string& posix = "/c/Stikora/Stikora.ini") {
    support::writeFile(dir_ + posix, content);
  }
  std::u16string get(const char16_t* sec, const char16_t* key, const char16_t* def = u"?") {
    char16_t buf[2047];
    DWORD n = GetPrivateProfileStringW(sec, key, def, buf, 2047, kIni);
    return std::u16string(buf, n);
  }
  // A NUL-separated list as a vector.
  static std::vector<std::u16string> split(const char16_t* buf, DWORD n) {
    std::vector<std::u16string> out;
    for (DWORD i = 0; i < n;) {
      std::u16string s(buf + i);
      out.push_back(s);
      i += DWORD(s.size()) + 1;
    }
    return out;
  }

  static constexpr const char16_t* kIni = u"C:\\Stikora\\Stikora.ini";
  support::TempFolder folder_{"vessa-ini"};
  std::string dir_;
};

TEST_F(Profile, WritesAppendInOrderAndReadBackWithoutCase) {
  ASSERT_TRUE(WritePrivateProfileStringW(u"PRINT", u"RANGE", u"0", kIni));
  ASSERT_TRUE(WritePrivateProfileStringW(u"PRINT", u"PRINTER_NAME", u"라벨 프린터", kIni));
  ASSERT_TRUE(WritePrivateProfileStringW(u"NUMBERING", u"ON", u"1", kIni));
  ASSERT_TRUE(WritePrivateProfileStringW(u"print", u"range", u"1", kIni));  // replaces, keeps the spelling
  ASSERT_TRUE(WritePrivateProfileStringW(u"Print", u"GAMMA", u"0.5", kIni));  // appended to PRINT
  EXPECT_EQ(bytes(),
            "[PRINT]\r\nRANGE=1\r\nPRINTER_NAME=\xEB\x9D\xBC\xEB\xB2\xA8 \xED\x94\x84\xEB\xA6\xB0\xED\x84\xB0\r\n"
            "GAMMA=0.5\r\n[NUMBERING]\r\nON=1\r\n");
  EXPECT_EQ(get(u"pRiNt", u"printer_name"), u"라벨 프린터");
  EXPECT_EQ(get(u"PRINT", u"MISSING", u"dflt  "), u"dflt");
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(get(u"NOPE", u"RANGE", nullptr), u"");

  char16_t buf[64];
  DWORD n = GetPrivateProfileSectionNamesW(buf, 64, kIni);
  EXPECT_EQ(split(buf, n), (std::vector<std::u16string>{u"PRINT", u"NUMBERING"}));
  n = GetPrivateProfileStringW(u"print", nullptr, nullptr, buf, 64, kIni);
  EXPECT_EQ(split(buf, n), (std::vector<std::u16string>{u"RANGE", u"PRINTER_NAME", u"GAMMA"}));
  // A list cut short ends with two NULs and answers size - 2.
  n = GetPrivateProfileSectionNamesW(buf, 9, kIni);
  EXPECT_EQ(n, 7u);
  EXPECT_EQ(std::u16string(buf, 9), std::u16string(u"PRINT\0NU\0", 9).substr(0, 7) + std::u16string(2, u'\0'));
}

TEST_F(Profile, HandWrittenFilesReadLikeTheSystemReadsThem) {
  put("; settings\n  [ CONFIG ]  \nQUE_PATH = D:\\queue\\ \n\nTIMER_INTERVAL=\"5\"\nno equals sign\n"
      "[CONFIG]\nQUE_PATH=second section is shadowed\n[Empty]\n[PRINT]\nquoted='x'\nhalf=\"x\n");
  EXPECT_EQ(get(u"config", u"que_path"), u"D:\\queue\\");
  EXPECT_EQ(get(u"CONFIG", u"TIMER_INTERVAL"), u"5");
  EXPECT_EQ(get(u"CONFIG", u"no equals sign"), u"?");
  EXPECT_EQ(get(u"PRINT", u"quoted"), u"x");
  EXPECT_EQ(get(u"PRINT", u"half"), u"\"x");
  char16_t buf[128];
  DWORD n = GetPrivateProfileSectionNamesW(buf, 128, kIni);
  EXPECT_EQ(split(buf, n), (std::vector<std::u16string>{u"CONFIG", u"Empty", u"PRINT"}));
  // A new key lands after the section's last non-blank line; the rest stays byte for byte.
  ASSERT_TRUE(WritePrivateProfileStringW(u"CONFIG", u"DEBUGMODE", u"1", kIni));
  EXPECT_EQ(bytes(),
            "; settings\n  [ CONFIG ]  \nQUE_PATH = D:\\queue\\ \n\nTIMER_INTERVAL=\"5\"\nno equals sign\n"
            "DEBUGMODE=1\n[CONFIG]\nQUE_PATH=second section is shadowed\n[Empty]\n[PRINT]\nquoted='x'\nhalf=\"x\n");
}

TEST_F(Profile, EncodingsAreReadAndKept) {
  struct Case {
    const char* name;
    std::string prefix;     // what the file starts with after a write
    std::string content;    // "[S]\r\nK=한\r\n" in the encoding
  };
  std::string u16 = "\xFF\xFE";
  for (char16_t c : std::u16string(u"[S]\r\nK=한\r\n")) u16 += char(c & 0xFF), u16 += char(c >> 8);
  std::vector<Case> cases = {
      {"utf16 with mark", "\xFF\xFE", u16},
      {"utf8 with mark", "\xEF\xBB\xBF[S]", "\xEF\xBB\xBF[S]\r\nK=\xED\x95\x9C\r\n"},
      {"utf8 without mark", "[S]", "[S]\r\nK=\xED\x95\x9C\r\n"},
      {"ansi 949", "[S]\r\nK=\xC7\xD1", "[S]\r\nK=\xC7\xD1\r\n"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    put(c.content);
    EXPECT_EQ(get(u"S", u"K"), u"한");
    ASSERT_TRUE(WritePrivateProfileStringW(u"S", u"L", u"글", kIni));
    EXPECT_EQ(bytes().substr(0, c.prefix.size()), c.prefix);
    EXPECT_EQ(get(u"S", u"K"), u"한");
    EXPECT_EQ(get(u"S", u"L"), u"글");
  }
  // The ANSI file stays ANSI while the text fits...
  EXPECT_EQ(bytes(), "[S]\r\nK=\xC7\xD1\r\nL=\xB1\xDB\r\n");
  // ...and turns into UTF-8 with a mark rather than lose a character that does not.
  ASSERT_TRUE(WritePrivateProfileStringW(u"S", u"M", u"€ \U0001F600", kIni));
  EXPECT_EQ(bytes().substr(0, 3), "\xEF\xBB\xBF");
  EXPECT_EQ(get(u"S", u"K"), u"한");
  EXPECT_EQ(get(u"S", u"M"), u"€ \U0001F600");
}

TEST_F(Profile, BuffersCutValuesAndIntegersParseLeadingDigits) {
  std::u16string longValue(3000, u'v');
  ASSERT_TRUE(WritePrivateProfileStringW(u"S", u"LONG", longValue.c_str(), kIni));
  char16_t buf[2047];
  EXPECT_EQ(GetPrivateProfileStringW(u"S", u"LONG", u"", buf, 2047, kIni), 2046u);
  EXPECT_EQ(std::u16string(buf), longValue.substr(0, 2046));
  EXPECT_EQ(GetPrivateProfileStringW(u"S", u"LONG", u"", buf, 1, kIni), 0u);
  EXPECT_EQ(buf[0], 0);

  struct IntCase {
    const char16_t* text;
    INT expected;
  } ints[] = {{u"12", 12}, {u"12x", 12}, {u"x", 0}, {u"-7", -7}, {u"0x1F", 31}, {u"", 0}, {u"  42  ", 42}};
  for (auto& c : ints) {
    ASSERT_TRUE(WritePrivateProfileStringW(u"N", u"V", c.text, kIni));
    EXPECT_EQ((INT)GetPrivateProfileIntW(u"N", u"V", 99, kIni), c.expected) << "case " << (&c - ints);
  }
  EXPECT_EQ((INT)GetPrivateProfileIntW(u"N", u"MISSING", -5, kIni), -5);
}

TEST_F(Profile, DeletesAndRefusals) {
  ASSERT_TRUE(WritePrivateProfileStringW(u"A", u"K1", u"1", kIni));
  ASSERT_TRUE(WritePrivateProfileStringW(u"A", u"K2", u"2", kIni));
  ASSERT_TRUE(WritePrivateProfileStringW(u"B", u"K", u"3", kIni));
  ASSERT_TRUE(WritePrivateProfileStringW(u"a", u"k1", nullptr, kIni));
  EXPECT_EQ(bytes(), "[A]\r\nK2=2\r\n[B]\r\nK=3\r\n");
  ASSERT_TRUE(WritePrivateProfileStringW(u"A", nullptr, nullptr, kIni));
  EXPECT_EQ(bytes(), "[B]\r\nK=3\r\n");
  // Deleting from a file that does not exist creates nothing.
  EXPECT_TRUE(WritePrivateProfileStringW(u"A", u"K", nullptr, u"C:\\Stikora\\none.ini"));
  EXPECT_FALSE(fs::exists(dir_ + "/c/Stikora/none.ini"));
  // Names and values that could not be read back as written.
  struct Bad {
    const char16_t *sec, *key, *value;
  } bad[] = {{u"S", u"K", u"two\r\n[lines]"}, {u"S", u"K=", u"v"}, {u"S", u"[K", u"v"}, {u"S", u";K", u"v"},
             {u"S]", u"K", u"v"},           {u"", u"K", u"v"},   {nullptr, u"K", u"v"}, {u"S", u" ", u"v"}};
  for (auto& b : bad) {
    EXPECT_FALSE(WritePrivateProfileStringW(b.sec, b.key, b.value, kIni));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
  }
  EXPECT_EQ(bytes(), "[B]\r\nK=3\r\n");
  // A missing folder fails like the system's.
  EXPECT_FALSE(WritePrivateProfileStringW(u"S", u"K", u"v", u"C:\\nowhere\\x.ini"));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_PATH_NOT_FOUND);
}

TEST_F(Profile, ConcurrentWritersKeepEveryKey) {
  std::vector<std::thread> ts;
  for (int t = 0; t < 4; ++t)
    ts.emplace_back([t] {
      for (int i = 0; i < 20; ++i) {
        std::u16string key = u"K" + std::u16string(1, char16_t(u'a' + t)) + char16_t(u'a' + i);
        WritePrivateProfileStringW(u"S", key.c_str(), u"1", kIni);
      }
    });
  for (auto& t : ts) t.join();
  char16_t buf[2047];
  DWORD n = GetPrivateProfileStringW(u"S", nullptr, nullptr, buf, 2047, kIni);
  EXPECT_EQ(split(buf, n).size(), 80u);
}

// A rewrite keeps the file's permissions; one that fails at any step leaves
// the earlier file whole and nothing beside it.
TEST_F(Profile, RewritesKeepTheModeAndFailuresKeepTheFile) {
  ASSERT_TRUE(WritePrivateProfileStringW(u"PRINT", u"RANGE", u"0", kIni));
  std::string path = dir_ + "/c/Stikora/Stikora.ini";
  ASSERT_EQ(chmod(path.c_str(), 0604), 0);
  ASSERT_TRUE(WritePrivateProfileStringW(u"PRINT", u"RANGE", u"1", kIni));
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0604u);

  std::string before = bytes();
  const DWORD steps[] = {PLATFORM_FOP_OPEN, PLATFORM_FOP_WRITE, PLATFORM_FOP_FLUSH, PLATFORM_FOP_MOVE};
  for (DWORD op : steps) {
    SCOPED_TRACE(op);
    Platform_FileFault(op, ERROR_DISK_FULL, u"Stikora.ini", 0, 1);
    EXPECT_FALSE(WritePrivateProfileStringW(u"PRINT", u"RANGE", u"2", kIni));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_DISK_FULL));
    Platform_FileFaultClear();
    EXPECT_EQ(bytes(), before);
    size_t entries = 0;
    for (auto& e : fs::directory_iterator(dir_ + "/c/Stikora")) ++entries, (void)e;
    EXPECT_EQ(entries, 1u);
  }
  EXPECT_EQ(get(u"PRINT", u"RANGE"), u"1");
}

}  // namespace
