// The packed date and time: calendar arithmetic, the system's time records,
// the pattern formatter and the RFC 1123 text form.
#include "vessa/core/datetime.h"
#include "vessa/core/datetime_internal.h"

#include "vessa/core/mem.h"
#include "vessa/core/scan.h"
#include "vessa/core/text_ops_internal.h"
#include "vessa/core/utf8str.h"

#include "platform/time.h"

namespace {

constexpr int64_t kDayMs = 86400000;

const char* const kMonths[12] = {"January", "February", "March",     "April",   "May",      "June",
                                 "July",    "August",   "September", "October", "November", "December"};
const char* const kDays[7] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
const uint8_t kMonthLengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
// Days before each month in a common year.
const int16_t kBefore[13] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};

bool leap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int32_t monthLength(int32_t y, int32_t m) { return m == 2 && leap(y) ? 29 : kMonthLengths[m - 1]; }

// Days through the end of year y (y >= 0), by the day-number formula.
int64_t daysThrough(int64_t y) { return 365 * y + y / 4 - y / 100 + y / 400; }

int64_t timeOfDay(DATETIME_ v) {
  return (((int64_t)DateTime_Hour(v) * 60 + DateTime_Minute(v)) * 60 + DateTime_Second(v)) * 1000 +
         DateTime_Millisecond(v);
}

int32_t dayNumberOf(DATETIME_ v) {
  return DateTime_DayNumber((int32_t)DateTime_Year(v), (int32_t)DateTime_Month(v), (int32_t)DateTime_Day(v));
}

// The day number of a valid date into `*n`. Year 0 is valid and its numbers
// run below 1 (29 December of it is -1), so validity is asked of the date,
// never read from the sign of its number. Counted in 64 bits: the days of a
// year past 5,879,610 no longer fit in 32.
bool validDayNumber(int32_t year, int32_t month, int32_t day, int64_t* n) {
  if (!DateTime_IsValidDate(year, month, day)) return false;
  int64_t p = (int64_t)year - 1;
  *n = 365 * p + p / 4 - p / 100 + p / 400 + kBefore[month - 1] + (month > 2 && leap(year)) + day;
  return true;
}

bool validDayNumberOf(DATETIME_ v, int64_t* n) {
  return validDayNumber((int32_t)DateTime_Year(v), (int32_t)DateTime_Month(v), (int32_t)DateTime_Day(v), n);
}

uint32_t weekDayOf(int64_t n) { return (uint32_t)(((n % 7) + 7) % 7); }

DATETIME_ pack(const SYSTEMTIME& st) {
  return DateTime_Pack(st.wYear, st.wMonth, st.wDay, st.wDayOfWeek, st.wHour, st.wMinute, st.wSecond,
                       st.wMilliseconds);
}

// A bounded text builder on the stack, falling back to the library heap for
// very long patterns.
class Text {
 public:
  // A need past what one block can hold (a pattern of some 860 million
  // letters) is refused rather than cut to 32 bits and overrun.
  explicit Text(size_t need)
      : buf_(need <= sizeof local_ ? local_ : need <= UINT32_MAX ? (char*)Mem_Alloc((uint32_t)need) : nullptr) {}
  ~Text() {
    if (buf_ != local_) Mem_Free(buf_);
  }
  Text(const Text&) = delete;
  Text& operator=(const Text&) = delete;
  bool ok() const { return buf_ != nullptr; }
  void put(char c) { buf_[n_++] = c; }
  void put(const char* s, size_t k) {
    for (size_t i = 0; i < k; ++i) buf_[n_++] = s[i];
  }
  // Decimal digits, padded with zeros to `width`; a wider number is never cut.
  void number(uint32_t v, int width) {
    if (v < 100 && width <= 2) {  // the common case: two digits, or one
      if (v >= 10 || width == 2) buf_[n_++] = (char)('0' + v / 10);
      buf_[n_++] = (char)('0' + v % 10);
      return;
    }
    char d[10];
    int k = 0;
    do d[k++] = (char)('0' + v % 10), v /= 10;
    while (v);
    for (int i = k; i < width; ++i) buf_[n_++] = '0';
    while (k) buf_[n_++] = d[--k];
  }
  // A name in the case its pattern asks for: lower first letter, all upper,
  // or as stored. Out-of-range indexes give no name.
  void name(const char* const* table, uint32_t index, uint32_t count, size_t letters, char first,
            char second) {
    if (index >= count) return;
    const char* s = table[index];
    size_t len = 0;
    while (s[len]) ++len;
    if (letters < len) len = letters;
    bool lowerFirst = first >= 'a';
    bool allUpper = !lowerFirst && second < 'a';
    for (size_t i = 0; i < len; ++i) {
      char c = s[i];
      if (allUpper) c = vessa::text::upperOf(c);
      if (i == 0 && lowerFirst) c = vessa::text::lowerOf(c);
      buf_[n_++] = c;
    }
  }
  // Replaces the handle's text with what was built, in a record of at least
  // `capacity` bytes.
  void give(UTF8STR_** out, int32_t capacity) {
    int32_t want = capacity > (int32_t)n_ + 1 ? capacity : (int32_t)n_ + 1;
    UTF8STR_* rec = *out;
    if (rec && rec->header.refCount == 1 && rec->header.capacity == want) {
      // A record of our own and of the very size asked for: write in place.
      char* text = reinterpret_cast<char*>(rec + 1);
      for (size_t i = 0; i < n_; ++i) text[i] = buf_[i];
      text[n_] = 0;
      rec->header.length = (int32_t)n_;
      return;
    }
    Utf8Str_SetLength(out, 0);
    Utf8Str_SetCapacity(out, want);
    Utf8Str_AppendText(out, buf_, (int32_t)n_);
  }
  size_t size() const { return n_; }

