#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "chart/chart_view.h"
#include "chart/columns.h"

namespace kd::chart {
namespace {

// Candle i opens at 100 + i, reaches i above and below it, and closes 0.5
// above its open on even i, 0.5 below on odd i; its volume is i + 1.
std::vector<Candle> candles(std::size_t n) {
  std::vector<Candle> out;
  for (std::size_t i = 0; i < n; ++i) {
    const double open = 100.0 + static_cast<double>(i);
    out.push_back({static_cast<std::int64_t>(i) * 60, open, open + static_cast<double>(i),
                   open - static_cast<double>(i), open + (i % 2 == 0 ? 0.5 : -0.5),
                   static_cast<double>(i + 1)});
  }
  return out;
}

// The result is count * 3 / width rounded up: 301 candles need 903 pixels, so they go in twos, and
// 100000 give 333.3, so 334. A width of 0 still gives 1, not a division by zero.
TEST(ChartColumnsTest, GroupSizeMakesColumnsFitTheWidth) {
  EXPECT_EQ(group_size(100, 1000, 3), 1u);
  EXPECT_EQ(group_size(300, 900, 3), 1u);  // just fits
  EXPECT_EQ(group_size(301, 900, 3), 2u);
  EXPECT_EQ(group_size(1000, 900, 3), 4u);
  EXPECT_EQ(group_size(100'000, 900, 3), 334u);
  EXPECT_EQ(group_size(10, 0, 3), 1u);
}

// Merged columns are drawn from the first group starting at or after the
// view's first candle, so that a view moving within a column's width leaves
// every column where it was.
TEST(ChartColumnsTest, MergedColumnsAreDrawnFromTheNextGroupsStart) {
  struct Case {
    double first;
    std::size_t group;
    double drawn;
  };
  for (const Case& c :
       {Case{12.25, 1, 12.25}, Case{0, 4, 0}, Case{0.5, 4, 4}, Case{3.99, 4, 4}, Case{4, 4, 4},
        Case{4 + 1e-12, 4, 4}, Case{4.01, 4, 8}, Case{737'856.5, 874, 738'530}}) {
    EXPECT_DOUBLE_EQ(aligned_first(c.first, c.group), c.drawn) << c.first << " " << c.group;
  }
}

TEST(ChartColumnsTest, BodiesAreSevenTenthsOfTheColumnWithinOneAndTheMost) {
  const std::vector<std::pair<double, int>> cases = {
      {3, 2},
      {10, 7},
      {0.5, 1},
      {0, 1},
      {34, 23},
      {35, MAX_BODY_PX},
      {914, MAX_BODY_PX},
      {1e300, MAX_BODY_PX},
      {std::nan(""), 1},
  };
  for (const auto& [column, body] : cases) EXPECT_EQ(body_width(column), body) << column;
}

TEST(ChartColumnsTest, MergedColumnsKeepFirstOpenExtremesLastCloseAndVolume) {
  const auto list = candles(10);
  struct Case {
    double first, count;
    std::size_t group;
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
  };
  // Groups start at multiples of the group size, not at the left edge. A view from 4.5 to 7.5 in
  // threes therefore yields 3 to 5 and 6 to 8 whole, including candles outside the view; otherwise
  // columns would change shape while panning. The end is exclusive: -5 plus 7 stops before candle
  // 2.
  const std::vector<Case> cases = {
      {0, 10, 1, {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 7}, {8, 8}, {9, 9}}},
      {0, 10, 3, {{0, 2}, {3, 5}, {6, 8}, {9, 9}}},
      {4.5, 3, 3, {{3, 5}, {6, 8}}},  // groups stay where they are while panning
      {-5, 7, 2, {{0, 1}}},           // clipped to the list
      {8, 30, 4, {{8, 9}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.first) + "+" + std::to_string(c.count) + "/" +
                 std::to_string(c.group));
    const auto columns = make_columns(list, c.first, c.count, c.group);
    ASSERT_EQ(columns.size(), c.ranges.size());
    for (std::size_t k = 0; k < columns.size(); ++k) {
      const Column& col = columns[k];
      const auto [from, to] = c.ranges[k];
      EXPECT_EQ(col.first, from);
      EXPECT_EQ(col.last, to);
      EXPECT_EQ(col.open, list[from].open);
      EXPECT_EQ(col.close, list[to].close);
      double high = -1e9, low = 1e9, volume = 0;
      for (std::size_t i = from; i <= to; ++i) {
        high = std::max(high, list[i].high);
        low = std::min(low, list[i].low);
        volume += list[i].volume;
      }
      EXPECT_EQ(col.high, high);
      EXPECT_EQ(col.low, low);
      EXPECT_EQ(col.volume, volume);
    }
  }
  EXPECT_TRUE(make_columns({}, 0, 10, 1).empty());
}

TEST(ChartColumnsTest, ColumnsAreBoundedByTheWidthNotTheFile) {
  const auto list = candles(100'000);
  for (const double width : {200.0, 900.0, 1900.0}) {
    ChartView view(list.size());
    for (int step = 0; step < 12; ++step) {
      const std::size_t group = group_size(view.count(), width, 3);
      const auto columns = make_columns(list, view.first(), view.count(), group);
      // Besides the columns that fill the width, one at each end may be only partly in view, hence
      // the 2 extra.
      EXPECT_LE(columns.size(), width / 3 + 2) << width << " " << view.count();
      // Each step keeps 0.3 of the count, so twelve steps go from the whole list down to the
      // smallest view of ten candles.
      view.zoom_at(0.3, 0.5);
    }
  }
}

TEST(ChartViewTest, ZoomAroundThePointerPanAndHomeStayInsideTheList) {
  ChartView view(1000);
  EXPECT_EQ(view.first(), 0);
  EXPECT_EQ(view.count(), 1000);
  view.zoom_at(0.5, 0.5);  // the middle stays in the middle
  EXPECT_DOUBLE_EQ(view.first(), 250);
  EXPECT_DOUBLE_EQ(view.count(), 500);
  const double under = view.index_at(300, 900);
  // The index under the pointer is 250 + 500 / 3 = 416.67. With 400 candles left in view, the
  // first must move to 416.67 - 400 / 3 = 283.33 to keep it there.
  view.zoom_at(300.0 / 900, 0.8);
  EXPECT_NEAR(view.index_at(300, 900), under, 1e-9);  // the candle under the pointer stays
  view.pan(1e6);
  EXPECT_DOUBLE_EQ(view.first() + view.count(), 1000);
  view.pan(-1e6);
  EXPECT_DOUBLE_EQ(view.first(), 0);
  view.zoom_at(0, 1e-6);
  EXPECT_DOUBLE_EQ(view.count(), 10);  // at least ten candles
  view.zoom_at(1, 1e6);
  EXPECT_DOUBLE_EQ(view.count(), 1000);  // at most all of them
  view.zoom_at(1, 0.1);
  EXPECT_DOUBLE_EQ(view.first(), 900);  // zoomed at the right end
  view.home();
  EXPECT_EQ(view.first(), 0);
  EXPECT_EQ(view.count(), 1000);
  EXPECT_DOUBLE_EQ(view.x_of(view.index_at(123.5, 900), 900), 123.5);

  ChartView few(4);
  EXPECT_EQ(few.count(), 4);
  // With fewer than ten candles the lower limit is the whole list, so zooming in changes nothing.
  few.zoom_at(0.5, 0.1);
  EXPECT_EQ(few.count(), 4);
  ChartView none(0);
  // An empty list still has a count of 1, so dividing by the count stays defined.
  EXPECT_EQ(none.count(), 1);
  none.pan(5);
  none.zoom_at(0.5, 2);
  EXPECT_EQ(none.first(), 0);
}

}  // namespace
}  // namespace kd::chart
