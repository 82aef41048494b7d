// The day-number arithmetic behind the date operations, reached by the tests.
#pragma once
#include "vessa/core/datetime.h"

extern "C" {

// The day number of a date, -1 when invalid; and the date half (bytes 0-3:
// year, month, day, day of the week) of a day number, all bits set when no
// year from 0 to 65535 holds it.
int32_t DateTime_DayNumber(int32_t year, int32_t month, int32_t day);
uint32_t DateTime_FromDayNumber(int64_t dayNumber);

}  // extern "C"
