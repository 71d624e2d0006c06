// Calendar arithmetic on wall-clock times (Candle::time) and the time axis:
// where its labels go and how they read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "market/candle_file.h"
#include "market/civil_time.h"

namespace kd::chart {

// The chart draws the candles of the one candle-file reader.
using market::Candle;

// The calendar arithmetic of the file's times, used here as the chart's own.
using market::civil_seconds;
using market::civil_time;
using market::CivilTime;
using market::days_from_civil;
using market::floor_div;

// The usual distance between neighbouring candles in seconds: the median of
// the differences between neighbours (at most 2,001 of them, spread over
// the list), ignoring differences of 0. 60 when there are fewer than two
// candles or no positive difference.
std::int64_t typical_interval(const std::vector<Candle>& candles);

// A distance between labels of the time axis: either a number of seconds or
// a number of calendar months.
struct TimeStep {
  bool months;
  std::int64_t amount;
  // The step's length in seconds (a month counts 30.44 days).
  double seconds() const;
};

// The smallest round step (1, 2, 5, 10, 15 and 30 minutes; 1, 2, 3, 4, 6
// and 12 hours; 1, 2 and 7 days; 1, 2, 3 and 6 months; 1, 2, 5, 10, 20, 50
// and 100 years) that is at least `min_gap_seconds` long, and never shorter
// than `interval`.
TimeStep choose_time_step(double min_gap_seconds, std::int64_t interval);

// Which step a time falls in: times in the same step (counted from the
// calendar's origin on the wall clock, so a 1-day step starts at midnight
// and a 3-month step in January, April, July and October) give the same
// number.
std::int64_t step_number(std::int64_t time, TimeStep step);

// One label of the time axis: the candle it stands at and its text.
struct TimeTick {
  std::size_t index;
  std::string label;
};

// The first second of step `number` (as step_number() counts them).
std::int64_t step_start(std::int64_t number, TimeStep step);

// The labels for candles [first, last] (in time order, oldest first, as the
// chart holds them): one at each candle
// that starts a new step (compared with the candle before it; the first
// candle of the list gets none), skipping any that would come within
// `min_gap_candles` of the previous label. The text is "%Y" for steps of
// years, "%Y-%m" for months, "%Y-%m-%d" for days when the candles are a day
// or longer, "%m-%d" for days with shorter candles, and "%H:%M" for steps
// below a day, except that a label on another day than the label before it
// (or, for the first, than the candle before it) reads "%m-%d".
std::vector<TimeTick> time_ticks(const std::vector<Candle>& candles, std::size_t first,
                                 std::size_t last, TimeStep step, std::int64_t interval,
                                 double min_gap_candles);

// A label at each of candles [first, last], for a view of so few candles
// that every one has room for its own: "%Y-%m-%d" when the candles are a day
// or longer, "%m-%d %H:%M" otherwise. A step's labels (time_ticks) could
// leave such a view without any.
std::vector<TimeTick> candle_ticks(const std::vector<Candle>& candles, std::size_t first,
                                   std::size_t last, std::int64_t interval);

// `time` as "%Y-%m-%d %H:%M:%S", the way the CSV file wrote it.
std::string time_text(std::int64_t time);

// `time` as "%Y-%m-%d %H:%M" for the values line, with ":%S" only when the
// seconds are not zero: candles start on whole minutes, and the line must
// fit the window in every language.
std::string readout_time_text(std::int64_t time);

}  // namespace kd::chart
