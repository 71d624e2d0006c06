// The local candle data service's answers, called directly (no network).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "candles/candle_service.h"

namespace kd::candles {
namespace {

using nlohmann::json;

// Times are in milliseconds since 1970 UTC, the unit of the start times in the replies.
constexpr std::int64_t MINUTE = 60'000;
constexpr std::int64_t HOUR = 60 * MINUTE;
constexpr std::int64_t DAY = 24 * HOUR;
// 2024-02-29 13:47:05.250 UTC, a Thursday in a leap year.
constexpr std::int64_t NOW = 1'709'214'425'250;

// One candle in two forms: numbers for arithmetic, and the text as sent for exact comparisons,
// where a changed last digit or a lost trailing zero must show.
struct Row {
  std::int64_t start = 0;
  double open = 0, high = 0, low = 0, close = 0, volume = 0, volume_base = 0, turnover = 0;
  std::vector<std::string> text;  // the nine fields as sent
};

// The limit is text, so that malformed ones and spellings such as "0250" can be sent. The moment
// is passed in, which keeps the answers independent of the real clock.
Reply ask(const std::string& inst, const std::string& bar, const std::string& limit,
          std::int64_t now = NOW, const ServiceOptions& options = {}) {
  return answer_candles({{"instId", inst}, {"bar", bar}, {"limit", limit}}, options, now);
}

// The rows of a success reply; a reply of any other shape fails the test.
std::vector<Row> rows_of(const Reply& reply) {
  // EXPECT rather than ASSERT, because ASSERT needs a function that returns nothing. If a key is
  // missing, at() throws and GoogleTest reports that as a failure.
  EXPECT_EQ(reply.status, 200) << reply.body;
  const json body = json::parse(reply.body);
  EXPECT_EQ(body.at("code"), "0");
  EXPECT_EQ(body.at("msg"), "synthetic candles: made-up prices, not an exchange's");
  std::vector<Row> rows;
  for (const json& item : body.at("data")) {
    Row row;
    row.text = item.get<std::vector<std::string>>();
    EXPECT_EQ(row.text.size(), 9u);
    // After a row of the wrong size has been reported, this keeps the indexes up to 8 in range. A
    // field that was missing is then empty, and stoll or stod throws on it.
    row.text.resize(9);
    row.start = std::stoll(row.text[0]);
    row.open = std::stod(row.text[1]);
    row.high = std::stod(row.text[2]);
    row.low = std::stod(row.text[3]);
    row.close = std::stod(row.text[4]);
    row.volume = std::stod(row.text[5]);
    row.volume_base = std::stod(row.text[6]);
    row.turnover = std::stod(row.text[7]);
    rows.push_back(std::move(row));
  }
  // A reply without a row count is taken as 0, so it passes only with an empty list.
  EXPECT_EQ(rows.size(), reply.rows.value_or(0));
  return rows;
}

std::vector<Row> fetch(const std::string& inst, const std::string& bar, int limit,
                       std::int64_t now = NOW) {
  return rows_of(ask(inst, bar, std::to_string(limit), now));
}

std::vector<double> closes(const std::vector<Row>& rows) {
  std::vector<double> out;
  for (const Row& row : rows) out.push_back(row.close);
  return out;
}

// Takes a copy because it sorts. For an even count it returns the upper of the two middle values,
// so 1, 2, 3, 4 give 3; an empty list gives 0.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0.0 : values[values.size() / 2];
}

// Counts the digits as written, trailing zeros included: "37000.10" gives 2, and a number without
// a point gives 0.
std::size_t decimals(const std::string& number) {
  const auto point = number.find('.');
  return point == std::string::npos ? 0 : number.size() - point - 1;
}

TEST(CandleService, SameInstrumentAndBarGiveTheSameCandlesForTheSameStartTimes) {
  const Reply first = ask("BTC-USDT", "1H", "300");
  EXPECT_EQ(ask("BTC-USDT", "1H", "300").body, first.body);

  // Seven hours later and with another count, the overlapping candles are
  // unchanged; the one that was forming is now closed.
  const std::vector<Row> earlier = rows_of(first);
  const std::vector<Row> later = fetch("BTC-USDT", "1H", 50, NOW + 7 * HOUR);
  ASSERT_EQ(later.size(), 50u);
  // Seven hours add seven newer rows at the front, so row i of the earlier reply is row i + 7 of
  // the later one, and 43 of its 50 rows overlap. Adding to i, rather than subtracting from the
  // size, avoids an unsigned value below zero.
  for (std::size_t i = 0; i + 7 < later.size(); ++i) {
    const Row& was = earlier[i];
    const Row& now = later[i + 7];
    ASSERT_EQ(now.start, was.start);
    // Field 0 has just been compared as the start, and field 8 may rightly change when the forming
    // candle closes; the fields between must be the same to the character.
    for (std::size_t field = 1; field < 8; ++field) {
      EXPECT_EQ(now.text[field], was.text[field]) << "row " << i << " field " << field;
    }
    EXPECT_EQ(now.text[8], "1");
  }
  EXPECT_EQ(earlier[0].text[8], "0");

  const std::vector<double> btc = closes(earlier);
  // Each pair differs from BTC-USDT at 1H in one respect: the base, the swap market or the
  // interval.
  for (const auto& [inst, bar] : std::vector<std::pair<std::string, std::string>>{
           {"ETH-USDT", "1H"}, {"BTC-USDT-SWAP", "1H"}, {"BTC-USDT", "2H"}}) {
    EXPECT_NE(closes(fetch(inst, bar, 300)), btc) << inst << " " << bar;
  }
}

// Every interval at an ordinary moment, and the calendar ones at and just
// before their boundaries.
TEST(CandleService, TimesAlignToTheIntervalNewestFirstEndingWithTheFormingCandle) {
  using namespace std::chrono;
  // Weeks and months need rules of their own: 1970 began on a Thursday, so Monday starts are no
  // multiples of seven days from zero, and months differ in length.
  enum Step { fixed, week, month };
  struct Case {
    const char* bar;
    Step step;
    std::int64_t length;  // fixed steps only
    std::int64_t now;
  };
  // At a boundary the new candle has already begun, while a millisecond before it the old one is
  // still forming. The calendar cases cover both sides, with a leap February and the turn of a
  // year.
  const std::vector<Case> cases = {
      {"1m", fixed, MINUTE, NOW},
      {"3m", fixed, 3 * MINUTE, NOW},
      {"5m", fixed, 5 * MINUTE, NOW},
      {"15m", fixed, 15 * MINUTE, NOW},
      {"30m", fixed, 30 * MINUTE, NOW},
      {"1H", fixed, HOUR, NOW},
      {"2H", fixed, 2 * HOUR, NOW},
      {"4H", fixed, 4 * HOUR, NOW},
      {"6H", fixed, 6 * HOUR, NOW},
      {"12H", fixed, 12 * HOUR, NOW},
      {"1D", fixed, DAY, NOW},
      {"1D", fixed, DAY, 1'709'251'200'000},  // 2024-03-01 00:00
      {"1W", week, 0, NOW},
      {"1W", week, 0, 1'704'067'200'000},  // Monday 2024-01-01 00:00
      {"1W", week, 0, 1'710'115'199'999},  // Sunday 2024-03-10 23:59:59.999
      {"1M", month, 0, NOW},
      {"1M", month, 0, 1'709'251'200'000},  // 2024-03-01 00:00
      {"1M", month, 0, 1'735'689'599'999},  // 2024-12-31 23:59:59.999
  };
  const auto day_of = [](std::int64_t ms) { return sys_days{days{ms / DAY}}; };
  // Gives the start of the candle after the one at `start`. It is worked out here with calendar
  // arithmetic, apart from the service, to check the rows against.
  const auto next_start = [&](const Case& c, std::int64_t start) -> std::int64_t {
    switch (c.step) {
      case fixed:
        return start + c.length;
      case week:
        return start + 7 * DAY;
      case month:
        // Adding a calendar month keeps the day, so 2024-12-01 becomes 2025-01-01. This relies on
        // starts that fall on the first, which is checked further down.
        return sys_days{year_month_day{day_of(start)} + months{1}}.time_since_epoch().count() * DAY;
    }
    return 0;
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.bar) + " at " + std::to_string(c.now));
    const std::vector<Row> rows = fetch("SOL-USDT", c.bar, 30, c.now);
    ASSERT_EQ(rows.size(), 30u);
    // Together with the next line this says that the newest candle contains the moment asked for.
    // Equality is allowed, since at 00:00 sharp the day's candle starts at that very moment.
    EXPECT_LE(rows[0].start, c.now);
    EXPECT_GT(next_start(c, rows[0].start), c.now);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const std::int64_t start = rows[i].start;
      EXPECT_EQ(rows[i].text[8], i == 0 ? "0" : "1") << "row " << i;
      if (i > 0) {
        // Row i - 1 is the newer neighbour, so equality rules out gaps, overlaps and repeated
        // rows.
        EXPECT_EQ(next_start(c, start), rows[i - 1].start) << "row " << i;
      }
      if (c.step == fixed) {
        EXPECT_EQ(start % c.length, 0) << "row " << i;
      } else {
        EXPECT_EQ(start % DAY, 0) << "row " << i;
        if (c.step == week) {
          EXPECT_EQ(weekday{day_of(start)}, Monday) << "row " << i;
        } else {
          EXPECT_EQ(year_month_day{day_of(start)}.day(), day{1}) << "row " << i;
        }
      }
    }
  }
}

