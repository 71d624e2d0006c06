/*
 * Merges candles into the columns the chart draws and does the sizing around them. group_size()
 * says how many candles share a column, make_columns() clips the view to the list, widens it to
 * whole groups and has merge_candles() build each one, while aligned_first() and body_width()
 * settle where and how wide drawing goes. None of these functions keeps state.
 */
#include "chart/columns.h"

#include <algorithm>
#include <cmath>

namespace kd::chart {

std::size_t group_size(double visible, double width, double min_column_px) {
  if (width <= 0 || visible <= 0) return 1;
  // 1000 candles on 800 pixels at 3 pixels each need 3.75, so 4; the small subtraction keeps a
  // rounding error above a whole number from adding one more.
  const double needed = std::ceil(visible * min_column_px / width - 1e-9);
  return needed <= 1 ? 1 : static_cast<std::size_t>(needed);
}

double aligned_first(double first, std::size_t group) {
  if (group <= 1) return first;
  const auto g = static_cast<double>(group);
  // A start a rounding error past a group's start is that start.
  return std::ceil(first / g - 1e-9) * g;
}

int body_width(double column_px) {
  if (!(column_px > 0)) return 1;
  return std::clamp(static_cast<int>(std::min(column_px * 0.7, double{MAX_BODY_PX})), 1,
                    MAX_BODY_PX);
}

std::vector<Column> make_columns(const std::vector<Candle>& candles, double first, double count,
                                 std::size_t group) {
  std::vector<Column> columns;
  if (candles.empty() || count <= 0) return columns;
  group = std::max<std::size_t>(group, 1);
  const double n = static_cast<double>(candles.size());
  const double from = std::clamp(std::floor(first), 0.0, n - 1);
  // The end is exclusive: first 2 and count 3 end at candle 4, first 2.5 at candle 5.
  const double to = std::clamp(std::ceil(first + count) - 1, from, n - 1);
  const std::size_t begin = static_cast<std::size_t>(from) / group * group;
  const std::size_t end = static_cast<std::size_t>(to);
  columns.reserve((end - begin) / group + 1);
  for (std::size_t start = begin; start <= end; start += group) {
    columns.push_back(
        merge_candles(candles, start, std::min(start + group - 1, candles.size() - 1)));
  }
  return columns;
}

Column merge_candles(const std::vector<Candle>& candles, std::size_t first, std::size_t last) {
  Column c{first,
           last,
           candles[first].open,
           candles[first].high,
           candles[first].low,
           candles[last].close,
           0};
  for (std::size_t i = first; i <= last; ++i) {
    c.high = std::max(c.high, candles[i].high);
    c.low = std::min(c.low, candles[i].low);
    c.volume += candles[i].volume;
  }
  return c;
}

}  // namespace kd::chart
