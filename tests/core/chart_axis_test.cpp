#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "chart/palette.h"
#include "chart/price_axis.h"

namespace kd::chart {
namespace {

TEST(ChartAxisTest, TicksAreRoundMultiplesInsideTheRange) {
  struct Case {
    double low, high;
    int target;
    double step;
    int decimals;
    double first, last;
  };
  // The steps are 1, 2, 2.5 or 5 times a power of ten, taken at or above width / target. For 41234
  // to 42876 and 8 that is 1642 / 8 = 205, so 250, and the first multiple inside is 41250.
  const std::vector<Case> cases = {
      {0, 10, 5, 2, 0, 0, 10},
      {41234, 42876, 8, 250, 0, 41250, 42750},
      {0.00012, 0.00018, 6, 1e-05, 5, 0.00012, 0.00018},
      {0.1, 0.35, 1, 0.25, 2, 0.25, 0.25},
      {5, 5, 4, 0.5, 1, 4, 6},  // no width: the value plus and minus its magnitude
      {0, 0, 4, 0.5, 1, -1, 1},
      {-3.2, -1.1, 4, 1, 0, -3, -2},
      {10, 0, 5, 2, 0, 0, 10},           // given the wrong way round
      {90, 1010, 9, 200, 0, 200, 1000},  // never finer than asked
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.low) + " to " + std::to_string(c.high));
    const AxisTicks ticks = axis_ticks(c.low, c.high, c.target);
    EXPECT_DOUBLE_EQ(ticks.step, c.step);
    EXPECT_EQ(ticks.decimals, c.decimals);
    ASSERT_FALSE(ticks.values.empty());
    // The tolerance scales with the step: a fixed one would be too loose for steps of 1e-05 or too
    // tight for steps of 250.
    EXPECT_NEAR(ticks.values.front(), c.first, c.step * 1e-6);
    EXPECT_NEAR(ticks.values.back(), c.last, c.step * 1e-6);
    for (std::size_t i = 1; i < ticks.values.size(); ++i) {
      EXPECT_NEAR(ticks.values[i] - ticks.values[i - 1], c.step, c.step * 1e-6);
    }
    // The labels tell neighbours apart.
    EXPECT_NE(fixed_text(ticks.values.front(), ticks.decimals),
              fixed_text(ticks.values.front() + ticks.step, ticks.decimals));
  }
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(axis_ticks(nan, 1, 5).values.empty());
  EXPECT_FALSE(axis_ticks(1e308, 1e308, 5).values.empty());
}

TEST(ChartAxisTest, NumberTexts) {
  EXPECT_EQ(fixed_text(42000.5, 2), "42000.50");
  EXPECT_EQ(fixed_text(-0.0001, 2), "0.00");
  EXPECT_EQ(fixed_text(-1.5, 1), "-1.5");
  // Labels of any length are whole: a price of 1e80, the smallest steps, a
  // volume of 1e90 (the file reader takes any magnitude below 1e100).
  for (const auto& [value, decimals, size] :
       {std::tuple{1e80, 2, 84}, std::tuple{9.5e99, 0, 100}, std::tuple{-1e-80, 81, 84}}) {
    // The sizes count each character: 1e80 is 81 digits, a point and 2 decimals, so 84.
    const std::string text = fixed_text(value, decimals);
    EXPECT_EQ(text.size(), static_cast<std::size_t>(size)) << text;
    EXPECT_EQ(std::stod(text), value) << text;  // every digit is the value's own
  }
  const std::string volume = volume_text(1e90);
  EXPECT_EQ(volume.size(), 80u) << volume;
  // std::stod stops at the unit letter T, so the factor 1e12 has to be put back.
  EXPECT_EQ(std::stod(volume) * 1e12, 1e90) << volume;
  EXPECT_EQ(fixed_text(0.5, -3), "0");
  EXPECT_EQ(value_text(42000.5), "42000.5");
  EXPECT_EQ(value_text(3.0), "3");
  EXPECT_EQ(value_text(1e-05), "1e-05");
  // The unit is chosen by magnitude, so -1500 is scaled like 1500, and trailing zeros are dropped:
  // 1000 is "1K".
  const std::vector<std::pair<double, std::string>> volumes = {
      {0, "0"},        {0.12345, "0.123"}, {999.5, "999.5"},
      {1234, "1.23K"}, {1000, "1K"},       {45'600'000, "45.6M"},
      {7e9, "7B"},     {2.5e13, "25T"},    {-1500, "-1.5K"},
  };
  for (const auto& [value, text] : volumes) EXPECT_EQ(volume_text(value), text) << value;
}

