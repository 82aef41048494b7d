#include "platform/time.h"
#include "platform/errors.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace {

// Zones are given as POSIX rules, so the tests need no zone database.
class TimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = getenv("TZ");
    had_ = tz != nullptr;
    old_ = tz ? tz : "";
  }
  void TearDown() override {
    if (had_) setenv("TZ", old_.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }
  void zone(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }
  bool had_ = false;
  std::string old_;
};

uint64_t ticks(const FILETIME& ft) { return ((uint64_t)ft.dwHighDateTime << 32) | ft.dwLowDateTime; }
FILETIME ft(uint64_t t) { return FILETIME{(DWORD)t, (DWORD)(t >> 32)}; }

constexpr uint64_t kHour = 36000000000ULL;

SYSTEMTIME st(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
  SYSTEMTIME t{};
  t.wYear = (WORD)y, t.wMonth = (WORD)mo, t.wDay = (WORD)d, t.wHour = (WORD)h, t.wMinute = (WORD)mi;
  t.wSecond = (WORD)s, t.wMilliseconds = (WORD)ms;
  return t;
}

uint64_t toTicks(const SYSTEMTIME& s) {
  FILETIME f{};
  EXPECT_TRUE(SystemTimeToFileTime(&s, &f));
  return ticks(f);
}

}  // namespace

TEST_F(TimeTest, CalendarFieldsAndFileTimesConvertBothWays) {
  struct Case {
    SYSTEMTIME time;
    uint64_t ticks;
    int weekday;
  } cases[] = {
      {st(1601, 1, 1), 0, 1},
      {st(1970, 1, 1), 116444736000000000ULL, 4},
      {st(2024, 2, 29, 12, 34, 56, 789), 133536836967890000ULL, 4},
      {st(30827, 12, 31, 23, 59, 59, 999), 0x7FFF35F4F06C58F0ULL, 5},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(toTicks(c.time), c.ticks) << c.time.wYear;
    SYSTEMTIME back{};
    FILETIME f = ft(c.ticks);
    ASSERT_TRUE(FileTimeToSystemTime(&f, &back));
    EXPECT_EQ(back.wYear, c.time.wYear);
    EXPECT_EQ(back.wMonth, c.time.wMonth);
    EXPECT_EQ(back.wDay, c.time.wDay);
    EXPECT_EQ(back.wHour, c.time.wHour);
    EXPECT_EQ(back.wSecond, c.time.wSecond);
    EXPECT_EQ(back.wMilliseconds, c.time.wMilliseconds);
    EXPECT_EQ(back.wDayOfWeek, c.weekday) << c.time.wYear;
  }
  SYSTEMTIME bad[] = {st(2023, 2, 29), st(2024, 13, 1), st(1600, 12, 31), st(2024, 1, 1, 24),
                      st(2024, 1, 1, 0, 0, 0, 1000)};
  for (const auto& b : bad) {
    FILETIME f{};
    EXPECT_FALSE(SystemTimeToFileTime(&b, &f));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
  }
  FILETIME top = ft(0x8000000000000000ULL);
  SYSTEMTIME out;
  EXPECT_FALSE(FileTimeToSystemTime(&top, &out));
}

TEST_F(TimeTest, ZoneWithoutDaylightTime) {
  zone("KST-9");
  TIME_ZONE_INFORMATION z;
  EXPECT_EQ(GetTimeZoneInformation(&z), TIME_ZONE_ID_UNKNOWN);
  EXPECT_EQ(z.Bias, -540);
  EXPECT_EQ(z.DaylightDate.wMonth, 0);
  EXPECT_EQ(z.StandardName[0], u'K');
  FILETIME utc = ft(toTicks(st(2024, 1, 31, 20)));
  FILETIME local{}, back{};
  ASSERT_TRUE(FileTimeToLocalFileTime(&utc, &local));
  EXPECT_EQ(ticks(local), ticks(utc) + 9 * kHour);
  ASSERT_TRUE(LocalFileTimeToFileTime(&local, &back));
  EXPECT_EQ(ticks(back), ticks(utc));
  // The current time agrees with itself in both forms.
  SYSTEMTIME u, l;
  GetSystemTime(&u);
  GetLocalTime(&l);
  int64_t diff = (int64_t)toTicks(l) - (int64_t)toTicks(u);
  EXPECT_NEAR((double)diff, 9.0 * kHour, 20000000.0);
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  EXPECT_NEAR((double)ticks(now), (double)toTicks(u), 20000000.0);
}

