// The columns of the last drawing, kept so that a drawing after a few
// candles changed (the newest, as a chart that follows its file live sees
// it) merges only the columns that hold them again.
#pragma once

#include <cstddef>
#include <limits>
#include <vector>

#include "chart/columns.h"

namespace kd::chart {

// Gives what make_columns() gives, reusing the columns of the call before:
// a column depends on its group's candles alone (groups are counted from
// the start of the list), so a column of the same group, still whole and
// holding no candle changed since, is taken as it is. Panning or zooming
// at the same group size reuses the columns still in view; a new group
// size makes them all again.
class ColumnCache {
 public:
  const std::vector<Column>& columns(const std::vector<Candle>& candles, double first, double count,
                                     std::size_t group);
  // Candles from `index` on have changed, or were appended, since the last
  // call.
  void changed_from(std::size_t index);
  // Every candle may have changed (a list read anew).
  void clear() { columns_.clear(); }

 private:
  std::vector<Column> columns_;
  std::vector<Column> made_;
  std::size_t group_ = 0;
  std::size_t stale_from_ = std::numeric_limits<std::size_t>::max();
};

}  // namespace kd::chart
