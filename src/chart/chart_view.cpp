/*
 * Keeps a fractional window over a candle list: moves and zooms change its start and width, then
 * clamp() brings both back inside the list.
 */
#include "chart/chart_view.h"

#include <algorithm>

namespace kd::chart {

namespace {
constexpr double MIN_VISIBLE = 10;
}

ChartView::ChartView(std::size_t candles) : candles_(candles) {
  home();
}

double ChartView::min_count() const {
  return std::min(MIN_VISIBLE, std::max(1.0, static_cast<double>(candles_)));
}

void ChartView::home() {
  first_ = 0;
  count_ = std::max(1.0, static_cast<double>(candles_));
}

void ChartView::end() {
  first_ = static_cast<double>(candles_) - count_;
  clamp();
}

void ChartView::zoom_at(double fraction, double factor) {
  if (!(factor > 0)) return;
  fraction = std::clamp(fraction, 0.0, 1.0);
  const double anchor = first_ + fraction * count_;
  count_ = std::clamp(count_ * factor, min_count(), std::max(1.0, static_cast<double>(candles_)));
  // With first 100, count 50 and both arguments 0.5, the anchor is 125, the count 25 and the new
  // start 112.5.
  first_ = anchor - fraction * count_;
  clamp();
}

void ChartView::pan(double candles) {
  first_ += candles;
  clamp();
}

void ChartView::clamp() {
  const double n = std::max(1.0, static_cast<double>(candles_));
  // The count is settled first, since the furthest allowed start, n - count_, depends on it.
  count_ = std::clamp(count_, min_count(), n);
  first_ = std::clamp(first_, 0.0, n - count_);
}

double ChartView::x_of(double index, double width) const {
  return (index - first_) * width / count_;
}

double ChartView::index_at(double x, double width) const {
  return first_ + x * count_ / width;
}

}  // namespace kd::chart
