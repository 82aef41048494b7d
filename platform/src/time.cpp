// System time and the time zone over clock_gettime and localtime_r. Calendar
// arithmetic on FILETIMEs is our own (proleptic Gregorian from 1601), so it
// covers the whole Windows range whatever time_t covers.
#include "platform/time.h"
#include "platform/errors.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

constexpr int64_t kTicksPerSecond = 10000000;
constexpr int64_t kEpochDelta = 11644473600LL;  // seconds from 1601 to 1970
constexpr int64_t kMaxFileTime = 0x7FFFFFFFFFFFFFFFLL;

uint64_t toTicks(const FILETIME& ft) { return ((uint64_t)ft.dwHighDateTime << 32) | ft.dwLowDateTime; }
FILETIME fromTicks(uint64_t t) { return FILETIME{(DWORD)t, (DWORD)(t >> 32)}; }

bool leap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
int monthDays(int64_t y, int m) {
  static const int k[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : k[m - 1];
}

// Days since 1970-01-01 of a civil date, and back (valid for any year here).
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = (unsigned)(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + (int64_t)doe - 719468;
}

void civilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = (unsigned)(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = (int64_t)yoe + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

// Seconds since 1970 (may be negative) and a sub-second part in ticks.
void split(uint64_t ticks, int64_t& seconds, int64_t& rest) {
  seconds = (int64_t)(ticks / kTicksPerSecond) - kEpochDelta;
  rest = (int64_t)(ticks % kTicksPerSecond);
}

void toSystemTime(int64_t seconds, int64_t subTicks, SYSTEMTIME* st) {
  int64_t days = seconds >= 0 ? seconds / 86400 : -((-seconds + 86399) / 86400);
  int64_t secs = seconds - days * 86400;
  int64_t y;
  unsigned m, d;
  civilFromDays(days, y, m, d);
  st->wYear = (WORD)y;
  st->wMonth = (WORD)m;
  st->wDay = (WORD)d;
  st->wDayOfWeek = (WORD)(((days % 7) + 7 + 4) % 7);  // 1970-01-01 was a Thursday
  st->wHour = (WORD)(secs / 3600);
  st->wMinute = (WORD)(secs / 60 % 60);
  st->wSecond = (WORD)(secs % 60);
  st->wMilliseconds = (WORD)(subTicks / 10000);
}

// The zone's offset east of UTC, in seconds, at an instant.
long offsetAt(int64_t seconds, int* isDst = nullptr) {
  time_t t = (time_t)seconds;
  struct tm tm;
  if (!localtime_r(&t, &tm)) return 0;
  if (isDst) *isDst = tm.tm_isdst > 0;
  return tm.tm_gmtoff;
}

// The offset for file times, which come in runs of equal seconds (a file's
// three times are often one instant): the last answer is kept per thread with
// the TZ it was worked out under, so a changed TZ is still seen at once.
// tzset() is what notices a changed zone, but with TZ unset the C library
// answers it by stat-ing the system zone file each time, which tripled the
// time of listing a folder whose files carry different times. So it runs whenever TZ differs from the value of
// this thread's last tzset() here, and otherwise at most once a second, which
// still picks up a replaced system zone file.
long fileOffsetAt(int64_t seconds) {
  thread_local int64_t lastSeconds = INT64_MIN;
  thread_local long lastOffset = 0;
  thread_local bool known = false;  // lastTz holds the whole TZ of the last tzset()
  thread_local const char* lastTzPointer = nullptr;
  thread_local char lastTz[64] = {};
  thread_local time_t lastCheck = 0;
  const char* tz = getenv("TZ");
  bool sameTz = known && tz == lastTzPointer && (!tz || std::strncmp(tz, lastTz, sizeof lastTz) == 0);
  if (sameTz && seconds == lastSeconds) return lastOffset;
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  if (!sameTz || now.tv_sec != lastCheck) {
    tzset();
    lastCheck = now.tv_sec;
    lastTzPointer = tz;
    // A TZ too long to keep is never taken as unchanged.
    known = !tz || std::strlen(tz) < sizeof lastTz;
    if (tz && known) std::strcpy(lastTz, tz);
  }
  lastOffset = offsetAt(seconds);
  lastSeconds = seconds;
  return lastOffset;
}

int64_t nowTicks() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return ((int64_t)ts.tv_sec + kEpochDelta) * kTicksPerSecond + ts.tv_nsec / 100;
}

void putName(WCHAR* out, const char* name) {
  std::memset(out, 0, 32 * sizeof(WCHAR));
  for (int i = 0; name && name[i] && i < 31; ++i) out[i] = (WCHAR)(unsigned char)name[i];
}

// A transition instant (the first second of the new state) as a yearly rule in
// the clock time that ran before it.
SYSTEMTIME ruleFor(int64_t instant, long offsetBefore) {
  SYSTEMTIME st{};
  toSystemTime(instant + offsetBefore, 0, &st);
  SYSTEMTIME rule{};
  rule.wMonth = st.wMonth;
  rule.wDayOfWeek = st.wDayOfWeek;
  rule.wDay = st.wDay + 7 > monthDays(st.wYear, st.wMonth) ? 5 : (WORD)((st.wDay - 1) / 7 + 1);
  rule.wHour = st.wHour;
  rule.wMinute = st.wMinute;
  rule.wSecond = st.wSecond;
  return rule;
}

// The instant (seconds since 1970, in the zone's clock) a rule names in a year.
int64_t ruleLocalSeconds(const SYSTEMTIME& r, int64_t year) {
  unsigned day;
  if (r.wYear) {
    day = r.wDay;
  } else {
    int first = (int)(((daysFromCivil(year, r.wMonth, 1) % 7) + 7 + 4) % 7);
    day = 1 + (unsigned)((r.wDayOfWeek - first + 7) % 7) + 7 * (unsigned)(r.wDay - 1);
    while ((int)day > monthDays(year, r.wMonth)) day -= 7;
  }
  return daysFromCivil(year, r.wMonth, day) * 86400 + r.wHour * 3600 + r.wMinute * 60 + r.wSecond;
}

// Minutes to add to a UTC instant's clock to get the zone's clock.
long zoneMinutesEast(const TIME_ZONE_INFORMATION& z, int64_t utcSeconds) {
  long standard = -(z.Bias + z.StandardBias), daylight = -(z.Bias + z.DaylightBias);
  if (!z.DaylightDate.wMonth || !z.StandardDate.wMonth) return standard;
  SYSTEMTIME st;
  toSystemTime(utcSeconds, 0, &st);
  int64_t toDst = ruleLocalSeconds(z.DaylightDate, st.wYear) - standard * 60;
  int64_t toStd = ruleLocalSeconds(z.StandardDate, st.wYear) - daylight * 60;
  bool inDst = toDst < toStd ? (utcSeconds >= toDst && utcSeconds < toStd)
                             : (utcSeconds >= toDst || utcSeconds < toStd);
  return inDst ? daylight : standard;
}

bool validSystemTime(const SYSTEMTIME* st) {
  return st && st->wYear >= 1601 && st->wYear <= 30827 && st->wMonth >= 1 && st->wMonth <= 12 &&
         st->wDay >= 1 && st->wDay <= monthDays(st->wYear, st->wMonth) && st->wHour < 24 &&
         st->wMinute < 60 && st->wSecond < 60 && st->wMilliseconds < 1000;
}

int64_t systemTimeSeconds(const SYSTEMTIME* st) {
  return daysFromCivil(st->wYear, st->wMonth, st->wDay) * 86400 + st->wHour * 3600 + st->wMinute * 60 +
         st->wSecond;
}

}  // namespace

