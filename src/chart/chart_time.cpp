/*
 * Turns candle times into the labels of a time axis and into text. typical_interval() estimates
 * the candle spacing, and choose_time_step() takes such a spacing as a lower bound for the
 * distance between labels. time_ticks() then walks the candles with step_number() and
 * step_start(), which must number steps the same way, since one finds where the next step begins
 * from the other's result. Text comes from format() and time_text(), both fed by civil_time().
 * Nothing is kept between calls.
 */
#include "chart/chart_time.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace kd::chart {

namespace {

constexpr std::int64_t MINUTE = 60;
constexpr std::int64_t HOUR = 3600;
constexpr std::int64_t DAY = 86400;

// The months since January 1970 of a wall-clock time.
std::int64_t month_number(std::int64_t time) {
  const CivilTime t = civil_time(time);
  // January 1970 is 0 and earlier months are negative: December 1969 gives -12 + 11 = -1.
  return (static_cast<std::int64_t>(t.year) - 1970) * 12 + (t.month - 1);
}

std::string format(const CivilTime& t, const char* layout) {
  char text[32];
  const std::string_view l(layout);
  int n = 0;
  if (l == "%Y") {
    n = std::snprintf(text, sizeof text, "%04d", t.year);
  } else if (l == "%Y-%m") {
    n = std::snprintf(text, sizeof text, "%04d-%02d", t.year, t.month);
  } else if (l == "%Y-%m-%d") {
    n = std::snprintf(text, sizeof text, "%04d-%02d-%02d", t.year, t.month, t.day);
  } else if (l == "%m-%d") {
    n = std::snprintf(text, sizeof text, "%02d-%02d", t.month, t.day);
  } else if (l == "%m-%d %H:%M") {
    n = std::snprintf(text, sizeof text, "%02d-%02d %02d:%02d", t.month, t.day, t.hour, t.minute);
  } else {
    n = std::snprintf(text, sizeof text, "%02d:%02d", t.hour, t.minute);
  }
  return std::string(text, static_cast<std::size_t>(std::max(n, 0)));
}

}  // namespace

std::int64_t typical_interval(const std::vector<Candle>& candles) {
  if (candles.size() < 2) return MINUTE;
  constexpr std::size_t SAMPLES = 2001;
  const std::size_t pairs = candles.size() - 1;
  const std::size_t stride = std::max<std::size_t>(1, pairs / SAMPLES);
  std::vector<std::int64_t> differences;
  for (std::size_t i = 0; i < pairs; i += stride) {
    const std::int64_t d = candles[i + 1].time - candles[i].time;
    // Equal or backward times would pull the median down, so they give no sample.
    if (d > 0) differences.push_back(d);
  }
  if (differences.empty()) return MINUTE;
  // The median keeps a few long gaps, such as closed hours, from shifting the result. With an even
  // number of samples it is the upper of the two middle ones: 60, 60, 300, 300 gives index 2, so
  // 300. nth_element puts just that one in its sorted place.
  auto middle = differences.begin() + static_cast<std::ptrdiff_t>(differences.size() / 2);
  std::nth_element(differences.begin(), middle, differences.end());
  return *middle;
}

double TimeStep::seconds() const {
  return months ? static_cast<double>(amount) * 30.44 * DAY : static_cast<double>(amount);
}

TimeStep choose_time_step(double min_gap_seconds, std::int64_t interval) {
  static constexpr TimeStep STEPS[] = {
      {false, MINUTE},
      {false, 2 * MINUTE},
      {false, 5 * MINUTE},
      {false, 10 * MINUTE},
      {false, 15 * MINUTE},
      {false, 30 * MINUTE},
      {false, HOUR},
      {false, 2 * HOUR},
      {false, 3 * HOUR},
      {false, 4 * HOUR},
      {false, 6 * HOUR},
      {false, 12 * HOUR},
      {false, DAY},
      {false, 2 * DAY},
      {false, 7 * DAY},
      {true, 1},
      {true, 2},
      {true, 3},
      {true, 6},
      {true, 12},
      {true, 24},
      {true, 60},
      {true, 120},
      {true, 240},
      {true, 600},
      {true, 1200},
  };
  // Labels closer than the candles themselves would have nothing to stand on: a gap of 400 seconds
  // over 60-second candles picks 10 minutes, but over daily candles 1 day.
  const double least = std::max(min_gap_seconds, static_cast<double>(interval));
  for (const TimeStep& step : STEPS) {
    if (step.seconds() >= least) return step;
  }
  return STEPS[std::size(STEPS) - 1];
}

