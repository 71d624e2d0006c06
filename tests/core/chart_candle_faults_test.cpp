#include "chart/candle_faults.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kd::chart {
namespace {

Candle candle(std::int64_t time, double open, double high, double low, double close) {
  return {time, open, high, low, close, 1};
}

std::vector<std::int64_t> times_of(const std::vector<Candle>& candles) {
  std::vector<std::int64_t> times;
  for (const Candle& c : candles) times.push_back(c.time);
  return times;
}

TEST(CandleFaultsTest, ASoundListIsLeftAsItIs) {
  std::vector<Candle> candles = {candle(60, 1, 2, 0.5, 1.5), candle(120, 1.5, 3, 1, 2)};
  const std::vector<Candle> before = candles;
  EXPECT_TRUE(mend_candles(candles).none());
  ASSERT_EQ(candles.size(), before.size());
  for (std::size_t i = 0; i < candles.size(); ++i) {
    EXPECT_EQ(candles[i].time, before[i].time);
    EXPECT_EQ(candles[i].high, before[i].high);
    EXPECT_EQ(candles[i].low, before[i].low);
  }
}

TEST(CandleFaultsTest, EachKindIsMendedAndCounted) {
  // Shuffled rows, one time three times over (the first is kept), a high
  // below its low and a close above its high.
  std::vector<Candle> candles = {
      candle(180, 1, 2, 0.5, 1.5), candle(60, 1, 2, 0.5, 1.5), candle(120, 7, 8, 6, 7),
      candle(120, 9, 9, 9, 9),     candle(120, 9, 9, 9, 9),    candle(240, 1, 0.5, 2, 1.5),
      candle(300, 1, 2, 0.5, 5),
  };
  const CandleFaults faults = mend_candles(candles);
  EXPECT_EQ(faults.out_of_order, 1u);
  EXPECT_EQ(faults.repeated, 2u);
  EXPECT_EQ(faults.bad_range, 2u);
  EXPECT_FALSE(faults.none());
  EXPECT_EQ(times_of(candles), (std::vector<std::int64_t>{60, 120, 180, 240, 300}));
  EXPECT_EQ(candles[1].open, 7);  // the first row of the repeated time
  EXPECT_EQ(candles[3].low, 0.5);
  EXPECT_EQ(candles[3].high, 2);
  EXPECT_EQ(candles[4].high, 5);

  // Fifty rows of one time are one candle.
  std::vector<Candle> same(50, candle(60, 1, 2, 0.5, 1.5));
  EXPECT_EQ(mend_candles(same).repeated, 49u);
  EXPECT_EQ(same.size(), 1u);
}

}  // namespace
}  // namespace kd::chart
