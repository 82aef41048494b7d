#include "platform/registry.h"
#include "platform/file.h"

#include "support/file_io.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

class Registry : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.made());
    dir_ = folder_.str();
    setenv("VESSA_REGISTRY", (dir_ + "/registry").c_str(), 1);
  }
  void TearDown() override { folder_.remove(); }

  std::string hiveText(const char* name) { return support::readFile(dir_ + "/registry/" + name + ".hive"); }

  static std::vector<BYTE> sz(const std::u16string& s, bool terminator = true) {
    std::vector<BYTE> b;
    for (char16_t c : s) b.push_back(BYTE(c)), b.push_back(BYTE(c >> 8));
    if (terminator) b.push_back(0), b.push_back(0);
    return b;
  }

  support::TempFolder folder_{"vessa-reg"};
  std::string dir_;
};

HKEY create(HKEY root, const char16_t* path, REGSAM access = KEY_ALL_ACCESS, DWORD* disp = nullptr) {
  HKEY k = nullptr;
  EXPECT_EQ(RegCreateKeyExW(root, path, 0, nullptr, 0, access, nullptr, &k, disp), ERROR_SUCCESS);
  return k;
}

TEST_F(Registry, ValuesRoundTripWithTypesSizesAndMoreData) {
  DWORD disp = 0;
  HKEY k = create(HKEY_LOCAL_MACHINE, u"Software\\Kevrant\\Stikora", KEY_ALL_ACCESS, &disp);
  EXPECT_EQ(disp, (DWORD)REG_CREATED_NEW_KEY);
  auto path = sz(u"C:\\Stikora\\");
  ASSERT_EQ(RegSetValueExW(k, u"Path", 0, REG_SZ, path.data(), DWORD(path.size())), ERROR_SUCCESS);
  DWORD handle = 0x00012345;
  ASSERT_EQ(RegSetValueExW(k, u"Stikora", 0, REG_DWORD, (const BYTE*)&handle, 4), ERROR_SUCCESS);
  const BYTE blob[] = {0, 1, 0xFE, 0xFF, 0x22};
  ASSERT_EQ(RegSetValueExW(k, u"Blob", 0, REG_BINARY, blob, sizeof blob), ERROR_SUCCESS);
  RegCloseKey(k);

  HKEY r = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\kevrant\\STIKORA", 0, KEY_READ, &r), ERROR_SUCCESS);
  DWORD type = 0, size = 0;
  // Size only, then a buffer one byte short, then the full buffer.
  ASSERT_EQ(RegQueryValueExW(r, u"path", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, (DWORD)REG_SZ);
  EXPECT_EQ(size, path.size());
  std::vector<BYTE> buf(size - 1, 0xAA);
  size = DWORD(buf.size());
  EXPECT_EQ(RegQueryValueExW(r, u"Path", nullptr, &type, buf.data(), &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, path.size());
  buf.assign(size, 0);
  EXPECT_EQ(RegQueryValueExW(r, u"Path", nullptr, &type, buf.data(), &size), ERROR_SUCCESS);
  EXPECT_EQ(buf, path);

  DWORD got = 0;
  size = 3;
  EXPECT_EQ(RegQueryValueExW(r, u"Stikora", nullptr, &type, (BYTE*)&got, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(RegQueryValueExW(r, u"Stikora", nullptr, &type, (BYTE*)&got, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, (DWORD)REG_DWORD);
  EXPECT_EQ(got, handle);

  BYTE b[8] = {};
  size = sizeof b;
  EXPECT_EQ(RegQueryValueExW(r, u"BLOB", nullptr, &type, b, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, (DWORD)REG_BINARY);
  EXPECT_EQ(size, sizeof blob);
  EXPECT_EQ(std::memcmp(b, blob, sizeof blob), 0);

  EXPECT_EQ(RegQueryValueExW(r, u"Missing", nullptr, &type, b, &size), ERROR_FILE_NOT_FOUND);
  // A read-only handle cannot change anything.
  EXPECT_EQ(RegSetValueExW(r, u"X", 0, REG_DWORD, (const BYTE*)&got, 4), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteValueW(r, u"Path"), ERROR_ACCESS_DENIED);
  RegCloseKey(r);

  // The hives are separate, and the stored file is plain text.
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Kevrant", 0, KEY_READ, &r), ERROR_FILE_NOT_FOUND);
  std::string text = hiveText("HKEY_LOCAL_MACHINE");
  EXPECT_NE(text.find("[Software\\Kevrant\\Stikora]\n\"Path\"=\"C:\\\\Stikora\\\\\"\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\"Stikora\"=dword:00012345"), std::string::npos) << text;
}

TEST_F(Registry, AwkwardNamesAndDataSurviveTheFile) {
  struct Case {
    std::u16string name;
    DWORD type;
    std::vector<BYTE> data;
  };
  std::vector<Case> cases = {
      {u"", REG_SZ, sz(u"default value")},
      {u"quote\"back\\slash", REG_SZ, sz(u"line1\r\nline2\t\"q\"\\")},
      {u"한글 이름", REG_SZ, sz(u"값 \U0001F600 end")},
      {u"no terminator", REG_SZ, sz(u"abc", false)},
      {u"embedded nul", REG_SZ, sz(std::u16string(u"a\0b", 3))},
      {u"lone surrogate", REG_SZ, sz(std::u16string(1, char16_t(0xD800)) + u"x")},
      {u"odd size", REG_SZ, {0x41}},
      {u"empty binary", REG_BINARY, {}},
      {u"short dword", REG_DWORD, {1, 2}},
      {u"expand", REG_EXPAND_SZ, sz(u"%TEMP%\\x")},
      {u"multi", REG_MULTI_SZ, sz(std::u16string(u"a\0b\0", 4))},
  };
  HKEY k = create(HKEY_CURRENT_USER, u"Weird%25]\\[key] \\Sub");
  for (auto& c : cases)
    ASSERT_EQ(RegSetValueExW(k, c.name.c_str(), 0, c.type, c.data.data(), DWORD(c.data.size())), ERROR_SUCCESS);
  RegCloseKey(k);
  HKEY r = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"weird%25]\\[KEY] \\sub", 0, KEY_READ, &r), ERROR_SUCCESS);
  for (auto& c : cases) {
    SCOPED_TRACE(std::string(c.name.begin(), c.name.end()));
    std::vector<BYTE> buf(64, 0xCC);
    DWORD type = 99, size = DWORD(buf.size());
    ASSERT_EQ(RegQueryValueExW(r, c.name.c_str(), nullptr, &type, buf.data(), &size), ERROR_SUCCESS);
    EXPECT_EQ(type, c.type);
    buf.resize(size);
    EXPECT_EQ(buf, c.data);
  }
  // Values enumerate in the order first written, with their names.
  for (DWORD i = 0; i < cases.size(); ++i) {
    char16_t name[64];
    DWORD n = 64;
    ASSERT_EQ(RegEnumValueW(r, i, name, &n, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(name, n), cases[i].name);
  }
  char16_t name[64];
  DWORD n = 64;
  EXPECT_EQ(RegEnumValueW(r, DWORD(cases.size()), name, &n, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
  RegCloseKey(r);
}

TEST_F(Registry, KeysDeleteEnumerateAndOutliveTheirHandles) {
  HKEY parent = create(HKEY_CURRENT_USER, u"Software\\Test");
  for (const char16_t* n : {u"beta", u"Alpha", u"gamma", u"ALPHA"}) RegCloseKey(create(parent, n));
  std::vector<std::u16string> names;
  for (DWORD i = 0;; ++i) {
    char16_t buf[16];
    DWORD n = 16;
    LONG rc = RegEnumKeyExW(parent, i, buf, &n, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    ASSERT_EQ(rc, ERROR_SUCCESS);
    names.emplace_back(buf, n);
  }
  EXPECT_EQ(names, (std::vector<std::u16string>{u"Alpha", u"beta", u"gamma"}));
  char16_t tiny[3];
  DWORD n = 3;
  EXPECT_EQ(RegEnumKeyExW(parent, 0, tiny, &n, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);

  HKEY child = create(parent, u"beta\\deeper");
  EXPECT_EQ(RegDeleteKeyW(parent, u"beta"), ERROR_ACCESS_DENIED);  // still has a subkey
  EXPECT_EQ(RegDeleteKeyW(parent, u"beta\\deeper"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyW(parent, u"beta\\deeper"), ERROR_FILE_NOT_FOUND);
  DWORD v = 1;
  EXPECT_EQ(RegSetValueExW(child, u"v", 0, REG_DWORD, (const BYTE*)&v, 4), ERROR_KEY_DELETED);
  HKEY again = nullptr;
  EXPECT_EQ(RegOpenKeyExW(child, nullptr, 0, KEY_READ, &again), ERROR_KEY_DELETED);
  EXPECT_EQ(RegCloseKey(child), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(child), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, u""), ERROR_ACCESS_DENIED);

  DWORD disp = 0;
  RegCloseKey(create(parent, u"Alpha\\", KEY_ALL_ACCESS, &disp));
  EXPECT_EQ(disp, (DWORD)REG_OPENED_EXISTING_KEY);
  HKEY bad = nullptr;
  EXPECT_EQ(RegCreateKeyExW(parent, u"\\lead", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &bad, nullptr),
            ERROR_BAD_PATHNAME);
  EXPECT_EQ(RegOpenKeyExW(parent, u"a\\\\b", 0, KEY_READ, &bad), ERROR_BAD_PATHNAME);
  EXPECT_EQ(RegOpenKeyExW((HKEY)(uintptr_t)0x1234, u"x", 0, KEY_READ, &bad), ERROR_INVALID_HANDLE);

  // A read-only handle may open but not create below itself.
  HKEY ro = nullptr;
  ASSERT_EQ(RegOpenKeyExW(parent, nullptr, 0, KEY_READ, &ro), ERROR_SUCCESS);
  EXPECT_EQ(RegCreateKeyExW(ro, u"newkey", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &bad, nullptr),
            ERROR_ACCESS_DENIED);
  RegCloseKey(ro);
  RegCloseKey(parent);
}

TEST_F(Registry, DamagedLinesAreSkippedNotFatal) {
  fs::create_directories(dir_ + "/registry");
  std::ofstream(dir_ + "/registry/HKEY_CURRENT_USER.hive")
      << "vessa-registry 1\n[A]\n\"good\"=dword:00000007\n\"bad\"=dword:zz\ngarbage line\n"
         "[B%zz]\n\"lost\"=\"x\"\n[A\\C]\r\n\"crlf\"=\"yes\"\r\n\"unterminated\"=\"abc\n\"bin\"=hex(3):01,0\n";
  HKEY a = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"A", 0, KEY_READ, &a), ERROR_SUCCESS);
  DWORD v = 0, size = 4;
  EXPECT_EQ(RegQueryValueExW(a, u"good", nullptr, nullptr, (BYTE*)&v, &size), ERROR_SUCCESS);
  EXPECT_EQ(v, 7u);
  EXPECT_EQ(RegQueryValueExW(a, u"bad", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegQueryValueExW(a, u"lost", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
  HKEY c = nullptr;
  ASSERT_EQ(RegOpenKeyExW(a, u"C", 0, KEY_READ, &c), ERROR_SUCCESS);
  EXPECT_EQ(RegQueryValueExW(c, u"crlf", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(RegQueryValueExW(c, u"unterminated", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegQueryValueExW(c, u"bin", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
  RegCloseKey(c);
  RegCloseKey(a);
}

// Whatever the file holds, reading it neither crashes nor loops.
TEST_F(Registry, RandomBytesReadSafely) {
  fs::create_directories(dir_ + "/registry");
  const std::string alphabet = "[]\\\"=%u0123456789abcdefxhdword:expand()\n\r ,\xff\xc3";
  unsigned seed = 12345;
  for (int round = 0; round < 50; ++round) {
    std::string junk;
    for (int i = 0; i < 300; ++i) {
      seed = seed * 1103515245u + 12345u;
      junk.push_back(alphabet[(seed >> 16) % alphabet.size()]);
    }
    std::ofstream(dir_ + "/registry/HKEY_CURRENT_USER.hive", std::ios::binary) << junk;
    for (DWORD i = 0;; ++i) {
      char16_t name[300];
      DWORD n = 300;
      if (RegEnumKeyExW(HKEY_CURRENT_USER, i, name, &n, nullptr, nullptr, nullptr, nullptr)) break;
    }
    for (DWORD i = 0;; ++i) {
      char16_t name[300];
      BYTE data[400];
      DWORD n = 300, size = sizeof data;
      if (RegEnumValueW(HKEY_CURRENT_USER, i, name, &n, nullptr, nullptr, data, &size)) break;
    }
    // And whatever survived the reading is written back readable.
    DWORD v = 1;
    ASSERT_EQ(RegSetValueExW(HKEY_CURRENT_USER, u"after", 0, REG_DWORD, (const BYTE*)&v, 4), ERROR_SUCCESS);
    DWORD size = 4;
    ASSERT_EQ(RegQueryValueExW(HKEY_CURRENT_USER, u"after", nullptr, nullptr, (BYTE*)&v, &size), ERROR_SUCCESS);
  }
}

// Several processes write at once: the lock keeps every write, and each call
// sees what the others wrote before it.
TEST_F(Registry, ConcurrentProcessesLoseNoWrite) {
  const int kProcs = 4, kValues = 25;
  std::vector<pid_t> kids;
  for (int p = 0; p < kProcs; ++p) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      HKEY k = nullptr;
      if (RegCreateKeyExW(HKEY_CURRENT_USER, u"Shared", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr))
        _exit(2);
      for (int i = 0; i < kValues; ++i) {
        std::u16string name = u"p" + std::u16string(1, char16_t(u'0' + p)) + u"_" +
                              std::u16string(1, char16_t(u'0' + i / 10)) + char16_t(u'0' + i % 10);
        DWORD v = DWORD(p * 1000 + i);
        if (RegSetValueExW(k, name.c_str(), 0, REG_DWORD, (const BYTE*)&v, 4)) _exit(3);
      }
      _exit(0);
    }
    kids.push_back(pid);
  }
  for (pid_t pid : kids) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  HKEY k = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Shared", 0, KEY_READ, &k), ERROR_SUCCESS);
  DWORD count = 0;
  char16_t name[32];
  for (;;) {
    DWORD n = 32;
    if (RegEnumValueW(k, count, name, &n, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    ++count;
  }
  EXPECT_EQ(count, DWORD(kProcs * kValues));
  RegCloseKey(k);
  // No temporary file is left beside the hive.
  for (auto& e : fs::directory_iterator(dir_ + "/registry"))
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
}

// A hive write that fails at any step leaves the earlier hive as it was, with
// its permissions, and nothing beside it; a temporary left by a crashed
// writer does not stop the next write.
TEST_F(Registry, AFailedWriteLeavesTheEarlierHive) {
  HKEY k = create(HKEY_CURRENT_USER, u"Software\\Kevrant\\Stikora");
  DWORD v = 1;
  ASSERT_EQ(RegSetValueExW(k, u"Count", 0, REG_DWORD, (const BYTE*)&v, 4), ERROR_SUCCESS);
  std::string hive = dir_ + "/registry/HKEY_CURRENT_USER.hive";
  ASSERT_EQ(chmod(hive.c_str(), 0640), 0);
  std::string before = hiveText("HKEY_CURRENT_USER");
  auto entries = [&] {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(dir_ + "/registry")) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  };
  std::vector<std::string> listed = entries();
  const DWORD steps[] = {PLATFORM_FOP_WRITE, PLATFORM_FOP_FLUSH, PLATFORM_FOP_MOVE};
  for (DWORD op : steps) {
    SCOPED_TRACE(op);
    Platform_FileFault(op, ERROR_DISK_FULL, u"HKEY_CURRENT_USER.hive", 0, 1);
    v = 2;
    EXPECT_EQ(RegSetValueExW(k, u"Count", 0, REG_DWORD, (const BYTE*)&v, 4), ERROR_DISK_FULL);
    Platform_FileFaultClear();
    EXPECT_EQ(hiveText("HKEY_CURRENT_USER"), before);
    EXPECT_EQ(entries(), listed);
  }
  std::ofstream(dir_ + "/registry/HKEY_CURRENT_USER.hive.tmp") << "left by a crash";
  v = 3;
  ASSERT_EQ(RegSetValueExW(k, u"Count", 0, REG_DWORD, (const BYTE*)&v, 4), ERROR_SUCCESS);
  DWORD got = 0, size = 4;
  EXPECT_EQ(RegQueryValueExW(k, u"Count", nullptr, nullptr, (BYTE*)&got, &size), ERROR_SUCCESS);
  EXPECT_EQ(got, 3u);
  struct stat st;
  ASSERT_EQ(stat(hive.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  RegCloseKey(k);
}

}  // namespace