TEST(ChartAxisTest, ChangeAgainstThePreviousCloseWithItsPerCent) {
  const std::vector<std::tuple<double, double, int, std::string>> cases = {
      {62601.9, 62594, 1, "+7.9 (+0.01%)"},
      {98, 100, 2, "-2.00 (-2.00%)"},
      {100, 100, 0, "0 (0.00%)"},
      {0.00012, 0.0001, 5, "+0.00002 (+20.00%)"},
      {5, 0, 2, "+5.00"},           // no per cent of nothing
      {-1, -2, 0, "+1 (+50.00%)"},  // a rise from a negative close is still a rise
  };
  for (const auto& [close, previous, decimals, text] : cases) {
    EXPECT_EQ(change_text(close, previous, decimals), text) << close << " " << previous;
  }
}

TEST(ChartAxisTest, RisingIsRedInChineseJapaneseAndKoreanAndGreenElsewhere) {
  for (const char* code : {"zh", "ja", "ko"}) {
    // The colours are C strings; EXPECT_EQ would compare their addresses instead of their
    // characters.
    EXPECT_STREQ(market_colours(code).rising, CHART_RED) << code;
    EXPECT_STREQ(market_colours(code).falling, CHART_GREEN) << code;
  }
  for (const char* code : {"en", "fr", "de", "es", "ru", "ar", "pt", "it"}) {
    EXPECT_STREQ(market_colours(code).rising, CHART_GREEN) << code;
    EXPECT_STREQ(market_colours(code).falling, CHART_RED) << code;
  }
}

// The labels of each price scale: where they stand and how they read.
TEST(ChartAxisTest, EachPriceScaleLabelsItsRangeAsItReads) {
  struct Case {
    std::string name;
    Scale scale;
    PriceScale kind;
    double base;
    int target;
    std::vector<std::pair<double, std::string>> labels;
  };
  const std::vector<Case> cases = {
      {"linear",
       {95, 121, 0, 300},
       PriceScale::linear,
       0,
       3,
       {{100, "100"}, {110, "110"}, {120, "120"}}},
      // Within a factor of ten a logarithmic scale takes the linear steps.
      {"log, narrow",
       {95, 121, 0, 300, true},
       PriceScale::logarithmic,
       0,
       3,
       {{100, "100"}, {110, "110"}, {120, "120"}}},
      {"log, wide",
       {0.015, 600, 0, 300, true},
       PriceScale::logarithmic,
       0,
       20,
       {{0.02, "0.02"},
        {0.05, "0.05"},
        {0.1, "0.1"},
        {0.2, "0.2"},
        {0.5, "0.5"},
        {1, "1"},
        {2, "2"},
        {5, "5"},
        {10, "10"},
        {20, "20"},
        {50, "50"},
        {100, "100"},
        {200, "200"},
        {500, "500"}}},
      {"log, wide with few labels",
       {0.015, 600, 0, 300, true},
       PriceScale::logarithmic,
       0,
       5,
       {{0.1, "0.1"}, {1, "1"}, {10, "10"}, {100, "100"}}},
      {"percentage of the first close",
       {95, 121, 0, 300},
       PriceScale::percentage,
       100,
       3,
       {{100, "0%"}, {110, "+10%"}, {120, "+20%"}}},
      {"percentage below",
       {1900, 2050, 0, 300},
       PriceScale::percentage,
       2000,
       3,
       {{1900, "-5.0%"}, {1950, "-2.5%"}, {2000, "0.0%"}, {2050, "+2.5%"}}},
      {"percentage without a base",
       {95, 121, 0, 300},
       PriceScale::percentage,
       0,
       3,
       {{100, "100"}, {110, "110"}, {120, "120"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<PriceLabel> labels = price_labels(c.scale, c.kind, c.base, c.target);
    ASSERT_EQ(labels.size(), c.labels.size());
    for (std::size_t i = 0; i < labels.size(); ++i) {
      EXPECT_NEAR(labels[i].price, c.labels[i].first, 1e-9 * c.labels[i].first);
      EXPECT_EQ(labels[i].text, c.labels[i].second);
    }
  }
  EXPECT_EQ(percent_text(101.25, 100, 2), "+1.25%");
  EXPECT_EQ(percent_text(99.999, 100, 2), "0.00%");
  EXPECT_EQ(percent_text(96.9, 100, 1), "-3.1%");
}

}  // namespace
}  // namespace kd::chart
