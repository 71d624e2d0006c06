// The chat service's model: finding the candle CSV in a message and reading it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "chat/analyst.h"
#include "chat/prose.h"
#include "market/candle_table.h"
#include "market/indicators.h"
#include "support/scoped_time_zone.h"

namespace kd::chat {
namespace {

using namespace kd::market;

// The three headers hold the same seven columns in the same order and differ in wording alone.
// That lets the tests tell apart what a header decides (the answer's language) from what the
// position of a column decides (its meaning).
constexpr const char* CHINESE_HEADER = "时间,开盘,最高,最低,收盘,成交量,成交额";
constexpr const char* ENGLISH_HEADER = "Time,Open,High,Low,Close,Volume,Amount";
constexpr const char* GERMAN_HEADER = "Zeit,Eröffnung,Hoch,Tief,Schluss,Volumen,Betrag";

struct Bar {
  double open, high, low, close, volume;
};

// Hourly times from 2024-03-01 00:00:00 on.
std::string hour(std::size_t i) {
  // Index 59 gives day 1 + 59 / 24 = 3 and hour 59 % 24 = 11, so "2024-03-03 11:00:00". The day is
  // never carried into April, so indexes must stay below 31 * 24 = 744.
  char text[64];
  std::snprintf(text, sizeof text, "2024-03-%02zu %02zu:00:00", 1 + i / 24, i % 24);
  return text;
}

// Bars whose open is the previous close, with the high and low one above
// and below the body, and volumes 10.25, 11.25, ...
std::vector<Bar> bars_of(const std::vector<double>& closes) {
  std::vector<Bar> bars;
  for (std::size_t i = 0; i < closes.size(); ++i) {
    // The first bar has no previous close and opens at its own, so its body is flat: closes 101,
    // 102 give lows of 100 for both of the first two bars.
    const double open = i == 0 ? closes[0] : closes[i - 1];
    bars.push_back({open, std::max(open, closes[i]) + 1, std::min(open, closes[i]) - 1, closes[i],
                    10.25 + static_cast<double>(i)});
  }
  return bars;
}

// The defaults are the layout the program itself writes; a test changes one member at a time to
// get a variant of the same data.
struct Style {
  std::string eol = "\r\n";
  bool quoted = false;        // every field in double quotes
  bool oldest_first = false;  // the program writes newest first
};

// Quotes inside the text are not doubled, so this suits the times and numbers written here but not
// free text.
std::string field(const std::string& text, const Style& style) {
  return style.quoted ? "\"" + text + "\"" : text;
}

std::string number(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// A candle CSV of `bars` (oldest first) with prices in two decimals.
std::string csv(const std::string& header, const std::vector<Bar>& bars, const Style& style = {}) {
  std::string out = header + style.eol;
  for (std::size_t k = 0; k < bars.size(); ++k) {
    // `k` counts lines written and `i` picks the bar. The time comes from `i` too, so each bar
    // keeps its own hour in either order; with 60 bars newest first, the first line is bar 59.
    const std::size_t i = style.oldest_first ? k : bars.size() - 1 - k;
    const Bar& b = bars[i];
    out += field(hour(i), style);
    for (const double price : {b.open, b.high, b.low, b.close})
      out += "," + field(number(price, 2), style);
    out += "," + field(number(b.volume, 2), style);
    out += "," + field(number(b.volume * b.close, 2), style);
    out += style.eol;
  }
  return out;
}

// Row n closes at 100 + n, which makes the expected figures easy to work out: 60 rows end at 160,
// and their last 20 closes run from 141 to 160.
std::vector<double> rising(std::size_t rows) {
  std::vector<double> closes;
  for (std::size_t i = 0; i < rows; ++i) closes.push_back(101.0 + static_cast<double>(i));
  return closes;
}

// ADD_FAILURE is used because gtest's ASSERT macros cannot return from a function that yields a
// value. The caller then goes on with an empty Reading, so its own checks may fail as well; the
// message printed here is the one to look at first.
Reading reading_of(const std::string& text) {
  const std::optional<CandleSeries> series = find_candles(text);
  if (!series) {
    ADD_FAILURE() << "no candles found in:\n" << text;
    return {};
  }
  return read_series(*series);
}

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(ChatAnalyst, IndicatorsMatchPublishedValues) {
  // The classic worked example of Wilder's RSI and its published values.
  const std::vector<double> closes = {44.34, 44.09, 44.15, 43.61, 44.33, 44.83, 45.10, 45.42, 45.84,
                                      46.08, 45.89, 46.03, 45.61, 46.28, 46.28, 46.00, 46.03, 46.41,
                                      46.22, 45.64, 46.21, 46.25, 45.71, 46.45, 45.78, 45.35, 44.03,
                                      44.18, 44.22, 44.57, 43.42, 42.66, 43.13};
  // Each pair is a count of closes taken from the start and the RSI after the last of them. A
  // period of 14 needs 14 changes, hence 15 closes for the first value.
  const std::vector<std::pair<std::size_t, double>> published = {
      {15, 70.46}, {16, 66.25}, {20, 57.92}, {27, 40.02}, {32, 33.09}, {33, 37.79}};
  for (const auto& [count, rsi] : published) {
    const std::vector<double> head(closes.begin(), closes.begin() + count);
    const std::optional<double> value = wilder_rsi(head, 14);
    ASSERT_TRUE(value) << count;
    EXPECT_NEAR(*value, rsi, 0.005) << count;
  }
  // 14 closes give 13 changes, one short of the period, so there is no value rather than a partial
  // one.
  EXPECT_FALSE(wilder_rsi(std::vector<double>(closes.begin(), closes.begin() + 14), 14));
  // The edges of the formula: no movement at all is neutral at 50, no losses is 100, and no gains
  // is 0, even when the series ends flat.
  EXPECT_EQ(wilder_rsi(std::vector<double>(20, 7.0), 14), 50.0);
  EXPECT_EQ(wilder_rsi(rising(20), 14), 100.0);
  EXPECT_EQ(wilder_rsi(std::vector<double>{3, 2, 1, 0, 0, 0}, 3), 0.0);

  // Averages cover the newest rows: closes 141 to 160 average 150.5, and 111 to 160 average 135.5.
  // With 49 rows a 50-row average is absent.
  EXPECT_EQ(simple_average(rising(60), 20), 150.5);
  EXPECT_EQ(simple_average(rising(60), 50), 135.5);
  EXPECT_FALSE(simple_average(rising(49), 50));
}

TEST(ChatAnalyst, ReadsNewestFirstRowsOldestToNewest) {
  const std::vector<Bar> bars = bars_of(rising(60));
  const std::string newest_first = csv(CHINESE_HEADER, bars);
  // Checks the fixture itself: were the text not newest first, the expectations below would pass
  // without proving that rows are put in order.
  ASSERT_TRUE(newest_first.find("2024-03-03 11:00:00") < newest_first.find("2024-03-01 00:00:00"));
  const Reading r = reading_of(newest_first);
  EXPECT_EQ(r.language, Language::chinese);
  EXPECT_EQ(r.rows, 60u);
  EXPECT_EQ(r.first_time, "2024-03-01 00:00:00");
  EXPECT_EQ(r.last_time, "2024-03-03 11:00:00");
  EXPECT_EQ(r.first_close, 101);
  EXPECT_EQ(r.last_close, 160);
  EXPECT_EQ(r.change, 59);
  ASSERT_TRUE(r.change_percent);
  // Measured from the first close to the last: 59 / 101 is 58.4158 percent.
  EXPECT_NEAR(*r.change_percent, 58.4158, 1e-4);
  EXPECT_EQ(r.highest, 161);
  EXPECT_EQ(r.highest_time, "2024-03-03 11:00:00");
  EXPECT_EQ(r.lowest, 100);
  // The first two rows share the low of 100, since the second opens at 101; the earlier time is
  // the one reported.
  EXPECT_EQ(r.lowest_time, "2024-03-01 00:00:00");
  EXPECT_EQ(r.sma20, 150.5);
  EXPECT_EQ(r.sma50, 135.5);
  EXPECT_EQ(r.rsi14, 100.0);
  EXPECT_EQ(r.trend, Trend::up);
  EXPECT_EQ(r.last_volume, 69.25);
  EXPECT_EQ(r.volume_rows, 20u);
  // The newest row counts in its own average: the last 20 volumes run from 50.25 to 69.25, with a
  // mean of 59.75.
  EXPECT_EQ(r.average_volume, 59.75);
  EXPECT_EQ(r.price_decimals, 2);

  // The same candles oldest first give the same answer.
  Style oldest_first;
  oldest_first.oldest_first = true;
  EXPECT_EQ(analyst_answer(csv(CHINESE_HEADER, bars, oldest_first)), analyst_answer(newest_first));

  // A falling series reads as a downtrend.
  std::vector<double> falling = rising(60);
  // Closes now fall from 160 to 101 without a single gain, which puts the RSI at 0 and brings the
  // word "oversold" into the answer.
  std::reverse(falling.begin(), falling.end());
  const Reading down = reading_of(csv(ENGLISH_HEADER, bars_of(falling)));
  EXPECT_EQ(down.trend, Trend::down);
  EXPECT_EQ(down.rsi14, 0.0);
  EXPECT_TRUE(has(analyst_answer(csv(ENGLISH_HEADER, bars_of(falling))), "oversold"));
}

TEST(ChatAnalyst, AnswersInChineseOnlyForAChineseHeaderAndReadsColumnsByPosition) {
  const std::vector<Bar> bars = bars_of(rising(30));
  const std::string prefix = "Please analyze the trend of the following K-line data:\n";
  const std::string chinese =
      analyst_answer("请分析以下K线数据的走势:\n" + csv(CHINESE_HEADER, bars));
  const std::string english = analyst_answer(prefix + csv(ENGLISH_HEADER, bars));
  const std::string german = analyst_answer(prefix + csv(GERMAN_HEADER, bars));

  // With 30 rows the last 20 closes run from 111 to 130, hence 120.50; the change is 29 / 101, or
  // 28.71 percent.
  for (const char* part :
       {"## K线技术分析", "### 均线", "- SMA20：120.50", "### 结论", "风险", "警告",
        "数据行数：30 行", "2024-03-01 00:00:00 至 2024-03-02 05:00:00"}) {
    EXPECT_TRUE(has(chinese, part)) << part << "\n" << chinese;
  }
  for (const char* part :
       {"## K-line technical reading",
        "- Rows: 30, from 2024-03-01 00:00:00 to 2024-03-02 05:00:00", "- Last close: 130.00",
        "- Change over the period: +29.00 (+28.71%)", "- SMA 20: 120.50, price is above it",
        "- Highest high: 131.00 at 2024-03-02 05:00:00", "### Conclusion", "Warning", "risk"}) {
    EXPECT_TRUE(has(english, part)) << part << "\n" << english;
  }
  EXPECT_FALSE(has(english, "风险"));
  // An unfamiliar header falls back to English. Equality of the whole text also shows that the
  // German column names neither alter a figure nor appear in the answer.
  EXPECT_EQ(german, english);
  EXPECT_EQ(analyst_answer(prefix + csv(ENGLISH_HEADER, bars)), english);
}

TEST(ChatAnalyst, SaysWhichFiguresNeedMoreRows) {
  struct Case {
    std::size_t rows;
    std::vector<std::string> says;
  };
  // The row counts straddle the needs of the figures: 30 is enough for SMA 20 and RSI 14 but not
  // SMA 50, and 10 is too few for all three, while the volume average shrinks to the rows there
  // are. The single row has high 102, low 100 and close 101, so P = 303 / 3 = 101, S1 = 2 * 101 -
  // 102 = 100 and R1 = 2 * 101 - 100 = 102.
  const std::vector<Case> cases = {
      {30,
       {"- SMA 20: 120.50", "- SMA 50: not enough data (needs 50 rows, has 30)",
        "RSI 14 (Wilder): 100.00"}},
      {10,
       {"- SMA 20: not enough data (needs 20 rows, has 10)",
        "- RSI 14 (Wilder): not enough data (needs 15 rows, has 10)", "10-row average",
        "- Trend: up: too few rows for the averages"}},
      {1,
       {"- Rows: 1, from 2024-03-01 00:00:00 to 2024-03-01 00:00:00",
        "- Change over the period: 0.00 (0.00%)",
        "- Pivot levels of the newest candle: S1 100.00, P 101.00, R1 102.00"}},
  };
  for (const Case& c : cases) {
    const std::vector<Bar> bars = bars_of(rising(c.rows));
    const std::string answer = analyst_answer(csv(ENGLISH_HEADER, bars));
    for (const std::string& part : c.says) EXPECT_TRUE(has(answer, part)) << part << "\n" << answer;
  }
  EXPECT_TRUE(has(analyst_answer(csv(CHINESE_HEADER, bars_of(rising(30)))),
                  "- SMA50：数据不足（需要 50 行，现有 30 行）"));
}

TEST(ChatAnalyst, FindsSwingSupportAndResistance) {
  // Swing lows lie at 8 and 10.5, and highs are two above the lows, so the swing high is 12 + 2 =
  // 14. The low at 10.5 has just two rows after it, so a rule that needed more rows on each side
  // would miss it.
  const std::vector<double> lows = {10, 9, 8, 9, 10, 11, 12, 11, 10.5, 11, 11.5};
  std::vector<Bar> bars;
  for (const double low : lows) bars.push_back({low + 1, low + 2, low, low + 1, 5});
  const Reading r = reading_of(csv(ENGLISH_HEADER, bars));
  EXPECT_EQ(r.last_close, 12.5);
  // Of the swing lows under the last close of 12.5, the nearest is taken.
  EXPECT_EQ(r.support, 10.5);     // the swing low at 8 is further away
  EXPECT_EQ(r.resistance, 14.0);  // the swing high of the candle with low 12
  // From the newest bar, with high 13.5, low 11.5 and close 12.5: P = 37.5 / 3 = 12.5, S1 = 25 -
  // 13.5 and R1 = 25 - 11.5.
  EXPECT_EQ(r.pivot, 12.5);
  EXPECT_EQ(r.support1, 11.5);
  EXPECT_EQ(r.resistance1, 13.5);
  EXPECT_EQ(r.average_volume, 5);
}

TEST(ChatAnalyst, ToleratesCsvVariantsAndKeepsTheDataPrecision) {
  const std::vector<Bar> bars = bars_of(rising(25));
  const std::string plain = analyst_answer(csv(ENGLISH_HEADER, bars));

  Style lf;
  lf.eol = "\n";
  Style quoted;
  quoted.quoted = true;
  // Covers blanks around quoted fields and a doubled quote, which stands for one quote character
  // inside a quoted field.
  const std::string spaced_header =
      "\"Time\", \"Open\" ,High,Low,\"Close \"\"last\"\"\",Volume,Amount";
  const std::vector<std::string> variants = {
      csv(ENGLISH_HEADER, bars, lf),
      csv(ENGLISH_HEADER, bars, quoted),
      "\xEF\xBB\xBF" + csv(ENGLISH_HEADER, bars),
      "Please analyze the trend of the following K-line data:\n\n" + csv(spaced_header, bars) +
          "\nThanks, and keep it short.\n",
  };
  // Line ends, quoting, a byte order mark and text around the table must not change a single
  // character of the answer.
  for (const std::string& variant : variants) EXPECT_EQ(analyst_answer(variant), plain) << variant;

  // A row whose numbers cannot be read is left out and mentioned.
  std::string broken = csv(ENGLISH_HEADER, bars);
  // The bad row goes in between 11:00 and 10:00, so the rows after it must still be read. It has
  // the right number of fields and a valid time; only the open "abc" is unreadable.
  broken.insert(broken.find("2024-03-01 10:00:00"), "2024-03-01 10:30:00,abc,1,1,1,1,1\r\n");
  const std::string with_broken = analyst_answer(broken);
  EXPECT_TRUE(has(with_broken, "Rows left out because they could not be read: 1")) << with_broken;
  EXPECT_TRUE(has(with_broken, "- Rows: 25,")) << with_broken;

  // Prices keep the decimals the data has, also from exponent forms.
  const std::string small =
      "Time,Open,High,Low,Close,Volume,Amount\n"
      "2024-03-01 01:00:00,0.1234,0.1301,0.12,1.5e-05,7,1\n"
      "2024-03-01 00:00:00,0.1234,0.1301,0.12,0.1234,7,1\n";
  const Reading r = reading_of(small);
  // 1.5e-05 is 0.000015, which needs six decimals, more than the four of 0.1234; the finest price
  // sets the precision for the reading.
  EXPECT_EQ(r.price_decimals, 6);
  EXPECT_TRUE(has(write_reading(r), "- Last close: 0.000015\n")) << write_reading(r);
  const std::string whole =
      "Time,Open,High,Low,Close,Volume,Amount\n"
      "2024-03-01 00:00:00,42000,42100,41900,42050,3,1\n";
  EXPECT_TRUE(has(analyst_answer(whole), "- Last close: 42050\n"));
}

TEST(ChatAnalyst, ReadsClosedCandlesOnlyWhenTheMessageNamesAFileWhoseNewestFormed) {
  // Pins the time zone until the test ends, so that comparing the time in the file name with the
  // candle times does not depend on the machine.
  const test::ScopedTimeZone utc("UTC0");
  const std::vector<Bar> bars = bars_of(rising(60));  // the newest starts 2024-03-03 11:00
  // The rows that must remain once the newest is left out: 59 of them, the last closing at 159.
  const std::vector<Bar> closed(bars.begin(), bars.end() - 1);
  // The program's instruction names the file; this one was downloaded at
  // 11:20, while the newest hour formed.
  const auto named = [](const std::string& name) {
    return "Please analyze the trend of the following K-line data (" + name + "):\n";
  };
  // The name carries the candle length, 1H, and the download time, 11:20:00. The candle that
  // starts at 11:00 closes at 12:00, so it was still open.
  const std::string forming_name = "BTC-USDT_1H_60items_20240303112000.csv";
  struct Wording {
    const char* header;
    const char* last_close;
    const char* sentence;
  };
  const Wording languages[] = {
      {ENGLISH_HEADER, "- Last close: ",
       "- The newest candle, from 2024-03-03 11:00:00, was still forming when the file was "
       "downloaded: its price so far, 160.00, and its volume are left out of every figure "
       "here.\n"},
      {CHINESE_HEADER, "- 最新收盘价：",
       "- 最新一根K线（2024-03-03 11:00:00 开始）在下载时尚未收盘：其目前价格 160.00 "
       "与成交量均未计入本分析的各项数据。\n"},
  };
  for (const auto& [header, last_close, sentence] : languages) {
    SCOPED_TRACE(header);
    // The reading of the closed candles, with the sentence after the last
    // close of the overview.
    std::string expected = analyst_answer(csv(header, closed));
    // Finds the label, then the end of its line, and inserts at the start of the next. Since the
    // rest comes from an analysis of the closed rows alone, a figure that still counted the
    // forming candle would break the equality.
    expected.insert(expected.find('\n', expected.find(last_close)) + 1, sentence);
    const std::string answer = analyst_answer(named(forming_name) + csv(header, bars));
    EXPECT_EQ(answer, expected);
    EXPECT_TRUE(has(answer, "159")) << answer;  // the last closed hour's close
  }
  // Downloaded when the hour had closed, or not named: every row is read.
  const std::string whole = analyst_answer(csv(ENGLISH_HEADER, bars));
  // The boundary case: a download at exactly 12:00:00 finds the 11:00 candle closed, so it is read
  // like the rest.
  EXPECT_EQ(
      analyst_answer(named("BTC-USDT_1H_60items_20240303120000.csv") + csv(ENGLISH_HEADER, bars)),
      whole);
  EXPECT_EQ(analyst_answer(named("candles.csv") + csv(ENGLISH_HEADER, bars)), whole);
  // A file of one forming candle leaves nothing closed to read.
  const std::string lone = analyst_answer(named("BTC-USDT_1H_1items_20240301002000.csv") +
                                          csv(ENGLISH_HEADER, {bars.front()}));
  // Downloaded at 00:20, inside the hour of its one row. The answer must say so, not claim that
  // the message held no candles.
  EXPECT_TRUE(has(lone, "There is no closed candle to read.")) << lone;
  EXPECT_TRUE(has(lone, "from 2024-03-01 00:00:00, was still forming")) << lone;
}

TEST(ChatAnalyst, AnswersPolitelyWithoutCandles) {
  // The array holds a zero byte, so the string below is built with an explicit length, less the
  // terminator; from a plain pointer it would end after two bytes.
  static constexpr char JUNK[] = "\xff\xfe\x00\x01,\x80\xc0,2024-03-01";
  // Near misses as well as plain text: a header without rows, a month 13, a row with a valid time
  // but no numbers, and a quote that is never closed.
  const std::vector<std::string> english = {
      "",
      "hello",
      "Please analyze the trend of the following K-line data:\n",
      "Please analyze the trend of the following K-line data:\nTime,Open,High,Low,Close,Volume,"
      "Amount\r\n",
      "2024-13-01 00:00:00 is not a row",
      "Time,Open\n2024-03-01 00:00:00,abc,def,ghi,jkl,mno,pqr\n",
      "\"2024-03-01 00:00:00,1,2,3,4,5,6\n",
      std::string(JUNK, sizeof JUNK - 1),
  };
  for (const std::string& message : english) {
    const std::string answer = analyst_answer(message);
    EXPECT_TRUE(has(answer, "could not find any candle data")) << message << "\n" << answer;
    // The finder must report nothing too, so the polite answer stems from an absent series and not
    // from an empty one.
    EXPECT_FALSE(find_candles(message)) << message;
  }
  // The apology keeps to the language of the message even when there is no row to read.
  EXPECT_TRUE(
      has(analyst_answer("请分析以下K线数据的走势:\n时间,开盘,最高,最低,收盘,成交量,成交额\n"),
          "没有找到K线数据"));
}

}  // namespace
}  // namespace kd::chat
