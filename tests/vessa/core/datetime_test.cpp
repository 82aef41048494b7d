#include "vessa/core/datetime.h"
#include "vessa/core/datetime_internal.h"

#include "vessa/core/utf8str.h"

#include "platform/time.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>

namespace {

DATETIME_ dt(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
  int w = DateTime_DayOfWeek(y, mo, d);
  return DateTime_Pack(y, mo, d, w < 0 ? 0 : w, h, mi, s, ms);
}

struct U8 {
  UTF8STR_* h = nullptr;
  ~U8() { Utf8Str_Release(&h); }
  std::string str() const { return Utf8Str_CStr(&h); }
};

class DateTimes : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = getenv("TZ");
    had_ = tz != nullptr;
    old_ = tz ? tz : "";
    setenv("TZ", "KST-9", 1);
    tzset();
  }
  void TearDown() override {
    if (had_) setenv("TZ", old_.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }
  std::string format(DATETIME_ v, const char* pattern, int32_t length = -1) {
    U8 out;
    DateTime_Format(v, pattern, length, &out.h);
    return out.str();
  }
  bool had_ = false;
  std::string old_;
};

std::string fields(DATETIME_ v) {
  char buf[64];
  snprintf(buf, sizeof buf, "%u-%02u-%02u(%u) %02u:%02u:%02u.%03u", DateTime_Year(v), DateTime_Month(v),
           DateTime_Day(v), DateTime_WeekDay(v), DateTime_Hour(v), DateTime_Minute(v), DateTime_Second(v),
           DateTime_Millisecond(v));
  return buf;
}

}  // namespace

TEST_F(DateTimes, PackingIsTheDocumentedBitLayout) {
  DATETIME_ v = DateTime_Pack(2024, 1, 31, 3, 14, 25, 30, 42);
  unsigned char b[8];
  for (int i = 0; i < 8; ++i) b[i] = (unsigned char)(v >> (8 * i));
  EXPECT_EQ(b[0] | b[1] << 8, 2024);
  EXPECT_EQ(b[2], 1);
  EXPECT_EQ(b[3] & 0x1F, 31);
  EXPECT_EQ(b[3] >> 5, 3);
  EXPECT_EQ(b[4], 14);
  EXPECT_EQ(b[5], 25);
  EXPECT_EQ((b[6] | b[7] << 8) & 0x3F, 30);
  EXPECT_EQ((b[6] | b[7] << 8) >> 6, 42);
}

TEST_F(DateTimes, Calendar) {
  EXPECT_EQ(DateTime_DayOfWeek(1, 1, 1), 1);
  EXPECT_EQ(DateTime_DayOfWeek(2024, 1, 31), 3);
  EXPECT_EQ(DateTime_DayOfWeek(2023, 2, 29), -1);
  EXPECT_EQ(DateTime_DaysInMonth(2000, 2), 29);
  EXPECT_EQ(DateTime_DaysInMonth(1900, 2), 28);
  EXPECT_EQ(DateTime_DaysInMonth(2023, 13), -1);
  EXPECT_EQ(DateTime_DaysInMonth(-1, 1), -1);
  EXPECT_EQ(DateTime_DaysInYear(-1), -1);
  EXPECT_EQ(DateTime_DaysInYear(2000), 366);
  EXPECT_EQ(DateTime_DaysInYear(1900), 365);
  EXPECT_TRUE(DateTime_IsValidDate(0, 2, 29));
  EXPECT_FALSE(DateTime_IsValidDate(2023, 4, 31));
  EXPECT_FALSE(DateTime_IsValidDate(-1, 1, 1));
  EXPECT_EQ(DateTime_DayNumber(1, 1, 1), 1);
  EXPECT_EQ(DateTime_DayNumber(2023, 2, 29), -1);
  // Every day of four centuries goes to its number and back.
  for (int32_t n = DateTime_DayNumber(1999, 1, 1), end = DateTime_DayNumber(2401, 1, 1); n < end; ++n) {
    DATETIME_ v = DateTime_FromDayNumber(n);
    ASSERT_EQ(DateTime_DayNumber(DateTime_Year(v), DateTime_Month(v), DateTime_Day(v)), n);
    ASSERT_EQ((int32_t)DateTime_WeekDay(v), n % 7);
  }
  EXPECT_EQ(fields(DateTime_FromDayNumber(0)), "0-12-30(0) 00:00:00.000");
  EXPECT_EQ(DateTime_FromDayNumber(-400), 0xFFFFFFFFu);
  EXPECT_EQ(DateTime_FromDayNumber(DateTime_DayNumber(65535, 12, 31) + 1), 0xFFFFFFFFu);
}