 private:
  char local_[512];
  char* buf_;
  size_t n_ = 0;
};

using vessa::text::lowerOf;

// The longest token a run of `run` letters of one kind may form.
size_t tokenLength(char kind, size_t run) {
  switch (kind) {
    case 'y': return run >= 4 ? 4 : run >= 2 ? 2 : 1;
    case 'm':
    case 'd': return run >= 4 ? 4 : run;
    case 'z': return run >= 3 ? 3 : 1;
    default: return run >= 2 ? 2 : 1;  // h, H, n, s
  }
}

// The letter kind of each pattern byte: m/M and d/D mix, the others are exact.
struct Kinds {
  char of[256] = {};
  constexpr Kinds() {
    const char exact[] = "yhHnsz";
    for (int i = 0; exact[i]; ++i) of[(unsigned char)exact[i]] = exact[i];
    of[(unsigned char)'m'] = of[(unsigned char)'M'] = 'm';
    of[(unsigned char)'d'] = of[(unsigned char)'D'] = 'd';
  }
};
constexpr Kinds kKinds;
inline char kindOf(char c) { return kKinds.of[(unsigned char)c]; }

}  // namespace

extern "C" {

int32_t DateTime_DayNumber(int32_t year, int32_t month, int32_t day) {
  int64_t n;
  return validDayNumber(year, month, day, &n) ? (int32_t)n : -1;
}

uint32_t DateTime_FromDayNumber(int64_t n) {
  int64_t year, doy;  // doy: 0-based day of the year
  if (n >= 1) {
    year = n / 366;
    while (daysThrough(year) < n) ++year;
    doy = n - daysThrough(year - 1) - 1;
  } else if (n >= -364) {
    // Year 0: the formula runs from -364 (1 January) and meets year 1 at its
    // last day, so 31 December of year 0 has no number of its own.
    year = 0;
    doy = n + 364;
  } else {
    return 0xFFFFFFFFu;
  }
  if (year > 0xFFFF) return 0xFFFFFFFFu;
  int32_t month = 1;
  while (month < 12 && doy >= kBefore[month] + (month >= 2 && leap(year))) ++month;
  int64_t day = doy - kBefore[month - 1] - (month > 2 && leap(year)) + 1;
  uint32_t dow = weekDayOf(n);
  return (uint32_t)DateTime_Pack((uint32_t)year, (uint32_t)month, (uint32_t)day, dow, 0, 0, 0, 0);
}

uint8_t DateTime_IsValidDate(int32_t year, int32_t month, int32_t day) {
  return year >= 0 && month >= 1 && month <= 12 && day >= 1 && day <= monthLength(year, month);
}

int32_t DateTime_DaysInYear(int32_t year) {
  if (year < 0) return -1;
  return leap(year) ? 366 : 365;
}

int32_t DateTime_DaysInMonth(int32_t year, int32_t month) {
  if (year < 0 || month < 1 || month > 12) return -1;
  return monthLength(year, month);
}

int32_t DateTime_DayOfWeek(int32_t year, int32_t month, int32_t day) {
  int64_t n;
  return validDayNumber(year, month, day, &n) ? (int32_t)weekDayOf(n) : -1;
}

DATETIME_ DateTime_FromSystemTime(const struct SYSTEMTIME_* time) { return pack(*time); }

DATETIME_ DateTime_FromFileTime(const struct FILETIME_* time, uint8_t toLocal) {
  FILETIME ft = *time;
  if (toLocal) FileTimeToLocalFileTime(time, &ft);
  // A time the system cannot split gives no date rather than stray fields.
  SYSTEMTIME st{};
  if (!FileTimeToSystemTime(&ft, &st)) st = SYSTEMTIME{};
  return pack(st);
}

DATETIME_ DateTime_Now(uint8_t local) {
  SYSTEMTIME st{};
  if (local) {
    GetLocalTime(&st);
  } else {
    GetSystemTime(&st);
  }
  return pack(st);
}

DATETIME_ DateTime_AddTime(DATETIME_ value, int32_t hours, int32_t minutes, int32_t seconds,
                           int32_t milliseconds) {
  int64_t t = timeOfDay(value) + (int64_t)hours * 3600000 + (int64_t)minutes * 60000 + (int64_t)seconds * 1000 +
              milliseconds;
  int64_t d = t / kDayMs, r = t - d * kDayMs;
  while (r < 0) --d, r += kDayMs;
  int64_t n;
  uint32_t date = validDayNumberOf(value, &n) ? DateTime_FromDayNumber(n + d) : 0xFFFFFFFFu;
  DATETIME_ time = DateTime_Pack(0, 0, 0, 0, (uint32_t)(r / 3600000), (uint32_t)(r % 3600000 / 60000),
                                 (uint32_t)(r % 60000 / 1000), (uint32_t)(r % 1000));
  return time | date;
}

DATETIME_ DateTime_AddDays(DATETIME_ value, int32_t days) {
  int64_t n;
  if (!validDayNumberOf(value, &n)) return ~(DATETIME_)0;
  return (value & 0xFFFFFFFF00000000ULL) | DateTime_FromDayNumber(n + days);
}

DATETIME_ DateTime_NextDay(DATETIME_ value) {
  uint32_t y = DateTime_Year(value), m = DateTime_Month(value), d = DateTime_Day(value) + 1;
  int32_t len = m >= 1 && m <= 12 ? monthLength((int32_t)y, (int32_t)m) : 31;
  if ((int32_t)d > len) {
    d = 1;
    if (++m > 12) m = 1, ++y;
  }
  return (value & 0xFFFFFFFF00000000ULL) |
         DateTime_Pack(y, m, d, (DateTime_WeekDay(value) + 1) % 7, 0, 0, 0, 0);
}

DATETIME_ DateTime_PrevDay(DATETIME_ value) {
  uint32_t y = DateTime_Year(value), m = DateTime_Month(value), d = DateTime_Day(value);
  if (d > 1) {
    --d;
  } else {
    if (m <= 1) {
      m = 12;
      --y;
    } else {
      --m;
    }
    d = m <= 12 ? (uint32_t)monthLength((int32_t)(y & 0xFFFF), (int32_t)m) : 31;
  }
  return (value & 0xFFFFFFFF00000000ULL) |
         DateTime_Pack(y, m, d, (DateTime_WeekDay(value) + 6) % 7, 0, 0, 0, 0);
}

int32_t DateTime_Compare(DATETIME_ a, DATETIME_ b) {
  if (a == b) return 0;
  uint32_t fa[7] = {DateTime_Year(a), DateTime_Month(a),  DateTime_Day(a),        DateTime_Hour(a),
                    DateTime_Minute(a), DateTime_Second(a), DateTime_Millisecond(a)};
  uint32_t fb[7] = {DateTime_Year(b), DateTime_Month(b),  DateTime_Day(b),        DateTime_Hour(b),
                    DateTime_Minute(b), DateTime_Second(b), DateTime_Millisecond(b)};
  for (int i = 0; i < 7; ++i)
    if (fa[i] != fb[i]) return fa[i] > fb[i] ? 1 : -1;
  return 0;
}

int32_t DateTime_DiffDays(DATETIME_ a, DATETIME_ b) { return dayNumberOf(a) - dayNumberOf(b); }

int64_t DateTime_DiffMilliseconds(DATETIME_ a, DATETIME_ b) {
  return ((int64_t)dayNumberOf(a) - dayNumberOf(b)) * kDayMs + (timeOfDay(a) - timeOfDay(b));
}

DATETIME_ DateTime_LocalToUtc(DATETIME_ value) {
  if (!value) return value;
  TIME_ZONE_INFORMATION zone{};
  GetTimeZoneInformation(&zone);
  return DateTime_AddTime(value, 0, zone.Bias, 0, 0);
}

DATETIME_ DateTime_UtcToLocal(DATETIME_ value) {
  if (!value) return value;
  TIME_ZONE_INFORMATION zone{};
  GetTimeZoneInformation(&zone);
  return DateTime_AddTime(value, 0, -zone.Bias, 0, 0);
}

void DateTime_Format(DATETIME_ value, const char* pattern, int32_t length, UTF8STR_** out) {
  if (!pattern) {
    length = 0;  // nothing to read, whatever length came with it
  } else if (length < 0) {
    length = 0;
    while (pattern[length]) ++length;
  }
  // Each pattern letter prints at most five bytes ("y" of a five-digit year,
  // a nine-letter name from four letters), other bytes one.
  Text text(length > 0 ? (size_t)length * 5 + 8 : 8);
  if (!text.ok()) return;
  for (int32_t i = 0; i < length;) {
    char c = pattern[i], kind = kindOf(c);
    if (!kind) {
      text.put(c);
      ++i;
      continue;
    }
    // No token is longer than four letters: the run is looked at no further,
    // so a long run costs its length and not its length squared.
    size_t run = 1;
    while (run < 4 && i + (int32_t)run < length && kindOf(pattern[i + run]) == kind) ++run;
    size_t k = tokenLength(kind, run);
    char second = k > 1 ? pattern[i + 1] : 0;
    switch (kind) {
      case 'y': text.number(DateTime_Year(value), k == 4 ? 4 : k == 2 ? 2 : 0); break;
      case 'm':
        if (k <= 2) text.number(DateTime_Month(value), (int)k == 2 ? 2 : 0);
        else text.name(kMonths, DateTime_Month(value) - 1, 12, k == 3 ? 3 : 9, c, second);
        break;
      case 'd':
        if (k <= 2) text.number(DateTime_Day(value), (int)k == 2 ? 2 : 0);
        else text.name(kDays, DateTime_WeekDay(value), 7, k == 3 ? 3 : 9, c, second);
        break;
      case 'h': text.number(DateTime_Hour(value), k == 2 ? 2 : 0); break;
      case 'H': text.number(DateTime_Hour(value) % 12, k == 2 ? 2 : 0); break;
      case 'n': text.number(DateTime_Minute(value), k == 2 ? 2 : 0); break;
      case 's': text.number(DateTime_Second(value), k == 2 ? 2 : 0); break;
      case 'z': text.number(DateTime_Millisecond(value), k == 3 ? 3 : 0); break;
    }
    i += (int32_t)k;
  }
  text.give(out, 256);
}

void DateTime_FormatRfc1123(DATETIME_ value, UTF8STR_** out) {
  Text text(64);
  text.name(kDays, DateTime_WeekDay(value), 7, 3, 'D', 'd');
  text.put(", ", 2);
  text.number(DateTime_Day(value), 2);
  text.put(' ');
  text.name(kMonths, DateTime_Month(value) - 1, 12, 3, 'M', 'm');
  text.put(' ');
  text.number(DateTime_Year(value), 4);
  text.put(' ');
  text.number(DateTime_Hour(value), 2);
  text.put(':');
  text.number(DateTime_Minute(value), 2);
  text.put(':');
  text.number(DateTime_Second(value), 2);
  text.put(" GMT", 4);
  text.give(out, 0);
}

DATETIME_ DateTime_ParseRfc1123(const char* text, int32_t length) {
  char weekday[256], month[256];
  int32_t day = 0, year = 0, hour = 0, minute = 0, second = 0;
  if (CText_Scanf(text, length, "%s %d %s %d %d:%d:%d", weekday, &day, month, &year, &hour, &minute,
                  &second) != 7)
    return 0;
  if (!month[0] || !month[1] || !month[2] || month[3]) return 0;
  int32_t m = 0;
  for (int k = 0; k < 12 && !m; ++k)
    if (lowerOf(month[0]) == lowerOf(kMonths[k][0]) && lowerOf(month[1]) == kMonths[k][1] &&
        lowerOf(month[2]) == kMonths[k][2])
      m = k + 1;
  if (!m) return 0;
  // A year the value cannot hold counts as an invalid date, like day 38.
  int64_t n;
  uint32_t dow = year <= 0xFFFF && validDayNumber(year, m, day, &n) ? weekDayOf(n) : 7u;
  return DateTime_Pack((uint32_t)year, (uint32_t)m, (uint32_t)day, dow, (uint32_t)hour, (uint32_t)minute,
                       (uint32_t)second, 0);
}

}  // extern "C"