std::int64_t step_number(std::int64_t time, TimeStep step) {
  // May 2024 is month 652, so with a 3-month step it falls in step 217, and step_start() turns
  // that into month 651, April 2024.
  if (step.months) return floor_div(month_number(time), step.amount);
  if (step.amount == 7 * DAY) {
    // Weeks start on Monday; 1970-01-05 was one.
    return floor_div(time - 4 * DAY, step.amount);
  }
  return floor_div(time, step.amount);
}

std::int64_t step_start(std::int64_t number, TimeStep step) {
  if (step.months) {
    const std::int64_t month = number * step.amount;  // months since January 1970
    // Month -1 gives year 1969 and a remainder of -1 + 12 = 11, hence December; plain division
    // would round towards zero and break this.
    return civil_seconds({static_cast<int>(1970 + floor_div(month, 12)),
                          static_cast<int>(month - floor_div(month, 12) * 12) + 1, 1, 0, 0, 0});
  }
  if (step.amount == 7 * DAY) return number * step.amount + 4 * DAY;
  return number * step.amount;
}

std::vector<TimeTick> time_ticks(const std::vector<Candle>& candles, std::size_t first,
                                 std::size_t last, TimeStep step, std::int64_t interval,
                                 double min_gap_candles) {
  std::vector<TimeTick> ticks;
  if (candles.empty()) return ticks;
  last = std::min(last, candles.size() - 1);
  const bool daily = interval >= DAY;
  const char* layout = step.months          ? (step.amount % 12 == 0 ? "%Y" : "%Y-%m")
                       : step.amount >= DAY ? (daily ? "%Y-%m-%d" : "%m-%d")
                                            : "%H:%M";
  std::size_t i = std::max<std::size_t>(first, 1);
  if (i > last) return ticks;
  std::int64_t previous_day = floor_div(candles[i - 1].time, DAY);
  // Only the candles where a step begins are looked at: from a candle, the
  // next step's first candle is found by its start time, since the candles
  // are in time order. So the work grows with the labels, not the candles.
  const auto by_time = [](const Candle& c, std::int64_t time) { return c.time < time; };
  while (i <= last) {
    const std::int64_t number = step_number(candles[i].time, step);
    if (number == step_number(candles[i - 1].time, step)) {
      // Candle i is inside a step: go to the first candle of the next one.
      const std::int64_t next = step_start(number + 1, step);
      // The search starts past i, so the walk advances even here, and it yields last + 1 when no
      // later candle reaches the next step, which ends the loop.
      i = static_cast<std::size_t>(
          std::lower_bound(candles.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                           candles.begin() + static_cast<std::ptrdiff_t>(last) + 1, next, by_time) -
          candles.begin());
      continue;
    }
    const std::int64_t time = candles[i].time;
    const std::int64_t day = floor_div(time, DAY);
    const bool new_day = day != previous_day;
    ticks.push_back({i, format(civil_time(time),
                               new_day && !step.months && step.amount < DAY ? "%m-%d" : layout)});
    // Updated only when a label is made, so if the first candle of a day is skipped for lack of
    // room, the next label still shows the date.
    previous_day = day;
    // The next label comes at least min_gap_candles later.
    const double allowed = std::ceil(static_cast<double>(i) + min_gap_candles);
    // The limit is tested as a double before the cast, so a huge gap can't overflow the index; i +
    // 1 guarantees progress when the gap is 0. From candle 10 with a gap of 7.5 the walk resumes
    // at 18.
    i = allowed > static_cast<double>(last) ? last + 1
                                            : std::max(i + 1, static_cast<std::size_t>(allowed));
  }
  return ticks;
}

std::vector<TimeTick> candle_ticks(const std::vector<Candle>& candles, std::size_t first,
                                   std::size_t last, std::int64_t interval) {
  std::vector<TimeTick> ticks;
  if (candles.empty()) return ticks;
  last = std::min(last, candles.size() - 1);
  const char* layout = interval >= DAY ? "%Y-%m-%d" : "%m-%d %H:%M";
  for (std::size_t i = first; i <= last; ++i) {
    ticks.push_back({i, format(civil_time(candles[i].time), layout)});
  }
  return ticks;
}

std::string time_text(std::int64_t time) {
  const CivilTime t = civil_time(time);
  char text[40];
  const int n = std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month,
                              t.day, t.hour, t.minute, t.second);
  return std::string(text, static_cast<std::size_t>(std::max(n, 0)));
}

std::string readout_time_text(std::int64_t time) {
  std::string text = time_text(time);
  // Only the last three characters go, so midnight still reads 00:00.
  if (text.ends_with(":00")) text.resize(text.size() - 3);
  return text;
}

}  // namespace kd::chart