TEST_F(TimeTest, ZoneWithDaylightTimeNorthAndSouth) {
  zone("CET-1CEST,M3.5.0,M10.5.0/3");
  TIME_ZONE_INFORMATION z;
  DWORD id = GetTimeZoneInformation(&z);
  EXPECT_TRUE(id == TIME_ZONE_ID_STANDARD || id == TIME_ZONE_ID_DAYLIGHT);
  EXPECT_EQ(z.Bias, -60);
  EXPECT_EQ(z.DaylightBias, -60);
  EXPECT_EQ(z.DaylightDate.wMonth, 3);
  EXPECT_EQ(z.DaylightDate.wDay, 5);
  EXPECT_EQ(z.DaylightDate.wDayOfWeek, 0);
  EXPECT_EQ(z.DaylightDate.wHour, 2);
  EXPECT_EQ(z.StandardDate.wMonth, 10);
  EXPECT_EQ(z.StandardDate.wDay, 5);
  EXPECT_EQ(z.StandardDate.wHour, 3);
  // File times turn local with the offset of their own date.
  for (auto [date, hours] : {std::pair{st(2024, 1, 15, 12), 1}, std::pair{st(2024, 7, 15, 12), 2}}) {
    FILETIME utc = ft(toTicks(date)), local{};
    FileTimeToLocalFileTime(&utc, &local);
    EXPECT_EQ(ticks(local), ticks(utc) + hours * kHour) << date.wMonth;
    SYSTEMTIME viaRules{}, viaSystem{};
    ASSERT_TRUE(SystemTimeToTzSpecificLocalTime(&z, &date, &viaRules));
    ASSERT_TRUE(SystemTimeToTzSpecificLocalTime(nullptr, &date, &viaSystem));
    EXPECT_EQ(viaRules.wHour, 12 + hours);
    EXPECT_EQ(viaSystem.wHour, 12 + hours);
    SYSTEMTIME back{};
    ASSERT_TRUE(TzSpecificLocalTimeToSystemTime(&z, &viaRules, &back));
    EXPECT_EQ(back.wHour, 12);
  }
  zone("AEST-10AEDT,M10.1.0,M4.1.0/3");
  GetTimeZoneInformation(&z);
  EXPECT_EQ(z.Bias, -600);
  EXPECT_EQ(z.DaylightDate.wMonth, 10);
  EXPECT_EQ(z.StandardDate.wMonth, 4);
  SYSTEMTIME jan = st(2024, 1, 15, 0), jul = st(2024, 7, 15, 0), out{};
  SystemTimeToTzSpecificLocalTime(&z, &jan, &out);
  EXPECT_EQ(out.wHour, 11);
  SystemTimeToTzSpecificLocalTime(&z, &jul, &out);
  EXPECT_EQ(out.wHour, 10);
}

// File time conversions keep their last answer: a changed TZ must still be seen
// at once, for the same instant and for new ones, whatever the length of TZ.
TEST_F(TimeTest, FileTimesFollowChangedZone) {
  const std::string name(60, 'A');
  const std::string longEast = "<" + name + ">-9", longWest = "<" + name + ">5";
  struct Step {
    std::string tz;
    int hours;
  } steps[] = {{"KST-9", 9},      {"UTC0", 0},      {"KST-9", 9},    {"EST5", -5},
               {longEast, 9},     {longWest, -5},   {longEast, 9},   {"KST-9", 9}};
  const uint64_t base = toTicks(st(2024, 1, 31, 20));
  for (const auto& s : steps) {
    setenv("TZ", s.tz.c_str(), 1);  // no tzset(): the conversion must notice by itself
    for (uint64_t t : {base, base, base + (uint64_t)10000000, base + (uint64_t)50000001}) {
      FILETIME utc = ft(t), local{};
      ASSERT_TRUE(FileTimeToLocalFileTime(&utc, &local));
      EXPECT_EQ((int64_t)ticks(local) - (int64_t)t, (int64_t)s.hours * (int64_t)kHour) << s.tz;
    }
  }
}
