// The figures of a technical reading of a candle series: change over the
// period, extremes, simple and exponential moving averages, MACD, Wilder's
// RSI and ATR, Bollinger bands, a trend, volume against its average,
// support, resistance and pivot levels. Pure arithmetic on the series;
// nothing here knows how the figures are worded.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "market/candle_table.h"

namespace kd::market {

// The periods of the short, long and longest simple moving averages, of the
// two exponential ones (which make MACD, with its signal line's period), of
// the RSI and the ATR, and of the Bollinger bands with their width in
// standard deviations.
inline constexpr std::size_t SHORT_PERIOD = 20;
inline constexpr std::size_t LONG_PERIOD = 50;
inline constexpr std::size_t LONGEST_PERIOD = 200;
inline constexpr std::size_t FAST_EMA_PERIOD = 12;
inline constexpr std::size_t SLOW_EMA_PERIOD = 26;
inline constexpr std::size_t SIGNAL_PERIOD = 9;
inline constexpr std::size_t RSI_PERIOD = 14;
inline constexpr std::size_t ATR_PERIOD = 14;
inline constexpr std::size_t BOLLINGER_PERIOD = 20;
inline constexpr double BOLLINGER_WIDTH = 2.0;
// The volume of the newest row is set against the average of this many rows.
inline constexpr std::size_t VOLUME_ROWS = 20;

// MACD: the fast EMA less the slow one, its EMA (the signal line), and the
// difference of the two (the histogram).
struct Macd {
  double line = 0, signal = 0, histogram = 0;
};

// Bollinger bands: the simple average and that average plus and minus
// BOLLINGER_WIDTH population standard deviations of the same closes.
struct Bollinger {
  double upper = 0, middle = 0, lower = 0;
};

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
  std::optional<double> sma200;        // and of the last 200
  std::optional<double> ema12, ema26;  // exponential averages (see exponential_average)
  std::optional<Macd> macd;            // MACD (12, 26, 9): needs 34 closes
  std::optional<double> rsi14;         // Wilder's RSI over 14 periods (needs 15 closes)
  std::optional<double> atr14;         // Wilder's average true range over 14 rows
  std::optional<Bollinger> bollinger;  // Bollinger bands (20, 2)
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

// The exponential moving average of `values` at the last value: seeded with
// the simple average of the first `period` values, then each value moves it
// by 2 / (period + 1) of its distance. Absent with fewer than `period`
// values.
std::optional<double> exponential_average(const std::vector<double>& values, std::size_t period);

// MACD (fast, slow, signal) of the last value: the line is the fast EMA less
// the slow one from the slow one's first value on, the signal is the EMA of
// those line values over `signal` periods. Absent with fewer than
// slow + signal - 1 values.
std::optional<Macd> macd(const std::vector<double>& values, std::size_t fast, std::size_t slow,
                         std::size_t signal);

// Wilder's average true range of the last candle. The true range of a
// candle is the largest of its high less its low and the distances of its
// high and its low from the close before it (the first candle has only its
// high less its low); the first average is the plain mean of the first
// `period` true ranges, later ones are smoothed as in wilder_rsi. Absent
// with fewer than `period` candles.
std::optional<double> wilder_atr(const std::vector<Candle>& candles, std::size_t period);

// Bollinger bands of the last `period` values, `width` population standard
// deviations apart from their mean; absent with fewer values.
std::optional<Bollinger> bollinger_bands(const std::vector<double>& values, std::size_t period,
                                         double width);

// Series forms: entry i is the figure of values[0..i] (of candles[0..i]),
// NaN where that needs more values than there are. The last-value forms
// above are the last entries of these, so a chart that draws a series and
// a digest that quotes its newest value agree.

// simple_average at every value. The window's sum is carried from one value
// to the next and summed afresh every `period` values, so rounding does not
// build up over a long series.
std::vector<double> simple_average_series(const std::vector<double>& values, std::size_t period);

// exponential_average at every value.
std::vector<double> exponential_average_series(const std::vector<double>& values,
                                               std::size_t period);

// wilder_rsi at every value.
std::vector<double> wilder_rsi_series(const std::vector<double>& values, std::size_t period);

// macd at every value: the line, the signal line and the histogram, each
// one entry per value.
struct MacdSeries {
  std::vector<double> line, signal, histogram;
};
MacdSeries macd_series(const std::vector<double>& values, std::size_t fast, std::size_t slow,
                       std::size_t signal);

// bollinger_bands at every value: the middle is simple_average_series, the
// deviation that of each window's values from their mean, from sums carried
// as simple_average_series carries its own.
struct BollingerSeries {
  std::vector<double> upper, middle, lower;
};
BollingerSeries bollinger_series(const std::vector<double>& values, std::size_t period,
                                 double width);

// The figures for a series. An empty series gives a reading with only its
// language, counts and decimals set.
Reading read_series(const CandleSeries& series);

}  // namespace kd::market
