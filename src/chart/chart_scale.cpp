#include "chart/chart_scale.h"

#include <algorithm>
#include <cmath>

namespace kd::chart {

namespace {

// How far below its pane a logarithmic scale puts a value of 0 or below, in
// pane heights: beyond any edge, and still a number a pixel can be made of.
constexpr double FAR_BELOW = 1000;

}  // namespace

double Scale::y_of(double value) const {
  if (!(high > low)) return bottom;
  if (logarithmic) {
    if (!(value > 0) || !(low > 0)) return bottom + FAR_BELOW * (bottom - top);
    return bottom - std::log(value / low) / std::log(high / low) * (bottom - top);
  }
  return bottom - (value - low) / (high - low) * (bottom - top);
}

double Scale::y_within(double value) const {
  return std::clamp(y_of(value), top, bottom);
}

double Scale::value_at(double y) const {
  if (!(high > low)) return low;
  const double share = (bottom - y) / (bottom - top);
  if (logarithmic && low > 0) return low * std::pow(high / low, share);
  return low + share * (high - low);
}

Scale price_scale(const std::vector<Column>& columns,
                  const std::vector<const std::vector<double>*>& averages, double top,
                  double bottom, bool logarithmic) {
  std::vector<double> values;
  values.reserve(2 * columns.size() * (1 + averages.size()));
  // A logarithmic scale works on the logarithms of the values above 0.
  const auto add = [&](double value) {
    if (!logarithmic) {
      values.push_back(value);
    } else if (value > 0) {
      values.push_back(std::log(value));
    }
  };
  for (const Column& c : columns) {
    add(c.low);
    add(c.high);
    for (const std::vector<double>* average : averages) {
      const double value = (*average)[c.last];
      if (std::isfinite(value)) add(value);
    }
  }
  if (logarithmic && values.empty()) return price_scale(columns, averages, top, bottom, false);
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
  if (logarithmic) {
    // In logarithms a flat range is padded by 1% of the price.
    const double margin = high > low ? (high - low) * 0.05 : std::log(1.01);
    return {std::exp(low - margin), std::exp(high + margin), top, bottom, true};
  }
  const double margin = high > low ? (high - low) * 0.05 : std::max(std::fabs(high) * 0.01, 1.0);
  return {low - margin, high + margin, top, bottom};
}

Scale line_scale(const std::vector<Column>& columns,
                 const std::vector<const std::vector<double>*>& lines, double top, double bottom) {
  double low = 0, high = 0;
  bool any = false;
  for (const Column& c : columns) {
    for (const std::vector<double>* line : lines) {
      const double value = (*line)[c.last];
      if (!std::isfinite(value)) continue;
      any = true;
      low = std::min(low, value);
      high = std::max(high, value);
    }
  }
  if (!any || !(high > low)) return {-1, 1, top, bottom};
  const double margin = (high - low) * 0.05;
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
