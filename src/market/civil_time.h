// Calendar arithmetic on wall-clock times: a date and time of day as the
// seconds counted from 1970-01-01 00:00:00 of the same clock, and back. No
// time zone is applied, so a local midnight is a multiple of 86,400.
#pragma once

#include <cstdint>

namespace kd::market {

// A date and time of day on the wall clock.
struct CivilTime {
  int year;
  int month;   // 1 to 12
  int day;     // 1 to 31
  int hour;    // 0 to 23
  int minute;  // 0 to 59
  int second;  // 0 to 59
};

// `a` divided by `b`, rounded towards minus infinity (so that times before
// 1970 fall in the right day, month or candle).
std::int64_t floor_div(std::int64_t a, std::int64_t b);

// Days from 1970-01-01 to the given date of the proleptic Gregorian calendar
// (negative before).
std::int64_t days_from_civil(int year, int month, int day);

// The wall-clock seconds of a date and time, and back.
std::int64_t civil_seconds(const CivilTime& time);
CivilTime civil_time(std::int64_t seconds);

}  // namespace kd::market
