/*
 * Repairs a candle list in place and counts what it mends: sort by time, drop repeats, then widen
 * ranges.
 */
#include "chart/candle_faults.h"

#include <algorithm>

namespace kd::chart {

CandleFaults mend_candles(std::vector<Candle>& candles) {
  CandleFaults faults;
  // Only neighbours are compared, so times 5, 1, 2 count one.
  for (std::size_t i = 1; i < candles.size(); ++i) {
    if (candles[i].time < candles[i - 1].time) ++faults.out_of_order;
  }
  if (faults.out_of_order > 0) {
    std::stable_sort(candles.begin(), candles.end(),
                     [](const Candle& a, const Candle& b) { return a.time < b.time; });
  }
  // std::unique sees only adjacent repeats, hence the sort first; its stability makes the survivor
  // the earliest in the file.
  const auto kept = std::unique(candles.begin(), candles.end(),
                                [](const Candle& a, const Candle& b) { return a.time == b.time; });
  faults.repeated = static_cast<std::size_t>(candles.end() - kept);
  candles.erase(kept, candles.end());
  for (Candle& c : candles) {
    const double low = std::min({c.low, c.high, c.open, c.close});
    const double high = std::max({c.low, c.high, c.open, c.close});
    if (low != c.low || high != c.high) {
      ++faults.bad_range;
      c.low = low;
      c.high = high;
    }
  }
  return faults;
}

}  // namespace kd::chart
