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

namespace kd::chart {

// The chart draws the candles of the one candle-file reader.
using market::Candle;

// The periods of the chart's two moving averages, in candles.
inline constexpr std::size_t SHORT_PERIOD = 20;
inline constexpr std::size_t LONG_PERIOD = 60;

struct ChartData {
  std::vector<Candle> candles;   // mended (see mend_candles), oldest first
  market::Precision precision;   // how precisely the file writes its prices
  CandleFaults faults;           // what mending found wrong with the file
  std::vector<double> ma_short;  // moving averages, one entry per candle
  std::vector<double> ma_long;
  std::int64_t interval = 60;  // the typical time between candles, in seconds
};

// Reads the candle file at `path`, mends its candles and works out their
// moving averages and typical interval. Throws CandleFileError when the file
// cannot be charted, and ReadStopped once `stop` is requested.
ChartData load_chart_data(const std::string& path, std::stop_token stop = {});

}  // namespace kd::chart
