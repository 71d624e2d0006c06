/*
 * Loads a candle file into what a chart draws: the candles are read and mended, then the indicator
 * lines, interval and forming flag are derived from them.
 */
#include "chart/chart_data.h"

#include <future>
#include <utility>

#include "chart/chart_time.h"
#include "market/forming_candle.h"

namespace kd::chart {

IndicatorLines indicator_lines(const std::vector<Candle>& candles) {
  std::vector<double> closes;
  closes.reserve(candles.size());
  for (const Candle& c : candles) closes.push_back(c.close);
  return indicator_lines(closes, true);
}

IndicatorLines indicator_lines(const std::vector<double>& closes, bool on_threads) {
  using namespace market;
  IndicatorLines lines;
  // Jobs hold `closes` by reference. That is sound because a future from std::async waits in its
  // destructor for a launched job, even when an exception leaves this function. Deferred jobs run
  // on the calling thread, each at its get().
  const auto later = [on_threads](auto job) {
    return std::async(on_threads ? std::launch::async : std::launch::deferred, job);
  };
  auto sma20 = later([&] { return simple_average_series(closes, SHORT_PERIOD); });
  auto sma50 = later([&] { return simple_average_series(closes, LONG_PERIOD); });
  auto sma200 = later([&] { return simple_average_series(closes, LONGEST_PERIOD); });
  auto ema12 = later([&] { return exponential_average_series(closes, FAST_EMA_PERIOD); });
  auto ema26 = later([&] { return exponential_average_series(closes, SLOW_EMA_PERIOD); });
  auto macd =
      later([&] { return macd_series(closes, FAST_EMA_PERIOD, SLOW_EMA_PERIOD, SIGNAL_PERIOD); });
  auto rsi = later([&] { return wilder_rsi_series(closes, RSI_PERIOD); });
  // Computed on the calling thread while launched jobs run.
  lines.bollinger = bollinger_series(closes, BOLLINGER_PERIOD, BOLLINGER_WIDTH);
  lines.macd = macd.get();
  lines.sma20 = sma20.get();
  lines.sma50 = sma50.get();
  lines.sma200 = sma200.get();
  lines.ema12 = ema12.get();
  lines.ema26 = ema26.get();
  lines.rsi = rsi.get();
  return lines;
}

ChartData load_chart_data(const std::string& path, std::stop_token stop) {
  ChartData data;
  data.candles = market::read_candle_file(path, &data.precision, stop);
  if (stop.stop_requested()) throw market::ReadStopped();
  // Mending comes before the indicators, which see closes without times and so depend on their
  // order.
  data.faults = mend_candles(data.candles);
  // The last check: indicator_lines() takes no stop token and runs to its end.
  if (stop.stop_requested()) throw market::ReadStopped();
  data.lines = indicator_lines(data.candles);
  data.interval = typical_interval(data.candles);
  // The empty check guards back(), which after mending is the latest candle.
  data.forming =
      !data.candles.empty() && market::is_forming(path, time_text(data.candles.back().time));
  return data;
}

}  // namespace kd::chart
