// The figures of a technical reading of a candle series: change over the
// period, extremes, moving averages, Wilder's RSI, a trend, volume against
// its average, support, resistance and pivot levels. Pure arithmetic on the
// series; nothing here knows how the figures are worded.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "chat/candle_table.h"

namespace kd::chat {

// The periods of the short and long simple moving averages and of the RSI.
inline constexpr std::size_t kShortPeriod = 20;
inline constexpr std::size_t kLongPeriod = 50;
inline constexpr std::size_t kRsiPeriod = 14;

enum class Trend { up, down, sideways };

// The figures of a technical reading. Moving averages and the RSI are of the
// closes; a value that needs more rows than there are is absent.
struct Reading {
  Language language = Language::english;
  std::size_t rows = 0;
  std::size_t skipped_rows = 0;
  std::string first_time, last_time;  // oldest and newest candle
  double first_close = 0, last_close = 0;
  double change = 0;                     // last_close - first_close
  std::optional<double> change_percent;  // absent when first_close is 0
  double highest = 0, lowest = 0;        // highest high and lowest low
  std::string highest_time, lowest_time;
  std::optional<double> sma20, sma50;  // simple averages of the last 20 and 50 closes
  std::optional<double> rsi14;         // Wilder's RSI over 14 periods (needs 15 closes)
  Trend trend = Trend::sideways;
  double last_volume = 0;
  double average_volume = 0;    // of the last 20 rows, or of all when fewer
  std::size_t volume_rows = 0;  // how many rows that average covers
  // The highest recent swing low below the last close and the lowest recent
  // swing high above it (a swing low is a low no higher than the two lows on
  // either side); when there is none, the lowest low / highest high of the
  // last 20 rows if it lies on the right side of the close.
  std::optional<double> support, resistance;
  // Classic floor-trader pivot levels of the newest candle.
  double pivot = 0, support1 = 0, resistance1 = 0;
  int price_decimals = 0, volume_decimals = 0;
};

// The simple moving average of the last `period` values; absent when there
// are fewer values.
std::optional<double> simple_average(const std::vector<double>& values, std::size_t period);

// Wilder's relative strength index of the last value: the first averages of
// gains and losses are plain means over the first `period` changes, later
// ones are smoothed as (previous * (period - 1) + current) / period. 100 when
// there were no losses, 50 when nothing changed; absent with fewer than
// period + 1 values.
std::optional<double> wilder_rsi(const std::vector<double>& values, std::size_t period);

// The figures for a series. An empty series gives a reading with only its
// language, counts and decimals set.
Reading read_series(const CandleSeries& series);

}  // namespace kd::chat
