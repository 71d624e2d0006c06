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
  std::vector<double> values;
  values.reserve(2 * columns.size() * (1 + averages.size()));
  for (const Column& c : columns) {
    values.push_back(c.low);
    values.push_back(c.high);
    for (const std::vector<double>* average : averages) {
      const double value = (*average)[c.last];
      if (std::isfinite(value)) values.push_back(value);
    }
  }
  double low = 0;
  double high = 0;  // nothing to fit: the flat range of price 0
  if (!values.empty()) {
    std::sort(values.begin(), values.end());
    auto first = values.begin();
    auto last = values.end();
    if (columns.size() >= 20) {
      // The fence: three spreads of the middle 96% beyond it on either side.
      const std::size_t end = values.size() - 1;
      const double lower = values[end * 2 / 100];
      const double upper = values[end - end * 2 / 100];
      double spread = upper - lower;
      if (!(spread > 0)) spread = std::max(std::fabs(upper) * 0.01, 1.0);
      first = std::lower_bound(values.begin(), values.end(), lower - 3 * spread);
      last = std::upper_bound(values.begin(), values.end(), upper + 3 * spread);
    }
    low = *first;
    high = *(last - 1);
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
