/*
 * Computes averages, momentum, volatility bands and price levels from candles. The series
 * functions return one entry per input value, with NaN until enough values have come in; most
 * single-figure functions run the matching series and take its last entry, while wilder_atr works
 * on the candles directly. read_series gathers the figures for the newest candle and derives the
 * trend, support and resistance from them. Everything goes by position, so input must be ordered
 * oldest first.
 */
#include "market/indicators.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kd::market {
namespace {

// Swing points are looked for among this many newest candles, with this many
// neighbours on each side.
constexpr std::size_t SWING_ROWS = 60;
constexpr std::size_t SWING_REACH = 2;
// Without moving averages, a change within this many percent is sideways.
constexpr double FLAT_PERCENT = 1.0;

// Swing lows (or highs, with `highs`) among the newest SWING_ROWS candles.
std::vector<double> swing_points(const std::vector<Candle>& candles, bool highs) {
  std::vector<double> points;
  const std::size_t n = candles.size();
  const std::size_t start = n > SWING_ROWS ? n - SWING_ROWS : 0;
  const auto value = [&](std::size_t i) { return highs ? candles[i].high : candles[i].low; };
  // A candle needs both neighbours on each side within the window: with 100 candles i runs from 42
  // to 97. The two newest can never be swing points, and fewer than five candles give none. Adding
  // to i rather than subtracting from n avoids unsigned wrap-around.
  for (std::size_t i = start + SWING_REACH; i + SWING_REACH < n; ++i) {
    bool swing = true;
    for (std::size_t j = i - SWING_REACH; j <= i + SWING_REACH && swing; ++j) {
      // Ties are allowed, so a flat bottom or top can add the same price more than once.
      if (j != i) swing = highs ? value(i) >= value(j) : value(i) <= value(j);
    }
    if (swing) points.push_back(value(i));
  }
  return points;
}

}  // namespace

namespace {

// NaN compares unequal even to itself, so entries have to be tested with std::isnan, as last_of
// does.
constexpr double NOT_YET = std::numeric_limits<double>::quiet_NaN();

// The last entry of a series, absent when it is NaN or there is none.
std::optional<double> last_of(const std::vector<double>& series) {
  if (series.empty() || std::isnan(series.back())) return std::nullopt;
  return series.back();
}

}  // namespace

std::vector<double> simple_average_series(const std::vector<double>& values, std::size_t period) {
  std::vector<double> out(values.size(), NOT_YET);
  if (period == 0 || values.size() < period) return out;
  const double p = static_cast<double>(period);
  double sum = 0;
  for (std::size_t i = period - 1; i < values.size(); ++i) {
    // Sliding the sum lets rounding errors build up, so it is rebuilt every `period` entries: for
    // 20, at indexes 19, 39, 59. That costs about one extra addition per entry, so the work still
    // grows only with the input's length.
    if ((i + 1 - period) % period == 0) {
      sum = 0;
      for (std::size_t j = i + 1 - period; j <= i; ++j) sum += values[j];
    } else {
      sum += values[i] - values[i - period];
    }
    out[i] = sum / p;
  }
  return out;
}

std::vector<double> wilder_rsi_series(const std::vector<double>& values, std::size_t period) {
  std::vector<double> out(values.size(), NOT_YET);
  // A change needs two values, so `period` changes take one value more: 15 for a period of 14.
  if (period == 0 || values.size() < period + 1) return out;
  const double p = static_cast<double>(period);
  const auto rsi = [](double gain, double loss) {
    // Avoids dividing by zero: no movement at all reads 50, gains without losses 100. Otherwise a
    // gain of 1 against a loss of 0.5 gives 100 - 100 / 3, about 66.7.
    if (loss == 0) return gain == 0 ? 50.0 : 100.0;
    return 100.0 - 100.0 / (1.0 + gain / loss);
  };
  double gain = 0, loss = 0;
  for (std::size_t i = 1; i <= period; ++i) {
    const double change = values[i] - values[i - 1];
    (change > 0 ? gain : loss) += std::abs(change);
  }
  // The sums become averages over all `period` changes, not just over the rising or the falling
  // ones.
  gain /= p;
  loss /= p;
  out[period] = rsi(gain, loss);
  for (std::size_t i = period + 1; i < values.size(); ++i) {
    const double change = values[i] - values[i - 1];
    // The old average keeps a weight of (p - 1) / p: with p = 14, an average of 1.0 and a rise of
    // 2.4 give 15.4 / 14 = 1.1. The side that did not move takes in a 0 and so decays.
    gain = (gain * (p - 1) + std::max(change, 0.0)) / p;
    loss = (loss * (p - 1) + std::max(-change, 0.0)) / p;
    out[i] = rsi(gain, loss);
  }
  return out;
}

