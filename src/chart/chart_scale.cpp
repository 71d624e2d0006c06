/*
 * Maps values to pixel rows and back with one linear formula, and picks the ranges that formula
 * works on from the columns in view.
 */
#include "chart/chart_scale.h"

#include <algorithm>
#include <cmath>

namespace kd::chart {

double Scale::y_of(double value) const {
  // Written as a negation so that a NaN bound also counts as no range; the division below never
  // gets a zero height.
  if (!(high > low)) return bottom;
  return bottom - (value - low) / (high - low) * (bottom - top);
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
  // Prices 100 to 200 get a margin of 5, giving 95 to 205; a flat 50 gets max(0.5, 1), giving 49
  // to 51.
  const double margin = high > low ? (high - low) * 0.05 : std::max(std::fabs(high) * 0.01, 1.0);
  return {low - margin, high + margin, top, bottom};
}

Scale volume_scale(const std::vector<Column>& columns, double top, double bottom) {
  double most = 0;
  for (const Column& c : columns) most = std::max(most, c.volume);
  return {0, most, top, bottom};
}

}  // namespace kd::chart
