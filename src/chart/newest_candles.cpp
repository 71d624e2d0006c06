#include "chart/newest_candles.h"

#include <algorithm>
#include <limits>

namespace kd::chart {

namespace {

bool same(const Candle& a, const Candle& b) {
  return a.time == b.time && a.open == b.open && a.high == b.high && a.low == b.low &&
         a.close == b.close && a.volume == b.volume;
}

}  // namespace

NewestMerge merge_newest(std::vector<Candle>& candles, const std::vector<Candle>& newest) {
  NewestMerge merge;
  merge.first_changed = candles.size();
  const auto changed_at = [&merge](std::size_t index) {
    merge.first_changed = std::min(merge.first_changed, index);
    merge.changed = true;
  };
  for (const Candle& candle : newest) {
    if (candles.empty() || candle.time > candles.back().time) {
      candles.push_back(candle);
      ++merge.appended;
      changed_at(candles.size() - 1);
      continue;
    }
    const auto at =
        std::lower_bound(candles.begin(), candles.end(), candle.time,
                         [](const Candle& held, std::int64_t time) { return held.time < time; });
    if (at == candles.end() || at->time != candle.time || same(*at, candle)) continue;
    *at = candle;
    changed_at(static_cast<std::size_t>(at - candles.begin()));
  }
  return merge;
}

void update_moving_average(const std::vector<Candle>& candles, std::size_t period,
                           std::vector<double>& average, std::size_t from) {
  average.resize(candles.size(), std::numeric_limits<double>::quiet_NaN());
  if (period == 0) return;
  for (std::size_t i = from; i < candles.size(); ++i) {
    if (i + 1 < period) {
      average[i] = std::numeric_limits<double>::quiet_NaN();
      continue;
    }
    // Summed afresh for each entry: the entries computed again are few (the
    // forming candle and the ones just appended), and so the values are the
    // ones a whole computation gives, to the last bit of rounding, as
    // nearly as a running sum allows.
    double sum = 0;
    for (std::size_t k = i + 1 - period; k <= i; ++k) sum += candles[k].close;
    average[i] = sum / static_cast<double>(period);
  }
}

ChartView grown_view(const ChartView& view, std::size_t candles) {
  ChartView grown(candles);
  const auto before = static_cast<double>(view.candles());
  if (candles <= view.candles() || view.count() >= before) return grown;
  const bool at_newest = view.first() + view.count() >= before - 1e-9;
  grown.zoom_at(0, view.count() / static_cast<double>(candles));
  grown.pan(at_newest ? static_cast<double>(candles) : view.first());
  return grown;
}

}  // namespace kd::chart
