#include "chart/chart_data.h"

#include <utility>

#include "chart/chart_time.h"
#include "chart/columns.h"

namespace kd::chart {

ChartData load_chart_data(const std::string& path, std::stop_token stop) {
  ChartData data;
  data.candles = market::read_candle_file(path, &data.precision, stop);
  if (stop.stop_requested()) throw market::ReadStopped();
  data.faults = mend_candles(data.candles);
  if (stop.stop_requested()) throw market::ReadStopped();
  data.ma_short = moving_average(data.candles, SHORT_PERIOD);
  data.ma_long = moving_average(data.candles, LONG_PERIOD);
  data.interval = typical_interval(data.candles);
  return data;
}

}  // namespace kd::chart