TEST_F(DateTimes, AddTimeCarriesIntoTheDate) {
  EXPECT_EQ(fields(DateTime_AddTime(dt(2024, 3, 1), 0, 0, 0, -1)), "2024-02-29(4) 23:59:59.999");
  EXPECT_EQ(fields(DateTime_AddTime(dt(2023, 12, 31, 23, 30), 25, 0, 0, 0)), "2024-01-02(2) 00:30:00.000");
  EXPECT_EQ(fields(DateTime_AddTime(dt(2024, 1, 1), -48, 0, 0, 0)), "2023-12-30(6) 00:00:00.000");
  EXPECT_EQ(fields(DateTime_AddTime(dt(2024, 1, 1), 0, 0, 0, 0x7FFFFFFF)), "2024-01-25(4) 20:31:23.647");
  // An invalid date: the date half all ones, the time half the moved time.
  DATETIME_ r = DateTime_AddTime(0, 1, 2, 3, 4);
  EXPECT_EQ(r & 0xFFFFFFFF, 0xFFFFFFFFu);
  EXPECT_EQ(r >> 32, DateTime_Pack(0, 0, 0, 0, 1, 2, 3, 4) >> 32);
  EXPECT_NE(DateTime_AddTime(dt(2024, 1, 1), 0, 0, 0, 0), 0u);
}

TEST_F(DateTimes, AddDaysAndSteps) {
  EXPECT_EQ(fields(DateTime_AddDays(dt(2024, 2, 28, 10, 11), 2)), "2024-03-01(5) 10:11:00.000");
  EXPECT_EQ(fields(DateTime_AddDays(dt(2024, 1, 1), -366)), "2022-12-31(6) 00:00:00.000");
  EXPECT_EQ(DateTime_AddDays(0, 1), ~0ULL);
  EXPECT_EQ(fields(DateTime_NextDay(dt(2023, 12, 31, 8))), "2024-01-01(1) 08:00:00.000");
  EXPECT_EQ(fields(DateTime_PrevDay(dt(2024, 3, 1, 8))), "2024-02-29(4) 08:00:00.000");
  EXPECT_EQ(fields(DateTime_PrevDay(dt(2024, 1, 1))), "2023-12-31(0) 00:00:00.000");
  EXPECT_EQ(fields(DateTime_NextDay(dt(2024, 2, 28))), "2024-02-29(4) 00:00:00.000");
}

TEST_F(DateTimes, CompareAndDifferences) {
  DATETIME_ a = DateTime_Pack(2024, 5, 6, 1, 7, 8, 9, 10);
  DATETIME_ b = DateTime_Pack(2024, 5, 6, 4, 7, 8, 9, 10);
  EXPECT_EQ(DateTime_Compare(a, b), 0);
  EXPECT_EQ(DateTime_Compare(DateTime_Pack(2024, 5, 6, 1, 7, 8, 9, 11), a), 1);
  EXPECT_EQ(DateTime_Compare(a, DateTime_Pack(2025, 1, 1, 0, 0, 0, 0, 0)), -1);
  EXPECT_EQ(DateTime_Compare(DateTime_Pack(2024, 5, 6, 0, 8, 0, 0, 0), a), 1);
  EXPECT_EQ(DateTime_DiffMilliseconds(dt(2024, 1, 1), dt(2023, 12, 31, 23, 59, 59, 999)), 1);
  EXPECT_EQ(DateTime_DiffDays(dt(2024, 3, 1), dt(2024, 2, 1)), 29);
  EXPECT_EQ(DateTime_DiffDays(dt(2000, 1, 1), dt(2024, 1, 1)), -8766);
  EXPECT_EQ(DateTime_DiffMilliseconds(dt(2024, 1, 2), dt(2024, 1, 1, 12)), 43200000);
}

