// Which candles the chart shows: a window onto the list, by candle index,
// that the wheel zooms around the pointer, a drag pans and Home resets.
#pragma once

#include <cstddef>

namespace kd::chart {

// The visible range [first, first + count) of a list of `candles` candles,
// laid out left to right with candle i centred at first + i + 0.5 slots. The
// range always stays inside the list and shows at least min_count() candles
// (all of them when the list is shorter).
class ChartView {
 public:
  // Shows every candle (home()).
  explicit ChartView(std::size_t candles);

  double first() const { return first_; }
  double count() const { return count_; }
  std::size_t candles() const { return candles_; }
  double min_count() const;

  // Shows every candle again.
  void home();
  // Shows the newest candle at the right edge, keeping the visible count.
  void end();
  // Multiplies the visible count by `factor` (below 1 zooms in), keeping the
  // candle at `fraction` of the width (0 left, 1 right) under the same
  // place, as far as the list's ends allow.
  void zoom_at(double fraction, double factor);
  // Moves the range by `candles` candles (positive: towards the newer end),
  // stopping at the list's ends.
  void pan(double candles);

  // The x of candle position `index` (a candle's centre is index + 0.5) in a
  // plot `width` pixels wide, and back.
  double x_of(double index, double width) const;
  double index_at(double x, double width) const;

 private:
  void clamp();
  std::size_t candles_;
  double first_ = 0;
  double count_ = 0;
};

}  // namespace kd::chart