// OHLC invariants, continuity, turnover, and decimals that suit the price, for
// known, low-priced, stable and unknown bases on several intervals.
TEST(CandleService, CandlesKeepPriceInvariantsAndTurnoverMatchesVolume) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"BTC-USDT", "1m"},  {"ETH-USDT-SWAP", "15m"}, {"SHIB-USDT", "1H"},  {"PEPE-USDT-SWAP", "4H"},
      {"USDC-USDT", "1m"}, {"ZQX7-USDT", "1D"},      {"1INCH-USDT", "1W"}, {"BTC-USDT", "1M"},
  };
  for (const auto& [inst, bar] : cases) {
    SCOPED_TRACE(inst + " " + bar);
    const std::vector<Row> rows = fetch(inst, bar, 3000);
    // The exact count is not demanded, as history starts in 1970: at NOW there are only 650
    // months, fewer than the 3000 asked for.
    ASSERT_FALSE(rows.empty());
    // The first row sets the number of decimals, and all four prices of every row must then have
    // as many.
    const std::size_t places = decimals(rows[0].text[1]);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const Row& r = rows[i];
      SCOPED_TRACE("row " + std::to_string(i));
      EXPECT_GE(r.high, std::max(r.open, r.close));
      EXPECT_LE(r.low, std::min(r.open, r.close));
      EXPECT_GT(r.low, 0.0);
      if (i + 1 < rows.size()) {
        // The older neighbour is at i + 1. Texts are compared, so not even a rounding difference
        // between the two prices passes.
        EXPECT_EQ(r.text[1], rows[i + 1].text[4]) << "open is the last close";
      }
      for (std::size_t field = 1; field <= 4; ++field) {
        ASSERT_EQ(decimals(r.text[field]), places) << r.text[field];
      }
      // Four to eight significant digits.
      const double units = r.close * std::pow(10.0, static_cast<double>(places));
      // The price counted in units of its last decimal place: 37000.1 with one place is 370001,
      // six digits.
      EXPECT_GE(units, 1e3) << r.text[4];
      EXPECT_LT(units, 1e8) << r.text[4];
      // The logarithm treats rises and falls alike; 0.5 is a factor of about 1.65 either way.
      EXPECT_LT(std::abs(std::log(r.close / r.open)), 0.5) << "an implausible jump";

      EXPECT_GT(r.volume, 0.0);
      EXPECT_GT(r.volume_base, 0.0);
      // Turnover divided by base volume is an average price, so it must lie between low and high.
      // The slack, one part in 1e9 plus 0.0001, allows for figures rounded when written as text.
      const double slack = 1e-9 * r.turnover + 1e-4;
      EXPECT_GE(r.turnover, r.volume_base * r.low - slack);
      EXPECT_LE(r.turnover, r.volume_base * r.high + slack);
      // Volume times close may miss the turnover by no more than the candle's own relative range:
      // with a low of 99 and a high of 101, by about 0.02. It holds for swaps as well, so their
      // volume too is in units of the base.
      EXPECT_NEAR(r.turnover / (r.volume * r.close), 1.0,
                  (r.high - r.low) / r.low + 1e-4 / r.turnover + 1e-9);
    }
  }
}

