#include "chart/chart_scale.h"

#include <algorithm>
#include <cmath>

namespace kd::chart {

double Scale::y_of(double value) const {
  if (!(high > low)) return bottom;
  return bottom - (value - low) / (high - low) * (bottom - top);
}

double Scale::y_within(double value) const {
  return std::clamp(y_of(value), top, bottom);
}

double Scale::value_at(double y) const {
  if (!(high > low)) return low;
  return low + (bottom - y) / (bottom - top) * (high - low);
}

Scale price_scale(const std::vector<Column>& columns,
                  const std::vector<const std::vector<double>*>& averages, double top,
                  double bottom) {
  double low = INFINITY;
  double high = -INFINITY;
  for (const Column& c : columns) {
    low = std::min(low, c.low);
    high = std::max(high, c.high);
    for (const std::vector<double>* average : averages) {
      const double value = (*average)[c.last];
      if (std::isfinite(value)) {
        low = std::min(low, value);
        high = std::max(high, value);
      }
    }
  }
  // Nothing to fit: the flat range of price 0.
  if (low == INFINITY && high == -INFINITY) low = high = 0;
  if (columns.size() >= 20) {
    std::vector<double> values;
    values.reserve(2 * columns.size());
    for (const Column& c : columns) {
      values.push_back(c.low);
      values.push_back(c.high);
    }
    std::sort(values.begin(), values.end());
    const std::size_t last = values.size() - 1;
    const double lower = values[last * 2 / 100];
    const double upper = values[last - last * 2 / 100];
    double spread = upper - lower;
    if (!(spread > 0)) spread = std::max(std::fabs(upper) * 0.01, 1.0);
    low = std::max(low, lower - 3 * spread);
    high = std::min(high, upper + 3 * spread);
  }
  const double margin = high > low ? (high - low) * 0.05 : std::max(std::fabs(high) * 0.01, 1.0);
  return {low - margin, high + margin, top, bottom};
}

std::size_t columns_beyond(const Scale& scale, const std::vector<Column>& columns) {
  std::size_t beyond = 0;
  for (const Column& c : columns) {
    if (c.high > scale.high || c.low < scale.low) ++beyond;
  }
  return beyond;
}

Scale volume_scale(const std::vector<Column>& columns, double top, double bottom) {
  double most = 0;
  for (const Column& c : columns) most = std::max(most, c.volume);
  return {0, most, top, bottom};
}

}  // namespace kd::chart