std::vector<double> exponential_average_series(const std::vector<double>& values,
                                               std::size_t period) {
  std::vector<double> out(values.size(), NOT_YET);
  if (period == 0 || values.size() < period) return out;
  double average = 0;
  for (std::size_t i = 0; i < period; ++i) average += values[i];
  average /= static_cast<double>(period);
  // The plain average of the first `period` values serves as the start and stands at the last of
  // them.
  out[period - 1] = average;
  // A period of 12 gives 2 / 13, so each new value moves the average about 15% of the way towards
  // itself.
  const double weight = 2.0 / (static_cast<double>(period) + 1.0);
  for (std::size_t i = period; i < values.size(); ++i) {
    average += (values[i] - average) * weight;
    out[i] = average;
  }
  return out;
}

MacdSeries macd_series(const std::vector<double>& values, std::size_t fast, std::size_t slow,
                       std::size_t signal) {
  const std::size_t n = values.size();
  MacdSeries out{std::vector<double>(n, NOT_YET), std::vector<double>(n, NOT_YET),
                 std::vector<double>(n, NOT_YET)};
  // With fast at least 1 and not above slow, slow cannot be 0 either, so it needs no test. Equal
  // periods are accepted and give a line of zeros.
  if (fast == 0 || signal == 0 || fast > slow || n < slow) return out;
  // Both averages run side by side, as exponential_average_series makes
  // them, step for step; the line exists from the slow one's first value
  // on, and the signal line is the exponential average of the line.
  const auto seed = [&values](std::size_t period) {
    double sum = 0;
    for (std::size_t i = 0; i < period; ++i) sum += values[i];
    return sum / static_cast<double>(period);
  };
  const double fast_weight = 2.0 / (static_cast<double>(fast) + 1.0);
  const double slow_weight = 2.0 / (static_cast<double>(slow) + 1.0);
  const double signal_weight = 2.0 / (static_cast<double>(signal) + 1.0);
  double fast_average = seed(fast);
  // Brings the fast average up to index slow - 1, where the slow one has its first value; for 12
  // and 26 this covers indexes 12 to 25.
  for (std::size_t i = fast; i < slow; ++i) {
    fast_average += (values[i] - fast_average) * fast_weight;
  }
  double slow_average = seed(slow);
  double signal_average = 0;
  for (std::size_t i = slow - 1; i < n; ++i) {
    // At the first index both averages already contain values[i]; updating them there would count
    // it twice.
    if (i >= slow) {
      fast_average += (values[i] - fast_average) * fast_weight;
      slow_average += (values[i] - slow_average) * slow_weight;
    }
    const double line = fast_average - slow_average;
    out.line[i] = line;
    const std::size_t k = i - (slow - 1);  // the line's own index
    // Until the signal has its full count, signal_average holds a plain sum of line values. With
    // 12, 26 and 9 the line starts at index 25 and the signal at 33, so 34 values are needed.
    if (k + 1 < signal) {
      signal_average += line;
      continue;
    }
    if (k + 1 == signal) {
      signal_average = (signal_average + line) / static_cast<double>(signal);
    } else {
      signal_average += (line - signal_average) * signal_weight;
    }
    out.signal[i] = signal_average;
    out.histogram[i] = line - signal_average;
  }
  return out;
}

