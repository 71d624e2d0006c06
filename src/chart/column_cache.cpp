/*
 * Builds the visible columns, copying those still valid from the previous call; since candle
 * contents are never compared, the caller must report altered candles through changed_from() or
 * clear() first.
 */
#include "chart/column_cache.h"

#include <algorithm>
#include <cmath>

namespace kd::chart {

const std::vector<Column>& ColumnCache::columns(const std::vector<Candle>& candles, double first,
                                                double count, std::size_t group) {
  group = std::max<std::size_t>(group, 1);
  if (group != group_) columns_.clear();
  group_ = group;
  made_.clear();
  if (!candles.empty() && count > 0) {
    // The range as make_columns() takes it.
    const double n = static_cast<double>(candles.size());
    const double from = std::clamp(std::floor(first), 0.0, n - 1);
    const double to = std::clamp(std::ceil(first + count) - 1, from, n - 1);
    const std::size_t begin = static_cast<std::size_t>(from) / group * group;
    const std::size_t end = static_cast<std::size_t>(to);
    made_.reserve((end - begin) / group + 1);
    for (std::size_t start = begin; start <= end; start += group) {
      const std::size_t stop = std::min(start + group - 1, candles.size() - 1);
      if (!columns_.empty() && start >= columns_.front().first && start <= columns_.back().first) {
        const Column& held = columns_[(start - columns_.front().first) / group];
        // A last group that was partial before the list grew fails the stop test and is merged
        // again.
        if (held.first == start && held.last == stop && stop < stale_from_) {
          made_.push_back(held);
          continue;
        }
      }
      made_.push_back(merge_candles(candles, start, stop));
    }
  }
  // Swapping keeps both buffers' memory for the next call. Columns out of view are dropped here,
  // so no stale one survives and the mark can be reset.
  columns_.swap(made_);
  stale_from_ = std::numeric_limits<std::size_t>::max();
  return columns_;
}

void ColumnCache::changed_from(std::size_t index) {
  stale_from_ = std::min(stale_from_, index);
}

}  // namespace kd::chart
