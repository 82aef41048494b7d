// A code page whose converter the system cannot open (the conversion modules
// of a trimmed installation): conversions through it fail cleanly with
// ERROR_INVALID_PARAMETER, keep failing, and leave every other page working.
// The failure is injected by standing in for iconv_open in this executable.
#include "platform/codepage.h"
#include "platform/errors.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <iconv.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

namespace {

std::atomic<const char*> g_missing{nullptr};  // the iconv name refused, or none
std::atomic<int> g_refusals{0};

}  // namespace

extern "C" iconv_t iconv_open(const char* to, const char* from) {
  using Open = iconv_t (*)(const char*, const char*);
  static Open real = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "iconv_open"));
  const char* missing = g_missing.load();
  if (missing && (std::strcmp(to, missing) == 0 || std::strcmp(from, missing) == 0)) {
    ++g_refusals;
    errno = EINVAL;
    return reinterpret_cast<iconv_t>(-1);
  }
  return real(to, from);
}

namespace {

int ToWide(UINT page, const std::string& bytes, std::u16string& out) {
  char16_t buffer[64] = {};
  SetLastError(0);
  int n = MultiByteToWideChar(page, 0, bytes.data(), (int)bytes.size(), buffer, 64);
  out.assign(buffer, n > 0 ? (size_t)n : 0);
  return n;
}

int FromWide(UINT page, const std::u16string& text, std::string& out) {
  char buffer[64] = {};
  SetLastError(0);
  int n = WideCharToMultiByte(page, 0, text.data(), (int)text.size(), buffer, 64, nullptr, nullptr);
  out.assign(buffer, n > 0 ? (size_t)n : 0);
  return n;
}

// Single-byte pages go through a table built once per process, multi-byte
// ones through converters kept per thread: both paths, each on a page no
// other case has touched, measured and converted, in this thread and a new one.
TEST(CodePageWithoutConverter, ConversionsFailCleanlyAndOtherPagesStillWork) {
  struct Case {
    UINT page;
    std::string bytes;  // some text in the page
    std::u16string text;
  } cases[] = {
      {1251, "\xCF\xF0\xE8", u"\u041F\u0440\u0438"},
      {949, "\xC7\xD1\xB1\xDB", u"\uD55C\uAE00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    const char* name = Platform_CodePageIconvName(c.page);
    ASSERT_NE(name, nullptr);
    g_missing = name;
    int before = g_refusals;
    auto check = [&] {
      std::u16string wide;
      std::string narrow;
      EXPECT_EQ(MultiByteToWideChar(c.page, 0, c.bytes.data(), (int)c.bytes.size(), nullptr, 0), 0);
      EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
      EXPECT_EQ(ToWide(c.page, c.bytes, wide), 0);
      EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
      EXPECT_EQ(FromWide(c.page, c.text, narrow), 0);
      EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
      // Pages with their converters are untouched by the missing one.
      EXPECT_EQ(ToWide(1252, "caf\xE9", wide), 4);
      EXPECT_EQ(wide, u"caf\u00E9");
      EXPECT_EQ(FromWide(CP_UTF8, c.text, narrow), (int)c.text.size() * (c.page == 949 ? 3 : 2));
    };
    check();
    std::thread(check).join();
    EXPECT_GT(g_refusals, before) << "the converter was asked for";
    g_missing = nullptr;
  }
}

// A multi-byte page's converter that a thread could not open is tried again
// by a new thread once it exists: nothing is remembered for the process.
TEST(CodePageWithoutConverter, ANewThreadTriesAMultiByteConverterAgain) {
  g_missing = Platform_CodePageIconvName(932);
  std::u16string wide;
  EXPECT_EQ(ToWide(932, "\x82\xA0", wide), 0);
  g_missing = nullptr;
  std::thread([&] { EXPECT_EQ(ToWide(932, "\x82\xA0", wide), 1); }).join();
  EXPECT_EQ(wide, u"\u3042");
}

}  // namespace
