#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "chart/chart_scale.h"

namespace kd::chart {
namespace {

// A column of candle `last` alone (first == last) with these prices and
// volume.
Column column(std::size_t last, double low, double high, double volume = 1) {
  return {last, last, low, high, low, high, volume};
}

TEST(ChartScaleTest, PriceRangeFitsTheColumnsAndAveragesInViewWithPadding) {
  const double nan = NAN;
  // Candle 1's average lies above the columns that read it, candle 2's is
  // not a number yet, and candle 3's lies below every column.
  const std::vector<double> average = {nan, 210, nan, 50, 150};
  const std::vector<double> flat_average = {nan, nan, nan, nan, 100};
  struct Case {
    std::string name;
    std::vector<Column> columns;
    std::vector<const std::vector<double>*> averages;
    double low;
    double high;
  };
  const std::vector<Case> cases = {
      // 5% of the height above and below.
      {"spread", {column(0, 100, 150), column(4, 120, 200)}, {}, 95, 205},
      {"one column", {column(0, 10, 20)}, {}, 9.5, 20.5},
      {"average above", {column(1, 100, 150), column(2, 110, 200)}, {&average}, 94.5, 215.5},
      {"average below", {column(3, 100, 200)}, {&average}, 42.5, 207.5},
      {"merged column reads its last candle", {{1, 2, 100, 200, 100, 200, 1}}, {&average}, 95, 205},
      // A flat range: 1% of the price on each side, at least 1.
      {"flat", {column(0, 1000, 1000), column(4, 1000, 1000)}, {}, 990, 1010},
      {"flat and negative", {column(0, -500, -500)}, {}, -505, -495},
      {"flat and small", {column(0, 0.001, 0.001)}, {}, -0.999, 1.001},
      {"flat with its average", {column(4, 100, 100)}, {&flat_average}, 99, 101},
      {"nothing in view", {}, {&average}, -1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Scale scale = price_scale(c.columns, c.averages, 10, 310);
    EXPECT_DOUBLE_EQ(scale.low, c.low);
    EXPECT_DOUBLE_EQ(scale.high, c.high);
    EXPECT_EQ(scale.top, 10);
    EXPECT_EQ(scale.bottom, 310);
  }
}

// One absurd value among many sound ones does not flatten the chart: the
// range stops short of it and the column is drawn at the edge. A real move,
// however steep, keeps its whole range.
TEST(ChartScaleTest, OneAbsurdValueDoesNotStretchThePriceRange) {
  std::vector<Column> rising;
  for (int i = 0; i < 100; ++i) rising.push_back(column(i, 100 + 2 * i, 110 + 2 * i));
  const Scale sound = price_scale(rising, {}, 10, 310);
  EXPECT_DOUBLE_EQ(sound.low, 100 - 0.05 * 208);
  EXPECT_DOUBLE_EQ(sound.high, 308 + 0.05 * 208);
  EXPECT_EQ(columns_beyond(sound, rising), 0u);

  for (const double absurd : {9e99, -9e99}) {
    SCOPED_TRACE(absurd);
    std::vector<Column> columns = rising;
    (absurd > 0 ? columns[50].high : columns[50].low) = absurd;
    const Scale scale = price_scale(columns, {}, 10, 310);
    // The sound columns fill the pane as they do alone.
    EXPECT_DOUBLE_EQ(scale.low, sound.low);
    EXPECT_DOUBLE_EQ(scale.high, sound.high);
    EXPECT_EQ(columns_beyond(scale, columns), 1u);
    EXPECT_EQ(scale.y_within(absurd), absurd > 0 ? 10 : 310);
  }

  // A spike of twice the whole range is a real move: it stays in view.
  std::vector<Column> spike = rising;
  spike[50].high = 700;
  const Scale with_spike = price_scale(spike, {}, 10, 310);
  EXPECT_DOUBLE_EQ(with_spike.high, 700 + 0.05 * 600);
  EXPECT_EQ(columns_beyond(with_spike, spike), 0u);
}

TEST(ChartScaleTest, VolumeRunsFromZeroToTheLargestColumn) {
  const Scale scale = volume_scale({column(0, 1, 2, 30), column(1, 1, 2, 120)}, 400, 500);
  EXPECT_EQ(scale.low, 0);
  EXPECT_EQ(scale.high, 120);
  EXPECT_DOUBLE_EQ(scale.y_of(120), 400);
  EXPECT_DOUBLE_EQ(scale.y_of(30), 475);
  EXPECT_DOUBLE_EQ(scale.y_of(0), 500);
  // Without any volume every bar lies on the base line.
  for (const std::vector<Column>& columns :
       {std::vector<Column>{}, std::vector<Column>{column(0, 1, 2, 0), column(1, 1, 2, 0)}}) {
    const Scale none = volume_scale(columns, 400, 500);
    EXPECT_EQ(none.high, 0);
    EXPECT_EQ(none.y_of(0), 500);
    EXPECT_EQ(none.y_of(7), 500);
    EXPECT_EQ(none.value_at(450), 0);
  }
}

TEST(ChartScaleTest, RowsAndValuesMapBothWays) {
  const Scale scale{90, 110, 20, 220};
  struct Case {
    double value;
    double y;
  };
  // Rows grow downwards; values outside the range land outside the pane.
  const std::vector<Case> cases = {{110, 20}, {90, 220},  {100, 120},
                                   {95, 170}, {120, -80}, {80, 320}};
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(scale.y_of(c.value), c.y) << c.value;
    EXPECT_DOUBLE_EQ(scale.value_at(c.y), c.value) << c.y;
  }
  // A row between two whole pixels reads back the price it was drawn for.
  EXPECT_NEAR(scale.value_at(scale.y_of(101.2345)), 101.2345, 1e-9);
}

// A logarithmic scale: equal ratios take equal heights, a value of 0 or
// below lies far beyond the bottom, and rows read back as prices.
TEST(ChartScaleTest, ALogarithmicScaleGivesEqualRatiosEqualHeights) {
  const Scale scale{10, 1000, 0, 200, true};
  struct Case {
    double value;
    double y;
  };
  const std::vector<Case> cases = {{1000, 0}, {10, 200}, {100, 100}, {1, 300}, {10000, -100}};
  for (const Case& c : cases) {
    EXPECT_NEAR(scale.y_of(c.value), c.y, 1e-9) << c.value;
    EXPECT_NEAR(scale.value_at(c.y), c.value, 1e-9 * c.value) << c.y;
  }
  for (const double bad : {0.0, -5.0}) {
    EXPECT_GT(scale.y_of(bad), 1000) << bad;
    EXPECT_EQ(scale.y_within(bad), 200) << bad;
  }
}

TEST(ChartScaleTest, ALogarithmicPriceRangeIsPaddedInRatios) {
  struct Case {
    std::string name;
    std::vector<Column> columns;
    double low, high;
    bool logarithmic;
  };
  const double pad = std::pow(100.0, 0.05);  // 5% of the height of a factor of 100
  const std::vector<Case> cases = {
      {"factor of 100", {column(0, 10, 100), column(1, 100, 1000)}, 10 / pad, 1000 * pad, true},
      {"zero left out", {column(0, 0, 10), column(1, 10, 1000)}, 10 / pad, 1000 * pad, true},
      {"flat: 1% each way", {column(0, 50, 50)}, 50 / 1.01, 50 * 1.01, true},
      // Nothing above zero to take the logarithm of: the linear scale.
      {"nothing above zero", {column(0, 0, 0)}, -1, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Scale scale = price_scale(c.columns, {}, 0, 300, true);
    EXPECT_NEAR(scale.low, c.low, 1e-9 * std::abs(c.low));
    EXPECT_NEAR(scale.high, c.high, 1e-9 * std::abs(c.high));
    EXPECT_EQ(scale.logarithmic, c.logarithmic);
  }
}

TEST(ChartScaleTest, AnIndicatorPaneFitsItsLinesAndZero) {
  const double nan = NAN;
  const std::vector<double> line = {nan, 2, -4, 6};
  const std::vector<double> other = {nan, 10, nan, nan};
  struct Case {
    std::string name;
    std::vector<Column> columns;
    std::vector<const std::vector<double>*> lines;
    double low, high;
  };
  const std::vector<Case> cases = {
      {"both signs", {column(2, 0, 1), column(3, 0, 1)}, {&line}, -4.5, 6.5},
      {"above zero takes zero in", {column(1, 0, 1)}, {&line, &other}, -0.5, 10.5},
      {"no value yet", {column(0, 0, 1)}, {&line}, -1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Scale scale = line_scale(c.columns, c.lines, 0, 100);
    EXPECT_DOUBLE_EQ(scale.low, c.low);
    EXPECT_DOUBLE_EQ(scale.high, c.high);
  }
}

}  // namespace
}  // namespace kd::chart