extern "C" {

void GetSystemTimeAsFileTime(FILETIME* utc) {
  if (utc) *utc = fromTicks((uint64_t)nowTicks());
}

void GetSystemTime(SYSTEMTIME* utc) {
  if (!utc) return;
  int64_t s, rest;
  split((uint64_t)nowTicks(), s, rest);
  toSystemTime(s, rest, utc);
}

void GetLocalTime(SYSTEMTIME* local) {
  if (!local) return;
  tzset();
  int64_t s, rest;
  split((uint64_t)nowTicks(), s, rest);
  toSystemTime(s + offsetAt(s), rest, local);
}

BOOL FileTimeToSystemTime(const FILETIME* fileTime, SYSTEMTIME* systemTime) {
  if (!fileTime || !systemTime || toTicks(*fileTime) > (uint64_t)kMaxFileTime) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  int64_t s, rest;
  split(toTicks(*fileTime), s, rest);
  toSystemTime(s, rest, systemTime);
  return TRUE;
}

BOOL SystemTimeToFileTime(const SYSTEMTIME* systemTime, FILETIME* fileTime) {
  if (!validSystemTime(systemTime) || !fileTime) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  int64_t s = systemTimeSeconds(systemTime) + kEpochDelta;
  *fileTime = fromTicks((uint64_t)s * kTicksPerSecond + systemTime->wMilliseconds * 10000ULL);
  return TRUE;
}

// Both fail (87) for a time with its top bit set or one the shift would carry
// out of the FILETIME range.
BOOL FileTimeToLocalFileTime(const FILETIME* utc, FILETIME* local) {
  if (!utc || !local || toTicks(*utc) > (uint64_t)kMaxFileTime) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  int64_t t = (int64_t)toTicks(*utc);
  int64_t s, rest;
  split((uint64_t)t, s, rest);
  int64_t shifted;
  if (__builtin_add_overflow(t, (int64_t)fileOffsetAt(s) * kTicksPerSecond, &shifted) || shifted < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *local = fromTicks((uint64_t)shifted);
  return TRUE;
}

BOOL LocalFileTimeToFileTime(const FILETIME* local, FILETIME* utc) {
  if (!local || !utc || toTicks(*local) > (uint64_t)kMaxFileTime) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  tzset();
  int64_t t = (int64_t)toTicks(*local);
  int64_t s, rest;
  split((uint64_t)t, s, rest);
  // The offset depends on the UTC instant being sought: two rounds settle it.
  long off = offsetAt(s);
  off = offsetAt(s - off);
  int64_t shifted = t - (int64_t)off * kTicksPerSecond;
  if (shifted < 0 || shifted > kMaxFileTime) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *utc = fromTicks((uint64_t)shifted);
  return TRUE;
}

DWORD GetTimeZoneInformation(TIME_ZONE_INFORMATION* zone) {
  if (!zone) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return TIME_ZONE_ID_INVALID;
  }
  tzset();
  std::memset(zone, 0, sizeof *zone);
  time_t now = time(nullptr);
  int nowDst = 0;
  offsetAt(now, &nowDst);
  SYSTEMTIME today;
  toSystemTime(now, 0, &today);
  int64_t yearStart = daysFromCivil(today.wYear, 1, 1) * 86400;
  int64_t yearEnd = daysFromCivil(today.wYear + 1, 1, 1) * 86400;
  // Walk the year by days to find where the daylight flag flips, then narrow
  // each flip to its second.
  int64_t flips[2] = {0, 0};
  int nflips = 0;
  int prevDst = 0;
  long stdOff = offsetAt(yearStart, &prevDst), dstOff = stdOff;
  bool seenStd = !prevDst, seenDst = prevDst;
  for (int64_t t = yearStart + 86400; t <= yearEnd && nflips < 2; t += 86400) {
    int dst = 0;
    long off = offsetAt(t, &dst);
    if (dst != prevDst) {
      int64_t lo = t - 86400, hi = t;
      while (hi - lo > 1) {
        int64_t mid = lo + (hi - lo) / 2;
        int d = 0;
        offsetAt(mid, &d);
        (d == prevDst ? lo : hi) = mid;
      }
      flips[nflips++] = hi;
      prevDst = dst;
    }
    if (dst && !seenDst) dstOff = off, seenDst = true;
    if (!dst && !seenStd) stdOff = off, seenStd = true;
  }
  zone->Bias = -(LONG)(stdOff / 60);
  zone->StandardBias = 0;
  putName(zone->StandardName, tzname[0]);
  putName(zone->DaylightName, tzname[1]);
  if (nflips < 2 || !seenDst) return TIME_ZONE_ID_UNKNOWN;
  zone->DaylightBias = -(LONG)((dstOff - stdOff) / 60);
  for (int k = 0; k < 2; ++k) {
    int d = 0;
    offsetAt(flips[k], &d);
    if (d) {
      zone->DaylightDate = ruleFor(flips[k], stdOff);
    } else {
      zone->StandardDate = ruleFor(flips[k], dstOff);
    }
  }
  return nowDst ? TIME_ZONE_ID_DAYLIGHT : TIME_ZONE_ID_STANDARD;
}

BOOL SystemTimeToTzSpecificLocalTime(const TIME_ZONE_INFORMATION* zone, const SYSTEMTIME* utc,
                                     SYSTEMTIME* local) {
  if (!validSystemTime(utc) || !local) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  int64_t s = systemTimeSeconds(utc);
  long east;
  if (zone) {
    east = zoneMinutesEast(*zone, s) * 60;
  } else {
    tzset();
    east = offsetAt(s);
  }
  toSystemTime(s + east, utc->wMilliseconds * 10000LL, local);
  return TRUE;
}

BOOL TzSpecificLocalTimeToSystemTime(const TIME_ZONE_INFORMATION* zone, const SYSTEMTIME* local,
                                     SYSTEMTIME* utc) {
  if (!validSystemTime(local) || !utc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  int64_t s = systemTimeSeconds(local);
  long east;
  if (zone) {
    east = zoneMinutesEast(*zone, s + (zone->Bias + zone->StandardBias) * 60L) * 60;
    east = zoneMinutesEast(*zone, s - east) * 60;
  } else {
    tzset();
    east = offsetAt(s);
    east = offsetAt(s - east);
  }
  toSystemTime(s - east, local->wMilliseconds * 10000LL, utc);
  return TRUE;
}

}  // extern "C"
