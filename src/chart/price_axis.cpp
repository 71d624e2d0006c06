/*
 * Turns a value range into round axis labels and formats the numbers shown with a chart.
 * axis_ticks() picks a step and the decimals that go with it; price_labels() feeds it prices or
 * per cent values, or places labels around powers of ten itself on a wide logarithmic scale. The
 * functions keep no state between calls.
 */
#include "chart/price_axis.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace kd::chart {

AxisTicks axis_ticks(double low, double high, int target) {
  if (!std::isfinite(low) || !std::isfinite(high)) low = high = 0;
  if (low > high) std::swap(low, high);
  // A flat range is widened by the power of ten at or below its magnitude: 250 has the unit 100
  // and becomes 150 to 350. Zero has no logarithm, so its unit is 1.
  if (high - low <= 0) {
    const double unit = low == 0 ? 1 : std::pow(10.0, std::floor(std::log10(std::fabs(low))));
    low -= unit;
    high += unit;
  }
  // Two finite limits can lie so far apart that their difference overflows to infinity, which
  // would leave no usable step.
  if (!std::isfinite(high - low)) {
    low = -1;
    high = 1;
  }
  const double raw = (high - low) / std::max(target, 1);
  int exponent = static_cast<int>(std::floor(std::log10(raw)));
  double magnitude = std::pow(10.0, exponent);
  double mantissa = 10;
  // The smallest candidate not below the raw step wins: 0 to 100 in 6 parts gives raw 16.67,
  // magnitude 10 and step 20. A raw step of 70 fits none, so the mantissa stays 10 and is turned
  // into 1 of the next power, 100.
  for (double m : {1.0, 2.0, 2.5, 5.0}) {
    if (m * magnitude >= raw * (1 - 1e-9)) {
      mantissa = m;
      break;
    }
  }
  if (mantissa == 10) {
    mantissa = 1;
    ++exponent;
    magnitude *= 10;
  }
  AxisTicks ticks;
  ticks.step = mantissa * magnitude;
  // A step of 2.5 or 0.25 needs one digit more than its power of ten; 25 needs none.
  ticks.decimals = std::max(0, -exponent) + (mantissa == 2.5 && exponent <= 0 ? 1 : 0);
  // Ticks are an index times the step, not a running sum, so rounding errors do not add up; the
  // 1e-9 slack keeps a limit that is itself a tick.
  const double start = std::ceil(low / ticks.step - 1e-9);
  for (double k = start; k * ticks.step <= high + ticks.step * 1e-9; k += 1) {
    ticks.values.push_back(k * ticks.step);
    if (ticks.values.size() > 1000) break;  // a guard against a degenerate range
  }
  return ticks;
}

std::vector<PriceLabel> price_labels(const Scale& scale, PriceScale kind, double base, int target) {
  std::vector<PriceLabel> labels;
  const auto linear = [&] {
    const AxisTicks ticks = axis_ticks(scale.low, scale.high, target);
    for (const double value : ticks.values)
      labels.push_back({value, fixed_text(value, ticks.decimals)});
    return labels;
  };
  if (kind == PriceScale::percentage && base > 0) {
    const AxisTicks ticks =
        axis_ticks((scale.low / base - 1) * 100, (scale.high / base - 1) * 100, target);
    for (const double percent : ticks.values) {
      const double price = base * (1 + percent / 100);
      labels.push_back({price, percent_text(price, base, ticks.decimals)});
    }
    return labels;
  }
  if (kind != PriceScale::logarithmic || !(scale.low > 0) || scale.high < scale.low * 10) {
    return linear();
  }
  const int first = static_cast<int>(std::floor(std::log10(scale.low)));
  const int last = static_cast<int>(std::ceil(std::log10(scale.high)));
  // The first pass tries 1, 2 and 5: 3 to 4000 makes nine labels, so with a target of 6 the second
  // pass keeps only 10, 100 and 1000.
  for (const bool powers_only : {false, true}) {
    labels.clear();
    for (int exponent = first; exponent <= last; ++exponent) {
      for (const double m : {1.0, 2.0, 5.0}) {
        if (powers_only && m != 1.0) continue;
        const double value = m * std::pow(10.0, exponent);
        if (value < scale.low || value > scale.high) continue;
        labels.push_back({value, fixed_text(value, std::max(0, -exponent))});
      }
    }
    if (static_cast<int>(labels.size()) <= std::max(target, 1)) break;
  }
  return labels;
}

std::string percent_text(double price, double base, int decimals) {
  double percent = base != 0 ? (price / base - 1) * 100 : 0;
  // What rounds to zero reads as zero, without a sign.
  if (std::fabs(percent) < 0.5 * std::pow(10.0, -decimals)) percent = 0;
  std::string text = fixed_text(percent, decimals);
  if (percent > 0) text.insert(text.begin(), '+');
  return text + "%";
}

std::string value_text(double value) {
  char text[64];
  const auto end = std::to_chars(text, text + sizeof text, value).ptr;
  return std::string(text, end);
}

std::string change_text(double close, double previous, int decimals) {
  std::string text = market::signed_fixed_text(close - previous, decimals);
  if (previous != 0) {
    // Dividing by the magnitude gives the percentage the sign of the change: from -10 to -5 is +5
    // and +50%.
    text +=
        " (" + market::signed_fixed_text((close - previous) / std::fabs(previous) * 100, 2) + "%)";
  }
  return text;
}

std::string volume_text(double value) {
  static constexpr std::pair<double, const char*> UNITS[] = {
      {1e12, "T"}, {1e9, "B"}, {1e6, "M"}, {1e3, "K"}};
  for (const auto& [size, suffix] : UNITS) {
    if (std::fabs(value) >= size) {
      std::string text = fixed_text(value / size, 2);
      while (text.back() == '0') text.pop_back();
      if (text.back() == '.') text.pop_back();
      return text + suffix;
    }
  }
  std::string text = fixed_text(value, 3);
  while (text.find('.') != std::string::npos && text.back() == '0') text.pop_back();
  if (text.back() == '.') text.pop_back();
  return text;
}

}  // namespace kd::chart
