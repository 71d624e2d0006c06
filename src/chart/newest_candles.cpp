#include "chart/newest_candles.h"

#include <algorithm>
#include <limits>

namespace kd::chart {

namespace {

bool same(const Candle& a, const Candle& b) {
  return a.time == b.time && a.open == b.open && a.high == b.high && a.low == b.low &&
         a.close == b.close && a.volume == b.volume;
}

// The lines are worked out again from this many candles before the first
// one changed: the exponential averages (26 candles at most), Wilder's RSI
// (14) and MACD's signal (9) then carry less than 1e-30 of where they
// started.
constexpr std::size_t WARM_UP = 1024;
// They start at a multiple of this many candles, a multiple of every
// window of a moving sum (the averages of 20, 50 and 200 closes and the
// bands of 20), which the whole list's sums restart at too.
constexpr std::size_t ALIGNMENT = 200;
static_assert(ALIGNMENT % market::SHORT_PERIOD == 0 && ALIGNMENT % market::LONG_PERIOD == 0 &&
              ALIGNMENT % market::LONGEST_PERIOD == 0 && ALIGNMENT % market::BOLLINGER_PERIOD == 0);

std::vector<std::vector<double>*> every_line(IndicatorLines& lines) {
  return {&lines.sma20, &lines.sma50,           &lines.sma200,           &lines.ema12,
          &lines.ema26, &lines.bollinger.upper, &lines.bollinger.middle, &lines.bollinger.lower,
          &lines.rsi,   &lines.macd.line,       &lines.macd.signal,      &lines.macd.histogram};
}

}  // namespace

NewestMerge merge_newest(std::vector<Candle>& candles, const std::vector<Candle>& newest) {
  NewestMerge merge;
  merge.first_changed = candles.size();
  const auto changed_at = [&merge](std::size_t index) {
    merge.first_changed = std::min(merge.first_changed, index);
    merge.changed = true;
  };
  for (const Candle& candle : newest) {
    if (candles.empty() || candle.time > candles.back().time) {
      candles.push_back(candle);
      ++merge.appended;
      changed_at(candles.size() - 1);
      continue;
    }
    const auto at =
        std::lower_bound(candles.begin(), candles.end(), candle.time,
                         [](const Candle& held, std::int64_t time) { return held.time < time; });
    if (at == candles.end() || at->time != candle.time || same(*at, candle)) continue;
    *at = candle;
    changed_at(static_cast<std::size_t>(at - candles.begin()));
  }
  return merge;
}

void update_indicator_lines(const std::vector<Candle>& candles, IndicatorLines& lines,
                            std::size_t from) {
  const std::size_t n = candles.size();
  from = std::min(from, n);
  const std::size_t start =
      from < WARM_UP + ALIGNMENT ? 0 : (from - WARM_UP) / ALIGNMENT * ALIGNMENT;
  std::vector<double> closes;
  closes.reserve(n - start);
  for (std::size_t i = start; i < n; ++i) closes.push_back(candles[i].close);
  IndicatorLines tail = indicator_lines(closes, false);
  const std::vector<std::vector<double>*> held = every_line(lines);
  const std::vector<std::vector<double>*> made = every_line(tail);
  for (std::size_t k = 0; k < held.size(); ++k) {
    std::vector<double>& line = *held[k];
    const std::vector<double>& fresh = *made[k];
    line.resize(n, std::numeric_limits<double>::quiet_NaN());
    std::copy(fresh.begin() + static_cast<std::ptrdiff_t>(from - start), fresh.end(),
              line.begin() + static_cast<std::ptrdiff_t>(from));
  }
}

void reserve_lines(IndicatorLines& lines, std::size_t candles) {
  for (std::vector<double>* line : every_line(lines)) line->reserve(candles);
}

ChartView grown_view(const ChartView& view, std::size_t candles) {
  ChartView grown(candles);
  const auto before = static_cast<double>(view.candles());
  if (candles <= view.candles() || view.count() >= before) return grown;
  const bool at_newest = view.first() + view.count() >= before - 1e-9;
  grown.zoom_at(0, view.count() / static_cast<double>(candles));
  grown.pan(at_newest ? static_cast<double>(candles) : view.first());
  return grown;
}

}  // namespace kd::chart
