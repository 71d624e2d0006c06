// Taking a candle service's newest candles into a chart's candles: the
// forming candle updated, new ones appended. Pure.
#pragma once

#include <cstddef>
#include <vector>

#include "chart/chart_data.h"
#include "chart/chart_view.h"

namespace kd::chart {

// What merge_newest() changed: candles from `first_changed` on (an index of
// the merged list) differ from before, `appended` of them new at the end.
struct NewestMerge {
  std::size_t first_changed = 0;
  std::size_t appended = 0;
  bool changed = false;
};

// Takes `newest` (oldest first, as the service's newest candles) into
// `candles` (oldest first, one candle per time): a candle at the time of
// one of `candles` replaces it when any of its values differ (the forming
// candle's prices so far, or its final ones once it has closed), and one
// newer than the last is appended. A candle older than the last whose time
// `candles` does not hold is left out: the chart's candles keep their
// order and indices, which the view and the averages are reckoned in.
NewestMerge merge_newest(std::vector<Candle>& candles, const std::vector<Candle>& newest);

// Brings `lines`, the indicator lines of `candles` (as indicator_lines()
// gives them) for a list that has changed from `from` on, up to date:
// entries before `from` are kept, the others worked out again, and every
// line is as long as `candles`. The lines are worked out again over the
// candles from some way before `from` on (the whole list when it is
// short): the moving sums restart at the candles where the whole list's
// do, so the averages and bands are those of the whole list; the
// exponential averages, RSI and MACD start afresh far enough back that
// their start is forgotten to the last bit of rounding. Costs about a
// thousand candles' steps, however long the list.
void update_indicator_lines(const std::vector<Candle>& candles, IndicatorLines& lines,
                            std::size_t from);

// Makes room in every line of `lines` for `candles` entries, so that
// appending to them does not move them.
void reserve_lines(IndicatorLines& lines, std::size_t candles);

// `view` of a list that has grown to `candles` candles at its newer end:
// a view of every candle still shows every candle, one that reached the
// newest candle moves along to show the newest with as many candles as
// before, and any other keeps its range.
ChartView grown_view(const ChartView& view, std::size_t candles);

}  // namespace kd::chart
