// Everything a chart draws that depends on its file alone, made in one step
// so that it can be made away from the thread that draws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stop_token>
#include <string>
#include <vector>

#include "chart/candle_faults.h"
#include "market/candle_file.h"
#include "market/indicators.h"

namespace kd::chart {

// The chart draws the candles of the one candle-file reader.
using market::Candle;

// The lines the chart draws over its candles and in its panes, one entry per
// candle (NaN where a line needs more candles than there are before it):
// the market's indicators (the digest's own arithmetic) over the closes of
// every candle, the forming one included, so entry i depends on candles
// 0 to i alone.
struct IndicatorLines {
  std::vector<double> sma20, sma50, sma200;  // simple averages of 20, 50 and 200 closes
  std::vector<double> ema12, ema26;          // exponential averages of 12 and 26
  market::BollingerSeries bollinger;         // Bollinger bands (20, 2)
  std::vector<double> rsi;                   // Wilder's RSI (14)
  market::MacdSeries macd;                   // MACD (12, 26, 9)
};

// The lines of `candles` (oldest first), each worked out on a thread of its
// own.
IndicatorLines indicator_lines(const std::vector<Candle>& candles);

// The lines of `closes` (oldest first), worked out one after the other on
// the calling thread, or each on a thread of its own when `on_threads`.
IndicatorLines indicator_lines(const std::vector<double>& closes, bool on_threads);

struct ChartData {
  std::vector<Candle> candles;  // mended (see mend_candles), oldest first
  market::Precision precision;  // how precisely the file writes its prices
  CandleFaults faults;          // what mending found wrong with the file
  IndicatorLines lines;
  std::int64_t interval = 60;  // the typical time between candles, in seconds
  // Whether the newest candle was still forming when the file was written,
  // as the file's name tells (market::is_forming).
  bool forming = false;
};

// Reads the candle file at `path`, mends its candles and works out their
// indicator lines, typical interval and whether the newest is forming.
// Throws CandleFileError when the file cannot be charted, and ReadStopped
// once `stop` is requested.
ChartData load_chart_data(const std::string& path, std::stop_token stop = {});

}  // namespace kd::chart
