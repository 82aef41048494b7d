/* DateTime: the library's packed date and time, eight bytes passed by value as
 * one 64-bit number (bytes 0-3 in the low half):
 *   bits  0-15 year          bits 16-23 month (1-12)
 *   bits 24-28 day (1-31)    bits 29-31 day of the week (0 = Sunday)
 *   bits 32-39 hour          bits 40-47 minute
 *   bits 48-53 second        bits 54-63 millisecond
 * All zero means no date. The day of the week is stored, not derived.
 * Calendar: proleptic Gregorian, day 1 = 1 January of year 1. No operation
 * here touches the error record. */
#ifndef VESSA_CORE_DATETIME_H
#define VESSA_CORE_DATETIME_H

#include "vessa/core/strrec.h"

VESSA_BEGIN_C

typedef uint64_t DATETIME_;

/* The system's time records (laid out as the platform layer defines them). */
struct SYSTEMTIME_;
struct FILETIME_;

VESSA_API DATETIME_ DateTime_FromSystemTime(const struct SYSTEMTIME_* time);
VESSA_API DATETIME_ DateTime_FromFileTime(const struct FILETIME_* time, uint8_t toLocal);
VESSA_API DATETIME_ DateTime_Now(uint8_t local);
VESSA_API DATETIME_ DateTime_AddTime(DATETIME_ value, int32_t hours, int32_t minutes, int32_t seconds,
                                     int32_t milliseconds);
VESSA_API DATETIME_ DateTime_AddDays(DATETIME_ value, int32_t days);
VESSA_API DATETIME_ DateTime_NextDay(DATETIME_ value);
VESSA_API DATETIME_ DateTime_PrevDay(DATETIME_ value);
VESSA_API void DateTime_Format(DATETIME_ value, const char* pattern, int32_t length, UTF8STR_** out);
VESSA_API void DateTime_FormatRfc1123(DATETIME_ value, UTF8STR_** out);
VESSA_API DATETIME_ DateTime_ParseRfc1123(const char* text, int32_t length);
VESSA_API int32_t DateTime_Compare(DATETIME_ a, DATETIME_ b);
VESSA_API int32_t DateTime_DiffDays(DATETIME_ a, DATETIME_ b);
VESSA_API int64_t DateTime_DiffMilliseconds(DATETIME_ a, DATETIME_ b);
VESSA_API DATETIME_ DateTime_LocalToUtc(DATETIME_ value);
VESSA_API DATETIME_ DateTime_UtcToLocal(DATETIME_ value);
VESSA_API uint8_t DateTime_IsValidDate(int32_t year, int32_t month, int32_t day);
VESSA_API int32_t DateTime_DaysInYear(int32_t year);
VESSA_API int32_t DateTime_DaysInMonth(int32_t year, int32_t month);
VESSA_API int32_t DateTime_DayOfWeek(int32_t year, int32_t month, int32_t day);

/* Packing and unpacking, for callers that build or read values field by field. */
static inline DATETIME_ DateTime_Pack(uint32_t year, uint32_t month, uint32_t day, uint32_t dayOfWeek,
                                      uint32_t hour, uint32_t minute, uint32_t second,
                                      uint32_t millisecond) {
  return (DATETIME_)(year & 0xFFFF) | (DATETIME_)(month & 0xFF) << 16 | (DATETIME_)(day & 0x1F) << 24 |
         (DATETIME_)(dayOfWeek & 7) << 29 | (DATETIME_)(hour & 0xFF) << 32 |
         (DATETIME_)(minute & 0xFF) << 40 | (DATETIME_)(second & 0x3F) << 48 |
         (DATETIME_)(millisecond & 0x3FF) << 54;
}
static inline uint32_t DateTime_Year(DATETIME_ v) { return (uint32_t)(v & 0xFFFF); }
static inline uint32_t DateTime_Month(DATETIME_ v) { return (uint32_t)(v >> 16) & 0xFF; }
static inline uint32_t DateTime_Day(DATETIME_ v) { return (uint32_t)(v >> 24) & 0x1F; }
static inline uint32_t DateTime_WeekDay(DATETIME_ v) { return (uint32_t)(v >> 29) & 7; }
static inline uint32_t DateTime_Hour(DATETIME_ v) { return (uint32_t)(v >> 32) & 0xFF; }
static inline uint32_t DateTime_Minute(DATETIME_ v) { return (uint32_t)(v >> 40) & 0xFF; }
static inline uint32_t DateTime_Second(DATETIME_ v) { return (uint32_t)(v >> 48) & 0x3F; }
static inline uint32_t DateTime_Millisecond(DATETIME_ v) { return (uint32_t)(v >> 54) & 0x3FF; }

VESSA_END_C

#endif
