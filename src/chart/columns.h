// What the chart draws from the candles: the columns of the visible range
// (single candles, or groups of neighbours when there are more candles than
// room).
#pragma once

#include <cstddef>
#include <vector>

#include "market/candle_file.h"

namespace kd::chart {

// The chart draws the candles of the one candle-file reader.
using market::Candle;

// One drawn column: candles [first, last] merged into one, with the first
// open, the highest high, the lowest low, the last close and the summed
// volume.
struct Column {
  std::size_t first;
  std::size_t last;
  double open;
  double high;
  double low;
  double close;
  double volume;
};

// How many neighbouring candles one column holds so that `visible` candles
// across `width` pixels give columns at least `min_column_px` wide: 1 while
// they fit, otherwise the smallest whole number that makes them fit.
std::size_t group_size(double visible, double width, double min_column_px);

// The widest a candle's body is drawn, in pixels: however far the chart is
// zoomed in, or however few candles a file has, a candle stays a candle
// rather than a block across the pane.
inline constexpr int MAX_BODY_PX = 24;

// The candle position drawn at the plot's left edge for a view starting at
// `first` whose columns hold `group` candles: `first` itself for single
// candles, otherwise the start of the first group that starts at or after
// it. Drawn so, every column keeps its pixels while the view moves within a
// column's width (a chart following its newest candle moves on by one
// candle at a time), and moves by whole columns; the drawing stands at
// most one column to the left of the view.
double aligned_first(double first, std::size_t group);

// The width in whole pixels of a candle's body (and its volume bar) in a
// column `column_px` wide: seven tenths of the column, at least 1 and at most
// MAX_BODY_PX.
int body_width(double column_px);

// The columns of the candles from index `first` for `count` candles (both
// may be fractions; the range is clipped to the list), with `group` candles
// in each. Groups are counted from the start of the list (candles 0 to
// group-1, then group to 2*group-1, ...), so panning does not regroup the
// candles; a group only partly in the range is merged whole.
std::vector<Column> make_columns(const std::vector<Candle>& candles, double first, double count,
                                 std::size_t group);

// Candles [first, last] (indices of `candles`, first <= last) merged into
// one column.
Column merge_candles(const std::vector<Candle>& candles, std::size_t first, std::size_t last);

}  // namespace kd::chart
