#include "market/indicators.h"

#include <algorithm>
#include <cmath>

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
  for (std::size_t i = start + SWING_REACH; i + SWING_REACH < n; ++i) {
    bool swing = true;
    for (std::size_t j = i - SWING_REACH; j <= i + SWING_REACH && swing; ++j) {
      if (j != i) swing = highs ? value(i) >= value(j) : value(i) <= value(j);
    }
    if (swing) points.push_back(value(i));
  }
  return points;
}

}  // namespace

std::optional<double> simple_average(const std::vector<double>& values, std::size_t period) {
  if (period == 0 || values.size() < period) return std::nullopt;
  double sum = 0;
  for (std::size_t i = values.size() - period; i < values.size(); ++i) sum += values[i];
  return sum / static_cast<double>(period);
}

std::optional<double> wilder_rsi(const std::vector<double>& values, std::size_t period) {
  if (period == 0 || values.size() < period + 1) return std::nullopt;
  const double p = static_cast<double>(period);
  double gain = 0, loss = 0;
  for (std::size_t i = 1; i <= period; ++i) {
    const double change = values[i] - values[i - 1];
    (change > 0 ? gain : loss) += std::abs(change);
  }
  gain /= p;
  loss /= p;
  for (std::size_t i = period + 1; i < values.size(); ++i) {
    const double change = values[i] - values[i - 1];
    gain = (gain * (p - 1) + std::max(change, 0.0)) / p;
    loss = (loss * (p - 1) + std::max(-change, 0.0)) / p;
  }
  if (loss == 0) return gain == 0 ? 50.0 : 100.0;
  return 100.0 - 100.0 / (1.0 + gain / loss);
}

std::optional<double> exponential_average(const std::vector<double>& values, std::size_t period) {
  if (period == 0 || values.size() < period) return std::nullopt;
  double average = 0;
  for (std::size_t i = 0; i < period; ++i) average += values[i];
  average /= static_cast<double>(period);
  const double weight = 2.0 / (static_cast<double>(period) + 1.0);
  for (std::size_t i = period; i < values.size(); ++i) {
    average += (values[i] - average) * weight;
  }
  return average;
}

std::optional<Macd> macd(const std::vector<double>& values, std::size_t fast, std::size_t slow,
                         std::size_t signal) {
  if (fast == 0 || signal == 0 || fast > slow || values.size() + 1 < slow + signal) {
    return std::nullopt;
  }
  // Both averages run side by side; the line exists from the slow one's
  // first value on.
  const auto seed = [&values](std::size_t period) {
    double sum = 0;
    for (std::size_t i = 0; i < period; ++i) sum += values[i];
    return sum / static_cast<double>(period);
  };
  const double fast_weight = 2.0 / (static_cast<double>(fast) + 1.0);
  const double slow_weight = 2.0 / (static_cast<double>(slow) + 1.0);
  double fast_average = seed(fast);
  for (std::size_t i = fast; i < slow; ++i)
    fast_average += (values[i] - fast_average) * fast_weight;
  double slow_average = seed(slow);
  std::vector<double> line;
  line.reserve(values.size() - slow + 1);
  line.push_back(fast_average - slow_average);
  for (std::size_t i = slow; i < values.size(); ++i) {
    fast_average += (values[i] - fast_average) * fast_weight;
    slow_average += (values[i] - slow_average) * slow_weight;
    line.push_back(fast_average - slow_average);
  }
  const std::optional<double> signal_line = exponential_average(line, signal);
  if (!signal_line) return std::nullopt;
  return Macd{line.back(), *signal_line, line.back() - *signal_line};
}

std::optional<double> wilder_atr(const std::vector<Candle>& candles, std::size_t period) {
  if (period == 0 || candles.size() < period) return std::nullopt;
  const auto true_range = [&candles](std::size_t i) {
    const Candle& c = candles[i];
    if (i == 0) return c.high - c.low;
    const double previous = candles[i - 1].close;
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
  const std::optional<double> mean = simple_average(values, period);
  if (!mean) return std::nullopt;
  double squares = 0;
  for (std::size_t i = values.size() - period; i < values.size(); ++i) {
    squares += (values[i] - *mean) * (values[i] - *mean);
  }
  const double deviation = std::sqrt(squares / static_cast<double>(period));
  return Bollinger{*mean + width * deviation, *mean, *mean - width * deviation};
}

Reading read_series(const CandleSeries& series) {
  const std::vector<Candle>& candles = series.candles;
  Reading r;
  r.language = series.language;
  r.rows = candles.size();
  r.skipped_rows = series.skipped_rows;
  r.price_decimals = series.price_decimals;
  r.volume_decimals = series.volume_decimals;
  if (candles.empty()) return r;

  const std::vector<std::string>& times = series.times;
  const Candle& oldest = candles.front();
  const Candle& newest = candles.back();
  r.first_time = times.front();
  r.last_time = times.back();
  r.first_close = oldest.close;
  r.last_close = newest.close;
  r.change = r.last_close - r.first_close;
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
  for (const double low : swing_points(candles, false)) {
    if (low < close && (!r.support || low > *r.support)) r.support = low;
  }
  if (!r.support && recent_low < close) r.support = recent_low;
  for (const double high : swing_points(candles, true)) {
    if (high > close && (!r.resistance || high < *r.resistance)) r.resistance = high;
  }
  if (!r.resistance && recent_high > close) r.resistance = recent_high;

  r.pivot = (newest.high + newest.low + newest.close) / 3.0;
  r.support1 = 2 * r.pivot - newest.high;
  r.resistance1 = 2 * r.pivot - newest.low;
  return r;
}

}  // namespace kd::market
