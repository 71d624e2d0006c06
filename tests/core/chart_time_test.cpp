/*
 * Checks how the time axis of a chart gets its labels. typical_interval finds the usual distance
 * between candles, choose_time_step picks a round step from it and the least room a label needs,
 * and step_number tells which step a time falls in. time_ticks then labels a candle whose step
 * number differs from that of the candle before it, provided the last label is far enough away.
 * candle_ticks labels every candle in a range instead, for charts with too few candles for steps
 * to show.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chart/chart_time.h"

namespace kd::chart {
namespace {

using market::parse_local_time;

// Gives seconds on the local clock. A text that cannot be read fails the test but does not stop
// it.
std::int64_t at(const char* text) {
  std::int64_t time = 0;
  EXPECT_TRUE(parse_local_time(text, time)) << text;
  return time;
}

// Candles every `interval` seconds from `start` on.
std::vector<Candle> series(const char* start, std::int64_t interval, std::size_t n) {
  std::vector<Candle> candles;
  // An interval of 0 is allowed and gives n candles with the same time.
  for (std::size_t i = 0; i < n; ++i) {
    candles.push_back({at(start) + static_cast<std::int64_t>(i) * interval, 1, 1, 1, 1, 1});
  }
  return candles;
}

// Gaps of zero do not count. When no other gap is left, as with a single candle or with equal
// times throughout, the result falls back to 60 seconds.
TEST(ChartTimeTest, TypicalIntervalIsTheMedianGapIgnoringRepeats) {
  std::vector<Candle> quarter_hours = series("2024-01-01 00:00:00", 900, 50);
  // Moving one candle alters two of the 49 gaps, to 8100 and -6300 seconds; the other 47 stay at
  // 900.
  quarter_hours[30].time += 7200;  // a gap and a jump back do not move the median
  EXPECT_EQ(typical_interval(quarter_hours), 900);
  std::vector<Candle> repeated = series("2024-01-01 00:00:00", 60, 10);
  // Two copies of candle 4 give three equal times in a row, so two of the 11 gaps are zero.
  repeated.insert(repeated.begin() + 5, repeated[4]);
  repeated.insert(repeated.begin() + 5, repeated[4]);
  EXPECT_EQ(typical_interval(repeated), 60);
  EXPECT_EQ(typical_interval(series("2024-01-01 00:00:00", 86400, 1)), 60);
  EXPECT_EQ(typical_interval(series("2024-01-01 00:00:00", 0, 5)), 60);
  EXPECT_EQ(typical_interval(series("2024-01-01 00:00:00", 3600, 100'000)), 3600);
}

// min_gap is in seconds here. The step is the first round one that is at least as wide: 6000
// seconds give 2 hours, and three days give a week. Above that, months are counted: 40 days are
// 1.3 months and give 2, and 400 days are 13.1 and give 24.
TEST(ChartTimeTest, StepsAreTheSmallestRoundOneWideEnough) {
  struct Case {
    double min_gap;
    std::int64_t interval;
    bool months;
    std::int64_t amount;
  };
  const std::vector<Case> cases = {
      {10, 60, false, 60},      // never below one candle
      {100, 900, false, 900},   // 15 minutes
      {6000, 60, false, 7200},  // 2 hours
      {86400 * 3, 3600, false, 7 * 86400},
      {86400 * 40, 86400, true, 2},  // a month counts 30.44 days
      {86400 * 400, 86400, true, 24},
      {1e12, 86400, true, 1200},  // the largest step
  };
  for (const Case& c : cases) {
    const TimeStep step = choose_time_step(c.min_gap, c.interval);
    EXPECT_EQ(step.months, c.months) << c.min_gap;
    EXPECT_EQ(step.amount, c.amount) << c.min_gap;
  }
}

// Only equality of the numbers matters to the labels, so the test compares them and does not fix
// their values.
TEST(ChartTimeTest, StepNumbersFollowTheWallClockCalendar) {
  const TimeStep quarter{true, 3};
  EXPECT_EQ(step_number(at("2024-04-01 00:00:00"), quarter),
            step_number(at("2024-06-30 23:59:59"), quarter));
  EXPECT_NE(step_number(at("2024-03-31 23:59:59"), quarter),
            step_number(at("2024-04-01 00:00:00"), quarter));
  // 1970-01-01 was a Thursday, so dividing the seconds by a week alone would start weeks on
  // Thursdays; the number has to be shifted to Monday.
  const TimeStep week{false, 7 * 86400};  // Monday to Sunday
  EXPECT_EQ(step_number(at("2024-01-01 00:00:00"), week),
            step_number(at("2024-01-07 23:00:00"), week));
  EXPECT_NE(step_number(at("2023-12-31 23:00:00"), week),
            step_number(at("2024-01-01 00:00:00"), week));
  // The division must round down and not towards zero: -1 / 86400 truncates to 0, which would put
  // the last second of 1969 in the same day as the start of 1970.
  const TimeStep day{false, 86400};
  EXPECT_NE(step_number(at("1969-12-31 23:59:59"), day),
            step_number(at("1970-01-01 00:00:00"), day));
}

// The first candle of a list gets no label, having none before it to differ from. The text depends
// on both step and interval: midnight reads 01-02 among hourly candles but 2024-01-02 style among
// daily ones.
TEST(ChartTimeTest, TicksStartNewStepsWithTextsForTheInterval) {
  struct Case {
    const char* name;
    std::vector<Candle> candles;
    TimeStep step;
    double min_gap;
    std::vector<std::pair<std::size_t, std::string>> ticks;
  };
  // In the last case steps begin at 2, 4, 6 and 8. With a gap of 3, 4 is too close to 2, 6 is
  // kept, and 8 is too close to 6: the distance counts from the last label kept, not from the last
  // step.
  const std::vector<Case> cases = {
      {"hours: a new day shows its date",
       series("2024-01-01 20:00:00", 3600, 12),
       {false, 2 * 3600},
       0,
       {{2, "22:00"}, {4, "01-02"}, {6, "02:00"}, {8, "04:00"}, {10, "06:00"}}},
      {"days of daily candles",
       series("2024-01-30 00:00:00", 86400, 4),
       {false, 86400},
       0,
       {{1, "2024-01-31"}, {2, "2024-02-01"}, {3, "2024-02-02"}}},
      {"days of hourly candles",
       series("2024-01-01 22:00:00", 3600, 30),
       {false, 86400},
       0,
       {{2, "01-02"}, {26, "01-03"}}},
      {"months",
       series("2024-01-15 00:00:00", 86400, 60),
       {true, 1},
       0,
       {{17, "2024-02"}, {46, "2024-03"}}},
      {"years", series("2023-12-30 00:00:00", 86400, 5), {true, 12}, 0, {{2, "2024"}}},
      {"labels too close are skipped",
       series("2024-01-01 00:00:00", 60, 10),
       {false, 120},
       3,
       {{2, "00:02"}, {6, "00:06"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto ticks = time_ticks(c.candles, 0, c.candles.size() - 1, c.step,
                                  typical_interval(c.candles), c.min_gap);
    std::vector<std::pair<std::size_t, std::string>> got;
    for (const TimeTick& t : ticks) got.emplace_back(t.index, t.label);
    EXPECT_EQ(got, c.ticks);
  }
  // A range that starts inside the list compares with the candle before it.
  const auto candles = series("2024-01-01 00:00:00", 3600, 10);
  // Steps of four hours begin at candles 4 and 8. Candle 5 shares its step with candle 4 outside
  // the range, so being first in view earns it no label.
  const auto ticks = time_ticks(candles, 5, 9, {false, 4 * 3600}, 3600, 0);
  ASSERT_EQ(ticks.size(), 1u);
  EXPECT_EQ(ticks[0].index, 8u);
}

// Labels are found by jumping from step to step; they are the ones a look at
// every candle finds: for irregular times with holes of whole steps, before
// and after 1970, for steps of minutes to years and with and without a gap.
TEST(ChartTimeTest, LabelsAreThoseOfACandleByCandleScan) {
  std::vector<Candle> candles;
  std::int64_t time = -40 * 86400;
  // A fixed seed makes every run produce the same times. The unsigned arithmetic wraps by
  // definition, and the low bits are dropped because they repeat quickly in this kind of
  // generator.
  std::uint32_t seed = 7;
  for (int i = 0; i < 3000; ++i) {
    seed = seed * 1103515245u + 12345u;
    const std::uint32_t r = (seed >> 8) % 100;
    // About 80 in 100 gaps are a minute, 15 an hour and 5 three days. The long ones skip whole
    // steps, and together they carry the times from 40 days before 1970 well past it.
    time += r < 80 ? 60 : r < 95 ? 3600 : 3 * 86400;
    candles.push_back({time, 1, 2, 0.5, 1.5, 10});
  }
  const std::int64_t interval = typical_interval(candles);
  for (const TimeStep step : {TimeStep{false, 60}, TimeStep{false, 15 * 60}, TimeStep{false, 3600},
                              TimeStep{false, 86400}, TimeStep{false, 7 * 86400}, TimeStep{true, 1},
                              TimeStep{true, 12}}) {
    for (const double gap : {0.0, 3.5, 40.0}) {
      SCOPED_TRACE(std::to_string(step.amount) + (step.months ? " months, gap " : " s, gap ") +
                   std::to_string(gap));
      std::vector<std::size_t> expected;
      // Far enough below every index that the first new step passes any gap.
      double last_tick = -1e300;
      // The bounds are those given to time_ticks below, both included. Starting at 11 also means
      // candle 10, outside the range, is read for comparison.
      for (std::size_t i = 11; i <= 2900; ++i) {
        if (step_number(candles[i].time, step) != step_number(candles[i - 1].time, step) &&
            static_cast<double>(i) - last_tick >= gap) {
          expected.push_back(i);
          last_tick = static_cast<double>(i);
        }
      }
      std::vector<std::size_t> got;
      for (const TimeTick& t : time_ticks(candles, 11, 2900, step, interval, gap)) {
        got.push_back(t.index);
      }
      EXPECT_EQ(got, expected);
    }
  }
}

// Labels here do not wait for a new step, so the first candle has one too. Hourly candles show
// date and time, daily ones the date only.
TEST(ChartTimeTest, AFewCandlesEachGetTheirOwnLabel) {
  for (const auto& [interval, labels] :
       {std::pair{std::int64_t{3600}, std::vector<std::string>{"01-01 23:00", "01-02 00:00"}},
        {std::int64_t{86400}, {"2024-01-01", "2024-01-02"}}}) {
    const auto candles = series("2024-01-01 23:00:00", interval, 3);
    std::vector<std::string> got;
    for (const TimeTick& t : candle_ticks(candles, 0, 1, interval)) got.push_back(t.label);
    EXPECT_EQ(got, labels);
  }
  // One candle alone, which the steps' labels leave bare.
  const auto one = series("2024-01-01 23:00:00", 3600, 1);
  EXPECT_TRUE(time_ticks(one, 0, 0, {false, 3600}, 3600, 0).empty());
  ASSERT_EQ(candle_ticks(one, 0, 0, 3600).size(), 1u);
  // The end of the range may lie beyond the list; the one candle there is still gets its label.
  EXPECT_EQ(candle_ticks(one, 0, 5, 3600)[0].label, "01-01 23:00");
}

}  // namespace
}  // namespace kd::chart
