// System time, local time and the time zone, Windows-shaped: FILETIME counts
// 100 ns since 1 January 1601 UTC, SYSTEMTIME holds calendar fields, and the
// zone comes from TZ (re-read on every call, so a changed TZ takes effect).
#pragma once
#include "platform/types.h"

#define TIME_ZONE_ID_INVALID 0xFFFFFFFFu
#define TIME_ZONE_ID_UNKNOWN 0u
#define TIME_ZONE_ID_STANDARD 1u
#define TIME_ZONE_ID_DAYLIGHT 2u

// Bias: minutes to add to local time to get UTC (UTC = local + Bias), for
// standard time; DaylightBias is added on top while daylight saving time runs.
// The two dates are yearly rules (wYear 0): month, week of the month in wDay
// (1 to 5, 5 = the last), weekday and the local time of the change.
typedef struct TIME_ZONE_INFORMATION_ {
  LONG Bias;
  WCHAR StandardName[32];
  SYSTEMTIME StandardDate;
  LONG StandardBias;
  WCHAR DaylightName[32];
  SYSTEMTIME DaylightDate;
  LONG DaylightBias;
} TIME_ZONE_INFORMATION;

#ifdef __cplusplus
static_assert(sizeof(TIME_ZONE_INFORMATION) == 172, "time zone record is 172 bytes");
extern "C" {
#endif

PLATFORM_API void GetSystemTime(SYSTEMTIME* utc);
PLATFORM_API void GetLocalTime(SYSTEMTIME* local);
PLATFORM_API void GetSystemTimeAsFileTime(FILETIME* utc);
// Fails (87) for a file time with its top bit set.
PLATFORM_API BOOL FileTimeToSystemTime(const FILETIME* fileTime, SYSTEMTIME* systemTime);
// Fails (87) for fields out of range or a year outside 1601 to 30827; the
// weekday is not read.
PLATFORM_API BOOL SystemTimeToFileTime(const SYSTEMTIME* systemTime, FILETIME* fileTime);
// Local time here is the zone's time at that instant (daylight saving time
// included when it ran then), not the offset in force today. Both fail (87)
// for a time with its top bit set or one the shift would carry out of range.
PLATFORM_API BOOL FileTimeToLocalFileTime(const FILETIME* utc, FILETIME* local);
PLATFORM_API BOOL LocalFileTimeToFileTime(const FILETIME* local, FILETIME* utc);
// A null zone means the system's zone.
PLATFORM_API BOOL SystemTimeToTzSpecificLocalTime(const TIME_ZONE_INFORMATION* zone, const SYSTEMTIME* utc,
                                                  SYSTEMTIME* local);
PLATFORM_API BOOL TzSpecificLocalTimeToSystemTime(const TIME_ZONE_INFORMATION* zone,
                                                  const SYSTEMTIME* local, SYSTEMTIME* utc);
PLATFORM_API DWORD GetTimeZoneInformation(TIME_ZONE_INFORMATION* zone);

#ifdef __cplusplus
}
#endif