TEST_F(DateTimes, ZoneShiftsUseTheBaseBias) {
  EXPECT_EQ(DateTime_LocalToUtc(0), 0u);
  EXPECT_EQ(DateTime_UtcToLocal(0), 0u);
  EXPECT_EQ(fields(DateTime_LocalToUtc(dt(2024, 1, 1, 5))), "2023-12-31(0) 20:00:00.000");
  EXPECT_EQ(fields(DateTime_UtcToLocal(dt(2023, 12, 31, 20))), "2024-01-01(1) 05:00:00.000");
  // Daylight time is not added, whatever the date.
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  tzset();
  EXPECT_EQ(fields(DateTime_UtcToLocal(dt(2024, 7, 1, 12))), "2024-07-01(1) 13:00:00.000");
}

TEST_F(DateTimes, SystemRecords) {
  SYSTEMTIME st{2024, 1, 3, 31, 14, 25, 30, 42};
  EXPECT_EQ(fields(DateTime_FromSystemTime(&st)), "2024-01-31(3) 14:25:30.042");
  FILETIME ft{};
  SYSTEMTIME utc{2024, 1, 3, 31, 5, 25, 30, 42};
  SystemTimeToFileTime(&utc, &ft);
  EXPECT_EQ(fields(DateTime_FromFileTime(&ft, 0)), "2024-01-31(3) 05:25:30.042");
  EXPECT_EQ(fields(DateTime_FromFileTime(&ft, 1)), "2024-01-31(3) 14:25:30.042");
  FILETIME bad{0xFFFFFFFFu, 0xFFFFFFFFu};
  EXPECT_EQ(DateTime_FromFileTime(&bad, 1), 0u);
  EXPECT_EQ(DateTime_FromFileTime(&bad, 0), 0u);
  DATETIME_ local = DateTime_Now(1), now = DateTime_Now(0);
  int64_t diff = DateTime_DiffMilliseconds(local, now);
  EXPECT_NEAR((double)diff, 9.0 * 3600000, 5000.0);
  EXPECT_GE(DateTime_Year(now), 2024u);
  EXPECT_EQ((int32_t)DateTime_WeekDay(now),
            DateTime_DayOfWeek(DateTime_Year(now), DateTime_Month(now), DateTime_Day(now)));
}