TEST(CandleService, PricesWalkAtARealisticLevelAndPace) {
  // Levels: BTC in the tens of thousands, ETH in the thousands; an unknown
  // base keeps one level of its own across intervals.
  for (const auto& [inst, low, high] : std::vector<std::tuple<std::string, double, double>>{
           {"BTC-USDT", 1e4, 1e5}, {"BTC-USDT-SWAP", 1e4, 1e5}, {"ETH-USDT", 1e3, 1e4}}) {
    for (const char* bar : {"5m", "1D", "1M"}) {
      for (const double close : closes(fetch(inst, bar, 2000))) {
        // ASSERT ends the test at the first price outside the band, rather than reporting
        // thousands of them.
        ASSERT_GE(close, low) << inst << " " << bar;
        ASSERT_LT(close, high) << inst << " " << bar;
      }
    }
  }
  // Spot and swap at two intervals go into one list, so the bound on highest over lowest below
  // covers differences between markets and intervals as well as the walk itself.
  std::vector<double> unknown = closes(fetch("QWERTY-USDT", "1H", 3000));
  for (const double close : closes(fetch("QWERTY-USDT-SWAP", "1D", 3000))) unknown.push_back(close);
  const auto [lowest, highest] = std::minmax_element(unknown.begin(), unknown.end());
  EXPECT_LT(*highest / *lowest, 4.5);
  EXPECT_NE(median(closes(fetch("ASDFGH-USDT", "1H", 300))), median(unknown));

  // Pace: the typical candle move grows with the interval and stays in a
  // realistic band; most candles move at all.
  double previous = 0.0;
  // The intervals must stay listed from short to long, because each typical move has to exceed the
  // one before it; `previous` starts at 0 for the first.
  for (const auto& [bar, low, high] : std::vector<std::tuple<std::string, double, double>>{
           {"1m", 2e-5, 3e-3}, {"1H", 5e-4, 2e-2}, {"1D", 3e-3, 0.1}}) {
    const std::vector<Row> rows = fetch("BTC-USDT", bar, 3000);
    std::vector<double> moves;
    for (const Row& r : rows) moves.push_back(std::abs(std::log(r.close / r.open)));
    // The median, so that a few large moves cannot carry an otherwise still series into the band.
    const double typical = median(moves);
    EXPECT_GT(typical, low) << bar;
    EXPECT_LT(typical, high) << bar;
    EXPECT_GT(typical, previous) << bar;
    previous = typical;
    const auto flat = std::count_if(rows.begin(), rows.end(),
                                    [](const Row& r) { return r.text[1] == r.text[4]; });
    // With 3000 rows, fewer than 300 may close at their open. The cast matches the signed count
    // that count_if returns.
    EXPECT_LT(flat, static_cast<long>(rows.size() / 10)) << bar;
  }
}

