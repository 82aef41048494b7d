#include "vessa/core/vessa.h"
#include "vessa/net/socket.h"

#include "platform/errors.h"
#include "platform/heap.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace {

std::u16string msg() { return Err_GetMessage(); }
std::u16string appMsg() { return Err_GetAppMessage(); }

TEST(ErrorRecord, FreshThreadReadsSuccessWithEmptyTexts) {
  std::thread([] {
    EXPECT_EQ(Err_GetCode(), 0);
    ASSERT_NE(Err_GetMessage(), nullptr);
    EXPECT_EQ(msg(), u"");
    EXPECT_EQ(Err_GetAppCode(), 0);
    ASSERT_NE(Err_GetAppMessage(), nullptr);
    EXPECT_EQ(appMsg(), u"");
  }).join();
}

TEST(ErrorRecord, MessageLengthRules) {
  struct Case {
    const char16_t* text;
    int32_t length;
    std::u16string expected;
  } cases[] = {
      {u"Access", 0, u""},
      {nullptr, -1, u""},
      {u"abcdef", 3, u"abc"},
      {u"abcdef", -1, u"abcdef"},
      {u"ab\0cd", 5, std::u16string(u"ab\0cd", 5)},  // an explicit length copies inner NULs
  };
  for (const auto& c : cases) {
    Err_Set(5, c.text, c.length);
    EXPECT_EQ(Err_GetCode(), 5);
    std::u16string got(Err_GetMessage(), c.expected.size());
    EXPECT_EQ(got, c.expected);
    EXPECT_EQ(Err_GetMessage()[c.expected.size()], 0);
  }
}

TEST(ErrorRecord, SettingFromOwnMessageKeepsText) {
  Err_Set(1, u"String index out of range.", -1);
  Err_Set(7, Err_GetMessage(), -1);
  EXPECT_EQ(Err_GetCode(), 7);
  EXPECT_EQ(msg(), u"String index out of range.");
  Err_SetApp(9, u"app", -1);
  Err_SetApp(10, Err_GetAppMessage(), 2);
  EXPECT_EQ(appMsg(), u"ap");
}

TEST(ErrorRecord, LibraryAndApplicationPairsAreApart) {
  Err_Set(1, u"lib", -1);
  Err_SetApp(42, u"app", -1);
  EXPECT_EQ(Err_GetCode(), 1);
  EXPECT_EQ(msg(), u"lib");
  Err_Set(0, nullptr, 0);
  EXPECT_EQ(Err_GetAppCode(), 42);
  EXPECT_EQ(appMsg(), u"app");
  EXPECT_EQ(Err_GetCode(), 0);
  EXPECT_EQ(msg(), u"");
}

TEST(ErrorRecord, ThreadsSeeOnlyTheirOwnRecordAndFreeItAtTheirEnd) {
  HANDLE heap = GetProcessHeap();
  (void)heap;
  Err_Set(3, u"main", -1);
  for (int i = 0; i < 8; ++i) {
    std::thread([i] {
      EXPECT_EQ(Err_GetCode(), 0);
      Err_Set(100 + i, u"worker", -1);
      Err_SetApp(i, u"worker app", -1);
      EXPECT_EQ(Err_GetCode(), 100 + i);
    }).join();
  }
  // LeakSanitizer reports the records at exit if thread end did not free them.
  EXPECT_EQ(Err_GetCode(), 3);
  EXPECT_EQ(msg(), u"main");
}

TEST(ErrorRecord, FromLastErrorUsesSystemTextOrFallback) {
  SetLastError(ERROR_FILE_NOT_FOUND);
  Err_SetFromLastError();
  EXPECT_EQ(Err_GetCode(), 2);
  std::u16string m = msg();
  ASSERT_GE(m.size(), 2u);
  EXPECT_EQ(m.substr(m.size() - 2), u"\r\n");
  EXPECT_EQ(GetLastError(), 2u);  // still there for the caller

  SetLastError(987654);
  Err_SetFromLastError();
  EXPECT_EQ(Err_GetCode(), 987654);
  EXPECT_EQ(msg(), u"Unknown OS Error.");
}

TEST(ErrorRecord, SocketStartupIsIdempotentAndRecordsNothing) {
  Err_Set(0, nullptr, 0);
  Socket_Startup();
  Socket_Startup();
  EXPECT_EQ(Err_GetCode(), 0);
}

}  // namespace
