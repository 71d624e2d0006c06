/*
 * Turns calendar dates into a running count of days and seconds on one clock, and back. Both
 * directions cut time into 400-year eras of 146,097 days whose years begin on 1 March, so
 * civil_time undoes civil_seconds for a valid date. floor_div keeps the remainders from going
 * negative before 1970.
 */
#include "market/civil_time.h"

namespace kd::market {

namespace {

constexpr std::int64_t MINUTE = 60;
constexpr std::int64_t HOUR = 3600;
constexpr std::int64_t DAY = 86400;

}  // namespace

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  // C++ division drops the fraction towards zero, so an inexact negative quotient comes out one
  // too high: -1 / 86400 is 0, and this makes it -1.
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

std::int64_t days_from_civil(int year, int month, int day) {
  // The days-from-civil algorithm of H. Hinnant: years start in March, so
  // the leap day is the last day of its year.
  const std::int64_t y = static_cast<std::int64_t>(year) - (month <= 2 ? 1 : 0);
  const std::int64_t era = floor_div(y, 400);
  const std::int64_t yoe = y - era * 400;
  const std::int64_t mp = (month + 9) % 12;
  // The fraction yields the days before month mp, with March as 0: April gives 155 / 5 = 31, May
  // 308 / 5 = 61.
  const std::int64_t doy = (153 * mp + 2) / 5 + day - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

std::int64_t civil_seconds(const CivilTime& t) {
  return days_from_civil(t.year, t.month, t.day) * DAY + t.hour * HOUR + t.minute * MINUTE +
         t.second;
}

CivilTime civil_time(std::int64_t seconds) {
  const std::int64_t days = floor_div(seconds, DAY);
  const std::int64_t rest = seconds - days * DAY;
  const std::int64_t z = days + 719468;
  const std::int64_t era = floor_div(z, 146097);
  const std::int64_t doe = z - era * 146097;
  // Takes the leap days out before dividing by 365; the last term keeps day 146,096, the era's
  // final leap day, in year 399.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  return {static_cast<int>(year),
          static_cast<int>(month),
          static_cast<int>(day),
          static_cast<int>(rest / HOUR),
          static_cast<int>(rest % HOUR / MINUTE),
          static_cast<int>(rest % MINUTE)};
}

}  // namespace kd::market
