// The indicator library and the digest against figures computed on their own
// (tests/data/market_figures.py, which also wrote the fixture file and its
// English digest).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "market/candle_table.h"
#include "market/indicators.h"
#include "market/number_text.h"
#include "shell/texts.h"
#include "support/scoped_language.h"
#include "support/scoped_time_zone.h"
#include "support/temp_dir.h"
#include "workflow/digest.h"

namespace kd {
namespace {

using namespace kd::market;

// The path is built from the KD_SOURCE_DIR macro, not from the working directory, so the test
// program can be started from another folder.
std::string fixture_text() {
  return test::read_file(std::string(KD_SOURCE_DIR) + "/tests/data/market_candles.csv");
}

// The English digest of the fixture as market_figures.py writes it.
std::string fixture_digest() {
  return test::read_file(std::string(KD_SOURCE_DIR) + "/tests/data/market_digest_en.txt");
}

// Uses ADD_FAILURE with a plain return because ASSERT macros return nothing and so cannot stand in
// a function that yields a value. The calling test runs on with a default Reading after that
// failure, and its own ASSERT lines have to stop it.
Reading fixture_reading() {
  const std::optional<CandleSeries> series = find_candles(fixture_text());
  if (!series) {
    ADD_FAILURE() << "the fixture holds no candles";
    return {};
  }
  return read_series(*series);
}

TEST(Indicators, MatchAnIndependentComputationOverTheFixture) {
  const Reading r = fixture_reading();
  ASSERT_EQ(r.rows, 260u);
  // ASSERT and not EXPECT: the table below dereferences these optionals, and reading an empty one
  // is undefined behaviour. 260 rows are enough for the longest window, the 200 of sma200.
  ASSERT_TRUE(r.sma200 && r.ema12 && r.ema26 && r.macd && r.rsi14 && r.atr14 && r.bollinger &&
              r.support && r.resistance);
  const std::pair<const char*, std::pair<double, double>> figures[] = {
      {"sma20", {*r.sma20, 1060.582500000000}},
      {"sma50", {*r.sma50, 1043.064000000000}},
      {"sma200", {*r.sma200, 1053.442550000000}},
      {"ema12", {*r.ema12, 1071.999516034312}},
      {"ema26", {*r.ema26, 1059.815806918526}},
      {"macd", {r.macd->line, 12.183709115786}},
      {"signal", {r.macd->signal, 9.597789927495}},
      {"histogram", {r.macd->histogram, 2.585919188291}},
      {"rsi14", {*r.rsi14, 71.504460282579}},
      {"atr14", {*r.atr14, 11.118360252166}},
      {"upper", {r.bollinger->upper, 1092.360132306388}},
      {"middle", {r.bollinger->middle, 1060.582500000000}},
      {"lower", {r.bollinger->lower, 1028.804867693612}},
      {"average_volume", {r.average_volume, 96.171800000000}},
      {"support", {*r.support, 1036.21}},
      {"resistance", {*r.resistance, 1090.25}},
  };
  for (const auto& [name, values] : figures) {
    // The tolerance is relative, so large and small figures are held to the same number of digits:
    // about 1e-6 for an average near 1060, about 1e-8 for the signal near 9.6.
    EXPECT_NEAR(values.first, values.second, 1e-9 * std::abs(values.second)) << name;
  }
  EXPECT_EQ(r.price_decimals, 2);
  EXPECT_EQ(r.volume_decimals, 3);
}

TEST(Indicators, AFigureNeedsItsRowsAndNoMore) {
  // Closes 1, 2, 3, ...: every figure is defined from its own count on.
  const auto closes = [](std::size_t n) {
    std::vector<double> values;
    for (std::size_t i = 1; i <= n; ++i) values.push_back(static_cast<double>(i));
    return values;
  };
  EXPECT_FALSE(exponential_average(closes(11), 12));
  EXPECT_EQ(exponential_average(closes(12), 12), 6.5);  // the seed: a plain mean
  EXPECT_FALSE(macd(closes(33), 12, 26, 9));
  ASSERT_TRUE(macd(closes(34), 12, 26, 9));
  EXPECT_FALSE(bollinger_bands(closes(19), 20, 2));
  const std::optional<Bollinger> flat = bollinger_bands(std::vector<double>(20, 5.0), 20, 2);
  ASSERT_TRUE(flat);
  EXPECT_EQ(flat->upper, 5.0);
  EXPECT_EQ(flat->lower, 5.0);

  // A steady rise of 1 a row: both averages lag by a fixed amount, so MACD
  // settles at the difference of the lags and its signal joins it.
  const std::optional<Macd> steady = macd(closes(400), 12, 26, 9);
  ASSERT_TRUE(steady);
  EXPECT_NEAR(steady->line, (26.0 - 1) / 2 - (12.0 - 1) / 2, 1e-9);
  EXPECT_NEAR(steady->histogram, 0.0, 1e-9);

  std::vector<Candle> candles;
  for (int i = 0; i < 14; ++i) candles.push_back({0, 10, 12, 9, 10, 1});
  EXPECT_FALSE(wilder_atr(std::vector<Candle>(candles.begin(), candles.end() - 1), 14));
  EXPECT_EQ(wilder_atr(candles, 14), 3.0);
  // A gap above the close before counts from that close.
  candles.push_back({0, 20, 21, 20, 21, 1});
  EXPECT_NEAR(*wilder_atr(candles, 14), (3.0 * 13 + 11.0) / 14, 1e-12);
}

// Entry i of a series is the last-value figure of the first i + 1 values,
// NaN exactly where that is absent: what a chart draws at a candle is what
// the digest of the file up to it quotes.
TEST(Indicators, EachSeriesEntryIsTheFigureOfTheValuesUpToIt) {
  const Reading r = fixture_reading();  // also checks that the fixture has candles
  ASSERT_EQ(r.rows, 260u);
  const std::optional<CandleSeries> series = find_candles(fixture_text());
  std::vector<double> closes;
  for (const Candle& c : series->candles) closes.push_back(c.close);
  const auto same = [](const std::vector<double>& series, std::size_t i,
                       const std::optional<double>& figure) {
    return figure ? series[i] == *figure : std::isnan(series[i]);
  };
  const std::vector<double> sma = simple_average_series(closes, 20);
  const std::vector<double> ema = exponential_average_series(closes, 12);
  const std::vector<double> rsi = wilder_rsi_series(closes, 14);
  const MacdSeries m = macd_series(closes, 12, 26, 9);
  const BollingerSeries b = bollinger_series(closes, 20, 2);
  for (std::size_t i = 0; i < closes.size(); ++i) {
    SCOPED_TRACE(i);
    const std::vector<double> prefix(closes.begin(), closes.begin() + i + 1);
    EXPECT_TRUE(same(sma, i, simple_average(prefix, 20)));
    EXPECT_TRUE(same(ema, i, exponential_average(prefix, 12)));
    EXPECT_TRUE(same(rsi, i, wilder_rsi(prefix, 14)));
    const std::optional<Macd> macd_figure = macd(prefix, 12, 26, 9);
    EXPECT_TRUE(same(m.signal, i, macd_figure ? std::optional(macd_figure->signal) : std::nullopt));
    EXPECT_TRUE(
        same(m.histogram, i, macd_figure ? std::optional(macd_figure->histogram) : std::nullopt));
    const std::optional<Bollinger> bands = bollinger_bands(prefix, 20, 2);
    EXPECT_TRUE(same(b.upper, i, bands ? std::optional(bands->upper) : std::nullopt));
    EXPECT_TRUE(same(b.lower, i, bands ? std::optional(bands->lower) : std::nullopt));
  }
  // The line of MACD exists from the slow average's first value on.
  EXPECT_TRUE(std::isnan(m.line[24]));
  EXPECT_FALSE(std::isnan(m.line[25]));
}

// The carried sums of a long series do not drift: a million values far
// from zero with small moves give the plain mean of each window.
TEST(Indicators, ALongSeriesAverageAndItsBandsStayThoseOfTheirWindow) {
  std::vector<double> values;
  for (std::int64_t i = 0; i < 1'000'000; ++i)
    values.push_back(40000 + static_cast<double>(i * 7919 % 1000) * 0.1);
  const std::vector<double> sma = simple_average_series(values, 200);
  for (const std::size_t end : {199u, 200u, 398u, 399u, 500'123u, 999'999u}) {
    double sum = 0;
    for (std::size_t j = end - 199; j <= end; ++j) sum += values[j];
    EXPECT_NEAR(sma[end], sum / 200, 1e-9) << end;
  }
  // Nor do the bands' carried sums of squares: each window's deviation is
  // that of its values from their mean, as two passes over it give.
  const BollingerSeries bands = bollinger_series(values, 20, 2);
  for (const std::size_t end : {19u, 20u, 39u, 500'123u, 999'999u}) {
    double sum = 0, squares = 0;
    for (std::size_t j = end - 19; j <= end; ++j) sum += values[j];
    for (std::size_t j = end - 19; j <= end; ++j) {
      squares += (values[j] - sum / 20) * (values[j] - sum / 20);
    }
    EXPECT_NEAR(bands.upper[end] - bands.middle[end], 2 * std::sqrt(squares / 20), 1e-7) << end;
  }
  for (const std::size_t period : {0u, 1'000'001u}) {
    for (const double v : simple_average_series(values, period)) ASSERT_TRUE(std::isnan(v));
  }
}

TEST(Indicators, TheSimpleAverageSeriesOfAShortList) {
  const std::vector<double> list = {1, 2, 3, 4, 5, 6};
  const std::vector<double> three = simple_average_series(list, 3);
  ASSERT_EQ(three.size(), 6u);
  EXPECT_TRUE(std::isnan(three[0]));
  EXPECT_TRUE(std::isnan(three[1]));
  EXPECT_EQ(three[2], 2);
  EXPECT_EQ(three[5], 5);
  EXPECT_EQ(simple_average_series(list, 1)[4], 5);
  for (const double v : simple_average_series(list, 7)) EXPECT_TRUE(std::isnan(v));
  for (const double v : simple_average_series(list, 0)) EXPECT_TRUE(std::isnan(v));
  // A long list of large prices stays exact to the cent.
  std::vector<double> long_list;
  for (int i = 0; i < 200'000; ++i)
    long_list.push_back(1e6 + (i % 7) * 0.01 + (i % 3 == 0 ? 1e5 : 0));
  const std::vector<double> sixty = simple_average_series(long_list, 60);
  for (const std::size_t i : {59u, 4096u, 100'000u, 199'999u}) {
    double sum = 0;
    for (std::size_t k = i - 59; k <= i; ++k) sum += long_list[k];
    EXPECT_NEAR(sixty[i], sum / 60, 1e-6) << i;
  }
}

TEST(Indicators, NumbersAreWrittenWithTheirDecimals) {
  EXPECT_EQ(fixed_text(42000.5, 2), "42000.50");
  // A negative value that rounds to zero must lose its sign, or the text would read "-0.00".
  EXPECT_EQ(fixed_text(-0.001, 2), "0.00");
  EXPECT_EQ(fixed_text(0.000012346, 8), "0.00001235");
  EXPECT_EQ(signed_fixed_text(12.5, 1), "+12.5");
  EXPECT_EQ(signed_fixed_text(-3, 2), "-3.00");
  // Zero has no direction, so it gets no plus sign.
  EXPECT_EQ(signed_fixed_text(0, 2), "0.00");
}

// A row's time is kept as the text writes it, and as the file reader's
// seconds of the wall clock, its missing parts 0; the rows come oldest first.
TEST(CandleTable, TimesAreTheTextsAndTheFileReadersSeconds) {
  const std::optional<CandleSeries> series = find_candles(
      "2024-03-01 08:30:15,1,2,0.5,1.5,10\n"
      "2024-03-01T08:30,1,2,0.5,1.5,10\n"
      "2024-03-01,1,2,0.5,1.5,10\n");
  ASSERT_TRUE(series);
  EXPECT_EQ(series->times,
            (std::vector<std::string>{"2024-03-01", "2024-03-01T08:30", "2024-03-01 08:30:15"}));
  std::vector<std::int64_t> times;
  for (const Candle& candle : series->candles) times.push_back(candle.time);
  std::int64_t midnight = 0;
  ASSERT_TRUE(parse_local_time("2024-03-01 00:00:00", midnight));
  EXPECT_EQ(times, (std::vector<std::int64_t>{midnight, midnight + 8 * 3600 + 30 * 60,
                                              midnight + 8 * 3600 + 30 * 60 + 15}));
}

TEST(Digest, MatchesTheIndependentComputationInEnglish) {
  test::ScopedLanguage english("en");
  EXPECT_EQ(candle_digest(fixture_text()), fixture_digest());
  // A header without rows gives an empty digest, not a title that announces zero rows.
  EXPECT_EQ(candle_digest("Time,Open,High,Low,Close,Volume,Amount\n"), "");
}

TEST(Digest, EveryLanguageLabelsTheSameFiguresAndNoLineReadsAsACandle) {
  const std::string csv = fixture_text();
  const std::optional<CandleSeries> alone = find_candles(csv);
  ASSERT_TRUE(alone);
  for (const kd::Language& language : LANGUAGES) {
    test::ScopedLanguage scoped(language.code);
    const std::string digest = candle_digest(csv);
    EXPECT_TRUE(digest.starts_with(fill(tr("digest_title"), "260") + ":\n")) << language.code;
    // The line count is the same for each language, so a translation that adds or drops a line
    // break fails here.
    EXPECT_EQ(std::count(digest.begin(), digest.end(), '\n'), 12) << language.code;
    // Figures are written alike in each language, with a decimal point and no grouping: 71.50 is
    // the RSI of 71.504 and 11.12 the ATR of 11.118 from the test above.
    for (const char* figure : {"1081.93", "1101.71", "2024-05-07 04:00:00", "71.50", "11.12",
                               "104.473", "1036.21", "1090.25"}) {
      EXPECT_NE(digest.find(figure), std::string::npos) << language.code << " " << figure;
    }
    EXPECT_EQ(digest.find("{}"), std::string::npos) << language.code;
    // The local analyst finds the same rows after the digest as without it.
    const std::optional<CandleSeries> after = find_candles("Analyze:\n" + digest + "\n" + csv);
    ASSERT_TRUE(after) << language.code;
    // A digest line taken for a candle would change the number of rows or the time of the first
    // one.
    EXPECT_EQ(after->candles.size(), alone->candles.size()) << language.code;
    EXPECT_EQ(after->candles.front().time, alone->candles.front().time) << language.code;
  }
}

TEST(Digest, AFormingNewestCandleIsNamedAndLeftOutOfEveryFigure) {
  const test::ScopedTimeZone utc("UTC0");
  const std::string csv = fixture_text();
  // The fixture without its newest row (19:00), which the file's name says
  // was still forming when it was downloaded at 19:30.
  const std::string closed_csv =
      csv.substr(0, csv.find('\n') + 1) + csv.substr(csv.find('\n', csv.find('\n') + 1) + 1);
  const std::string forming_name = "ETH-USDT_1H_260items_20240511193000.csv";
  for (const kd::Language& language : LANGUAGES) {
    test::ScopedLanguage scoped(language.code);
    SCOPED_TRACE(language.code);
    // Every figure is that of the closed rows; the title counts them, and a
    // line after the period names the forming candle and its price so far.
    std::string expected = candle_digest(closed_csv);
    const std::string title = fill(tr("digest_title"), "259") + ":\n";
    ASSERT_TRUE(expected.starts_with(title));
    expected.replace(0, title.size(), fill(tr("digest_title_closed"), "259") + ":\n");
    const std::string forming_line =
        "- " + fill(fill(tr("digest_forming"), "2024-05-11 19:00:00"), "1081.93") + "\n";
    expected.insert(expected.find('\n', expected.find('\n') + 1) + 1, forming_line);
    const std::string digest = candle_digest(csv, forming_name);
    EXPECT_EQ(digest, expected);
    EXPECT_EQ(digest.find("{}"), std::string::npos);
    // The local analyst finds the same rows after this digest as without it.
    const std::optional<CandleSeries> after = find_candles("Analyze:\n" + digest + "\n" + csv);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->candles.size(), 260u);
    // A lone forming candle: the title and the line, no figures.
    const std::string alone = csv.substr(0, csv.find('\n', csv.find('\n') + 1) + 1);
    EXPECT_EQ(candle_digest(alone, forming_name),
              fill(tr("digest_title_closed"), "0") + ":\n" + forming_line);
  }
  test::ScopedLanguage english("en");
  EXPECT_TRUE(
      candle_digest(csv, forming_name)
          .starts_with(
              "Figures computed from the 259 closed rows of the file:\n"
              "- Period: 2024-05-01 00:00:00 to 2024-05-11 18:00:00\n"
              "- Still forming at the download and left out of the figures: the candle from "
              "2024-05-11 19:00:00, price so far 1081.93\n"
              "- Close: first 1004.92, last 1084.34,"))
      << candle_digest(csv, forming_name);
  // Downloaded as the hour closed, or under a name that does not say: the
  // fixture's own digest.
  for (const char* name : {"ETH-USDT_1H_260items_20240511200000.csv", "candles.csv", ""}) {
    EXPECT_EQ(candle_digest(csv, name), fixture_digest()) << name;
  }
}

TEST(Digest, FewRowsLeaveTheLongerFiguresOpen) {
  test::ScopedLanguage english("en");
  // The rows come newest first, as in a data file. The two volumes average (10.12345678 + 30) / 2
  // = 20.06172839, and the last one divided by that is the 0.50x expected below.
  const std::string digest = candle_digest(
      "Time,Open,High,Low,Close,Volume,Amount\n"
      "2024-01-01 00:01:00,1.5,2.25,1.0,2.0,10.12345678,20\n"
      "2024-01-01 00:00:00,1.0,1.75,0.5,1.5,30,45\n");
  // First and last go by time and not by place in the text: the older close is 1.50, in the lower
  // row, and 0.50 / 1.50 is the +33.33%.
  EXPECT_NE(digest.find("- Close: first 1.50, last 2.00, change +0.50 (+33.33%)\n"),
            std::string::npos)
      << digest;
  EXPECT_NE(digest.find("- SMA 20 / 50 / 200: — / — / —\n"), std::string::npos) << digest;
  EXPECT_NE(digest.find("- MACD (12, 26, 9): —, signal —, histogram —\n"), std::string::npos);
  EXPECT_NE(digest.find("- RSI 14: —\n"), std::string::npos);
  // Volumes keep their own decimals, however many.
  EXPECT_NE(
      digest.find("- Last volume 10.12345678, average of the last 2 rows 20.06172839 (0.50x)\n"),
      std::string::npos)
      << digest;
}

}  // namespace
}  // namespace kd
