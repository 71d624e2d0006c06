// The price axis: round steps between its labels and the texts of prices and
// volumes.
#pragma once

#include <string>
#include <vector>

#include "chart/chart_scale.h"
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

// One label of the price axis: the price it stands at and its text.
struct PriceLabel {
  double price;
  std::string text;
};

// The labels of `scale`'s range, about `target` of them, as `kind` reads
// prices:
// - linear: axis_ticks of the range, each with its step's decimals;
// - logarithmic: the same while the range spans less than a factor of 10
//   (the rows of its steps are then nearly even); across wider ranges the
//   prices 1, 2 and 5 times a power of ten inside it, or only the powers of
//   ten when those are more than `target`, each with the decimals it needs
//   ("0.02", "500", "10000");
// - percentage: axis_ticks of the range in per cent of `base` (the first
//   visible close), as "+5.0%", "0.0%", "-2.5%", each standing at the price of
//   its per cent; linear when `base` is not above 0.
std::vector<PriceLabel> price_labels(const Scale& scale, PriceScale kind, double base, int target);

// `price` in per cent of `base` with `decimals` digits and a sign, as the
// percentage scale writes it ("+1.25%", "0.00%", "-3.10%").
std::string percent_text(double price, double base, int decimals);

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