BollingerSeries bollinger_series(const std::vector<double>& values, std::size_t period,
                                 double width) {
  BollingerSeries out{std::vector<double>(values.size(), NOT_YET),
                      simple_average_series(values, period),
                      std::vector<double>(values.size(), NOT_YET)};
  if (period == 0 || values.size() < period) return out;
  // The sums of each window's values and of their squares, both taken from
  // a shift (the first value of the block) so that large prices with small
  // moves lose no digits; carried from one value to the next and summed
  // afresh every `period` values, as the average is.
  const double p = static_cast<double>(period);
  double shift = 0, sum = 0, squares = 0;
  for (std::size_t i = period - 1; i < values.size(); ++i) {
    // The shift may change only here, where both sums are rebuilt, because they are measured from
    // it.
    if ((i + 1 - period) % period == 0) {
      shift = values[i + 1 - period];
      sum = squares = 0;
      for (std::size_t j = i + 1 - period; j <= i; ++j) {
        sum += values[j] - shift;
        squares += (values[j] - shift) * (values[j] - shift);
      }
    } else {
      const double in = values[i] - shift, out_of = values[i - period] - shift;
      sum += in - out_of;
      squares += in * in - out_of * out_of;
    }
    // Mean of the squares minus square of the mean, which the shift leaves unchanged: 1, 2, 3
    // shifted by 1 give 5 / 3 - 1, about 0.67. Rounding can push a flat window slightly below
    // zero, and the square root would then be NaN.
    const double variance = std::max(0.0, squares / p - (sum / p) * (sum / p));
    const double deviation = std::sqrt(variance);
    const double mean = out.middle[i];
    out.upper[i] = mean + width * deviation;
    out.lower[i] = mean - width * deviation;
  }
  return out;
}

std::optional<double> simple_average(const std::vector<double>& values, std::size_t period) {
  return last_of(simple_average_series(values, period));
}

std::optional<double> wilder_rsi(const std::vector<double>& values, std::size_t period) {
  return last_of(wilder_rsi_series(values, period));
}

std::optional<double> exponential_average(const std::vector<double>& values, std::size_t period) {
  return last_of(exponential_average_series(values, period));
}

std::optional<Macd> macd(const std::vector<double>& values, std::size_t fast, std::size_t slow,
                         std::size_t signal) {
  const MacdSeries series = macd_series(values, fast, slow, signal);
  // The signal is the last of the three to appear, so its presence means the line and histogram
  // have a last value too. A line without a signal yet gives nothing.
  const std::optional<double> signal_line = last_of(series.signal);
  if (!signal_line) return std::nullopt;
  return Macd{series.line.back(), *signal_line, series.histogram.back()};
}

std::optional<double> wilder_atr(const std::vector<Candle>& candles, std::size_t period) {
  if (period == 0 || candles.size() < period) return std::nullopt;
  const auto true_range = [&candles](std::size_t i) {
    const Candle& c = candles[i];
    // The oldest candle has no close before it and counts with its plain range, so `period`
    // candles suffice here, one fewer than wilder_rsi needs.
    if (i == 0) return c.high - c.low;
    const double previous = candles[i - 1].close;
    // Counts gaps between candles: after a close of 100, a candle from 105 to 108 has a range of
    // 8, not 3.
    return std::max({c.high - c.low, std::abs(c.high - previous), std::abs(c.low - previous)});
  };
  const double p = static_cast<double>(period);
  double average = 0;
  for (std::size_t i = 0; i < period; ++i) average += true_range(i);
  average /= p;
  for (std::size_t i = period; i < candles.size(); ++i) {
    average = (average * (p - 1) + true_range(i)) / p;
  }
  return average;
}

std::optional<Bollinger> bollinger_bands(const std::vector<double>& values, std::size_t period,
                                         double width) {
  const BollingerSeries series = bollinger_series(values, period, width);
  const std::optional<double> middle = last_of(series.middle);
  if (!middle) return std::nullopt;
  return Bollinger{series.upper.back(), *middle, series.lower.back()};
}

