// The vertical scales of the chart: the price and volume ranges of the
// columns in view, and where a value goes on a pane and back.
#pragma once

#include <cstddef>
#include <vector>

#include "chart/columns.h"

namespace kd::chart {

// How the price pane maps prices to rows: linear, by the logarithm of the
// price, or linear and labelled in per cent of the first visible close.
enum class PriceScale { linear, logarithmic, percentage };

// A vertical scale on a pane: the value `low` at the pixel row `bottom`,
// the value `high` at the row `top` (rows grow downwards, so top < bottom),
// linear between them, or linear in the logarithm of the value when
// `logarithmic` (then 0 < low).
struct Scale {
  double low = 0;
  double high = 1;
  double top = 0;
  double bottom = 1;
  bool logarithmic = false;

  // The row of `value`, a fraction of a pixel; rows beyond the pane for
  // values outside [low, high]. A scale without a range (high <= low) puts
  // every value on `bottom`; a logarithmic one puts a value of 0 or below
  // far below `bottom`.
  double y_of(double value) const;
  // y_of(value) held within the pane, for what is drawn: a value beyond the
  // range is drawn at the pane's edge.
  double y_within(double value) const;
  // The value at row `y`, the inverse of y_of(); `low` for a scale without a
  // range.
  double value_at(double y) const;
};

// The price scale of `columns` (the columns in view) on the pane from `top`
// to `bottom`. Every column's high and low fit in it, and so does the value
// of each of `averages` (one entry per candle, as moving_average() gives) at
// every column's last candle where that value is a number. The range is
// padded by 5% of its height above and below; a flat range (one price) by 1%
// of the price, at least 1, on each side, so that it is never empty. With
// nothing to fit the range is the flat one of price 0, [-1, 1].
//
// One absurd value does not flatten the rest: with 20 columns or more, a
// value (a high, a low or an average) further than three times the spread of
// the middle 96% of all these values beyond that middle, above or below, is
// left out of the range (the spread of a flat middle counts as 1% of its
// price, at least 1). The range then ends at the furthest value that is not
// left out, so the sound columns fill the pane as they would alone; columns
// beyond it are drawn at the pane's edge, and columns_beyond() counts them.
//
// A logarithmic scale (`logarithmic`) does the same with the logarithms of
// the values above 0, padding by 5% of its height in logarithms; with no
// value above 0 it is the linear scale.
Scale price_scale(const std::vector<Column>& columns,
                  const std::vector<const std::vector<double>*>& averages, double top,
                  double bottom, bool logarithmic = false);

// How many of `columns` reach beyond `scale`'s range with their high or low.
std::size_t columns_beyond(const Scale& scale, const std::vector<Column>& columns);

// The linear scale of an indicator pane from `top` to `bottom` that fits the
// value of each of `lines` (one entry per candle) at every column's last
// candle where it is a number, and 0, padded by 5% of its height above and
// below. Without a number it is [-1, 1].
Scale line_scale(const std::vector<Column>& columns,
                 const std::vector<const std::vector<double>*>& lines, double top, double bottom);

// The volume scale of `columns` on the pane from `top` to `bottom`: from 0 to
// the largest column volume, without padding. When no column has a volume
// the scale has no range and every bar lies on the base line.
Scale volume_scale(const std::vector<Column>& columns, double top, double bottom);

}  // namespace kd::chart