TEST_F(DateTimes, FormatPatterns) {
  DATETIME_ v = dt(2024, 1, 31, 14, 25, 30, 42);
  struct Case {
    const char* pattern;
    const char* out;
  } cases[] = {
      {"yyyymmdd", "20240131"},
      {"yyyymmdd_hhnnss_zzz", "20240131_142530_042"},
      {"yyy", "20242024"},
      {"y-m-d h:n:s.z", "2024-1-31 14:25:30.42"},
      {"mmm mmmm MMM MMMM Mmm MMmm", "jan january JAN JANUARY Jan JANUARY"},
      {"ddd dddd DDD Dddd DdDd", "wed wednesday WED Wednesday Wednesday"},
      {"mmmmm", "january1"},
      {"zz", "4242"},
      {"hhh", "1414"},
      {"HH:nn H", "02:25 2"},
      {"YNSZ 'q' %", "YNSZ 'q' %"},
  };
  for (const auto& c : cases) EXPECT_EQ(format(v, c.pattern), c.out) << c.pattern;
  EXPECT_EQ(format(dt(7, 3, 4), "yy"), "07");
  EXPECT_EQ(format(dt(2024, 3, 4, 12, 5), "HH:nn"), "00:05");
  EXPECT_EQ(format(dt(12345, 3, 4), "yy/yyyy"), "12345/12345");  // a year is never cut
  EXPECT_EQ(format(v, "yyyymmdd", 4), "2024");
  EXPECT_EQ(format(v, ""), "");
  EXPECT_EQ(format(v, nullptr), "");
  EXPECT_EQ(format(v, nullptr, 5), "");  // a null pattern has no letters, whatever its length says
  EXPECT_EQ(format(v, "yyyy", 0), "");
  // The stored day of the week names the day, even when it does not fit.
  EXPECT_EQ(format(DateTime_Pack(2024, 1, 31, 0, 0, 0, 0, 0), "dddd"), "sunday");
  // Month 0 and weekday 7 have no name: nothing is printed for them.
  EXPECT_EQ(format(DateTime_Pack(2024, 0, 1, 7, 0, 0, 0, 0), "[mmm|dddd|Mmmm]"), "[||]");
  EXPECT_EQ(format(DateTime_Pack(2024, 13, 1, 0, 0, 0, 0, 0), "MMMM mm"), " 13");
  // The output holds 256 bytes of room, and more when the text needs it.
  U8 out;
  DateTime_Format(v, "y", -1, &out.h);
  EXPECT_EQ(Utf8Str_Capacity(&out.h), 256);
  std::string longPattern(300, 'y');
  DateTime_Format(v, longPattern.c_str(), -1, &out.h);
  EXPECT_EQ(out.str().size(), 300u);
}

TEST_F(DateTimes, Rfc1123RoundTrip) {
  U8 out;
  DATETIME_ v = dt(1994, 11, 6, 8, 49, 37);
  DateTime_FormatRfc1123(v, &out.h);
  EXPECT_EQ(out.str(), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(Utf8Str_Capacity(&out.h), 30);
  DateTime_FormatRfc1123(DateTime_Pack(70, 0, 1, 7, 0, 0, 0, 0), &out.h);
  EXPECT_EQ(out.str(), ", 01  0070 00:00:00 GMT");
  struct Case {
    const char* text;
    const char* fields;
  } cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", "1994-11-06(0) 08:49:37.000"},
      {"xxx, 6 nov 1994 8:49:37", "1994-11-06(0) 08:49:37.000"},
      {"Mon, 31 FEB 2023 00:00:00 GMT", "2023-02-31(7) 00:00:00.000"},
      {"Sun, 06 November 1994 08:49:37 GMT", "0-00-00(0) 00:00:00.000"},
      {"06 Nov 1994 08:49:37 GMT", "0-00-00(0) 00:00:00.000"},
      {"Sun, 06 Nox 1994 08:49:37 GMT", "0-00-00(0) 00:00:00.000"},
      {"Sun, 06 Nov 1994 08:49", "0-00-00(0) 00:00:00.000"},
      {"", "0-00-00(0) 00:00:00.000"},
  };
  for (const auto& c : cases) EXPECT_EQ(fields(DateTime_ParseRfc1123(c.text, -1)), c.fields) << c.text;
  EXPECT_EQ(DateTime_ParseRfc1123(nullptr, -1), 0u);
  const char* t = "Sun, 06 Nov 1994 08:49:37 GMT";
  EXPECT_EQ(DateTime_ParseRfc1123(t, 22), 0u);  // the seconds are cut off
  DateTime_FormatRfc1123(DateTime_ParseRfc1123(t, -1), &out.h);
  EXPECT_EQ(out.str(), t);
}