Reading read_series(const CandleSeries& series) {
  const std::vector<Candle>& candles = series.candles;
  Reading r;
  r.language = series.language;
  r.rows = candles.size();
  r.skipped_rows = series.skipped_rows;
  r.price_decimals = series.price_decimals;
  r.volume_decimals = series.volume_decimals;
  // Everything below relies on a first and a last candle; an empty series returns with only the
  // fields copied above.
  if (candles.empty()) return r;

  // Must hold one entry per candle: it is indexed alongside them without a check.
  const std::vector<std::string>& times = series.times;
  const Candle& oldest = candles.front();
  const Candle& newest = candles.back();
  r.first_time = times.front();
  r.last_time = times.back();
  r.first_close = oldest.close;
  r.last_close = newest.close;
  r.change = r.last_close - r.first_close;
  // A first close of 0 leaves the percentage absent, and the last trend rule below is then not
  // applied.
  if (r.first_close != 0) r.change_percent = r.change / r.first_close * 100.0;

  r.highest = oldest.high;
  r.highest_time = times.front();
  r.lowest = oldest.low;
  r.lowest_time = times.front();
  std::vector<double> closes;
  closes.reserve(candles.size());
  for (std::size_t i = 0; i < candles.size(); ++i) {
    const Candle& candle = candles[i];
    closes.push_back(candle.close);
    // Strict comparisons here and for the low keep the time of the oldest candle when several
    // share the extreme.
    if (candle.high > r.highest) {
      r.highest = candle.high;
      r.highest_time = times[i];
    }
    if (candle.low < r.lowest) {
      r.lowest = candle.low;
      r.lowest_time = times[i];
    }
  }

  r.sma20 = simple_average(closes, SHORT_PERIOD);
  r.sma50 = simple_average(closes, LONG_PERIOD);
  r.sma200 = simple_average(closes, LONGEST_PERIOD);
  r.ema12 = exponential_average(closes, FAST_EMA_PERIOD);
  r.ema26 = exponential_average(closes, SLOW_EMA_PERIOD);
  r.macd = macd(closes, FAST_EMA_PERIOD, SLOW_EMA_PERIOD, SIGNAL_PERIOD);
  r.rsi14 = wilder_rsi(closes, RSI_PERIOD);
  r.atr14 = wilder_atr(candles, ATR_PERIOD);
  r.bollinger = bollinger_bands(closes, BOLLINGER_PERIOD, BOLLINGER_WIDTH);

  const double close = r.last_close;
  // Uses the strongest evidence the row count allows: both averages, then one average with the
  // overall change, then the change alone. With averages of 102 and 100, a close of 105 is up,
  // while 101 fits neither order and leaves the trend at its initial value.
  if (r.sma20 && r.sma50) {
    if (close > *r.sma20 && *r.sma20 > *r.sma50) r.trend = Trend::up;
    if (close < *r.sma20 && *r.sma20 < *r.sma50) r.trend = Trend::down;
  } else if (r.sma20) {
    if (close > *r.sma20 && r.change > 0) r.trend = Trend::up;
    if (close < *r.sma20 && r.change < 0) r.trend = Trend::down;
  } else if (r.change_percent) {
    if (*r.change_percent > FLAT_PERCENT) r.trend = Trend::up;
    if (*r.change_percent < -FLAT_PERCENT) r.trend = Trend::down;
  }

  r.last_volume = newest.volume;
  // A short series shrinks the window, and the average divides by the rows really used. The newest
  // candle's own volume is included.
  r.volume_rows = std::min(VOLUME_ROWS, candles.size());
  double volume = 0;
  for (std::size_t i = candles.size() - r.volume_rows; i < candles.size(); ++i)
    volume += candles[i].volume;
  r.average_volume = volume / static_cast<double>(r.volume_rows);

  const std::size_t recent = std::min(SHORT_PERIOD, candles.size());
  double recent_low = newest.low, recent_high = newest.high;
  for (std::size_t i = candles.size() - recent; i < candles.size(); ++i) {
    recent_low = std::min(recent_low, candles[i].low);
    recent_high = std::max(recent_high, candles[i].high);
  }
  // Keeps the nearest swing low strictly below the close: from 95, 98 and 103 with a close of 100,
  // it is 98.
  for (const double low : swing_points(candles, false)) {
    if (low < close && (!r.support || low > *r.support)) r.support = low;
  }
  // Without such a swing low, the lowest low of the recent candles stands in; if the close sits
  // exactly on it, support stays absent.
  if (!r.support && recent_low < close) r.support = recent_low;
  for (const double high : swing_points(candles, true)) {
    if (high > close && (!r.resistance || high < *r.resistance)) r.resistance = high;
  }
  // The mirror case: a close at the recent high, with no swing high above it, leaves resistance
  // absent.
  if (!r.resistance && recent_high > close) r.resistance = recent_high;

  // A high of 110, low of 100 and close of 108 give a pivot of 106, a support of 212 - 110 = 102
  // and a resistance of 212 - 100 = 112.
  r.pivot = (newest.high + newest.low + newest.close) / 3.0;
  r.support1 = 2 * r.pivot - newest.high;
  r.resistance1 = 2 * r.pivot - newest.low;
  return r;
}

}  // namespace kd::market