TEST(CandleService, LimitRunsFromOneToTheCap) {
  EXPECT_EQ(fetch("BTC-USDT", "1H", 1).size(), 1u);
  EXPECT_EQ(fetch("BTC-USDT", "1m", static_cast<int>(DEFAULT_CAP)).size(), DEFAULT_CAP);
  // One past the cap is refused, not cut down to the cap.
  EXPECT_EQ(ask("BTC-USDT", "1m", std::to_string(DEFAULT_CAP + 1)).status, 400);

  const ServiceOptions small{.cap = 250, .fixed_body = std::nullopt};
  EXPECT_EQ(rows_of(ask("ETH-USDT", "5m", "250", NOW, small)).size(), 250u);
  // A leading zero is accepted and read as decimal: 250 rows, not an octal number.
  EXPECT_EQ(rows_of(ask("ETH-USDT", "5m", "0250", NOW, small)).size(), 250u);
  EXPECT_EQ(ask("ETH-USDT", "5m", "251", NOW, small).status, 400);

  const ServiceOptions large{.cap = 100'000, .fixed_body = std::nullopt};
  const std::vector<Row> many = rows_of(ask("ETH-USDT-SWAP", "1m", "100000", NOW, large));
  ASSERT_EQ(many.size(), 100'000u);
  EXPECT_EQ(many.front().text[8], "0");
  // 100,000 rows span 99,999 steps, so equality here also shows that no minute is missing.
  EXPECT_EQ(many.back().start, many.front().start - 99'999 * MINUTE);

  // History starts in 1970: a limit reaching further back gives every candle
  // since then.
  const std::vector<Row> months = rows_of(ask("BTC-USDT", "1M", "100000", NOW, large));
  ASSERT_FALSE(months.empty());
  EXPECT_EQ(months.back().start, 0);
  // The 54 full years from 1970 to 2023 give 648 months, and January and February 2024 make 650,
  // since NOW falls in February.
  EXPECT_EQ(months.size(), static_cast<std::size_t>((2024 - 1970) * 12 + 2));
}

TEST(CandleService, BadParametersGetStatus400WithCode51000AndAPlainMessage) {
  const Query good = {{"instId", "BTC-USDT"}, {"bar", "1H"}, {"limit", "10"}};
  struct Case {
    std::string key;
    std::optional<std::string> value;  // nothing: the key is left out
  };
  // Each case spoils one parameter of a good query. The last limit is given with its length to
  // keep the null character: as a C string it would be "1", which is valid. The 26 digits overflow
  // a 64-bit number and must be refused, not wrapped.
  const std::vector<Case> cases = {
      {"instId", std::nullopt},
      {"instId", ""},
      {"instId", "btc-usdt"},
      {"instId", "BTC-USD"},
      {"instId", "BTCUSDT"},
      {"instId", "BTC-USDT-FUTURES"},
      {"instId", "BTC-USDT-SWAP-"},
      {"instId", "-USDT"},
      {"instId", "USDT-USDT"},
      {"instId", "B TC-USDT"},
      {"instId", "ABCDEFGHIJKLMNOP-USDT"},
      {"bar", std::nullopt},
      {"bar", ""},
      {"bar", "1h"},
      {"bar", "2m"},
      {"bar", "1 D"},
      {"bar", "1Dutc"},
      {"limit", std::nullopt},
      {"limit", ""},
      {"limit", "0"},
      {"limit", "-1"},
      {"limit", "+5"},
      {"limit", "1.5"},
      {"limit", "abc"},
      {"limit", "10 "},
      {"limit", "99999999999999999999999999"},
      {"limit", std::string("1\0", 2)},
  };
  for (const Case& c : cases) {
    Query query = good;
    // Erased first, because emplace does not replace a value already held under the key; this also
    // makes the case where the key is absent.
    query.erase(c.key);
    if (c.value) query.emplace(c.key, *c.value);
    SCOPED_TRACE(c.key + "=" + c.value.value_or("(missing)"));
    const Reply reply = answer_candles(query, {}, NOW);
    EXPECT_EQ(reply.status, 400);
    EXPECT_FALSE(reply.rows);
    const json body = json::parse(reply.body);
    EXPECT_EQ(body.at("code"), "51000");
    EXPECT_EQ(body.at("data"), json::array());
    const std::string message = body.at("msg");
    // The message must name the faulty parameter, which also shows that the refusal came from the
    // one spoilt here.
    EXPECT_NE(message.find(c.key), std::string::npos) << message;
  }

  // An echoed value that is not UTF-8 still gives valid JSON.
  Query binary = good;
  binary.erase("bar");
  binary.emplace("bar", "\xff\xfe");
  // Bytes copied unchanged into the message would make the parse throw, as JSON text must be valid
  // UTF-8.
  EXPECT_EQ(json::parse(answer_candles(binary, {}, NOW).body).at("code"), "51000");
}

TEST(CandleService, ReplyModeAnswersEveryRequestWithTheFileBytes) {
  // The lengths are given so that null characters survive: the first part is 19 characters and its
  // closing null, the second begins with another, 25 bytes in all. Code that treated the body as a
  // C string would cut it at 19.
  const std::string bytes = std::string("not JSON at all {\n\xff", 20) + std::string("\0tail", 5);
  const ServiceOptions options{.cap = DEFAULT_CAP, .fixed_body = bytes};
  // A good query, a bad one and an empty one: with a fixed body none of them is checked, so each
  // gets status 200.
  for (const Query& query : std::vector<Query>{
           {{"instId", "BTC-USDT"}, {"bar", "1H"}, {"limit", "10"}},
           {{"instId", "nonsense"}},
           {},
       }) {
    const Reply reply = answer_candles(query, options, NOW);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, bytes);
  }
}

}  // namespace
}  // namespace kd::candles