// Year 0 is a valid year (a leap year) whose day numbers run below 1: a
// negative number is a date of that year, never the mark of an invalid one.
// Its weekdays are the day number mod 7, as the value's own arithmetic stamps
// them (31 December shares its number with 1 January of year 1).
TEST_F(DateTimes, YearZeroIsAValidYear) {
  for (int32_t m = 1; m <= 12; ++m) {
    for (int32_t d = 1; d <= DateTime_DaysInMonth(0, m); ++d) {
      if (m == 12 && d == 31) continue;
      SCOPED_TRACE(std::to_string(m) + "/" + std::to_string(d));
      int32_t n = DateTime_DayNumber(0, m, d);
      int32_t w = DateTime_DayOfWeek(0, m, d);
      ASSERT_EQ(w, ((n % 7) + 7) % 7);
      DATETIME_ v = DateTime_FromDayNumber(n);
      ASSERT_EQ(DateTime_Year(v) * 10000 + DateTime_Month(v) * 100 + DateTime_Day(v), uint32_t(m * 100 + d));
      ASSERT_EQ((int32_t)DateTime_WeekDay(v), w);
    }
  }
  EXPECT_EQ(DateTime_DayOfWeek(0, 1, 1), 0);
  EXPECT_EQ(DateTime_DayOfWeek(0, 2, 29), 3);
  EXPECT_EQ(DateTime_DayOfWeek(0, 12, 29), 6);
  EXPECT_EQ(DateTime_DayOfWeek(0, 12, 31), 1);
  EXPECT_EQ(DateTime_DayOfWeek(0, 2, 30), -1);
  EXPECT_EQ(fields(DateTime_ParseRfc1123("Sun, 01 Jan 0000 10:00:00 GMT", -1)), "0-01-01(0) 10:00:00.000");
  EXPECT_EQ(fields(DateTime_ParseRfc1123("Sun, 29 Dec 0000 10:00:00 GMT", -1)), "0-12-29(6) 10:00:00.000");
  EXPECT_EQ(fields(DateTime_AddDays(dt(0, 2, 28, 7), 1)), "0-02-29(3) 07:00:00.000");
  EXPECT_EQ(fields(DateTime_AddDays(dt(0, 12, 28), 1)), "0-12-29(6) 00:00:00.000");
  EXPECT_EQ(fields(DateTime_AddTime(dt(0, 2, 29, 23), 1, 0, 0, 0)), "0-03-01(4) 00:00:00.000");
  EXPECT_EQ(fields(DateTime_AddTime(dt(1, 1, 1), 0, 0, 0, -1)), "0-12-30(0) 23:59:59.999");
  EXPECT_EQ(DateTime_DiffDays(dt(0, 3, 1), dt(0, 2, 28)), 2);
}

// The calendar repeats every 400 years (146,097 days, whole weeks), so any
// year's weekdays are those of its place in the cycle, however far out.
TEST_F(DateTimes, WeekdaysOfFarYearsFollowTheFourHundredYearCycle) {
  const int32_t years[] = {65535, 65536, 5879611, 5879612, 100000000, INT32_MAX - 1, INT32_MAX};
  const int32_t dates[][2] = {{1, 1}, {2, 28}, {3, 1}, {12, 31}};
  for (int32_t y : years) {
    for (const auto& md : dates) {
      SCOPED_TRACE(std::to_string(y) + "-" + std::to_string(md[0]) + "-" + std::to_string(md[1]));
      EXPECT_EQ(DateTime_DayOfWeek(y, md[0], md[1]), DateTime_DayOfWeek(y % 400 + 400, md[0], md[1]));
    }
  }
}

// A pattern is read token by token: a long run of one letter costs its
// length, not its length squared (a million letters once took minutes).
TEST_F(DateTimes, LongPatternRunsFormatInLinearTime) {
  DATETIME_ v = dt(2024, 1, 31, 14, 25, 30, 42);
  const size_t letters = 1000000;
  struct Case {
    char letter;
    size_t outLength;  // of the whole output
  } cases[] = {{'y', letters}, {'m', letters / 4 * 7}, {'d', letters / 4 * 9}, {'h', letters}, {'z', letters / 3 * 3 + 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(1, c.letter));
    std::string pattern(letters, c.letter);
    auto start = std::chrono::steady_clock::now();
    std::string out = format(v, pattern.c_str(), int32_t(pattern.size()));
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(out.size(), c.outLength);
    EXPECT_LT(took, std::chrono::seconds(5));
  }
}
