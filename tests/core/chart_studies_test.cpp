// The chart's studies: its lines are the digest's figures, and its choices
// are kept in config.json beside the other members, whose bytes stay.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "chart/chart_choices.h"
#include "chart/chart_data.h"
#include "market/candle_table.h"
#include "market/forming_candle.h"
#include "market/indicators.h"
#include "shell/config_file.h"
#include "support/scoped_time_zone.h"
#include "support/temp_dir.h"

namespace kd::chart {
namespace {

std::string fixture_text() {
  return test::read_file(std::string(KD_SOURCE_DIR) + "/tests/data/market_candles.csv");
}

// The chart of a file and the digest of the same file agree at every
// newest closed candle: the chart draws the lines the digest quotes. The
// file's name says its newest candle was forming, which the digest leaves
// out and the chart draws hollow; at the candle before it, both read the
// same closed candles.
TEST(ChartStudies, TheChartsLinesAreTheDigestsFiguresForTheSameFile) {
  const test::ScopedTimeZone utc("UTC0");
  test::TempDir dir;
  const std::string text = fixture_text();
  for (const auto& [name, forming] : {std::pair{"ETH-USDT_1H_260items_20240511193000.csv", true},
                                      {"ETH-USDT_1H_260items_20240511200000.csv", false}}) {
    SCOPED_TRACE(name);
    const std::string path = (dir.path() / name).string();
    test::write_file(path, text);
    const ChartData data = load_chart_data(path);
    EXPECT_EQ(data.forming, forming);
    const market::ClosedCandles parted = market::without_forming(*market::find_candles(text), name);
    ASSERT_EQ(parted.forming.has_value(), forming);
    const market::Reading r = market::read_series(parted.closed);
    const std::size_t at = parted.closed.candles.size() - 1;
    ASSERT_TRUE(r.sma200 && r.ema26 && r.macd && r.rsi14 && r.bollinger);
    const IndicatorLines& l = data.lines;
    const std::pair<const char*, std::pair<double, double>> figures[] = {
        {"sma20", {l.sma20[at], *r.sma20}},
        {"sma50", {l.sma50[at], *r.sma50}},
        {"sma200", {l.sma200[at], *r.sma200}},
        {"ema12", {l.ema12[at], *r.ema12}},
        {"ema26", {l.ema26[at], *r.ema26}},
        {"rsi", {l.rsi[at], *r.rsi14}},
        {"macd", {l.macd.line[at], r.macd->line}},
        {"signal", {l.macd.signal[at], r.macd->signal}},
        {"histogram", {l.macd.histogram[at], r.macd->histogram}},
        {"upper", {l.bollinger.upper[at], r.bollinger->upper}},
        {"middle", {l.bollinger.middle[at], r.bollinger->middle}},
        {"lower", {l.bollinger.lower[at], r.bollinger->lower}},
    };
    for (const auto& [figure, values] : figures) EXPECT_EQ(values.first, values.second) << figure;
    // Every line has an entry per candle, none before it can have one.
    EXPECT_EQ(l.sma200.size(), data.candles.size());
    EXPECT_TRUE(std::isnan(l.sma200[198]));
    EXPECT_FALSE(std::isnan(l.sma200[199]));
    EXPECT_TRUE(std::isnan(l.macd.signal[32]));
    EXPECT_FALSE(std::isnan(l.macd.signal[33]));
  }
}

TEST(ChartStudies, ChoicesReadBackAndWhatCannotBeReadIsTheDefault) {
  ChartChoices all;
  all.shown.fill(true);
  all.scale = PriceScale::percentage;
  ChartChoices none;
  none.shown.fill(false);
  none.scale = PriceScale::logarithmic;
  for (const ChartChoices& choices : {ChartChoices{}, all, none}) {
    EXPECT_EQ(choices_of(ConfigRecord::parse(choices_record(choices).dump())), choices);
  }
  EXPECT_EQ(choices_record(ChartChoices{}).dump(),
            R"({"shown":["SMA20","SMA50"],"scale":"linear"})");
  ChartChoices rsi_only;
  rsi_only.shown.fill(false);
  rsi_only.set(Study::rsi, true);
  const std::pair<const char*, ChartChoices> cases[] = {
      {"[]", ChartChoices{}},
      {R"({"shown": "RSI", "scale": 3})", ChartChoices{}},
      {R"({"shown": ["RSI", "KDJ", 7]})", rsi_only},
      {R"({"scale": "cubic"})", ChartChoices{}},
  };
  for (const auto& [json, expected] : cases) {
    EXPECT_EQ(choices_of(ConfigRecord::parse(json)), expected) << json;
  }
}

// The member is set where the file has it and added after the last one
// where it has not; every other byte of the file stays, whatever its
// layout, and a settings save keeps the member.
TEST(ChartStudies, TheChartsMemberLeavesTheOtherBytesOfConfigJsonAsTheyWere) {
  const ConfigRecord value = ConfigRecord::parse(R"({"shown": ["RSI"], "scale": "log"})");
  const std::string written = R"({"shown":["RSI"],"scale":"log"})";
  const std::pair<std::string, std::string> cases[] = {
      {"{\n    \"API_KEY\": \"k\\\"}\",\n    \"SEND_DIGEST\": true\n}",
       "{\n    \"API_KEY\": \"k\\\"}\",\n    \"SEND_DIGEST\": true,\n    \"CHART\": " + written +
           "\n}"},
      {"{\"A\":[1,{\"CHART\":2}],\"CHART\":{\"shown\":[]} , \"B\":null}",
       "{\"A\":[1,{\"CHART\":2}],\"CHART\":" + written + " , \"B\":null}"},
      {"\xEF\xBB\xBF{ }", "\xEF\xBB\xBF{ \n    \"CHART\": " + written + "\n}"},
      {"{\"N\": 1.5e3}\r\n", "{\"N\": 1.5e3,\n    \"CHART\": " + written + "}\r\n"},
  };
  for (const auto& [before, after] : cases) {
    EXPECT_EQ(with_member(before, CHART_KEY, value), after) << before;
    EXPECT_EQ(parse_config(with_member(before, CHART_KEY, value))[CHART_KEY], value);
  }
  EXPECT_THROW(with_member("[1]", CHART_KEY, value), ConfigError);
  EXPECT_THROW(with_member("{\"A\": ", CHART_KEY, value), ConfigError);

  ConfigValues values = parse_config_values("{\"API_KEY\": \"k\", \"CHART\": " + written + "}");
  EXPECT_EQ(parse_config(format_config(values))[CHART_KEY], value);
  values.chart = nullptr;
  EXPECT_FALSE(parse_config(format_config(values)).contains(CHART_KEY));
}

TEST(ChartStudies, ChoicesAreSavedOnlyIntoAConfigurationFileThatIsThere) {
  test::TempDir dir;
  const std::string path = (dir.path() / "config.json").string();
  ChartChoices choices;
  choices.set(Study::macd, true);
  // No file: nothing is written, so the first start still finds none.
  EXPECT_FALSE(save_chart_choices(choices, path));
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_FALSE(load_chart_choices(path));
  test::write_file(path, "{\n    \"MODEL\": \"m\"\n}");
  EXPECT_FALSE(load_chart_choices(path));
  EXPECT_TRUE(save_chart_choices(choices, path));
  EXPECT_EQ(load_chart_choices(path), choices);
  EXPECT_TRUE(test::read_file(path).starts_with("{\n    \"MODEL\": \"m\",\n    \"CHART\": "));
  test::write_file(path, "not json");
  EXPECT_THROW(save_chart_choices(choices, path), ConfigError);
  EXPECT_EQ(test::read_file(path), "not json");
}

}  // namespace
}  // namespace kd::chart
