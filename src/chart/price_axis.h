// The price axis: round steps between its labels and the texts of prices and
// volumes.
#pragma once

#include <string>
#include <vector>

#include "market/number_text.h"

namespace kd::chart {

// The labels of a value axis from `low` to `high`.
struct AxisTicks {
  double step;                 // 1, 2, 2.5 or 5 times a power of ten
  int decimals;                // digits after the point that tell the labels apart
  std::vector<double> values;  // the multiples of `step` within [low, high], ascending
};

// A round step that cuts [low, high] into about `target` parts (at least
// one), and the multiples of it inside. A range of zero width, or one that
// is treated as the value plus and minus one unit of its magnitude, so it
// still gets labels; a range beyond what a double can span as [-1, 1].
AxisTicks axis_ticks(double low, double high, int target);

// `value` with exactly `decimals` digits after the point ("42000.50"),
// however long that makes it.
using market::fixed_text;

// The shortest text that reads back as `value` ("42000.5", "0.0001", "3"),
// for the crosshair's values.
std::string value_text(double value);

// The change of a close against the close before it, with `decimals` digits
// and a sign, and the change in per cent of the close before, with two:
// "+12.5 (+0.02%)", "-0.30 (-1.47%)". Without the per cent when the close
// before is 0.
std::string change_text(double close, double previous, int decimals);

// A volume in few characters: below 1,000 as value_text rounded to at most
// three decimals; above with the suffix K, M, B or T and up to two decimals
// ("1.23K", "45.6M", "7B").
std::string volume_text(double value);

}  // namespace kd::chart
